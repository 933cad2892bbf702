// Image jobs that write containers and re-encoded files: compression,
// icons, images to PDF and animations.
#pragma once

#include <QString>
#include <QStringList>

#include "modules/core/item.h"

// ---- compression ----------------------------------------------------------

// Colour mode of an opened image, as the compression rules see it.
enum class ColourMode { L, L16, LA, RGB, RGBA, P, CMYK, Other };

// The mode a compressed image is written in: `format` is the input's
// detected format in upper case ("PNG", "JPEG", "WEBP", ...). PNG: RGB and
// RGBA become a 256-colour palette (alpha kept) when quality < 70; other
// modes pass unchanged. WEBP: palette becomes RGB. JPEG: alpha and palette
// modes become RGB (alpha blended onto white). Other formats keep their
// mode.
ColourMode compressMode(const QString &format, ColourMode in, int quality);

// Re-encodes inPath into outPath in its own format (from the content):
// optimised coding, `quality` (option "quality", 75 when missing), WebP at
// effort 6, palette PNGs without row filters, GIF and TIFF losslessly with
// every frame or page, with compressMode's colour rules; pixels upright. The
// output appears only complete and only when it is not larger than the
// input; a failure (logged "Compress image: ", with both sizes for a larger
// output) leaves none.
bool compressImage(const QString &inPath, const QString &outPath, const OrderedMap &option);

// ---- icons and PDF ----------------------------------------------------------

// One icon file of inPath at every square of option "sizes" (a list of
// QSize or of ints), in the format of option "outExt" (".ico" or ".icns"),
// with option "dpi" (text, "72" when missing) recorded in the entries.
bool image2icon(const QString &inPath, const QString &outPath, const OrderedMap &option);

// One PDF page per image (per frame of an animated image), in list order,
// 1 point per pixel. Every input is opened before anything is written; the
// document appears only complete.
bool imageToPDF(const QStringList &inPaths, const QString &outPath);

// An option dictionary as a log line shows it: {'key': 'text', 'sizes': [(16, 16)]}.
QString optionText(const OrderedMap &option);

// ---- animation --------------------------------------------------------------

// One animated image of inPaths through ImageMagick: option "width" and
// "height" (the frame size, whole numbers above 0), "delay" (milliseconds
// between frames) and "loop" (0: for ever) as texts. Every input is read
// through first (a damaged one fails the task, named), and one whose
// colours need its profile goes in converted to sRGB. The output appears
// only when ImageMagick ended with code 0.
bool images2animation(const QStringList &inPaths, const QString &outPath, const OrderedMap &option);

// Reads every frame of inPath through before ImageMagick is given it: ""
// when the file is sound, else why not (naming the file). `toSrgb` is set
// when its colours need its ICC profile (one that is not sRGB), which
// ImageMagick would leave out.
QString readAnimationFrame(const QString &inPath, bool *toSrgb);
// Writes inPath's frames upright in 8-bit sRGB, through its profile, as the
// TIFF framePath: "" on success, else why not.
QString srgbAnimationFrame(const QString &inPath, const QString &framePath);

// The argument list after the program (exposed for tests); `outArg` is the
// output as handed to ImageMagick.
QStringList animationArgs(const QStringList &inPaths, const QString &outArg, const QString &width,
                          const QString &height, const QString &delay, const QString &loop);
