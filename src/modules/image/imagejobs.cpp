// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include "modules/image/imagejobs.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSize>
#include <QtEndian>

#include <functional>

#include <cmath>
#include <stdexcept>

#include "modules/functions.h"
#include "modules/image/imagebackend.h"
#include "modules/media/outputchecks.h"
#include "modules/image/diskfull.h"
#include "modules/image/imageguard.h"
#include "modules/image/imageio.h"
#include "modules/image/imagewriters.h"
#include "modules/media.h"
#include "modules/core/pyutil.h"

using vips::VImage;

namespace {

void ensureVips()
{
    vipsimpl::init();
}

// The format of a file's content, as every image job sees it.
using imageio::detectFormat;

// Load options: a damaged or truncated file fails instead of giving the
// part that could be read.
vips::VOption *strictLoad()
{
    return VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

bool hasField(const VImage &img, const char *name)
{
    return vips_image_get_typeof(img.get_image(), name) != 0;
}

ColourMode modeOf(const VImage &img, const QString &format)
{
    if (format == QStringLiteral("PNG") && hasField(img, "palette-bit-depth"))
        return ColourMode::P;
    const bool wide = img.format() == VIPS_FORMAT_USHORT;
    switch (img.bands()) {
    case 1: return wide ? ColourMode::L16 : ColourMode::L;
    case 2: return ColourMode::LA;
    case 3: return ColourMode::RGB;
    case 4: return img.interpretation() == VIPS_INTERPRETATION_CMYK ? ColourMode::CMYK : ColourMode::RGBA;
    default: return ColourMode::Other;
    }
}

// 8-bit sRGB (or 8-bit grey when `grey`), alpha kept; colours through
// the image's own profile.
VImage eightBit(const VImage &img, bool grey)
{
    VImage out = (grey ? img : imageio::throughProfile(img))
                     .colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    if (out.format() != VIPS_FORMAT_UCHAR)
        out = out.cast(VIPS_FORMAT_UCHAR);
    return out;
}

// An image of the file for the icon maker, through the one opener.
VImage openAny(const QString &path)
{
    return imageio::open(path).image;
}

// Writes outPath through a temporary file that replaces it when complete:
// `write` fills the file, false when a write failed.
void writeAside(const QString &outPath, const std::function<bool(QFile &)> &write)
{
    SideFile side(outPath);
    if (!side.isValid())
        throw std::runtime_error(side.errorString().toStdString());
    QFile f(side.path());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !write(f) || !f.flush())
        throw std::runtime_error(("cannot write " + outPath + ": " + f.errorString()).toStdString());
    f.close();
    if (!side.commit())
        throw std::runtime_error(side.errorString().toStdString());
}

void writeWhole(const QString &outPath, const QByteArray &bytes)
{
    writeAside(outPath, [&](QFile &f) { return f.write(bytes) == bytes.size(); });
}

QList<QSize> sizesOf(const QVariant &v)
{
    if (!v.isValid())
        throw std::runtime_error("missing key 'sizes'");
    QList<QSize> sizes;
    for (const QVariant &e : v.toList()) {
        if (e.typeId() == QMetaType::QSize) {
            sizes << e.toSize();
        } else if (e.typeId() == QMetaType::QVariantList && e.toList().size() == 2) {
            sizes << QSize(e.toList()[0].toInt(), e.toList()[1].toInt());
        } else {
            const int s = e.toInt();
            sizes << QSize(s, s);
        }
    }
    if (sizes.isEmpty())
        throw std::runtime_error("no icon size");
    for (const QSize &s : sizes) {
        if (s.width() < 1 || s.height() < 1 || s.width() > 4096 || s.height() > 4096)
            throw std::runtime_error("icon size out of range");
    }
    return sizes;
}

// Runs `work` under the error guard for inPath writing outPath: "" when it
// went through, else the text of its failure.
QString guardedWork(const QString &inPath, const QString &outPath, const std::function<void()> &work)
{
    QString why;
    imageguard::run(inPath, outPath, [&] {
        try {
            work();
            why.clear();
            return true;
        } catch (const std::exception &e) {
            why = imageguard::reason(e);
            return false;
        }
    });
    return why;
}

// ---- compression ----------------------------------------------------------

void compressIcon(const QString &inPath, const QString &outPath, const QString &format)
{
    QImageReader reader(inPath);
    QList<QImage> entries;
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage img = reader.read();
        if (!img.isNull() && img.width() == img.height()
            && (format == QStringLiteral("ICNS") ? !icnsTypes(img.width()).isEmpty() : img.width() <= 256))
            entries << img;
    }
    if (entries.isEmpty())
        throw std::runtime_error(("no icon entry could be read: " + reader.errorString()).toStdString());
    writeWhole(outPath, format == QStringLiteral("ICNS") ? icnsFile(entries) : icoFile(entries));
}

// A PNG at the strongest compression: a palette input written back as its
// own palette, one quantised where compressMode says so.
void savePng(VImage img, const QString &path, ColourMode in, ColourMode out, int paletteDepth)
{
    auto opts = VImage::option()->set("compression", 9);
    if (in == ColourMode::P) {
        // libvips expands palettes on load: written back as a palette,
        // without dithering, the colours are the file's own.
        opts = opts->set("palette", true)->set("Q", 100)->set("dither", 0.0)->set("bitdepth", paletteDepth);
    } else if (out == ColourMode::P) {
        // Quantised with its alpha, if any.
        img = eightBit(img, false);
        opts = opts->set("palette", true);
    }
    // Per-row filters only make palette data larger.
    opts = opts->set("filter", out == ColourMode::P ? VIPS_FOREIGN_PNG_FILTER_NONE : VIPS_FOREIGN_PNG_FILTER_ALL);
    imageio::saveToFile(img, path, ".png", opts);
}

// Writes img to path in `format` (the input's own), in the mode `out` that
// compressMode chose for the input's mode `in`.
void saveCompressed(VImage img, const QString &path, const QString &format, ColourMode in, ColourMode out,
                    int quality, int paletteDepth)
{
    if (format == QStringLiteral("PNG")) {
        savePng(img, path, in, out, paletteDepth);
    } else if (format == QStringLiteral("JPEG")) {
        if (out == ColourMode::RGB && in != ColourMode::RGB)
            img = imageio::toRgb8(img);
        imageio::saveToFile(img, path, ".jpg", VImage::option()->set("Q", quality)->set("optimize_coding", true));
    } else if (format == QStringLiteral("WEBP")) {
        imageio::saveToFile(img, path, ".webp", VImage::option()->set("Q", quality)->set("effort", 6));
    } else if (format == QStringLiteral("HEIF")) {
        imageio::saveToFile(imageio::forTarget(img, QStringLiteral(".heic")), path, ".heic",
                            VImage::option()->set("Q", quality)->set("bitdepth", 8));
    } else if (format == QStringLiteral("GIF")) {
        imageio::saveToFile(img, path, ".gif", VImage::option()->set("effort", 10));
    } else if (format == QStringLiteral("TIFF")) {
        imageio::saveToFile(img, path, ".tif",
                            VImage::option()
                                ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL));
    } else {
        throw std::runtime_error(("no writer for the format " + format).toStdString());
    }
}

// Puts the compressed file in place, unless it is empty or not smaller
// than inPath: a compression that does not make the file smaller keeps
// nothing.
void keepIfSmaller(const QString &inPath, SideFile &side)
{
    const qint64 after = QFileInfo(side.path()).size();
    if (after <= 0)
        throw std::runtime_error("the writer wrote nothing");
    if (const QString why = notSmallerReason(inPath, side.path()); !why.isEmpty())
        throw std::runtime_error((why + ", so it is not kept: " + inPath).toStdString());
    if (!side.commit())
        throw std::runtime_error(side.errorString().toStdString());
}

void compressWithVips(const QString &inPath, const QString &outPath, const QString &format, int quality)
{
    // Animations and multi-page files keep every frame in their own format.
    const bool frames = format == QStringLiteral("GIF") || format == QStringLiteral("WEBP")
                        || format == QStringLiteral("TIFF");
    const imageio::Opened opened = imageio::open(inPath, frames, true);
    const ColourMode in = opened.paletteDepth > 0 ? ColourMode::P : modeOf(opened.image, format);
    const ColourMode out = compressMode(format, in, quality);

    SideFile side(outPath);
    if (!side.isValid())
        throw std::runtime_error(side.errorString().toStdString());
    // An input that did not read through is named as the fault first.
    imageio::saveNamed(side.path(), outPath, [&] {
        saveCompressed(opened.image, side.path(), format, in, out, quality, opened.paletteDepth);
    }, [&] { opened.throwIfCut(); });
    opened.throwIfCut();
    keepIfSmaller(inPath, side);
}

} // namespace

bool vipsimpl::compressImage(const QString &inPath, const QString &outPath, const OrderedMap &option)
{
    try {
        ensureVips();
        int quality = 75;
        if (option.contains(QStringLiteral("quality"))) {
            bool ok = false;
            quality = option.value(QStringLiteral("quality")).toInt(&ok);
            if (!ok || quality < 1 || quality > 100)
                throw std::runtime_error("the quality is not a whole number from 1 to 100");
        }
        if (!QFileInfo(inPath).isFile())
            throw std::runtime_error(("no such file: " + inPath).toStdString());
        const QString format = detectFormat(inPath);
        if (format == QStringLiteral("ICO") || format == QStringLiteral("ICNS")) {
            compressIcon(inPath, outPath, format);
            return true;
        }
        if (format.isEmpty())
            throw std::runtime_error(("not an image that can be opened: " + inPath).toStdString());
        compressWithVips(inPath, outPath, format, quality);
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Compress image: ") + imageguard::reason(e));
    }
    return false;
}

namespace {

// ---- icons --------------------------------------------------------------------

// What an icon is made of: its squares, its format and the DPI its entries record.
struct IconRequest
{
    QList<QSize> sizes;
    QString outExt;
    int dpi = 72;
};

// The options checked, in this order: sizes, format, DPI; then the input.
IconRequest iconRequest(const QString &inPath, const OrderedMap &option)
{
    IconRequest request;
    request.sizes = sizesOf(option.value(QStringLiteral("sizes")));
    if (!option.contains(QStringLiteral("outExt")))
        throw std::runtime_error("missing key 'outExt'");
    request.outExt = option.value(QStringLiteral("outExt")).toString().trimmed().toLower();
    const QString dpiText = option.contains(QStringLiteral("dpi"))
                                ? option.value(QStringLiteral("dpi")).toString().trimmed()
                                : QStringLiteral("72");
    const auto dpi = py::toInt(dpiText);
    if (!dpi || *dpi < 1 || *dpi > 99999)
        throw std::runtime_error(("the DPI is not a whole number from 1 to 99999: " + py::repr(dpiText)).toStdString());
    request.dpi = int(*dpi);
    if (request.outExt != QStringLiteral(".ico") && request.outExt != QStringLiteral(".icns"))
        throw std::runtime_error(
            ("an icon is written as .ico or .icns, not as " + py::repr(request.outExt)).toStdString());
    if (!QFileInfo(inPath).isFile())
        throw std::runtime_error(("no such file: " + inPath).toStdString());
    return request;
}

// The picture every entry is made from: 8-bit sRGB with alpha, in memory.
VImage iconSource(const QString &inPath)
{
    VImage img = openAny(inPath);
    const bool alpha = img.bands() == 2 || (img.bands() == 4 && img.interpretation() != VIPS_INTERPRETATION_CMYK);
    // An icon carries no profile: its colours are turned into sRGB.
    img = eightBit(imageio::profileToSrgb(img), false);
    if (!alpha)
        img = img.bandjoin_const({255});
    return img.copy_memory();
}

// One entry: the picture fitted inside the square, not stretched; the rest
// is transparent.
QImage iconEntry(const VImage &img, QSize s)
{
    VImage r = img.thumbnail_image(s.width(), VImage::option()->set("height", s.height()));
    if (r.width() != s.width() || r.height() != s.height())
        r = r.embed((s.width() - r.width()) / 2, (s.height() - r.height()) / 2, s.width(), s.height(),
                    VImage::option()
                        ->set("extend", VIPS_EXTEND_BACKGROUND)
                        ->set("background", std::vector<double>{0, 0, 0, 0}));
    size_t len = 0;
    void *mem = r.write_to_memory(&len);
    QImage q(r.width(), r.height(), QImage::Format_RGBA8888);
    for (int y = 0; y < r.height(); ++y)
        memcpy(q.scanLine(y), static_cast<const char *>(mem) + size_t(y) * r.width() * 4, size_t(r.width()) * 4);
    g_free(mem);
    return q;
}

} // namespace

bool vipsimpl::image2icon(const QString &inPath, const QString &outPath, const OrderedMap &option)
{
    if (!imageguard::runsAlone())
        logInfo(QStringLiteral("Start to convert image to icon: ") + inPath + QStringLiteral(", out path: ") + outPath
                + QStringLiteral(", option: ") + optionText(option));
    try {
        ensureVips();
        const IconRequest request = iconRequest(inPath, option);
        const bool ico = request.outExt == QStringLiteral(".ico");
        const VImage img = iconSource(inPath);
        QList<QImage> icons;
        QStringList tooLarge;
        for (const QSize &s : request.sizes) {
            if (ico && (s.width() > 256 || s.height() > 256))
                tooLarge << QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
            else
                icons << iconEntry(img, s);
        }
        if (!tooLarge.isEmpty() && !imageguard::runsAlone())
            logInfo(QStringLiteral("Icon sizes left out: an ICO entry holds at most 256 x 256 pixels: ")
                    + tooLarge.join(QStringLiteral(", ")));
        if (icons.isEmpty())
            throw std::runtime_error("no icon size of at most 256 pixels for an ICO file");
        writeWhole(outPath, ico ? icoFile(icons, request.dpi) : icnsFile(icons, request.dpi));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert image to icon: ") + imageguard::reason(e));
    }
    return QFileInfo(outPath).isFile();
}

namespace {

// ---- images to PDF ------------------------------------------------------------

// The resolution a file states, in dots per inch, or 0 when it states
// none. libvips gives 1 pixel per millimetre (or 72 dpi from a JFIF header
// without a unit) where a file has no resolution; a unit recorded with the
// value, or a PNG's pHYs chunk, tells a real one.
double statedDpi(const VImage &img, const QString &format, bool across)
{
    const double perMm = across ? img.xres() : img.yres();
    const bool unit = hasField(img, "resolution-unit") || format == QStringLiteral("PNG");
    const double dpi = perMm * 25.4;
    if (!unit || std::abs(perMm - 1.0) < 1e-6 || !(dpi >= 1 && dpi <= 100000))
        return 0;
    return dpi;
}

PdfPlacement placementOf(const VImage &img, const QString &format)
{
    PdfPlacement place;
    const double x = statedDpi(img, format, true);
    const double y = statedDpi(img, format, false);
    if (x > 0 && y > 0) {
        place.dpiX = x;
        place.dpiY = y;
    }
    if (hasField(img, VIPS_META_ICC_NAME)) {
        const void *data = nullptr;
        size_t len = 0;
        if (vips_image_get_blob(img.get_image(), VIPS_META_ICC_NAME, &data, &len) == 0 && data)
            place.icc = QByteArray(static_cast<const char *>(data), qsizetype(len));
    }
    return place;
}

int orientationOf(const VImage &img)
{
    if (!hasField(img, VIPS_META_ORIENTATION))
        return 1;
    const int o = img.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
}

// A WebP file whose pictures are lossy ("VP8 " data, also inside the
// frames of an animation).
bool lossyWebp(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP")
        return false;
    qint64 pos = 12;
    qint64 end = f.size();
    while (pos + 8 <= end) {
        if (!f.seek(pos))
            return false;
        const QByteArray chunk = f.read(8);
        if (chunk.size() < 8)
            return false;
        const qint64 len = qFromLittleEndian<quint32>(chunk.constData() + 4);
        const QByteArray id = chunk.left(4);
        if (id == "VP8 ")
            return true;
        if (id == "ANMF") {
            // A frame: 16 bytes of frame header, then its own chunks.
            pos += 8 + 16;
            continue;
        }
        pos += 8 + len + (len & 1);
    }
    return false;
}

QByteArray bytesOf(const VImage &v)
{
    size_t len = 0;
    void *mem = v.write_to_memory(&len);
    QByteArray b(static_cast<const char *>(mem), qsizetype(len));
    g_free(mem);
    return b;
}

// One page of the document, ready to be written: a JPEG streamed from its
// file (`file` set), JPEG data made here, or 8-bit pixels.
struct Page
{
    QString file;
    qint64 length = 0;
    JpegInfo info;
    QByteArray jpeg;
    int width = 0;
    int height = 0;
    int bands = 0;
    QByteArray pixels;
    QByteArray alpha;
    PdfPlacement place;
};

// One picture as a page: 8-bit grey or RGB, alpha as a soft mask, as JPEG
// at high quality when the source was lossy, else losslessly.
Page pictureOf(VImage frame, PdfPlacement place, bool lossy)
{
    frame = imageio::decoded(frame);
    // Upright pixels, where the opener left a turn to do.
    if (orientationOf(frame) != 1)
        frame = frame.autorot();
    const bool cmyk = frame.interpretation() == VIPS_INTERPRETATION_CMYK;
    const bool grey = frame.bands() <= 2 && !cmyk;
    const bool alpha = frame.bands() == 2 || (frame.bands() == 4 && !cmyk) || frame.bands() == 5;
    frame = eightBit(frame, grey).copy_memory();
    const int colourBands = grey ? 1 : 3;
    // A conversion from CMYK leaves pixels the old profile does not describe.
    if (cmyk)
        place.icc.clear();
    const VImage colour = frame.extract_band(0, VImage::option()->set("n", colourBands));
    Page page;
    page.place = place;
    if (alpha && frame.bands() > colourBands) {
        const VImage a = frame.extract_band(colourBands);
        // A fully opaque alpha needs no mask.
        if (a.min() < 255)
            page.alpha = bytesOf(a);
    }
    if (lossy) {
        VipsBlob *blob = colour.jpegsave_buffer(VImage::option()->set("Q", 92)->set("strip", true));
        size_t len = 0;
        const void *data = vips_blob_get(blob, &len);
        page.jpeg = QByteArray(static_cast<const char *>(data), qsizetype(len));
        vips_area_unref(VIPS_AREA(blob));
        const auto info = jpegInfo(page.jpeg);
        if (!info)
            throw std::runtime_error("the JPEG encoder gave data a PDF cannot hold");
        page.info = *info;
        return page;
    }
    page.width = colour.width();
    page.height = colour.height();
    page.bands = colourBands;
    page.pixels = bytesOf(colour);
    return page;
}

void writePage(PdfWriter &pdf, const Page &page)
{
    if (!page.file.isEmpty()) {
        QFile f(page.file);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(("cannot read " + page.file + ": " + f.errorString()).toStdString());
        pdf.addJpegPage(&f, page.length, page.info, page.place);
    } else if (!page.jpeg.isEmpty()) {
        pdf.addJpegPage(page.jpeg, page.info, page.place, page.alpha);
    } else {
        pdf.addRasterPage(page.width, page.height, page.bands, page.pixels, page.alpha, page.place);
    }
}

// The headers of a JPEG file, read as far as the first scan.
std::optional<JpegInfo> jpegHeaders(QFile &f)
{
    for (qint64 n = 64 * 1024;; n *= 4) {
        if (!f.seek(0))
            return std::nullopt;
        const auto info = jpegInfo(f.read(n));
        if (info || n >= f.size())
            return info;
    }
}

// A JPEG that a PDF reader shows as it is, as a page streamed from its file
// later, once a full decode found it sound; nothing for one it does not.
std::optional<Page> jpegAsItIs(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + path + ": " + f.errorString()).toStdString());
    const auto info = jpegHeaders(f);
    if (!info)
        return std::nullopt;
    // Decoded at an eighth of its size: every coded byte is read, so a
    // damaged or cut file fails here instead of in the reader.
    const VImage check = VImage::jpegload(QFile::encodeName(path).constData(), VImage::option()
                                                                                ->set("shrink", 8)
                                                                                ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
                                                                                ->set("access", VIPS_ACCESS_SEQUENTIAL));
    (void)imageio::decoded(check);
    Page page;
    page.file = path;
    page.length = f.size();
    page.info = *info;
    page.place = placementOf(check, QStringLiteral("JPEG"));
    page.place.orientation = orientationOf(check);
    return page;
}

// Images of one file may differ in size: each is loaded on its own.
QList<Page> imagePages(const QByteArray &name, const QString &format, bool lossy)
{
    QList<Page> pages;
    const VImage first = VImage::new_from_file(name.constData(), strictLoad());
    const int n = hasField(first, "n-pages") ? std::max(1, first.get_int("n-pages")) : 1;
    for (int p = 0; p < n; ++p) {
        const VImage image = p == 0 ? first : VImage::new_from_file(name.constData(), strictLoad()->set("page", p));
        pages << pictureOf(image, placementOf(image, format), lossy);
    }
    return pages;
}

// Frames of an animation share one size: one decode for all.
QList<Page> framePages(const QByteArray &name, const QString &format, bool lossy)
{
    QList<Page> pages;
    const VImage all = VImage::new_from_file(name.constData(), strictLoad()->set("n", -1));
    int pageHeight = all.height();
    if (hasField(all, "page-height"))
        pageHeight = std::clamp(all.get_int("page-height"), 1, all.height());
    const int count = all.height() / pageHeight;
    const PdfPlacement place = placementOf(all, format);
    for (int p = 0; p < count; ++p)
        pages << pictureOf(count > 1 ? all.extract_area(0, p * pageHeight, all.width(), pageHeight) : all, place,
                           lossy);
    return pages;
}

// One input's pages: a JPEG a PDF reader shows as it is goes in unchanged;
// anything else is decoded, one picture per frame (per image of a HEIF or
// TIFF file).
QList<Page> pagesOf(const QString &path, const QString &format)
{
    if (format == QStringLiteral("JPEG")) {
        if (std::optional<Page> page = jpegAsItIs(path))
            return {*page};
    }
    const QByteArray name = QFile::encodeName(path);
    const bool lossy = format == QStringLiteral("HEIF") || format == QStringLiteral("JPEG")
                       || (format == QStringLiteral("WEBP") && lossyWebp(path));
    if (format == QStringLiteral("HEIF") || format == QStringLiteral("TIFF"))
        return imagePages(name, format, lossy);
    if (format == QStringLiteral("GIF") || format == QStringLiteral("WEBP"))
        return framePages(name, format, lossy);
    const imageio::Opened opened = imageio::open(path);
    return {pictureOf(opened.image, placementOf(opened.image, opened.format), false)};
}

} // namespace

namespace {

// The library's work runs one input at a time under the error guard (a long
// document never holds other operations up); a failure's text comes out of
// it.
void guardedStep(const QString &path, const QString &outPath, const std::function<void()> &work)
{
    if (const QString why = guardedWork(path, outPath, work); !why.isEmpty())
        throw std::runtime_error(why.toStdString());
}

// Every input is looked at before anything is written: their formats, in
// list order.
QStringList documentFormats(const QStringList &inPaths, const QString &outPath)
{
    QStringList formats;
    for (const QString &path : inPaths) {
        if (!QFileInfo(path).isFile())
            throw std::runtime_error(("no such file: " + path).toStdString());
        QString format;
        guardedStep(path, outPath, [&] { format = imageio::detectFormat(path); });
        if (format.isEmpty() || format == QStringLiteral("SVG"))
            throw std::runtime_error(("not an image that can be opened: " + path).toStdString());
        formats << format;
    }
    return formats;
}

void writeDocument(const QStringList &inPaths, const QStringList &formats, const QString &outPath)
{
    writeAside(outPath, [&](QFile &file) {
        PdfWriter pdf(&file);
        // One input at a time: the document never holds more than one image.
        for (qsizetype i = 0; i < inPaths.size(); ++i) {
            QList<Page> pages;
            guardedStep(inPaths[i], outPath, [&] { pages = pagesOf(inPaths[i], formats[i]); });
            for (const Page &page : std::as_const(pages))
                writePage(pdf, page);
        }
        pdf.finish();
        return true;
    });
}

} // namespace

bool vipsimpl::imageToPDF(const QStringList &inPaths, const QString &outPath)
{
    try {
        ensureVips();
        if (inPaths.isEmpty())
            throw std::runtime_error("no images");
        writeDocument(inPaths, documentFormats(inPaths, outPath), outPath);
        return true;
    } catch (const std::exception &e) {
        QString text = imageguard::reason(e);
        // A failed write that Qt gives no cause for.
        if (text.isEmpty() || text.contains(QLatin1String("Unknown error"))) {
            const QString full = diskFullText(outPath);
            if (!full.isEmpty())
                text = full;
        }
        logError(QStringLiteral("Images to PDF: ") + text);
    }
    return false;
}

namespace {

// Whether the numbers of an image need its ICC profile to show their
// colours: any grey or CMYK profile, and an RGB one unless a cube of
// colours comes back through it as it went in (an sRGB profile).
bool coloursNeedProfile(const VImage &img)
{
    const void *data = nullptr;
    size_t len = 0;
    if (!hasField(img, VIPS_META_ICC_NAME)
        || vips_image_get_blob(img.get_image(), VIPS_META_ICC_NAME, &data, &len) != 0 || !data)
        return false;
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK || img.bands() - (img.has_alpha() ? 1 : 0) != 3)
        return true;
    std::vector<uchar> cube;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                cube.insert(cube.end(), {uchar(r * 51), uchar(g * 51), uchar(b * 51)});
    VipsImage *raw = vips_image_new_from_memory_copy(cube.data(), cube.size(), 216, 1, 3, VIPS_FORMAT_UCHAR);
    if (!raw)
        throw vips::VError();
    VImage in = VImage(raw).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    vips_image_set_blob_copy(in.get_image(), VIPS_META_ICC_NAME, data, len);
    try {
        const VImage out = in.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
        return (out.cast(VIPS_FORMAT_INT) - in.cast(VIPS_FORMAT_INT)).abs().max() > 3;
    } catch (const vips::VError &) {
        // A profile the colour engine cannot use changes nothing.
        return false;
    }
}

} // namespace

QString vipsimpl::readAnimationFrame(const QString &inPath, bool *toSrgb)
{
    ensureVips();
    bool convert = false;
    const QString why = guardedWork(inPath, {}, [&] {
        // Decoded whole, every frame: a damaged file fails here.
        const imageio::Opened opened = imageio::open(inPath, true);
        convert = coloursNeedProfile(opened.image);
    });
    if (toSrgb)
        *toSrgb = why.isEmpty() && convert;
    return why;
}

QString vipsimpl::srgbAnimationFrame(const QString &inPath, const QString &framePath)
{
    ensureVips();
    return guardedWork(inPath, framePath, [&] {
        const imageio::Opened opened = imageio::open(inPath, true);
        imageio::saveAside(imageio::profileToSrgb(opened.image), framePath);
    });
}
