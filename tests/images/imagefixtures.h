// Tiny images made by the image tests, and ways to read outputs back.
// Pictures are made with libvips and written by `save`; what libvips does
// not write is made with Qt or by hand (ICO, ICNS, BMP, SVG).
#pragma once

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "modules/image/imageio.h"

namespace imgtest {

using vips::VImage;

// A w x h picture of `bands` bands (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) in
// `format`, with a horizontal ramp so resampling shows.
VImage ramp(int w, int h, int bands = 3, VipsBandFormat format = VIPS_FORMAT_UCHAR);
// A w x h RGB gradient across and down, every pixel its own colour.
VImage rgb(int w, int h);
// An alpha band: 0 on the left half, 255 on the right.
VImage halfAlpha(int w, int h);
// A flat colour picture; alpha when `a` >= 0.
VImage flat(int w, int h, int r, int g, int b, int a = -1);
// Six flat patches of strong colours, 3 across and 2 down: far apart in
// wide-gamut and sRGB numbers, and few enough for any palette.
VImage patches(int w, int h);
// An n-frame animation of w x h frames.
VImage animation(int w, int h, int frames);
// A flat CMYK picture of the given inks (0 to 255 each).
VImage cmyk(int w, int h, const std::vector<double> &inks = {0, 200, 200, 20});

// Writes `img` in the format its name ends in, with the named saver
// options; false, and a test failure, on any error.
bool save(const VImage &img, const QString &path, vips::VOption *options = nullptr);
// The same in the format of `suffix` (".png"), whatever the name says.
bool saveAs(const VImage &img, const QString &path, const char *suffix, vips::VOption *options = nullptr);

// A phone photo: a JPEG stored 60 x 40 whose EXIF orientation 6 shows it
// turned a quarter clockwise, dark on top, with a 24 x 16 EXIF preview
// (as stored).
bool makePhonePhoto(const QString &path);
// An ICO file with one 32-bit entry per size, in the given order; each
// entry is filled with its own colour from `colours`.
void makeIco(const QString &path, const QList<int> &sizes, const QList<QColor> &colours);
// An ICNS file with PNG entries of the given types and edges.
void makeIcns(const QString &path, const QList<QPair<QByteArray, int>> &entries);
// A flat BMP, through Qt.
bool makeBmp(const QString &path, int w, int h, const QColor &colour = Qt::darkCyan);
// A small SVG drawing of w x h.
void makeSvg(const QString &path, int w, int h);
// The first `keep` of `from`'s bytes written to `to` (which may be `from`):
// a file cut short.
void cutShort(const QString &from, const QString &to, double keep = 0.5);

// Small ICC v2 display profiles: the primaries of Adobe RGB (1998)
// (adapted to D50) with a gamma of 563/256; grey with the given gamma.
QByteArray adobeRgbProfile();
QByteArray greyProfile(double gamma);
// `img` carrying `icc` as its profile.
VImage withProfile(const VImage &img, const QByteArray &icc);
// The colours of a picture as they are shown: 8-bit sRGB through its own
// profile, or its numbers taken as sRGB where it has none (alpha dropped).
VImage managed(const VImage &img);
// Peak signal-to-noise ratio of the first three bands of two 8-bit
// pictures of one size, in dB.
double psnr(const VImage &a, const VImage &b);

// What reading a file back gives.
struct Read
{
    bool ok = false;
    QString loader;   // "jpegload", ...
    int width = 0, height = 0, bands = 0;
    VipsBandFormat format = VIPS_FORMAT_NOTSET;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_ERROR;
    int pages = 1;
    int orientation = 0;   // 0 when the file has none
    bool exif = false;
    bool palette = false;  // a PNG with a palette
    std::vector<double> pixel; // at (x, y) asked for
};
Read readBack(const QString &path, int x = 0, int y = 0);
// Every frame or page of a file, stacked.
VImage allFrames(const QString &path);
// ImageMagick's identify with a -format text.
QString identify(const QString &path, const QString &format);

// Names in a folder, hidden ones included, sorted.
QStringList filesIn(const QString &dir);

} // namespace imgtest
