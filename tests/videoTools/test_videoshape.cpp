// Pictures of videos whose streams do not line up with the container: sound
// or subtitles that outlast the picture, pixels that are not square, sound
// that starts after the picture. The pages and jobs on the real ffmpeg.
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "modules/core/process.h"
#include "modules/videos.h"
#include "pageenv.h"
#include "videos/videofixtures.h"
#include "widgets/videoTools/videoEditPages.h"
#include "widgets/videoTools/videoTools.h"

using namespace pagetest;
using videotest::columnColours;

namespace {

// Width over height of the first video stream as a player shows it (its
// sample aspect ratio applied); 0 when it cannot be read.
double shownRatio(const QString &path)
{
    const QJsonObject s = probe(path).value("streams").toArray().at(0).toObject();
    const QStringList sar = s.value("sample_aspect_ratio").toString().split(':');
    const double pixel = sar.size() == 2 && sar[0].toDouble() > 0 && sar[1].toDouble() > 0
                             ? sar[0].toDouble() / sar[1].toDouble()
                             : 1;
    const double h = s.value("height").toDouble();
    return h > 0 ? s.value("width").toDouble() * pixel / h : 0;
}

// The frame of path at `at` seconds, decoded to a picture.
QImage frameAt(const QString &path, double at, const QString &png)
{
    if (!ffmpeg({"-ss", QString::number(at), "-i", path, "-frames:v", "1", "-y", png}))
        return {};
    return QImage(png);
}

bool isRed(const QColor &c)
{
    return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}

} // namespace

TEST(VideoThumbnail, SoundOrSubtitlesOutlastingThePictureEndTheSheetAtThePicturesEnd)
{
    OutputDir out;
    test::TempDir in;
    // 7 s of red, then 1 s of blue; sound to 12 s, or a subtitle cue that
    // ends at 25 s.
    const QString sound = in.file("sound.mp4"), subs = in.file("subs.mkv"), srt = in.file("late.srt");
    test::writeFile(srt, "1\n00:00:24,000 --> 00:00:25,000\nlate cue\n");
    const QStringList colours{"-f", "lavfi", "-i", "color=c=red:s=96x72:r=10:d=7",
                              "-f", "lavfi", "-i", "color=c=blue:s=96x72:r=10:d=1"};
    const QStringList picture{"-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]",
                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    ASSERT_TRUE(ffmpeg(colours + QStringList{"-f", "lavfi", "-i", "sine=d=12"} + picture
                       + QStringList{"-map", "2:a", "-c:a", "aac", sound}));
    ASSERT_TRUE(ffmpeg(colours + QStringList{"-f", "lavfi", "-i", "sine=d=8", "-i", srt} + picture
                       + QStringList{"-map", "2:a", "-map", "3", "-c:a", "aac", "-c:s", "srt", subs}));
    ASSERT_GT(probeDuration(sound), 11.5);
    ASSERT_GT(probeDuration(subs), 24);

    VideoThumbnail page;
    page.txtRows->setText("2");
    page.txtColumns->setText("2");
    ASSERT_TRUE(addAndWait(page, {sound, subs}, 2));
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page, 180000));
    ASSERT_EQ(statusNames(page.items), QStringList({"success", "success"})) << log.errors().join('\n').toStdString();
    for (const QString &name : {QStringLiteral("sound.jpg"), QStringLiteral("subs.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        // moments 0, 2.7, 5.3 and 8 s: only the last one is blue
        const QImage sheet(out.path() + "/" + name);
        ASSERT_EQ(sheet.width(), 2 * (96 + 10));
        EXPECT_EQ(columnColours(sheet, 0, 96), "rr");
        EXPECT_EQ(columnColours(sheet, 1, 96), "rb");
    }
    EXPECT_EQ(log.count("Error generating video thumbnail"), 0);
}

struct Anamorphic {
    std::string name;
    const char *file, *size, *sar;
    QSize shown;
};

class AnamorphicPages : public ::testing::TestWithParam<Anamorphic> {};

// A red picture whose pixels are not square through the GIF, sheet and
// merge pages, and a DVD through conversion and compression: every output is
// shown in the input's shape, its picture filling the frame.
TEST_P(AnamorphicPages, KeepTheShapeAPlayerShows)
{
    const Anamorphic &c = GetParam();
    OutputDir out;
    test::TempDir in;
    const QString clip = in.file(c.file), wide = in.file("wide.mp4");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=red:s=%1:r=5:d=1").arg(c.size), "-f", "lavfi",
                        "-i", "sine=d=1", "-vf", QStringLiteral("setsar=") + c.sar, "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=640x360:r=5:d=1", "-f", "lavfi", "-i", "sine=d=1",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", wide}));
    const double ratio = double(c.shown.width()) / c.shown.height();
    ASSERT_NEAR(shownRatio(clip), ratio, 0.01);
    test::LogCapture log;

    // GIF at Medium: 320 wide, square pixels
    {
        VideoToGIF page;
        ASSERT_TRUE(addAndWait(page, {clip}, 1));
        // the row's thumbnail and the cover it is made from: the shown shape
        for (const QString &picture : {page.items.at(0)->thumbnail, page.items.at(0)->cover}) {
            const QSize size = QImage(picture).size();
            ASSERT_FALSE(size.isEmpty()) << picture.toStdString();
            EXPECT_NEAR(double(size.width()) / size.height(), ratio, 0.02) << picture.toStdString();
        }
        const QSize thumb = QImage(page.items.at(0)->thumbnail).size();
        EXPECT_NEAR(thumb.width(), 200, 1);
        EXPECT_NEAR(thumb.height(), 200.0 * c.shown.height() / c.shown.width(), 1);
        ASSERT_TRUE(runAndWait(page, 180000));
        ASSERT_EQ(statusNames(page.items), QStringList({"success"})) << log.errors().join('\n').toStdString();
        const QString gif = page.items.at(0)->getOutPath();
        EXPECT_NEAR(shownRatio(gif), ratio, 0.02);
        EXPECT_EQ(probe(gif).value("streams").toArray().at(0).toObject().value("width").toInt(), 320);
    }
    // sheet: two tiles across, each as wide as the picture is shown
    {
        VideoThumbnail page;
        page.txtRows->setText("1");
        page.txtColumns->setText("2");
        ASSERT_TRUE(addAndWait(page, {clip}, 1));
        ASSERT_TRUE(runAndWait(page, 180000));
        ASSERT_EQ(statusNames(page.items), QStringList({"success"})) << log.errors().join('\n').toStdString();
        const QImage sheet(page.items.at(0)->getOutPath());
        EXPECT_EQ(sheet.width(), 2 * (c.shown.width() + 10));
        // the tile's height, measured down its middle
        int red = 0;
        for (int y = 0; y < sheet.height(); ++y)
            red += isRed(sheet.pixelColor(c.shown.width() / 2 + 5, y));
        EXPECT_NEAR(red, c.shown.height(), 4);
    }
    // merged with a 640x360 clip: the frame is the wider shown size, and the
    // anamorphic part fills it edge to edge
    {
        VideoMerge page;
        ASSERT_TRUE(addAndWait(page, {clip, wide}, 2));
        ASSERT_TRUE(runAndWait(page, 180000));
        ASSERT_EQ(page.outPaths.size(), 1) << log.errors().join('\n').toStdString();
        const QString merged = page.outPaths.at(0);
        EXPECT_NEAR(shownRatio(merged), ratio, 0.01);
        const QImage frame = frameAt(merged, 0.5, in.file("merged.png"));
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.size(), c.shown);
        for (const QPoint &p : {QPoint(2, frame.height() / 2), QPoint(frame.width() - 3, frame.height() / 2),
                                QPoint(frame.width() / 2, 2), QPoint(frame.width() / 2, frame.height() - 3)})
            EXPECT_TRUE(isRed(frame.pixelColor(p))) << p.x() << "," << p.y();
    }
    // conversions and a compression (into its own container) keep the
    // pixels' shape
    const QString compressed = QStringLiteral("compressed.") + QFileInfo(clip).suffix();
    for (const QString &name : {QStringLiteral("converted.mp4"), QStringLiteral("converted.avi"),
                                QStringLiteral("converted.webm"), compressed}) {
        SCOPED_TRACE(name.toStdString());
        const QString o = in.file(name);
        ASSERT_TRUE(name == compressed ? compressVideo(clip, o, "low", {}) : convertVideo(clip, o, {}))
            << log.errors().join('\n').toStdString();
        EXPECT_NEAR(shownRatio(o), ratio, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, AnamorphicPages,
    ::testing::Values(Anamorphic{"PAL DVD Matroska", "dvd.mkv", "720x576", "64/45", QSize(1024, 576)},
                      Anamorphic{"HDV MP4", "hdv.mp4", "1440x1080", "4/3", QSize(1920, 1080)}),
    test::ByName());

namespace {

// The time of the first decoded frame of a stream ("v:0", "a:0") of path.
double firstFrameAt(const QString &path, const QString &stream)
{
    return runProcess(FFPROBE, {"-v", "error", "-select_streams", stream, "-show_entries",
                                "frame=best_effort_timestamp_time", "-of", "csv=p=0", path})
        .outText()
        .split('\n', Qt::SkipEmptyParts)
        .value(0)
        .split(',')
        .value(0)
        .trimmed()
        .toDouble();
}

// When the first beep of path's sound plays, in seconds from the start of
// its picture, as a player plays it: from where the sound starts, sample
// after sample (a gap in its time stamps plays nothing); -1 when there is
// no beep.
double beepAt(const QString &path)
{
    const ProcResult r = runProcess(FFMPEG, {"-nostdin", "-i", path, "-map", "0:a:0", "-af",
                                             "asetpts=N/SR/TB,silencedetect=n=-30dB:d=0.3", "-f", "null", "-"});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("silence_end: ([0-9.]+)")).match(QString::fromUtf8(r.err));
    if (!m.hasMatch())
        return -1;
    return firstFrameAt(path, "a:0") - firstFrameAt(path, "v:0") + m.captured(1).toDouble();
}

} // namespace

// Sound that starts 4 s after the picture, with a beep 1 s into it: in every
// container, and in a merge after a clip of 2 s, the beep stays at its time
// within a frame (25 a second).
TEST(VideoSync, SoundThatStartsLateStaysWithItsPicture)
{
    test::TempDir in;
    const QString late = in.file("late.mp4"), silent = in.file("silent.mp4");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=d=8:s=64x48:r=25", "-itsoffset", "4", "-f", "lavfi", "-i",
                        "aevalsrc=0.5*sin(2*PI*1000*t)*between(t\\,1\\,1.3):d=4", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", late}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=d=2:s=64x48:r=25", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", silent}));
    ASSERT_NEAR(beepAt(late), 5.0, 0.04);
    auto item = [](const QString &path) {
        auto it = std::make_shared<Item>();
        it->inPath = path;
        it->video = getVideoMeta(path).props;
        return it;
    };
    struct Case { const char *name; double beep; };
    const Case cases[] = {{"late.avi", 5}, {"late.mp4", 5}, {"late.mkv", 5}, {"late.mov", 5}, {"late.webm", 5},
                          {"merged.mp4", 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString o = in.file(QStringLiteral("out/") + c.name);
        ASSERT_TRUE(QDir().mkpath(in.file("out")));
        test::LogCapture log;
        const bool ok = QString(c.name).startsWith("merged") ? mergeVideo({item(silent), item(late)}, o, {})
                                                              : convertVideo(late, o, {});
        ASSERT_TRUE(ok) << log.errors().join('\n').toStdString();
        EXPECT_NEAR(beepAt(o), c.beep, 0.04);
    }
}
