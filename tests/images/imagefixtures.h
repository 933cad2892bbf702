// Tiny images made by the tests: with libvips (colour modes, animation,
// HEIC, orientation) and with Qt or by hand (ICO, ICNS, BMP, SVG).
#pragma once

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

#include "modules/imageio.h"

namespace imgtest {

// A w x h picture of `bands` bands (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) in
// `format`, with a horizontal ramp so resampling shows.
vips::VImage ramp(int w, int h, int bands = 3, VipsBandFormat format = VIPS_FORMAT_UCHAR);
// A flat colour picture; alpha when `a` >= 0.
vips::VImage flat(int w, int h, int r, int g, int b, int a = -1);

// Writes `img` with the named saver options; false on any error.
bool save(const vips::VImage &img, const QString &path, vips::VOption *options = nullptr);
// An n-frame animation of w x h frames.
vips::VImage animation(int w, int h, int frames);
// A CMYK picture.
vips::VImage cmyk(int w, int h);

// An ICO file with one 32-bit entry per size, in the given order; each
// entry is filled with its own colour from `colours`.
void makeIco(const QString &path, const QList<int> &sizes, const QList<QColor> &colours);
// An ICNS file with PNG entries of the given types and edges.
void makeIcns(const QString &path, const QList<QPair<QByteArray, int>> &entries);
// A small SVG drawing of w x h.
void makeSvg(const QString &path, int w, int h);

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
    std::vector<double> pixel; // at (x, y) asked for
};
Read readBack(const QString &path, int x = 0, int y = 0);

// Names in a folder, hidden ones included, sorted.
QStringList filesIn(const QString &dir);

} // namespace imgtest
