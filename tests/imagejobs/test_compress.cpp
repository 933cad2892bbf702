// Compression: the colour-mode rules, checked on real files read back.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/functions.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"
#include "modules/core/process.h"

using namespace imgtest;

// Checks the mode decision alone, with no file involved: each row gives a format, the mode read
// in, the quality, and the mode that must be written. The fixture tests further down check that
// real outputs follow the same rules.
TEST(CompressMode, RulesPerFormatAndQuality)
{
    using M = ColourMode;
    struct Case { const char *format; M in; int quality; M out; };
    // The first PNG rows pin the palette boundary: quality 70 keeps RGB, 69 turns it into P. RGBA
    // follows the same rule, while LA, L and L16 keep their mode even at 50, so grey and 16-bit
    // data are not quantised. WEBP expands P to RGB. JPEG has no alpha, so RGBA and LA become RGB
    // there, but CMYK and L pass through.
    const Case cases[] = {
        {"PNG", M::RGB, 75, M::RGB},   {"PNG", M::RGB, 70, M::RGB},  {"PNG", M::RGB, 69, M::P},
        {"PNG", M::RGBA, 75, M::RGBA}, {"PNG", M::RGBA, 50, M::P},   {"PNG", M::LA, 75, M::LA},
        {"PNG", M::LA, 50, M::LA},     {"PNG", M::P, 50, M::P},      {"PNG", M::L, 50, M::L},
        {"PNG", M::L16, 50, M::L16},   {"WEBP", M::P, 75, M::RGB},   {"WEBP", M::RGBA, 50, M::RGBA},
        {"JPEG", M::RGBA, 75, M::RGB}, {"JPEG", M::P, 75, M::RGB},   {"JPEG", M::LA, 75, M::RGB},
        {"JPEG", M::CMYK, 50, M::CMYK}, {"JPEG", M::L, 50, M::L},    {"HEIF", M::RGBA, 50, M::RGBA},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compressMode(c.format, c.in, c.quality), c.out) << c.format << ' ' << int(c.in) << ' ' << c.quality;
}

namespace {

// Colours that do not compress away.
// The same noise on every run for a seed, so a fixture's size never varies.
VImage noisy(int w, int h, int seed = 1)
{
    // The noise has one band, which libvips adds to each of the three colour bands. The sum is
    // float, so the cast clips it to 0..255 and the copy labels the result as sRGB again.
    return (rgb(w, h) + VImage::gaussnoise(w, h, VImage::option()->set("sigma", 40.0)->set("seed", seed)))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

} // namespace

class Compress : public ::testing::Test
{
protected:
    void SetUp() override { initImages(); }
    // The "out-" prefix separates results from inputs in the shared directory. Tests that expect a
    // failure filter the listing by it, so an input must not have "out-" in its name.
    QString out(const QString &name) { return dir.file("out-" + name); }
    // Passes the quality as a number and returns whether compressImage succeeded. Tests of a
    // missing or non-numeric quality call compressImage directly.
    bool run(const QString &in, const QString &o, int quality)
    {
        return compressImage(in, o, OrderedMap{{"quality", quality}});
    }
    test::TempDir dir;
};

TEST_F(Compress, PngModesAtBothQualities)
{
    const QString rgbPng = dir.file("rgb.png");
    ASSERT_TRUE(save(rgb(64, 48), rgbPng));
    const QString rgbaPng = dir.file("rgba.png");
    // halfAlpha is 0 for x below 32 and 255 from there on, which is why the checks below read a
    // clear pixel at (2, 2) and an opaque one at (60, 40).
    ASSERT_TRUE(save(rgb(64, 48).bandjoin(halfAlpha(64, 48)), rgbaPng));
    const QString laPng = dir.file("la.png");
    // One colour band plus alpha makes two bands; the B_W label makes this grey with alpha.
    ASSERT_TRUE(save(rgb(64, 48)[1].bandjoin(halfAlpha(64, 48))
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)),
                     laPng));
    const QString lPng = dir.file("l.png");
    ASSERT_TRUE(save(ramp(64, 48, 1), lPng));
    const QString palPng = dir.file("pal.png");
    ASSERT_TRUE(save(rgb(64, 48), palPng, VImage::option()->set("palette", true)->set("bitdepth", 8)));
    const QString wide = dir.file("l16.png");
    ASSERT_TRUE(save(ramp(64, 48, 1, VIPS_FORMAT_USHORT), wide));

    // 75 lies above the palette boundary and 50 below it, so each input passes through both
    // branches of the mode rule. The tag keeps the two outputs apart.
    for (int q : {75, 50}) {
        const QString tag = QString::number(q);
        ASSERT_TRUE(run(rgbPng, out("rgb" + tag + ".png"), q));
        EXPECT_EQ(readBack(out("rgb" + tag + ".png")).palette, q == 50);
        // Three bands are expected for the palette output too, because libvips expands palette
        // entries to colours on load.
        EXPECT_EQ(readBack(out("rgb" + tag + ".png")).bands, 3);

        for (const QString &name : {QStringLiteral("rgba"), QStringLiteral("la")}) {
            const QString o = out(name + tag + ".png");
            ASSERT_TRUE(run(name == "rgba" ? rgbaPng : laPng, o, q)) << qPrintable(name);
            const Read v = readBack(o, 2, 2);
            // Alpha is kept, also by the palette of "Low".
            EXPECT_EQ(v.bands, name == "rgba" ? 4 : 2) << qPrintable(name);
            // Only RGBA at 50 gains a palette; LA stays a plain two-band PNG at both qualities.
            EXPECT_EQ(v.palette, q == 50 && name == "rgba") << qPrintable(name);
            EXPECT_EQ(v.pixel.back(), 0) << qPrintable(name);
            EXPECT_EQ(readBack(o, 60, 40).pixel.back(), 255) << qPrintable(name);
            EXPECT_LE(QFileInfo(o).size(), QFileInfo(name == "rgba" ? rgbaPng : laPng).size()) << qPrintable(name);
        }

        ASSERT_TRUE(run(lPng, out("l" + tag + ".png"), q));
        EXPECT_EQ(readBack(out("l" + tag + ".png")).bands, 1);
        EXPECT_FALSE(readBack(out("l" + tag + ".png")).palette);

        ASSERT_TRUE(run(palPng, out("pal" + tag + ".png"), q));
        const Read pal = readBack(out("pal" + tag + ".png"), 10, 20);
        EXPECT_TRUE(pal.palette);
        // An input that already has a palette must keep its exact colours, so this compares for
        // equality, without a tolerance.
        EXPECT_EQ(pal.pixel, readBack(palPng, 10, 20).pixel);

        ASSERT_TRUE(run(wide, out("l16" + tag + ".png"), q));
        // The sample format shows that 16-bit grey is not cut to 8 bits, even at 50.
        EXPECT_EQ(readBack(out("l16" + tag + ".png")).format, VIPS_FORMAT_USHORT);
        EXPECT_EQ(readBack(out("l16" + tag + ".png")).bands, 1);
    }
}

TEST_F(Compress, JpegWebpAndContentOverName)
{
    const QString cmyk = dir.file("cmyk.jpg");
    // Four bands are simply relabelled as CMYK. No real separation is needed, since only the band
    // count, colour space and quality are checked.
    ASSERT_TRUE(save(rgb(40, 30).bandjoin(rgb(40, 30)[0]).copy(
                         VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK)),
                     cmyk, VImage::option()->set("Q", 95)));
    ASSERT_TRUE(run(cmyk, out("cmyk.jpg"), 50));
    EXPECT_EQ(readBack(out("cmyk.jpg")).bands, 4);
    // ImageMagick estimates %Q from the quantisation tables, so this shows the requested quality
    // reached the encoder.
    EXPECT_EQ(identify(out("cmyk.jpg"), "%m %[colorspace] %Q"), "JPEG CMYK 50");

    const QString photo = dir.file("photo.jpg");
    // Saved at 98 so that both 75 and 50 have room to shrink; an output larger than its source
    // would be refused.
    ASSERT_TRUE(save(rgb(200, 150), photo, VImage::option()->set("Q", 98)));
    ASSERT_TRUE(run(photo, out("photo75.jpg"), 75));
    ASSERT_TRUE(run(photo, out("photo50.jpg"), 50));
    EXPECT_EQ(identify(out("photo75.jpg"), "%Q"), "75");
    EXPECT_EQ(identify(out("photo50.jpg"), "%Q"), "50");
    // With no quality in the options, 75 is used.
    ASSERT_TRUE(compressImage(photo, out("default.jpg"), OrderedMap{}));
    EXPECT_EQ(identify(out("default.jpg"), "%Q"), "75");

    const QString webp = dir.file("a.webp");
    // A lossless, noisy source is large, which leaves both lossy outputs smaller than it and
    // clearly different in size from each other.
    ASSERT_TRUE(save(noisy(128, 96).bandjoin(halfAlpha(128, 96)), webp, VImage::option()->set("lossless", true)));
    ASSERT_TRUE(run(webp, out("a50.webp"), 50));
    ASSERT_TRUE(run(webp, out("a75.webp"), 75));
    EXPECT_EQ(identify(out("a50.webp"), "%m"), "WEBP");
    EXPECT_EQ(readBack(out("a50.webp")).bands, 4);
    EXPECT_LT(QFileInfo(out("a50.webp")).size(), QFileInfo(out("a75.webp")).size());

    // A PNG named ".jpg" stays PNG data under the name given.
    const QString fake = dir.file("really-png.jpg");
    ASSERT_TRUE(saveAs(rgb(16, 16), fake, ".png"));
    ASSERT_TRUE(run(fake, out("really-png.jpg"), 75));
    EXPECT_EQ(identify(out("really-png.jpg"), "%m"), "PNG");
}

TEST_F(Compress, PalettesAndColourKeysStayAndNothingGrows)
{
    // A palette PNG stored without row filters, as most tools write them, at
    // a quick zlib level: a compressor that adds filters still comes out
    // larger, one that does not never does.
    const QString pal = dir.file("pal.png");
    ASSERT_TRUE(save(noisy(300, 200), pal,
                     VImage::option()
                         ->set("palette", true)
                         ->set("dither", 0.0)
                         ->set("compression", 1)
                         ->set("filter", VIPS_FOREIGN_PNG_FILTER_NONE)));
    for (int q : {75, 50}) {
        const QString o = out(QString("pal%1.png").arg(q));
        ASSERT_TRUE(run(pal, o, q));
        const Read r = readBack(o, 123, 45);
        EXPECT_TRUE(r.palette);
        // An equal size is accepted; only growth is not.
        EXPECT_LE(QFileInfo(o).size(), QFileInfo(pal).size());
        EXPECT_EQ(r.pixel, readBack(pal, 123, 45).pixel);
    }

    // RGB with a colour key (tRNS): the keyed colour stays transparent, or
    // a larger output is refused.
    const QString keyed = dir.file("keyed.png");
    // PNG24 forces truecolour without an alpha channel, so the transparency of red has to be
    // stored as a colour key.
    ASSERT_EQ(runProcess("/usr/bin/convert", {"-size", "64x48", "gradient:blue-yellow", "-fill", "red", "-draw",
                                              "rectangle 0,0 15,15", "-transparent", "red", "PNG24:" + keyed})
                  .exitCode,
              0);
    // Colour type 2 is truecolour without alpha. Without this check the test could run on an RGBA
    // file and never touch the colour key.
    ASSERT_EQ(identify(keyed, "%[png:IHDR.color-type-orig]"), "2");
    for (int q : {75, 50}) {
        const QString o = out(QString("keyed%1.png").arg(q));
        test::LogCapture log;
        // Both outcomes are allowed. On success (3, 3) lies in the red square covering 0 to 15 and
        // must be clear, while (40, 40) lies in the gradient and must be opaque. On refusal the
        // size message must be logged once.
        if (run(keyed, o, q)) {
            EXPECT_EQ(readBack(o, 3, 3).pixel.back(), 0) << q;
            EXPECT_EQ(readBack(o, 40, 40).pixel.back(), 255) << q;
        } else {
            EXPECT_EQ(log.count("Compress image: the output ("), 1);
        }
    }

    // A JPEG that cannot get smaller at a higher quality: refused with
    // both sizes, nothing written.
    const QString small = dir.file("small.jpg");
    // Noise stored at quality 20 takes more bytes when encoded again at 75, which triggers the
    // refusal.
    ASSERT_TRUE(save(noisy(200, 150), small, VImage::option()->set("Q", 20)));
    test::LogCapture log;
    EXPECT_FALSE(run(small, out("small.jpg"), 75));
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors()[0].startsWith("Compress image: the output ("))
        << log.errors()[0].toStdString();
    EXPECT_TRUE(log.errors()[0].contains(formatBytes(QFileInfo(small).size()))) << log.errors()[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(out("small.jpg")));
    // Also catches a leftover under a longer name that contains the output's name, not just the
    // final file.
    EXPECT_EQ(filesIn(dir.path()).filter("out-small").size(), 0);
}

TEST_F(Compress, AnimationsAndPagesStayInTheirOwnFormat)
{
    // Frames of noise, so the file is large enough to shrink.
    std::vector<VImage> frames;
    // Seeds 1 to 4 give each frame different noise.
    for (int i = 0; i < 4; ++i)
        frames.push_back(noisy(64, 48, i + 1));
    // One column of four 64 x 48 frames makes a 64 x 192 image. The copy gives an image of its
    // own, which libvips needs before metadata is changed.
    VImage anim = VImage::arrayjoin(frames, VImage::option()->set("across", 1)).copy();
    // Savers split the tall image by this height: 192 / 48 gives 4 pages. The delay list below has
    // one entry per page.
    anim.set("page-height", 48);
    anim.set("delay", std::vector<int>(4, 80));
    const QString gif = dir.file("anim.gif");
    const QString tif = dir.file("pages.tif");
    ASSERT_TRUE(save(anim, gif, VImage::option()->set("effort", 1)->set("dither", 0.0)));
    ASSERT_TRUE(save(anim, tif));
    // Content, not the name, gives the format.
    const QString named = dir.file("anim-as.png");
    QFile::copy(gif, named);
    for (const auto &[in, format] : {std::pair{gif, "GIF"}, std::pair{tif, "TIFF"}, std::pair{named, "GIF"}}) {
        SCOPED_TRACE(in.toStdString());
        const QString o = out(QFileInfo(in).fileName());
        ASSERT_TRUE(run(in, o, 50));
        // identify prints the format once per frame, so four repeats check both the format and
        // that no frame was lost.
        EXPECT_EQ(identify(o, "%m "), QString(format + QString(" ")).repeated(4));
    }
    const QString webp = dir.file("anim.webp");
    ASSERT_TRUE(save(anim, webp, VImage::option()->set("lossless", true)));
    ASSERT_TRUE(run(webp, out("anim.webp"), 50));
    const Read back = readBack(out("anim.webp"));
    EXPECT_EQ(back.pages, 4);
    EXPECT_EQ(back.loader, "webpload");
}

TEST_F(Compress, IconsAreRewrittenWithTheirEntries)
{
    // An ICO made by our icon maker, then compressed.
    const QString src = dir.file("src.png");
    // The source is larger than the biggest entry, 48, so no entry has to be enlarged.
    ASSERT_TRUE(save(rgb(64, 64), src));
    const QString ico = dir.file("icon.ico");
    ASSERT_TRUE(image2icon(src, ico, OrderedMap{{"sizes", QVariantList{16, 32, 48}}, {"outExt", ".ico"}}));
    ASSERT_TRUE(run(ico, out("icon.ico"), 50));
    // One width is printed per entry, so this checks the number of entries, their sizes and their
    // order.
    EXPECT_EQ(identify(out("icon.ico"), "%w "), "16 32 48 ");
}

TEST_F(Compress, BadInputFailsAndLeavesNothing)
{
    test::LogCapture log;
    const QString text = dir.file("notes.png");
    test::writeFile(text, "just some text\n");
    EXPECT_FALSE(run(text, out("notes.png"), 75));
    EXPECT_FALSE(run(dir.file("missing.png"), out("missing.png"), 75));
    const QString truncated = dir.file("cut.png");
    ASSERT_TRUE(save(rgb(300, 300), truncated));
    // Input and output are the same path, so the PNG is shortened in place.
    cutShort(truncated, truncated);
    EXPECT_FALSE(run(truncated, out("cut.png"), 75));
    EXPECT_FALSE(compressImage(text, out("q.png"), OrderedMap{{"quality", "high"}}));
    // The capture spans the four failing calls, and each must log its reason exactly once.
    EXPECT_EQ(log.count("Compress image: "), 4);
    EXPECT_EQ(filesIn(dir.path()).filter("out-").size(), 0);
}
