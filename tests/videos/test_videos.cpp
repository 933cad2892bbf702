// Video metadata reader and audio-track extraction, on real fixtures and on
// fake programs.
#include "../audios/mediatest.h"

#include "common/testutil.h"
#include "modules/functions.h"
#include "modules/videos.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace mediatest;

namespace {

bool makeVideo(const QString &path, int seconds, const QStringList &extra = {})
{
    return ff(QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=d=%1:s=64x48:r=10").arg(seconds), "-f",
                          "lavfi", "-i", QStringLiteral("sine=d=%1").arg(seconds), "-c:v", "libx264", "-c:a", "aac"}
              + extra + QStringList{path})
        .ok();
}

TEST(GetVideoMeta, ReadsProbeTagsDurationAndCoverFrame)
{
    test::TempDir dir;
    const QString video = dir.file("clip #1 'q'.mkv");
    ASSERT_TRUE(makeVideo(video, 6, {"-metadata", "title=Clip", "-metadata", "AUTHOR=Me"}));
    const QString cover = dir.file("thumb.jpg");
    test::writeFile(cover, "old");
    test::LogCapture log;

    const VideoInfo info = getVideoMeta(video, cover);
    ASSERT_TRUE(info.probed);
    EXPECT_EQ(info.duration, "0:0:6");
    EXPECT_NEAR(info.seconds(), 6.0, 0.2);
    EXPECT_EQ(info.tags.value("title"), "Clip");
    EXPECT_EQ(info.tags.value("AUTHOR"), "Me"); // the name as reported
    EXPECT_FALSE(info.tags.contains("author"));
    EXPECT_EQ(info.origin["streams"].size(), 2u);
    EXPECT_EQ(info.origin["streams"][0]["width"], 64);
    EXPECT_TRUE(test::readFile(cover).startsWith("\xff\xd8")); // a JPEG frame replaced the old file
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();

    // shorter than five seconds: its middle frame, no error
    const QString shortVideo = dir.file("short.mp4");
    ASSERT_TRUE(makeVideo(shortVideo, 3));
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

TEST(GetVideoMeta, DurationsTagClashesAndBrokenProbes)
{
    test::TempDir dir;
    FakeProgram probe;
    ProgramSwap swap(&FFPROBE, probe.path());
    const QString in = dir.file("v.mp4");
    test::writeFile(in, "x");

    struct Case {
        const char *name;
        const char *json;
        bool probed;
        const char *duration;
        int errors;
    };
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
        test::LogCapture log;
        const VideoInfo info = getVideoMeta(in);
        EXPECT_EQ(info.probed, c.probed) << c.name;
        EXPECT_EQ(info.duration, c.duration) << c.name;
        EXPECT_EQ(log.count("Get video meta: "), c.errors) << c.name;
    }
    EXPECT_EQ(probe.args(1), (QStringList{"-v", "warning", "-print_format", "json", "-show_format", "-show_streams", in}));

    // tags named like record keys stay in the tag map, in the document's order
    probe.setStdout(R"({"format": {"duration": "10.0", "tags": {"title": "T", "duration": "99",
                        "cover": "/etc/passwd", "inPath": "/x", "track": 3}}})");
    const VideoInfo info = getVideoMeta(in, dir.file("c.jpg"));
    EXPECT_EQ(info.tags.keys(), (QStringList{"title", "duration", "cover", "inPath", "track"}));
    EXPECT_EQ(info.tags.value("cover"), "/etc/passwd");
    EXPECT_EQ(info.tags.value("track"), "3");
    EXPECT_EQ(info.duration, "0:0:10");

    // ffprobe failing on the file: its (empty) document, and a log line
    probe.setStdout("{\n\n}\n");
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
        ProgramSwap noProbe(&FFPROBE, dir.file("no-such-ffprobe"));
        ProgramSwap fakeFfmpeg(&FFMPEG, ffmpeg.path());
        test::LogCapture log;
        const VideoInfo none = getVideoMeta(in, dir.file("c.jpg"));
        EXPECT_FALSE(none.probed);
        EXPECT_TRUE(none.tags.isEmpty());
        EXPECT_EQ(none.duration, "");
        QStringList args = ffmpeg.args(1);
        const QString picture = args.takeLast();
        EXPECT_EQ(args, (QStringList{"-ss", "00:00:05", "-i", in, "-frames:v", "1", "-y"}));
        // written beside the cover, renamed over it once complete
        EXPECT_EQ(QFileInfo(picture).absolutePath(), dir.path());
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
        ASSERT_EQ(errors.size(), 2);
        EXPECT_TRUE(errors[0].startsWith("Get video meta: "));
        EXPECT_TRUE(errors[1].startsWith("Get video cover: "));
    }
}

TEST(ExtractAudioFromVideo, OneFilePerTrackByCodec)
{
    test::TempDir dir;
    const QString movie = dir.file("holiday.final.mkv");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=1:s=32x24:r=10", "-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi",
                    "-i", "sine=d=1:f=300", "-f", "lavfi", "-i", "sine=d=1:f=500", "-map", "0", "-map", "1", "-map",
                    "2", "-map", "3", "-c:v", "libx264", "-c:a:0", "aac", "-c:a:1", "ac3", "-c:a:2", "flac", movie})
                    .ok());
    const QString out = dir.file("out/deeper");
    ASSERT_TRUE(extractAudioFromVideo(movie, out));
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{"holiday.final_0.aac", "holiday.final_1.ac3", "holiday.final_2.flac"}));
    EXPECT_EQ(streams(QDir(out).filePath("holiday.final_1.ac3")), QStringList{"audio:ac3:0"});
    EXPECT_EQ(streams(QDir(out).filePath("holiday.final_2.flac")), QStringList{"audio:flac:0"});

    // no audio track: nothing to extract is a failure, and no empty folder is left
    const QString silent = dir.file("silent.mp4");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=1:s=32x24:r=10", "-c:v", "libx264", silent}).ok());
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
        EXPECT_FALSE(extractAudioFromVideo(dir.file(c.name), dir.file(QStringLiteral("o-%1").arg(c.name))));
        EXPECT_EQ(log.count(c.log), 1) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("o-missing.mkv")));
    // a folder that cannot be made (a file is in the way)
    test::writeFile(dir.file("blocked"), "file");
    test::LogCapture log;
    EXPECT_FALSE(extractAudioFromVideo(movie, dir.file("blocked/out")));
    EXPECT_EQ(log.count("Extract audio from video with error: "), 1);
}

TEST(ExtractAudioFromVideo, FakeProgramsArgumentsAndFailures)
{
    test::TempDir dir;
    FakeProgram probe;
    FakeProgram ffmpeg;
    ProgramSwap p(&FFPROBE, probe.path());
    ProgramSwap f(&FFMPEG, ffmpeg.path());
    const QString in = dir.file("movie.mkv");
    test::writeFile(in, "x");
    probe.setStdout(R"({"streams": [{"codec_name": "aac"}, {"codec_name": "pcm_s16be"}, {"codec_name": "truehd"}]})");
    ffmpeg.setExit(1, 2);
    ffmpeg.setStderr("broken track\n", 2);
    ffmpeg.setTouchOutput(true);

    probe.setStdout("1.000000\n", 2); // the first track holds a second of audio
    test::LogCapture log;
    EXPECT_FALSE(extractAudioFromVideo(in, dir.file("o")));
    EXPECT_EQ(probe.args(1), (QStringList{"-v", "error", "-select_streams", "a", "-show_streams", "-of", "json", in}));
    EXPECT_EQ(ffmpeg.args(1), (QStringList{"-y", "-i", in, "-map", "0:a:0", "-c", "copy", dir.file("o/movie_0.aac")}));
    EXPECT_EQ(ffmpeg.args(2).last(), dir.file("o/movie_1.mka"));
    EXPECT_EQ(ffmpeg.runs(), 2); // the third track is not tried
    // the failed job takes back what it wrote, and the folder it made
    EXPECT_FALSE(QFileInfo::exists(dir.file("o")));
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
        EXPECT_EQ(silent.runs(), 1);
        EXPECT_EQ(l.count("Extract audio from video result: "), 1);
    }
    // a track without a codec name is kept in Matroska, never fails the video
    {
        FakeProgram writer; // writes one byte to its output
        writer.setTouchOutput(true);
        ProgramSwap w(&FFMPEG, writer.path());
        FakeProgram reader;
        reader.setStdout(R"({"streams": [{"index": 1, "codec_type": "audio"}]})");
        reader.setStdout("1.000000\n", 2);
        ProgramSwap r(&FFPROBE, reader.path());
        EXPECT_TRUE(extractAudioFromVideo(in, dir.file("o5")));
        EXPECT_EQ(writer.args(1).last(), dir.file("o5/movie_0.mka"));
        EXPECT_TRUE(QFileInfo::exists(dir.file("o5/movie_0.mka")));
    }
    {
        ProgramSwap noProbe(&FFPROBE, dir.file("no-such-ffprobe"));
        test::LogCapture l;
        EXPECT_FALSE(extractAudioFromVideo(in, dir.file("o3")));
        EXPECT_EQ(l.count("Read video with error: "), 1);
    }
}

TEST(Videos, CodecExtensionsAndTimeTexts)
{
    const QList<QPair<QString, QString>> exts{
        {"aac", "aac"},   {"mp3", "mp3"},   {"opus", "opus"},     {"vorbis", "ogg"},     {"flac", "flac"},
        {"alac", "m4a"},  {"ac3", "ac3"},   {"eac3", "eac3"},     {"dts", "dts"},        {"truehd", "thd"},
        {"pcm_s16le", "wav"}, {"pcm_s24le", "wav"}, {"pcm_f32le", "wav"}, {"pcm_s16be", "mka"}, {"AAC", "mka"},
        {"", "mka"}};
    for (const auto &[codec, ext] : exts)
        EXPECT_EQ(codecExt(codec), ext) << codec.toStdString();
    const QList<QPair<qint64, QString>> times{{0, "0:0:0"}, {65, "0:1:5"}, {1358, "0:22:38"}, {3725, "1:2:5"},
                                              {360000, "100:0:0"}};
    for (const auto &[secs, text] : times)
        EXPECT_EQ(hmsText(secs), text) << secs;
}

} // namespace

TEST(VideoProps, SizeRotationDurationAndStreamKindsOfAProbe)
{
    using J = nlohmann::ordered_json;
    struct Case { const char *what; const char *json; VideoProps want; };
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
    EXPECT_EQ((VideoProps{64, 48, 90}).shownSize(), QSize(48, 64));
    EXPECT_EQ((VideoProps{64, 48, 180}).shownSize(), QSize(64, 48));
}

TEST(GetVideoMeta, RotatedClipKeepsItsStoredSizeAndRotation)
{
    test::TempDir dir;
    const QString plain = dir.file("plain.mp4"), rotated = dir.file("rotated.mp4");
    ASSERT_TRUE(makeVideo(plain, 1, {"-s", "64x48"}));
    ASSERT_TRUE(ff({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}).ok());
    const VideoProps p = getVideoMeta(rotated).props;
    EXPECT_EQ(QSize(p.width, p.height), QSize(64, 48));
    EXPECT_TRUE(p.rotation == 90 || p.rotation == 270) << p.rotation;
    EXPECT_EQ(p.shownSize(), QSize(48, 64));
    EXPECT_NEAR(p.duration, 1.0, 0.2);
    EXPECT_TRUE(p.hasVideo && p.hasAudio);
}
