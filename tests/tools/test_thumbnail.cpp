/*
 * Writes small pictures of known size and format, has kathumb::createThumbnail turn them into
 * files and reads the result back from disk. The cases cover scaling and output format, the JPEG
 * quality setting and three ways to fail. Each test works in its own temporary folder, so nothing
 * carries over between them.
 */
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "widgets/tools/thumbnail.h"

namespace {

TEST(Thumbnail, FitsIntoTheBoxAndKeepsJpegAndPng)
{
    test::TempDir dir;
    struct Case {
        const char *input;
        const char *format;   // written by the test
        QSize size;
        const char *output;
        QSize want;
        QByteArray wantFormat;
    };
    // The longer side is brought down to 200 and the ratio kept: 300x600 is scaled by a third to
    // 100x200, and 800x200 by a quarter to 200x50. The 50x40 picture already fits and is not
    // enlarged. The BMP comes out with PNG content although its name still ends in .bmp.
    const QList<Case> cases{
        {"tall.jpg", "JPEG", {300, 600}, "tall.thumbnail.jpg", {100, 200}, "jpeg"},
        {"wide.png", "PNG", {800, 200}, "wide.thumbnail.png", {200, 50}, "png"},
        {"small.png", "PNG", {50, 40}, "small.thumbnail.png", {50, 40}, "png"},
        {"pic.bmp", "BMP", {400, 400}, "pic.thumbnail.bmp", {200, 200}, "png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        QImage image(c.size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(dir.file(c.input), c.format));
        ASSERT_TRUE(kathumb::createThumbnail(dir.file(c.input), dir.file(c.output)));
        QImageReader reader(dir.file(c.output));
        EXPECT_EQ(reader.size(), c.want);
        EXPECT_EQ(reader.format(), c.wantFormat);
    }
}

TEST(Thumbnail, JpegThumbnailsUseTheGivenQuality)
{
    test::TempDir dir;
    QImage image(160, 160, QImage::Format_RGB32);
    // Pixels that vary sharply give the encoder detail to discard, so the quality clearly affects
    // the file size. At 160x160 the picture fits the 200x200 box, so scaling plays no part in the
    // difference.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
    ASSERT_TRUE(image.save(dir.file("noisy.jpg"), "JPEG", 100));
    ASSERT_TRUE(kathumb::createThumbnail(dir.file("noisy.jpg"), dir.file("low.jpg"), QSize(200, 200), 10));
    ASSERT_TRUE(kathumb::createThumbnail(dir.file("noisy.jpg"), dir.file("high.jpg"), QSize(200, 200), 95));
    EXPECT_LT(QFileInfo(dir.file("low.jpg")).size(), QFileInfo(dir.file("high.jpg")).size());
}

TEST(Thumbnail, FailuresLeaveNoFileBehind)
{
    test::TempDir dir;
    test::writeFile(dir.file("text.png"), "no picture here");
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(dir.file("ok.png")));
    test::LogCapture log;
    // Three separate causes: no source file, a source that is not a picture, and a target folder
    // that does not exist. Each must return false and log one error, which makes the three counted
    // below.
    EXPECT_FALSE(kathumb::createThumbnail(dir.file("missing.png"), dir.file("a.thumbnail.png")));
    EXPECT_FALSE(kathumb::createThumbnail(dir.file("text.png"), dir.file("b.thumbnail.png")));
    EXPECT_FALSE(kathumb::createThumbnail(dir.file("ok.png"), dir.file("no/such/folder/c.thumbnail.png")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("a.thumbnail.png")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("b.thumbnail.png")));
    EXPECT_EQ(log.errors().filter("Create thumbnail: ").size(), 3);
}

} // namespace
