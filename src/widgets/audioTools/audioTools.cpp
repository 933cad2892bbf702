/*
 * Gives the audio pages their shared output folder, metadata lookups, list texts and file reader,
 * and registers the five page classes.
 */
#include "widgets/audioTools/audioTools.h"

#include "modules/audios.h"
#include "modules/core/pyutil.h"

#include <stdexcept>

namespace audiopage {

QString outputFolder()
{
    return PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
}

QString metaText(const ItemPtr &item, const QString &key)
{
    // A missing key yields an invalid QVariant, whose text is empty.
    return item->meta.value(key).toString();
}

QStringList display(const ItemPtr &item)
{
    return {metaText(item, QStringLiteral("title")), metaText(item, QStringLiteral("author")),
            metaText(item, QStringLiteral("duration")), formatBytes(item->size)};
}

OrderedMap readMeta(const ItemPtr &item)
{
    AudioInfo info = getAudioMeta(item->inPath, item->cover);
    // ffmpeg listed no stream: a file it cannot read is refused, in ffprobe's words.
    if (!info.streams.known || (info.streams.audio < 0 && !info.streams.hasVideo))
        throwIfUnreadable(item->inPath);
    {
        // The lock covers just the assignment, so the slow ffmpeg run above does not hold up other
        // users of the record.
        QMutexLocker lock(&item->mutex);
        item->streams = info.streams;
    }
    // Also reached when the check above ran and did not throw.
    return info.toMap();
}

} // namespace audiopage

void loadAudioTools()
{
    BaseTool::define<AudioMeta>();
    BaseTool::define<AudioSplit>();
    BaseTool::define<AudioMerge>();
    BaseTool::define<AudioCompression>();
    BaseTool::define<AudioConv>();
}
