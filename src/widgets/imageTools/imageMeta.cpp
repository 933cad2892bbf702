#include "widgets/imageTools/imageTools.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>

#include "modules/media/exifmeta.h"
#include "modules/images.h"
#include "widgets/ui/ui.h"

ImageMeta::ImageMeta(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();
    wMeta = new WMeta(wTaskArea, false);
    hlayTaskArea->addWidget(wMeta);
    setUI();
}

ImageMeta::~ImageMeta()
{
    waitForThreads();
}

void ImageMeta::setUI()
{
    BaseMultiplePage::setUI();
    if (wMeta)
        wMeta->setUI();
}

void ImageMeta::clearUI()
{
    BaseMultiplePage::clearUI();
    wMeta->clearUI();
}

OrderedMap ImageMeta::getMeta(const ItemPtr &item)
{
    // Runs on the reader thread: a picture Qt cannot read (HEIC) is shown
    // through a preview the image back-end decodes here, kept in the
    // thumbnail folder beside the file's cover name.
    const QString cacheName = item->getCover();
    QString cover = item->inPath;
    const QString cacheDir = QFileInfo(cacheName).path();
    if (!item->hash.isEmpty() && QFileInfo(cacheName).isAbsolute() && QFileInfo(cacheDir).isDir()
        && !QImageReader(item->inPath).canRead()) {
        const QString preview = joinPath(cacheDir, item->hash + QStringLiteral(".preview.png"));
        if (QFileInfo::exists(preview) || createThumbnail(item->inPath, preview, QSize(1024, 1024)))
            cover = preview;
    }
    item->setCover(cover);
    const ImageUIMeta m = getImageUIMeta(item->inPath);
    // The tags stay in the editor's rows; no tag can reach a record key.
    QMutexLocker lock(&item->mutex);
    item->editMeta = m.editMeta;
    return {};
}

bool ImageMeta::condition()
{
    if (wMeta->writes.isEmpty())
        return false;
    // The write works on the edits and the file shown at this moment.
    m_taskWrites = wMeta->writes;
    m_taskShown = item;
    return true;
}

void ImageMeta::setItem()
{
    wMeta->setItem(item);
}

bool ImageMeta::doTask()
{
    const OrderedMapT<QString> writes = m_taskWrites;
    const ItemPtr shown = m_taskShown;
    if (writes.isEmpty() || !shown)
        return false;
    if (!setMeta(taskItem->inPath, writes))
        return false;
    QMetaObject::invokeMethod(this, [this, shown, writes] { foldWritten(shown, writes); }, Qt::QueuedConnection);
    return true;
}

void ImageMeta::foldWritten(const ItemPtr &shown, const OrderedMapT<QString> &written)
{
    if (item != shown || wMeta->item != shown)
        return;
    wMeta->updateMeta(written);
}
