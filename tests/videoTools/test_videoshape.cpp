// Pictures of videos whose streams do not line up with the container: sound
// or subtitles that outlast the picture, pixels that are not square, sound
// that starts after the picture. The pages and jobs on the real ffmpeg.
#include <QDir>
#include <QImage>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "pageenv.h"
#include "widgets/videoTools/videoEditPages.h"
#include "widgets/videoTools/videoTools.h"

using namespace pagetest;

namespace {

// The tiles of one column of a sheet from top to bottom, by their colour
// ('r' red, 'b' blue); tiles are `tile` pixels wide plus a margin of 10.
QString columnColours(const QImage &sheet, int column, int tile)
{
    QString colours;
    QChar last;
    for (int y = 0; y < sheet.height(); ++y) {
        const QColor px = sheet.pixelColor(column * (tile + 10) + (tile + 10) / 2, y);
        const QChar now = px.red() > 180 && px.green() < 80 && px.blue() < 80   ? QChar('r')
                          : px.blue() > 180 && px.red() < 80 && px.green() < 80 ? QChar('b')
                                                                                : QChar('.');
        if (now != '.' && now != last)
            colours += now;
        last = now;
    }
    return colours;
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
