// Building blocks of the image back-end on libvips: the one opener of every
// image job (libvips for what it opens safely, Qt's readers for ICO, ICNS,
// BMP and SVG), sizes from headers, and saving through a temporary file. Functions
// here throw std::runtime_error with a readable message; the back-end
// operations catch and log.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <future>
#include <memory>

// GLib names a struct member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include "modules/core/journal.h"

namespace imageio {

// Format of a file from its content: "JPEG", "PNG", "WEBP", "GIF", "TIFF",
// "HEIF", "BMP", "ICO", "ICNS", "SVG", or "" when unknown.
QString detectFormat(const QString &path);

// Size of the image as a viewer shows it (turned by its EXIF orientation;
// the largest entry for ICO and ICNS; an SVG's own size), without decoding
// pixels. Throws when the file is no image we read.
QSize headerSize(const QString &path);

struct Opened
{
    // Upright pixels (turned by the EXIF orientation, which then says 1):
    // the first frame (the largest entry of an icon), or every frame
    // stacked with "page-height" when all frames were asked for and read.
    vips::VImage image;
    QString format;       // as detectFormat
    int pages = 1;        // frames or pages the file holds
    int pagesRead = 1;    // frames or pages in `image`
    int paletteDepth = 0; // bits of a PNG palette; 0 when none
    // Throws the decoder's error when the file did not read through; waits
    // for the reading thread of a streamed image. Call it before keeping
    // anything made from `image`.
    void throwIfCut() const;
    std::shared_ptr<std::future<void>> readThrough;
};

// The one opener of the image jobs. libvips for JPEG, PNG, WebP, GIF, TIFF
// and HEIF (chosen by content, truncated files refused), Qt for ICO, ICNS,
// BMP and SVG (rasterised at its own size). With `allFrames`, every frame
// of an animation or page of a TIFF is read when they share one size (else
// only the first). Library-loaded files are read once, top to bottom, and
// decoded here (see decoded()); with `stream`, a file that needs no turning
// is instead left to stream through the caller's pipeline while another
// thread reads it through, and the caller calls throwIfCut() before it keeps
// an output. Throws when the file cannot be opened.
Opened open(const QString &path, bool allFrames = false, bool stream = false);

// The pixels of `image` decoded in the calling thread into memory, with
// every header field. The library's worker threads can lose a decoder's
// error, so that a cut file passes as sound; read here, top to bottom in
// strips, the error is thrown. Memory images come back as they are.
vips::VImage decoded(const vips::VImage &image);

// The frames of an image stacked with "page-height" (one when it has none).
int frameCount(const vips::VImage &image);
int frameHeight(const vips::VImage &image);
// One frame of such an image.
vips::VImage frame(const vips::VImage &image, int index);
// Frames of one size stacked again, "page-height" set.
vips::VImage stack(const std::vector<vips::VImage> &frames);

// The decoded pixels of a QImage as an 8-bit sRGB image (RGB or RGBA).
vips::VImage fromQImage(const QImage &image);

// 8-bit sRGB through the image's own ICC profile, alpha kept, where the
// pixels are in another colour space (CMYK, grey) and carry a profile;
// unchanged otherwise (also when the profile cannot be used).
vips::VImage throughProfile(const vips::VImage &image);

// 8-bit sRGB through the image's own ICC profile, whatever it describes
// (RGB, grey or CMYK), alpha kept and the profile dropped: the pixels for
// an output that does not carry the profile. Unchanged without a profile
// (also when the profile cannot be used).
vips::VImage profileToSrgb(const vips::VImage &image);

// 8-bit sRGB with three bands: grey, CMYK, 16-bit and alpha all handled;
// alpha is blended onto white. Colours go through the image's own profile.
vips::VImage toRgb8(const vips::VImage &image);

// Pixels turned by the EXIF orientation, which then says 1 (each frame
// turned on its own), without the EXIF preview, which shows the picture
// as it was stored. Unchanged when there is nothing to turn.
vips::VImage upright(const vips::VImage &image);

// Alpha blended onto white, partial transparency included; the other bands
// keep their colour space and depth. Unchanged without alpha.
vips::VImage flattenOnWhite(const vips::VImage &image);

// The image made ready for a file of extension `ext` (".png", ...):
// formats without alpha (JPEG, BMP) get it blended onto white; a CMYK image
// becomes 8-bit sRGB for formats that are not JPEG or TIFF; HEIF gets 8-bit.
// Formats that carry no profile (GIF, BMP) get 8-bit sRGB through the
// image's profile, and so do grey images with a profile for formats that
// hold no grey (WebP, HEIF). Nothing else changes: an 8-bit image stays 8-bit.
vips::VImage forTarget(const vips::VImage &image, const QString &ext);

// Whether a file of extension `ext` holds several frames or pages.
bool holdsFrames(const QString &ext);
// "frame" for animations, "page" for TIFF and HEIF.
QString frameWord(const QString &format);

// Saves `image` to `outPath` through a temporary file in the same folder,
// renamed over `outPath` only when the save succeeded. The format is
// `format` ("JPEG" or "PNG") when given, else the one the extension of
// `outPath` names (BMP through Qt's writer). `options` goes to the saver,
// which takes it over; without options, a PNG target with `paletteDepth`
// > 0 is written as a palette of that depth, without row filters, and a
// TIFF target is compressed losslessly (deflate). Throws
// on failure, leaving no file behind. Refuses HEIF targets beyond the
// decoder's side limit.
// Writes `image` to `path` with the library's saver for `suffix` (".png",
// ".tif", ...), which takes `options` over; throws when any of it did not
// reach the file, even where the library's own report missed it.
void saveToFile(const vips::VImage &image, const QString &path, const char *suffix,
                vips::VOption *options = nullptr);

// Writes `image` to `path` with Qt's writer for `format`; throws when any
// of it did not reach the file.
void writeWithQt(const QImage &image, const QString &path, const QByteArray &format);

// `confirm`, when given, runs after the save and before the rename;
// `ifTaken` says what happens when another program wrote outPath meanwhile.
void saveAside(const vips::VImage &image, const QString &outPath, vips::VOption *options = nullptr,
               const QString &format = QString(), int paletteDepth = 0,
               const std::function<void()> &confirm = {}, IfTaken ifTaken = IfTaken::NextFreeName);

// A decoder's error as the input's fault: "the file is damaged or cut
// short: " and the decoder's own lines, without a saver's.
vips::VError damaged(const std::exception &e);

// Runs `save`, which writes `tempPath` on its way to `outPath`. Its error
// names `outPath`, never the temporary file; when `confirm` is given and
// throws (the input did not read through), that error is thrown instead.
void saveNamed(const QString &tempPath, const QString &outPath, const std::function<void()> &save,
               const std::function<void()> &confirm = {});

// Largest side the HEIF decoder opens.
inline constexpr int HEIF_MAX_SIDE = 16384;

} // namespace imageio
