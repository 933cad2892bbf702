// Video metadata reader and audio-track extraction, on real fixtures and on
// fake programs.
#include "videofixtures.h"

#include "common/testutil.h"
#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/media.h"
#include "modules/core/pyutil.h"
#include "modules/videos.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace mediatest;
using namespace videotest;

namespace {

// Works with the real ffprobe and ffmpeg on generated clips until the last step, where a fake
// ffmpeg is put in to count its launches. The same call is made with a cover path and without one,
// which is what decides whether a frame is grabbed.
TEST(GetVideoMeta, ReadsProbeTagsDurationAndCoverFrame)
{
    test::TempDir dir;
    // The space, the # and the single quotes would break a path that is split on blanks or passed
    // through a shell, so this name checks that it reaches both programs as one argument.
    const QString video = dir.file("clip #1 'q'.mkv");
    ASSERT_TRUE(makeClip(video, 6, "64x48", 10, {"-metadata", "title=Clip", "-metadata", "AUTHOR=Me"}));
    const QString cover = dir.file("thumb.jpg");
    // The old content does not begin with the JPEG marker ff d8, so the later check on those two
    // bytes can tell a replaced cover from an untouched one.
    test::writeFile(cover, "old");
    test::LogCapture log;

    const VideoInfo info = getVideoMeta(video, cover);
    ASSERT_TRUE(info.probed);
    EXPECT_EQ(info.duration, "0:0:6");
    // The text form drops the fraction, so a clip of 6.0 up to just under 7 seconds gives 0:0:6.
    // The numeric value is compared with a tolerance because an encoded clip seldom ends exactly
    // on the requested second.
    EXPECT_NEAR(info.seconds(), 6.0, 0.2);
    EXPECT_EQ(info.tags.value("title"), "Clip");
    EXPECT_EQ(info.tags.value("AUTHOR"), "Me"); // the name as reported
    EXPECT_FALSE(info.tags.contains("author"));
    // makeClip feeds in one picture source and one tone, hence two streams, with the video at
    // index 0.
    EXPECT_EQ(info.origin["streams"].size(), 2u);
    EXPECT_EQ(info.origin["streams"][0]["width"], 64);
    EXPECT_TRUE(test::readFile(cover).startsWith("\xff\xd8")); // a JPEG frame replaced the old file
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();

    // shorter than five seconds: its middle frame, no error
    const QString shortVideo = dir.file("short.mp4");
    // Three seconds is shorter than the 00:00:05 seek used for the cover, so a plain seek would
    // find no frame here.
    ASSERT_TRUE(makeClip(shortVideo, 3));
    const VideoInfo s = getVideoMeta(shortVideo, dir.file("short.jpg"));
    EXPECT_EQ(s.duration, "0:0:3");
    EXPECT_TRUE(test::readFile(dir.file("short.jpg")).startsWith("\xff\xd8"));
    EXPECT_TRUE(log.errors().isEmpty());

    // no cover wanted: ffmpeg is not run
    FakeProgram fakeFfmpeg;
    ProgramSwap swap(&FFMPEG, fakeFfmpeg.path());
    EXPECT_TRUE(getVideoMeta(shortVideo).probed);
    EXPECT_EQ(fakeFfmpeg.runs(), 0);
}

// Drives getVideoMeta through a fake ffprobe whose printed document and exit code are set before
// the calls. The steps share that fake, so a reply stays in force until the next setStdout
// replaces it.
TEST(GetVideoMeta, DurationsTagClashesAndBrokenProbes)
{
    test::TempDir dir;
    FakeProgram probe;
    ProgramSwap swap(&FFPROBE, probe.path());
    const QString in = dir.file("v.mp4");
    // One byte is enough, since the table's metadata comes from the fake ffprobe and not from this
    // file.
    test::writeFile(in, "x");

    // The result and the log are checked apart because they vary independently: a duration of
    // "abc" still counts as probed but logs one error, while a missing duration is probed and logs
    // nothing. An unusable document leaves the duration text empty instead of 0:0:0.
    struct Case {
        const char *name;
        const char *json;
        bool probed;
        const char *duration;
        int errors;
    };
    // Seconds are cut, not rounded: 1358.19 becomes 1358 = 22 * 60 + 38, so 0:22:38; 3725.9
    // becomes 3725 = 3600 + 2 * 60 + 5, so 1:2:5; and 59.99 stays 0:0:59 where rounding would give
    // 0:1:0.
    const Case cases[] = {
        {"1358.19 s", R"({"format": {"duration": "1358.190000"}, "streams": []})", true, "0:22:38", 0},
        {"3725.9 s", R"({"format": {"duration": "3725.9"}})", true, "1:2:5", 0},
        {"59.99 s", R"({"format": {"duration": "59.99"}})", true, "0:0:59", 0},
        {"no duration", R"({"format": {}})", true, "0:0:0", 0},
        {"no format", R"({})", true, "0:0:0", 0},
        {"duration not a number", R"({"format": {"duration": "abc"}})", true, "0:0:0", 1},
        {"not JSON", "garbage", false, "", 1},
        {"format not an object", R"({"format": 3})", false, "", 1},
    };
    for (const auto &c : cases) {
        probe.setStdout(c.json);
        // Made anew for each case so that the count below covers one call.
        test::LogCapture log;
        const VideoInfo info = getVideoMeta(in);
        EXPECT_EQ(info.probed, c.probed) << c.name;
        EXPECT_EQ(info.duration, c.duration) << c.name;
        EXPECT_EQ(log.count("Get video meta: "), c.errors) << c.name;
    }
    // Runs are numbered from 1. The loop passes the same input each time, so looking at one run is
    // enough. The path comes last, as a single argument.
    EXPECT_EQ(probe.args(1), (QStringList{"-v", "warning", "-show_format", "-show_streams", "-of", "json", in}));

    // tags named like record keys stay in the tag map, in the document's order
    probe.setStdout(R"({"format": {"duration": "10.0", "tags": {"title": "T", "duration": "99",
                        "cover": "/etc/passwd", "inPath": "/x", "track": 3}}})");
    // The format's own duration of 10.0 has to win over the tag of the same name holding 99, which
    // is why the text below is 0:0:10.
    const VideoInfo info = getVideoMeta(in, dir.file("c.jpg"));
    // Alphabetical order would be cover, duration, inPath, title, track, so this comparison fails
    // if the tags are ever kept in a sorted map.
    EXPECT_EQ(info.tags.keys(), (QStringList{"title", "duration", "cover", "inPath", "track"}));
    EXPECT_EQ(info.tags.value("cover"), "/etc/passwd");
    // The number 3 in the JSON arrives as text, because tag values are handed out as strings.
    EXPECT_EQ(info.tags.value("track"), "3");
    EXPECT_EQ(info.duration, "0:0:10");

    // ffprobe failing on the file: its (empty) document, and a log line
    probe.setStdout("{\n\n}\n");
    // The document still parses, and the table shows that an empty object with exit code 0 logs
    // nothing, so the log line expected below comes from the exit code.
    probe.setExit(1);
    {
        test::LogCapture log;
        const VideoInfo bad = getVideoMeta(in);
        EXPECT_EQ(bad.duration, "0:0:0");
        EXPECT_TRUE(bad.origin.empty());
        EXPECT_EQ(log.count("Get video meta: "), 1);
    }

    // missing programs: an empty record, the cover step still runs
    {
        FakeProgram ffmpeg;
        // Nothing creates this path inside the temporary folder, so the program cannot be started
        // at all, which is a different failure from one that runs and exits with an error.
        ProgramSwap noProbe(&FFPROBE, dir.file("no-such-ffprobe"));
        ProgramSwap fakeFfmpeg(&FFMPEG, ffmpeg.path());
        test::LogCapture log;
        const VideoInfo none = getVideoMeta(in, dir.file("c.jpg"));
        EXPECT_FALSE(none.probed);
        EXPECT_TRUE(none.tags.isEmpty());
        EXPECT_EQ(none.duration, "");
        // The last argument is a name made up at run time. Taking it off lets the remaining
        // arguments be compared exactly, while the name is checked by folder and ending.
        QStringList args = ffmpeg.args(1);
        const QString picture = args.takeLast();
        // The filter multiplies the width by the sample aspect ratio and then marks the pixels as
        // square, so a 720 wide picture with 64:45 pixels is saved 1024 wide. max(1,...) keeps the
        // width from rounding to zero, and the quotes stop the commas inside the expression from
        // being read as filter separators.
        EXPECT_EQ(args, (QStringList{"-ss", "00:00:05", "-i", in, "-frames:v", "1", "-vf",
                                     "scale='max(1,round(iw*sar))':ih,setsar=1", "-y"}));
        // written beside the cover, renamed over it once complete
        EXPECT_EQ(QFileInfo(picture).absolutePath(), dir.path());
        // ffmpeg picks the picture format from the extension, so the temporary name has to keep
        // it.
        EXPECT_TRUE(picture.endsWith(".jpg"));
        EXPECT_FALSE(QFileInfo::exists(picture));
        EXPECT_EQ(log.count("Get video meta: "), 1);
    }
    {
        ProgramSwap noProbe(&FFPROBE, dir.file("no-such-ffprobe"));
        ProgramSwap noFfmpeg(&FFMPEG, dir.file("no-such-ffmpeg"));
        test::LogCapture log;
        EXPECT_FALSE(getVideoMeta(in, dir.file("c.jpg")).probed);
        const QStringList errors = log.errors();
        // An assertion and not an expectation, because the two lines below index into the list.
        // The order matters as well: the probe reports first, then the cover step, each with its
        // own prefix.
        ASSERT_EQ(errors.size(), 2);
        EXPECT_TRUE(errors[0].startsWith("Get video meta: "));
        EXPECT_TRUE(errors[1].startsWith("Get video cover: "));
    }
}

// Extracts from a real film with three sound tracks. The number in a file name counts audio tracks
// from 0 and is not the stream index: the ac3 track is stream 2 of the film, after the video and
// the aac track, yet becomes _1.
TEST(ExtractAudioFromVideo, OneFilePerTrackByCodec)
{
    test::TempDir dir;
    // With two dots in the name, only the last suffix may be removed, which leaves holiday.final
    // as the stem of the outputs.
    const QString movie = dir.file("holiday.final.mkv");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=1:s=32x24:r=10", "-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi",
                    "-i", "sine=d=1:f=300", "-f", "lavfi", "-i", "sine=d=1:f=500", "-map", "0", "-map", "1", "-map",
                    "2", "-map", "3", "-c:v", "libx264", "-c:a:0", "aac", "-c:a:1", "ac3", "-c:a:2", "flac", movie})
                    .ok());
    // Neither level of this path exists yet, so the extraction has to create both.
    const QString out = dir.file("out/deeper");
    ASSERT_TRUE(extractAudioFromVideo(movie, out));
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{"holiday.final_0.aac", "holiday.final_1.ac3", "holiday.final_2.flac"}));
    // The extension alone would not show what is inside, so the codec is read back from the
    // written file.
    EXPECT_EQ(streams(QDir(out).filePath("holiday.final_1.ac3")), QStringList{"audio:ac3:0"});
    EXPECT_EQ(streams(QDir(out).filePath("holiday.final_2.flac")), QStringList{"audio:flac:0"});

    // no audio track: nothing to extract is a failure, and no empty folder is left
    const QString silent = dir.file("silent.mp4");
    ASSERT_TRUE(makeSilentClip(silent, 1, "32x24"));
    {
        test::LogCapture log;
        EXPECT_FALSE(extractAudioFromVideo(silent, dir.file("silent")));
        EXPECT_FALSE(QFileInfo::exists(dir.file("silent")));
        EXPECT_EQ(log.count("Extract audio from video: the video has no audio track: "), 1);
    }

    // bad inputs: a clear failure and a line
    test::writeFile(dir.file("text.mkv"), "not a video");
    struct Case {
        const char *name;
        const char *log;
    };
    const Case cases[] = {{"missing.mkv", "Video file is not exist."}, {"text.mkv", "Read video result: "}};
    for (const auto &c : cases) {
        test::LogCapture log;
        // Each bad input gets its own output folder, so one case cannot affect what another finds
        // on disk.
        EXPECT_FALSE(extractAudioFromVideo(dir.file(c.name), dir.file(QStringLiteral("o-%1").arg(c.name))));
        EXPECT_EQ(log.count(c.log), 1) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("o-missing.mkv")));
    // a folder that cannot be made (a file is in the way)
    test::writeFile(dir.file("blocked"), "file");
    test::LogCapture log;
    // The film is the one that was extracted without trouble above, so the failure here comes from
    // the folder: no directory can be made below a regular file.
    EXPECT_FALSE(extractAudioFromVideo(movie, dir.file("blocked/out")));
    EXPECT_EQ(log.count("Extract audio from video with error: "), 1);
}

// Uses fakes for both programs to check exact arguments and failures that are hard to provoke with
// real media. Replies and exit codes can be tied to a run number, so the order in which the code
// starts ffprobe and ffmpeg is part of what is tested.
TEST(ExtractAudioFromVideo, FakeProgramsArgumentsAndFailures)
{
    test::TempDir dir;
    FakeProgram probe;
    FakeProgram ffmpeg;
    ProgramSwap p(&FFPROBE, probe.path());
    ProgramSwap f(&FFMPEG, ffmpeg.path());
    const QString in = dir.file("movie.mkv");
    test::writeFile(in, "x");
    // The second codec is big-endian PCM, which codecExt maps to mka, so the second output is
    // expected as movie_1.mka.
    probe.setStdout(R"({"streams": [{"codec_name": "aac"}, {"codec_name": "pcm_s16be"}, {"codec_name": "truehd"}]})");
    // The second number is the run it applies to: the first track succeeds, the second fails with
    // the message set below, and the third must not be started.
    ffmpeg.setExit(1, 2);
    ffmpeg.setStderr("broken track\n", 2);
    // Makes the fake leave a file at its output path. Without it the first track would already
    // fail, as the case of exit code 0 without a file shows further down.
    ffmpeg.setTouchOutput(true);

    // The first ffprobe run lists the tracks. The second asks about the track just written, so it
    // needs a plain number in reply and not the JSON.
    probe.setStdout("1.000000\n", 2); // the first track holds a second of audio
    test::LogCapture log;
    EXPECT_FALSE(extractAudioFromVideo(in, dir.file("o")));
    EXPECT_EQ(probe.args(1), (QStringList{"-v", "error", "-select_streams", "a", "-show_streams", "-of", "json", in}));
    // each track is written under a hidden name beside its own
    auto hiddenBeside = [](const QString &arg, const QString &file) {
        // Splits off the extension so that the random part can be expected between stem and
        // suffix: movie_0.aac is first written as .movie_0.katmp-, six word characters, then .aac,
        // in the same folder.
        const auto [stem, ext] = py::splitext(QFileInfo(file).fileName());
        return QFileInfo(arg).absolutePath() == QFileInfo(file).absolutePath()
               && QRegularExpression("^\\." + QRegularExpression::escape(stem) + "\\.katmp-\\w{6}"
                                     + QRegularExpression::escape(ext) + "$")
                      .match(QFileInfo(arg).fileName())
                      .hasMatch();
    };
    // The first seven arguments are fixed, and the eighth is the hidden output name, which differs
    // from run to run. The map 0:a:0 selects by position among the audio streams, and copy keeps
    // the sound as it is without encoding it again.
    EXPECT_EQ(ffmpeg.args(1).mid(0, 7), (QStringList{"-y", "-i", in, "-map", "0:a:0", "-c", "copy"}));
    EXPECT_TRUE(hiddenBeside(ffmpeg.args(1).value(7), dir.file("o/movie_0.aac")));
    EXPECT_TRUE(hiddenBeside(ffmpeg.args(2).last(), dir.file("o/movie_1.mka")));
    EXPECT_EQ(ffmpeg.runs(), 2); // the third track is not tried
    // the failed job takes back what it wrote, and the folder it made
    EXPECT_FALSE(QFileInfo::exists(dir.file("o")));
    // The message was set with a line break at its end, and the logged text has none.
    EXPECT_TRUE(log.errors().contains("Extract audio from video result: broken track"));

    // probe output that is not what we expect: a failure, not a throw
    const char *bad[] = {"garbage", R"({"nostreams": 1})", R"({"streams": [3]})"};
    for (const char *json : bad) {
        probe.setStdout(json);
        test::LogCapture l;
        EXPECT_FALSE(extractAudioFromVideo(in, dir.file("o2"))) << json;
        EXPECT_EQ(l.count("Read video with error: "), 1) << json;
    }
    // exit code 0 without the track's file: a failure, not a success
    {
        FakeProgram silent; // exits 0 and writes nothing
        ProgramSwap s(&FFMPEG, silent.path());
        probe.setStdout(R"({"streams": [{"codec_name": "aac"}]})");
        test::LogCapture l;
        EXPECT_FALSE(extractAudioFromVideo(in, dir.file("o4")));
        // Shows that ffmpeg really was started, so the failure is about its missing output and not
        // about an earlier step.
        EXPECT_EQ(silent.runs(), 1);
        EXPECT_EQ(l.count("Extract audio from video result: "), 1);
    }
    // a track without a codec name is kept in Matroska, never fails the video
    {
        FakeProgram writer; // writes one byte to its output
        writer.setTouchOutput(true);
        ProgramSwap w(&FFMPEG, writer.path());
        // A new fake starts counting its runs at 1, which lets the reply for run 2 land on the
        // length query for the written track.
        FakeProgram reader;
        reader.setStdout(R"({"streams": [{"index": 1, "codec_type": "audio"}]})");
        reader.setStdout("1.000000\n", 2);
        ProgramSwap r(&FFPROBE, reader.path());
        EXPECT_TRUE(extractAudioFromVideo(in, dir.file("o5")));
        EXPECT_TRUE(hiddenBeside(writer.args(1).last(), dir.file("o5/movie_0.mka")));
        // The hidden name was the one given to ffmpeg, so finding the plain name here shows that
        // the finished track was renamed.
        EXPECT_TRUE(QFileInfo::exists(dir.file("o5/movie_0.mka")));
    }
    {
        ProgramSwap noProbe(&FFPROBE, dir.file("no-such-ffprobe"));
        test::LogCapture l;
        EXPECT_FALSE(extractAudioFromVideo(in, dir.file("o3")));
        EXPECT_EQ(l.count("Read video with error: "), 1);
    }
}

// Checks two plain conversions that need no programs or files: the extension for a codec, and the
// text for a number of seconds.
TEST(Videos, CodecExtensionsAndTimeTexts)
{
    // Little-endian PCM goes to wav, which stores samples that way round, while the big-endian
    // kind falls back to mka. The lookup is case sensitive, so "AAC" is treated like an unknown
    // codec, and so is an empty name.
    const QList<QPair<QString, QString>> exts{
        {"aac", "aac"},   {"mp3", "mp3"},   {"opus", "opus"},     {"vorbis", "ogg"},     {"flac", "flac"},
        {"alac", "m4a"},  {"ac3", "ac3"},   {"eac3", "eac3"},     {"dts", "dts"},        {"truehd", "thd"},
        {"pcm_s16le", "wav"}, {"pcm_s24le", "wav"}, {"pcm_f32le", "wav"}, {"pcm_s16be", "mka"}, {"AAC", "mka"},
        {"", "mka"}};
    for (const auto &[codec, ext] : exts)
        EXPECT_EQ(codecExt(codec), ext) << codec.toStdString();
    // Fields are not padded, so 65 gives 0:1:5, and hours do not roll over into days: 360000 /
    // 3600 = 100 gives 100:0:0.
    const QList<QPair<qint64, QString>> times{{0, "0:0:0"}, {65, "0:1:5"}, {1358, "0:22:38"}, {3725, "1:2:5"},
                                              {360000, "100:0:0"}};
    for (const auto &[secs, text] : times)
        EXPECT_EQ(hmsText(secs), text) << secs;
}

} // namespace

TEST(VideoProps, SizeRotationDurationAndStreamKindsOfAProbe)
{
    using J = nlohmann::ordered_json;
    // The wanted values are filled in by position: width, height, rotation, duration, frame rate,
    // has video, has audio. Inserting a field among them in VideoProps would shift the meaning of
    // the rows below.
    struct Case { const char *what; const char *json; VideoProps want; };
    // An average rate of 0/0 is passed over for r_frame_rate, 30000/1001 or about 29.97. A
    // rotation of -90 is brought into the range from 0 up as 270. A stream flagged attached_pic
    // does not count as the video, so the size is 64x48 and not 600x600. Values that cannot be
    // read stay at their defaults.
    const Case cases[] = {
        {"audio first, then video", R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":321,"height":241,
            "avg_frame_rate":"0/0","r_frame_rate":"30000/1001"}],"format":{"duration":"2.500000"}})",
            {321, 241, 0, 2.5, 30000.0 / 1001, true, true}},
        {"cover picture before the video", R"({"streams":[{"codec_type":"video","width":600,"height":600,
            "disposition":{"attached_pic":1}},{"codec_type":"video","width":64,"height":48}]})", {64, 48, 0, 0, 0, true, false}},
        {"display matrix -90", R"({"streams":[{"codec_type":"video","width":64,"height":48,
            "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}]})", {64, 48, 270, 0, 0, true, false}},
        {"rotate tag", R"({"streams":[{"codec_type":"video","width":64,"height":48,"tags":{"rotate":"180"}}]})",
            {64, 48, 180, 0, 0, true, false}},
        {"no streams, odd duration", R"({"format":{"duration":"N/A"}})", {}},
        {"not an object", R"([1,2])", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(videoProps(J::parse(c.json)), c.want) << c.what;
    // Only a quarter turn swaps the sides; half a turn leaves the size as stored.
    EXPECT_EQ((VideoProps{64, 48, 90}).shownSize(), QSize(48, 64));
    EXPECT_EQ((VideoProps{64, 48, 180}).shownSize(), QSize(64, 48));
}

TEST(VideoProps, ShownSizeAppliesTheSampleAspectRatio)
{
    using J = nlohmann::ordered_json;
    struct Case { const char *what; const char *json; QSize shown; };
    // The width is scaled and the height kept: 720 * 64 / 45 = 1024, 1440 * 4 / 3 = 1920, 720 * 8
    // / 9 = 640. Scaling comes before turning, so the turned DVD is 1024x576 swapped to 576x1024;
    // the other order would stretch the 576 side instead. A ratio of 0:1 or one that cannot be
    // read leaves the width alone.
    const Case cases[] = {
        {"PAL DVD shown 16:9", R"({"streams":[{"codec_type":"video","width":720,"height":576,
            "sample_aspect_ratio":"64:45"}]})", {1024, 576}},
        {"HDV, 4:3 pixels", R"({"streams":[{"codec_type":"video","width":1440,"height":1080,
            "sample_aspect_ratio":"4:3"}]})", {1920, 1080}},
        {"NTSC DVD shown 4:3, narrow pixels", R"({"streams":[{"codec_type":"video","width":720,"height":480,
            "sample_aspect_ratio":"8:9"}]})", {640, 480}},
        {"turned DVD", R"({"streams":[{"codec_type":"video","width":720,"height":576,
            "sample_aspect_ratio":"64:45","tags":{"rotate":"90"}}]})", {576, 1024}},
        {"unknown shape", R"({"streams":[{"codec_type":"video","width":720,"height":576,
            "sample_aspect_ratio":"0:1"}]})", {720, 576}},
        {"not a ratio", R"({"streams":[{"codec_type":"video","width":720,"height":576,
            "sample_aspect_ratio":"N/A"}]})", {720, 576}},
        {"a cover's shape is not the video's", R"({"streams":[{"codec_type":"video","width":600,"height":600,
            "sample_aspect_ratio":"2:1","disposition":{"attached_pic":1}},
            {"codec_type":"video","width":64,"height":48,"sample_aspect_ratio":"1:1"}]})", {64, 48}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(videoProps(J::parse(c.json)).shownSize(), c.shown) << c.what;
}

TEST(PictureSeconds, TheVideoStreamsEndNotTheSoundsOrSubtitles)
{
    using J = nlohmann::ordered_json;
    // picture is where the video stream ends, av is where the later of picture and sound ends. The
    // rows are chosen so that the container's duration would often be the wrong answer.
    struct Case { const char *what; const char *json; double picture, av; };
    // A stream's end is its start plus its duration, so a picture that starts at 2 and lasts 3
    // ends at 5 while the sound runs to 6. The subtitle's 25 seconds count for neither value, and
    // a cover alone gives a picture length of 0 although the sound lasts 9.
    const Case cases[] = {
        {"sound outlasts the picture", R"({"format":{"start_time":"0","duration":"12"},"streams":[
            {"codec_type":"video","start_time":"0","duration":"8.0"},
            {"codec_type":"audio","start_time":"0","duration":"12.0"}]})", 8, 12},
        {"Matroska: subtitle ends at 25 s", R"({"format":{"start_time":"0.000000","duration":"25.0"},"streams":[
            {"codec_type":"video","start_time":"0.000","tags":{"DURATION":"00:00:08.000000000"}},
            {"codec_type":"audio","start_time":"0.000","tags":{"DURATION":"00:00:08.000000000"}},
            {"codec_type":"subtitle","start_time":"0.000","duration":"25.0"}]})", 8, 8},
        {"picture starts late", R"({"format":{"start_time":"0","duration":"6"},"streams":[
            {"codec_type":"audio","start_time":"0","duration":"6"},
            {"codec_type":"video","start_time":"2","duration":"3"}]})", 5, 6},
        {"only a cover", R"({"format":{"duration":"9"},"streams":[{"codec_type":"audio","duration":"9"},
            {"codec_type":"video","duration":"9","disposition":{"attached_pic":1}}]})", 0, 9},
    };
    for (const Case &c : cases) {
        const J doc = J::parse(c.json);
        EXPECT_NEAR(pictureSeconds(doc), c.picture, 1e-6) << c.what;
        // videoProps has to carry the same figure as the direct call, since other code may read it
        // from the record.
        EXPECT_NEAR(videoProps(doc).pictureDuration, c.picture, 1e-6) << c.what;
        EXPECT_NEAR(avSeconds(doc), c.av, 1e-6) << c.what;
    }
}

TEST(GetVideoMeta, RotatedClipKeepsItsStoredSizeAndRotation)
{
    test::TempDir dir;
    const QString rotated = dir.file("rotated.mp4");
    ASSERT_TRUE(makeRotatedClip(rotated, dir.path(), 1));
    const VideoProps p = getVideoMeta(rotated).props;
    EXPECT_EQ(QSize(p.width, p.height), QSize(64, 48));
    // Either quarter turn is accepted, because both swap the sides and lead to the same shown size
    // of 48x64.
    EXPECT_TRUE(p.rotation == 90 || p.rotation == 270) << p.rotation;
    EXPECT_EQ(p.shownSize(), QSize(48, 64));
    EXPECT_NEAR(p.duration, 1.0, 0.2);
    EXPECT_TRUE(p.hasVideo && p.hasAudio);
}

TEST(AvSeconds, StreamEndsLessTheStartNotTheContainer)
{
    using J = nlohmann::ordered_json;
    struct Case { const char *what; const char *json; double want; };
    // A DURATION tag is already an end time, so a start of 0.023 is not added to 3.023. Only the
    // container's start is taken off: 13.0 - 9.977 = 3.023. A duration field is a length, so the
    // sound that starts at 0.5 ends at 3.5 and beats the picture's 3.1. When no stream gives a
    // length the answer is 0, not the container's 2.5.
    const Case cases[] = {
        {"subtitle cue ends late (Matroska tags are ends)",
         R"({"format":{"start_time":"0.000000","duration":"10.023"},"streams":[
            {"codec_type":"video","start_time":"0.023","tags":{"DURATION":"00:00:03.023000000"}},
            {"codec_type":"audio","start_time":"0.000","tags":{"DURATION":"00:00:03.023000000"}},
            {"codec_type":"subtitle","start_time":"0.000","duration":"10.023"}]})", 3.023},
        {"starts at 10 s", R"({"format":{"start_time":"9.977","duration":"13.0"},"streams":[
            {"codec_type":"video","start_time":"10.0","tags":{"DURATION":"00:00:13.000000000"}},
            {"codec_type":"audio","start_time":"9.977","tags":{"DURATION":"00:00:13.000000000"}}]})", 3.023},
        {"stream durations, the longest counts", R"({"format":{"start_time":"0","duration":"9"},"streams":[
            {"codec_type":"video","start_time":"0","duration":"3.1"},
            {"codec_type":"audio","start_time":"0.5","duration":"3.0"},
            {"codec_type":"video","duration":"9","disposition":{"attached_pic":1}}]})", 3.5},
        {"no stream says", R"({"format":{"duration":"2.5"},"streams":[{"codec_type":"video"}]})", 0},
        {"not an object", R"([1])", 0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(avSeconds(J::parse(c.json)), c.want, 1e-6) << c.what;
}

// Picture and sound of 3 s, and what the container reports beside them: a
// subtitle cue that ends at 10 s, or a start at 10 s. The outputs are kept.
TEST(ConvertVideo, LateSubtitlesAndAStartOffsetAreNoShortOutput)
{
    test::TempDir dir;
    const QString srt = dir.file("s.srt"), late = dir.file("late.mkv"), offset = dir.file("offset.mkv");
    // The cue lies well past the 3 seconds of picture and sound, which stretches the container to
    // about 10 seconds.
    test::writeFile(srt, "1\n00:00:09,000 --> 00:00:10,000\nlate cue\n");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=3:s=64x48:r=10", "-f", "lavfi", "-i", "sine=d=3", "-i", srt,
                    "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                    "-c:s", "srt", late})
                    .ok());
    // Moves the timestamps on by 10 seconds while the content stays 3 seconds long.
    ASSERT_TRUE(makeClip(offset, 3, "64x48", 10, {"-output_ts_offset", "10"}));
    const QString out = dir.file("out");
    ASSERT_TRUE(QDir().mkpath(out));
    // mergeVideo takes items and not paths, so each one is given its path and the probed
    // properties of that file.
    auto item = [](const QString &path) {
        auto it = std::make_shared<Item>();
        it->inPath = path;
        it->video = getVideoMeta(path).props;
        return it;
    };
    // The three functions take different arguments, so each call is wrapped to need only the
    // output path. The wrappers capture local variables by reference and must not outlive this
    // test.
    struct Case { const char *what; std::function<bool(const QString &)> run; QString name; double seconds; };
    const Case cases[] = {
        {"late subtitles to AVI", [&](const QString &o) { return convertVideo(late, o, {}); }, "late.avi", 3},
        {"start offset to MP4", [&](const QString &o) { return convertVideo(offset, o, {}); }, "offset.mp4", 3},
        {"late subtitles compressed", [&](const QString &o) { return compressVideo(late, o, "low", {}); },
         "small.mp4", 3},
        {"both merged", [&](const QString &o) { return mergeVideo({item(late), item(offset)}, o, {}); },
         "merged.mp4", 6},
    };
    // Hidden entries have to be listed, since temporary outputs have names starting with a dot and
    // would otherwise go unnoticed.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        const QString o = out + "/" + c.name;
        EXPECT_TRUE(c.run(o)) << log.errors().join('\n').toStdString();
        EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();
        // the picture's length (a kept subtitle may make the file longer)
        const double picture = runProcess("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                               "stream=duration", "-of", "csv=p=0", o})
                                   .outText()
                                   .trimmed()
                                   .toDouble();
        EXPECT_NEAR(picture, c.seconds, 0.4);
        // nothing beside it: the hidden file it was written as took its name
        EXPECT_EQ(QDir(out).entryList(all), QStringList{c.name});
        // Clears the folder so that the next case's listing can be compared with its own file name
        // alone.
        QFile::remove(o);
    }
}

// Runs a short real ffmpeg job four times with a check callback that looks at the disk while the
// job is still undecided. The callback's findings are stored in local variables and examined after
// the job returns.
TEST(RunFFmpegJob, WritesAHiddenJournaledFileThatTakesItsNameOnlyOnceChecked)
{
    test::TempDir dir;
    const QString journal = dir.file("journal");
    initTempJournal(journal);
    const QString out = dir.file("out");
    ASSERT_TRUE(QDir().mkpath(out));
    const QString target = out + "/tone.wav";
    // The output argument is built with argPath from the same target that is passed to the job.
    // The last case names a plain other path instead, and the job is expected to refuse it.
    const QStringList args{"-y", "-f", "lavfi", "-i", "sine=d=0.5", argPath(target)};
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    struct Case { const char *what; bool checkSays; QStringList args; bool ok; QStringList left; };
    const Case cases[] = {
        {"the check passes", true, args, true, {"tone.wav"}},
        {"the check fails", false, args, false, {}},
        {"ffmpeg fails", true, QStringList{"-y", "-f", "lavfi", "-i", "nosuchsource", argPath(target)}, false, {}},
        {"no output among the arguments", true, QStringList{"-y", "-f", "lavfi", "-i", "sine=d=0.5", out + "/x.wav"},
         false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        QString seen;
        // Both start at the value that would fail the expectations below, so a callback that is
        // never called cannot pass by accident.
        bool finalThere = true, listed = false;
        FFmpegProgress progress;
        const bool ok = runFFmpegJob("Tone", c.args, target, progress, {}, nullptr, [&](const QString &written) {
            seen = written;
            finalThere = QFileInfo::exists(target);
            for (const QString &f : QDir(journal).entryList({"*.journal"}, QDir::Files))
                listed = listed || test::readFile(journal + "/" + f).contains(written.toUtf8().toPercentEncoding());
            return c.checkSays;
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(QDir(out).entryList(all), c.left);
        // Only the first two cases use the working arguments and get as far as the check. In the
        // others the callback must not have been called, so the recorded name stays empty.
        if (c.args == args) {
            // what the check saw: a hidden file beside the output, in the
            // journal, while the output's name was still free
            EXPECT_EQ(QFileInfo(seen).absolutePath(), out);
            EXPECT_TRUE(QFileInfo(seen).fileName().startsWith(".tone.")) << seen.toStdString();
            EXPECT_TRUE(seen.endsWith(".wav"));
            EXPECT_FALSE(finalThere);
            EXPECT_TRUE(listed);
        } else {
            EXPECT_TRUE(seen.isEmpty());
            EXPECT_FALSE(log.errors().isEmpty());
        }
        // The first case leaves the finished file behind. Without this removal the next one would
        // find the name taken and its listing would not be empty.
        QFile::remove(target);
    }
    initTempJournal(QString());
    // No entry may be left over from any of the four jobs, whether it succeeded or failed.
    EXPECT_EQ(QDir(journal).entryList(all), QStringList());
}
