// The conversion, compression and merge pages on the real ffmpeg, with
// small clips of the kinds users bring: odd sizes, 4:4:4 pictures, rotated
// phone clips, several audio tracks with subtitles and fonts, covers, WebM,
// and broken files.
#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "modules/functions.h"
#include "modules/videos.h"
#include "pageenv.h"
#include "widgets/videoTools/videoTools.h"

using namespace pagetest;
using test::waitFor;

namespace {



// A clip of `seconds` with a test picture of `size` at `rate` and a tone;
// `extra` goes before the output.
bool clip(const QString &path, const QString &size, double seconds = 1, const QStringList &extra = {},
          const QString &rate = "25", bool sound = true)
{
    // The number fills %1, then the two strings fill %2 and %3 in one call. With the defaults and
    // "160x120" this gives testsrc=duration=1:size=160x120:rate=25.
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("testsrc=duration=%1:size=%2:rate=%3").arg(seconds).arg(size, rate)};
    if (sound)
        args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    // Options apply to the next file named on ffmpeg's command line, so `extra` stands after both
    // inputs and right before the output to act on the output.
    return ffmpeg(args + extra + QStringList{path});
}

struct Streams
{
    QStringList kinds; // codec_type:codec_name, in order
    QJsonObject video; // the first video stream that is not a cover
    int count(const QString &type) const
    {
        // Each match adds 1. The colon makes the whole type match, so "video:h264", "audio:aac",
        // "audio:aac" count 2 for "audio". A cover counts as "video" here, though `video` below
        // skips it.
        int n = 0;
        for (const QString &k : kinds)
            n += k.startsWith(type + ':');
        return n;
    }
};

Streams streams(const QJsonObject &probed)
{
    Streams s;
    for (const QJsonValue &v : probed.value("streams").toArray()) {
        const QJsonObject o = v.toObject();
        s.kinds << o.value("codec_type").toString() + ':' + o.value("codec_name").toString();
        // isEmpty() keeps the first match. A stream without a disposition reads as 0 and so passes
        // as a real picture; if none qualifies, `video` stays empty.
        if (o.value("codec_type") == "video" && s.video.isEmpty()
            && o.value("disposition").toObject().value("attached_pic").toInt() == 0)
            s.video = o;
    }
    return s;
}

Streams streams(const QString &path)
{
    return streams(probe(path));
}

// The stored size, with neither rotation nor pixel shape applied. Without a picture stream both
// values read as 0.
QSize videoSize(const Streams &s)
{
    return {s.video.value("width").toInt(), s.video.value("height").toInt()};
}

// Runs the page and bounds the wait: an ffmpeg that never ends fails the
// test program instead of holding ctest to its limit.
void runBounded(BaseTool &page, int ms)
{
    // A failed ASSERT leaves only this function, so the calling test goes on to its own checks.
    ASSERT_TRUE(page.startTask());
    if (!waitFor([&] { return !page.running; }, ms)) {
        std::fprintf(stderr, "the task did not end within %d ms\n", ms);
        std::fflush(stderr);
        // Ends the process without running destructors or exit handlers, so none of them can wait
        // for the ffmpeg that is still running. The message is flushed first for the same reason.
        std::_Exit(3);
    }
}

// The kinds of input the pages must cope with; a test makes those it uses.
struct Inputs
{
    test::TempDir dir;
    QString plain, odd, rgb, many, cover, webm, random, noVideo, truncated;

    // Sets paths only; no file exists until make() is called for it. The paths double as keys,
    // since make() and spoil() compare against them.
    Inputs()
    {
        plain = dir.file("plain.mp4");
        odd = dir.file("odd.mkv");
        rgb = dir.file("screen.mov");
        many = dir.file("tracks.mkv");
        cover = dir.file("cover.mp4");
        webm = dir.file("web.webm");
        random = dir.file("random.mp4");
        noVideo = dir.file("sound.mkv");
        truncated = dir.file("cut.mkv");
    }
    // Makes the input `file`, one of the above, and what it is made from.
    // `random` starts as a clip: random bytes are refused when added, so
    // spoil() turns it into them once it is listed.
    bool make(const QString &file)
    {
        if (file == random)
            return clip(random, "160x120", 1, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
        // Half of a 2 s clip. Matroska keeps its header at the front, so the cut file still opens
        // and still claims its full length, while its data ends early. An MP4 cut this way would
        // usually lose its index and not open at all.
        if (file == truncated) {
            const QString full = dir.file("full.mkv");
            if (!clip(full, "160x120", 2, {"-c:v", "libx264", "-c:a", "aac"}))
                return false;
            const QByteArray bytes = test::readFile(full);
            test::writeFile(truncated, bytes.left(bytes.size() / 2));
            return true;
        }
        if (file == plain)
            return clip(plain, "160x120", 1, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
        // 4:4:4 has a colour sample for every pixel, so it can hold odd sides; 4:2:0 halves the
        // colour planes and wants even ones. Pages that write yuv420p must therefore change the
        // size too.
        if (file == odd)
            return clip(odd, "161x121", 1, {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-c:a", "aac"});
        if (file == rgb)
            return clip(rgb, "160x120", 1, {"-c:v", "libx264rgb", "-c:a", "aac"});
        if (file == many) {
            const QString srt = dir.file("s.srt"), font = dir.file("font.ttf");
            test::writeFile(srt, "1\n00:00:00,000 --> 00:00:00,800\nHello\n");
            // The attachment is carried as plain bytes, so it need not be a real font. Matroska
            // does need its MIME type, which the command below sets.
            test::writeFile(font, QByteArray("not really a font").repeated(20));
            // Once one -map is given, ffmpeg stops choosing streams itself, so the picture, both
            // tones and the subtitles are each mapped. Without that only one audio track would be
            // kept.
            return ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-f", "lavfi", "-i",
                           "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1", "-i", srt, "-map",
                           "0", "-map", "1", "-map", "2", "-map", "3", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-c:a",
                           "aac", "-c:s", "srt", "-attach", font, "-metadata:s:t",
                           "mimetype=application/x-truetype-font", many});
        }
        if (file == cover) {
            const QString pic = dir.file("pic.png");
            // Makes the plain clip first if it is not there yet, so a test can ask for the cover
            // input alone. The disposition is what tells the still PNG from a second real video
            // stream.
            return (QFileInfo::exists(plain) || make(plain))
                   && ffmpeg({"-f", "lavfi", "-i", "color=red:size=32x32", "-frames:v", "1", pic})
                   && ffmpeg({"-i", plain, "-i", pic, "-map", "0", "-map", "1", "-c", "copy", "-c:v:1", "png",
                              "-disposition:v:1", "attached_pic", cover});
        }
        if (file == webm)
            return clip(webm, "160x120", 1,
                        {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"});
        if (file == noVideo)
            return ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", noVideo});
        // A path that is none of the above fails here, so a mistyped name stops the test at its
        // ASSERT.
        return false;
    }
    bool make(const QStringList &files)
    {
        // Stops at the first file that cannot be made.
        return std::all_of(files.begin(), files.end(), [&](const QString &f) { return make(f); });
    }
    // Random bytes in place of `random`; other files stay as they are.
    void spoil(const QString &file)
    {
        // Doing nothing for other files lets a test call this for whichever input it holds,
        // without asking which one it is.
        if (file != random)
            return;
        QByteArray noise;
        // A fixed formula gives the same bytes on each run: 0, 138, 25 and so on. The largest
        // product, 39999 * 7919, is about 317 million and fits an int.
        for (int i = 0; i < 40000; ++i)
            noise.append(char((i * 7919) % 251));
        test::writeFile(random, noise);
    }
};

// Each input's file hash, to show that no input changed.
QStringList hashes(const QStringList &files)
{
    QStringList out;
    for (const QString &f : files)
        out << fileHash(f);
    return out;
}

} // namespace

// One row of the table below. A null `out` selects the failure checks, where `log` is read and the
// size and counts are not; a set `out` does the reverse.
struct ConvInput {
    const char *name; // the input, as Inputs names it
    const char *out;  // what it converts to, null when the row fails
    QSize size;
    int audio, subs;
    const char *log;  // the line a failed row logs
};

class VideoConvToMp4 : public ::testing::TestWithParam<ConvInput> {};

TEST_P(VideoConvToMp4, KeepsStreamsOrFailsCleanly)
{
    const ConvInput &c = GetParam();
    OutputDir out;
    Inputs in;
    // The table's name must equal a file name set in Inputs, because make() recognises its input
    // by the full path.
    const QString file = in.dir.file(c.name);
    ASSERT_TRUE(in.make(file));

    VideoConv page;
    EXPECT_EQ(page.cboxFormat->count(), 5);
    EXPECT_EQ(page.option.value("outExt").toString(), ".mp4");
    ASSERT_TRUE(addAndWait(page, {file}, 1));
    in.spoil(file);
    // Taken after spoil(), so the random input is compared with its noise and not with the clip it
    // was when listed.
    const QString before = fileHash(file);
    test::LogCapture log;
    runBounded(page, test::kWaitJob);

    if (c.out) {
        EXPECT_EQ(statusNames(page.items), QStringList({"success"}));
        // plain.mp4 and cover.mp4 are the inputs' own names: never overwritten.
        const QString path = out.path() + '/' + c.out;
        ASSERT_TRUE(QFileInfo::exists(path));
        // One probe serves both the stream checks and the length.
        const QJsonObject probed = probe(path);
        const Streams s = streams(probed);
        EXPECT_EQ(s.video.value("codec_name").toString(), "h264");
        EXPECT_EQ(s.video.value("pix_fmt").toString(), "yuv420p");
        // An odd side is rounded up to the next even one: 161x121 comes out as 162x122, and
        // 160x120 stays.
        EXPECT_EQ(videoSize(s), c.size);
        EXPECT_EQ(s.count("audio"), c.audio);
        EXPECT_EQ(s.count("subtitle"), c.subs);
        if (c.subs) {
            // MP4 does not take SubRip text, so the subtitles have to be converted and not copied.
            EXPECT_EQ(s.kinds.filter("subtitle:").value(0), "subtitle:mov_text");
        }
        EXPECT_NEAR(probeDuration(probed), 1.0, 0.2);
        // The exact list also shows that a successful run leaves no temporary file beside its
        // output.
        EXPECT_EQ(out.files(), QStringList{c.out});
    } else {
        // A bad row: its log line, nothing left behind.
        EXPECT_EQ(statusNames(page.items), QStringList({"failure"}));
        EXPECT_GE(log.errors().filter(c.log).size(), 1) << log.errors().join('\n').toStdString();
        const QString noVideo = "Convert video: no video stream in";
        // `noVideo` is a QString, so == compares text and not pointers. The message is due once
        // for sound.mkv and must not appear for the other failing rows, which have a picture
        // stream.
        EXPECT_EQ(log.count(noVideo), c.log == noVideo ? 1 : 0);
        EXPECT_TRUE(out.files().isEmpty()) << out.files().join(", ").toStdString();
    }
    EXPECT_EQ(fileHash(file), before);
}

// The cut.mkv row starts its log text at the slash because the folder before it differs from run
// to run.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfInput, VideoConvToMp4,
    ::testing::Values(ConvInput{"plain.mp4", "plain.mp4", {160, 120}, 1, 0, nullptr},
                      ConvInput{"odd.mkv", "odd.mp4", {162, 122}, 1, 0, nullptr},
                      ConvInput{"screen.mov", "screen.mp4", {160, 120}, 1, 0, nullptr},
                      ConvInput{"tracks.mkv", "tracks.mp4", {160, 120}, 2, 1, nullptr},
                      ConvInput{"cover.mp4", "cover.mp4", {160, 120}, 1, 0, nullptr},
                      ConvInput{"web.webm", "web.mp4", {160, 120}, 1, 0, nullptr},
                      ConvInput{"random.mp4", nullptr, {}, 0, 0, "Convert video failed: exit code 1"},
                      ConvInput{"sound.mkv", nullptr, {}, 0, 0, "Convert video: no video stream in"},
                      ConvInput{"cut.mkv", nullptr, {}, 0, 0, "/cut.mkv gives "}),
    test::ByName());

// The same input as the tracks.mkv row above, but Matroska can hold what MP4 cannot: the subtitles
// stay subrip instead of becoming mov_text, and the font attachment survives.
TEST(VideoConv, MatroskaKeepsTheSubtitlesAsTheyWereAndTheFont)
{
    OutputDir out;
    Inputs in;
    ASSERT_TRUE(in.make(in.many));
    const QString before = fileHash(in.many);
    VideoConv page;
    page.cboxFormat->setCurrentText("mkv");
    EXPECT_EQ(page.option.value("outExt").toString(), ".mkv");
    ASSERT_TRUE(addAndWait(page, {in.many}, 1));
    runBounded(page, test::kWaitJob);
    EXPECT_EQ(statusNames(page.items), QStringList({"success"}));
    const Streams mkv = streams(out.path() + "/tracks.mkv");
    EXPECT_EQ(mkv.count("audio"), 2);
    EXPECT_TRUE(mkv.kinds.contains("subtitle:subrip")) << mkv.kinds.join(' ').toStdString();
    EXPECT_EQ(mkv.count("attachment"), 1);
    EXPECT_EQ(fileHash(in.many), before);
}

TEST(VideoConv, WebmAndAviOutputsAndAnOddSizedClip)
{
    OutputDir out;
    test::TempDir dir;
    const QString odd = dir.file("odd.mp4");
    ASSERT_TRUE(clip(odd, "161x121", 1, {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-c:a", "aac"}));
    VideoConv page;
    for (const QString &format : {QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("mov")}) {
        SCOPED_TRACE(format.toStdString());
        page.cboxFormat->setCurrentText(format);
        // Empties the list from the round before, so that one row is again the right count to wait
        // for and the status list has one entry.
        page.clearUI();
        ASSERT_TRUE(addAndWait(page, {odd}, 1));
        runBounded(page, test::kWaitJob);
        EXPECT_EQ(statusNames(page.items), QStringList({"success"}));
        const Streams s = streams(out.path() + "/odd." + format);
        EXPECT_EQ(videoSize(s), QSize(162, 122));
        EXPECT_EQ(s.video.value("pix_fmt").toString(), "yuv420p");
        EXPECT_EQ(s.count("audio"), 1);
    }
    // The rounds differ in extension, so the WebM from the first one is still in the folder after
    // the loop.
    EXPECT_EQ(streams(out.path() + "/odd.webm").video.value("codec_name").toString(), "vp9");
}

TEST(VideoCompression, LevelsWebmStreamsGrowthAndBadFiles)
{
    OutputDir out;
    Inputs in;
    // The order matters: the expected statuses below list three good files, then three bad ones.
    const QStringList files{in.webm, in.many, in.odd, in.random, in.noVideo, in.truncated};
    ASSERT_TRUE(in.make(files));

    VideoCompression page;
    EXPECT_TRUE(page.radioMedium->isChecked());
    page.radioHigh->setChecked(true);
    EXPECT_EQ(page.checkedQuality(), "high");
    ASSERT_TRUE(addAndWait(page, files, files.size()));
    in.spoil(in.random);
    const QStringList before = hashes(files);
    test::LogCapture log;
    // Starts after the files are listed, so the probes made while adding them are not counted.
    CountedRuns counted;
    runBounded(page, 240000);

    EXPECT_EQ(statusNames(page.items),
              QStringList({"success", "success", "success", "failure", "failure", "failure"}));
    // The reader's probe serves the jobs and ffmpeg's own status tells the
    // output's length: nothing is probed again; the file spoilt after it was
    // listed fails in its ffmpeg run.
    EXPECT_EQ(counted.runs().count("ffprobe"), 0) << counted.runs().join(' ').toStdString();
    // Six files but five runs: the sound-only file is turned down before ffmpeg starts, while the
    // spoilt and the cut file each use one.
    EXPECT_EQ(counted.runs().count("ffmpeg"), 5) << counted.runs().join(' ').toStdString();
    // Same name and container; WebM gets VP9.
    const Streams webm = streams(out.path() + "/web.webm");
    EXPECT_EQ(webm.video.value("codec_name").toString(), "vp9");
    EXPECT_EQ(webm.count("audio"), 1);
    const Streams many = streams(out.path() + "/tracks.mkv");
    EXPECT_EQ(many.video.value("codec_name").toString(), "h264");
    EXPECT_EQ(many.video.value("pix_fmt").toString(), "yuv420p");
    EXPECT_EQ(many.count("audio"), 2);
    EXPECT_EQ(many.count("subtitle"), 1);
    EXPECT_EQ(many.count("attachment"), 1);
    EXPECT_EQ(videoSize(streams(out.path() + "/odd.mkv")), QSize(162, 122));
    // Only the three good files leave an output; the failed rows leave no partial file.
    EXPECT_EQ(out.files(), QStringList({"odd.mkv", "tracks.mkv", "web.webm"}));
    EXPECT_EQ(hashes(files), before);
    EXPECT_EQ(log.count("Compress video: no video stream in"), 1);
    EXPECT_GE(log.count("Compress video: " + in.truncated + " gives "), 1);
}

TEST(VideoCompression, HighNeverGivesALargerFile)
{
    OutputDir out;
    test::TempDir dir;
    // a clip already squeezed hard, with thin sound: "High" would grow it
    const QString rough = dir.file("rough.mp4");
    // 51 is the coarsest quality x264 offers for 8-bit pictures, so encoding at a better level is
    // likely to need more bytes than the input has.
    ASSERT_TRUE(clip(rough, "160x120", 2, {"-c:v", "libx264", "-crf", "51", "-c:a", "aac", "-b:a", "32k"}));
    // a clip of plain quality
    const QString plain = dir.file("plain.mkv");
    ASSERT_TRUE(clip(plain, "160x120", 2, {"-c:v", "libx264", "-crf", "30", "-c:a", "libopus", "-b:a", "48k"}));
    VideoCompression page;
    page.radioHigh->setChecked(true);
    ASSERT_TRUE(addAndWait(page, {rough, plain}, 2));
    test::LogCapture log;
    runBounded(page, test::kWaitJob);
    const QStringList status = statusNames(page.items);
    const QStringList outs{out.path() + "/rough.mp4", out.path() + "/plain.mkv"};
    const QStringList ins{rough, plain};
    // Whether a clip grows depends on the encoder, so either outcome is accepted per file. What
    // must hold is that a kept output is no larger than its input, and that each refused one has
    // its own log line.
    int refused = 0;
    for (int i = 0; i < 2; ++i) {
        if (status[i] == "success") {
            EXPECT_LE(QFileInfo(outs[i]).size(), QFileInfo(ins[i]).size()) << outs[i].toStdString();
        } else {
            // not kept, and the log says so with both sizes
            EXPECT_FALSE(QFileInfo::exists(outs[i])) << outs[i].toStdString();
            ++refused;
        }
    }
    // The escaped brackets are literal and surround the two sizes. The number of matching lines
    // must equal the rows counted as refused, so neither a silent refusal nor a stray message
    // passes.
    EXPECT_EQ(log.errors().filter(QRegularExpression("Compress video: the output \\(.+\\) is larger than the input "
                                                     "\\(.+\\), so it is not kept")).size(),
              refused);
    // the sound keeps at most its rate
    if (status[0] == "success") {
        // Stream 1 is the sound, since the clip's picture comes first. ffprobe gives rates as
        // strings, hence the conversion. The input asked for 32k; 40000 leaves the encoder some
        // play.
        EXPECT_LE(probe(outs[0]).value("streams").toArray().at(1).toObject().value("bit_rate").toString().toLongLong(), 40000);
    }
}

TEST(VideoCompression, CapsFollowTheInput)
{
    // Shaped like ffprobe's JSON, with numbers as strings. The cover must not be taken for the
    // picture, and the second audio stream has no rate.
    const auto doc = nlohmann::ordered_json::parse(R"({"format": {"bit_rate": "1000000", "duration": "10"},
        "streams": [{"codec_type": "video", "bit_rate": "700000"}, {"codec_type": "video", "disposition": {"attached_pic": 1}},
                    {"codec_type": "audio", "bit_rate": "64000"}, {"codec_type": "audio"}]})");
    CompressCaps caps = compressCaps(doc, 0);
    EXPECT_EQ(caps.video, 700000);
    // One entry per audio stream, in order; 0 marks a stream whose rate is unknown, so the
    // positions still line up.
    EXPECT_EQ(caps.audio, (QList<qint64>{64000, 0}));
    // no rate on the video stream (Matroska): what the file's rate leaves it
    const auto mkv = nlohmann::ordered_json::parse(R"({"format": {"bit_rate": "1000000", "duration": "10"},
        "streams": [{"codec_type": "video"}, {"codec_type": "audio", "bit_rate": "100000"}]})");
    // 1000000 for the file less 100000 for the sound leaves 900000.
    EXPECT_EQ(compressCaps(mkv, 0).video, 900000);
    // no rates at all: the file's size over its length
    const auto bare = nlohmann::ordered_json::parse(R"({"format": {"duration": "8"}, "streams": [{"codec_type": "video"}]})");
    // 1000000 bytes * 8 bits / 8 s = 1000000 bits a second.
    EXPECT_EQ(compressCaps(bare, 1000000).video, 1000000);
    // With no rates, length or size there is nothing to derive a cap from, and the result is 0.
    EXPECT_EQ(compressCaps(nlohmann::ordered_json::object(), 0).video, 0);
}

TEST(VideoMerge, ClipsOfDifferentRatesSizesRotationsAndNoSoundJoinToTheSumOfTheirLengths)
{
    OutputDir out;
    test::TempDir dir;
    const QString a = dir.file("a25.mp4"), b = dir.file("b30.mkv"), c = dir.file("c.mov"), d = dir.file("d.mp4"),
                  e = dir.file("e.mp4"), vfr = dir.file("vfr.mkv");
    // Each clip brings one difference to the join. The clip `d` is not merged itself; it is only
    // the source for the rotated `c`.
    ASSERT_TRUE(clip(a, "160x120", 1, {"-c:v", "libx264", "-c:a", "aac"}, "25"));
    // odd size, 30 fps, no sound
    ASSERT_TRUE(clip(b, "161x121", 1.5, {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, "30", false));
    // a portrait phone clip: stored 200x100, shown 100x200
    ASSERT_TRUE(clip(d, "200x100", 1, {"-c:v", "libx264", "-c:a", "aac"}));
    ASSERT_TRUE(ffmpeg({"-i", d, "-c", "copy", "-metadata:s:v:0", "rotate=90", c}));
    // a variable frame rate
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=30", "-f", "lavfi", "-i",
                        "sine=duration=1", "-vf", "select='not(mod(n\\,3))+lt(n\\,10)'", "-vsync", "vfr", "-c:v",
                        "libx264", "-c:a", "aac", vfr}));
    ASSERT_TRUE(clip(e, "64x48", 1, {"-c:v", "libx264", "-c:a", "aac"}));

    VideoMerge page;
    EXPECT_EQ(page.option.value("outExt").toString(), ".mp4");
    ASSERT_TRUE(addAndWait(page, {a, b, c, vfr, e}, 5));
    // 5.5 s in the order a, b, c, vfr, e; only b lasts longer than a second.
    const double sum = 1 + 1.5 + 1 + 1 + 1;
    test::LogCapture log;
    runBounded(page, 180000);
    ASSERT_EQ(page.outPaths, QStringList({out.path() + "/Merge_video.mp4"})) << log.errors().join('\n').toStdString();
    const Streams s = streams(page.outPaths.at(0));
    // One picture and one sound stream, although b has no sound: its 1.5 s must not drop the audio
    // of the whole merge.
    EXPECT_EQ(s.kinds, QStringList({"video:h264", "audio:aac"}));
    // the widest as shown: the 30 fps clip, made even
    EXPECT_EQ(videoSize(s), QSize(162, 122));
    EXPECT_EQ(s.video.value("pix_fmt").toString(), "yuv420p");
    EXPECT_NEAR(probeDuration(page.outPaths.at(0)), sum, 0.3);
    // A merge reports through outPaths; even after success the rows keep the status they had when
    // listed.
    EXPECT_EQ(statusNames(page.items), QStringList(5, "normal"));

    // A portrait clip that is widest as shown decides a portrait frame.
    page.clearUI();
    page.cboxFormat->setCurrentText("mkv");
    ASSERT_TRUE(addAndWait(page, {c, e}, 2));
    runBounded(page, test::kWaitJob);
    ASSERT_EQ(page.outPaths, QStringList({out.path() + "/Merge_video.mkv"}));
    // Now c is the widest, 100 against 64, and its upright shape sets the frame. Both sides are
    // even already, so nothing is rounded.
    EXPECT_EQ(videoSize(streams(page.outPaths.at(0))), QSize(100, 200));
}

// The good clip comes first in each case, so the failure has to come from the second, and one bad
// input must sink the whole merge.
TEST(VideoMerge, ABrokenClipFailsTheMergeAndLeavesNothing)
{
    OutputDir out;
    Inputs in;
    ASSERT_TRUE(in.make({in.plain, in.random, in.noVideo, in.truncated}));
    struct Case { const char *what; QString bad; QString log; };
    // The three inputs fail in different ways, and the log text tells them apart. The last one
    // also names the clip's place, "input 2 of 2", because the bad file is added second.
    const Case cases[] = {
        {"random bytes", in.random, "Merge video: cannot read " + in.random + ": "},
        {"no video", in.noVideo, "Merge video: no video stream in"},
        {"truncated", in.truncated, "Merge video failed: \"cut.mkv\" (input 2 of 2) gives "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new page per case starts with an empty list. The output folder is shared, so a file
        // left by one case would fail the later ones too.
        VideoMerge page;
        ASSERT_TRUE(addAndWait(page, {in.plain, c.bad}, 2));
        // Changes only the random input, and only after it is listed; in the other two cases the
        // file is already bad and stays as it is.
        in.spoil(c.bad);
        test::LogCapture log;
        runBounded(page, test::kWaitJob);
        EXPECT_TRUE(page.outPaths.isEmpty());
        EXPECT_GE(log.count(c.log), 1) << log.errors().join('\n').toStdString();
        EXPECT_TRUE(out.files().isEmpty()) << out.files().join(", ").toStdString();
    }
}
