// Image back-end: thumbnails, sizes, conversion and resizing on libvips,
// with Qt's readers for the formats libvips does not open here (ICO, ICNS,
// BMP and SVG), all through one opener.
//
// Every operation catches its own errors, logs them with its prefix and
// returns its neutral value (false, or an empty record); none throws. Every
// file it writes is written under a temporary name beside the target and
// renamed over it only when the save succeeded, so a failure leaves nothing.
#pragma once

#include <QSize>
#include <QString>

#include "modules/core/item.h"

// Sets the image library up for this process: HEIF support, no operation
// cache (a file rewritten at one path is read again), untrusted and text
// loaders blocked. Runs once, from any thread; later calls do nothing. Every
// operation below calls it; the first one loads the library.
void initImages();

// Frees the image library's state of the calling thread. Threads that ran
// image operations call it as they end.
void releaseImageThread();

// Writes a preview of `inPath` fitted into `maxSize` (never enlarged) to
// `outPath`: JPEG and PNG sources keep their format, anything else becomes
// PNG; pixels upright (turned by the EXIF orientation), no metadata
// carried. Falls back to Qt for damaged files the library refuses. `quality` is not used. True
// when a file exists at `outPath` afterwards.
bool createThumbnail(const QString &inPath, const QString &outPath, QSize maxSize = QSize(200, 200),
                     int quality = 85);

// {"resolution": QSize(width, height)} from the file's header, without
// decoding pixels, as upright (sides swapped for a turning orientation); Qt's reader when the library fails ((-1, -1) when Qt
// cannot tell either); empty only when the Qt step fails too.
OrderedMap getImgMeta(const QString &inPath);

// Writes `inPath` upright (orientation 1) in the format named by the
// extension of `outPath` (.jpg/.jpeg, .png, .webp, .heic, ...). JPEG targets
// get 8-bit sRGB with alpha blended onto white (BMP too); other targets keep
// the image's bands and depth (CMYK becomes 8-bit sRGB, HEIF gets 8 bits);
// a palette PNG stays a palette PNG. Targets that carry no ICC profile (GIF,
// BMP), and WebP and HEIF for grey pictures, get sRGB through the image's
// own profile; the others keep the profile. TIFF is written with deflate.
// A turned picture loses its EXIF preview. Every frame or page is kept where the
// target holds them (GIF, WebP, TIFF), else the log says only the first was
// written. Errors log "Convert image: ...".
bool convImage(const QString &inPath, const QString &outPath);

// Writes `inPath` upright at exactly `width` x `height` pixels (Lanczos,
// each frame on its own), in the format named by the extension of
// `outPath`, with convImage's rules for alpha, depth and frames, except that
// a BMP resized to a BMP keeps its alpha (32-bit). A width or height below 1
// fails. Errors log "Resize image: ...".
bool resizeImage(const QString &inPath, const QString &outPath, int width, int height);
