#include "widgets/audioTools/audioTools.h"


#include "modules/pyutil.h"

namespace audiopage {

QString outputFolder()
{
    return PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
}

QString metaText(const ItemPtr &item, const QString &key)
{
    return item->meta.value(key).toString();
}

QStringList display(const ItemPtr &item)
{
    return {metaText(item, QStringLiteral("title")), metaText(item, QStringLiteral("author")),
            metaText(item, QStringLiteral("duration")), formatBytes(item->size)};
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
