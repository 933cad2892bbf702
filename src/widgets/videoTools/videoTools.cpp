#include "widgets/videoTools/videoTools.h"

#include "modules/core/pyutil.h"
#include "widgets/videoTools/videoEditPages.h"
#include "modules/videos.h"

#include <stdexcept>

namespace videopage {

OrderedMap getMeta(const ItemPtr &item)
{
    const VideoInfo info = getVideoMeta(item->inPath, item->cover);
    // No stream listed: a file ffprobe cannot read is refused, with its words.
    const auto streams = info.origin.value("streams", nlohmann::ordered_json::array());
    if (!info.probed || !streams.is_array() || streams.empty())
        throwIfUnreadable(item->inPath);
    // The record is not listed yet: the reader may set it directly.
    item->video = info.props;
    OrderedMap meta;
    if (info.probed)
        meta.insert(QStringLiteral("origin"), QString::fromStdString(info.origin.dump()));
    QVariantList tags;
    for (const QString &key : info.tags.keys())
        tags.append(QVariant(QStringList{key, info.tags.value(key)}));
    meta.insert(QStringLiteral("tags"), tags);
    meta.insert(QStringLiteral("duration"), info.duration.isEmpty() ? QStringLiteral("0:0:0") : info.duration);
    return meta;
}

std::optional<nlohmann::ordered_json> origin(const ItemPtr &item)
{
    const QString text = item->meta.value(QStringLiteral("origin")).toString();
    if (text.isEmpty())
        return std::nullopt;
    try {
        auto doc = nlohmann::ordered_json::parse(text.toStdString());
        if (doc.is_object())
            return doc;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

std::optional<QString> tag(const ItemPtr &item, const QString &name)
{
    for (const QVariant &v : item->meta.value(QStringLiteral("tags")).toList()) {
        const QStringList pair = v.toStringList();
        if (pair.size() == 2 && pair.at(0) == name)
            return pair.at(1);
    }
    return std::nullopt;
}

QStringList searchList(const ItemPtr &item)
{
    return {tag(item, QStringLiteral("title")).value_or(py::stem(item->inPath)),
            tag(item, QStringLiteral("author")).value_or(QString())};
}

QStringList getDisplay(const ItemPtr &item)
{
    QString ext = py::suffix(item->inPath);
    if (ext.startsWith(QLatin1Char('.')))
        ext = ext.mid(1);
    const QStringList titleAuthor = searchList(item);
    return {titleAuthor.at(0), titleAuthor.at(1), item->meta.value(QStringLiteral("duration")).toString(), ext,
            formatBytes(item->size)};
}

QString outputFolder()
{
    return PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
}

} // namespace videopage

void loadVideoTools()
{
    BaseTool::define<VideoToGIF>();
    BaseTool::define<VideoThumbnail>();
    BaseTool::define<VideoMeta>();
    BaseTool::define<VideoSplit>();
    BaseTool::define<VideoMerge>();
    BaseTool::define<VideoCompression>();
    BaseTool::define<VideoExtractAudio>();
    BaseTool::define<VideoConv>();
}
