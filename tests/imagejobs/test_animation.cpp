// Animations through ImageMagick: frame size, delay, and failed runs.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <QFileInfo>

#include "audios/mediatest.h"
#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/functions.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"

using namespace imgtest;

namespace {

OrderedMap opts(const QString &w, const QString &h, const QString &delay, const QString &loop = "0")
{
    return OrderedMap{{"outExt", ".gif"}, {"width", w}, {"height", h}, {"delay", delay}, {"loop", loop}};
}

} // namespace

class Animation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initImages();
        for (int i = 0; i < 3; ++i) {
            frames << dir.file(QString("frame %1.png").arg(i));
            ASSERT_TRUE(save((rgb(80, 80) + i * 40).cast(VIPS_FORMAT_UCHAR), frames.last()));
        }
    }
    test::TempDir dir;
    QStringList frames;
};

TEST_F(Animation, RasterFramesTakeTheSizeAndTheDelayIsMilliseconds)
{
    const QString out = dir.file("100% animation.gif");
    test::LogCapture log;
    ASSERT_TRUE(images2animation(frames, out, opts("32", "32", "250", "3")));
    EXPECT_EQ(identify(out, "%wx%h:%T "), "32x32:25 32x32:25 32x32:25 ");
    EXPECT_EQ(identify(out, "%m").left(3), "GIF");
    EXPECT_EQ(log.count("Start images to gif."), 1);
    EXPECT_EQ(log.count("The full command: " + MAGICK + " -background none -dispose background -size 32x32 -delay 250x1000"), 1);
    EXPECT_EQ(log.count("Images to gif return code: 0"), 1);
    EXPECT_EQ(filesIn(dir.path()).filter(".gif").size(), 1);
}

TEST_F(Animation, FailedRunsLeaveNothing)
{
    test::LogCapture log;
    const QString out = dir.file("animation.gif");
    EXPECT_FALSE(images2animation({frames[0], dir.file("missing.png"), frames[1]}, out, opts("32", "32", "100")));
    const QString text = dir.file("text.png");
    test::writeFile(text, "not an image");
    EXPECT_FALSE(images2animation({frames[0], text}, out, opts("32", "32", "100")));
    for (const OrderedMap &bad : {opts("", "32", "100"), opts("0", "32", "100"), opts("32", "32", "fast"),
                                  opts("32", "32", "100", "")})
        EXPECT_FALSE(images2animation(frames, out, bad));
    EXPECT_EQ(log.count("Convert images to animation image: "), 6);
    EXPECT_EQ(filesIn(dir.path()).filter(".gif").size(), 0);

    // A program that writes part of a file and fails.
    mediatest::FakeProgram fake("magick");
    fake.setTouchOutput(true);
    fake.setExit(1);
    mediatest::ProgramSwap swap(&MAGICK, fake.path());
    EXPECT_FALSE(images2animation(frames, out, opts("32", "32", "100")));
    EXPECT_EQ(fake.runs(), 1);
    EXPECT_EQ(filesIn(dir.path()).filter(".gif").size(), 0);
}

TEST(AnimationArgs, OrderOfTheCommandLine)
{
    EXPECT_EQ(animationArgs({"/a b.png", "/c.svg"}, "/o.webp", "64", "48", "10", "0"),
              (QStringList{"-background", "none", "-dispose", "background", "-size", "64x48", "-delay", "10x1000",
                           "-loop", "0", "/a b.png", "/c.svg", "-auto-orient", "-strip", "-resize", "64x48",
                           "-gravity", "center", "-extent", "64x48", "+repage", "/o.webp"}));
    // A GIF gets partly clear pixels blended on white, frame by frame.
    EXPECT_EQ(animationArgs({"/a b.png", "/c.svg"}, "/o.gif", "64", "48", "10", "0"),
              (QStringList{"-background", "none", "-dispose", "background", "-size", "64x48", "-delay", "10x1000",
                           "-loop", "0", "/a b.png", "/c.svg", "-auto-orient", "-strip", "-resize", "64x48",
                           "-gravity", "center", "-extent", "64x48", "+repage", "(", "-clone", "0--1", "-background", "white",
                           "-alpha", "remove", ")", "-channel", "A", "-threshold", "0", "+channel", "null:",
                           "-insert", "2", "-compose", "SrcIn", "-layers", "composite", "-background", "none",
                           "/o.gif"}));
}

TEST_F(Animation, MixedSizesAreFittedAndCentredOnTheCanvas)
{
    // A wide frame, a tall one and one with brackets in its name (which
    // ImageMagick could read as a choice of frames).
    const QString wide = dir.file("wide.png");
    ASSERT_TRUE(save(rgb(80, 40), wide));
    const QString tall = dir.file("tall [1].png");
    ASSERT_TRUE(save(rgb(30, 60), tall));
    const QString brackets = dir.file("shot[0-1].png");
    ASSERT_TRUE(save(rgb(64, 64), brackets));
    for (const QString &ext : {QString(".gif"), QString(".webp")}) {
        const QString out = dir.file("mixed" + ext);
        ASSERT_TRUE(images2animation({wide, tall, brackets}, out, opts("64", "64", "100"))) << qPrintable(ext);
        // The canvas exactly 64 x 64, every frame as shown too.
        EXPECT_EQ(identify(out, "%W:%H "), "64:64 64:64 64:64 ") << qPrintable(ext);
        const VImage all = allFrames(out);
        ASSERT_EQ(all.width(), 64);
        ASSERT_EQ(all.height(), 3 * 64);
        ASSERT_EQ(all.bands(), 4);
        // The wide frame, 64 x 32, has transparent rows above and below; the
        // tall one, 32 x 64, transparent columns beside it.
        EXPECT_EQ(all.getpoint(32, 4)[3], 0) << qPrintable(ext);
        EXPECT_EQ(all.getpoint(32, 32)[3], 255) << qPrintable(ext);
        EXPECT_EQ(all.getpoint(32, 60)[3], 0) << qPrintable(ext);
        EXPECT_EQ(all.getpoint(4, 64 + 32)[3], 0) << qPrintable(ext);
        EXPECT_EQ(all.getpoint(32, 64 + 32)[3], 255) << qPrintable(ext);
        EXPECT_EQ(all.getpoint(60, 64 + 32)[3], 0) << qPrintable(ext);
        EXPECT_EQ(all.getpoint(2, 128 + 2)[3], 255) << qPrintable(ext);
    }
    EXPECT_EQ(filesIn(dir.path()).filter("katmp").size(), 0);
}

TEST_F(Animation, FramesAreUprightAndHalfClearPixelsAreBlendedNotDropped)
{
    // A photo stored on its side (orientation 6: dark on top once turned),
    // and a PNG with a half-clear blue bar over a clear background.
    const QString phone = dir.file("phone.jpg");
    ASSERT_TRUE(makePhonePhoto(phone));
    const QString bar = dir.file("bar.png");
    VImage clear = flat(60, 40, 0, 0, 0, 0);
    VImage band = flat(60, 10, 0, 0, 255, 128);
    ASSERT_TRUE(save(clear.insert(band, 0, 15), bar));

    const QString out = dir.file("shown.gif");
    ASSERT_TRUE(images2animation({phone, bar}, out, opts("60", "60", "100")));
    const VImage all = allFrames(out);
    ASSERT_EQ(all.width(), 60);
    ASSERT_EQ(all.height(), 120);
    ASSERT_EQ(all.bands(), 4);
    // The photo turned upright: 40 x 60, dark on top and light below,
    // clear columns beside it.
    EXPECT_EQ(all.getpoint(2, 30)[3], 0);
    EXPECT_EQ(all.getpoint(30, 30)[3], 255);
    EXPECT_LT(all.getpoint(30, 3)[0] + 60, all.getpoint(30, 56)[0]);
    // The bar: half blue over white, opaque; clear elsewhere.
    const std::vector<double> barPixel = all.getpoint(30, 60 + 10 + 20);
    EXPECT_EQ(barPixel[3], 255);
    EXPECT_NEAR(barPixel[0], 127, 12);
    EXPECT_NEAR(barPixel[2], 255, 12);
    EXPECT_EQ(all.getpoint(30, 60 + 10 + 2)[3], 0);
}

TEST_F(Animation, ACmykPhotoWithItsOwnProfileKeepsItsColours)
{
    // One flat colour, separated to CMYK with the profile kept in the JPEG.
    const QString print = dir.file("print.jpg");
    ASSERT_TRUE(save(flat(40, 30, 30, 140, 200).icc_transform("cmyk"), print, VImage::option()->set("Q", 98)));
    const std::vector<double> expected =
        VImage::new_from_file(QFile::encodeName(print).constData())
            .icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8))
            .getpoint(20, 15);

    for (const QString &ext : {QString(".gif"), QString(".webp")}) {
        const QString out = dir.file("print" + ext);
        ASSERT_TRUE(images2animation({print, frames[0]}, out, opts("40", "30", "100"))) << qPrintable(ext);
        const std::vector<double> got = allFrames(out).getpoint(20, 15);
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(got[size_t(b)], expected[size_t(b)], 6) << qPrintable(ext) << " band " << b;
    }
    EXPECT_EQ(filesIn(dir.path()).filter("katmp").size(), 0);
}
