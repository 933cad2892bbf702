// Icon files and PDF documents of our own writers, read by outside readers.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QtEndian>

#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"
#include "modules/image/imagewriters.h"
#include "modules/core/process.h"

using namespace imgtest;

namespace {

// Gives the form the "sizes" option takes: a list of QSize values, smallest first. upTo(64) holds
// 16, 32, 48 and 64. The ladder includes sides that some formats cannot hold (48 for ICNS, 512 and
// 1024 for ICO), so the tests also see what is dropped.
QVariantList upTo(int largest)
{
    QVariantList sizes;
    for (int s : {16, 32, 48, 64, 128, 256, 512, 1024})
        if (s <= largest)
            sizes << QSize(s, s);
    return sizes;
}

// Entry types and sides of an ICNS file, in file order.
QStringList icnsEntries(const QString &path)
{
    const QByteArray d = test::readFile(path);
    QStringList out;
    // The file header takes 8 bytes. Each entry after it is a 4-byte type, a 4-byte big-endian
    // length and the image data; the length counts those 8 bytes too, hence len - 8 for the data.
    qsizetype i = 8;
    while (i + 8 <= d.size()) {
        const quint32 len = qFromBigEndian<quint32>(d.constData() + i + 4);
        QImage img;
        // The format is forced to PNG, so data of another kind leaves a null image; its entry then
        // reads like "icp4:0" and the comparison with the expected list fails.
        img.loadFromData(d.mid(i + 8, len - 8), "PNG");
        out << QString::fromLatin1(d.mid(i, 4)) + ':' + QString::number(img.width());
        // A length of 0 would leave i where it is and the loop would never end.
        if (len < 8)
            break;
        i += len;
    }
    return out;
}

// The path goes after the options. The exit code is not looked at: when pdfinfo fails, pageSizes()
// finds no match and returns an empty list, which no caller expects.
QString pdfinfo(const QString &path, const QStringList &extra = {})
{
    return runProcess("/usr/bin/pdfinfo", extra + QStringList{path}).outText();
}

// With a page range pdfinfo prints one numbered size line per page; the pattern asks for that
// number. The figures stay text, so half points compare exactly, as in "30x22.5". Pages after 99
// would not be listed.
QStringList pageSizes(const QString &path)
{
    QStringList sizes;
    static const QRegularExpression re("Page\\s+\\d+ size:\\s+(\\S+) x (\\S+) pts");
    auto it = re.globalMatch(pdfinfo(path, {"-f", "1", "-l", "99"}));
    while (it.hasNext()) {
        const auto m = it.next();
        sizes << m.captured(1) + 'x' + m.captured(2);
    }
    return sizes;
}

} // namespace

// The shared source is 300 x 200, transparent on the left and opaque on the right. Its shape tells
// fitting from stretching, and its halves show whether left and right were kept.
class Icons : public ::testing::Test
{
protected:
    // The image library has to be started before save() uses it. A failed assertion here keeps the
    // test body from running without its source.
    void SetUp() override
    {
        initImages();
        ASSERT_TRUE(save(rgb(300, 200).bandjoin(halfAlpha(300, 200)), src));
    }
    // Must stay above src: members are initialised in the order of declaration, and src is built
    // from dir.
    test::TempDir dir;
    QString src = dir.file("wide.png");
};

TEST_F(Icons, IcoEntriesAscendingUpTo256)
{
    // `sides` is what identify prints with "%w ", one number and one space per entry, so its count
    // of spaces is also the number of entries. Choice 1024 asks for eight sizes and gets the six
    // up to 256.
    struct Case { int choice; QString sides; };
    for (const Case &c : {Case{128, "16 32 48 64 128 "}, Case{1024, "16 32 48 64 128 256 "}, Case{16, "16 "}}) {
        const QString out = dir.file(QString("c%1.ico").arg(c.choice));
        // The upper-case extension checks that the kind of output is recognised whatever its case.
        ASSERT_TRUE(image2icon(src, out, OrderedMap{{"sizes", upTo(c.choice)}, {"dpi", "96"}, {"outExt", ".ICO"}}));
        EXPECT_EQ(identify(out, "%w "), c.sides);
        EXPECT_EQ(identify(out, "%h "), c.sides);
        QImageReader reader(out);
        EXPECT_EQ(reader.imageCount(), c.sides.count(' '));
    }
    // Fitted, not stretched: the opaque right half stays on the right, and
    // the rows above and below the picture are transparent.
    QImageReader reader(dir.file("c128.ico"));
    // The entry is picked by its width, not its index. If none is 128 wide, this stays null and
    // the size assertion stops the test before a pixel is read.
    QImage big;
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        const QImage img = reader.read();
        if (img.width() == 128)
            big = img;
    }
    ASSERT_EQ(big.size(), QSize(128, 128));
    EXPECT_EQ(qAlpha(big.pixel(10, 64)), 0);
    EXPECT_EQ(qAlpha(big.pixel(120, 64)), 255);
    // 300 x 200 in 128 x 128: 128 x 85 from row 21 on.
    EXPECT_EQ(qAlpha(big.pixel(120, 10)), 0);
    // The height is 200 * 128 / 300 = 85.3, so 85 rows; the 43 left over split into 21 above and
    // 22 below. The picture covers rows 21 to 105: 24 and 104 lie just inside, 10 and 118 outside.
    EXPECT_EQ(qAlpha(big.pixel(120, 24)), 255);
    EXPECT_EQ(qAlpha(big.pixel(120, 104)), 255);
    EXPECT_EQ(qAlpha(big.pixel(120, 118)), 0);

    // Sizes an ICO cannot hold are left out with a note.
    test::LogCapture log;
    ASSERT_TRUE(image2icon(src, dir.file("note.ico"),
                           OrderedMap{{"sizes", QVariantList{QSize(64, 64), QSize(512, 512)}}, {"outExt", ".ico"}}));
    // One size that does not fit is no failure as long as another remains: the call succeeds with
    // the 64 entry alone.
    EXPECT_EQ(identify(dir.file("note.ico"), "%w "), "64 ");
    EXPECT_EQ(log.count("Icon sizes left out: an ICO entry holds at most 256 x 256 pixels: 512x512"), 1);
}

// Sides without an ICNS type are dropped: upTo(128) asks for 48 as well, yet no entry has it. From
// 256 on, one requested size gives two entries of the same side under different types, such as
// ic08 and ic13.
TEST_F(Icons, IcnsEntriesByTypeTable)
{
    const QString def = dir.file("def.icns");
    ASSERT_TRUE(image2icon(src, def, OrderedMap{{"sizes", upTo(128)}, {"dpi", "96"}, {"outExt", ".icns"}}));
    EXPECT_EQ(icnsEntries(def), (QStringList{"icp4:16", "ic11:32", "ic12:64", "ic07:128"}));
    const QString tiny = dir.file("tiny.icns");
    // "dpi" may be absent, as here; an empty value is refused, as the failure test below shows.
    ASSERT_TRUE(image2icon(src, tiny, OrderedMap{{"sizes", QVariantList{QSize(16, 16)}}, {"outExt", ".icns"}}));
    EXPECT_EQ(icnsEntries(tiny), QStringList{"icp4:16"});
    const QString big = dir.file("big.icns");
    ASSERT_TRUE(image2icon(src, big, OrderedMap{{"sizes", upTo(512)}, {"outExt", ".icns"}}));
    EXPECT_EQ(icnsEntries(big),
              (QStringList{"icp4:16", "ic11:32", "ic12:64", "ic07:128", "ic08:256", "ic13:256", "ic09:512", "ic14:512"}));
    QImageReader reader(big, "icns");
    EXPECT_GE(reader.imageCount(), 5);
    EXPECT_FALSE(reader.read().isNull());
}

TEST_F(Icons, OpaqueInputGetsOpaqueAlphaAndDpiIsRecorded)
{
    const QString jpg = dir.file("photo.jpg");
    ASSERT_TRUE(save(rgb(40, 40), jpg));
    const QString out = dir.file("photo.ico");
    // 300 dots an inch are 300 / 2.54 = 118.1 a centimetre, the figure expected below.
    ASSERT_TRUE(image2icon(jpg, out, OrderedMap{{"sizes", upTo(32)}, {"dpi", "300"}, {"outExt", ".ico"}}));
    QImageReader reader(out);
    // Without a jump the reader gives the first entry, the 16 x 16 one, so pixel (3, 3) is inside
    // it.
    const QImage img = reader.read();
    EXPECT_TRUE(img.hasAlphaChannel());
    EXPECT_EQ(qAlpha(img.pixel(3, 3)), 255);
    // ImageMagick reports the density per centimetre.
    EXPECT_NEAR(identify(out, "%x ").split(' ').first().toDouble(), 300 / 2.54, 0.1);
}

// The four refused calls are text under an image name, a missing source, an empty dpi, and a size
// list of which nothing fits an ICO. Leaving out some sizes is just a note, but leaving out all of
// them is a failure.
TEST_F(Icons, FailuresAreClearAndLeaveNothing)
{
    test::LogCapture log;
    const OrderedMap ok{{"sizes", upTo(64)}, {"dpi", "96"}, {"outExt", ".ico"}};
    const QString text = dir.file("notes.png");
    test::writeFile(text, "not an image");
    EXPECT_FALSE(image2icon(text, dir.file("notes.ico"), ok));
    EXPECT_FALSE(image2icon(dir.file("missing.png"), dir.file("missing.ico"), ok));
    EXPECT_FALSE(image2icon(src, dir.file("emptydpi.ico"), OrderedMap{{"sizes", upTo(64)}, {"dpi", ""}, {"outExt", ".ico"}}));
    EXPECT_FALSE(image2icon(src, dir.file("big.ico"),
                            OrderedMap{{"sizes", QVariantList{QSize(512, 512)}}, {"dpi", "96"}, {"outExt", ".ico"}}));
    EXPECT_EQ(log.count("Convert image to icon: "), 4);
    EXPECT_EQ(log.count("Start to convert image to icon: "), 4);
    // Another kind of output fails too, and says why.
    for (const QString &ext : {QString(".png"), QString(".icon"), QString()}) {
        // A capture of its own for each extension, so that the single error counted below belongs
        // to this one call.
        test::LogCapture other;
        EXPECT_FALSE(image2icon(src, dir.file("x" + ext), OrderedMap{{"sizes", upTo(64)}, {"dpi", "96"}, {"outExt", ext}}));
        ASSERT_EQ(other.errors().size(), 1) << qPrintable(ext);
        const QString line = other.errors().first();
        EXPECT_TRUE(line.contains("Convert image to icon: ")) << qPrintable(line);
        EXPECT_TRUE(line.contains(src + ": ")) << qPrintable(line);
        EXPECT_TRUE(line.contains(".ico or .icns")) << qPrintable(line);
        // The quotes make an empty extension visible too: it shows as ''.
        EXPECT_TRUE(line.contains("'" + ext + "'")) << qPrintable(line);
    }
    // Just the text file and the fixture's source remain, so no failed call left an output behind.
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"notes.png", "wide.png"}));
}

// Calls the writers directly, without image2icon() dropping sizes first. ICO refuses a side over
// 256 and an image that is not square; ICNS refuses 20, a side without a type.
TEST(IconWriters, RefuseWhatTheFormatsCannotHold)
{
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    EXPECT_THROW(icoFile({QImage(300, 300, QImage::Format_ARGB32)}), std::runtime_error);
    EXPECT_THROW(icoFile({QImage(16, 20, QImage::Format_ARGB32)}), std::runtime_error);
    QImage odd(20, 20, QImage::Format_ARGB32);
    odd.fill(Qt::blue);
    EXPECT_THROW(icnsFile({odd}), std::runtime_error);
    // Of one size twice, one entry.
    const QByteArray ico = icoFile({small, small});
    // An ICO header is three little-endian 16-bit words; the third, at byte 4, is the number of
    // entries.
    EXPECT_EQ(qFromLittleEndian<quint16>(ico.constData() + 4), 1);
}

class Pdf : public ::testing::Test
{
protected:
    void SetUp() override { initImages(); }
    test::TempDir dir;
};

TEST_F(Pdf, PagesFollowTheListAndFrames)
{
    const QString still = dir.file("still.png");
    ASSERT_TRUE(save(rgb(40, 30).bandjoin(halfAlpha(40, 30)), still));
    // A four-frame animated WebP of 20 x 10 frames.
    const QString anim = dir.file("anim.webp");
    // A strip 40 rows high with a page height of 10 is saved as 40 / 10 = 4 frames. The copy gives
    // an image whose metadata may be changed.
    VImage frames = rgb(20, 40).copy();
    frames.set("page-height", 10);
    ASSERT_TRUE(save(frames, anim));
    // Checked first, so that a wrong page count later points at the PDF and not at this input.
    ASSERT_EQ(readBack(anim).pages, 4);
    const QString photo = dir.file("photo.jpg");
    ASSERT_TRUE(save(rgb(24, 16), photo));

    const QString out = dir.file("doc.pdf");
    ASSERT_TRUE(imageToPDF({photo, still, anim}, out));
    // Files without a resolution of their own: 96 dpi, 3/4 point a pixel.
    EXPECT_EQ(pageSizes(out), (QStringList{"18x12", "30x22.5", "15x7.5", "15x7.5", "15x7.5", "15x7.5"}));
    const ProcResult check = runProcess("/usr/bin/qpdf", {"--check", out});
    EXPECT_EQ(check.exitCode, 0) << qPrintable(check.outText() + check.errText());
    const QByteArray pdf = test::readFile(out);
    // The JPEG is carried unchanged; the transparent image has a mask; the
    // lossy WebP's frames are stored as JPEG, the PNG losslessly.
    EXPECT_TRUE(pdf.contains(test::readFile(photo)));
    EXPECT_TRUE(pdf.contains("/SMask"));
    // One for the photo's own data and four for the WebP frames; a PNG stored as JPEG would make
    // it six.
    EXPECT_EQ(pdf.count("/DCTDecode"), 1 + 4);

    // Pages rendered back: the still page's transparent half shows white.
    const ProcResult r = runProcess("/usr/bin/pdftoppm", {"-r", "96", "-f", "2", "-l", "2", "-png", "-singlefile", out, dir.file("p2")});
    ASSERT_EQ(r.exitCode, 0);
    const QImage page(dir.file("p2.png"));
    // At 96 dpi one pixel of the page is one pixel of the source, so coordinates carry over
    // directly; (2, 2) lies in the transparent left half.
    ASSERT_EQ(page.size(), QSize(40, 30));
    EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::white));
}

// CMYK JPEGs often store their inks inverted. Read the wrong way round, 0, 255, 255, 0 becomes
// full cyan and full black, so the page would come out dark instead of red. The wide limits leave
// room for colour conversion and JPEG loss.
TEST_F(Pdf, CmykJpegKeepsItsColours)
{
    const QString cmyk = dir.file("cmyk.jpg");
    // Pure cyan-free red: no C, full M and Y, no K.
    ASSERT_TRUE(save(imgtest::cmyk(16, 16, {0, 255, 255, 0}), cmyk, VImage::option()->set("Q", 95)));
    const QString out = dir.file("cmyk.pdf");
    ASSERT_TRUE(imageToPDF({cmyk}, out));
    ASSERT_EQ(runProcess("/usr/bin/pdftoppm", {"-png", "-singlefile", out, dir.file("c")}).exitCode, 0);
    const QColor c = QImage(dir.file("c.png")).pixelColor(8, 8);
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.green(), 80);
    EXPECT_LT(c.blue(), 80);
}

// One bad file fails the whole document: a.png is good and comes first in both mixed lists, yet no
// PDF appears. An empty list is an error too, and each call logs one line.
TEST_F(Pdf, BadListWritesNothing)
{
    test::LogCapture log;
    const QString a = dir.file("a.png");
    ASSERT_TRUE(save(rgb(8, 8), a));
    const QString text = dir.file("text.png");
    test::writeFile(text, "not an image");
    EXPECT_FALSE(imageToPDF({}, dir.file("empty.pdf")));
    EXPECT_FALSE(imageToPDF({a, dir.file("missing.png")}, dir.file("missing.pdf")));
    EXPECT_FALSE(imageToPDF({a, text}, dir.file("text.pdf")));
    EXPECT_EQ(log.count("Images to PDF: "), 3);
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.png", "text.png"}));
}

namespace {

// A PDF with its streams unpacked, for looking at their bytes.
QByteArray unpacked(const QString &pdf, const QString &out)
{
    // Dictionaries may otherwise sit in compressed object streams, where a search for a name like
    // /ICCBased finds nothing.
    runProcess("/usr/bin/qpdf", {"--qdf", "--object-streams=disable", pdf, out});
    return test::readFile(out);
}

} // namespace

TEST_F(Pdf, DamagedOrMixedInputs)
{
    // A JPEG cut short fails its row and writes nothing, wherever it is.
    const QString good = dir.file("good.jpg");
    ASSERT_TRUE(save(rgb(200, 150), good));
    const QString cut = dir.file("cut.jpg");
    // JPEGs go into the PDF unchanged, so copying the bytes alone would not notice the missing
    // end.
    cutShort(good, cut, 0.6);
    test::LogCapture log;
    EXPECT_FALSE(imageToPDF({good, cut}, dir.file("cut.pdf")));
    EXPECT_FALSE(imageToPDF({cut, good}, dir.file("cut2.pdf")));
    // One error per call, and both must name the cut file, whether it comes first or second in the
    // list.
    ASSERT_EQ(log.errors().size(), 2);
    for (const QString &line : log.errors())
        EXPECT_TRUE(line.contains("Images to PDF: " + cut + ": ")) << qPrintable(line);
    EXPECT_EQ(filesIn(dir.path()).filter(".pdf").size(), 0);

    // A HEIF file of two images of different sizes: one page each, stored
    // as JPEG (the source is lossy).
    const QString heif = dir.file("two.heic");
    const ProcResult made = runProcess("/usr/bin/convert", {"-size", "40x30", "xc:red", "-size", "20x48", "xc:blue", heif});
    // Both checks are needed to know that the input exists; without it the rest of the test has
    // nothing to convert.
    if (made.exitCode != 0 || !QFileInfo::exists(heif))
        GTEST_SKIP() << "ImageMagick cannot write HEIF here";
    const QString out = dir.file("heif.pdf");
    ASSERT_TRUE(imageToPDF({heif}, out));
    EXPECT_EQ(pageSizes(out), (QStringList{"30x22.5", "15x36"}));
    EXPECT_EQ(runProcess("/usr/bin/qpdf", {"--check", out}).exitCode, 0);
    const QByteArray pdf = test::readFile(out);
    // One JPEG stream for each of the two images.
    EXPECT_EQ(pdf.count("/DCTDecode"), 2);
    // Renders the second page alone, at 20 x 48 pixels; (10, 24) is its centre and must be blue,
    // which also proves the order of the images.
    ASSERT_EQ(runProcess("/usr/bin/pdftoppm", {"-r", "96", "-f", "2", "-l", "2", "-png", "-singlefile", out, dir.file("h2")}).exitCode, 0);
    const QColor c = QImage(dir.file("h2.png")).pixelColor(10, 24);
    EXPECT_GT(c.blue(), 200);
    EXPECT_LT(c.red(), 60);
}

TEST_F(Pdf, PageSizeFromResolutionOrientationAndProfile)
{
    // 600 x 300 pixels at 300 dpi: 2 x 1 inches, 144 x 72 points.
    VImage wide = rgb(600, 300).copy(VImage::option()->set("xres", 300 / 25.4)->set("yres", 300 / 25.4));
    const QString png = dir.file("d300.png");
    ASSERT_TRUE(save(wide, png));
    const QString jpg = dir.file("d300.jpg");
    ASSERT_TRUE(save(wide, jpg));
    const QString tif = dir.file("d150.tif");
    // Half the pixels at half the resolution of the two files above, so again 144 x 72 points: the
    // size on paper counts, not the pixels. libvips keeps resolution in pixels per millimetre,
    // hence the division by 25.4.
    ASSERT_TRUE(save(rgb(300, 150).copy(VImage::option()->set("xres", 150 / 25.4)->set("yres", 150 / 25.4)), tif));
    // Stored 60 x 40 with orientation 6: shown turned a quarter clockwise,
    // 40 x 60 pixels, the stored left (red) half on top.
    const QString turned = dir.file("turned.jpg");
    // Band 0 of xyz() holds each pixel's x coordinate, so x < 30 picks the left half. The choice
    // between the two colours gives floating-point values, which are cast to 8 bits and marked as
    // sRGB before saving.
    VImage x = VImage::xyz(60, 40)[0];
    VImage red = (x < 30).ifthenelse(std::vector<double>{255, 0, 0}, std::vector<double>{0, 0, 255});
    VImage t = red.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    t.set("orientation", 6);
    ASSERT_TRUE(save(t, turned, VImage::option()->set("Q", 95)));
    // An Adobe RGB JPEG: the profile goes with the image.
    const QByteArray icc = adobeRgbProfile();
    const QString adobe = dir.file("adobe.jpg");
    VImage a = rgb(32, 32).copy();
    // With no free function libvips keeps the pointer without copying the data, so icc must
    // outlive `a` and the save below.
    a.set(VIPS_META_ICC_NAME, nullptr, (void *)icc.constData(), size_t(icc.size()));
    ASSERT_TRUE(save(a, adobe));

    const QString out = dir.file("sizes.pdf");
    ASSERT_TRUE(imageToPDF({png, jpg, tif, turned, adobe}, out));
    // The turned picture counts with its shown size, 40 x 60 pixels, which is 30 x 45 points at 96
    // dpi; 32 x 32 pixels give 24 x 24.
    EXPECT_EQ(pageSizes(out), (QStringList{"144x72", "144x72", "144x72", "30x45", "24x24"}));
    EXPECT_EQ(runProcess("/usr/bin/qpdf", {"--check", out}).exitCode, 0);

    ASSERT_EQ(runProcess("/usr/bin/pdftoppm", {"-r", "96", "-f", "4", "-l", "4", "-png", "-singlefile", out, dir.file("p4")}).exitCode, 0);
    const QImage page(dir.file("p4.png"));
    ASSERT_EQ(page.size(), QSize(40, 60));
    // Row 8 is in the upper half and row 52 in the lower. If the orientation were ignored, the
    // page would be 60 x 40 and the size check above would stop the test.
    EXPECT_GT(page.pixelColor(20, 8).red(), 200);
    EXPECT_LT(page.pixelColor(20, 8).blue(), 60);
    EXPECT_GT(page.pixelColor(20, 52).blue(), 200);

    const QByteArray open = unpacked(out, dir.file("open.pdf"));
    // Five images but one profile: the four without a profile of their own are not given one. The
    // profile's bytes are looked for in the unpacked copy, as its stream may be compressed in the
    // original.
    EXPECT_EQ(open.count("/ICCBased"), 1);
    EXPECT_TRUE(open.contains(icc));
    // The JPEGs are carried unchanged.
    EXPECT_TRUE(test::readFile(out).contains(test::readFile(adobe)));
}
