#include "widgets/audioTools/audioTools.h"

#include <QHBoxLayout>

#include <stdexcept>

#include "modules/audios.h"
#include "modules/media/mp4tags.h"
#include "widgets/ui/ui.h"

AudioMeta::AudioMeta(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();
    wMeta = new WMeta(wTaskArea);
    hlayTaskArea->addWidget(wMeta);
    setUI();
}

AudioMeta::~AudioMeta()
{
    waitForThreads();
}

void AudioMeta::setUI()
{
    BaseMultiplePage::setUI();
    if (wMeta)
        wMeta->setUI();
}

void AudioMeta::clearUI()
{
    BaseMultiplePage::clearUI();
    wMeta->clearUI();
}

OrderedMap AudioMeta::getMeta(const ItemPtr &item)
{
    AudioStreams streams;
    const AudioProbe probe = getAudioMeta2(item->inPath, item->cover, &streams);
    // A file ffprobe cannot read is refused, with its words.
    if (probe.isEmpty())
        throwIfUnreadable(item->inPath);
    EditMeta rows;
    rows.insert(QStringLiteral("file_path"), MetaValue{item->inPath, false, true});
    // A number: the panel shows no row for it.
    rows.insert(QStringLiteral("size"), MetaValue{QString::number(item->size), false, false});
    rows.insert(QStringLiteral("duration"),
                MetaValue{probe.duration.isEmpty() ? QStringLiteral("0") : probe.duration, false, true});
    rows.insert(QStringLiteral("bit_rate"),
                MetaValue{probe.bitRate.isEmpty() ? QStringLiteral("0") : probe.bitRate, false, true});
    // MP4 files: the tags ExifTool cannot write in their form are shown only.
    bool quickTime = false;
    std::optional<QList<Mp4Tag>> atoms;
    QString why;
    if (isMp4Family(item->inPath, &quickTime))
        atoms = readMp4Tags(item->inPath, &why);
    // The brands and the encoder are the container's own: shown, not edited.
    for (const QString &key : probe.tags.keys()) {
        const bool writable =
            !containerOwnTag(key) && (!atoms || !mp4TagTargets(*atoms, key, quickTime, &why).isEmpty());
        rows.insert(key, MetaValue{probe.tags.value(key), writable, true});
    }
    QMutexLocker lock(&item->mutex);
    item->editMeta = rows;
    item->streams = streams;
    return {};
}

bool AudioMeta::condition()
{
    if (wMeta->writes.isEmpty())
        return false;
    // The write works on the edits and the file shown at this moment.
    m_taskWrites = wMeta->writes;
    m_taskShown = item;
    return true;
}

void AudioMeta::setItem()
{
    wMeta->setItem(item);
}

bool AudioMeta::doTask()
{
    const OrderedMapT<QString> writes = m_taskWrites;
    const ItemPtr shown = m_taskShown;
    if (writes.isEmpty() || !shown)
        return false;
    const QString cover = writes.value(QStringLiteral("cover"));
    if (!setAudioMeta(taskItem->inPath, writes, cover))
        return false;
    QMetaObject::invokeMethod(this, [this, shown, writes] { foldWritten(shown, writes); }, Qt::QueuedConnection);
    return true;
}

void AudioMeta::foldWritten(const ItemPtr &shown, const OrderedMapT<QString> &written)
{
    // Another file (or none) shown since Start: its rows are not touched.
    if (item != shown || wMeta->item != shown)
        return;
    wMeta->updateMeta(written);
}
