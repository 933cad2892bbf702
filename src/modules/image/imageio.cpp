/*
 * Opens image files as libvips images, changes their frames, orientation and colours, and writes
 * them back to disk. open() asks detectFormat() which reader to use: Qt for ICO, BMP, SVG and part
 * of ICNS, the library for the rest. Library images are lazy, so open() either decodes them into
 * memory at once or streams them while a second thread reads the file through, whose verdict
 * Opened::throwIfCut() fetches. saveAside() writes to a side file and commits it under the
 * output's name after the save and the caller's confirmation have passed. Library failures travel
 * as vips::VError and the code's own as std::runtime_error, a difference that imageguard::reason()
 * acts on.
 */
#include "modules/image/imageio.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "modules/image/diskfull.h"
#include "modules/image/imageguard.h"
#include "modules/media.h"
#include "modules/core/pyutil.h"

using vips::VImage;

namespace imageio {

namespace {

// Throws a type that is not vips::VError, so imageguard::reason() reports the text at once instead
// of having the operation run again alone.
[[noreturn]] void fail(const QString &msg)
{
    throw std::runtime_error(msg.toStdString());
}

// A file shorter than `n` gives fewer bytes, so callers check the size before they read at fixed
// offsets. A file that cannot be opened throws.
QByteArray readHead(const QString &path, qint64 n)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + f.errorString());
    return f.read(n);
}

// The icon formats need the whole file, since their directories are checked against its full
// length.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + f.errorString());
    return f.readAll();
}

// Needs four readable bytes at `p`; the caller checks the length. The address need not be aligned.
quint32 be32(const char *p)
{
    return qFromBigEndian<quint32>(p);
}

// The pixel size a PNG stream declares, or an invalid size.
QSize pngSize(const QByteArray &data)
{
    static const QByteArray sig("\x89PNG\r\n\x1a\n", 8);
    // The signature takes 8 bytes and the chunk length 4, so the name IHDR stands at 12, the width
    // at 16 and the height at 20: 24 bytes in total. A side above 2147483647 turns negative as an
    // int, which makes the QSize invalid.
    if (data.size() < 24 || !data.startsWith(sig) || data.mid(12, 4) != "IHDR")
        return {};
    return QSize(int(be32(data.constData() + 16)), int(be32(data.constData() + 20)));
}

// Tests the signature alone, so it also accepts a stream too short for pngSize().
bool isPng(const QByteArray &data)
{
    return data.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8));
}

// ---- ICO ------------------------------------------------------------------
struct IcoEntry
{
    QSize size;
    int bpp = 0;
};

// The entries of an icon directory; throws when the directory is damaged.
std::vector<IcoEntry> icoEntries(const QByteArray &data)
{
    // The directory starts with a 16-bit zero, the type and the entry count, 6 bytes in
    // little-endian order.
    if (data.size() < 6 || qFromLittleEndian<quint16>(data.constData()) != 0)
        fail(QStringLiteral("not an ICO file"));
    const int type = qFromLittleEndian<quint16>(data.constData() + 2);
    const int count = qFromLittleEndian<quint16>(data.constData() + 4);
    // Type 1 is an icon and 2 a cursor. Each entry takes 16 bytes after the 6-byte header, so a
    // count of 3 needs at least 54 bytes. Refusing a count of 0 means the returned list has a
    // first element, which largest() and its callers rely on.
    if ((type != 1 && type != 2) || count == 0 || data.size() < 6 + 16 * qsizetype(count))
        fail(QStringLiteral("damaged ICO directory"));
    std::vector<IcoEntry> out;
    for (int i = 0; i < count; ++i) {
        const char *e = data.constData() + 6 + 16 * i;
        const quint32 len = qFromLittleEndian<quint32>(e + 8);
        const quint32 off = qFromLittleEndian<quint32>(e + 12);
        // Compares by subtraction, because `off + len` could wrap in 32 bits. With 1000 bytes of
        // data, offset 900 and length 200, 200 > 100 refuses the entry. The test on `off` comes
        // first so that the difference cannot go below zero.
        if (off >= quint32(data.size()) || len > quint32(data.size()) - off)
            fail(QStringLiteral("damaged ICO entry ") + QString::number(i));
        IcoEntry entry;
        // One byte cannot hold 256, so the format stores it as 0. The cast to quint8 keeps sides
        // from 128 up positive where char is signed.
        entry.size = QSize(quint8(e[0]) ? quint8(e[0]) : 256, quint8(e[1]) ? quint8(e[1]) : 256);
        entry.bpp = qFromLittleEndian<quint16>(e + 6);
        // A PNG picture states its own size, which overrules the directory's bytes. An entry
        // without a PNG header leaves `png` invalid and keeps the directory's size.
        const QSize png = pngSize(data.mid(off, 24));
        if (png.isValid())
            entry.size = png;
        out.push_back(entry);
    }
    return out;
}

// ---- ICNS -----------------------------------------------------------------
struct IcnsEntry
{
    QSize size;
    QByteArray data;
};

// Edge length of the picture types of an icon family (masks and other
// records are left out).
int icnsEdge(const QByteArray &type)
{
    // Several types share an edge length, and some hold a doubled picture, so the number is the
    // side in stored pixels. A type missing here gives 0, on which icnsEntries() skips the record.
    static const QList<QPair<QByteArray, int>> table{
        {"ICON", 32}, {"ICN#", 32}, {"icm#", 16}, {"icm4", 16}, {"icm8", 16}, {"ics#", 16}, {"ics4", 16},
        {"ics8", 16}, {"is32", 16}, {"icl4", 32},  {"icl8", 32}, {"il32", 32}, {"ich#", 48}, {"ich4", 48},
        {"ich8", 48}, {"ih32", 48}, {"it32", 128}, {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128},
        {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
        {"ic04", 16}, {"ic05", 32}, {"sb24", 24}, {"SB24", 48}, {"icsb", 18}, {"icsB", 36}};
    for (const auto &[t, edge] : table)
        if (t == type)
            return edge;
    return 0;
}

// Walks the records of an icon family: an 8-byte file header, then for each record a 4-byte type,
// a big-endian length and the data. The pictures are returned in file order, and a damaged length
// throws instead of ending the walk early.
std::vector<IcnsEntry> icnsEntries(const QByteArray &data)
{
    if (data.size() < 8 || !data.startsWith("icns"))
        fail(QStringLiteral("not an ICNS file"));
    const quint32 total = be32(data.constData() + 4);
    // The stated total includes the 8-byte header and may be smaller than the file; bytes beyond
    // it are not read.
    if (total > quint32(data.size()) || total < 8)
        fail(QStringLiteral("damaged ICNS header"));
    std::vector<IcnsEntry> out;
    quint32 pos = 8;
    while (pos + 8 <= total) {
        const QByteArray type = data.mid(pos, 4);
        const quint32 len = be32(data.constData() + pos + 4);
        // A record's length counts its own 8-byte header, so anything below 8 is damage, and a 0
        // would keep `pos` in place forever. With a total of 108, a record at 8 of length 50 holds
        // 42 bytes of data, and the next one at 58 may be 50 long at most.
        if (len < 8 || len > total - pos)
            fail(QStringLiteral("damaged ICNS entry ") + QString::fromLatin1(type.toHex()));
        const int edge = icnsEdge(type);
        if (edge > 0) {
            IcnsEntry entry;
            entry.data = data.mid(pos + 8, len - 8);
            entry.size = QSize(edge, edge);
            // As with ICO, the size inside a PNG picture overrules the one implied by the type.
            const QSize png = pngSize(entry.data.left(24));
            if (png.isValid())
                entry.size = png;
            out.push_back(entry);
        }
        pos += len;
    }
    // Guarantees the callers a first element, as they index the list with the result of largest().
    if (out.empty())
        fail(QStringLiteral("ICNS file without pictures"));
    return out;
}

// Index of the entry with the largest area. Equal areas keep the earlier entry, and an empty list
// gives 0, so callers must pass at least one entry. The products are 64-bit because two large
// sides overflow an int.
template <class Entry>
size_t largest(const std::vector<Entry> &entries)
{
    size_t best = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
        const qint64 a = qint64(entries[i].size.width()) * entries[i].size.height();
        const qint64 b = qint64(entries[best].size.width()) * entries[best].size.height();
        if (a > b)
            best = i;
    }
    return best;
}

// The largest picture of a multi-image file that Qt reads (ICO, ICNS).
QImage readLargestWithQt(const QString &path, const QByteArray &format)
{
    QImageReader reader(path, format);
    reader.setAutoTransform(false);
    // A handler that cannot count its pictures may report 0 or less; one read is tried all the
    // same.
    const int count = std::max(1, reader.imageCount());
    // -1 means nothing found yet, 0 and up is the index of a picture whose size is known but which
    // is not decoded, and -2 means that `bestImage` already holds the best picture.
    int best = -1;
    qint64 bestArea = -1;
    QImage bestImage;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        // Comparing stated sizes avoids decoding each picture just to find the largest.
        const QSize s = reader.size();
        if (s.isValid()) {
            if (qint64(s.width()) * s.height() > bestArea) {
                bestArea = qint64(s.width()) * s.height();
                best = i;
            }
            continue;
        }
        // The handler cannot tell sizes without decoding.
        const QImage img = reader.read();
        if (!img.isNull() && qint64(img.width()) * img.height() > bestArea) {
            bestArea = qint64(img.width()) * img.height();
            bestImage = img;
            best = -2;
        }
    }
    // The first reader has moved on to later pictures, so a fresh one goes back to the chosen
    // index. This also replaces a smaller picture that was decoded on the way.
    if (best >= 0) {
        QImageReader again(path, format);
        again.setAutoTransform(false);
        if (best > 0)
            again.jumpToImage(best);
        bestImage = again.read();
        if (bestImage.isNull())
            fail(QStringLiteral("cannot decode ") + path + QStringLiteral(": ") + again.errorString());
    }
    if (bestImage.isNull())
        fail(QStringLiteral("cannot decode ") + path + QStringLiteral(": ") + reader.errorString());
    return bestImage;
}

// Maps a libvips loader class name to a format name by the part after "ForeignLoad", so file,
// buffer and source loaders give the same answer: VipsForeignLoadJpegFile becomes "JPEG". A loader
// outside the table gives an empty string, which detectFormat() treats as not recognised.
QString loaderFormat(const char *loader)
{
    const QString name = QString::fromLatin1(loader);
    static const QList<QPair<QString, QString>> map{
        {"Jpeg", "JPEG"}, {"Png", "PNG"}, {"Webp", "WEBP"}, {"Nsgif", "GIF"}, {"Gif", "GIF"},
        {"Tiff", "TIFF"}, {"Heif", "HEIF"}};
    for (const auto &[part, format] : map)
        if (name.contains(QStringLiteral("ForeignLoad") + part))
            return format;
    return {};
}

// A plain `<svg` start is enough, while an XML or doctype start needs `<svg` within the bytes
// examined, since other XML files begin the same way. Leading white space and letter case are
// ignored.
bool looksLikeSvg(const QByteArray &head)
{
    const QByteArray h = head.trimmed().left(512).toLower();
    return h.startsWith("<svg") || ((h.startsWith("<?xml") || h.startsWith("<!doctype")) && h.contains("<svg"));
}

// An SVG drawing rendered at its own size by Qt's reader (the library's
// SVG loader is blocked as untrusted).
QImage readSvg(const QString &path)
{
    QImageReader reader(path, "svg");
    const QImage img = reader.read();
    if (img.isNull())
        fail(QStringLiteral("cannot render ") + path + QStringLiteral(": ") + reader.errorString());
    return img;
}

// Orientations 5 to 8 include a quarter turn, so width and height change places: a picture stored
// as 4000x3000 with orientation 6 is shown as 3000x4000.
bool turnsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Returns 0 for an image without the tag, since reading a missing field throws. Values outside 1
// to 8 come back as stored, and upright() deals with them.
int orientationOf(const VImage &image)
{
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0)
        return 0;
    return image.get_int(VIPS_META_ORIENTATION);
}

// Prepares every row of `in` in the calling thread, top to bottom, in
// strips of about 4 MB, handing each to `use`; throws the decoder's error.
void readStrips(VipsImage *in, const std::function<void(VipsRegion *, const VipsRect &)> &use)
{
    VipsRegion *region = vips_region_new(in);
    if (!region)
        throw vips::VError();
    // At least 1, as it divides below.
    const size_t line = std::max<size_t>(size_t(VIPS_IMAGE_SIZEOF_LINE(in)), 1);
    // A 4000-pixel RGB line of 12000 bytes gives 4194304 / 12000 = 349 rows. Lines above 256 KB
    // still get 16 rows, and very short lines stop at 4096.
    const int strip = int(std::clamp<size_t>((size_t(4) << 20) / line, 16, 4096));
    for (int top = 0; top < in->Ysize; top += strip) {
        // The last strip is cut to the rows that remain, as the region must lie inside the image.
        VipsRect rect{0, top, in->Xsize, std::min(strip, in->Ysize - top)};
        if (vips_region_prepare(region, &rect) != 0) {
            // The region is a plain GObject reference without an owner class, so it is released by
            // hand before the throw.
            g_object_unref(region);
            throw vips::VError();
        }
        use(region, rect);
    }
    g_object_unref(region);
}

// Read top to bottom: a random-access load decodes in the library's own
// threads, where a decoder's error can be lost.
VImage loadWithVips(const QString &path, int n)
{
    auto opts = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    // `n` is set only when it differs from the default of 1, since loaders of single-picture
    // formats have no such option. -1 asks for every page, joined into one tall image.
    if (n != 1)
        opts = opts->set("n", n);
    return VImage::new_from_source(vips::VSource::new_from_file(QFile::encodeName(path).constData()), "", opts);
}

// Names the formats whose page count loadFrames() looks up; for others the field is not read.
bool multiFrame(const QString &format)
{
    return format == QLatin1String("GIF") || format == QLatin1String("WEBP") || format == QLatin1String("TIFF")
           || format == QLatin1String("HEIF");
}

// A space-separated list that callers split and compare whole, so ".hei" does not match ".heic".
QString heifSuffixes()
{
    return QStringLiteral(".heic .heif .heics .heifs .hif .avif");
}

// Writes `bytes` to `path`; throws when any of it did not reach the file.
void writeBytes(const QByteArray &bytes, const QString &path);

// A 32-bit BMP with its alpha (a version 4 header with bit fields), which
// Qt's writer does not make: rows bottom up, blue, green, red, alpha.
QByteArray bmpWithAlpha(const QImage &rgba)
{
    // Keeps the total within the 32-bit size fields; the 1024 bytes held back are more than the
    // 122 bytes of headers need.
    if (qint64(rgba.width()) * rgba.height() * 4 > qint64(INT32_MAX) - 1024)
        fail(QStringLiteral("%1x%2 is too large for a BMP file").arg(rgba.width()).arg(rgba.height()));
    // Each pixel becomes a quint32 of the form 0xAARRGGBB with colours not multiplied by alpha;
    // written in little-endian order it gives the bytes blue, green, red, alpha.
    const QImage img = rgba.convertToFormat(QImage::Format_ARGB32);
    // BMP rows are padded to multiples of 4 bytes, which 4-byte pixels meet by themselves.
    const quint32 row = quint32(img.width()) * 4;
    const quint32 pixels = row * quint32(img.height());
    // A 14-byte file header and a 108-byte version 4 header. A 3x2 picture has rows of 12 bytes,
    // 24 bytes of pixels and a file of 146 bytes.
    const quint32 offset = 14 + 108;
    QByteArray out(qsizetype(offset + pixels), '\0');
    char *p = out.data();
    // The lambdas take offsets from the start of the file. Fields that are not set stay 0 from the
    // initial fill.
    auto u16 = [&](int at, quint16 v) { qToLittleEndian(v, p + at); };
    auto u32 = [&](int at, quint32 v) { qToLittleEndian(v, p + at); };
    p[0] = 'B';
    p[1] = 'M';
    u32(2, offset + pixels);
    u32(10, offset);
    u32(14, 108);
    u32(18, quint32(img.width()));
    // A positive height declares the rows as bottom up, which the copy loop below must match.
    u32(22, quint32(img.height()));
    u16(26, 1);
    u16(28, 32);
    u32(30, 3); // bit fields
    u32(34, pixels);
    // Pixels per metre, across and then down: 2835 is about 72 per inch.
    u32(38, 2835);
    u32(42, 2835);
    // The masks for red, green, blue and alpha, in that order. They describe the 0xAARRGGBB value
    // and must agree with the pixel format chosen above.
    u32(54, 0x00FF0000);
    u32(58, 0x0000FF00);
    u32(62, 0x000000FF);
    u32(66, 0xFF000000);
    u32(70, 0x73524742); // sRGB
    for (int y = 0; y < img.height(); ++y) {
        // Row 0 of the file is the last row of the picture.
        const auto *line = reinterpret_cast<const quint32 *>(img.constScanLine(img.height() - 1 - y));
        for (int x = 0; x < img.width(); ++x)
            qToLittleEndian(line[x], p + offset + row * quint32(y) + quint32(x) * 4);
    }
    return out;
}

// Saves with Qt's writer (formats the library has no safe writer for).
void saveWithQt(const VImage &source, const QString &path, const QByteArray &format)
{
    // Qt's writers carry no profile.
    const VImage image = profileToSrgb(source);
    VImage img = image;
    const bool alpha = img.has_alpha();
    // toRgb8() would flatten transparency onto white, so the alpha band is set aside and only the
    // colour bands go in.
    img = toRgb8(alpha ? img.extract_band(0, VImage::option()->set("n", img.bands() - 1)) : img);
    if (alpha) {
        // Taken from `image`, because `img` holds just the three colour bands by now. With the
        // shift, 16-bit alpha keeps its high byte: 65535 becomes 255.
        VImage a = image.extract_band(image.bands() - 1);
        if (a.format() != VIPS_FORMAT_UCHAR)
            a = a.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
        img = img.bandjoin(a);
    }
    size_t size = 0;
    void *mem = img.write_to_memory(&size);
    // The library's memory has no padding between rows, while QImage by default expects rows
    // aligned to 4 bytes. Five RGB pixels take 15 bytes here, not 16, so the row length is passed
    // explicitly.
    const int bpl = img.width() * img.bands();
    QImage q(static_cast<const uchar *>(mem), img.width(), img.height(), bpl,
             alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // `q` only points into `mem`; the deep copy must exist before the memory is freed.
    QImage copy = q.copy();
    g_free(mem);
    if (alpha && format == "bmp") {
        writeBytes(bmpWithAlpha(copy), path);
        return;
    }
    writeWithQt(copy, path, format);
}

} // namespace

// ICNS, ICO and BMP are recognised by their first bytes before the library is asked, so they go to
// their own readers even if a loader would claim them. Returns an empty string for an unknown file
// and throws for one that cannot be opened.
QString detectFormat(const QString &path)
{
    const QByteArray head = readHead(path, 512);
    if (head.startsWith("icns"))
        return QStringLiteral("ICNS");
    // The signature contains zero bytes, so its length of 4 is given explicitly; a plain C string
    // would end before the first byte.
    if (head.size() >= 6 && head.startsWith(QByteArray("\0\0\1\0", 4)))
        return QStringLiteral("ICO");
    if (head.startsWith("BM") && head.size() >= 26)
        return QStringLiteral("BMP");
    if (const char *loader = vips_foreign_find_load(QFile::encodeName(path).constData())) {
        const QString f = loaderFormat(loader);
        if (!f.isEmpty())
            return f;
    } else {
        // A failed search leaves its message in the process-wide error buffer, where it would end
        // up in the text of a later failure.
        vips_error_clear();
    }
    if (looksLikeSvg(head))
        return QStringLiteral("SVG");
    return {};
}

// The size the picture has when shown, found without decoding pixels in this code. For the icon
// formats it is the size of the largest entry, and for library formats with several pages the size
// of the first.
QSize headerSize(const QString &path)
{
    const QString format = detectFormat(path);
    if (format == QLatin1String("ICO")) {
        const auto entries = icoEntries(readAll(path));
        return entries[largest(entries)].size;
    }
    if (format == QLatin1String("ICNS")) {
        const auto entries = icnsEntries(readAll(path));
        return entries[largest(entries)].size;
    }
    if (format == QLatin1String("BMP")) {
        QImageReader reader(path, "bmp");
        const QSize s = reader.size();
        if (!s.isValid())
            fail(QStringLiteral("cannot read the BMP header of ") + path);
        return s;
    }
    if (format == QLatin1String("SVG")) {
        QImageReader reader(path, "svg");
        const QSize s = reader.size();
        if (!s.isValid())
            fail(QStringLiteral("cannot read the SVG size of ") + path + QStringLiteral(": ") + reader.errorString());
        return s;
    }
    if (format.isEmpty())
        fail(QStringLiteral("not an image the library opens: ") + path);
    // Opening a library image reads its header; pixels are decoded when something asks for them,
    // which does not happen here.
    const VImage img = VImage::new_from_source(vips::VSource::new_from_file(QFile::encodeName(path).constData()), "",
                                               VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    if (turnsSides(orientationOf(img)))
        return QSize(img.height(), img.width());
    return QSize(img.width(), img.height());
}

namespace {

// The largest entry of an ICNS file: a PNG entry through the library, the
// others through Qt.
VImage readIcns(const QString &path)
{
    // `data` must outlive the image made from a PNG entry below, which reads from the entry's
    // bytes without copying them.
    const QByteArray data = readAll(path);
    const auto entries = icnsEntries(data);
    const IcnsEntry &best = entries[largest(entries)];
    // Qt picks the largest picture from the whole file itself, as the entry's bytes alone are not
    // a file it could read.
    if (!isPng(best.data))
        return fromQImage(readLargestWithQt(path, "icns"));
    VImage img = VImage::new_from_buffer(best.data.constData(), size_t(best.data.size()), "");
    // Forces the decoding now, while the entry's buffer still exists; a lazy image would read
    // freed memory after the return.
    return img.copy_memory();
}

// Reads through Qt and copies the pixels, so the result does not depend on the reader or the file.
VImage readBmp(const QString &path)
{
    QImageReader reader(path, "bmp");
    reader.setAutoTransform(false);
    const QImage img = reader.read();
    if (img.isNull())
        fail(QStringLiteral("cannot decode ") + path + QStringLiteral(": ") + reader.errorString());
    return fromQImage(img);
}

// The first frame through the library, with the frame count and palette
// depth it states; with `allFrames`, every frame when they share one size.
void loadFrames(Opened &out, const QString &path, bool allFrames)
{
    // Loaded in its own right even when all frames are wanted, because it supplies the page count
    // and is the fallback when the pages cannot be joined.
    VImage first = loadWithVips(path, 1);
    if (multiFrame(out.format) && first.get_typeof(VIPS_META_N_PAGES) != 0)
        out.pages = std::max(1, first.get_int(VIPS_META_N_PAGES));
    // The depth tells withDefaults() to write the PNG back as a palette picture.
    if (out.format == QLatin1String("PNG") && first.get_typeof("palette-bit-depth") != 0)
        out.paletteDepth = first.get_int("palette-bit-depth");
    out.image = first;
    if (!allFrames || out.pages <= 1)
        return;
    try {
        out.image = loadWithVips(path, -1);
        out.pagesRead = frameCount(out.image);
    } catch (const std::exception &) {
        // Pages of different sizes: the first one only.
        vips_error_clear();
        out.image = first;
        out.pagesRead = 1;
    }
}

// Reads the file (`n` frames) through in another thread, for throwIfCut().
std::shared_ptr<std::future<void>> readThroughAside(const QString &path, int n)
{
    // std::launch::async starts the thread at once. The future of std::async waits in its
    // destructor, so dropping the last copy of the shared pointer blocks until the read has ended.
    return std::make_shared<std::future<void>>(std::async(std::launch::async, [path, n] {
        struct Release
        {
            // libvips keeps data per thread, which must be released before the thread ends. The
            // object is declared before `again`, so it is destroyed after the image, also when an
            // error leaves the lambda.
            ~Release() { vips_thread_shutdown(); }
        } release;
        VImage again = loadWithVips(path, n);
        // The pixels are thrown away; the pass is made for the error that a truncated file raises,
        // which the future stores.
        readStrips(again.get_image(), [](VipsRegion *, const VipsRect &) {});
    }));
}

void openWithVips(Opened &out, const QString &path, bool allFrames, bool stream)
{
    loadFrames(out, path, allFrames);
    // Turning needs rows out of order, which a sequential image cannot give, so streaming is
    // limited to pictures without an orientation or with 1. The second read covers the same frames
    // as the first: all of them (-1) when several were joined, else one.
    if (stream && orientationOf(out.image) <= 1) {
        out.readThrough = readThroughAside(path, out.pagesRead > 1 ? -1 : 1);
        return;
    }
    try {
        // decoded() comes first, since the turn in upright() needs random access to the pixels.
        out.image = upright(decoded(out.image));
    } catch (const vips::VError &e) {
        throw damaged(e);
    }
}

} // namespace

// `allFrames` and `stream` matter only for formats read by the library; the other readers return
// one finished picture. After a streamed open, the caller must call throwIfCut() to learn whether
// the file was complete.
Opened open(const QString &path, bool allFrames, bool stream)
{
    Opened out;
    out.format = detectFormat(path);
    if (out.format == QLatin1String("ICO"))
        out.image = fromQImage(readLargestWithQt(path, "ico"));
    else if (out.format == QLatin1String("ICNS"))
        out.image = readIcns(path);
    else if (out.format == QLatin1String("BMP"))
        out.image = readBmp(path);
    else if (out.format == QLatin1String("SVG"))
        out.image = fromQImage(readSvg(path));
    else if (out.format.isEmpty())
        fail(QStringLiteral("not an image the library opens: ") + path);
    else
        openWithVips(out, path, allFrames, stream);
    return out;
}

// Waits for the second thread and rethrows its library error as damage. get() empties the future,
// so a later call returns at once and reports nothing, even if the first one threw.
void Opened::throwIfCut() const
{
    if (!readThrough || !readThrough->valid())
        return;
    try {
        readThrough->get();
    } catch (const vips::VError &e) {
        throw damaged(e);
    }
}

// Builds an error with one prefix and the decoder's distinct lines. The lines "a", "a" and "unable
// to write b" give the prefix followed by "a". It stays a vips::VError, so imageguard::reason()
// still repeats the operation alone for a clean text.
vips::VError damaged(const std::exception &e)
{
    const QString prefix = QStringLiteral("the file is damaged or cut short: ");
    const QString text = QString::fromUtf8(e.what());
    // An error that already went through here keeps its text, so the prefix is not added twice.
    if (text.startsWith(prefix))
        return vips::VError(text.toStdString());
    QStringList lines;
    for (const QString &raw : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        // The saver's lines follow from the decoder's and name our target.
        if (line.isEmpty() || line.contains(QLatin1String("unable to write")) || line.contains(QLatin1String("target"))
            || lines.contains(line))
            continue;
        lines << line;
    }
    return vips::VError((prefix + (lines.isEmpty() ? QStringLiteral("the decoder stopped") : lines.join(QLatin1Char('\n'))))
                            .toStdString());
}

// Runs `save` and rewrites its errors so that they name the output instead of the temporary file.
// The kind of error is kept, vips::VError or std::runtime_error, because imageguard::reason()
// treats the two differently.
void saveNamed(const QString &tempPath, const QString &outPath, const std::function<void()> &save,
               const std::function<void()> &confirm)
{
    const auto named = [&](const char *what) {
        QString text = QString::fromUtf8(what);
        text.replace(tempPath, outPath);
        return text.toStdString();
    };
    try {
        save();
    } catch (const vips::VError &e) {
        // A cut source also makes the save fail. `confirm` may throw that cause, which then
        // replaces the less telling save error; if it returns, the save error goes out. It may be
        // empty.
        if (confirm)
            confirm();
        throw vips::VError(named(e.what()));
    } catch (const std::exception &e) {
        if (confirm)
            confirm();
        throw std::runtime_error(named(e.what()));
    }
}

// Copies a lazy image into memory through readStrips(), in the calling thread, so that a decoder's
// error is thrown here and not lost. The metadata goes along with the pixels.
VImage decoded(const VImage &image)
{
    VipsImage *in = image.get_image();
    // These two kinds already hold their pixels in memory, so nothing is left to decode.
    if (in->dtype == VIPS_IMAGE_SETBUF || in->dtype == VIPS_IMAGE_SETBUF_FOREIGN)
        return image;
    VipsImage *out = vips_image_new_memory();
    // The first call copies the header and metadata from `in`, the second allocates the pixels;
    // rows can be stored only after both.
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0
        || vips_image_write_prepare(out) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    // From here `result` owns the reference, so an error from readStrips() releases the memory.
    VImage result(out);
    const size_t line = size_t(VIPS_IMAGE_SIZEOF_LINE(in));
    readStrips(in, [&](VipsRegion *region, const VipsRect &rect) {
        for (int y = rect.top; y < rect.top + rect.height; ++y)
            std::memcpy(VIPS_IMAGE_ADDR(out, 0, y), VIPS_REGION_ADDR(region, 0, y), line);
    });
    return result;
}

// The page height counts only if it divides the image evenly. At a height of 300, a page height of
// 100 is used, while 120 leaves a rest of 60 and the whole image counts as one frame.
int frameHeight(const VImage &image)
{
    if (image.get_typeof(VIPS_META_PAGE_HEIGHT) == 0)
        return image.height();
    const int h = image.get_int(VIPS_META_PAGE_HEIGHT);
    return h > 0 && h <= image.height() && image.height() % h == 0 ? h : image.height();
}

// At least 1 for an image with rows, and exact, because frameHeight() returns a divisor of the
// height.
int frameCount(const VImage &image)
{
    return image.height() / frameHeight(image);
}

// `index` runs from 0 to frameCount() - 1. With frames 100 rows high, index 2 covers rows 200 to
// 299. A single frame is returned as it is.
VImage frame(const VImage &image, int index)
{
    const int h = frameHeight(image);
    if (h == image.height())
        return image;
    return image.extract_area(0, index * h, image.width(), h);
}

// Joins frames one below the other, the layout that frame() takes apart again. It needs at least
// one frame, and they must share a size, since the first one's height is recorded as the page
// height for all.
VImage stack(const std::vector<VImage> &frames)
{
    if (frames.size() == 1) {
        // Metadata is changed on a copy, because the original image may be shared with other
        // holders. Without the page height, a single frame is no longer described as part of a
        // stack.
        VImage one = frames.front().copy();
        if (one.get_typeof(VIPS_META_PAGE_HEIGHT) != 0)
            one.remove(VIPS_META_PAGE_HEIGHT);
        return one;
    }
    // The first frame's metadata (delays, loop count) goes with the stack.
    VImage all = VImage::arrayjoin(frames, VImage::option()->set("across", 1)).copy();
    all.set(VIPS_META_PAGE_HEIGHT, frames.front().height());
    return all;
}

// Copies a Qt picture into an 8-bit sRGB image with three bands, or four when it has alpha. The
// result shares no memory with `image`; a null picture throws.
VImage fromQImage(const QImage &image)
{
    if (image.isNull())
        fail(QStringLiteral("empty picture"));
    const bool alpha = image.hasAlphaChannel();
    const QImage q = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int bands = alpha ? 4 : 3;
    const size_t row = size_t(q.width()) * bands;
    std::vector<uchar> buf(row * size_t(q.height()));
    // Row by row, since Qt pads its rows to 4 bytes and the library expects none: five RGB pixels
    // are 15 bytes out of a 16-byte row.
    for (int y = 0; y < q.height(); ++y)
        std::memcpy(buf.data() + row * size_t(y), q.constScanLine(y), row);
    VipsImage *raw =
        vips_image_new_from_memory_copy(buf.data(), buf.size(), q.width(), q.height(), bands, VIPS_FORMAT_UCHAR);
    if (!raw)
        throw vips::VError();
    // The raw pixels say nothing about their colour space, so it is stated here for the
    // conversions that follow.
    return VImage(raw).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Brings a picture in another space, such as CMYK or grey, to 8-bit sRGB through its embedded
// profile. RGB pictures and those without a profile come back unchanged, so an RGB profile stays
// attached; profileToSrgb() is the one that converts those.
VImage throughProfile(const VImage &image)
{
    const VipsInterpretation kind = image.interpretation();
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0 || kind == VIPS_INTERPRETATION_sRGB
        || kind == VIPS_INTERPRETATION_RGB16 || kind == VIPS_INTERPRETATION_scRGB
        || kind == VIPS_INTERPRETATION_MULTIBAND)
        return image;
    try {
        return image.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
    } catch (const vips::VError &) {
        // A profile the colour engine cannot use: the plain conversion.
        return image;
    }
}

// Converts the colours through the embedded profile and then drops it, for targets that cannot
// carry one. The result has 8 bits a band. If the profile cannot be used, the image comes back
// unchanged, with the profile still in it.
VImage profileToSrgb(const VImage &image)
{
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0)
        return image;
    const bool alpha = image.has_alpha();
    const int colourBands = alpha ? image.bands() - 1 : image.bands();
    VImage out;
    try {
        // Alpha is no colour and is kept out of the transform, then joined again in 8 bits to
        // match its output.
        out = (alpha ? image.extract_band(0, VImage::option()->set("n", colourBands)) : image)
                  .icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
    } catch (const vips::VError &) {
        // A profile the colour engine cannot use.
        return image;
    }
    if (alpha) {
        VImage a = image.extract_band(colourBands);
        // Only 16-bit alpha is shifted, so 65535 becomes 255; other formats are cast by value.
        if (a.format() != VIPS_FORMAT_UCHAR)
            a = a.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", a.format() == VIPS_FORMAT_USHORT));
        out = out.bandjoin(a);
    }
    // The copy makes the metadata private to this image before the profile is removed.
    out = out.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    out.remove(VIPS_META_ICC_NAME);
    return out;
}

// Gives three 8-bit sRGB bands whatever comes in; transparency is flattened onto white, so callers
// that keep alpha must split it off first. An RGB profile stays attached, as the pixels keep their
// numbers.
VImage toRgb8(const VImage &image)
{
    VImage img = throughProfile(flattenOnWhite(image));
    const VipsInterpretation before = img.guess_interpretation();
    // Judged after throughProfile(), so a CMYK picture that its profile brought to sRGB counts as
    // RGB here, while one whose profile failed does not.
    const bool sameSpace = before == VIPS_INTERPRETATION_sRGB || before == VIPS_INTERPRETATION_RGB16;
    if (before != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR) {
        // Bands without a stated meaning are read as red, green and blue when there are three or
        // more, else the first is read as grey; colourspace() needs such a statement to work from.
        if (before == VIPS_INTERPRETATION_MULTIBAND && img.bands() >= 3)
            img = img.extract_band(0, VImage::option()->set("n", 3))
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        else if (before == VIPS_INTERPRETATION_MULTIBAND)
            img = img.extract_band(0).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", img.format() == VIPS_FORMAT_USHORT));
    // One band is repeated to make three, and bands after the third are dropped.
    if (img.bands() == 1)
        img = img.bandjoin(std::vector<VImage>{img, img});
    else if (img.bands() > 3)
        img = img.extract_band(0, VImage::option()->set("n", 3));
    if (!sameSpace) {
        // A grey or CMYK profile does not describe RGB pixels.
        img = img.copy();
        img.remove(VIPS_META_ICC_NAME);
    }
    return img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage flattenOnWhite(const VImage &image)
{
    if (!image.has_alpha())
        return image;
    // White in the image's own scale (65535 for 16-bit, 1 for float).
    const VipsInterpretation kind = image.interpretation();
    double white = 255;
    // The 16-bit test comes first because white depends on the number format there, whatever the
    // RGB or grey space.
    if (image.format() == VIPS_FORMAT_USHORT)
        white = 65535;
    else if (kind == VIPS_INTERPRETATION_scRGB || kind == VIPS_INTERPRETATION_XYZ)
        white = 1;
    else if (kind == VIPS_INTERPRETATION_LAB || kind == VIPS_INTERPRETATION_LCH)
        white = 100;
    // CMYK counts ink, so white is 0 at any depth. This line stands last to overrule the 16-bit
    // value above.
    if (kind == VIPS_INTERPRETATION_CMYK)
        white = 0;
    // The background has one value per colour band, without alpha. In 8 bits, black at alpha 128
    // comes out as about 255 * 127 / 255 = 127.
    const VImage flat = image.flatten(VImage::option()
                                          ->set("background", std::vector<double>(size_t(image.bands() - 1), white))
                                          ->set("max_alpha", image.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0));
    return flat.cast(image.format()).copy(VImage::option()->set("interpretation", kind));
}

// Turns the pixels as the orientation tag says and then sets the tag to 1, so that later viewers
// do not turn them again. The input must allow random access, which is why openWithVips() decodes
// it first.
VImage upright(const VImage &image)
{
    const int orientation = orientationOf(image);
    if (orientation == 0 || orientation == 1)
        return image;
    VImage out;
    // Values above 8 have no meaning, so the pixels and preview stay as they are and only the tag
    // is put right.
    if (orientation > 8) {
        out = image.copy();
    } else if (frameCount(image) > 1) {
        // Turning the tall stack as a whole would mix up its frames. Three frames of 200x100 with
        // orientation 6 become 100x200 each and are stacked again as 100x600.
        std::vector<VImage> frames;
        for (int i = 0; i < frameCount(image); ++i)
            frames.push_back(frame(image, i).autorot());
        out = stack(frames);
    } else {
        out = image.autorot().copy();
    }
    out.set(VIPS_META_ORIENTATION, 1);
    // The camera's preview would stay as the picture was stored.
    if (orientation <= 8 && out.get_typeof("jpeg-thumbnail-data") != 0)
        out.remove("jpeg-thumbnail-data");
    return out;
}

// Fits an image to what the format of `ext` can hold; `ext` includes the dot and may be in any
// case. The steps depend on their order: alpha goes before the profile step, and CMYK becomes RGB
// before the depth is reduced for HEIF.
VImage forTarget(const VImage &image, const QString &ext)
{
    const QString e = ext.toLower();
    VImage img = image;
    const bool jpeg = e == QLatin1String(".jpg") || e == QLatin1String(".jpeg");
    const bool tiff = e == QLatin1String(".tif") || e == QLatin1String(".tiff");
    const bool bmp = e == QLatin1String(".bmp");
    const bool heif = heifSuffixes().split(' ').contains(e);
    if ((jpeg || bmp) && img.has_alpha())
        img = flattenOnWhite(img);
    if (img.get_typeof(VIPS_META_ICC_NAME) != 0) {
        // Numbers kept without their profile would show other colours.
        const bool grey = img.bands() - (img.has_alpha() ? 1 : 0) == 1;
        // Applies to targets whose files carry no profile, and to grey pictures for HEIF and WebP,
        // which store colour, so a grey profile would not fit the saved pixels.
        if (bmp || e == QLatin1String(".gif") || (grey && (heif || e == QLatin1String(".webp"))))
            img = profileToSrgb(img);
    }
    // Of the targets handled here, JPEG and TIFF keep CMYK; for others it becomes RGB. Alpha, the
    // fifth band, is set aside because toRgb8() works on the colours alone.
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK && !jpeg && !tiff) {
        VImage a;
        const bool alpha = img.bands() > 4;
        if (alpha) {
            a = img.extract_band(4);
            if (a.format() != VIPS_FORMAT_UCHAR)
                a = a.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", a.format() == VIPS_FORMAT_USHORT));
        }
        const bool deep = img.format() == VIPS_FORMAT_USHORT;
        img = toRgb8(alpha ? img.extract_band(0, VImage::option()->set("n", 4)) : img);
        if (alpha)
            img = img.bandjoin(a);
        // A 16-bit source gets 16-bit numbers back, although the conversion went through 8 bits.
        // The factor 257 maps 0 to 0 and 255 to 65535; the alpha band is joined before this so
        // that it is scaled too. The multiplication changes the number format, hence the second
        // cast.
        if (deep)
            img = (img.cast(VIPS_FORMAT_USHORT) * 257)
                      .cast(VIPS_FORMAT_USHORT)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    }
    // HEIF targets get 8 bits a band. 16-bit values keep their high byte, while other formats go
    // through a colour conversion first, since a plain cast would not scale them.
    if (heif && img.format() != VIPS_FORMAT_UCHAR) {
        const VipsInterpretation kind = img.bands() <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
        if (img.format() == VIPS_FORMAT_USHORT)
            img = img.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
        else
            img = img.colourspace(kind).cast(VIPS_FORMAT_UCHAR);
        img = img.copy(VImage::option()->set("interpretation", kind));
    }
    return img;
}

// Tells by the extension, dot included, whether several frames may be written to one file. HEIF is
// not among them, although multiFrame() reads its page count.
bool holdsFrames(const QString &ext)
{
    const QString e = ext.toLower();
    return e == QLatin1String(".gif") || e == QLatin1String(".webp") || e == QLatin1String(".tif")
           || e == QLatin1String(".tiff");
}

// The word for messages: TIFF and HEIF files have pages, other formats have frames.
QString frameWord(const QString &format)
{
    return format == QLatin1String("TIFF") || format == QLatin1String("HEIF") ? QStringLiteral("page")
                                                                               : QStringLiteral("frame");
}

namespace {

// A descriptor with one owner, which closes it once: a number closed
// twice may by then belong to a file another thread opened.
class OwnedFd
{
public:
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {
    }
    ~OwnedFd() { close(); }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    int get() const { return m_fd; }
    // Closes the descriptor now; the errno of a failed close, else 0.
    // Later calls do nothing.
    int close()
    {
        if (m_fd < 0)
            return 0;
        // The member is cleared before the call, so a close that fails is not tried again: the
        // number may already be in use by another thread.
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd = -1;
};

// The file a library saver writes to, through our own calls: a failed
// write (a full disk) is kept here, whether or not the library passes it on.
struct FileSink
{
    explicit FileSink(int descriptor)
        : fd(descriptor)
    {
    }
    OwnedFd fd;
    // The errno of a failed call on the file, 0 while there is none. Once set, sinkWrite() writes
    // nothing more.
    int error = 0;
};

// Writes the whole block or fails. The system may take less than asked: if 4096 of 10000 bytes are
// taken, the next round starts there with 5904 left. An interrupted call is repeated.
gint64 sinkWrite(VipsTargetCustom *, const void *data, gint64 length, void *user)
{
    auto *sink = static_cast<FileSink *>(user);
    const char *p = static_cast<const char *>(data);
    gint64 left = length;
    while (left > 0 && !sink->error) {
        const ssize_t n = ::write(sink->fd.get(), p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes without an error would loop forever, so it is counted as a
        // full disk.
        if (n <= 0)
            sink->error = n < 0 ? errno : ENOSPC;
        else {
            p += n;
            left -= n;
        }
    }
    return sink->error ? -1 : length;
}

// Some savers read back what they wrote, which is why the file is opened for reading as well.
// Returns 0 at the end of the file and -1 on an error, which is also kept.
gint64 sinkRead(VipsTargetCustom *, void *data, gint64 length, void *user)
{
    auto *sink = static_cast<FileSink *>(user);
    ssize_t n;
    do
        n = ::read(sink->fd.get(), data, size_t(length));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        sink->error = errno;
    return n;
}

// Savers that fill in offsets afterwards move back in the file through this. Returns the new
// position, or -1 with the error kept.
gint64 sinkSeek(VipsTargetCustom *, gint64 offset, int whence, void *user)
{
    auto *sink = static_cast<FileSink *>(user);
    const off_t at = ::lseek(sink->fd.get(), off_t(offset), whence);
    if (at < 0)
        sink->error = errno;
    return at;
}

// Last call of a save: reports an earlier failure once more, in case the saver ignored the result
// of a write.
int sinkEnd(VipsTargetCustom *, void *user)
{
    return static_cast<FileSink *>(user)->error ? -1 : 0;
}

} // namespace

// Writes through the sink functions above, with `suffix` choosing the saver and its options. It
// takes over `options`: write_to_target() consumes them, and the early exit deletes them itself.
// `path` is created or emptied, so callers give the side file's name here.
void saveToFile(const VImage &image, const QString &path, const char *suffix, vips::VOption *options)
{
    FileSink sink(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (sink.fd.get() < 0) {
        if (options)
            delete options;
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
    }
    {
        // The target, which calls into `sink`, is gone before the file closes.
        VipsTargetCustom *custom = vips_target_custom_new();
        g_signal_connect(custom, "write", G_CALLBACK(sinkWrite), &sink);
        g_signal_connect(custom, "read", G_CALLBACK(sinkRead), &sink);
        g_signal_connect(custom, "seek", G_CALLBACK(sinkSeek), &sink);
        g_signal_connect(custom, "end", G_CALLBACK(sinkEnd), &sink);
        const vips::VTarget target(VIPS_TARGET(custom));
        try {
            image.write_to_target(suffix, target, options);
        } catch (const vips::VError &e) {
            // Without a kept system error, the failure is the library's own and stays a
            // vips::VError. With one, the exception is dropped and the clearer system reason is
            // thrown further down.
            if (!sink.error) {
                // The library names our target by its type; the file is its name.
                std::string text = e.what();
                for (size_t at; (at = text.find("target_custom")) != std::string::npos;)
                    text.replace(at, 13, QFile::encodeName(path).toStdString());
                throw vips::VError(text);
            }
        } catch (const std::exception &) {
            if (!sink.error)
                throw;
        }
    }
    // Closed by hand because the destructor would lose the result, and some file systems report a
    // failed write only at this point. An earlier error is kept, as it is nearer to the cause.
    if (const int closed = sink.fd.close(); closed != 0 && !sink.error)
        sink.error = closed;
    if (sink.error) {
        // diskFullText() may return nothing even after ENOSPC, for instance when space has been
        // freed since or a quota was hit; then the system's own text is used.
        const QString full = sink.error == ENOSPC ? diskFullText(path) : QString();
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ")
             + (full.isEmpty() ? QString::fromLocal8Bit(strerror(sink.error)) : full));
    }
}

namespace {

// A short write, a failed flush and an error on closing all throw, since buffered bytes may fail
// only when they are passed on.
void writeBytes(const QByteArray &bytes, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        const QString full = diskFullText(path);
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + (full.isEmpty() ? file.errorString() : full));
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString());
}

} // namespace

void writeWithQt(const QImage &image, const QString &path, const QByteArray &format)
{
    // The writer does not see a write its buffer failed to pass on (a full
    // disk): the file is flushed and closed here, and checked.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString());
    QImageWriter writer(&file, format);
    const bool written = writer.write(image);
    const bool flushed = file.flush() && file.error() == QFileDevice::NoError;
    // Picked before close(): the writer knows why encoding failed, the file why the bytes did not
    // get out.
    QString why = written ? file.errorString() : writer.errorString();
    file.close();
    if (!written || !flushed || file.error() != QFileDevice::NoError) {
        // When only the close failed, the text taken earlier describes no error, so it is read
        // again.
        if (why.isEmpty() || (written && flushed))
            why = file.errorString();
        const QString full = diskFullText(path);
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + (full.isEmpty() ? why : full));
    }
}

namespace {

// The options of a save that gave none: a palette PNG is written back as
// its own palette, a TIFF with deflate; else `options` as given.
vips::VOption *withDefaults(vips::VOption *options, const VImage &image, const QString &format, const QString &ext,
                            int paletteDepth)
{
    // Options given by the caller are used as they are; no default is mixed into them.
    if (options)
        return options;
    if (paletteDepth > 0 && (format == QLatin1String("PNG") || (format.isEmpty() && ext == QLatin1String(".png")))) {
        // The file's own colours come back without dithering; per-row
        // filters only make palette data larger.
        return VImage::option()
            ->set("palette", true)
            ->set("Q", 100)
            ->set("dither", 0.0)
            ->set("bitdepth", paletteDepth)
            ->set("filter", VIPS_FOREIGN_PNG_FILTER_NONE);
    }
    if (format.isEmpty() && (ext == QLatin1String(".tif") || ext == QLatin1String(".tiff"))) {
        // Lossless, and much smaller than the saver's uncompressed default.
        options = VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
        // The predictor stores the difference to the neighbouring pixel, which deflate packs
        // better. This variant is for whole numbers, so float images go without it.
        if (image.format() == VIPS_FORMAT_UCHAR || image.format() == VIPS_FORMAT_USHORT)
            options = options->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL);
    }
    return options;
}

void dropOptions(vips::VOption *options)
{
    if (options)
        delete options;
}

// Writes image to path in `format`, or by the name's extension `ext` when
// `format` is empty; takes `options`.
void saveByFormat(const VImage &image, const QString &path, const QString &ext, const QString &format,
                  vips::VOption *options)
{
    // A `format` wins over the extension. Each branch passes `options` to saveToFile() or deletes
    // them, so the caller must not touch them after the call.
    if (format == QLatin1String("JPEG"))
        saveToFile(image, path, ".jpg", options);
    else if (format == QLatin1String("PNG"))
        saveToFile(image, path, ".png", options);
    else if (format.isEmpty() && ext == QLatin1String(".bmp")) {
        dropOptions(options);
        saveWithQt(image, path, "bmp");
    } else if (format.isEmpty())
        saveToFile(image, path, ext.toUtf8().constData(), options);
    else {
        dropOptions(options);
        fail(QStringLiteral("no writer for ") + format);
    }
}

} // namespace

// Saves `image` as outPath through a side file. The order is the point: write, check for an empty
// file, let `confirm` object, and only then commit, so an error at any earlier step throws before
// the output's name is taken. `options` are consumed on every path.
void saveAside(const VImage &image, const QString &outPath, vips::VOption *options, const QString &format,
               int paletteDepth, const std::function<void()> &confirm, IfTaken ifTaken)
{
    // Taken from the final name, so the choice of format does not depend on how the side file is
    // called.
    const QString ext = py::suffix(outPath).toLower();
    options = withDefaults(options, image, format, ext, paletteDepth);
    const bool heif = format == QLatin1String("HEIF") || (format.isEmpty() && !ext.isEmpty()
                                                          && heifSuffixes().split(' ').contains(ext));
    // Checked before the side file is made, so an impossible size fails without any encoding.
    if (heif && (image.width() > HEIF_MAX_SIDE || image.height() > HEIF_MAX_SIDE)) {
        dropOptions(options);
        fail(QStringLiteral("%1x%2 is too large for HEIF (at most %3 pixels a side)")
                 .arg(image.width())
                 .arg(image.height())
                 .arg(HEIF_MAX_SIDE));
    }
    SideFile side(outPath);
    if (!side.isValid()) {
        dropOptions(options);
        fail(side.errorString());
    }
    // `options` now belong to saveByFormat(); the code below must not use them.
    saveNamed(side.path(), outPath, [&] { saveByFormat(image, side.path(), ext, format, options); }, confirm);
    if (QFileInfo(side.path()).size() <= 0)
        fail(QStringLiteral("the writer left an empty file for ") + outPath);
    // For a streamed source this is the moment to find that the input was cut: the save itself may
    // have succeeded with incomplete pixels. If it throws, the commit is not reached.
    if (confirm)
        confirm();
    if (!side.commit(ifTaken))
        fail(side.errorString());
}

} // namespace imageio
