// Conversion, resizing and sizes on the real image library, with fixtures
// the tests make.
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

#include "common/testutil.h"
#include "imagefixtures.h"
#include "modules/images.h"

using namespace imgtest;
using vips::VImage;

namespace {

// One folder of every fixture the conversion cases use.
struct Fixtures
{
    test::TempDir dir;
    QString in(const char *name) const { return dir.file(QString("in/") + name); }
    QString out(const QString &name) const { return dir.file("out/" + name); }
    Fixtures()
    {
        QDir().mkpath(dir.file("in"));
        QDir().mkpath(dir.file("out"));
        VImage o = ramp(60, 40).copy();
        o.set(VIPS_META_ORIENTATION, 6);
        save(o, in("turned.jpg"));
        save(cmyk(30, 20), in("cmyk.jpg"));
        save(ramp(40, 30, 3), in("palette.png"), VImage::option()->set("palette", true));
        save(ramp(40, 30, 3, VIPS_FORMAT_USHORT), in("deep.png"));
        save(ramp(40, 30, 1), in("grey.png"));
        save(flat(40, 30, 200, 30, 30, 0), in("clear.png"));
        save(animation(32, 24, 3), in("anim.gif"));
        save(animation(32, 24, 3), in("anim.webp"));
        save(ramp(64, 48), in("photo.heic"));
        save(ramp(1, 1), in("dot.png"));
        save(ramp(20000, 100), in("strip.png"));
        save(ramp(50, 40), in("realpng.jpg"));
        makeIco(in("multi.ico"), {16, 48, 32}, {Qt::red, Qt::green, Qt::blue});
        makeIcns(in("family.icns"), {{"icp4", 16}, {"ic08", 256}, {"ic07", 128}});
        QImage bmp(30, 20, QImage::Format_RGB32);
        bmp.fill(Qt::darkCyan);
        bmp.save(in("plain.bmp"), "BMP");
        makeSvg(in("drawing.svg"), 50, 50);
        test::writeFile(in("text.jpg"), QByteArray("not a picture at all\n").repeated(20));
        // Text that the library's matrix reader would take for a picture.
        test::writeFile(in("matrix.jpg"), "2 2\n1 2\n3 4\n");
        const QByteArray jpeg = test::readFile(in("turned.jpg"));
        test::writeFile(in("cut.jpg"), jpeg.left(jpeg.size() / 2));
    }
};

const Fixtures &fixtures()
{
    static Fixtures f;
    return f;
}

} // namespace

TEST(ConvImage, EveryTargetFollowsTheModeRulesReadBack)
{
    const Fixtures &f = fixtures();
    struct Case
    {
        const char *input;
        const char *output;
        const char *loader;
        int width, height, bands;
        VipsBandFormat format;
    };
    const Case cases[] = {
        // JPEG targets: 8-bit sRGB, three bands, whatever came in.
        {"clear.png", "clear.jpg", "jpegload", 40, 30, 3, VIPS_FORMAT_UCHAR},
        {"grey.png", "grey.jpg", "jpegload", 40, 30, 3, VIPS_FORMAT_UCHAR},
        {"cmyk.jpg", "cmyk.JPEG", "jpegload", 30, 20, 3, VIPS_FORMAT_UCHAR},
        {"deep.png", "deep.Jpg", "jpegload", 40, 30, 3, VIPS_FORMAT_UCHAR},
        {"palette.png", "palette.jpg", "jpegload", 40, 30, 3, VIPS_FORMAT_UCHAR},
        // Other targets keep the bands.
        {"clear.png", "clear.webp", "webpload", 40, 30, 4, VIPS_FORMAT_UCHAR},
        {"clear.png", "clear.png", "pngload", 40, 30, 4, VIPS_FORMAT_UCHAR},
        {"grey.png", "grey.png", "pngload", 40, 30, 1, VIPS_FORMAT_UCHAR},
        {"deep.png", "deep.png", "pngload", 40, 30, 3, VIPS_FORMAT_USHORT},
        {"clear.png", "clear.heic", "heifload", 40, 30, 4, VIPS_FORMAT_UCHAR},
        {"photo.heic", "photo.png", "pngload", 64, 48, 3, VIPS_FORMAT_UCHAR},
        // First frame only (GIF frames load with alpha).
        {"anim.gif", "anim.png", "pngload", 32, 24, 4, VIPS_FORMAT_UCHAR},
        {"anim.webp", "anim.png", "pngload", 32, 24, 3, VIPS_FORMAT_UCHAR},
        // Icons give their largest entry; Qt reads ICO, ICNS and BMP.
        {"multi.ico", "multi.png", "pngload", 48, 48, 4, VIPS_FORMAT_UCHAR},
        {"family.icns", "family.png", "pngload", 256, 256, 4, VIPS_FORMAT_UCHAR},
        {"plain.bmp", "plain.webp", "webpload", 30, 20, 3, VIPS_FORMAT_UCHAR},
        // Content decides, not the name.
        {"realpng.jpg", "realpng.webp", "webpload", 50, 40, 3, VIPS_FORMAT_UCHAR},
        {"dot.png", "dot.jpg", "jpegload", 1, 1, 3, VIPS_FORMAT_UCHAR},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const QString out = f.out(QString::number(n++) + "-" + c.output);
        ASSERT_TRUE(convImage(f.in(c.input), out));
        const Read r = readBack(out, 0, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.loader, c.loader);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.bands, c.bands);
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.pages, 1);
    }
    // Alpha dropped without blending: the hidden colour is kept.
    const Read clear = readBack(f.out("0-clear.jpg"), 5, 5);
    EXPECT_NEAR(clear.pixel[0], 200, 12);
    EXPECT_NEAR(clear.pixel[1], 30, 12);
    // The ICO's largest entry is the green one, not the first (red) one.
    const Read ico = readBack(f.out("13-multi.png"), 3, 3);
    EXPECT_LT(ico.pixel[0], 10);
    EXPECT_GT(ico.pixel[1], 120);
    // The CMYK picture reads as the same colour, not inverted.
    const Read cm = readBack(f.out("2-cmyk.JPEG"), 3, 3);
    EXPECT_GT(cm.pixel[0], 150);
    EXPECT_LT(cm.pixel[1], 120);
    EXPECT_EQ(cm.interpretation, VIPS_INTERPRETATION_sRGB);
}

TEST(ConvImage, TurnedPhotoKeepsItsPixelsAndSaysSo)
{
    const Fixtures &f = fixtures();
    ASSERT_EQ(readBack(f.in("turned.jpg")).orientation, 6);
    for (const char *name : {"turned.jpg", "turned.webp", "turned.png", "turned.heic"}) {
        SCOPED_TRACE(name);
        const QString out = f.out(QString("o-") + name);
        ASSERT_TRUE(convImage(f.in("turned.jpg"), out));
        const Read r = readBack(out);
        EXPECT_EQ(r.width, 60);
        EXPECT_EQ(r.height, 40);
        EXPECT_TRUE(r.orientation == 0 || r.orientation == 1) << r.orientation;
    }
    ASSERT_TRUE(resizeImage(f.in("turned.jpg"), f.out("r-turned.jpg"), 30, 10));
    const Read r = readBack(f.out("r-turned.jpg"));
    EXPECT_EQ(r.width, 30);
    EXPECT_EQ(r.height, 10);
    EXPECT_TRUE(r.orientation == 0 || r.orientation == 1) << r.orientation;
}

TEST(ConvImage, BadInputFailsClearlyAndLeavesNothing)
{
    const Fixtures &f = fixtures();
    test::TempDir outDir;
    struct Case
    {
        QString input;
        const char *output;
    };
    const Case cases[] = {
        {f.in("text.jpg"), "text.png"},
        {f.in("matrix.jpg"), "matrix.png"},
        {f.in("cut.jpg"), "cut.png"},
        {f.in("drawing.svg"), "drawing.png"},
        {f.in("strip.png"), "strip.webp"},   // too wide for WebP
        {f.in("strip.png"), "strip.heic"},   // too wide for the HEIF decoder
        {f.in("missing.png"), "missing.png"},
        {f.in("dot.png"), "dot.nosuchformat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString() + " -> " + c.output);
        test::LogCapture log;
        EXPECT_FALSE(convImage(c.input, outDir.file(c.output)));
        const QStringList errors = log.errors();
        ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
        EXPECT_TRUE(errors[0].startsWith("Convert image: ")) << errors[0].toStdString();
        EXPECT_GT(errors[0].size(), int(strlen("Convert image: ")) + 5);
    }
    EXPECT_TRUE(filesIn(outDir.path()).isEmpty()) << filesIn(outDir.path()).join(", ").toStdString();

    // No folder, or one without rights: a clear failure, nothing written.
    test::LogCapture log;
    EXPECT_FALSE(convImage(f.in("dot.png"), outDir.file("no/such/folder/dot.png")));
    EXPECT_EQ(log.errors().size(), 1);
    // Root writes anywhere; the rights case holds for everyone else.
    if (geteuid() != 0) {
        QDir().mkpath(outDir.file("locked"));
        QFile::setPermissions(outDir.file("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(resizeImage(f.in("dot.png"), outDir.file("locked/dot.png"), 4, 4));
        QFile::setPermissions(outDir.file("locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_TRUE(filesIn(outDir.file("locked")).isEmpty());
        EXPECT_EQ(log.errors().size(), 2);
    }
}

TEST(ConvImage, ErrorTextsDoNotCarryOverFromOneFailureToTheNext)
{
    const Fixtures &f = fixtures();
    test::TempDir outDir;
    test::LogCapture log;
    EXPECT_FALSE(convImage(f.in("cut.jpg"), outDir.file("a.png")));
    EXPECT_FALSE(convImage(f.in("strip.png"), outDir.file("b.webp")));
    const QStringList errors = log.errors();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_FALSE(errors[1].contains("cut.jpg")) << errors[1].toStdString();
    EXPECT_FALSE(errors[1].contains("jpeg", Qt::CaseInsensitive)) << errors[1].toStdString();
}

TEST(ResizeImage, ExactSizesAndRefusedSizes)
{
    const Fixtures &f = fixtures();
    test::TempDir outDir;
    save(ramp(400, 300, 4), outDir.file("src.png"));
    struct Case
    {
        QString input;
        const char *output;
        int w, h;
        int bands;
    };
    const Case cases[] = {
        {outDir.file("src.png"), "a.png", 100, 100, 4},
        {outDir.file("src.png"), "b.png", 400, 300, 4},
        {outDir.file("src.png"), "c.webp", 37, 613, 4},
        {outDir.file("src.png"), "d.png", 1, 1, 4},
        {f.in("dot.png"), "e.png", 33, 7, 3},
        {f.in("anim.gif"), "f.gif", 64, 12, 0},
        {f.in("grey.png"), "g.jpg", 13, 17, 1},
        {f.in("deep.png"), "h.png", 20, 15, 3},
        {f.in("plain.bmp"), "i.bmp", 15, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        ASSERT_TRUE(resizeImage(c.input, outDir.file(c.output), c.w, c.h));
        const Read r = readBack(outDir.file(c.output));
        if (QString(c.output).endsWith(".bmp")) {
            EXPECT_EQ(QImage(outDir.file(c.output)).size(), QSize(c.w, c.h));
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.height, c.h);
        EXPECT_EQ(r.pages, 1);
        if (c.bands) {
            EXPECT_EQ(r.bands, c.bands);
        }
    }
    // The 16-bit source stays 16-bit.
    EXPECT_EQ(readBack(outDir.file("h.png")).format, VIPS_FORMAT_USHORT);

    for (const auto &[w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {5, -3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        test::LogCapture log;
        EXPECT_FALSE(resizeImage(outDir.file("src.png"), outDir.file("bad.png"), w, h));
        ASSERT_EQ(log.errors().size(), 1);
        EXPECT_TRUE(log.errors()[0].startsWith("Resize image: ")) << log.errors()[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(outDir.file("bad.png")));
    }
    test::LogCapture log;
    EXPECT_FALSE(resizeImage(outDir.file("src.png"), outDir.file("wide.webp"), 20000, 10));
    EXPECT_FALSE(resizeImage(outDir.file("src.png"), outDir.file("wide.heic"), 16385, 10));
    EXPECT_EQ(log.errors().filter("Resize image: ").size(), 2);
    EXPECT_FALSE(QFileInfo::exists(outDir.file("wide.webp")));
    EXPECT_FALSE(QFileInfo::exists(outDir.file("wide.heic")));
    EXPECT_EQ(filesIn(outDir.path()).filter(QRegularExpression("^\\.")).size(), 0);
}

TEST(ImageMeta, SizesFromHeadersWithQtAsFallback)
{
    const Fixtures &f = fixtures();
    struct Case
    {
        const char *input;
        QSize size;
        int errors;
    };
    const Case cases[] = {
        {"turned.jpg", {60, 40}, 0},  {"realpng.jpg", {50, 40}, 0}, {"photo.heic", {64, 48}, 0},
        {"anim.gif", {32, 24}, 0},    {"multi.ico", {48, 48}, 0},   {"family.icns", {256, 256}, 0},
        {"plain.bmp", {30, 20}, 0},   {"strip.png", {20000, 100}, 0},
        {"drawing.svg", {50, 50}, 1}, {"text.jpg", {-1, -1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        test::LogCapture log;
        const OrderedMap m = getImgMeta(f.in(c.input));
        EXPECT_EQ(m.keys(), QStringList{"resolution"});
        EXPECT_EQ(m.value("resolution").toSize(), c.size);
        EXPECT_EQ(log.errors().size(), c.errors);
        if (c.errors) {
            EXPECT_TRUE(log.errors()[0].startsWith("Get image meta with vips: "));
        }
    }
}

TEST(ImageCache, ARewrittenFileIsReadAgain)
{
    test::TempDir dir;
    const QString path = dir.file("same.png");
    ASSERT_TRUE(save(flat(20, 20, 255, 0, 0), path));
    ASSERT_TRUE(convImage(path, dir.file("first.png")));
    ASSERT_TRUE(createThumbnail(path, dir.file("first.thumbnail.png")));
    EXPECT_EQ(getImgMeta(path).value("resolution").toSize(), QSize(20, 20));
    // Same path, same size, new pixels; then a new size.
    ASSERT_TRUE(save(flat(20, 20, 0, 0, 255), path));
    ASSERT_TRUE(convImage(path, dir.file("second.png")));
    ASSERT_TRUE(createThumbnail(path, dir.file("second.thumbnail.png")));
    EXPECT_GT(readBack(dir.file("first.png")).pixel[0], 200);
    EXPECT_LT(readBack(dir.file("second.png")).pixel[0], 50);
    EXPECT_GT(readBack(dir.file("second.png")).pixel[2], 200);
    EXPECT_GT(readBack(dir.file("second.thumbnail.png")).pixel[2], 200);
    ASSERT_TRUE(save(flat(30, 10, 0, 255, 0), path));
    EXPECT_EQ(getImgMeta(path).value("resolution").toSize(), QSize(30, 10));
}

TEST(ImageThreads, WorkersRunInParallelAndReleaseTheirState)
{
    const Fixtures &f = fixtures();
    test::TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            if (convImage(f.in("photo.heic"), dir.file(QString("t%1.jpg").arg(i)))
                && !convImage(f.in("text.jpg"), dir.file(QString("u%1.png").arg(i))))
                ++ok;
            releaseImageThread();
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"t0.jpg", "t1.jpg", "t2.jpg", "t3.jpg"}));
}
