// The public image functions: forwards to the libvips back-end, which the
// programs load on first use; the rules that need no image library.
#include "modules/image/imagebackend.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"

#include <QStringList>

#include <atomic>

#include "modules/functions.h"
#include "modules/core/lazymodule.h"
#include "modules/media.h"
#include "modules/core/pyutil.h"

// Linked in by tests and benchmarks; the programs load it from the module.
extern "C" const ImageBackend *kaImageBackend() __attribute__((weak));

namespace {

// Null until the first imageBackend() call has finished, and still null afterwards when loading
// failed.
std::atomic<const ImageBackend *> g_loaded{nullptr};

// Looks up the entry point in the module by name and calls it for the function table. On failure
// it logs the reason and returns null; imageBackend() keeps that null in a static, so a failed
// load is not tried again in this process.
const ImageBackend *loadModule()
{
    QString error;
    using Entry = const ImageBackend *(*)();
    if (auto entry = reinterpret_cast<Entry>(moduleSymbol(kImageModuleName, KA_IMAGE_MODULE, "kaImageBackend", error)))
        return entry();
    logError(QStringLiteral("Load the image library: ") + error);
    return nullptr;
}

// Never called: makes every program that links the image functions carry
// the host functions the module calls.
[[gnu::used]] void keepHostFunctions()
{
    // The arguments do not matter, since only the references count: they make the linker keep
    // these functions. A host function that the module newly calls needs a line here.
    logInfo({});
    logError({});
    (void)adjustSize({}, {});
    (void)formatBytes(0);
    (void)py::suffix({});
    (void)py::repr({});
    (void)py::toInt({});
    SideFile side{QString()};
    (void)side.commit();
}

} // namespace

const ImageBackend *imageBackend()
{
    // A function-local static is initialised once even when several threads arrive together: the
    // others wait until the load has ended and then share its result.
    static const ImageBackend *const table = [] {
        // A weak symbol that nothing defines has a null address, so this test tells a program with
        // the back-end linked in from one that must load it.
        const ImageBackend *t = kaImageBackend ? kaImageBackend() : loadModule();
        // The release store pairs with the acquire load in imageBackendIfLoaded(), so a thread
        // that sees the pointer also sees the table behind it filled in.
        g_loaded.store(t, std::memory_order_release);
        return t;
    }();
    return table;
}

const ImageBackend *imageBackendIfLoaded()
{
    return g_loaded.load(std::memory_order_acquire);
}

void initImages()
{
    if (const ImageBackend *b = imageBackend())
        b->init();
}

void releaseImageThread()
{
    // Asks for the back-end only if it is already there: a thread that ends without having used
    // images must not load the library just to release nothing.
    if (const ImageBackend *b = imageBackendIfLoaded())
        b->releaseThread();
}

bool createThumbnail(const QString &inPath, const QString &outPath, QSize maxSize, int quality)
{
    const ImageBackend *b = imageBackend();
    // Without a back-end the && stops before the call and the result is false; the other functions
    // returning bool do the same.
    return b && b->createThumbnail(inPath, outPath, maxSize, quality);
}

OrderedMap getImgMeta(const QString &inPath)
{
    const ImageBackend *b = imageBackend();
    return b ? b->getImgMeta(inPath) : OrderedMap{};
}

bool convImage(const QString &inPath, const QString &outPath)
{
    const ImageBackend *b = imageBackend();
    return b && b->convImage(inPath, outPath);
}

bool resizeImage(const QString &inPath, const QString &outPath, int width, int height)
{
    const ImageBackend *b = imageBackend();
    return b && b->resizeImage(inPath, outPath, width, height);
}

bool compressImage(const QString &inPath, const QString &outPath, const OrderedMap &option)
{
    const ImageBackend *b = imageBackend();
    return b && b->compressImage(inPath, outPath, option);
}

bool image2icon(const QString &inPath, const QString &outPath, const OrderedMap &option)
{
    const ImageBackend *b = imageBackend();
    return b && b->image2icon(inPath, outPath, option);
}

bool imageToPDF(const QStringList &inPaths, const QString &outPath)
{
    const ImageBackend *b = imageBackend();
    return b && b->imageToPDF(inPaths, outPath);
}

QString readAnimationFrame(const QString &inPath, bool *toSrgb)
{
    const ImageBackend *b = imageBackend();
    // Without a back-end this text is returned and `toSrgb` is not written, so the caller should
    // give it a value beforehand.
    return b ? b->readAnimationFrame(inPath, toSrgb) : QStringLiteral("the image library cannot be loaded");
}

QString srgbAnimationFrame(const QString &inPath, const QString &framePath)
{
    const ImageBackend *b = imageBackend();
    return b ? b->srgbAnimationFrame(inPath, framePath) : QStringLiteral("the image library cannot be loaded");
}

// Formats the options like a Python dict, in the order keys() gives. A list holding QSize(16, 16)
// and QSize(32, 32) becomes "[(16, 16), (32, 32)]"; an empty map gives "{}".
QString optionText(const OrderedMap &option)
{
    QStringList parts;
    for (const QString &key : option.keys()) {
        const QVariant v = option.value(key);
        QString text;
        if (v.typeId() == QMetaType::QString) {
            text = py::repr(v.toString());
        } else if (v.typeId() == QMetaType::QVariantList) {
            QStringList items;
            for (const QVariant &e : v.toList()) {
                // QVariant has no text form for a QSize and would give an empty string, so the
                // sides are written out by hand.
                if (e.typeId() == QMetaType::QSize)
                    items << QStringLiteral("(%1, %2)").arg(e.toSize().width()).arg(e.toSize().height());
                else
                    items << e.toString();
            }
            text = QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
        } else {
            text = v.toString();
        }
        parts << py::repr(key) + QStringLiteral(": ") + text;
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Picks the colour mode to save in. `format` is compared exactly, in capitals; an unlisted format
// keeps the mode it came with. For PNG, RGBA at quality 69 becomes P, while at 70 it stays RGBA.
ColourMode compressMode(const QString &format, ColourMode in, int quality)
{
    if (format == QStringLiteral("PNG")) {
        // Alpha is kept: the palette holds it too.
        if ((in == ColourMode::RGB || in == ColourMode::RGBA) && quality < 70)
            return ColourMode::P;
        return in;
    }
    // WebP has no palette mode, so palette pictures are expanded to RGB.
    if (format == QStringLiteral("WEBP"))
        return in == ColourMode::P ? ColourMode::RGB : in;
    if (format == QStringLiteral("JPEG")) {
        // JPEG stores neither alpha nor a palette, so these three modes must become RGB before
        // saving.
        if (in == ColourMode::RGBA || in == ColourMode::P || in == ColourMode::LA)
            return ColourMode::RGB;
        return in;
    }
    return in;
}
