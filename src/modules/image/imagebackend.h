// The libvips side of the image back-end, reached through one table. The
// programs load it as a module on the first image operation, so their
// start-up pays nothing for libvips and its libraries; tests and benchmarks
// link it in (target ka_imagevips).
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include "modules/core/item.h"

struct ImageBackend
{
    void (*init)();
    void (*releaseThread)();
    bool (*createThumbnail)(const QString &inPath, const QString &outPath, QSize maxSize, int quality);
    OrderedMap (*getImgMeta)(const QString &inPath);
    bool (*convImage)(const QString &inPath, const QString &outPath);
    bool (*resizeImage)(const QString &inPath, const QString &outPath, int width, int height);
    bool (*compressImage)(const QString &inPath, const QString &outPath, const OrderedMap &option);
    bool (*image2icon)(const QString &inPath, const QString &outPath, const OrderedMap &option);
    bool (*imageToPDF)(const QStringList &inPaths, const QString &outPath);
    QString (*readAnimationFrame)(const QString &inPath, bool *toSrgb);
    QString (*srgbAnimationFrame)(const QString &inPath, const QString &framePath);
};

// The back-end's table; the one symbol the module exports.
extern "C" const ImageBackend *kaImageBackend();

// The table the public image functions use: the linked-in back-end, else the
// module loaded now (once, any thread); null when it cannot be loaded (logged).
const ImageBackend *imageBackend();
// The table when the back-end is already in use, else null; loads nothing.
const ImageBackend *imageBackendIfLoaded();
// File name of the module, looked for beside the program first.
inline constexpr const char *kImageModuleName = "libkaImages.so";

// The implementations behind the table (libvips side only).
namespace vipsimpl {
void init();
void releaseThread();
bool createThumbnail(const QString &inPath, const QString &outPath, QSize maxSize, int quality);
OrderedMap getImgMeta(const QString &inPath);
bool convImage(const QString &inPath, const QString &outPath);
bool resizeImage(const QString &inPath, const QString &outPath, int width, int height);
bool compressImage(const QString &inPath, const QString &outPath, const OrderedMap &option);
bool image2icon(const QString &inPath, const QString &outPath, const OrderedMap &option);
bool imageToPDF(const QStringList &inPaths, const QString &outPath);
QString readAnimationFrame(const QString &inPath, bool *toSrgb);
QString srgbAnimationFrame(const QString &inPath, const QString &framePath);
} // namespace vipsimpl
