/*
 * Holds the helpers that image pages forward their hooks to, and registers the page classes. An
 * item's "resolution" entry starts at 0 x 0 in initItem() and is read back through resolution(),
 * both for the list text and for resizing.
 */
#include "widgets/imageTools/imageTools.h"

#include "modules/images.h"
#include "modules/core/pyutil.h"

namespace imagepage {

QString outputFolder()
{
    // A null PROFILE gives an empty folder name.
    return PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
}

Item initItem(Item base)
{
    base.hasThumbnail = true;
    base.meta.insert(QStringLiteral("resolution"), QSize(0, 0));
    return base;
}

OrderedMap getMeta(const ItemPtr &item)
{
    item->setCover(item->inPath);
    return getImgMeta(item->inPath);
}

QSize resolution(const ItemPtr &item)
{
    const QVariant v = item->meta.value(QStringLiteral("resolution"));
    // A value that can't convert to QSize, such as the invalid QVariant of a missing key, counts
    // as 0 x 0.
    return v.canConvert<QSize>() ? v.toSize() : QSize(0, 0);
}

QStringList displayList(const ItemPtr &item)
{
    const QString fileName = py::name(item->inPath);
    // The last dot decides: a.tar.gz gives a.tar and GZ, and a name without a dot gets an empty
    // extension.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toUpper();
    const QSize r = resolution(item);
    return {stem, ext, formatBytes(item->size), QString::number(r.width()) + QStringLiteral(" * ")
                                                    + QString::number(r.height())};
}

QStringList displayIcon(const ItemPtr &item)
{
    return {py::name(item->inPath)};
}

QStringList searchList(const ItemPtr &item)
{
    return {displayList(item).first()};
}

} // namespace imagepage

void loadImageTools()
{
    BaseTool::define<ImageMeta>();
    BaseTool::define<ImageToPDF>();
    BaseTool::define<ImageToAnimation>();
    BaseTool::define<ImageConv>();
    BaseTool::define<ImageCompression>();
    BaseTool::define<ImageResize>();
    BaseTool::define<ImageToIcon>();
}
