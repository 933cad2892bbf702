#include "widgets/videoTools/videoTools.h"

#include <QDir>
#include <QFileInfo>

#include "modules/pyutil.h"
#include "modules/videos.h"

namespace videopage {

OrderedMap getMeta(const ItemPtr &item)
{
    const VideoInfo info = getVideoMeta(item->inPath, item->cover);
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

} // namespace videopage

void loadVideoTools()
{
    BaseTool::define<VideoExtractAudio>();
}

VideoExtractAudio::VideoExtractAudio(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();
    setUI();
}

void VideoExtractAudio::setUI()
{
    BaseViewList::setUI();
}

OrderedMap VideoExtractAudio::getMeta(const ItemPtr &item)
{
    return videopage::getMeta(item);
}

QStringList VideoExtractAudio::getDisplay(const ItemPtr &item)
{
    return videopage::getDisplay(item);
}

QStringList VideoExtractAudio::searchList(const ItemPtr &item)
{
    return videopage::searchList(item);
}

bool VideoExtractAudio::doTask(const ItemPtr &item)
{
    const QString wanted = joinPath(PROFILE->value(QStringLiteral("outputPath")).toString(), py::stem(item->inPath));
    // Reserved until the folder exists, so two videos of one stem never share it.
    const NameReservation folder(genUniquePath(wanted));
    item->setOutPath(folder.path());
    const QFileInfo there(folder.path());
    if (there.exists() && !there.isDir()) {
        logError(QStringLiteral("Extract audio from video: a file is in the way: ") + folder.path());
        return false;
    }
    // The job makes the folder, and leaves none behind when it fails.
    return extractAudioFromVideo(item->inPath, folder.path());
}
