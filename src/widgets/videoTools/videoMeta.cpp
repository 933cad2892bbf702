#include "widgets/videoTools/videoEditPages.h"

#include <QHBoxLayout>

#include "modules/media/videoEdit.h"
#include "widgets/ui/ui.h"
#include "widgets/videoTools/videoTools.h"

VideoMeta::VideoMeta(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();
    wMeta = new WMeta(wTaskArea);
    hlayTaskArea->addWidget(wMeta);
    setUI();
}

VideoMeta::~VideoMeta()
{
    waitForThreads();
}

void VideoMeta::setUI()
{
    BaseMultiplePage::setUI();
    if (wMeta)
        wMeta->setUI();
}

void VideoMeta::clearUI()
{
    BaseMultiplePage::clearUI();
    wMeta->clearUI();
}

OrderedMap VideoMeta::getMeta(const ItemPtr &item)
{
    OrderedMap meta = videopage::getMeta(item);
    const VideoTagClasses classes = classifyVideoMeta(item->inPath);
    EditMeta rows;
    rows.insert(QStringLiteral("file_path"), MetaValue{item->inPath, false, true});
    // A number: the panel shows no row for it.
    rows.insert(QStringLiteral("size"), MetaValue{QString::number(item->size), false, false});
    rows.insert(QStringLiteral("duration"), MetaValue{meta.value(QStringLiteral("duration")).toString(), false, true});
    for (const QVariant &v : meta.value(QStringLiteral("tags")).toList()) {
        const QStringList pair = v.toStringList();
        // A tag never takes the place of one of the rows above.
        if (pair.size() != 2 || rows.contains(pair.at(0)))
            continue;
        rows.insert(pair.at(0), MetaValue{pair.at(1), classes.editable.contains(pair.at(0)), true});
    }
    QMutexLocker lock(&item->mutex);
    item->editMeta = rows;
    return meta;
}

bool VideoMeta::condition()
{
    if (wMeta->writes.isEmpty())
        return false;
    // The write works on the edits and the file shown at this moment.
    m_taskWrites = wMeta->writes;
    m_taskShown = item;
    return true;
}

void VideoMeta::setItem()
{
    wMeta->setItem(item);
}

bool VideoMeta::doTask()
{
    const OrderedMapT<QString> writes = m_taskWrites;
    const ItemPtr shown = m_taskShown;
    if (writes.isEmpty() || !shown)
        return false;
    if (!setVideoMeta(shown->inPath, writes, writes.value(QStringLiteral("cover"))))
        return false;
    QMetaObject::invokeMethod(this, [this, shown, writes] { foldWritten(shown, writes); }, Qt::QueuedConnection);
    return true;
}

void VideoMeta::foldWritten(const ItemPtr &shown, const OrderedMapT<QString> &written)
{
    // Another file (or none) shown since Start: its rows are not touched.
    if (item != shown || wMeta->item != shown)
        return;
    wMeta->updateMeta(written);
}
