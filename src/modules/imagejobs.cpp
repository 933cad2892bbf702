// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include "modules/imagejobs.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSize>

#include <stdexcept>

#include "modules/functions.h"
#include "modules/imagebackend.h"
#include "modules/imageio.h"
#include "modules/imagewriters.h"
#include "modules/media.h"
#include "modules/pyutil.h"

using vips::VImage;

namespace {

void ensureVips()
{
    // The start runs once however many jobs ask for it. A failed start is logged there and not
    // thrown, so the job goes on to its next step.
    vipsimpl::init();
}

// The text of a libvips error; the thread's error buffer is emptied.
std::runtime_error vipsError(const vips::VError &e)
{
    vips_error_clear();
    return std::runtime_error(QString::fromUtf8(e.what()).trimmed().toStdString());
}

// The format of a file's content, as every image job sees it.
using imageio::detectFormat;

bool hasField(const VImage &img, const char *name)
{
    // The type is 0 for a field that the image does not carry.
    return vips_image_get_typeof(img.get_image(), name) != 0;
}

ColourMode modeOf(const VImage &img, const QString &format)
{
    // Tested before the bands, because libvips expands a palette on load and the band count then
    // looks like that of a true colour image.
    if (format == QStringLiteral("PNG") && hasField(img, "palette-bit-depth"))
        return ColourMode::P;
    // Only a one-band image is told apart by depth: 16-bit RGB is still reported as RGB.
    const bool wide = img.format() == VIPS_FORMAT_USHORT;
    switch (img.bands()) {
    case 1: return wide ? ColourMode::L16 : ColourMode::L;
    case 2: return ColourMode::LA;
    case 3: return ColourMode::RGB;
    case 4: return img.interpretation() == VIPS_INTERPRETATION_CMYK ? ColourMode::CMYK : ColourMode::RGBA;
    default: return ColourMode::Other;
    }
}

// 8-bit sRGB (or 8-bit grey when `grey`), alpha kept.
VImage eightBit(const VImage &img, bool grey)
{
    VImage out = img.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    if (out.format() != VIPS_FORMAT_UCHAR)
        out = out.cast(VIPS_FORMAT_UCHAR);
    return out;
}

// An image of the file for the icon maker, through the one opener.
VImage openAny(const QString &path)
{
    return imageio::open(path).image;
}

// Writes bytes through a temporary file that replaces outPath when complete.
void writeWhole(const QString &outPath, const QByteArray &bytes)
{
    SideFile side(outPath);
    if (!side.isValid())
        throw std::runtime_error(side.errorString().toStdString());
    // Opened by the side path, so outPath keeps its old content until the commit. The flush is
    // part of the test because buffered bytes may fail only when they reach the disk.
    QFile f(side.path());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error(("cannot write " + outPath + ": " + f.errorString()).toStdString());
    f.close();
    if (!side.commit())
        throw std::runtime_error(side.errorString().toStdString());
}

// Takes each entry as a QSize, a list of two numbers or a single number for a square: 16 gives 16
// by 16, and [32, 32] gives 32 by 32. Order and duplicates are kept; the icon writers sort and
// merge them later.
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
        // This also catches entries that are no numbers, since toInt gives 0 for them. Unequal
        // sides pass here, but the icon writers refuse them.
        if (s.width() < 1 || s.height() < 1 || s.width() > 4096 || s.height() > 4096)
            throw std::runtime_error("icon size out of range");
    }
    return sizes;
}

// ---- compression ----------------------------------------------------------

void compressIcon(const QString &inPath, const QString &outPath, const QString &format)
{
    QImageReader reader(inPath);
    QList<QImage> entries;
    // A reader that cannot tell its image count reports 0; one read is still tried then.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        // The first image needs no jump. When a later jump fails, the entries read so far are
        // still used.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage img = reader.read();
        // Keeps only what the writers accept, because a single unfit image would make icoFile or
        // icnsFile throw and lose the whole icon: ICNS needs a side with an entry type, ICO one of
        // at most 256.
        if (!img.isNull() && img.width() == img.height()
            && (format == QStringLiteral("ICNS") ? !icnsTypes(img.width()).isEmpty() : img.width() <= 256))
            entries << img;
    }
    if (entries.isEmpty())
        throw std::runtime_error(("no icon entry could be read: " + reader.errorString()).toStdString());
    writeWhole(outPath, format == QStringLiteral("ICNS") ? icnsFile(entries) : icoFile(entries));
}

// Re-encodes the file in its own format into a side file, and commits it only if the result is not
// larger than the input. compressMode picks the colour mode to write from the format, the present
// mode and the quality.
void compressWithVips(const QString &inPath, const QString &outPath, const QString &format, int quality)
{
    // Animations and multi-page files keep every frame in their own format.
    const bool frames = format == QStringLiteral("GIF") || format == QStringLiteral("WEBP")
                        || format == QStringLiteral("TIFF");
    const imageio::Opened opened = imageio::open(inPath, VIPS_ACCESS_RANDOM, frames);
    VImage img = opened.image;
    // A palette depth found on opening decides first; modeOf judges the other images by their
    // bands.
    const ColourMode in = opened.paletteDepth > 0 ? ColourMode::P : modeOf(img, format);
    const ColourMode out = compressMode(format, in, quality);

    SideFile side(outPath);
    if (!side.isValid())
        throw std::runtime_error(side.errorString().toStdString());
    // libvips takes paths as bytes in the file system's encoding, not as QString.
    const QByteArray target = QFile::encodeName(side.path());

    if (format == QStringLiteral("PNG")) {
        // PNG stays lossless at the highest deflate level. Only a change to palette mode below can
        // alter colours.
        auto opts = VImage::option()->set("compression", 9);
        if (in == ColourMode::P) {
            // libvips expands palettes on load: written back as a palette,
            // without dithering, the colours are the file's own.
            opts = opts->set("palette", true)->set("Q", 100)->set("dither", 0.0)->set("bitdepth", opened.paletteDepth);
        } else if (out == ColourMode::P) {
            // Quantised with its alpha, if any.
            img = eightBit(img, false);
            opts = opts->set("palette", true);
        }
        // Per-row filters only make palette data larger.
        opts = opts->set("filter", out == ColourMode::P ? VIPS_FOREIGN_PNG_FILTER_NONE : VIPS_FOREIGN_PNG_FILTER_ALL);
        img.pngsave(target.constData(), opts);
    } else if (format == QStringLiteral("JPEG")) {
        // Other combinations are saved as they are; a grey image whose chosen mode is grey keeps
        // its single band.
        if (out == ColourMode::RGB && in != ColourMode::RGB)
            img = imageio::toRgb8(img);
        // Optimised Huffman tables make the file smaller without touching the picture, so only Q
        // decides the loss.
        img.jpegsave(target.constData(), VImage::option()->set("Q", quality)->set("optimize_coding", true));
    } else if (format == QStringLiteral("WEBP")) {
        img.webpsave(target.constData(), VImage::option()->set("Q", quality)->set("effort", 6));
    } else if (format == QStringLiteral("HEIF")) {
        imageio::forTarget(img, QStringLiteral(".heic"))
            .heifsave(target.constData(), VImage::option()->set("Q", quality)->set("bitdepth", 8));
    } else if (format == QStringLiteral("GIF")) {
        // The highest effort costs time for a smaller file. The quality is not passed to the GIF
        // saver, nor to the TIFF one below.
        img.gifsave(target.constData(), VImage::option()->set("effort", 10));
    } else if (format == QStringLiteral("TIFF")) {
        // Deflate is lossless. The horizontal predictor stores differences between neighbouring
        // pixels, which pack better in smooth areas.
        img.tiffsave(target.constData(), VImage::option()
                                             ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                             ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL));
    } else {
        throw std::runtime_error(("no writer for the format " + format).toStdString());
    }
    // Taken after the saver has returned. A missing file also has size 0, so both failures end in
    // the same error.
    const qint64 after = QFileInfo(side.path()).size();
    if (after <= 0)
        throw std::runtime_error("the writer wrote nothing");
    // A compression that does not make the file smaller keeps nothing.
    const qint64 before = QFileInfo(inPath).size();
    // An equal size passes: 1000 bytes from 1000 are committed, 1001 are not. The test must stay
    // ahead of the commit, which may replace the input itself when both paths are the same.
    if (after > before)
        throw std::runtime_error(("the output would be larger than the input (" + formatBytes(after) + " > "
                                  + formatBytes(before) + "), so it was not kept: " + inPath)
                                     .toStdString());
    if (!side.commit())
        throw std::runtime_error(side.errorString().toStdString());
}

} // namespace

// Checks the option and the input, then sends icons to compressIcon and the rest to
// compressWithVips. Failures come up as exceptions and end here as a log line and false.
bool vipsimpl::compressImage(const QString &inPath, const QString &outPath, const OrderedMap &option)
{
    try {
        ensureVips();
        int quality = 75;
        // Without the option the quality stays 75. A value out of range is refused, not clamped.
        if (option.contains(QStringLiteral("quality"))) {
            bool ok = false;
            quality = option.value(QStringLiteral("quality")).toInt(&ok);
            if (!ok || quality < 1 || quality > 100)
                throw std::runtime_error("the quality is not a whole number from 1 to 100");
        }
        if (!QFileInfo(inPath).isFile())
            throw std::runtime_error(("no such file: " + inPath).toStdString());
        const QString format = detectFormat(inPath);
        // Icons go a way of their own through Qt's reader and the writers for icons; the quality
        // has no effect on them.
        if (format == QStringLiteral("ICO") || format == QStringLiteral("ICNS")) {
            compressIcon(inPath, outPath, format);
            return true;
        }
        if (format.isEmpty())
            throw std::runtime_error(("not an image that can be opened: " + inPath).toStdString());
        compressWithVips(inPath, outPath, format, quality);
        return true;
    } catch (const vips::VError &e) {
        // VError derives from std::exception, so its handler must come first; it also empties the
        // library's error buffer through vipsError.
        logError(QStringLiteral("Compress image: ") + QString::fromStdString(vipsError(e).what()));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Compress image: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

bool vipsimpl::image2icon(const QString &inPath, const QString &outPath, const OrderedMap &option)
{
    logInfo(QStringLiteral("Start to convert image to icon: ") + inPath + QStringLiteral(", out path: ") + outPath
            + QStringLiteral(", option: ") + optionText(option));
    try {
        ensureVips();
        const QList<QSize> sizes = sizesOf(option.value(QStringLiteral("sizes")));
        if (!option.contains(QStringLiteral("outExt")))
            throw std::runtime_error("missing key 'outExt'");
        const QString outExt = option.value(QStringLiteral("outExt")).toString().trimmed().toLower();
        const QString dpiText = option.contains(QStringLiteral("dpi"))
                                    ? option.value(QStringLiteral("dpi")).toString().trimmed()
                                    : QStringLiteral("72");
        const auto dpi = py::toInt(dpiText);
        // The upper bound also keeps the later conversion to int and to pixels per metre well
        // within range.
        if (!dpi || *dpi < 1 || *dpi > 99999)
            throw std::runtime_error(("the DPI is not a whole number from 1 to 99999: " + py::repr(dpiText)).toStdString());
        if (outExt != QStringLiteral(".ico") && outExt != QStringLiteral(".icns"))
            return false;
        if (!QFileInfo(inPath).isFile())
            throw std::runtime_error(("no such file: " + inPath).toStdString());

        VImage img = openAny(inPath);
        // Must be read before the conversion to sRGB: a CMYK image has four bands too, and
        // afterwards its interpretation no longer tells that the fourth was ink.
        const bool alpha = img.bands() == 2 || (img.bands() == 4 && img.interpretation() != VIPS_INTERPRETATION_CMYK);
        img = eightBit(img, false);
        // An opaque fourth band gives every image four bytes per pixel, which the row copy below
        // counts on.
        if (!alpha)
            img = img.bandjoin_const({255});
        // Decodes and converts once; without it each size in the loop could run the whole pipeline
        // again.
        img = img.copy_memory();

        QList<QImage> icons;
        for (const QSize &s : sizes) {
            // Skipped instead of refused, so that sizes 16, 256 and 512 still give an ICO with the
            // first two.
            if (outExt == QStringLiteral(".ico") && (s.width() > 256 || s.height() > 256))
                continue;
            // Forcing gives exactly the size asked for, stretching if need be: 400 by 300 becomes
            // 64 by 64. Keeping the proportions would give 64 by 48, which the icon writers
            // refuse.
            const VImage r = img.thumbnail_image(s.width(), VImage::option()
                                                                ->set("height", s.height())
                                                                ->set("size", VIPS_SIZE_FORCE));
            size_t len = 0;
            void *mem = r.write_to_memory(&len);
            QImage q(r.width(), r.height(), QImage::Format_RGBA8888);
            // The library's rows are packed, so row y starts at y * width * 4: row 2 of a 16-pixel
            // icon at byte 128. The size_t casts keep the product from being taken in int.
            for (int y = 0; y < r.height(); ++y)
                memcpy(q.scanLine(y), static_cast<const char *>(mem) + size_t(y) * r.width() * 4, size_t(r.width()) * 4);
            // The buffer comes from GLib's allocator and belongs to the caller, so it is freed
            // here once the pixels are copied.
            g_free(mem);
            icons << q;
        }
        // Only the ICO limit can leave this empty, since sizesOf never returns an empty list.
        if (icons.isEmpty())
            throw std::runtime_error("no icon size of at most 256 pixels for an ICO file");
        writeWhole(outPath, outExt == QStringLiteral(".ico") ? icoFile(icons, int(*dpi)) : icnsFile(icons, int(*dpi)));
    } catch (const vips::VError &e) {
        logError(QStringLiteral("Convert image to icon: ") + QString::fromStdString(vipsError(e).what()));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert image to icon: ") + QString::fromUtf8(e.what()));
    }
    return QFileInfo(outPath).isFile();
}

bool vipsimpl::imageToPDF(const QStringList &inPaths, const QString &outPath)
{
    // Holds one of two things: the bytes of a JPEG with its header data, or a decoded image. An
    // empty image member is what marks the first kind in the writing loop.
    struct Input
    {
        QByteArray jpeg;
        JpegInfo info;
        std::optional<VImage> image;
    };
    try {
        ensureVips();
        if (inPaths.isEmpty())
            throw std::runtime_error("no images");
        // Every input is opened before anything is written.
        QList<Input> inputs;
        for (const QString &path : inPaths) {
            if (!QFileInfo(path).isFile())
                throw std::runtime_error(("no such file: " + path).toStdString());
            const QString format = detectFormat(path);
            if (format.isEmpty())
                throw std::runtime_error(("not an image that can be opened: " + path).toStdString());
            Input in;
            if (format == QStringLiteral("JPEG")) {
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly))
                    throw std::runtime_error(("cannot read " + path).toStdString());
                in.jpeg = f.readAll();
                // A JPEG that a PDF can hold goes in unchanged, with no second loss of quality.
                // Others drop their bytes and are decoded like the remaining formats.
                if (const auto info = jpegInfo(in.jpeg)) {
                    in.info = *info;
                    inputs << in;
                    continue;
                }
                in.jpeg.clear();
            }
            const bool frames = format == QStringLiteral("GIF") || format == QStringLiteral("WEBP")
                                || format == QStringLiteral("HEIF") || format == QStringLiteral("TIFF");
            in.image = imageio::open(path, VIPS_ACCESS_RANDOM, frames).image;
            inputs << in;
        }

        SideFile side(outPath);
        if (!side.isValid())
            throw std::runtime_error(side.errorString().toStdString());
        // Declared after side, so on an exception the file is closed before side is destroyed.
        QFile file(side.path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("cannot write " + outPath + ": " + file.errorString()).toStdString());
        PdfWriter pdf(&file);
        for (const Input &in : std::as_const(inputs)) {
            if (!in.image) {
                // The default placement applies: 96 dpi and orientation 1, so 960 pixels make a
                // page 720 points wide.
                pdf.addJpegPage(in.jpeg, in.info);
                continue;
            }
            const VImage &all = *in.image;
            int pageHeight = all.height();
            // Frames are stacked in one tall image. The clamp rules out a division by zero and a
            // frame taller than the image: 3000 rows with a page height of 1000 give 3 pages.
            if (hasField(all, "page-height"))
                pageHeight = std::clamp(all.get_int("page-height"), 1, all.height());
            const int pages = all.height() / pageHeight;
            for (int p = 0; p < pages; ++p) {
                VImage frame = pages > 1 ? all.extract_area(0, p * pageHeight, all.width(), pageHeight) : all;
                // Both flags are settled before eightBit, which changes the interpretation and,
                // for CMYK, the number of bands.
                const bool grey = frame.bands() <= 2 && frame.interpretation() != VIPS_INTERPRETATION_CMYK;
                const bool alpha = frame.bands() == 2 || (frame.bands() == 4 && frame.interpretation() != VIPS_INTERPRETATION_CMYK);
                // Computed once into memory, because the colour bands, the alpha minimum and the
                // mask each read the frame again.
                frame = eightBit(frame, grey).copy_memory();
                const int colourBands = grey ? 1 : 3;
                auto bytesOf = [](const VImage &v) {
                    size_t len = 0;
                    void *mem = v.write_to_memory(&len);
                    QByteArray b(static_cast<const char *>(mem), qsizetype(len));
                    g_free(mem);
                    return b;
                };
                // Leaves the alpha out and gives packed rows of 1 or 3 interleaved bytes per
                // pixel, the layout and length that addRasterPage checks for.
                const QByteArray pixels = bytesOf(frame.extract_band(0, VImage::option()->set("n", colourBands)));
                QByteArray mask;
                if (alpha && frame.bands() > colourBands) {
                    // Alpha follows the colours, so its index equals their count: 1 for grey, 3
                    // for RGB.
                    const VImage a = frame.extract_band(colourBands);
                    // A fully opaque alpha needs no mask.
                    if (a.min() < 255)
                        mask = bytesOf(a);
                }
                pdf.addRasterPage(frame.width(), frame.height(), colourBands, pixels, mask);
            }
        }
        // Without this the file has no page tree or cross-reference table. The flush after it
        // brings write errors to light before the side file takes the place of outPath.
        pdf.finish();
        if (!file.flush())
            throw std::runtime_error(("cannot write " + outPath + ": " + file.errorString()).toStdString());
        file.close();
        if (!side.commit())
            throw std::runtime_error(side.errorString().toStdString());
        return true;
    } catch (const vips::VError &e) {
        logError(QStringLiteral("Images to PDF: ") + QString::fromStdString(vipsError(e).what()));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Images to PDF: ") + QString::fromUtf8(e.what()));
    }
    return false;
}
