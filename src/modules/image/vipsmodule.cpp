// The libvips module's entry: thumbnails, sizes, conversion and resizing,
// and the table through which the programs reach every libvips operation.
#include "modules/images.h"
#include "modules/image/imagebackend.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <mutex>
#include <stdexcept>

#include "modules/functions.h"
#include "modules/image/imageguard.h"
#include "modules/image/imageio.h"
#include "modules/media.h"
#include "modules/core/pyutil.h"

using vips::VImage;

namespace {

std::atomic<bool> g_ready{false};

QString libError(const std::exception &e)
{
    return imageguard::reason(e);
}

// The Qt attempt of a thumbnail: the picture as stored (no EXIF turn),
// fitted into maxSize, written in the format the name's extension stands
// for when Qt writes it, else PNG.
bool thumbnailWithQt(const QString &inPath, const QString &outPath, QSize maxSize)
{
    QImageReader reader(inPath);
    reader.setAutoTransform(false);
    const QSize full = reader.size();
    QImage image;
    if (full.isValid()) {
        const QSize target = adjustSize(full, maxSize);
        // Vector pictures render straight at the target size.
        if (target != full && reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(target);
        image = reader.read();
        if (!image.isNull() && image.size() != target)
            image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        image = reader.read();
        if (!image.isNull())
            image = image.scaled(adjustSize(image.size(), maxSize), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull())
        return false;
    QByteArray format = py::suffix(outPath).mid(1).toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        format = "png";
    SideFile side(outPath);
    if (!side.isValid())
        throw std::runtime_error(side.errorString().toStdString());
    try {
        imageio::writeWithQt(image, side.path(), format);
    } catch (const std::exception &) {
        imageio::writeWithQt(image, side.path(), "png");
    }
    if (QFileInfo(side.path()).size() <= 0 || !side.commit(IfTaken::KeepTheirs))
        throw std::runtime_error(("cannot write " + outPath).toStdString());
    return QFileInfo::exists(outPath);
}

// The thumbnail through the library: formats Qt reads are decoded whole
// and shrunk, the others shrunk as they load, turned upright.
VImage thumbnailWithVips(const QString &inPath, const QString &format, QSize maxSize)
{
    if (format == QLatin1String("ICO") || format == QLatin1String("ICNS") || format == QLatin1String("BMP")) {
        const VImage img = imageio::open(inPath).image;
        const QSize target = adjustSize(QSize(img.width(), img.height()), maxSize);
        return img.thumbnail_image(std::max(1, target.width()), VImage::option()
                                                                     ->set("height", std::max(1, target.height()))
                                                                     ->set("size", VIPS_SIZE_DOWN));
    }
    // The upright size; the thumbnail is turned the same way.
    const QSize full = imageio::headerSize(inPath);
    const QSize target = adjustSize(full, maxSize);
    return VImage::thumbnail_source(vips::VSource::new_from_file(QFile::encodeName(inPath).constData()),
                                    std::max(1, target.width()),
                                    VImage::option()
                                        ->set("height", std::max(1, target.height()))
                                        ->set("size", VIPS_SIZE_DOWN));
}

} // namespace

void vipsimpl::init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("ka") != 0) {
            logError(QStringLiteral("Start image library: ") + QString::fromUtf8(vips_error_buffer()).trimmed());
            vips_error_clear();
            return;
        }
        // A file rewritten at one path must be read again, never served
        // from a cache of earlier operations.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // Only the loaders of the accepted formats read user files; text
        // formats would take any text file for an image.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoadMatrix", TRUE);
        vips_operation_block_set("VipsForeignLoadCsv", TRUE);
        g_ready = true;
    });
}

void vipsimpl::releaseThread()
{
    if (g_ready)
        vips_thread_shutdown();
}

bool vipsimpl::createThumbnail(const QString &inPath, const QString &outPath, QSize maxSize, int quality)
{
    Q_UNUSED(quality);
    init();
    bool result = false;
    try {
        const QString detected = imageio::detectFormat(inPath);
        // A drawing is rendered straight at the thumbnail's size.
        if (detected == QLatin1String("SVG"))
            return thumbnailWithQt(inPath, outPath, maxSize);
        const QString format = detected == QLatin1String("JPEG") ? QStringLiteral("JPEG") : QStringLiteral("PNG");
        const VImage thumb = thumbnailWithVips(inPath, detected, maxSize);
        // A cache file: one another program made meanwhile holds the same.
        imageio::saveAside(thumb, outPath, VImage::option()->set("strip", true), format, 0, {}, IfTaken::KeepTheirs);
        result = QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Create thumbnail with vips: ") + libError(e));
    }
    if (result)
        return true;
    try {
        return thumbnailWithQt(inPath, outPath, maxSize);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Create thumbnail with qt: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

OrderedMap vipsimpl::getImgMeta(const QString &inPath)
{
    init();
    try {
        return OrderedMap{{QStringLiteral("resolution"), imageio::headerSize(inPath)}};
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get image meta with vips: ") + libError(e));
    }
    try {
        QImageReader reader(inPath);
        return OrderedMap{{QStringLiteral("resolution"), reader.size()}};
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get image meta with qt: ") + QString::fromUtf8(e.what()));
    }
    return {};
}

namespace {

// Logs that the output holds only the first of the input's frames or pages.
void noteFirstFrame(const QString &prefix, const imageio::Opened &in, const QString &outPath)
{
    if (in.pages > 1 && in.pagesRead < in.pages)
        logInfo(prefix + QStringLiteral(": only the first %1 of %2 was written: ").arg(imageio::frameWord(in.format)).arg(in.pages)
                + outPath);
}

// One frame scaled to exactly width x height (Lanczos), alpha premultiplied.
VImage resizeFrame(const VImage &frame, int width, int height)
{
    VImage img = frame;
    const bool alpha = img.has_alpha();
    const VipsBandFormat format = img.format();
    if (alpha)
        img = img.premultiply();
    VImage out = img.resize(double(width) / img.width(), VImage::option()
                                                             ->set("vscale", double(height) / img.height())
                                                             ->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (alpha)
        out = out.unpremultiply().cast(format);
    if (out.width() != width || out.height() != height)
        out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return out;
}

} // namespace

bool vipsimpl::convImage(const QString &inPath, const QString &outPath)
{
    init();
    try {
        const QString ext = py::suffix(outPath).toLower();
        const imageio::Opened in = imageio::open(inPath, imageio::holdsFrames(ext), true);
        VImage img = in.image;
        if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg"))
            img = imageio::toRgb8(img);
        else
            img = imageio::forTarget(img, ext);
        imageio::saveAside(img, outPath, nullptr, QString(), ext == QLatin1String(".png") ? in.paletteDepth : 0,
                           [&] { in.throwIfCut(); });
        noteFirstFrame(QStringLiteral("Convert image"), in, outPath);
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert image: ") + libError(e));
    }
    return false;
}

bool vipsimpl::resizeImage(const QString &inPath, const QString &outPath, int width, int height)
{
    init();
    try {
        if (width < 1 || height < 1)
            throw std::runtime_error(QStringLiteral("invalid size %1x%2: width and height must be at least 1")
                                         .arg(width)
                                         .arg(height)
                                         .toStdString());
        const QString ext = py::suffix(outPath).toLower();
        const imageio::Opened in = imageio::open(inPath, imageio::holdsFrames(ext));
        std::vector<VImage> frames;
        for (int i = 0; i < imageio::frameCount(in.image); ++i)
            frames.push_back(resizeFrame(imageio::frame(in.image, i), width, height));
        // A BMP stays as it was, alpha included (32-bit).
        const bool bmp = in.format == QLatin1String("BMP") && ext == QLatin1String(".bmp");
        const VImage out = bmp ? imageio::stack(frames) : imageio::forTarget(imageio::stack(frames), ext);
        // Resampling makes new colours: a palette of its own, at 8 bits.
        imageio::saveAside(out, outPath, nullptr, QString(), ext == QLatin1String(".png") && in.paletteDepth ? 8 : 0);
        noteFirstFrame(QStringLiteral("Resize image"), in, outPath);
        return QFileInfo::exists(outPath);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Resize image: ") + libError(e));
    }
    return false;
}

namespace {

// The operations as the table offers them: each under the error guard.
bool guardedThumbnail(const QString &in, const QString &out, QSize maxSize, int quality)
{
    return imageguard::run(in, out, [&] { return vipsimpl::createThumbnail(in, out, maxSize, quality); });
}

OrderedMap guardedMeta(const QString &in)
{
    OrderedMap meta;
    imageguard::run(in, {}, [&] {
        meta = vipsimpl::getImgMeta(in);
        return true;
    });
    return meta;
}

bool guardedConv(const QString &in, const QString &out)
{
    return imageguard::run(in, out, [&] { return vipsimpl::convImage(in, out); });
}

bool guardedResize(const QString &in, const QString &out, int width, int height)
{
    return imageguard::run(in, out, [&] { return vipsimpl::resizeImage(in, out, width, height); });
}

bool guardedCompress(const QString &in, const QString &out, const OrderedMap &option)
{
    return imageguard::run(in, out, [&] { return vipsimpl::compressImage(in, out, option); });
}

bool guardedIcon(const QString &in, const QString &out, const OrderedMap &option)
{
    return imageguard::run(in, out, [&] { return vipsimpl::image2icon(in, out, option); });
}

} // namespace

extern "C" const ImageBackend *kaImageBackend()
{
    static const ImageBackend table{
        &vipsimpl::init,  &vipsimpl::releaseThread, &guardedThumbnail, &guardedMeta, &guardedConv,
        &guardedResize,   &guardedCompress,         &guardedIcon,      &vipsimpl::imageToPDF,
        &vipsimpl::readAnimationFrame, &vipsimpl::srgbAnimationFrame,
    };
    return &table;
}
