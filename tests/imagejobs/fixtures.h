// Tiny image fixtures made with libvips, and ways to read outputs back.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <vips/vips8>

#include "common/testutil.h"
#include "modules/process.h"

namespace imgtest {

using vips::VImage;

inline void startVips()
{
    static bool done = [] {
        VIPS_INIT("test");
        vips_cache_set_max(0);
        return true;
    }();
    (void)done;
}

inline QByteArray path8(const QString &p) { return QFile::encodeName(p); }

// A w x h RGB gradient (distinct colours), uchar sRGB.
inline VImage rgb(int w, int h)
{
    startVips();
    VImage x = VImage::xyz(w, h);
    VImage r = (x[0] * 255.0 / std::max(1, w - 1));
    VImage g = (x[1] * 255.0 / std::max(1, h - 1));
    VImage b = (x[0] + x[1]) * 7 % 256;
    return r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Alpha band: 0 on the left half, 255 on the right.
inline VImage halfAlpha(int w, int h)
{
    VImage x = VImage::xyz(w, h)[0];
    return ((x >= w / 2) * 255).cast(VIPS_FORMAT_UCHAR);
}

inline VImage load(const QString &p) { return VImage::new_from_file(path8(p).constData()); }

inline bool isPalette(const QString &p)
{
    return vips_image_get_typeof(load(p).get_image(), "palette-bit-depth") != 0;
}

// One pixel's values.
inline std::vector<double> pixel(const QString &p, int x, int y) { return load(p).getpoint(x, y); }

inline QString identify(const QString &p, const QString &format)
{
    return runProcess(QStringLiteral("/usr/bin/identify"), {QStringLiteral("-format"), format, p}).outText();
}

} // namespace imgtest
