// Thumbnails: the library first, Qt for what it does not open.
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QImageReader>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "imagefixtures.h"
#include "modules/images.h"

using namespace imgtest;

// Sources go in through the fixture helpers, are shrunk by createThumbnail, and are then read back
// with Qt to check size, format and alpha independently of the writer.
TEST(Thumbnail, FitsIntoTheBoxNeverEnlargesAndPicksTheFormat)
{
    test::TempDir dir;
    VImage turned = ramp(60, 40).copy();
    // Orientation 6 asks viewers to turn the picture a quarter clockwise, so the stored 60x40 must
    // come out as 40x60. The tag is set on a copy, as libvips images can be shared.
    turned.set(VIPS_META_ORIENTATION, 6);
    ASSERT_TRUE(save(ramp(1000, 500), dir.file("wide.jpg")));
    ASSERT_TRUE(save(flat(400, 300, 10, 20, 30, 100), dir.file("clear.png")));
    ASSERT_TRUE(save(ramp(150, 1000), dir.file("tall.png")));
    ASSERT_TRUE(save(ramp(120, 80), dir.file("small.webp")));
    ASSERT_TRUE(save(ramp(200, 100), dir.file("edge.png")));
    ASSERT_TRUE(save(animation(32, 24, 3), dir.file("anim.gif")));
    ASSERT_TRUE(save(ramp(64, 48), dir.file("photo.heic")));
    ASSERT_TRUE(save(turned, dir.file("turned.jpg")));
    ASSERT_TRUE(save(ramp(20000, 100), dir.file("strip.png")));
    // The largest entry is neither first nor last, so the 48x48 result below shows that the choice
    // goes by size and not by position.
    makeIco(dir.file("multi.ico"), {16, 48, 32}, {Qt::red, Qt::green, Qt::blue});
    makeSvg(dir.file("drawing.svg"), 400, 100);
    ASSERT_TRUE(makeBmp(dir.file("pic.bmp"), 400, 400, Qt::blue));

    struct Case
    {
        const char *input;
        const char *output;
        QSize want;
        QByteArray format;
        bool alpha;
    };
    // Without a size argument the box is 200x200 and the longer side decides the scale: 150x1000
    // shrinks by 5 to 30x200, and 20000x100 by 100 to 200x1. Sources that already fit, such as
    // 120x80, keep their size. The format follows the source, not the output name: JPEG input
    // gives JPEG, the others PNG.
    const Case cases[] = {
        {"wide.jpg", "a.thumbnail.jpg", {200, 100}, "jpeg", false},
        {"clear.png", "b.thumbnail.png", {200, 150}, "png", true},
        {"tall.png", "c.thumbnail.png", {30, 200}, "png", false},
        {"small.webp", "d.thumbnail.webp", {120, 80}, "png", false},
        {"edge.png", "e.thumbnail.png", {200, 100}, "png", false},
        {"anim.gif", "f.thumbnail.gif", {32, 24}, "png", true},
        {"photo.heic", "g.thumbnail.heic", {64, 48}, "png", false},
        {"turned.jpg", "h.thumbnail.jpg", {40, 60}, "jpeg", false}, // upright
        {"strip.png", "i.thumbnail.png", {200, 1}, "png", false},
        {"multi.ico", "j.thumbnail.ico", {48, 48}, "png", true},
        {"pic.bmp", "k.thumbnail.bmp", {200, 200}, "png", false},
        {"drawing.svg", "l.thumbnail.svg", {200, 50}, "png", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_TRUE(createThumbnail(dir.file(c.input), dir.file(c.output)));
        QImageReader reader(dir.file(c.output));
        // Without this the reader would go by the suffix first, while d.thumbnail.webp, for one,
        // holds PNG data.
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.size(), c.want);
        EXPECT_EQ(reader.format(), c.format);
        const QImage img = reader.read();
        EXPECT_EQ(img.hasAlphaChannel(), c.alpha);
        // No metadata travels: the pixels are upright, with no EXIF.
        EXPECT_FALSE(readBack(dir.file(c.output)).exif);
    }
    EXPECT_EQ(filesIn(dir.path()).filter(QRegularExpression("^\\.")).size(), 0);
}

TEST(Thumbnail, QualityIsNotUsed)
{
    test::TempDir dir;
    ASSERT_TRUE(save(ramp(400, 300), dir.file("noisy.jpg")));
    ASSERT_TRUE(createThumbnail(dir.file("noisy.jpg"), dir.file("plain.jpg")));
    // The box equals the default one, so quality 10 is the sole difference between the two calls.
    // The output is JPEG, where a quality setting would change the bytes.
    ASSERT_TRUE(createThumbnail(dir.file("noisy.jpg"), dir.file("low.jpg"), QSize(200, 200), 10));
    EXPECT_EQ(test::readFile(dir.file("plain.jpg")), test::readFile(dir.file("low.jpg")));
}

TEST(Thumbnail, FailuresLeaveNoFileBehind)
{
    test::TempDir dir;
    test::writeFile(dir.file("text.png"), "no picture here");
    ASSERT_TRUE(save(ramp(20, 20), dir.file("ok.png")));
    const QByteArray jpeg = [&] {
        save(ramp(300, 200), dir.file("full.jpg"));
        return test::readFile(dir.file("full.jpg"));
    }();
    test::LogCapture log;
    EXPECT_FALSE(createThumbnail(dir.file("missing.png"), dir.file("a.thumbnail.png")));
    EXPECT_FALSE(createThumbnail(dir.file("text.png"), dir.file("b.thumbnail.png")));
    EXPECT_FALSE(createThumbnail(dir.file("ok.png"), dir.file("no/such/folder/c.thumbnail.png")));
    EXPECT_EQ(filesIn(dir.path()), QStringList({"full.jpg", "ok.png", "text.png"}));
    // Each call fails in vips and is then tried with Qt. The one Qt line comes from ok.png, which
    // loads but cannot be written into a folder that does not exist.
    EXPECT_EQ(log.errors().filter("Create thumbnail with vips: ").size(), 3);
    // The missing and the text file: Qt cannot load them and says nothing.
    EXPECT_EQ(log.errors().filter("Create thumbnail with qt: ").size(), 1);
}
