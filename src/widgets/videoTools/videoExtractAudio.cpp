#include "widgets/videoTools/videoTools.h"

#include <QDir>
#include <QFileInfo>

#include "modules/core/pyutil.h"
#include "modules/videos.h"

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
