// Building blocks of the image back-end on libvips: opening any accepted
// image (libvips for what it opens safely, Qt's readers for ICO, ICNS and
// BMP), sizes from headers, and saving through a temporary file. Functions
// here throw std::runtime_error with a readable message; the back-end
// operations catch and log.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// GLib names a struct member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

namespace imageio {

// Format of a file from its content: "JPEG", "PNG", "WEBP", "GIF", "TIFF",
// "HEIF", "BMP", "ICO", "ICNS", "SVG", or "" when unknown.
QString detectFormat(const QString &path);

// Size of the image as its header tells it (the largest entry for ICO and
// ICNS), without decoding pixels. Throws when the file is no image we read.
QSize headerSize(const QString &path);

struct Opened
{
    vips::VImage image;   // the first frame (the largest entry of an icon)
    QString format;       // as detectFormat
};

// Opens the first frame of `path`: libvips for JPEG, PNG, WebP, GIF, TIFF
// and HEIF (chosen by content), Qt for ICO, ICNS and BMP. `access` is the
// libvips access pattern for library-loaded files. Throws when the file
// cannot be opened.
Opened open(const QString &path, VipsAccess access = VIPS_ACCESS_RANDOM);

// The decoded pixels of a QImage as an 8-bit sRGB image (RGB or RGBA).
vips::VImage fromQImage(const QImage &image);

// 8-bit sRGB with three bands: grey, CMYK, 16-bit and alpha all handled;
// alpha is dropped without blending.
vips::VImage toRgb8(const vips::VImage &image);

// A copy whose EXIF orientation says "as stored" (1), when it had one.
vips::VImage uprightTag(const vips::VImage &image);

// Saves `image` to `outPath` through a temporary file in the same folder,
// renamed over `outPath` only when the save succeeded. The format is
// `format` ("JPEG" or "PNG") when given, else the one the extension of
// `outPath` names (BMP through Qt's writer). `options` goes to the saver,
// which takes it over. Throws on failure, leaving no file behind. Refuses
// HEIF targets beyond the decoder's side limit.
void saveAside(const vips::VImage &image, const QString &outPath, vips::VOption *options = nullptr,
               const QString &format = QString());

// The text of a library error, taken once: the library's shared error
// buffer is emptied, so messages never carry over to the next error.
QString errorText(const std::exception &e);

// Largest side the HEIF decoder opens.
inline constexpr int HEIF_MAX_SIDE = 16384;

} // namespace imageio
