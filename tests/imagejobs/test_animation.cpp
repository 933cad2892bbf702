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
#include "modules/core/process.h"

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

TEST_F(Animation, WhatTheCommandLineDoesToEveryFrame)
{
    // A phone photo stored on its side, an SVG drawing, and a PNG whose
    // profile and text would otherwise travel into the output.
    const QString phone = dir.file("phone.jpg");
    ASSERT_TRUE(makePhonePhoto(phone));
    const QString drawing = dir.file("drawing.svg");
    makeSvg(drawing, 20, 10);
    const QString tagged = dir.file("tagged.png");
    ASSERT_TRUE(save(withProfile(rgb(64, 48), adobeRgbProfile()), tagged));
    ASSERT_EQ(runProcess("/usr/bin/exiftool", {"-overwrite_original", "-PNG:Comment=kept?", tagged}).exitCode, 0);
    for (const QString &ext : {QString(".gif"), QString(".webp")}) {
        SCOPED_TRACE(ext.toStdString());
        const QString out = dir.file("args" + ext);
        const ProcResult r = runProcess(MAGICK, animationArgs({phone, drawing, tagged}, out, "64", "48", "250", "3"));
        ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
        // Every frame on a canvas of the frame size, shown for 250 ms.
        EXPECT_EQ(identify(out, "%W:%H:%T "), QString("64:48:25 ").repeated(3));
        const VImage all = allFrames(out);
        ASSERT_EQ(all.height(), 3 * 48);
        // The photo upright: 32 x 48 fitted and centred, dark on top.
        EXPECT_EQ(all.getpoint(4, 24)[3], 0);
        EXPECT_EQ(all.getpoint(32, 24)[3], 255);
        EXPECT_LT(all.getpoint(32, 2)[0] + 60, all.getpoint(32, 45)[0]);
        // No profile, no EXIF, no text carried over.
        const QString tags = runProcess("/usr/bin/exiftool", {"-s", "-ICC_Profile:all", "-EXIF:all", "-PNG:Comment", "-Comment", out}).outText();
        EXPECT_EQ(tags.trimmed(), "") << qPrintable(tags);
        if (ext == ".gif") {
            // Each frame whole, played three times (ImageMagick 6 writes no
            // loop count into WebP); a frame's clear pixels clear what the
            // one before left.
            EXPECT_EQ(identify(out, "%w:%h "), QString("64:48 ").repeated(3));
            EXPECT_EQ(all.get_int("loop"), 3);
            EXPECT_EQ(identify(out, "%D "), "Background Background Background ");
        }
    }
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

TEST_F(Animation, FramesGoThroughTheirOwnProfiles)
{
    // An Adobe RGB photo and a grey one under a linear profile: their
    // numbers read as sRGB would show other colours.
    const QString adobe = dir.file("adobe.jpg");
    ASSERT_TRUE(save(withProfile(patches(96, 64), adobeRgbProfile()), adobe, VImage::option()->set("Q", 95)));
    const QString grey = dir.file("grey.jpg");
    ASSERT_TRUE(save(withProfile(ramp(96, 64, 1), greyProfile(1.0)), grey, VImage::option()->set("Q", 95)));
    // The same picture in sRGB goes in as it is.
    const QString plain = dir.file("plain.jpg");
    ASSERT_TRUE(save(patches(96, 64), plain, VImage::option()->set("Q", 95)));
    const QStringList inputs{adobe, grey, plain};
    for (const QString &ext : {QString(".gif"), QString(".webp")}) {
        SCOPED_TRACE(ext.toStdString());
        const QString out = dir.file("managed" + ext);
        ASSERT_TRUE(images2animation(inputs, out, opts("96", "64", "100")));
        const VImage all = allFrames(out);
        ASSERT_EQ(all.height(), 3 * 64);
        for (int i = 0; i < 3; ++i) {
            const VImage reference = managed(VImage::new_from_file(QFile::encodeName(inputs[i]).constData()));
            EXPECT_GE(psnr(managed(all.crop(0, i * 64, 96, 64)), reference), ext == ".gif" ? 38 : 30) << i;
        }
    }
    EXPECT_EQ(filesIn(dir.path()).filter("katmp").size(), 0);
}

TEST_F(Animation, ADamagedInputFailsTheTaskNamingIt)
{
    // A photo cut in half among good ones; a PNG cut short.
    const QString photo = dir.file("photo.jpg");
    ASSERT_TRUE(save(rgb(200, 150), photo));
    const QString cutJpeg = dir.file("cut photo.jpg");
    cutShort(photo, cutJpeg, 0.5);
    const QString cutPng = dir.file("a_cut_coffee.png");
    ASSERT_TRUE(save(rgb(200, 150), dir.file("whole.png")));
    cutShort(dir.file("whole.png"), cutPng, 0.6);
    const QStringList before = filesIn(dir.path());

    struct Case
    {
        QStringList inputs;
        QString cut;
        QString ext;
    };
    const Case cases[] = {
        {{frames[0], cutJpeg, photo}, cutJpeg, ".gif"},
        {{cutPng, frames[1]}, cutPng, ".webp"},
        {{photo, cutPng}, cutPng, ".gif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.cut + c.ext).toStdString());
        test::LogCapture log;
        EXPECT_FALSE(images2animation(c.inputs, dir.file("out" + c.ext), opts("64", "48", "100")));
        ASSERT_EQ(log.errors().size(), 1);
        const QString line = log.errors().first();
        EXPECT_TRUE(line.contains("Convert images to animation image: " + c.cut + ": ")) << qPrintable(line);
        EXPECT_TRUE(line.contains("damaged or cut short")) << qPrintable(line);
        EXPECT_FALSE(line.contains("katmp")) << qPrintable(line);
        EXPECT_EQ(filesIn(dir.path()), before);
    }
}

TEST_F(Animation, AFailureWithoutWordsStillSaysWhatFailed)
{
    mediatest::FakeProgram fake("magick");
    fake.setExit(1);
    mediatest::ProgramSwap swap(&MAGICK, fake.path());
    test::LogCapture log;
    const QString out = dir.file("silent.gif");
    EXPECT_FALSE(images2animation(frames, out, opts("32", "32", "100")));
    ASSERT_EQ(log.errors().size(), 1);
    const QString line = log.errors().first();
    EXPECT_TRUE(line.contains("without saying why")) << qPrintable(line);
    EXPECT_TRUE(line.endsWith(out)) << qPrintable(line);
    EXPECT_FALSE(line.contains("katmp")) << qPrintable(line);
}

TEST_F(Animation, ImageMagicksReasonLosesItsProgramNameAndSourcePlace)
{
    mediatest::FakeProgram fake("magick");
    fake.setExit(1);
    fake.setStderr("convert-im6.q16: unable to open image `" + frames[1].toUtf8()
                   + "': No such file or directory @ error/blob.c/OpenBlob/2924.\n"
                     "convert-im6.q16: unable to open image `"
                   + frames[1].toUtf8() + "': No such file or directory @ error/blob.c/OpenBlob/2924.\n");
    mediatest::ProgramSwap swap(&MAGICK, fake.path());
    test::LogCapture log;
    EXPECT_FALSE(images2animation(frames, dir.file("worded.gif"), opts("32", "32", "100")));
    ASSERT_EQ(log.errors().size(), 1);
    const QString line = log.errors().first();
    EXPECT_TRUE(line.contains("unable to open image `" + frames[1] + "': No such file or directory")) << qPrintable(line);
    EXPECT_EQ(line.count("unable to open"), 1) << qPrintable(line);
    EXPECT_FALSE(line.contains("convert-im6")) << qPrintable(line);
    EXPECT_FALSE(line.contains("@ error/")) << qPrintable(line);
}
