// Conversion, resizing and sizes on the real image library, with fixtures
// the tests make.
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include <unistd.h>

#include "common/testutil.h"
#include "imagefixtures.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"
#include "modules/core/process.h"

using namespace imgtest;

namespace {

// The colour type a PNG was written with (3: palette).
QString colourType(const QString &path)
{
    // Asks for the type stored in the file's own header, since ImageMagick may hold the decoded
    // picture in another form.
    return identify(path, QStringLiteral("%[png:IHDR.color-type-orig]"));
}

// The EXIF preview a file carries; null when none.
QImage exifPreview(const QString &path)
{
    const ProcResult r =
        runProcess(QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-b"), QStringLiteral("-ThumbnailImage"), path});
    // A file without a preview makes exiftool print nothing, and empty data yields a null image.
    return QImage::fromData(r.out);
}

// One folder of every fixture the conversion cases use.
struct Fixtures
{
    // Inputs and outputs live in two subfolders of one temporary folder, so a conversion can keep
    // its input's name without overwriting it.
    test::TempDir dir;
    QString in(const char *name) const { return dir.file(QString("in/") + name); }
    QString out(const QString &name) const { return dir.file("out/" + name); }
    // Results of the writers are not checked here, because save and its kin already record a test
    // failure themselves.
    Fixtures()
    {
        QDir().mkpath(dir.file("in"));
        QDir().mkpath(dir.file("out"));
        VImage o = ramp(60, 40).copy();
        // Only the orientation tag is added, with no preview; phone.jpg below is the one that also
        // carries a preview.
        o.set(VIPS_META_ORIENTATION, 6);
        save(o, in("turned.jpg"));
        save(cmyk(30, 20), in("cmyk.jpg"));
        save(ramp(40, 30, 3), in("palette.png"), VImage::option()->set("palette", true));
        save(ramp(40, 30, 3, VIPS_FORMAT_USHORT), in("deep.png"));
        save(ramp(40, 30, 1), in("grey.png"));
        // Fully transparent over a strong red, so a conversion that merely drops alpha would bring
        // the red out.
        save(flat(40, 30, 200, 30, 30, 0), in("clear.png"));
        save(flat(40, 30, 0, 0, 0, 128), in("veil.png"));
        makePhonePhoto(in("phone.jpg"));
        save(animation(32, 24, 3).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
             in("pages.tif"));
        save(animation(32, 24, 3), in("anim.gif"));
        save(animation(32, 24, 3), in("anim.webp"));
        save(ramp(64, 48), in("photo.heic"));
        save(ramp(1, 1), in("dot.png"));
        // Wider than WebP's limit of 16383 pixels, yet an ordinary picture for PNG.
        save(ramp(20000, 100), in("strip.png"));
        // PNG data under a JPEG name, to show whether a reader trusts the name or the content.
        saveAs(ramp(50, 40), in("realpng.jpg"), ".png");
        // The largest icon sits in the middle of the list, so picking either the first or the last
        // entry gives the wrong size and colour. The ICNS family below is arranged the same way.
        makeIco(in("multi.ico"), {16, 48, 32}, {Qt::red, Qt::green, Qt::blue});
        makeIcns(in("family.icns"), {{"icp4", 16}, {"ic08", 256}, {"ic07", 128}});
        makeBmp(in("plain.bmp"), 30, 20);
        makeSvg(in("drawing.svg"), 50, 50);
        test::writeFile(in("text.jpg"), QByteArray("not a picture at all\n").repeated(20));
        // Text that the library's matrix reader would take for a picture.
        test::writeFile(in("matrix.jpg"), "2 2\n1 2\n3 4\n");
        // Half of a good JPEG: the header still reads and the pixels run out. It has to come after
        // turned.jpg is written.
        cutShort(in("turned.jpg"), in("cut.jpg"));
    }
};

// Built on first use and shared by the tests that follow, so none may change a file under in/.
// Outputs share one folder as well, which is why each test gives its names a prefix of its own.
const Fixtures &fixtures()
{
    static Fixtures f;
    return f;
}

} // namespace

// Each row is converted, then read back from disk, so the checks see what was really written. The
// loader name comes from the file's content and so proves the format, mixed-case endings included.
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
    // The order of the rows matters: the checks after the loop open outputs by number, such as 14
    // for the palette PNG, 17 for the icon and 21 for the drawing. A new row belongs at the end,
    // or those names must change too.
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
        // An 8-bit input stays 8-bit; HEIF gets 8 bits from 16.
        {"cmyk.jpg", "cmyk.png", "pngload", 30, 20, 3, VIPS_FORMAT_UCHAR},
        {"cmyk.jpg", "cmyk.webp", "webpload", 30, 20, 3, VIPS_FORMAT_UCHAR},
        {"deep.png", "deep.heic", "heifload", 40, 30, 3, VIPS_FORMAT_UCHAR},
        {"palette.png", "palette.png", "pngload", 40, 30, 3, VIPS_FORMAT_UCHAR},
        // First frame only (GIF frames load with alpha).
        {"anim.gif", "anim.png", "pngload", 32, 24, 4, VIPS_FORMAT_UCHAR},
        {"anim.webp", "anim.png", "pngload", 32, 24, 3, VIPS_FORMAT_UCHAR},
        // Icons give their largest entry; Qt reads ICO, ICNS and BMP.
        {"multi.ico", "multi.png", "pngload", 48, 48, 4, VIPS_FORMAT_UCHAR},
        {"family.icns", "family.png", "pngload", 256, 256, 4, VIPS_FORMAT_UCHAR},
        {"plain.bmp", "plain.webp", "webpload", 30, 20, 3, VIPS_FORMAT_UCHAR},
        {"plain.bmp", "plain.jpg", "jpegload", 30, 20, 3, VIPS_FORMAT_UCHAR},
        // An SVG is drawn at its own size.
        {"drawing.svg", "drawing.png", "pngload", 50, 50, 4, VIPS_FORMAT_UCHAR},
        {"drawing.svg", "drawing.jpg", "jpegload", 50, 50, 3, VIPS_FORMAT_UCHAR},
        // Content decides, not the name.
        {"realpng.jpg", "realpng.webp", "webpload", 50, 40, 3, VIPS_FORMAT_UCHAR},
        {"dot.png", "dot.jpg", "jpegload", 1, 1, 3, VIPS_FORMAT_UCHAR},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        // The running number keeps outputs apart where two rows use the same name, as both
        // animations do with anim.png.
        const QString out = f.out(QString::number(n++) + "-" + c.output);
        // A failure ends the test here, since the later checks rely on these files.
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
    // Transparency becomes white, not the hidden colour.
    const Read clear = readBack(f.out("0-clear.jpg"), 5, 5);
    // An exact match is possible in a JPEG because the whole picture is one flat white.
    EXPECT_EQ(clear.pixel, (std::vector<double>{255, 255, 255}));
    // The palette PNG stays a palette PNG.
    EXPECT_EQ(colourType(f.out("14-palette.png")), "3");
    // The SVG's own colour.
    const Read svg = readBack(f.out("21-drawing.png"), 25, 25);
    // The drawing is filled with #2080f0, so blue is 0xf0 = 240 and the centre is opaque.
    EXPECT_NEAR(svg.pixel[2], 0xf0, 3);
    EXPECT_EQ(svg.pixel[3], 255);
    // The ICO's largest entry is the green one, not the first (red) one.
    const Read ico = readBack(f.out("17-multi.png"), 3, 3);
    EXPECT_LT(ico.pixel[0], 10);
    EXPECT_GT(ico.pixel[1], 120);
    // The CMYK picture reads as the same colour, not inverted.
    const Read cm = readBack(f.out("2-cmyk.JPEG"), 3, 3);
    // The inks are 0, 200, 200 and 20: without cyan red stays high, and the magenta holds green
    // down. Inverted inks would put full cyan there and turn red dark.
    EXPECT_GT(cm.pixel[0], 150);
    EXPECT_LT(cm.pixel[1], 120);
    EXPECT_EQ(cm.interpretation, VIPS_INTERPRETATION_sRGB);
}

TEST(ConvImage, TurnedPhotoComesOutUprightEverywhere)
{
    const Fixtures &f = fixtures();
    // Checks the fixture first: without the tag, or already stored upright, the rest would pass
    // while proving nothing.
    ASSERT_EQ(readBack(f.in("phone.jpg")).orientation, 6);
    ASSERT_EQ(readBack(f.in("phone.jpg")).width, 60);
    // Stored dark on the left: shown dark at the top, bright at the bottom.
    auto upright = [](const QString &path, QSize size, bool tag) {
        SCOPED_TRACE(path.toStdString());
        const Read r = readBack(path);
        // Inside a lambda this leaves only the lambda, so the test goes on with the next file.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(QSize(r.width, r.height), size);
        // Where EXIF travels, it says "as stored".
        const QString tagText = runProcess(QStringLiteral("/usr/bin/exiftool"),
                                           {QStringLiteral("-n"), QStringLiteral("-s3"), QStringLiteral("-Orientation"), path})
                                    .outText()
                                    .trimmed();
        // With `tag` set the orientation must be present and 1. Otherwise it must be 1 where the
        // output has EXIF, and missing where it has none; a leftover 6 would make viewers turn the
        // picture a second time.
        if (tag || r.exif) {
            EXPECT_EQ(tagText, "1");
        } else {
            EXPECT_EQ(tagText, "");
        }
        // Blue carries the full ramp. Upright, row 1 comes from stored column 1, about 4, and row
        // 58 of 60 from column 58, about 251. Unturned, the pixel at (20, 1) would be about 86 and
        // fail.
        EXPECT_LT(readBack(path, size.width() / 2, 1).pixel[2], 40);
        EXPECT_GT(readBack(path, size.width() / 2, size.height() - 2).pixel[2], 150);
        // No preview lying on its side.
        const QImage preview = exifPreview(path);
        // An output may drop the preview altogether. One that keeps it must have turned it from 24
        // x 16 to a tall picture.
        if (!preview.isNull()) {
            EXPECT_GT(preview.height(), preview.width());
        }
    };
    ASSERT_EQ(exifPreview(f.in("phone.jpg")).size(), QSize(24, 16));
    for (const char *name : {"phone.jpg", "phone.webp", "phone.png", "phone.heic"}) {
        const QString out = f.out(QString("o-") + name);
        ASSERT_TRUE(convImage(f.in("phone.jpg"), out)) << name;
        // Only the JPEG is required to carry the tag; for the others the helper goes by what the
        // file holds.
        upright(out, {40, 60}, QString(name).endsWith(".jpg"));
    }
    // The size asked for is in upright terms: 20 x 30 keeps the proportions of the 40 x 60 picture
    // as shown.
    ASSERT_TRUE(resizeImage(f.in("phone.jpg"), f.out("r-phone.jpg"), 20, 30));
    upright(f.out("r-phone.jpg"), {20, 30}, true);
    ASSERT_TRUE(compressImage(f.in("phone.jpg"), f.out("c-phone.jpg"), OrderedMap{{"quality", 50}}));
    upright(f.out("c-phone.jpg"), {40, 60}, true);
    // The thumbnail and the size are the upright ones too.
    ASSERT_TRUE(createThumbnail(f.in("phone.jpg"), f.out("t-phone.jpg"), QSize(20, 20)));
    const Read thumb = readBack(f.out("t-phone.jpg"));
    // Fitting 40 x 60 into 20 x 20 gives about 13 x 20. Fitted as stored it would be 20 x 13 and
    // fail both checks.
    EXPECT_GE(thumb.height, 19);
    EXPECT_LT(thumb.width, 15);
    EXPECT_GT(readBack(f.out("t-phone.jpg"), thumb.width / 2, thumb.height - 2).pixel[2], 120);
    EXPECT_EQ(getImgMeta(f.in("phone.jpg")).value("resolution").toSize(), QSize(40, 60));
    // The input is never changed.
    EXPECT_EQ(readBack(f.in("phone.jpg")).orientation, 6);
}

TEST(ConvImage, TransparencyBlendsOntoWhiteOnlyWhereTheFormatHasNoAlpha)
{
    const Fixtures &f = fixtures();
    // One target for each of two formats without alpha, both read through Qt so that one check
    // serves them.
    for (const char *target : {"veil.jpg", "veil.bmp"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(convImage(f.in("veil.png"), f.out(QString("b-") + target)));
        // Black at half opacity over white.
        const QImage img(f.out(QString("b-") + target));
        ASSERT_FALSE(img.isNull());
        EXPECT_FALSE(img.hasAlphaChannel());
        // Black at alpha 128 over white leaves 255 - 128 = 127. The margin covers rounding and
        // JPEG loss.
        EXPECT_NEAR(qRed(img.pixel(3, 3)), 127, 4);
        EXPECT_NEAR(qGreen(img.pixel(3, 3)), 127, 4);
    }
    ASSERT_TRUE(convImage(f.in("veil.png"), f.out("b-veil.webp")));
    const Read webp = readBack(f.out("b-veil.webp"), 3, 3);
    EXPECT_EQ(webp.bands, 4);
    // WebP holds alpha, so the half opacity must survive rather than be blended away.
    EXPECT_NEAR(webp.pixel[3], 128, 2);
}

TEST(ConvImage, FramesAndPagesAreKeptWhereTheFormatHoldsThem)
{
    const Fixtures &f = fixtures();
    struct Case
    {
        const char *input, *output;
        int pages;
        const char *note; // logged when frames are left out
    };
    const Case cases[] = {
        {"anim.gif", "anim.webp", 3, nullptr},
        {"anim.webp", "anim.gif", 3, nullptr},
        {"anim.gif", "anim.jpg", 1, "Convert image: only the first frame of 3 was written: "},
        {"anim.webp", "anim.heic", 1, "Convert image: only the first frame of 3 was written: "},
        {"pages.tif", "pages.png", 1, "Convert image: only the first page of 3 was written: "},
        {"pages.tif", "pages.tif", 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const QString out = f.out(QString("f-") + c.output);
        // A fresh capture for each row, so the count below covers this conversion alone.
        test::LogCapture log;
        ASSERT_TRUE(convImage(f.in(c.input), out));
        const Read r = readBack(out);
        EXPECT_EQ(r.pages, c.pages);
        // Opened without asking for all pages, a file shows just its first one, so the size is a
        // single frame's and the frame count comes from the metadata.
        EXPECT_EQ(QSize(r.width, r.height), QSize(32, 24));
        // Where frames are lost the exact note must appear once. Where all are kept, no note with
        // the common beginning may appear at all.
        EXPECT_EQ(log.count(c.note ? c.note : "Convert image: only"), c.note ? 1 : 0) << log.lines().join("\n").toStdString();
    }
    // Each frame keeps its own colour.
    const VImage all = allFrames(f.out("f-anim.webp"));
    // Row 2 * 24 + 5 lies in the third frame, whose red is 40 * 2 = 80. Repeated or reordered
    // frames would miss it.
    EXPECT_NEAR(all.getpoint(5, 24 * 2 + 5)[0], 80, 6);
    // A resize keeps the frames too.
    ASSERT_TRUE(resizeImage(f.in("pages.tif"), f.out("r-pages.tif"), 16, 12));
    EXPECT_EQ(readBack(f.out("r-pages.tif")).pages, 3);
}

TEST(ConvImage, BadInputFailsClearlyAndLeavesNothing)
{
    const Fixtures &f = fixtures();
    // A folder of its own, not the shared output folder, so that it can be checked for being empty
    // at the end.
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
        // Exactly one line per failure: neither silence nor the same fault told twice.
        ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
        EXPECT_TRUE(errors[0].startsWith("Convert image: ")) << errors[0].toStdString();
        // More than five characters must follow the prefix, so a message without a cause does not
        // pass.
        EXPECT_GT(errors[0].size(), int(strlen("Convert image: ")) + 5);
    }
    // The listing includes hidden files, so a half-written temporary file would be caught too.
    EXPECT_TRUE(filesIn(outDir.path()).isEmpty()) << filesIn(outDir.path()).join(", ").toStdString();

    // No folder, or one without rights: a clear failure, nothing written.
    test::LogCapture log;
    // The missing folders are not created on the way; the conversion must fail instead.
    EXPECT_FALSE(convImage(f.in("dot.png"), outDir.file("no/such/folder/dot.png")));
    EXPECT_EQ(log.errors().size(), 1);
    // Root writes anywhere; the rights case holds for everyone else.
    if (geteuid() != 0) {
        QDir().mkpath(outDir.file("locked"));
        // Readable and searchable but not writable, so the folder opens and only creating a file
        // fails.
        QFile::setPermissions(outDir.file("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(resizeImage(f.in("dot.png"), outDir.file("locked/dot.png"), 4, 4));
        // Write permission is given back so that the folder can be cleaned up. The check before it
        // is an EXPECT, which lets the test reach this line even when it fails.
        QFile::setPermissions(outDir.file("locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_TRUE(filesIn(outDir.file("locked")).isEmpty());
        // The capture also holds the failure from the missing folder, hence two.
        EXPECT_EQ(log.errors().size(), 2);
    }
}

TEST(ConvImage, ErrorTextsDoNotCarryOverFromOneFailureToTheNext)
{
    const Fixtures &f = fixtures();
    test::TempDir outDir;
    test::LogCapture log;
    // The order matters: a JPEG decoding failure comes first, then a PNG to WebP failure with no
    // JPEG involved. Any mention of jpeg in the second message can only be left over from the
    // first.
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
    // A 4:3 source with alpha, so the 100 x 100 case shows that the size is taken exactly, not
    // fitted to the proportions.
    save(ramp(400, 300, 4), outDir.file("src.png"));
    struct Case
    {
        QString input;
        const char *output;
        int w, h;
        // 0 means the band count is not checked.
        int bands;
    };
    // The sizes cover shrinking, enlarging, both at once (37 x 613), no change, and a single pixel
    // as source and as result. Grey stays one band in a resized JPEG, whereas convImage writes
    // three.
    const Case cases[] = {
        {outDir.file("src.png"), "a.png", 100, 100, 4},
        {outDir.file("src.png"), "b.png", 400, 300, 4},
        {outDir.file("src.png"), "c.webp", 37, 613, 4},
        {outDir.file("src.png"), "d.png", 1, 1, 4},
        {f.in("dot.png"), "e.png", 33, 7, 3},
        {f.in("anim.gif"), "f.gif", 64, 12, 0},
        {f.in("drawing.svg"), "j.png", 20, 10, 4},
        {f.in("palette.png"), "k.png", 20, 15, 3},
        {f.in("grey.png"), "g.jpg", 13, 17, 1},
        {f.in("deep.png"), "h.png", 20, 15, 3},
        {f.in("plain.bmp"), "i.bmp", 15, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        ASSERT_TRUE(resizeImage(c.input, outDir.file(c.output), c.w, c.h));
        const Read r = readBack(outDir.file(c.output));
        // BMP is measured through Qt, and the checks on libvips metadata are skipped for it.
        if (QString(c.output).endsWith(".bmp")) {
            EXPECT_EQ(QImage(outDir.file(c.output)).size(), QSize(c.w, c.h));
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.height, c.h);
        // Animations keep every frame.
        EXPECT_EQ(r.pages, QString(c.output).endsWith(".gif") ? 3 : 1);
        if (c.bands) {
            EXPECT_EQ(r.bands, c.bands);
        }
    }
    // The 16-bit source stays 16-bit, the palette one a palette.
    EXPECT_EQ(readBack(outDir.file("h.png")).format, VIPS_FORMAT_USHORT);
    EXPECT_EQ(colourType(outDir.file("k.png")), "3");

    // Zero and negative values are tried in each direction separately, so checking only one of the
    // two would not be enough to pass.
    for (const auto &[w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {5, -3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        test::LogCapture log;
        EXPECT_FALSE(resizeImage(outDir.file("src.png"), outDir.file("bad.png"), w, h));
        ASSERT_EQ(log.errors().size(), 1);
        EXPECT_TRUE(log.errors()[0].startsWith("Resize image: ")) << log.errors()[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(outDir.file("bad.png")));
    }
    test::LogCapture log;
    // Both widths are too large for their formats: WebP ends at 16383 pixels, and 16385 is just
    // above 16384. The source is small, so it is the requested size that must be refused.
    EXPECT_FALSE(resizeImage(outDir.file("src.png"), outDir.file("wide.webp"), 20000, 10));
    EXPECT_FALSE(resizeImage(outDir.file("src.png"), outDir.file("wide.heic"), 16385, 10));
    EXPECT_EQ(log.errors().filter("Resize image: ").size(), 2);
    EXPECT_FALSE(QFileInfo::exists(outDir.file("wide.webp")));
    EXPECT_FALSE(QFileInfo::exists(outDir.file("wide.heic")));
    // The folder holds good outputs by now, so instead of being empty it must have no hidden
    // leftovers.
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
    // Both turned photos are stored 60 x 40 and must report 40 x 60. Text gives the invalid size
    // (-1, -1) and one logged error.
    const Case cases[] = {
        {"turned.jpg", {40, 60}, 0},  {"phone.jpg", {40, 60}, 0},  {"realpng.jpg", {50, 40}, 0}, {"photo.heic", {64, 48}, 0},
        {"anim.gif", {32, 24}, 0},    {"multi.ico", {48, 48}, 0},   {"family.icns", {256, 256}, 0},
        {"plain.bmp", {30, 20}, 0},   {"strip.png", {20000, 100}, 0},
        {"drawing.svg", {50, 50}, 0}, {"text.jpg", {-1, -1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        test::LogCapture log;
        const OrderedMap m = getImgMeta(f.in(c.input));
        // The key is there even when reading fails, so a caller has to judge the size and not the
        // key's presence.
        EXPECT_EQ(m.keys(), QStringList{"resolution"});
        EXPECT_EQ(m.value("resolution").toSize(), c.size);
        EXPECT_EQ(log.errors().size(), c.errors);
        if (c.errors) {
            EXPECT_TRUE(log.errors()[0].startsWith("Get image meta with vips: "));
        }
    }
}

// libvips remembers recent operations by their arguments, the file name among them. A file
// rewritten under the same name could therefore be answered with its old pixels.
TEST(ImageCache, ARewrittenFileIsReadAgain)
{
    test::TempDir dir;
    const QString path = dir.file("same.png");
    ASSERT_TRUE(save(flat(20, 20, 255, 0, 0), path));
    // These three calls read the red picture through each path, so that anything remembered by
    // name is in place before the rewrite.
    ASSERT_TRUE(convImage(path, dir.file("first.png")));
    ASSERT_TRUE(createThumbnail(path, dir.file("first.thumbnail.png")));
    EXPECT_EQ(getImgMeta(path).value("resolution").toSize(), QSize(20, 20));
    // Same path, same size, new pixels; then a new size.
    ASSERT_TRUE(save(flat(20, 20, 0, 0, 255), path));
    ASSERT_TRUE(convImage(path, dir.file("second.png")));
    ASSERT_TRUE(createThumbnail(path, dir.file("second.thumbnail.png")));
    // Shows that the first output really was red, so the blue ones after it come from reading the
    // file again.
    EXPECT_GT(readBack(dir.file("first.png")).pixel[0], 200);
    EXPECT_LT(readBack(dir.file("second.png")).pixel[0], 50);
    EXPECT_GT(readBack(dir.file("second.png")).pixel[2], 200);
    EXPECT_GT(readBack(dir.file("second.thumbnail.png")).pixel[2], 200);
    // A changed size tests the metadata path, which the equal-sized rewrite could not.
    ASSERT_TRUE(save(flat(30, 10, 0, 255, 0), path));
    EXPECT_EQ(getImgMeta(path).value("resolution").toSize(), QSize(30, 10));
}

TEST(ImageThreads, WorkersRunInParallelAndReleaseTheirState)
{
    // Built before any thread starts, so the fixtures and their checks run on the test's own
    // thread.
    const Fixtures &f = fixtures();
    test::TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // One success and one failure per thread: the count rises only if the photo converts
            // and the text is refused, so errors are exercised in parallel too.
            if (convImage(f.in("photo.heic"), dir.file(QString("t%1.jpg").arg(i)))
                && !convImage(f.in("text.jpg"), dir.file(QString("u%1.png").arg(i))))
                ++ok;
            // Runs on the worker itself, as its last step, because the state to release belongs to
            // that thread.
            releaseImageThread();
        });
    // Every thread must be joined before the counter is read and before the locals they captured
    // by reference go away.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"t0.jpg", "t1.jpg", "t2.jpg", "t3.jpg"}));
}

TEST(ConvImage, ADamagedInputIsNamedAsTheFaultNeverATemporaryFile)
{
    test::TempDir dir;
    QStringList inputs;
    // At 50 percent the damage shows early; at 95 most of the picture decodes first, so the fault
    // can appear when output is already under way. With two formats this makes four inputs.
    for (const int percent : {50, 95}) {
        for (const char *ext : {".png", ".jpg"}) {
            const QString path = dir.file(QString("cut%1").arg(percent) + ext);
            ASSERT_TRUE(save(rgb(400, 300), path));
            cutShort(path, path, percent / 100.0);
            inputs << path;
        }
    }
    const std::function<bool(const QString &, const QString &)> jobs[] = {
        [](const QString &in, const QString &out) { return convImage(in, out + ".png"); },
        [](const QString &in, const QString &out) { return convImage(in, out + ".webp"); },
        [](const QString &in, const QString &out) { return convImage(in, out + ".jpg"); },
        [](const QString &in, const QString &out) { return resizeImage(in, out + ".png", 40, 30); },
        [](const QString &in, const QString &out) { return compressImage(in, out + in.right(4), {}); },
    };
    for (const QString &in : inputs) {
        for (const auto &job : jobs) {
            test::LogCapture log;
            EXPECT_FALSE(job(in, dir.file("out")));
            const QStringList errors = log.errors();
            ASSERT_EQ(errors.size(), 1) << qPrintable(in);
            const QString line = errors[0];
            // The first colon closes the job's own prefix, as in "Convert image: "; what follows
            // must begin with the input's path.
            const qsizetype colon = line.indexOf(": ");
            // The input first, then what is wrong with it.
            EXPECT_TRUE(line.mid(colon + 2).startsWith(in + ": ")) << qPrintable(line);
            EXPECT_TRUE(line.contains("damaged or cut short")) << qPrintable(line);
            EXPECT_FALSE(line.contains("katmp")) << qPrintable(line);
            // The read fails while the output is being made, so the saver may complain as well.
            // That complaint would point at the wrong file.
            EXPECT_FALSE(line.contains("unable to write")) << qPrintable(line);
        }
    }
    // Inputs and outputs share this folder, so after twenty failed runs it must hold the four
    // inputs and nothing more.
    EXPECT_EQ(filesIn(dir.path()).size(), inputs.size()) << qPrintable(filesIn(dir.path()).join(' '));
}

TEST(ConvImage, ACmykPhotoWithItsOwnProfileKeepsItsColours)
{
    initImages();
    test::TempDir dir;
    // A CMYK JPEG carrying the profile it was separated with.
    const QString in = dir.file("print.jpg");
    // Uses libvips' built-in CMYK profile, which the result carries along into the JPEG.
    const VImage separated = rgb(96, 64).icc_transform("cmyk");
    ASSERT_EQ(separated.interpretation(), VIPS_INTERPRETATION_CMYK);
    ASSERT_TRUE(save(separated, in, VImage::option()->set("Q", 98)));
    // The reference is made from the saved file, not from the RGB original, so colours lost to the
    // inks or to JPEG are in both pictures and do not count as errors.
    const VImage reference = VImage::new_from_file(QFile::encodeName(in).constData())
                                 .icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));

    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> run;
    };
    const Case cases[] = {
        {"converted.png", [&](const QString &out) { return convImage(in, out); }},
        {"converted.bmp", [&](const QString &out) { return convImage(in, out); }},
        {"resized.png", [&](const QString &out) { return resizeImage(in, out, 96, 64); }},
    };
    for (const Case &c : cases) {
        const QString out = dir.file(c.name);
        ASSERT_TRUE(c.run(out)) << c.name;
        const VImage got = out.endsWith(".bmp") ? imageio::fromQImage(QImage(out))
                                                : VImage::new_from_file(QFile::encodeName(out).constData());
        EXPECT_EQ(got.format(), VIPS_FORMAT_UCHAR) << c.name;
        EXPECT_EQ(got.interpretation(), VIPS_INTERPRETATION_sRGB) << c.name;
        // 40 dB allows a typical error of about 2.5 in 255; ignoring the profile would shift the
        // colours much further.
        EXPECT_GE(psnr(got, reference), 40.0) << c.name;
    }
}

namespace {

// The colour space an ICC profile names ("RGB ", "GRAY", ...).
QByteArray profileSpace(const VImage &img)
{
    const void *data = nullptr;
    size_t len = 0;
    // The colour space is at bytes 16 to 19 of a profile, so anything shorter than 20 bytes is
    // turned away, and a picture without a profile gives an empty result.
    if (img.get_typeof(VIPS_META_ICC_NAME) == 0
        || vips_image_get_blob(img.get_image(), VIPS_META_ICC_NAME, &data, &len) != 0 || len < 20)
        return {};
    // The image still owns the data, so the four bytes are copied out.
    return QByteArray(static_cast<const char *>(data) + 16, 4);
}

} // namespace

TEST(ConvImage, ColoursGoThroughEveryProfile)
{
    initImages();
    test::TempDir dir;
    // An Adobe RGB photo, and a grey one whose profile is linear (its
    // numbers read as sRGB grey would be far too dark).
    const QString adobe = dir.file("adobe.jpg");
    // The patches keep their numbers and are only labelled Adobe RGB, so reading them as sRGB
    // gives visibly different colours.
    ASSERT_TRUE(save(withProfile(patches(96, 64), adobeRgbProfile()), adobe, VImage::option()->set("Q", 95)));
    const QString grey = dir.file("grey.jpg");
    // With gamma 1.0 the stored value 128 means about half the light, which sRGB writes as 188.
    ASSERT_TRUE(save(withProfile(ramp(96, 64, 1), greyProfile(1.0)), grey, VImage::option()->set("Q", 95)));
    // Makes sure the grey profile survived saving; without it the grey cases would prove nothing.
    ASSERT_EQ(profileSpace(VImage::new_from_file(QFile::encodeName(grey).constData())), "GRAY");
    // A 16-bit wide-gamut PNG with alpha, as raw developers write.
    const QString deep = dir.file("deep.png");
    // The factor 257 stretches 8 bits to 16, turning 200 into 51400, and the added alpha of 65535
    // is fully opaque.
    const VImage deepPixels = (patches(96, 64).cast(VIPS_FORMAT_USHORT) * 257).bandjoin_const({65535});
    ASSERT_TRUE(save(withProfile(deepPixels.cast(VIPS_FORMAT_USHORT)
                                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
                                 adobeRgbProfile()),
                     deep));
    // A trial run: the HEIC rows are added only where it succeeds.
    const bool heif = convImage(adobe, dir.file("probe.heic"));

    struct Case
    {
        QString in;
        const char *out;
        std::function<bool(const QString &, const QString &)> run;
        double minDb; // lossy outputs lose some on their own
    };
    const auto conv = [](const QString &in, const QString &out) { return convImage(in, out); };
    // Resized to its own size, so it runs the resize path and still compares pixel by pixel.
    const auto resized = [](const QString &in, const QString &out) { return resizeImage(in, out, 96, 64); };
    // The icon is square: the picture fills 96 x 64 of it, centred.
    const auto icon = [](const QString &in, const QString &out) {
        return image2icon(in, out, OrderedMap{{"sizes", QVariantList{QSize(96, 96)}}, {"outExt", ".ico"}});
    };
    QList<Case> cases;
    for (const QString &in : {adobe, grey}) {
        cases << Case{in, "conv.gif", conv, 38} << Case{in, "conv.bmp", conv, 38} << Case{in, "icon.ico", icon, 38}
              << Case{in, "resized.gif", resized, 38} << Case{in, "resized.bmp", resized, 38}
              // Outputs that keep the profile.
              << Case{in, "conv.png", conv, 38} << Case{in, "conv.tif", conv, 38} << Case{in, "conv.jpg", conv, 30}
              << Case{in, "conv.webp", conv, 30};
        if (heif)
            cases << Case{in, "conv.heic", conv, 30};
    }
    cases << Case{deep, "conv.gif", conv, 38} << Case{deep, "conv.bmp", conv, 38} << Case{deep, "icon.ico", icon, 38}
          << Case{deep, "conv.png", conv, 38} << Case{deep, "conv.webp", conv, 30};
    for (const Case &c : cases) {
        // The input's name goes in front, since all the inputs share the output names.
        const QString name = QFileInfo(c.in).baseName() + "-" + c.out;
        SCOPED_TRACE(name.toStdString());
        const QString out = dir.file(name);
        ASSERT_TRUE(c.run(c.in, out));
        // The expected colours come from the input file through its own profile, so JPEG loss in
        // the input is not charged to the conversion.
        const VImage reference = managed(VImage::new_from_file(QFile::encodeName(c.in).constData()));
        VImage got;
        if (name.endsWith(".bmp")) {
            got = imageio::fromQImage(QImage(out));
        } else if (name.endsWith(".ico")) {
            // The 96 x 64 picture is centred in a 96 x 96 icon, leaving (96 - 64) / 2 = 16 rows
            // above it to cut away.
            got = imageio::fromQImage(QImage(out)).crop(0, 16, 96, 64);
        } else {
            got = VImage::new_from_file(QFile::encodeName(out).constData());
            // A profile that goes with the pixels describes them.
            const QByteArray space = profileSpace(got);
            if (!space.isEmpty()) {
                // Counts the bands without alpha: one needs a grey profile, more need an RGB one.
                // An output without a profile skips this and is judged by its colours alone.
                EXPECT_EQ(space, got.bands() - (got.has_alpha() ? 1 : 0) == 1 ? "GRAY" : "RGB ");
            }
        }
        // 38 dB means a typical error near 3 in 255 and 30 dB one near 8. An output that lost its
        // profile without being converted is read as sRGB here and falls short.
        EXPECT_GE(psnr(managed(got), reference), c.minDb);
    }
}

TEST(ResizeImage, TiffOutputsAreCompressedLosslessly)
{
    initImages();
    test::TempDir dir;
    // A photo-like TIFF stored with deflate: smooth colours.
    const QString in = dir.file("zip.tif");
    ASSERT_TRUE(save(rgb(600, 400), in, VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)));
    // "Zip" is ImageMagick's name for deflate. Checking the input first shows that the compression
    // was there to be kept.
    ASSERT_EQ(identify(in, "%C"), "Zip");
    const QString resized = dir.file("resized.tif");
    ASSERT_TRUE(resizeImage(in, resized, 500, 333));
    const QString converted = dir.file("converted.tiff");
    ASSERT_TRUE(convImage(dir.file("zip.tif"), converted));
    for (const QString &out : {resized, converted}) {
        SCOPED_TRACE(out.toStdString());
        EXPECT_EQ(identify(out, "%C"), "Zip");
        const VImage got = VImage::new_from_file(QFile::encodeName(out).constData());
        // Half the raw size of three bytes per pixel: 360000 of 720000 bytes for the 600 x 400
        // picture. A file stored raw could not pass.
        EXPECT_LT(QFileInfo(out).size(), qint64(got.width()) * got.height() * 3 / 2);
    }
    // Lossless: the converted TIFF holds the input's very numbers.
    const VImage a = VImage::new_from_file(QFile::encodeName(in).constData());
    const VImage b = VImage::new_from_file(QFile::encodeName(converted).constData());
    // The largest absolute difference being zero means that every value in every band is equal.
    EXPECT_EQ((a - b).abs().max(), 0);
}

TEST(ResizeImage, A32BitBmpKeepsItsAlpha)
{
    initImages();
    test::TempDir dir;
    // Transparent corners around an opaque middle, and a half-transparent
    // band; written by ImageMagick, as Qt writes no alpha into a BMP.
    const QString in = dir.file("badge.bmp");
    // On 80 x 60, columns 20 to 59 are opaque red in rows 15 to 29 and half-transparent blue in
    // rows 30 to 44; the rest is clear. The bmp4 header has room for an alpha mask.
    ASSERT_EQ(runProcess("/usr/bin/convert", {"-size", "80x60", "xc:none", "-fill", "rgb(200,30,30)", "-draw",
                                              "rectangle 20,15 59,29", "-fill", "rgba(30,30,200,0.5)", "-draw",
                                              "rectangle 20,30 59,44", "-define", "bmp:format=bmp4", "-type",
                                              "TrueColorAlpha", in})
                  .exitCode,
              0);
    // Confirms that Qt sees the alpha in the input, so an opaque result can only come from the
    // resize.
    ASSERT_TRUE(QImage(in).hasAlphaChannel());

    const QString out = dir.file("out/badge.bmp");
    QDir().mkpath(dir.file("out"));
    ASSERT_TRUE(resizeImage(in, out, 40, 30));
    const QImage got(out);
    ASSERT_EQ(got.size(), QSize(40, 30));
    ASSERT_TRUE(got.hasAlphaChannel());
    // The corners are clear in the source and must not turn black or white.
    EXPECT_EQ(qAlpha(got.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(got.pixel(38, 28)), 0);
    EXPECT_EQ(qAlpha(got.pixel(20, 10)), 255);
    // Exactly 200: transparent neighbours must not bleed their colour into the opaque part when
    // pixels are averaged.
    EXPECT_EQ(qRed(got.pixel(20, 10)), 200);
    // Halved, the blue band covers rows 15 to 22, so row 19 lies inside it, with half opacity near
    // 128.
    EXPECT_NEAR(qAlpha(got.pixel(20, 19)), 128, 3);
}
