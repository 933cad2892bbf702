// Icon files and PDF documents of our own writers, read by outside readers.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QtEndian>

#include "fixtures.h"
#include "modules/imagejobs.h"
#include "modules/imagewriters.h"

using namespace imgtest;

namespace {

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
    qsizetype i = 8;
    while (i + 8 <= d.size()) {
        const quint32 len = qFromBigEndian<quint32>(d.constData() + i + 4);
        QImage img;
        img.loadFromData(d.mid(i + 8, len - 8), "PNG");
        out << QString::fromLatin1(d.mid(i, 4)) + ':' + QString::number(img.width());
        if (len < 8)
            break;
        i += len;
    }
    return out;
}

QString pdfinfo(const QString &path, const QStringList &extra = {})
{
    return runProcess("/usr/bin/pdfinfo", extra + QStringList{path}).outText();
}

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

class Icons : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startVips();
        rgb(300, 200).bandjoin(halfAlpha(300, 200)).pngsave(path8(src).constData());
    }
    test::TempDir dir;
    QString src = dir.file("wide.png");
};

TEST_F(Icons, IcoEntriesAscendingUpTo256)
{
    struct Case { int choice; QString sides; };
    for (const Case &c : {Case{128, "16 32 48 64 128 "}, Case{1024, "16 32 48 64 128 256 "}, Case{16, "16 "}}) {
        const QString out = dir.file(QString("c%1.ico").arg(c.choice));
        ASSERT_TRUE(image2icon(src, out, OrderedMap{{"sizes", upTo(c.choice)}, {"dpi", "96"}, {"outExt", ".ICO"}}));
        EXPECT_EQ(identify(out, "%w "), c.sides);
        EXPECT_EQ(identify(out, "%h "), c.sides);
        QImageReader reader(out);
        EXPECT_EQ(reader.imageCount(), c.sides.count(' '));
    }
    // Stretched, not cropped: the opaque right half fills the right half.
    QImageReader reader(dir.file("c128.ico"));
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
}

TEST_F(Icons, IcnsEntriesByTypeTable)
{
    const QString def = dir.file("def.icns");
    ASSERT_TRUE(image2icon(src, def, OrderedMap{{"sizes", upTo(128)}, {"dpi", "96"}, {"outExt", ".icns"}}));
    EXPECT_EQ(icnsEntries(def), (QStringList{"ic11:32", "ic12:64", "ic07:128"}));
    const QString big = dir.file("big.icns");
    ASSERT_TRUE(image2icon(src, big, OrderedMap{{"sizes", upTo(512)}, {"outExt", ".icns"}}));
    EXPECT_EQ(icnsEntries(big),
              (QStringList{"ic11:32", "ic12:64", "ic07:128", "ic08:256", "ic13:256", "ic09:512", "ic14:512"}));
    QImageReader reader(big, "icns");
    EXPECT_GE(reader.imageCount(), 5);
    EXPECT_FALSE(reader.read().isNull());
}

TEST_F(Icons, OpaqueInputGetsOpaqueAlphaAndDpiIsRecorded)
{
    const QString jpg = dir.file("photo.jpg");
    rgb(40, 40).jpegsave(path8(jpg).constData());
    const QString out = dir.file("photo.ico");
    ASSERT_TRUE(image2icon(jpg, out, OrderedMap{{"sizes", upTo(32)}, {"dpi", "300"}, {"outExt", ".ico"}}));
    QImageReader reader(out);
    const QImage img = reader.read();
    EXPECT_TRUE(img.hasAlphaChannel());
    EXPECT_EQ(qAlpha(img.pixel(3, 3)), 255);
    // ImageMagick reports the density per centimetre.
    EXPECT_NEAR(identify(out, "%x ").split(' ').first().toDouble(), 300 / 2.54, 0.1);
}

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
    // Another kind of output is no error: nothing written, nothing logged.
    test::LogCapture quiet;
    EXPECT_FALSE(image2icon(src, dir.file("x.png"), OrderedMap{{"sizes", upTo(64)}, {"dpi", "96"}, {"outExt", ".png"}}));
    EXPECT_EQ(quiet.errors().size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"notes.png", "wide.png"}));
}

TEST(IconWriters, RefuseWhatTheFormatsCannotHold)
{
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    EXPECT_THROW(icoFile({QImage(300, 300, QImage::Format_ARGB32)}), std::runtime_error);
    EXPECT_THROW(icoFile({QImage(16, 20, QImage::Format_ARGB32)}), std::runtime_error);
    EXPECT_THROW(icnsFile({small}), std::runtime_error);
    // Of one size twice, one entry.
    const QByteArray ico = icoFile({small, small});
    EXPECT_EQ(qFromLittleEndian<quint16>(ico.constData() + 4), 1);
}

class Pdf : public ::testing::Test
{
protected:
    void SetUp() override { startVips(); }
    test::TempDir dir;
};

TEST_F(Pdf, PagesFollowTheListAndFrames)
{
    const QString still = dir.file("still.png");
    rgb(40, 30).bandjoin(halfAlpha(40, 30)).pngsave(path8(still).constData());
    // A four-frame animated WebP of 20 x 10 frames.
    const QString anim = dir.file("anim.webp");
    VImage frames = rgb(20, 40).copy();
    frames.set("page-height", 10);
    frames.webpsave(path8(anim).constData());
    ASSERT_EQ(load(anim).get_int("n-pages"), 4);
    const QString photo = dir.file("photo.jpg");
    rgb(24, 16).jpegsave(path8(photo).constData());

    const QString out = dir.file("doc.pdf");
    ASSERT_TRUE(imageToPDF({photo, still, anim}, out));
    EXPECT_EQ(pageSizes(out), (QStringList{"24x16", "40x30", "20x10", "20x10", "20x10", "20x10"}));
    const ProcResult check = runProcess("/usr/bin/qpdf", {"--check", out});
    EXPECT_EQ(check.exitCode, 0) << qPrintable(check.outText() + check.errText());
    const QByteArray pdf = test::readFile(out);
    // The JPEG is carried unchanged; the transparent image has a mask.
    EXPECT_TRUE(pdf.contains(test::readFile(photo)));
    EXPECT_TRUE(pdf.contains("/SMask"));

    // Pages rendered back: the still page's transparent half shows white.
    const ProcResult r = runProcess("/usr/bin/pdftoppm", {"-r", "72", "-f", "2", "-l", "2", "-png", "-singlefile", out, dir.file("p2")});
    ASSERT_EQ(r.exitCode, 0);
    const QImage page(dir.file("p2.png"));
    ASSERT_EQ(page.size(), QSize(40, 30));
    EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::white));
}

TEST_F(Pdf, CmykJpegKeepsItsColours)
{
    const QString cmyk = dir.file("cmyk.jpg");
    // Pure cyan-free red: no C, full M and Y, no K.
    VImage zero = VImage::black(16, 16);
    VImage full = zero + 255;
    zero.bandjoin(full).bandjoin(full).bandjoin(zero).cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
        .jpegsave(path8(cmyk).constData(), VImage::option()->set("Q", 95));
    const QString out = dir.file("cmyk.pdf");
    ASSERT_TRUE(imageToPDF({cmyk}, out));
    ASSERT_EQ(runProcess("/usr/bin/pdftoppm", {"-png", "-singlefile", out, dir.file("c")}).exitCode, 0);
    const QColor c = QImage(dir.file("c.png")).pixelColor(8, 8);
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.green(), 80);
    EXPECT_LT(c.blue(), 80);
}

TEST_F(Pdf, BadListWritesNothing)
{
    test::LogCapture log;
    const QString a = dir.file("a.png");
    rgb(8, 8).pngsave(path8(a).constData());
    const QString text = dir.file("text.png");
    test::writeFile(text, "not an image");
    EXPECT_FALSE(imageToPDF({}, dir.file("empty.pdf")));
    EXPECT_FALSE(imageToPDF({a, dir.file("missing.png")}, dir.file("missing.pdf")));
    EXPECT_FALSE(imageToPDF({a, text}, dir.file("text.pdf")));
    EXPECT_EQ(log.count("Images to PDF: "), 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.png", "text.png"}));
}
