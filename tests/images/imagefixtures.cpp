/*
 * Makes small pictures and files whose pixels are known in advance, and turns finished files back
 * into plain values a test can compare. Pictures start as libvips expressions, mostly left
 * uncomputed until a save or a pixel read asks for them. The picture builders run initImages
 * first, directly or through flat, so a test may begin with whichever it likes. A failed save or
 * saveAs is reported to the running test on the spot, while readBack stays silent and answers
 * through its ok field. The profile builders feed withProfile; managed and psnr then compare
 * pictures by the colours they show.
 */
#include "imagefixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

#include "common/testutil.h"
#include "modules/images.h"
#include "modules/core/process.h"

namespace imgtest {

// Band b holds the ramp times (b + 1) / bands, so three bands end at 85, 170 and 255 on the right
// edge. With 2 or 4 bands the last one is alpha, a constant 200.
VImage ramp(int w, int h, int bands, VipsBandFormat format)
{
    initImages();
    VImage x = VImage::xyz(w, h).extract_band(0);
    // The step is 255 over the last column's index, so any width above 1 runs from 0 to 255. The
    // max keeps a picture one pixel wide from dividing by zero; its single column is 0.
    VImage v = (x * (255.0 / std::max(1, w - 1)));
    std::vector<VImage> parts;
    for (int b = 0; b < bands; ++b)
        parts.push_back(b == bands - 1 && (bands == 2 || bands == 4) ? (v * 0 + 200) : (v * (b + 1) / bands));
    VImage img = VImage::bandjoin(parts);
    // 257 is 65535 / 255, so full 8-bit white becomes full 16-bit white and alpha 200 becomes
    // 51400.
    if (format == VIPS_FORMAT_USHORT)
        img = (img * 257).cast(VIPS_FORMAT_USHORT);
    else
        img = img.cast(VIPS_FORMAT_UCHAR);
    // Arithmetic on coordinates carries no colour meaning, so the interpretation is named here
    // from band count and depth for the savers and conversions that go by it.
    VipsInterpretation in = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    if (format == VIPS_FORMAT_USHORT)
        in = bands <= 2 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16;
    return img.copy(VImage::option()->set("interpretation", in));
}

VImage rgb(int w, int h)
{
    initImages();
    VImage x = VImage::xyz(w, h);
    VImage r = (x[0] * 255.0 / std::max(1, w - 1));
    VImage g = (x[1] * 255.0 / std::max(1, h - 1));
    // Blue climbs by 7 per pixel in both directions and wraps at 256: at (30, 10) it is 280 % 256
    // = 24.
    VImage b = (x[0] + x[1]) * 7 % 256;
    return r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage halfAlpha(int w, int h)
{
    initImages();
    VImage x = VImage::xyz(w, h)[0];
    // A libvips comparison already gives 0 or 255, and the cast clips the product 65025 back to
    // 255. For an odd width the middle column is opaque: with w = 5, columns 0 and 1 are clear and
    // 2 to 4 solid.
    return ((x >= w / 2) * 255).cast(VIPS_FORMAT_UCHAR);
}

VImage flat(int w, int h, int r, int g, int b, int a)
{
    initImages();
    std::vector<double> c{double(r), double(g), double(b)};
    // An alpha of 0 still adds the fourth band; a negative one leaves three. The black canvas
    // takes its band count from this list because the addition pairs one constant with each band.
    if (a >= 0)
        c.push_back(a);
    return (VImage::black(w, h, VImage::option()->set("bands", int(c.size()))) + c)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage patches(int w, int h)
{
    const std::vector<std::vector<int>> colours{{200, 40, 40},  {40, 180, 60},   {50, 60, 200},
                                                {220, 200, 60}, {128, 128, 128}, {30, 160, 170}};
    VImage out = flat(w, h, 0, 0, 0);
    for (int i = 0; i < 6; ++i) {
        const std::vector<int> &c = colours[size_t(i)];
        // Each tile is one pixel larger than its share, so rounding leaves no black seams; insert
        // clips what passes the edge. For 96 x 64 the tiles are 33 x 33, and tile 4 lands at (32,
        // 32).
        out = out.insert(flat(w / 3 + 1, h / 2 + 1, c[0], c[1], c[2]), i % 3 * w / 3, i / 3 * h / 2);
    }
    return out.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

namespace {

// Returns false so that a caller can report and leave in one statement. The libvips error buffer
// gathers text until it is cleared, so leftovers would show up in a later, unrelated message.
bool failed(const QString &path, const char *what)
{
    ADD_FAILURE() << "fixture " << path.toStdString() << ": " << what;
    vips_error_clear();
    return false;
}

} // namespace

// The saver call consumes `options`, so each call needs a freshly built set.
bool save(const VImage &img, const QString &path, vips::VOption *options)
{
    try {
        img.write_to_file(QFile::encodeName(path).constData(), options);
        return true;
    } catch (const std::exception &e) {
        return failed(path, e.what());
    }
}

bool saveAs(const VImage &img, const QString &path, const char *suffix, vips::VOption *options)
{
    void *data = nullptr;
    size_t size = 0;
    try {
        img.write_to_buffer(suffix, &data, &size, options);
    } catch (const std::exception &e) {
        return failed(path, e.what());
    }
    test::writeFile(path, QByteArray(static_cast<const char *>(data), qsizetype(size)));
    // libvips allocated the buffer with GLib, so g_free must release it. The QByteArray above
    // holds its own copy.
    g_free(data);
    return true;
}

// Frame i is (40i, 255 - 40i, 100), so frame 2 is (80, 175, 100). Up to seven frames stay within 0
// to 255 and keep distinct colours.
VImage animation(int w, int h, int frames)
{
    std::vector<VImage> list;
    for (int i = 0; i < frames; ++i)
        list.push_back(flat(w, h, 40 * i, 255 - 40 * i, 100));
    // One column of frames makes a single tall picture, and page-height tells the saver where to
    // cut it: three frames of 24 rows are 72 rows.
    VImage all = VImage::arrayjoin(list, VImage::option()->set("across", 1));
    // Metadata may be set only on an image nobody else shares, hence the copy first.
    all = all.copy();
    all.set("page-height", h);
    all.set("delay", std::vector<int>(size_t(frames), 100));
    all.set("loop", 0);
    return all;
}

// `inks` needs four values, one for each band.
VImage cmyk(int w, int h, const std::vector<double> &inks)
{
    initImages();
    VImage c = (VImage::black(w, h, VImage::option()->set("bands", 4)) + inks).cast(VIPS_FORMAT_UCHAR);
    return c.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
}

namespace {
void put16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
void put32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
} // namespace

bool makePhonePhoto(const QString &path)
{
    if (!save(ramp(60, 40), path))
        return false;
    // The camera's preview, as stored: 24 x 16.
    test::TempDir aside;
    // The preview needs a file of its own for exiftool to read, kept in a separate folder so that
    // it never lies beside the fixture. `aside` has to live until exiftool has finished.
    const QString preview = aside.file("preview.jpg");
    if (!save(ramp(24, 16), preview))
        return false;
    // Written into the file afterwards, as a camera leaves it.
    const ProcResult r = runProcess(QStringLiteral("/usr/bin/exiftool"),
                                    {QStringLiteral("-n"), QStringLiteral("-Orientation=6"),
                                     QStringLiteral("-ThumbnailImage<=") + preview,
                                     QStringLiteral("-overwrite_original"), path});
    EXPECT_EQ(r.exitCode, 0) << path.toStdString() << ": " << r.errText().toStdString();
    return r.exitCode == 0;
}

// Entries and picture data grow in two separate buffers and are joined at the end. `colours` must
// be at least as long as `sizes`.
void makeIco(const QString &path, const QList<int> &sizes, const QList<QColor> &colours)
{
    QByteArray dir, data;
    put16(dir, 0);
    put16(dir, 1);
    put16(dir, quint16(sizes.size()));
    // Picture data starts after the 6-byte header and 16 bytes per entry: for three sizes, at 54.
    // Sizes 16, 48 and 32 then put the second entry at 54 + 1128 = 1182.
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        const int s = sizes[i];
        const QColor c = colours[i];
        QByteArray dib;
        put32(dib, 40);
        put32(dib, quint32(s));
        // An icon's bitmap states twice its height, because the one-bit mask below counts as rows
        // too.
        put32(dib, quint32(2 * s));
        put16(dib, 1);
        put16(dib, 32);
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                dib.append(char(c.blue()));
                dib.append(char(c.green()));
                dib.append(char(c.red()));
                dib.append(char(255));
            }
        // Mask rows hold one bit per pixel, padded to whole 32-bit words: 4 bytes for 16 pixels, 8
        // for 48. The mask stays zero, leaving transparency to the alpha bytes.
        const int maskRow = ((s + 31) / 32) * 4;
        dib.append(QByteArray(maskRow * s, '\0'));
        // The edge has a single byte, in which 0 stands for 256.
        dir.append(char(s >= 256 ? 0 : s));
        dir.append(char(s >= 256 ? 0 : s));
        dir.append('\0');
        dir.append('\0');
        put16(dir, 1);
        put16(dir, 32);
        put32(dir, quint32(dib.size()));
        put32(dir, offset);
        offset += quint32(dib.size());
        data.append(dib);
    }
    test::writeFile(path, dir + data);
}

// Each type must be four bytes long and suit its edge; neither is checked here.
void makeIcns(const QString &path, const QList<QPair<QByteArray, int>> &entries)
{
    QByteArray body;
    for (const auto &[type, edge] : entries) {
        QImage img(edge, edge, QImage::Format_ARGB32);
        img.fill(QColor(0, 0, 200, 255));
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        char len[4];
        // Lengths in this format are big-endian and count their own 8 bytes of type and length,
        // here and for the whole file below.
        qToBigEndian(quint32(png.size() + 8), len);
        body.append(type).append(len, 4).append(png);
    }
    char len[4];
    qToBigEndian(quint32(body.size() + 8), len);
    test::writeFile(path, QByteArray("icns") + QByteArray(len, 4) + body);
}

bool makeBmp(const QString &path, int w, int h, const QColor &colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    if (img.save(path, "BMP"))
        return true;
    ADD_FAILURE() << "fixture " << path.toStdString();
    return false;
}

void makeSvg(const QString &path, int w, int h)
{
    test::writeFile(path, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">"
                                         "<rect width=\"%1\" height=\"%2\" fill=\"#2080f0\"/></svg>\n")
                              .arg(w)
                              .arg(h)
                              .toUtf8());
}

void cutShort(const QString &from, const QString &to, double keep)
{
    // The source is read completely before anything is written, which is what lets both paths be
    // the same. The length is rounded down: half of 1001 bytes is 500.
    const QByteArray bytes = test::readFile(from);
    test::writeFile(to, bytes.left(qsizetype(bytes.size() * keep)));
}

// `ok` is set last, so an unreadable header, undecodable pixels or a point outside the picture all
// leave it false. `pixel` is then empty and must not be indexed.
Read readBack(const QString &path, int x, int y)
{
    Read r;
    try {
        VImage img = VImage::new_from_file(QFile::encodeName(path).constData(),
                                           VImage::option()->set("access", VIPS_ACCESS_RANDOM));
        r.loader = QString::fromUtf8(img.get_string("vips-loader"));
        r.width = img.width();
        r.height = img.height();
        r.bands = img.bands();
        r.format = img.format();
        r.interpretation = img.interpretation();
        // Asking for a field that is absent would throw, so its type is looked up first and the
        // default stands in.
        r.pages = img.get_typeof("n-pages") ? img.get_int("n-pages") : 1;
        r.orientation = img.get_typeof(VIPS_META_ORIENTATION) ? img.get_int(VIPS_META_ORIENTATION) : 0;
        r.exif = img.get_typeof(VIPS_META_EXIF_NAME) != 0;
        r.palette = img.get_typeof("palette-bit-depth") != 0;
        r.pixel = img.getpoint(x, y);
        r.ok = true;
    } catch (const std::exception &) {
        vips_error_clear();
    }
    return r;
}

// Throws on a file that cannot be read, unlike readBack. Row y of frame k is at k times the frame
// height plus y.
VImage allFrames(const QString &path)
{
    return VImage::new_from_file(QFile::encodeName(path).constData(), VImage::option()->set("n", -1));
}

QString identify(const QString &path, const QString &format)
{
    // The exit code is not looked at, so a failed run shows only as an unexpected text.
    return runProcess(QStringLiteral("/usr/bin/identify"), {QStringLiteral("-format"), format, path}).outText();
}

QStringList filesIn(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

namespace {

void putBE32(QByteArray &b, quint32 v)
{
    char c[4];
    qToBigEndian(v, c);
    b.append(c, 4);
}

QByteArray xyzTag(double x, double y, double z)
{
    QByteArray t("XYZ \0\0\0\0", 8);
    // Numbers are signed 16.16 fixed point, so 1.0 is stored as 65536. The cast through qint32
    // keeps the bit pattern of a negative value.
    for (double v : {x, y, z})
        putBE32(t, quint32(qint32(qRound(v * 65536))));
    return t;
}

// A one-value curve: the gamma in 8.8 fixed point.
QByteArray gammaTag(double gamma)
{
    QByteArray t("curv\0\0\0\0", 8);
    putBE32(t, 1);
    // A gamma of 1.0 gives 256, stored as 01 00; 563 / 256 gives 563, stored as 02 33. Two zero
    // bytes round the tag up to 16.
    const int g = qRound(gamma * 256);
    t.append(char(g >> 8)).append(char(g & 0xFF)).append('\0').append('\0');
    return t;
}

// A v2 display profile of `space` ("RGB " or "GRAY") with the given tags.
QByteArray displayProfile(const QByteArray &space, const QByteArray &name,
                          QList<QPair<QByteArray, QByteArray>> tags)
{
    QByteArray desc("desc\0\0\0\0", 8);
    putBE32(desc, quint32(name.size() + 1));
    desc += name + '\0';
    desc += QByteArray(4 + 4 + 2 + 1 + 67, '\0');
    tags.prepend({"wtpt", xyzTag(0.9642, 1.0, 0.8249)});
    tags.prepend({"cprt", QByteArray("text\0\0\0\0no copyright\0", 21)});
    tags.prepend({"desc", desc});
    QByteArray table, data;
    // Tag data follows the 128-byte header, the 4-byte count and 12 bytes per tag. The RGB profile
    // has nine tags, so its first body is at 240.
    qsizetype offset = 128 + 4 + 12 * tags.size();
    for (const auto &[sig, body] : tags) {
        QByteArray padded = body;
        while (padded.size() % 4)
            padded += '\0';
        table += sig;
        putBE32(table, quint32(offset + data.size()));
        putBE32(table, quint32(body.size()));
        data += padded;
    }
    QByteArray header;
    putBE32(header, quint32(128 + 4 + table.size() + data.size()));
    header += QByteArray(4, '\0');
    header += QByteArray("\x02\x10\0\0", 4);
    header += "mntr" + space + "XYZ ";
    header += QByteArray(12, '\0');
    header += "acsp";
    header += QByteArray(24, '\0');
    putBE32(header, 0); // perceptual
    for (double v : {0.9642, 1.0, 0.8249})
        putBE32(header, quint32(qRound(v * 65536)));
    // The fields so far fill 80 bytes; the rest of the fixed 128 is zero.
    header += QByteArray(128 - header.size(), '\0');
    QByteArray count;
    putBE32(count, quint32(tags.size()));
    return header + count + table + data;
}

} // namespace

QByteArray adobeRgbProfile()
{
    const QByteArray curve = gammaTag(563 / 256.0);
    return displayProfile("RGB ", "Adobe RGB (1998) test",
                          {{"rXYZ", xyzTag(0.60974, 0.31111, 0.01947)},
                           {"gXYZ", xyzTag(0.20528, 0.62567, 0.06087)},
                           {"bXYZ", xyzTag(0.14919, 0.06322, 0.74457)},
                           {"rTRC", curve},
                           {"gTRC", curve},
                           {"bTRC", curve}});
}

QByteArray greyProfile(double gamma)
{
    return displayProfile("GRAY", "Grey test", {{"kTRC", gammaTag(gamma)}});
}

VImage withProfile(const VImage &img, const QByteArray &icc)
{
    // The copy leaves the caller's picture without the profile, and libvips keeps its own copy of
    // the bytes. No pixel changes, only what the numbers mean.
    VImage out = img.copy();
    vips_image_set_blob_copy(out.get_image(), VIPS_META_ICC_NAME, icc.constData(), size_t(icc.size()));
    return out;
}

VImage managed(const VImage &img)
{
    // Without a profile the alpha is split off and grey grows to three bands, which psnr needs.
    // With one, the embedded profile decides the colours.
    if (img.get_typeof(VIPS_META_ICC_NAME) == 0) {
        const VImage colour = img.extract_band(0, VImage::option()->set("n", img.bands() - (img.has_alpha() ? 1 : 0)));
        return colour.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return img.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
}

double psnr(const VImage &a, const VImage &b)
{
    const VImage d = a.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT)
                     - b.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT);
    const double mse = (d * d).avg();
    // Identical pictures would give infinity, so 99 stands for them. An error of 2.55 in every
    // value gives a mean square of 6.5 and thus 40 dB.
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace imgtest
