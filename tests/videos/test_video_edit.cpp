// GIFs, thumbnail sheets, tag writing and splitting of videos, on the real
// ffmpeg, ffprobe and ImageMagick with tiny fixtures, and on fake programs.
#include "videofixtures.h"

#include "common/testutil.h"
#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "modules/media.h"
#include "modules/media/videoEdit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

using namespace mediatest;
using namespace videotest;

namespace {

void expectGrowing(const QList<int> &reports, const std::string &what)
{
    for (int i = 0; i < reports.size(); ++i) {
        EXPECT_GE(reports[i], 1) << what;
        if (i) {
            EXPECT_GT(reports[i], reports[i - 1]) << what;
        }
    }
}

// Delays of the GIF's frames in hundredths of a second.
QList<int> gifDelays(const QString &path)
{
    const QString text = runProcess(QStringLiteral("/usr/bin/ffprobe"),
                                    {"-v", "error", "-show_entries", "packet=duration", "-of", "csv=p=0", path})
                             .outText();
    QList<int> out;
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts))
        out << l.trimmed().toInt();
    return out;
}

// Peak memory of the largest child this process has waited for, in kB.
long childPeakKB()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

} // namespace

// ---- GIF ----------------------------------------------------------------------------------

// The GIF inputs, by name: a plain clip, one of odd size in 4:4:4, a portrait phone clip.
bool makeGifInput(const QString &name, const QString &path, const QString &dir)
{
    if (name == "plain.mp4")
        return makeClip(path, 3);
    if (name == "odd.mkv")
        return makeClip(path, 2, "321x241", 10, {"-c:v", "ffv1", "-pix_fmt", "yuv444p"});
    if (name == "rotated.mp4")
        return makeRotatedClip(path, dir, 2);
    if (name == "dvd.mkv") // PAL DVD: 720x576 stored, shown 16:9
        return makeClip(path, 1, "720x576", 10, {"-vf", "setsar=64/45"});
    return false;
}

struct GifCase {
    const char *name;
    const char *in; // makeGifInput's name
    const char *start, *end, *fps, *width;
    QSize size;
    int frames;
    int delay; // hundredths of a second
};

class Video2GifCases : public ::testing::TestWithParam<GifCase> {};

TEST_P(Video2GifCases, FrameSizeCountAndDelayByPresetAndRange)
{
    const GifCase &c = GetParam();
    test::TempDir dir;
    const QString in = dir.file(c.in);
    ASSERT_TRUE(makeGifInput(c.in, in, dir.path()));
    const QString out = dir.file(QStringLiteral("%1.gif").arg(c.name));
    QList<int> reports;
    test::LogCapture log;
    ASSERT_TRUE(video2gif(in, out, c.start, c.end, c.fps, c.width, "-1", [&](int p) { reports << p; }))
        << log.errors().join('\n').toStdString();
    EXPECT_EQ(frameSize(out), c.size);
    EXPECT_NEAR(frameCount(out), c.frames, 1);
    const QList<int> delays = gifDelays(out);
    ASSERT_FALSE(delays.isEmpty());
    EXPECT_NEAR(delays.first(), c.delay, 1);
    expectGrowing(reports, c.name);
    EXPECT_TRUE(log.infos().contains("Video to gif return code: 0, out file exist: True"));
    // nothing left beside the output
    EXPECT_TRUE(filesIn(dir.path()).filter(QRegularExpression("^\\.")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    PresetsAndRanges, Video2GifCases,
    ::testing::Values(GifCase{"whole clip at Medium", "plain.mp4", "0:0:0", "0:0:3", "10", "320", QSize(320, 240), 30, 10},
                      GifCase{"one second at High", "plain.mp4", "0:0:1", "0:0:2", "15", "640", QSize(640, 480), 15, 7},
                      GifCase{"range at Low", "plain.mp4", "0:0:2", "0:0:3", "5", "240", QSize(240, 180), 5, 20},
                      GifCase{"odd-sized input", "odd.mkv", "0:0:0", "0:0:1", "10", "320", QSize(320, 240), 10, 10},
                      GifCase{"portrait phone clip", "rotated.mp4", "0:0:0", "0:0:1", "10", "240", QSize(240, 320), 10,
                              10},
                      // square GIF pixels in the shape the DVD is shown
                      GifCase{"DVD shown 16:9", "dvd.mkv", "0:0:0", "0:0:1", "10", "320", QSize(320, 180), 10, 10}),
    test::ByName());

TEST(Video2Gif, TheKeyedProgressHandsTheKeyBack)
{
    test::TempDir dir;
    const QString plain = dir.file("plain.mp4");
    ASSERT_TRUE(makeGifInput("plain.mp4", plain, dir.path()));
    QList<QPair<QString, int>> keyed;
    ASSERT_TRUE(video2gif<QString>(plain, dir.file("keyed.gif"), "0:0:0", "0:0:3", "10", "320", "-1",
                                   [&](const QString &k, int p) { keyed.append({k, p}); }, QStringLiteral("row")));
    ASSERT_FALSE(keyed.isEmpty());
    EXPECT_EQ(keyed.first().first, "row");
    EXPECT_TRUE(filesIn(dir.path()).filter(QRegularExpression("^\\.")).isEmpty());
}

TEST(Video2Gif, FarRangeDecodesOnlyTheRange)
{
    test::TempDir dir;
    const QString clip = dir.file("long.mp4");
    // one keyframe for thirty seconds: a range near the end still decodes
    // from the start of its group, but never runs the whole clip through
    // the palette filter
    ASSERT_TRUE(makeSilentClip(clip, 30, "160x90", 15));
    const QString out = dir.file("far.gif");
    ASSERT_TRUE(video2gif(clip, out, "0:0:27", "0:0:28", "15", "640", "-1", PercentFunc{}));
    EXPECT_NEAR(frameCount(out), 15, 1);
    EXPECT_LT(childPeakKB() / 1024, 300);
}

TEST(Video2Gif, BadRangesAndInputsFailLeavingNothing)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    const QString random = dir.file("random.mp4");
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919) % 251));
    test::writeFile(random, noise);
    const QString soundOnly = dir.file("sound.mp4");
    ASSERT_TRUE(makeAudioOnlyMp4(soundOnly, 2));
    const QString truncated = dir.file("truncated.mp4");
    test::writeFile(truncated, test::readFile(clip).left(int(QFileInfo(clip).size() / 2)));

    struct Case {
        const char *name;
        QString in;
        const char *start, *end;
        const char *log;
    };
    const Case cases[] = {
        {"no length", clip, "0:0:1", "0:0:1", "Video to gif: the range 0:0:1 - 0:0:1 has no length"},
        {"end before start", clip, "0:0:2", "0:0:1", "Video to gif: the range 0:0:2 - 0:0:1 has no length"},
        {"past the end", clip, "0:0:10", "0:0:12", "Video to gif: the range starts at 0:0:10, after the end"},
        {"malformed time", clip, "1.5", "0:0:2", "Video to gif: bad time range"},
        {"random bytes", random, "0:0:0", "0:0:1", "Video to gif: cannot read "},
        {"no video track", soundOnly, "0:0:0", "0:0:1", "Video to gif: no video track in "},
        {"truncated file", truncated, "0:0:0", "0:0:1", "Video to gif: cannot read "},
    };
    for (const auto &c : cases) {
        const QStringList before = filesIn(dir.path());
        const QByteArray input = test::readFile(c.in);
        test::LogCapture log;
        EXPECT_FALSE(video2gif(c.in, dir.file("out.gif"), c.start, c.end, "10", "320", "-1", PercentFunc{})) << c.name;
        EXPECT_EQ(log.count(c.log), 1) << c.name << ": " << log.errors().join('\n').toStdString();
        EXPECT_EQ(filesIn(dir.path()), before) << c.name;
        EXPECT_EQ(test::readFile(c.in), input) << c.name;
    }
}

TEST(Video2Gif, TwoRunsTheirArgumentsAndFailingRuns)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    FakeProgram fake;
    ProgramSwap swap(&FFMPEG, fake.path());
    test::writeFile(dir.file("out.gif"), "before");
    fake.setStderr("size=       1kB time=00:00:01.50 bitrate=1\r");
    QList<int> reports;
    test::LogCapture log;
    // the fake writes nothing: no palette, a failure, and the file that was there stays
    EXPECT_FALSE(video2gif(clip, dir.file("out.gif"), "0:0:0", "0:0:2", "10", "320", "-1", [&](int p) { reports << p; }));
    EXPECT_EQ(fake.runs(), 1);
    QStringList args = fake.args(1);
    ASSERT_EQ(args.size(), 15);
    const QString palette = args.takeLast();
    EXPECT_EQ(args, (QStringList{"-nostdin", "-ss", "0:0:0", "-to", "0:0:2", "-i", clip, "-vf",
                                 "fps=10,scale=320:round(ow/dar):flags=lanczos,setsar=1,palettegen", "-update", "1", "-f", "image2", "-y"}));
    EXPECT_EQ(QFileInfo(palette).absolutePath(), dir.path());
    EXPECT_TRUE(QFileInfo(palette).fileName().startsWith(".out.katmp-"));
    EXPECT_FALSE(QFileInfo::exists(palette));
    // the palette's run is the first 40%
    EXPECT_EQ(reports, QList<int>{20});
    EXPECT_EQ(test::readFile(dir.file("out.gif")), "before");
    EXPECT_EQ(log.count("Video to gif: ffmpeg made no palette for "), 1);
    EXPECT_TRUE(log.infos().contains("Video to gif return code: 0, out file exist: False"));

    // both runs write something that is not a GIF: the second run maps the
    // range through the first one's palette, and nothing is kept
    fake.setTouchOutput(true);
    reports.clear();
    EXPECT_FALSE(video2gif(clip, dir.file("new.gif"), "0:0:1", "0:0:2", "15", "640", "-1", [&](int p) { reports << p; }));
    EXPECT_EQ(fake.runs(), 3);
    const QString pal = fake.args(2).last();
    args = fake.args(3);
    ASSERT_EQ(args.size(), 19);
    const QString tmp = args.takeLast();
    EXPECT_EQ(args, (QStringList{"-nostdin", "-ss", "0:0:1", "-to", "0:0:2", "-i", clip, "-f", "png_pipe", "-i", pal,
                                 "-lavfi", "[0:v]fps=15,scale=640:round(ow/dar):flags=lanczos,setsar=1[x];[x][1:v]paletteuse", "-loop", "0",
                                 "-f", "gif", "-y"}));
    EXPECT_EQ(QFileInfo(tmp).absolutePath(), dir.path());
    EXPECT_EQ(reports, (QList<int>{40, 100}));
    EXPECT_EQ(log.count("Video to gif: ffmpeg wrote no picture for "), 1);
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"clip.mp4", "out.gif"}));

    // ffmpeg failing after writing part of a GIF: nothing of it is left
    fake.setExit(1, 5);
    EXPECT_FALSE(video2gif(clip, dir.file("new.gif"), "0:0:0", "0:0:1", "10", "320", "-1", PercentFunc{}));
    EXPECT_EQ(fake.runs(), 5);
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"clip.mp4", "out.gif"}));
    EXPECT_TRUE(log.infos().contains("Video to gif return code: 1, out file exist: False"));

    // no program: a failure with a line, no crash
    ProgramSwap gone(&FFMPEG, dir.file("no-such-ffmpeg"));
    EXPECT_FALSE(video2gif(clip, dir.file("new.gif"), "0:0:0", "0:0:1", "10", "320", "-1", PercentFunc{}));
    EXPECT_EQ(log.count("Video to gif: cannot start "), 1);
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"clip.mp4", "out.gif"}));
}

TEST(Video2Gif, PeakMemoryDoesNotGrowWithTheRange)
{
    test::TempDir dir;
    // Two seconds of changing pictures, repeated: a range ten times longer
    // holds no colour the short one lacks.
    const QString part = dir.file("part.mp4");
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeSilentClip(part, 2, "320x240", 25, {"-g", "25"}));
    ASSERT_TRUE(mediatest::ff({"-stream_loop", "9", "-i", part, "-c", "copy", clip}).ok());
    // The peak of every child so far: the short GIF's runs must stand above
    // the fixtures' for the comparison to measure them.
    const long fixtures = childPeakKB();
    ASSERT_TRUE(video2gif(clip, dir.file("short.gif"), "0:0:0", "0:0:2", "10", "320", "-1", PercentFunc{}));
    const long shortPeak = childPeakKB();
    if (shortPeak <= fixtures)
        GTEST_SKIP() << "an earlier child of this process used more memory: run this test alone";
    ASSERT_TRUE(video2gif(clip, dir.file("long.gif"), "0:0:0", "0:0:20", "10", "320", "-1", PercentFunc{}));
    const long longPeak = childPeakKB();
    EXPECT_LE(longPeak, shortPeak * 6 / 5) << "2 s: " << shortPeak << " kB, 20 s: " << longPeak << " kB";
    EXPECT_NEAR(frameCount(dir.file("short.gif")), 20, 1);
    EXPECT_NEAR(frameCount(dir.file("long.gif")), 200, 1);
}

// ---- thumbnail sheet ----------------------------------------------------------------------

TEST(SheetPlan, OffsetsLabelsAndRefusedGrids)
{
    struct Case {
        const char *rows, *columns, *duration;
        QList<double> offsets; // empty: the plan is refused
        QStringList labels;
    };
    const Case cases[] = {
        // the last frame at the whole seconds, each label its own time
        {"3", "3", "125.7", {0, 15.625, 31.25, 46.875, 62.5, 78.125, 93.75, 109.375, 125},
         {"0:0:0", "0:0:15", "0:0:31", "0:0:46", "0:1:2", "0:1:18", "0:1:33", "0:1:49", "0:2:5"}},
        {"3", "3", "96", {0, 12, 24, 36, 48, 60, 72, 84, 96}, {}},
        {"2", "2", "10800", {0, 3600, 7200, 10800}, {"0:0:0", "1:0:0", "2:0:0", "3:0:0"}},
        // a short video still gets nine different moments
        {"3", "3", "5.2", {0, 0.625, 1.25, 1.875, 2.5, 3.125, 3.75, 4.375, 5}, {}},
        {"2", "1", "0.8", {0, 0.8}, {"0:0:0", "0:0:0"}},
        {" 2 ", "1", "0", {0, 0}, {"0:0:0", "0:0:0"}},
        {"1", "1", "10", {}, {}},
        {"0", "3", "10", {}, {}},
        {"", "3", "10", {}, {}},
        {"3", "x", "10", {}, {}},
        {"3", "3", "abc", {}, {}},
        // 99999 by 99999 would be ten billion frames
        {"99999", "99999", "10", {}, {}},
        {"9223372036854775807", "2", "10", {}, {}},
        {"1", "1000", "10", {}, {}}, // too narrow tiles
    };
    for (const auto &c : cases) {
        QString error;
        const auto plan = sheetPlan(c.rows, c.columns, c.duration, &error);
        const std::string name = std::string(c.rows) + "x" + c.columns + " @" + c.duration;
        if (c.offsets.isEmpty()) {
            EXPECT_FALSE(plan) << name;
            EXPECT_FALSE(error.isEmpty()) << name;
            continue;
        }
        ASSERT_TRUE(plan) << name << " " << error.toStdString();
        ASSERT_EQ(plan->offsets.size(), c.offsets.size()) << name;
        for (int i = 0; i < c.offsets.size(); ++i)
            EXPECT_NEAR(plan->offsets[i], c.offsets[i], 0.001) << name << " frame " << i;
        if (!c.labels.isEmpty()) {
            EXPECT_EQ(plan->labels, c.labels) << name;
        }
        EXPECT_GE(plan->boxWidth, 32);
        EXPECT_LE(plan->boxWidth, 1920);
    }
    // large grids get small tiles, so the sheet stays a size ImageMagick takes
    const auto big = sheetPlan("30", "30", "100");
    ASSERT_TRUE(big);
    EXPECT_LE(30 * (big->boxWidth + 10), 15000);
    EXPECT_LE(double(big->boxWidth) * big->boxHeight * 900, 40e6);
}

TEST(GenVideoThumbnail, SheetOfLabelledTilesInTheAskedGrid)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 4, "160x120"));
    QDir(dir.path()).mkdir("out");
    struct Case {
        const char *rows, *columns;
        int width; // three or two tiles of 160 + 10 pixels across
    };
    const Case cases[] = {{"2", "3", 3 * 170}, {"3", "2", 2 * 170}};
    int heightTwoRows = 0, heightThreeRows = 0;
    for (const auto &c : cases) {
        // a "%" in the name is a plain character of the name, never a pattern
        const QString out = dir.file(QStringLiteral("out/clip %d %1x%2.jpg").arg(c.rows, c.columns));
        test::LogCapture log;
        ASSERT_TRUE(genVideoThumbnail(clip, out, "4.02", {c.rows, c.columns}))
            << log.errors().join('\n').toStdString();
        const QImage sheet(out);
        ASSERT_FALSE(sheet.isNull());
        EXPECT_EQ(sheet.width(), c.width) << c.rows << "x" << c.columns;
        (QString(c.rows) == "2" ? heightTwoRows : heightThreeRows) = sheet.height();
        const QStringList infos = log.infos();
        ASSERT_FALSE(infos.isEmpty());
        EXPECT_TRUE(infos.last().startsWith("tmpDir: ")) << infos.last().toStdString();
        EXPECT_TRUE(infos.last().endsWith(", exist: False"));
        EXPECT_EQ(log.count("Create video thumbnail from images: [("), 1);
        EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();
    }
    // labels and a title take room beyond the tiles: the font was found
    EXPECT_GT(heightTwoRows, 2 * 130 + 60);
    EXPECT_GT(heightThreeRows - heightTwoRows, 130 + 20);
    EXPECT_EQ(filesIn(dir.file("out")), (QStringList{"clip %d 2x3.jpg", "clip %d 3x2.jpg"}));

    // the arguments ImageMagick gets: a named font, a label per frame, the grid
    FakeProgram magick;
    magick.setTouchOutput(true);
    magick.setExit(1);
    {
        ProgramSwap swap(&MAGICK, magick.path());
        test::LogCapture log;
        // the fake writes a byte and fails: no sheet, a failure
        EXPECT_FALSE(genVideoThumbnail(clip, dir.file("out/fake.jpg"), "4", {"2", "2"}));
        const QStringList args = magick.args(1);
        ASSERT_EQ(args.size(), 3 + 12 + 9) << args.join('|').toStdString();
        EXPECT_EQ(args.mid(0, 3), (QStringList{"montage", "-font", "DejaVu-Sans"}));
        EXPECT_EQ(args.mid(3, 2), (QStringList{"-label", "0:0:0"}));
        EXPECT_EQ(args.mid(15, 8), (QStringList{"-title", "0:0:4 - " + formatBytes(QFileInfo(clip).size()), "-tile",
                                                "2x2", "-geometry", "+5+5", "-pointsize", "30"}));
        EXPECT_FALSE(QFileInfo::exists(dir.file("out/fake.jpg")));
        EXPECT_EQ(log.count("Error generating video thumbnail: montage failed"), 1);
    }
    EXPECT_EQ(filesIn(dir.file("out")).size(), 2);
}

struct SheetClip {
    std::string name;
    double seconds;
    const char *size;
    int rate;
    const char *duration;
    int tileWidth;
};

class GenVideoThumbnailOf : public ::testing::TestWithParam<SheetClip> {};

TEST_P(GenVideoThumbnailOf, LongAndLargeVideos)
{
    const SheetClip &c = GetParam();
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeSilentClip(clip, c.seconds, c.size, c.rate));
    const QString out = dir.file("sheet.jpg");
    test::LogCapture log;
    ASSERT_TRUE(genVideoThumbnail(clip, out, c.duration, {"3", "3"})) << log.errors().join('\n').toStdString();
    const QImage sheet(out);
    EXPECT_EQ(sheet.width(), 3 * (c.tileWidth + 10));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GenVideoThumbnailOf,
    ::testing::Values(
        // the last moment is the very end, past the last frame
        SheetClip{"96 s", 96, "32x24", 1, "96.000000", 32},
        // frames wider than a tile may be are scaled while they are grabbed;
        // two frames a second leave the later moments without a frame of their own
        SheetClip{"wide", 1, "2000x200", 2, "1.000000", 1920}),
    test::ByName());

TEST(GenVideoThumbnail, TheLastTileShowsTheEndOfTheVideo)
{
    test::TempDir dir;
    // Nine seconds of red, then one of blue, with one keyframe at the start:
    // neither a plan that stops short of the end nor the keyframe before the
    // end shows blue.
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(mediatest::ff({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=25:d=9", "-f", "lavfi", "-i",
                               "color=c=blue:s=160x120:r=25:d=1", "-filter_complex", "[0:v][1:v]concat=n=2:v=1",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "1000",
                               "-sc_threshold", "0", clip})
                    .ok());
    const QString out = dir.file("sheet.jpg");
    test::LogCapture log;
    ASSERT_TRUE(genVideoThumbnail(clip, out, "10.000000", {"3", "3"})) << log.errors().join('\n').toStdString();
    const QImage sheet(out);
    ASSERT_EQ(sheet.width(), 3 * 170);
    // The tiles of a column from top to bottom, by their colour.
    auto column = [&](int c) { return columnColours(sheet, c, 160); };
    EXPECT_EQ(column(0), "rrr");
    EXPECT_EQ(column(1), "rrr");
    EXPECT_EQ(column(2), "rrb");
    // every label is the time of its own frame
    const QString records = log.infos().filter("Create video thumbnail from images: ").value(0);
    const QStringList labels{"0:0:0", "0:0:1", "0:0:2", "0:0:3", "0:0:5", "0:0:6", "0:0:7", "0:0:8", "0:0:10"};
    for (int i = 0; i < labels.size(); ++i)
        EXPECT_TRUE(records.contains(QStringLiteral("/image%1.%2', '%3')").arg(i).arg(i < 8 ? "jpg" : "bmp", labels[i])))
            << records.toStdString();
}

TEST(GenVideoThumbnail, QuittingDuringASheetLeavesNothing)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    QDir(dir.path()).mkdir("out");
    QDir(dir.path()).mkdir("tmp");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.file("tmp")));
    // A montage that never ends by itself.
    const QString slow = dir.file("slow-magick");
    test::writeScript(slow, "exec sleep 60\n");
    ProgramSwap swap(&MAGICK, slow);
    registerQuitCleanup(removeLiveTempFiles);

    bool result = true;
    std::thread job([&] { result = genVideoThumbnail(clip, dir.file("out/clip.jpg"), "2", {"2", "2"}); });
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // The montage runs with its sheet declared in the output folder.
    const bool running = test::waitFor(
        [&] { return liveProcesses() == 1 && !QDir(dir.file("out")).entryList(all).isEmpty(); }, test::kWaitJob);
    EXPECT_TRUE(running);
    if (running) {
        EXPECT_TRUE(QDir(dir.file("out")).entryList(all).value(0).startsWith(".sheet.katmp-"));
        EXPECT_EQ(QDir(dir.file("tmp")).entryList(all).size(), 1);
    }
    // What the quit does: the children end, then the clean-ups run.
    stopAllProcesses(500);
    runQuitCleanups();
    EXPECT_EQ(QDir(dir.file("out")).entryList(all), QStringList());
    EXPECT_EQ(QDir(dir.file("tmp")).entryList(all), QStringList());
    job.join();
    qputenv("TMPDIR", savedTmp);
    EXPECT_FALSE(result);
    EXPECT_EQ(QDir(dir.file("out")).entryList(all), QStringList());
}

TEST(GenVideoThumbnail, AKilledSheetsFramesAreInTheJournalAndGoAtTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again up to the death statement: it finds the
    // folder the parent made through the environment.
    static const char *const kRoot = "KA_TEST_SHEET_KILL_ROOT";
    std::optional<test::TempDir> made;
    QString root = qEnvironmentVariable(kRoot);
    if (root.isEmpty()) {
        made.emplace();
        root = made->path();
        for (const char *sub : {"out", "tmp", "journal"})
            ASSERT_TRUE(QDir().mkpath(root + "/" + sub));
        ASSERT_TRUE(makeClip(root + "/clip.mp4", 2));
        qputenv(kRoot, root.toUtf8());
    }
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EXIT(
        {
            qputenv("TMPDIR", QFile::encodeName(root + "/tmp"));
            initTempJournal(root + "/journal");
            // A montage that never ends by itself; it marks when it runs, so
            // the kill never falls between its fork and its exec (the forked
            // child would hold this process's journal lock a moment longer).
            const QString slow = root + "/slow-magick";
            test::writeScript(slow, "touch '" + root + "/montage-runs'\nexec sleep 60\n");
            MAGICK = slow;
            std::thread([root] { genVideoThumbnail(root + "/clip.mp4", root + "/out/clip.jpg", "2", {"2", "2"}); })
                .detach();
            if (!test::waitFor([&] { return QFileInfo::exists(root + "/montage-runs") && liveProcesses() == 1
                                            && !QDir(root + "/out").entryList(all).isEmpty(); },
                               60000))
                std::_Exit(3);
            // The frames' folder is listed while the montage runs.
            const QStringList frames = QDir(root + "/tmp").entryList(all);
            // This process's own journal: named by its pid and what makes the pid unique.
            const QStringList journals = QDir(root + "/journal")
                                             .entryList({QStringLiteral("%1-*.journal").arg(::getpid())}, QDir::Files);
            const QByteArray journal = journals.size() == 1 ? test::readFile(root + "/journal/" + journals.first()) : "";
            if (frames.size() != 1 || !frames.first().startsWith(".frames.katmp-"))
                std::_Exit(4);
            if (!journal.contains("tempdir " + (root + "/tmp/" + frames.first()).toUtf8().toPercentEncoding() + "\n"))
                std::_Exit(5);
            // Killed: no clean-up of its own runs.
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The frames and the sheet in progress stay behind the killed run...
    EXPECT_EQ(QDir(root + "/tmp").entryList(all).size(), 1);
    EXPECT_EQ(QDir(root + "/out").entryList(all).size(), 1);
    // ...until a program starts and reads its journal.
    initTempJournal(root + "/journal");
    initTempJournal(QString());
    EXPECT_EQ(QDir(root + "/tmp").entryList(all), QStringList());
    EXPECT_EQ(QDir(root + "/out").entryList(all), QStringList());
    qunsetenv(kRoot);
}

TEST(GenVideoThumbnail, FailuresLeaveNoSheetAndNoTemporaryFolder)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    const QString random = dir.file("random.mp4");
    test::writeFile(random, QByteArray(3000, '\x5a'));
    const QString soundOnly = dir.file("sound.mp4");
    ASSERT_TRUE(makeAudioOnlyMp4(soundOnly, 2));
    QDir(dir.path()).mkdir("out");

    struct Case {
        const char *name;
        QString in;
        const char *rows, *columns;
        const char *log;
    };
    const Case cases[] = {
        {"one frame", clip, "1", "1", "Invalid thumbnail size: ('1', '1'), error: "},
        {"empty rows", clip, "", "3", "Invalid thumbnail size: ('', '3'), error: "},
        {"zero columns", clip, "3", "0", "Invalid thumbnail size: ('3', '0'), error: "},
        {"huge grid", clip, "99999", "99999", "Invalid thumbnail size: ('99999', '99999'), error: "},
        {"random bytes", random, "2", "2", "Error generating video thumbnail: no frame at 0.000 s of "},
        {"no video track", soundOnly, "2", "2", "Error generating video thumbnail: no frame at 0.000 s of "},
        {"missing file", dir.file("gone.mp4"), "2", "2", "Error generating video thumbnail: no such file: "},
    };
    for (const auto &c : cases) {
        test::LogCapture log;
        EXPECT_FALSE(genVideoThumbnail(c.in, dir.file("out/sheet.jpg"), "2", {c.rows, c.columns})) << c.name;
        EXPECT_EQ(log.count(c.log), 1) << c.name << ": " << log.errors().join('\n').toStdString();
        EXPECT_TRUE(filesIn(dir.file("out")).isEmpty()) << c.name;
        for (const QString &l : log.infos())
            if (l.startsWith("tmpDir: ")) {
                EXPECT_TRUE(l.endsWith("exist: False")) << c.name;
            }
    }
    // no montage program
    {
        ProgramSwap gone(&MAGICK, dir.file("no-such-magick"));
        test::LogCapture log;
        EXPECT_FALSE(genVideoThumbnail(clip, dir.file("out/sheet.jpg"), "2", {"2", "2"}));
        EXPECT_EQ(log.count("Error generating video thumbnail: "), 1);
        EXPECT_TRUE(filesIn(dir.file("out")).isEmpty());
    }
    // an output folder that does not exist
    {
        test::LogCapture log;
        EXPECT_FALSE(genVideoThumbnail(clip, dir.file("missing/sheet.jpg"), "2", {"2", "2"}));
        EXPECT_EQ(log.count("Error generating video thumbnail: cannot write in "), 1);
    }
}

// ---- tags ----------------------------------------------------------------------------------

TEST(ClassifyVideoMeta, TagsTheFormatWritesItselfAreReadOnly)
{
    test::TempDir dir;
    const QString mp4 = dir.file("tagged.mp4");
    ASSERT_TRUE(makeClip(mp4, 1, "64x48", 10, {"-metadata", "title=Trip", "-metadata", "comment=Nice"}));
    const VideoTagClasses c = classifyVideoMeta(mp4);
    EXPECT_EQ(c.editable, (QStringList{"title", "comment"}));
    EXPECT_EQ(c.nonEditable, (QStringList{"major_brand", "minor_version", "compatible_brands", "encoder"}));

    const QString phone = dir.file("phone.MOV");
    ASSERT_TRUE(makePhoneMov(phone, 1));
    const VideoTagClasses p = classifyVideoMeta(phone);
    EXPECT_TRUE(p.editable.contains("com.apple.quicktime.model"));
    EXPECT_TRUE(p.editable.contains("title"));
    EXPECT_TRUE(p.nonEditable.contains("major_brand"));

    // Matroska writes its names in capitals: the muxer's own tag is still its own
    const QString mkv = dir.file("bare.mkv");
    ASSERT_TRUE(makeClip(mkv, 1, "64x48", 10, {"-map_metadata", "-1", "-fflags", "+bitexact", "-metadata", "Place=Home"}));
    const VideoTagClasses m = classifyVideoMeta(mkv);
    EXPECT_EQ(m.editable, QStringList{"PLACE"});
    EXPECT_EQ(m.nonEditable, QStringList{"encoder"});

    // an unreadable file offers nothing, with a line, and no temporary file
    // stays (in a temporary folder of this test's own: others run at once)
    const QString random = dir.file("random.mp4");
    test::writeFile(random, QByteArray(2000, 'r'));
    QDir(dir.path()).mkdir("tmp");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.file("tmp")));
    test::LogCapture log;
    const VideoTagClasses r = classifyVideoMeta(random);
    const VideoTagClasses again = classifyVideoMeta(mp4);
    qputenv("TMPDIR", savedTmp);
    EXPECT_TRUE(r.editable.isEmpty());
    EXPECT_EQ(log.count("Classify video meta: cannot read "), 1);
    EXPECT_EQ(again.editable, c.editable);
    EXPECT_EQ(QDir(dir.file("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// The files of the tag edit cases, by name.
bool makeTaggedVideo(const QString &name, const QString &path, const QString &dir)
{
    if (name == "phone.mov")
        return makePhoneMov(path, 1);
    if (name == "rich.mkv")
        return makeRichMkv(path, dir, 1);
    if (name == "cover.mp4")
        return makeMp4WithCover(path, dir, 1);
    if (name == "plain.mov")
        return makeClip(path, 1, "64x48", 10, {"-metadata", "title=Plain", "-metadata", "artist=Me"});
    return false;
}

struct VideoTagEdit {
    const char *name;
    const char *file; // makeTaggedVideo's name
    OrderedMapT<QString> edits;
    QStringList kept; // container tags the edit leaves as they were
};

class SetVideoMetaEdits : public ::testing::TestWithParam<VideoTagEdit> {};

TEST_P(SetVideoMetaEdits, KeepEveryStreamAndTag)
{
    const VideoTagEdit &c = GetParam();
    test::TempDir dir;
    const QString file = dir.file(c.file);
    ASSERT_TRUE(makeTaggedVideo(c.file, file, dir.path()));
    const QStringList streamsBefore = streams(file);
    const QStringList tagsBefore = formatTags(file);
    const QStringList streamTagsBefore = streamTags(file);
    test::LogCapture log;
    ASSERT_TRUE(setVideoMeta(file, c.edits)) << log.errors().join('\n').toStdString();
    EXPECT_EQ(streams(file), streamsBefore);
    const QStringList tags = formatTags(file);
    for (const QString &t : tagsBefore) {
        const QString key = t.section('=', 0, 0);
        bool edited = false;
        for (const QString &k : c.edits.keys())
            edited = edited || k.toLower() == key;
        if (edited || key == "encoder")
            continue;
        EXPECT_TRUE(tags.contains(t)) << "lost " << t.toStdString();
    }
    // no tag appears that was not there or edited (such as "title-eng")
    for (const QString &t : tags) {
        const QString key = t.section('=', 0, 0);
        EXPECT_TRUE(!tagsBefore.filter(QRegularExpression("^" + QRegularExpression::escape(key) + "=")).isEmpty()
                    || c.edits.contains(key) || key == "encoder")
            << "new tag " << t.toStdString();
    }
    for (const QString &k : c.edits.keys()) {
        const QString v = c.edits.value(k);
        if (v.isEmpty()) {
            EXPECT_TRUE(tags.filter(QRegularExpression("^" + QRegularExpression::escape(k.toLower()) + "=")).isEmpty());
        } else {
            EXPECT_TRUE(tags.contains(k.toLower() + '=' + v)) << tags.join(", ").toStdString();
        }
    }
    for (const QString &t : c.kept)
        EXPECT_TRUE(tags.contains(t)) << t.toStdString();
    // stream tags: mime types and file names of attachments stay as they were
    const QStringList streamTagsAfter = streamTags(file);
    for (const QString &t : streamTagsBefore)
        if (t.contains(":mimetype=") || t.contains(":filename=")) {
            EXPECT_TRUE(streamTagsAfter.contains(t)) << t.toStdString();
        }
    EXPECT_EQ(log.count("Set video meta command: "), 1);
    EXPECT_TRUE(filesIn(dir.path()).filter(QRegularExpression("^\\.")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    KindsOfFile, SetVideoMetaEdits,
    ::testing::Values(
        // the phone clip's camera keys are still there
        VideoTagEdit{"phone clip", "phone.mov", {{"title", "Paris"}, {"com.apple.quicktime.model", "iPhone 13"}},
                     {"com.apple.quicktime.make=Apple",
                      "com.apple.quicktime.location.iso6709=+48.8584+002.2945+035.000/", "com.android.version=13"}},
        VideoTagEdit{"QuickTime clip with user data", "plain.mov", {{"title", "Neu"}}, {}},
        VideoTagEdit{"mkv with tracks, subtitles and a font", "rich.mkv", {{"title", "Film = 2"}, {"AUTHOR", ""}}, {}},
        VideoTagEdit{"mp4 with a cover", "cover.mp4", {{"title", "New title"}}, {}}),
    test::ByName());

TEST(SetVideoMeta, AHardLinkedFileKeepsItsLinks)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 1));
    const QString other = dir.file("other name.mp4");
    ASSERT_EQ(::link(QFile::encodeName(clip).constData(), QFile::encodeName(other).constData()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(clip).constData(), &before), 0);

    ASSERT_TRUE(setVideoMeta(clip, {{"title", "Linked"}}));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(clip).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    // both names show the edit: the content went into the one file
    EXPECT_TRUE(formatTags(other).contains("title=Linked"));
    EXPECT_EQ(filesIn(dir.path()), QStringList({"clip.mp4", "other name.mp4"}));
}

TEST(SetVideoMeta, NewCoverReplacesTheOneOfAnMp4OnTheRightStream)
{
    test::TempDir dir;
    const QString png = dir.file("new cover.png");
    ASSERT_TRUE(makePicture(png, "green"));
    const QString mp4 = dir.file("cover.mp4");
    ASSERT_TRUE(makeMp4WithCover(mp4, dir.path(), 1));
    ASSERT_TRUE(setVideoMeta(mp4, {{"cover", png}, {"title", "T"}}, png));
    EXPECT_EQ(streams(mp4), (QStringList{"video:h264:0", "audio:aac:0", "video:png:1"}));
    const QStringList tags = formatTags(mp4);
    EXPECT_TRUE(tags.contains("title=T"));
    EXPECT_TRUE(tags.contains("artist=Someone"));
}

TEST(SetVideoMeta, NewCoverOfAFormatMp4CannotCarryIsConverted)
{
    test::TempDir dir;
    const QString webp = dir.file("new.webp");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "color=yellow:s=16x16", "-frames:v", "1", "-c:v", "libwebp", webp}).ok());
    const QString plain = dir.file("plain.m4v");
    ASSERT_TRUE(makeClip(plain, 1));
    ASSERT_TRUE(setVideoMeta(plain, {{"cover", webp}}, webp));
    EXPECT_EQ(streams(plain), (QStringList{"video:h264:0", "audio:aac:0", "video:png:1"}));
}

TEST(SetVideoMeta, NewCoverGoesIntoTheItemListOfAQuickTimeFile)
{
    test::TempDir dir;
    const QString png = dir.file("new cover.png");
    ASSERT_TRUE(makePicture(png, "green"));
    const QString mov = dir.file("clip.mov");
    ASSERT_TRUE(makeClip(mov, 1, "64x48", 10, {"-metadata", "title=Qt"}));
    ASSERT_TRUE(setVideoMeta(mov, {{"cover", png}}, png));
    EXPECT_EQ(streams(mov), (QStringList{"video:h264:0", "audio:aac:0", "video:png:1"}));
    // its tags stay
    const QStringList tags = formatTags(mov);
    EXPECT_TRUE(tags.contains("title=Qt")) << tags.join('|').toStdString();
}

TEST(SetVideoMeta, NewCoverOfAMatroskaFileGetsItsOwnTypeBesideTheFont)
{
    test::TempDir dir;
    const QString png = dir.file("new cover.png");
    ASSERT_TRUE(makePicture(png, "green"));
    const QString mkv = dir.file("rich.mkv");
    ASSERT_TRUE(makeRichMkv(mkv, dir.path(), 1));
    ASSERT_TRUE(setVideoMeta(mkv, {{"cover", png}}, png));
    QStringList tags = streamTags(mkv);
    EXPECT_TRUE(tags.contains("4:mimetype=font/ttf")) << tags.join(", ").toStdString();
    EXPECT_TRUE(tags.contains("5:mimetype=image/png")) << tags.join(", ").toStdString();
    EXPECT_TRUE(tags.contains("5:filename=cover.png"));
    // written again with a title: the cover stays one picture, the font stays
    ASSERT_TRUE(setVideoMeta(mkv, {{"title", "Again"}}));
    const QStringList s = streams(mkv);
    EXPECT_EQ(s.filter(QRegularExpression(":1$")).size(), 1) << s.join(", ").toStdString();
    EXPECT_EQ(s.filter(QRegularExpression("^video:")).size(), 2);
    tags = streamTags(mkv);
    EXPECT_EQ(tags.filter("filename=cover.png").size(), 1) << tags.join(", ").toStdString();
    EXPECT_EQ(tags.filter("mimetype=font/ttf").size(), 1);
}

// The cover as taggers add it, beside tags ffmpeg cannot write with it.
bool addCover(const QString &file, const QString &jpg)
{
    return runProcess("/usr/bin/exiftool", {"-q", "-overwrite_original", "-CoverArt<=" + jpg, file}).ok();
}

QByteArray coverOf(const QString &file)
{
    return runProcess("/usr/bin/exiftool", {"-b", "-CoverArt", file}).out;
}

// An MP4 with a cover: "phone.mp4" with the phone's keys, or "camera.mp4"
// with a time code track.
bool makeCoveredMp4(const QString &name, const QString &path, const QString &jpg)
{
    if (name == "phone.mp4")
        return makeClip(path, 1, "64x48", 10,
                        {"-movflags", "use_metadata_tags", "-metadata", "title=Holiday", "-metadata",
                         "com.android.version=13", "-metadata", "com.apple.quicktime.make=Apple", "-metadata",
                         "com.apple.quicktime.location.ISO6709=+48.8584+002.2945+035.000/"})
               && addCover(path, jpg);
    if (name == "camera.mp4")
        return makeClip(path, 1, "64x48", 10, {"-timecode", "01:00:00:00", "-metadata", "title=Take 1"})
               && addCover(path, jpg);
    return false;
}

struct Mp4TagEdit {
    const char *name;
    const char *file; // makeCoveredMp4's name
    OrderedMapT<QString> edits; // a "cover" edit gets the new picture
    QString written;    // the entry the edit rewrites, as ExifTool reads it back
    QStringList kept;   // container tags as ffprobe reads them after the edit
    int timecodes;      // stream tags with the time code after the edit
};

class SetVideoMetaMp4 : public ::testing::TestWithParam<Mp4TagEdit> {};

TEST_P(SetVideoMetaMp4, KeepsEveryTagStreamAndCover)
{
    const Mp4TagEdit &c = GetParam();
    const bool newCover = c.edits.contains("cover");
    test::TempDir dir;
    const QString jpg = dir.file("old.jpg");
    // "%": a name ExifTool must not read as a pattern
    const QString png = dir.file("new 100%f.png");
    ASSERT_TRUE(makePicture(jpg, "blue"));
    OrderedMapT<QString> edits = c.edits;
    if (newCover) {
        ASSERT_TRUE(makePicture(png, "green"));
        edits.insert("cover", png);
    }
    const QString file = dir.file(c.file);
    ASSERT_TRUE(makeCoveredMp4(c.file, file, jpg));

    const QStringList tagsBefore = mp4Tags(file);
    const QStringList streamsBefore = streams(file);
    const QStringList timecodes = streamTags(file).filter("timecode=");
    const QByteArray coverBefore = coverOf(file);
    ASSERT_FALSE(coverBefore.isEmpty());
    if (c.timecodes) {
        ASSERT_TRUE(streamsBefore.contains("data:unknown:0")) << streamsBefore.join(' ').toStdString();
    }
    test::LogCapture log;
    ASSERT_TRUE(setVideoMeta(file, edits, newCover ? png : QString())) << log.errors().join('\n').toStdString();
    const QStringList tags = mp4Tags(file);
    const QString rewritten = c.written.section('=', 0, 0) + '=';
    for (const QString &t : tagsBefore) {
        if ((!c.written.isEmpty() && t.startsWith(rewritten)) || (newCover && t.startsWith("ItemList:CoverArt")))
            continue;
        EXPECT_TRUE(tags.contains(t)) << "lost " << t.toStdString() << " in " << tags.join('|').toStdString();
    }
    if (!c.written.isEmpty()) {
        EXPECT_TRUE(tags.contains(c.written)) << tags.join('|').toStdString();
    }
    EXPECT_EQ(tags.size(), tagsBefore.size()) << tags.join('|').toStdString();
    QStringList expected = streamsBefore;
    if (newCover)
        expected.replaceInStrings("video:mjpeg:1", "video:png:1");
    EXPECT_EQ(streams(file), expected);
    EXPECT_EQ(coverOf(file), newCover ? test::readFile(png) : coverBefore);
    const QStringList streamTagsAfter = streamTags(file);
    EXPECT_EQ(streamTagsAfter.filter("timecode="), timecodes);
    EXPECT_EQ(streamTagsAfter.filter("timecode=01:00:00:").size(), c.timecodes) << streamTagsAfter.join('|').toStdString();
    const QStringList formatTagsAfter = formatTags(file);
    for (const QString &t : c.kept)
        EXPECT_TRUE(formatTagsAfter.contains(t)) << t.toStdString() << " in " << formatTagsAfter.join('|').toStdString();
    EXPECT_TRUE(filesIn(dir.path()).filter(QRegularExpression("^\\.")).isEmpty());
}

const QStringList phoneKeys{"com.android.version=13", "com.apple.quicktime.make=Apple",
                            "com.apple.quicktime.location.iso6709=+48.8584+002.2945+035.000/"};

INSTANTIATE_TEST_SUITE_P(
    PhoneAndTimeCoded, SetVideoMetaMp4,
    ::testing::Values(
        Mp4TagEdit{"phone clip, new title", "phone.mp4", {{"title", "Paris"}}, "Keys:Title=Paris",
                   phoneKeys + QStringList{"title=Paris"}, 0},
        Mp4TagEdit{"phone clip, new cover", "phone.mp4", {{"cover", {}}}, {}, phoneKeys + QStringList{"title=Holiday"},
                   0},
        Mp4TagEdit{"time-coded clip, new title", "camera.mp4", {{"title", "Take 2"}}, "ItemList:Title=Take 2", {}, 2},
        Mp4TagEdit{"time-coded clip, new cover", "camera.mp4", {{"cover", {}}, {"title", "Take 3"}},
                   "ItemList:Title=Take 3", {}, 2}),
    test::ByName());

TEST(SetVideoMeta, FailedWritesLeaveTheInputByteIdentical)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 1, "64x48", 10, {"-metadata", "title=Keep"}));
    const QString random = dir.file("random.mp4");
    test::writeFile(random, QByteArray(3000, 'q'));
    const QString text = dir.file("notes.txt");
    test::writeFile(text, "not a picture");
    const QString avi = dir.file("clip.avi");
    ASSERT_TRUE(makeClip(avi, 1));
    // a transport stream with a data track (as cameras write telemetry)
    const QString telemetry = dir.file("telemetry.ts");
    test::writeFile(dir.file("blob.bin"), QByteArray(2000, 't'));
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10", "-f", "data", "-i", dir.file("blob.bin"), "-map",
                    "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:d", "copy", telemetry})
                    .ok());
    const QString readOnly = dir.file("locked.mp4");
    ASSERT_TRUE(QFile::copy(clip, readOnly));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup);

    struct Case {
        const char *name;
        QString file;
        OrderedMapT<QString> edits;
        QString cover;
        const char *log;
    };
    const Case cases[] = {
        {"random bytes", random, {{"title", "x"}}, {}, "Error setting video metadata: cannot read "},
        {"cover that is no picture", clip, {{"cover", text}}, text, "Error setting video metadata: not a picture: "},
        {"cover for a format without covers", avi, {{"cover", text}}, text,
         "Error setting video metadata: this kind of file takes no cover"},
        {"missing file", dir.file("gone.mp4"), {{"title", "x"}}, {}, "Error setting video metadata: no such file"},
        {"a data track the rewrite would lose", telemetry, {{"title", "x"}}, {},
         "Error setting video metadata: the file holds 1 data track(s)"},
        {"read-only file", readOnly, {{"title", "x"}}, {}, "Error setting video metadata: the file is read-only"},
    };
    for (const auto &c : cases) {
        const QStringList before = filesIn(dir.path());
        const QByteArray bytes = test::readFile(c.file);
        test::LogCapture log;
        EXPECT_FALSE(setVideoMeta(c.file, c.edits, c.cover)) << c.name;
        EXPECT_EQ(log.count(c.log), 1) << c.name << ": " << log.errors().join('\n').toStdString();
        EXPECT_EQ(test::readFile(c.file), bytes) << c.name;
        EXPECT_EQ(filesIn(dir.path()), before) << c.name;
    }

    // ffmpeg failing, or ending well with a file that lost a stream
    const QString mkv = dir.file("clip.mkv");
    ASSERT_TRUE(makeClip(mkv, 1, "64x48", 10, {"-metadata", "title=Keep"}));
    const QByteArray bytes = test::readFile(mkv);
    FakeProgram fake;
    ProgramSwap swap(&FFMPEG, fake.path());
    fake.setExit(1);
    {
        test::LogCapture log;
        EXPECT_FALSE(setVideoMeta(mkv, {{"title", "x"}}));
        EXPECT_EQ(log.count("Error setting video metadata: Command '"), 1);
    }
    fake.setExit(0);
    fake.setTouchOutput(true);
    {
        test::LogCapture log;
        EXPECT_FALSE(setVideoMeta(mkv, {{"title", "x"}}));
        EXPECT_EQ(log.count("Error setting video metadata: "), 1);
    }
    EXPECT_EQ(test::readFile(mkv), bytes);
    EXPECT_EQ(filesIn(dir.path()).filter(QRegularExpression("^\\.")), QStringList{});
    // the argument list: every stream, data streams aside, then the tags
    const QStringList args = fake.args(1);
    EXPECT_EQ(args.mid(0, 12), (QStringList{"-nostdin", "-y", "-v", "error", "-i", mkv, "-map", "0", "-c", "copy",
                                            "-metadata", "title=x"}));

    // MP4 files without ExifTool: refused, unchanged
    const QByteArray mp4Bytes = test::readFile(clip);
    ProgramSwap noExifTool(&EXIFTOOL, dir.file("no-such-exiftool"));
    test::LogCapture log;
    EXPECT_FALSE(setVideoMeta(clip, {{"title", "x"}}));
    EXPECT_EQ(log.count("Error setting video metadata: cannot read the tags of "), 1)
        << log.errors().join('\n').toStdString();
    EXPECT_EQ(test::readFile(clip), mp4Bytes);
    EXPECT_EQ(filesIn(dir.path()).filter(QRegularExpression("^\\.")), QStringList{});
}

// ---- splitting ----------------------------------------------------------------------------

// Times of the decoded frames of the first video stream.
QList<double> frameTimes(const QString &path)
{
    QList<double> out;
    const QString text = runProcess(QStringLiteral("/usr/bin/ffprobe"),
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                     "-of", "csv=p=0", path})
                             .outText();
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts))
        out << l.trimmed().split(',').value(0).toDouble();
    return out;
}

// Keyframe times of the first video stream, from ffprobe's packets.
QList<double> keyTimes(const QString &path)
{
    QList<double> out;
    const QString text = runProcess(QStringLiteral("/usr/bin/ffprobe"),
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                                     "-of", "csv=p=0", path})
                             .outText();
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts))
        if (l.section(',', 1).contains('K'))
            out << l.section(',', 0, 0).toDouble();
    return out;
}

// A camera-like clip of 10 s at 25 fps whose keyframes come at irregular times.
bool makeSparseKeyframes(const QString &path)
{
    const QStringList codec = path.endsWith(".avi") ? QStringList{"-c:v", "mpeg4", "-c:a", "mp3"}
                                                    : QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
    return ff(QStringList{"-f", "lavfi", "-i", "testsrc=d=10:s=64x48:r=25", "-f", "lavfi", "-i", "sine=d=10"} + codec
              + QStringList{"-force_key_frames", "0,0.04,4.09,6.42,8.34", "-g", "1000", "-sc_threshold", "0", path})
        .ok();
}

struct KeyframeCut {
    const char *name;
    Splits splits;
    QList<double> asked; // the starts the plan asks for, after the first
    int parts;           // pieces that get frames (files written when ok)
    bool ok;
    const char *reason;  // the last error of a split that fails (a pattern)
};

class SplitAtKeyframes : public ::testing::TestWithParam<std::tuple<const char *, KeyframeCut>> {};

TEST_P(SplitAtKeyframes, VideoPartsFollowEachOtherWithoutOverlap)
{
    const char *ext = std::get<0>(GetParam());
    const KeyframeCut &c = std::get<1>(GetParam());
    test::TempDir dir;
    const QString in = dir.file(QStringLiteral("cam%1").arg(ext));
    ASSERT_TRUE(makeSparseKeyframes(in));
    const int inFrames = frameCount(in);
    const QList<double> inTimes = frameTimes(in);
    ASSERT_EQ(inTimes.size(), inFrames);
    const QList<double> keys = keyTimes(in);
    ASSERT_EQ(keys.size(), 5);

    const QString out = dir.file(c.name);
    test::LogCapture log;
    EXPECT_EQ(splitMedia(in, out, 10, c.splits, PercentFunc{}), c.ok);
    const QStringList files = filesIn(out);
    if (!c.ok) {
        // a split that cannot make every piece keeps none of them
        EXPECT_EQ(files, QStringList{});
        ASSERT_FALSE(log.errors().isEmpty());
        EXPECT_TRUE(log.errors().last().contains(QRegularExpression(c.reason))) << log.errors().last().toStdString();
        return;
    }
    ASSERT_EQ(files.size(), c.parts) << log.errors().join('\n').toStdString();
    // The parts hold the input's frames in turn: each part's first
    // frame is the input frame after the previous part's last.
    int frames = 0;
    QList<double> starts; // input time of each part's first frame
    for (int i = 0; i < c.splits.size(); ++i) {
        const QString p = QDir(out).filePath(QStringLiteral("cam - %1%2").arg(i + 1).arg(ext));
        if (!QFileInfo::exists(p))
            continue;
        const QList<double> t = frameTimes(p);
        ASSERT_FALSE(t.isEmpty()) << "part " << i + 1;
        ASSERT_LE(frames + t.size(), inTimes.size());
        starts << inTimes[frames];
        // the part runs as long as the input between its first and last frame
        EXPECT_NEAR(t.last() - t.first(), inTimes[frames + t.size() - 1] - inTimes[frames], 0.002) << "part " << i + 1;
        frames += t.size();
    }
    // together the parts hold each frame once
    EXPECT_EQ(frames, inFrames);
    // every part but the first starts at a keyframe of the input, the
    // one nearest its asked start
    for (int i = 1; i < starts.size(); ++i) {
        const bool isKey = std::any_of(keys.begin(), keys.end(), [&](double k) { return std::abs(k - starts[i]) < 0.002; });
        EXPECT_TRUE(isKey) << "part starting at " << starts[i];
    }
    for (int i = 0; i < c.asked.size() && c.ok; ++i) {
        double nearest = keys[1];
        for (double k : keys.mid(1))
            if (std::abs(k - c.asked[i]) < std::abs(nearest - c.asked[i]))
                nearest = k;
        EXPECT_NEAR(starts.value(i + 1), nearest, 0.002) << "cut " << i + 1;
    }
    // the log says where each part really starts and how long it is
    EXPECT_EQ(log.count("Split media: piece "), c.splits.size());
    // nothing hidden is left behind
    EXPECT_EQ(filesIn(out).filter(QRegularExpression("^\\.")), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    CameraClips, SplitAtKeyframes,
    ::testing::Combine(::testing::Values(".mp4", ".avi"),
                       ::testing::Values(KeyframeCut{"3 equal parts", equalSplits(10, 3), {3.333, 6.667}, 3, true, ""},
                                         KeyframeCut{"fixed 3 s", genSplits(10, 3), {3, 6, 9}, 4, true, ""},
                                         // Ten pieces and four keyframes after the first: the split fails
                                         // and keeps nothing.
                                         KeyframeCut{"fixed 1 s", genSplits(10, 1), {}, 0, false,
                                                     "^Split media: 10 pieces need 9 keyframes after the start of the "
                                                     "video, but it has only 4 \\(at [0-9.]+, [0-9.]+, [0-9.]+ and "
                                                     "[0-9.]+ s\\), so no piece is kept$"})),
    [](const auto &info) {
        return test::caseName(std::string(std::get<0>(info.param) + 1) + " " + std::get<1>(info.param).name);
    });

TEST(SplitMedia, AKeyframeSplitKilledAfterNamingItsFirstPieceLeavesNothingAfterTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    const QString in = dir.file("cam.mp4");
    ASSERT_TRUE(makeSparseKeyframes(in));
    const QString parts = dir.file("parts"), journal = dir.file("journal");
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Cut in one run of the segment muxer; killed on the first line it logs
    // once a piece has its final name.
    EXPECT_EXIT(
        {
            initTempJournal(journal);
            addLogHook([&](const QString &, const QString &) {
                if (QFileInfo::exists(parts + "/cam - 1.mp4"))
                    std::_Exit(QDir(parts).entryList(all).size() > 1 ? 0 : 2); // more pieces to name
            });
            splitMedia(in, parts, 10, {{"0", "4.5", {}}, {"4.5", "3", {}}, {"7.5", "2.5", {}}}, PercentFunc{});
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(QFileInfo::exists(parts + "/cam - 1.mp4"));
    initTempJournal(journal);
    initTempJournal(QString());
    EXPECT_EQ(QDir(dir.path()).entryList(all, QDir::Name), QStringList({"cam.mp4", "journal"}));
    EXPECT_EQ(QDir(journal).entryList(all), QStringList());
}

TEST(SplitMedia, VideoRangesStartAtTheKeyframeBeforeAndPiecesReachTheEnd)
{
    test::TempDir dir;
    const QString in = dir.file("cam.mp4");
    ASSERT_TRUE(makeSparseKeyframes(in));
    const QString out = dir.file("ranges");
    test::LogCapture log;
    // 5 s to 7 s: from the keyframe at 4.08; 7 s to the end of the file
    ASSERT_TRUE(splitMedia(in, out, 10, Splits{{"5", "2", {}}, {"7", "3", {}}}, PercentFunc{}));
    const QString first = QDir(out).filePath("cam - 1.mp4"), second = QDir(out).filePath("cam - 2.mp4");
    // stream copy ends near the asked end
    EXPECT_NEAR(durationOf(first), 7 - 4.08, 0.15);
    EXPECT_NEAR(frameTimes(first).size(), (7 - 4.08) * 25, 3);
    EXPECT_NEAR(frameTimes(first).value(0), 0, 0.001);
    EXPECT_EQ(log.infos().filter("piece 1 starts at the keyframe at 4.08 s (asked 5 s)").size(), 1);
    // the second range starts at 6.44 and runs to the very end
    EXPECT_EQ(frameTimes(second).size(), int(std::lround((10 - 6.44) * 25)));
}

// What ffmpeg says when it decodes every stream of path (empty when all is
// well).
QString decodeErrors(const QString &path)
{
    const ProcResult r = runProcess(QStringLiteral("/usr/bin/ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map", "0",
                                                                        "-f", "null", "-"});
    return r.ok() ? QString::fromUtf8(r.err).trimmed() : QStringLiteral("exit code %1: ").arg(r.exitCode) + QString::fromUtf8(r.err);
}

// The decoded pictures of the first video stream in the order they show:
// the MD5 of each and whether it is a keyframe.
struct Pictures {
    QStringList hashes;
    QList<bool> keys;
};
Pictures decodedPictures(const QString &path)
{
    Pictures out;
    const QString md5 = runProcess(QStringLiteral("/usr/bin/ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0",
                                                                       "-fps_mode", "passthrough", "-f", "framemd5", "-"})
                            .outText();
    for (const QString &l : md5.split('\n', Qt::SkipEmptyParts))
        if (!l.startsWith('#'))
            out.hashes << l.section(',', -1).trimmed();
    const QString keys = runProcess(QStringLiteral("/usr/bin/ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                         "frame=key_frame", "-of", "csv=p=0", path})
                             .outText();
    for (const QString &l : keys.split('\n', Qt::SkipEmptyParts))
        out.keys << (l.trimmed().section(',', 0, 0) == QLatin1String("1"));
    return out;
}

// The piece at `path` decodes without an error, and its pictures are the
// input's from a keyframe on, one after another with none missing. *first:
// where its first picture stands among the input's.
void expectUnbrokenRun(const QString &path, const Pictures &input, int n, Pictures *shown, qsizetype *first)
{
    EXPECT_EQ(decodeErrors(path), QString()) << "piece " << n;
    *shown = decodedPictures(path);
    ASSERT_FALSE(shown->hashes.isEmpty()) << "piece " << n;
    EXPECT_TRUE(shown->keys.value(0)) << "piece " << n;
    *first = input.hashes.indexOf(shown->hashes.first());
    ASSERT_GE(*first, 0) << "piece " << n;
    EXPECT_EQ(shown->hashes, input.hashes.mid(*first, shown->hashes.size())) << "piece " << n;
}

// A 10 s clip of 250 pictures at 25 per second with a sine, keyframes
// only at `keyframes`, encoded with B-frames.
void makeBFrameClip(const QString &in, const QStringList &codec, const char *keyframes)
{
    ASSERT_TRUE(ff(QStringList{"-f", "lavfi", "-i", "testsrc=d=10:s=160x120:r=25", "-f", "lavfi", "-i", "sine=d=10"}
                   + codec + QStringList{"-force_key_frames", keyframes, "-g", "1000", "-sc_threshold", "0", in})
                    .ok());
    ASSERT_TRUE(probeEntries(in, "stream=codec_type,has_b_frames", "csv=p=0").contains(QRegularExpression("video,[1-9]")))
        << "the clip has no B-frames";
}

// Clips with B-frames, on which ffmpeg's input seek to a keyframe's time
// lands on the keyframe before it (and, in AVI, puts the sound elsewhere).
struct BFrameRanges {
    const char *name;
    const char *file;
    QStringList codec;
    const char *keyframes; // forced keyframe times
    Splits ranges;
};

class RangesOverBFrames : public ::testing::TestWithParam<BFrameRanges> {};

TEST_P(RangesOverBFrames, EachPieceStartsWithTheKeyframeTheLogNames)
{
    const BFrameRanges &c = GetParam();
    test::TempDir dir;
    const QString in = dir.file(c.file);
    ASSERT_NO_FATAL_FAILURE(makeBFrameClip(in, c.codec, c.keyframes));
    const QList<Packet> video = packets(in, "v:0");
    ASSERT_EQ(std::count_if(video.begin(), video.end(), [](const Packet &p) { return p.key; }),
              QString(c.keyframes).count(',') + 1);

    const QList<Packet> audio = packets(in, "a:0");
    ASSERT_GT(audio.size(), 100);
    // 250 pictures, picture n showing at n / 25 s
    const Pictures inPictures = decodedPictures(in);
    ASSERT_EQ(inPictures.hashes.size(), 250);
    const double audioFrame = audio[1].time - audio[0].time;

    const QString out = dir.file("ranges");
    test::LogCapture log;
    ASSERT_TRUE(splitMedia(in, out, 10, c.ranges, PercentFunc{})) << log.errors().join('\n').toStdString();
    ASSERT_EQ(filesIn(out).size(), c.ranges.size());
    for (int i = 0; i < c.ranges.size(); ++i) {
        // the keyframe at or before the asked start
        int expected = -1;
        for (int k = 0; k < video.size(); ++k)
            if (video[k].key && video[k].time <= c.ranges[i].start.toDouble() + 0.001)
                expected = k;
        ASSERT_GE(expected, 0);
        const QStringList named = log.infos().filter(QStringLiteral("piece %1 starts at the keyframe at ").arg(i + 1));
        ASSERT_EQ(named.size(), 1);
        const double at = QRegularExpression("keyframe at ([0-9.]+) s").match(named[0]).captured(1).toDouble();
        EXPECT_NEAR(at, video[expected].time, 0.002) << named[0].toStdString();
        // the piece holds the input's packets from that keyframe on
        const QList<Packet> piece =
            packets(QDir(out).filePath(QStringLiteral("cam - %1.%2").arg(i + 1).arg(QFileInfo(in).suffix())), "v:0");
        ASSERT_GT(piece.size(), 10) << "piece " << i + 1;
        ASSERT_LE(expected + piece.size(), video.size()) << "piece " << i + 1;
        EXPECT_EQ(piece.first().hash, video[expected].hash) << "piece " << i + 1;
        EXPECT_EQ(packetHashes(piece), packetHashes(video.mid(expected, piece.size()))) << "piece " << i + 1;

        const QString path = QDir(out).filePath(QStringLiteral("cam - %1.%2").arg(i + 1).arg(QFileInfo(in).suffix()));
        // it decodes whole, up to the asked end and not much further
        Pictures shown;
        qsizetype first = -1;
        ASSERT_NO_FATAL_FAILURE(expectUnbrokenRun(path, inPictures, i + 1, &shown, &first));
        const double asked = c.ranges[i].start.toDouble();
        const double askedEnd = asked + c.ranges[i].length.toDouble();
        EXPECT_LE(double(first) * 0.04, asked + 0.001) << "piece " << i + 1;
        const double end = double(first + shown.hashes.size()) * 0.04; // where its last picture ends
        EXPECT_GE(end, askedEnd - 0.001) << "piece " << i + 1;
        EXPECT_LE(end, askedEnd + 0.2) << "piece " << i + 1;
        // its sound is the input's from the keyframe on, in one run, and
        // starts with the picture (within one audio frame), in the input as
        // in the piece
        const QList<Packet> sound = packets(path, "a:0");
        ASSERT_GT(sound.size(), 10) << "piece " << i + 1;
        const qsizetype from = packetHashes(audio).indexOf(sound.first().hash);
        ASSERT_GE(from, 0) << "piece " << i + 1 << ": its first audio packet is not the input's";
        EXPECT_EQ(packetHashes(sound), packetHashes(audio.mid(from, sound.size()))) << "piece " << i + 1;
        EXPECT_NEAR(audio[from].time, video[expected].time, audioFrame) << "piece " << i + 1;
        // (AVI keeps no offset between its streams)
        EXPECT_NEAR(sound.first().time - piece.first().time, audio[from].time - video[expected].time, audioFrame)
            << "piece " << i + 1;
    }
    EXPECT_EQ(filesIn(out).filter(QRegularExpression("^\\.")), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    PackedAndReordered, RangesOverBFrames,
    ::testing::Values(BFrameRanges{"mpeg4 avi", "cam.avi", {"-c:v", "mpeg4", "-bf", "2", "-c:a", "mp3"}, "0,4.087,8.342",
                                   Splits{{"2", "4", {}}, {"6", "4", {}}}},
                      // before the second keyframe; AC-3 sound
                      BFrameRanges{"mpeg4 avi with ac3", "cam.avi", {"-c:v", "mpeg4", "-bf", "2", "-c:a", "ac3"},
                                   "0,4.087,8.342", Splits{{"2", "4", {}}, {"1", "2", {}}, {"5", "2", {}}}},
                      BFrameRanges{"h264 mkv", "cam.mkv",
                                   {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "bframes=3:b-adapt=0",
                                    "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                   "0,2.033,4.035,6.5", Splits{{"3", "2", {}}, {"5", "2", {}}}}),
    test::ByName());

// Consecutive pieces of clips with B-frames: in H.264 each keyframe shows
// after it is decoded; in MPEG-4 AVI the two B-frames after each keyframe
// show before it and need the frame before it (open GOP).
struct BFrameParts {
    const char *name;
    const char *file;
    QStringList codec;
    const char *keyframes; // forced keyframe times
    Splits splits;
    bool open; // the earlier piece also holds the keyframe its last frames need
};

class PartsOverBFrames : public ::testing::TestWithParam<BFrameParts> {};

TEST_P(PartsOverBFrames, EachPieceDecodesWholeAndItsSoundStartsWithItsPicture)
{
    const BFrameParts &c = GetParam();
    test::TempDir dir;
    const QString in = dir.file(c.file);
    ASSERT_NO_FATAL_FAILURE(makeBFrameClip(in, c.codec, c.keyframes));
    const QList<Packet> video = packets(in, "v:0");
    const QList<Packet> audio = packets(in, "a:0");
    ASSERT_GT(audio.size(), 100);
    const double audioFrame = audio[1].time - audio[0].time;
    const Pictures inPictures = decodedPictures(in);
    ASSERT_EQ(inPictures.hashes.size(), 250);

    const QString out = dir.file("parts");
    test::LogCapture log;
    ASSERT_TRUE(splitMedia(in, out, 10, c.splits, PercentFunc{})) << log.errors().join('\n').toStdString();
    ASSERT_EQ(filesIn(out).size(), c.splits.size());
    QStringList sounds;    // the audio packets of the pieces, in turn
    qsizetype shownTo = 0; // the input picture after the last one shown so far
    for (int i = 0; i < c.splits.size(); ++i) {
        const QString path = QDir(out).filePath(QStringLiteral("cam - %1.%2").arg(i + 1).arg(QFileInfo(in).suffix()));
        // it decodes whole, from where the piece before stopped
        Pictures shown;
        qsizetype first = -1;
        ASSERT_NO_FATAL_FAILURE(expectUnbrokenRun(path, inPictures, i + 1, &shown, &first));
        // (an open GOP's keyframe shows last in the piece before it too)
        EXPECT_EQ(first, i > 0 && c.open ? shownTo - 1 : shownTo) << "piece " << i + 1;
        shownTo = first + shown.hashes.size();

        // its sound starts with its first picture, in the input as in the
        // piece, within one audio frame
        const QList<Packet> piece = packets(path, "v:0");
        ASSERT_FALSE(piece.isEmpty()) << "piece " << i + 1;
        const qsizetype key = packetHashes(video).indexOf(piece.first().hash);
        ASSERT_GE(key, 0) << "piece " << i + 1;
        EXPECT_TRUE(video[key].key) << "piece " << i + 1;
        const QList<Packet> sound = packets(path, "a:0");
        ASSERT_GT(sound.size(), 10) << "piece " << i + 1;
        const qsizetype from = packetHashes(audio).indexOf(sound.first().hash);
        ASSERT_GE(from, 0) << "piece " << i + 1;
        EXPECT_NEAR(audio[from].time, video[key].time, audioFrame) << "piece " << i + 1;
        EXPECT_NEAR(sound.first().time - piece.first().time, audio[from].time - video[key].time, audioFrame)
            << "piece " << i + 1;
        sounds << packetHashes(sound);
    }
    EXPECT_EQ(shownTo, 250);
    // together the pieces hold every audio packet once, in order
    EXPECT_TRUE(sounds == packetHashes(audio)) << sounds.size() << " audio packets of " << audio.size();
    EXPECT_EQ(filesIn(out).filter(QRegularExpression("^\\.")), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    PackedAndReordered, PartsOverBFrames,
    ::testing::Values(BFrameParts{"mpeg4 avi 3 equal parts", "cam.avi", {"-c:v", "mpeg4", "-bf", "2", "-c:a", "mp3"},
                                  "0,4.087,8.342", equalSplits(10, 3), true},
                      BFrameParts{"mpeg4 avi with ac3 fixed 4 s", "cam.avi", {"-c:v", "mpeg4", "-bf", "2", "-c:a", "ac3"},
                                  "0,4.087,8.342", genSplits(10, 4), true},
                      BFrameParts{"h264 mkv 3 equal parts", "cam.mkv",
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "bframes=3:b-adapt=0",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                  "0,2.033,4.035,6.5", equalSplits(10, 3), false},
                      BFrameParts{"h264 mp4 fixed 3 s", "cam.mp4",
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "bframes=3:b-adapt=0",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                  "0,2.033,4.035,6.5", genSplits(10, 3), false}),
    test::ByName());

// Splits that need more keyframes than the video has.
struct TooFewKeyframes {
    const char *name;
    double seconds;
    const char *keyframes;
    Splits splits;
    const char *reason;
};

class SplitWithTooFewKeyframes : public ::testing::TestWithParam<TooFewKeyframes> {};

TEST_P(SplitWithTooFewKeyframes, FailsKeepsNoPieceAndSaysWhy)
{
    const TooFewKeyframes &c = GetParam();
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, c.seconds, "64x48", 10, {"-force_key_frames", c.keyframes, "-g", "1000", "-sc_threshold", "0"}));
    // into a fresh folder, and into one that holds a file of the user's
    for (const bool existed : {false, true}) {
        const QString out = dir.file(existed ? "mine" : "fresh");
        if (existed) {
            QDir().mkpath(out);
            test::writeFile(QDir(out).filePath("keep.txt"), "keep");
        }
        test::LogCapture log;
        EXPECT_FALSE(splitMedia(clip, out, c.seconds, c.splits, PercentFunc{}));
        if (existed)
            EXPECT_EQ(filesIn(out), QStringList{"keep.txt"});
        else
            EXPECT_FALSE(QFileInfo::exists(out));
        // one reason, the one the row shows
        EXPECT_EQ(log.errors(), QStringList{c.reason});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keyframes, SplitWithTooFewKeyframes,
    ::testing::Values(
        TooFewKeyframes{"one keyframe, 3 equal parts", 4, "0", equalSplits(4, 3),
                        "Split media: 3 pieces need 2 keyframes after the start of the video, but it has none, so no "
                        "piece is kept"},
        TooFewKeyframes{"keyframes at 0 and 15 s, 3 equal parts", 30, "0,15", equalSplits(30, 3),
                        "Split media: 3 pieces need 2 keyframes after the start of the video, but it has only 1 (at "
                        "15 s), so no piece is kept"},
        TooFewKeyframes{"fixed 3 s, 4 pieces and 2 keyframes after the first", 12, "0,4.5,10.2", genSplits(12, 3),
                        "Split media: 4 pieces need 3 keyframes after the start of the video, but it has only 2 (at "
                        "4.5 and 10.2 s), so no piece is kept"}),
    test::ByName());

// Cuts whose nearest keyframes are one and the same each take a keyframe of
// their own, in order.
TEST(SplitMedia, EachCutTakesAKeyframeOfItsOwn)
{
    test::TempDir dir;
    // keyframes every 2.5 s of a 7.95 s clip
    const QString in = dir.file("vtest.mp4");
    ASSERT_TRUE(makeClip(in, 7.95, "64x48", 20, {"-force_key_frames", "0,2.5,5,7.5", "-g", "1000", "-sc_threshold", "0"}));
    ASSERT_EQ(keyTimes(in).size(), 4);
    const int inFrames = frameCount(in);
    struct Case {
        const char *name;
        Splits splits; // cuts nearest 2.5, 5 and 5, or 2.5, 5 (tie with 2.5) and 5 (tie with 7.5)
    };
    for (const Case &c : {Case{"4 equal parts", equalSplits(7.95, 4)}, Case{"fixed 2 s", genSplits(7.95, 2)}}) {
        ASSERT_EQ(c.splits.size(), 4) << c.name;
        const QString out = dir.file(c.name);
        test::LogCapture log;
        ASSERT_TRUE(splitMedia(in, out, 7.95, c.splits, PercentFunc{})) << c.name << log.errors().join('\n').toStdString();
        ASSERT_EQ(filesIn(out).size(), 4) << c.name;
        int frames = 0;
        for (int i = 0; i < 4; ++i) {
            const QString p = QDir(out).filePath(QStringLiteral("vtest - %1.mp4").arg(i + 1));
            // 2.5 s to each cut, the last piece the 0.45 s after 7.5 s
            EXPECT_EQ(frameCount(p), i < 3 ? 50 : 9) << c.name << " piece " << i + 1;
            frames += frameCount(p);
            EXPECT_EQ(log.infos().filter(QStringLiteral("piece %1 starts at %2 s").arg(i + 1).arg(secondsText(2.5 * i))).size(), 1)
                << c.name << " piece " << i + 1;
        }
        EXPECT_EQ(frames, inFrames) << c.name;
    }
}

struct PictureSplit {
    const char *name;
    const char *ext;
    Splits splits;
    QList<double> lengths;
};

class SplitWithKeyframesEveryTwoSeconds : public ::testing::TestWithParam<PictureSplit> {};

TEST_P(SplitWithKeyframesEveryTwoSeconds, VideoPiecesStartWithAPictureAndLoseNothing)
{
    const PictureSplit &c = GetParam();
    test::TempDir dir;
    const QString in = dir.file(QStringLiteral("%1%2").arg(c.name, c.ext));
    ASSERT_TRUE(makeClip(in, 6, "64x48", 10, {"-g", "20"}));
    const QString out = dir.file(QStringLiteral("%1 parts").arg(c.name));
    QDir().mkpath(out);
    test::LogCapture log;
    ASSERT_TRUE(splitMedia(in, out, 6, c.splits, PercentFunc{})) << log.errors().join('\n').toStdString();
    const QStringList pieces = filesIn(out);
    ASSERT_EQ(pieces.size(), c.lengths.size());
    for (int i = 0; i < pieces.size(); ++i) {
        const QString p = QDir(out).filePath(QStringLiteral("%1 - %2%3").arg(c.name).arg(i + 1).arg(c.ext));
        EXPECT_NEAR(durationOf(p), c.lengths[i], 0.15) << "piece " << i + 1;
        const QList<double> video = startTimes(p, "v");
        const QList<double> audio = startTimes(p, "a");
        ASSERT_EQ(video.size(), 1);
        ASSERT_EQ(audio.size(), 1);
        // the picture starts with the sound, not at the next keyframe
        EXPECT_NEAR(video[0], audio[0], 0.15) << "piece " << i + 1;
        EXPECT_NEAR(frameCount(p), c.lengths[i] * 10, 2) << "piece " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FixedEqualAndRanges, SplitWithKeyframesEveryTwoSeconds,
    ::testing::Values(
        // the cut asked at 3 s goes to a keyframe next to it
        PictureSplit{"fixed", ".mp4", genSplits(6, 3), {2, 4}},
        PictureSplit{"equal parts", ".mov", genSplits(6, 2, true), {2, 2, 2}},
        // a range starts at the keyframe before: 0 to 3, 2 to 6
        PictureSplit{"ranges", ".mp4", Splits{{"1", "2", {}}, {"3", "3", {}}}, {3, 4}}),
    test::ByName());

// A range split whose ffmpeg cannot run says why on the row.
TEST(SplitMedia, ARangeSplitWithoutFFmpegSaysWhy)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 3, "64x48", 10, {"-g", "10"}));
    ProgramSwap swap(&FFMPEG, dir.file("no-such-ffmpeg"));
    const QString out = dir.file("ranges");
    test::LogCapture log;
    EXPECT_FALSE(splitMedia(clip, out, 3, Splits{{"1", "1", {}}}, PercentFunc{}));
    EXPECT_FALSE(QFileInfo::exists(out));
    ASSERT_FALSE(log.errors().isEmpty());
    EXPECT_TRUE(log.errors().last().startsWith("Split media: cannot start " + dir.file("no-such-ffmpeg") + ": "))
        << log.errors().last().toStdString();
}

TEST(SplitMedia, MatroskaPiecesKeepTracksSubtitlesAndFonts)
{
    test::TempDir dir;
    const QString mkv = dir.file("rich.mkv");
    // a keyframe every half second
    ASSERT_TRUE(makeRichMkv(mkv, dir.path(), 2, {"-g", "5"}));
    const QString png = dir.file("c.png");
    ASSERT_TRUE(makePicture(png));
    ASSERT_TRUE(setVideoMeta(mkv, {{"cover", png}}, png));
    const QStringList before = streams(mkv);
    QDir(dir.path()).mkdir("parts");
    ASSERT_TRUE(splitMedia(mkv, dir.file("parts"), 2, genSplits(2, 1), PercentFunc{}));
    ASSERT_EQ(filesIn(dir.file("parts")).size(), 2);
    for (const QString &p : filesIn(dir.file("parts"))) {
        EXPECT_EQ(streams(dir.file("parts/" + p)), before) << p.toStdString();
        EXPECT_TRUE(streamTags(dir.file("parts/" + p)).contains("5:filename=cover.png")) << p.toStdString();
    }
}

TEST(SplitMedia, PiecesPastTheEndOrWithoutLengthFail)
{
    test::TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeClip(clip, 3));
    struct Case {
        const char *name;
        Splits splits;
        int pieces; // written
        const char *log;
    };
    const Case cases[] = {
        // a failed split takes back the pieces it wrote
        {"past the end", Splits{{"0", "1", {}}, {"10", "2", {}}}, 0, "after the end of the file"},
        {"no length", Splits{{"1", "0", {}}}, 0, "has no length"},
        {"negative length", Splits{{"2", "-1", {}}}, 0, "has no length"},
    };
    for (const auto &c : cases) {
        const QString out = dir.file(c.name);
        QDir().mkpath(out);
        test::LogCapture log;
        EXPECT_FALSE(splitMedia(clip, out, 3, c.splits, PercentFunc{})) << c.name;
        EXPECT_EQ(filesIn(out).size(), c.pieces) << c.name;
        EXPECT_EQ(log.count("Split media: piece "), 1) << c.name;
        EXPECT_EQ(log.errors().filter(c.log).size(), 1) << c.name;
    }
    // an input without any stream ffmpeg can read fails with nothing left
    const QString random = dir.file("random.mkv");
    test::writeFile(random, QByteArray(3000, 'z'));
    QDir().mkpath(dir.file("r"));
    EXPECT_FALSE(splitMedia(random, dir.file("r"), 3, genSplits(3, 1), PercentFunc{}));
    EXPECT_TRUE(filesIn(dir.file("r")).isEmpty());
}
