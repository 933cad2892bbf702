/*
 * Gives the image pages a shared way to measure pictures and to build their row, grid and search
 * texts, and registers five page classes.
 */
#include "widgets/imageTools/imagePages.h"

#include <QImageReader>
#include <QSize>

#include "modules/pyutil.h"

namespace imagepage {

QString outputFolder()
{
    return PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
}

OrderedMap getMeta(const ItemPtr &item)
{
    item->setCover(item->inPath);
    // Where the format allows it, the size is read without decoding the pixels.
    return OrderedMap{{QStringLiteral("resolution"), QImageReader(item->inPath).size()}};
}

QStringList listDisplay(const ItemPtr &item)
{
    // "Cat.jpeg" at 800 by 600 gives "Cat", "JPEG", the file size and "800 * 600"; mid(1) drops
    // the dot.
    const auto [stem, ext] = py::splitext(py::name(item->inPath));
    const QSize res = item->meta.value(QStringLiteral("resolution")).toSize();
    return {stem, ext.mid(1).toUpper(), formatBytes(item->size),
            QString::number(res.width()) + QStringLiteral(" * ") + QString::number(res.height())};
}

QStringList iconDisplay(const ItemPtr &item)
{
    return {py::name(item->inPath)};
}

QStringList searchList(const ItemPtr &item)
{
    return {py::splitext(py::name(item->inPath)).first};
}

Item withImageKeys(Item item)
{
    item.hasThumbnail = true;
    // Until a picture is measured, its row reads "0 * 0".
    item.meta.insert(QStringLiteral("resolution"), QSize(0, 0));
    return item;
}

} // namespace imagepage

void loadImagePages()
{
    BaseTool::define<ImageMeta>();
    BaseTool::define<ImageToPDF>();
    BaseTool::define<ImageToAnimation>();
    BaseTool::define<ImageCompression>();
    BaseTool::define<ImageToIcon>();
}
