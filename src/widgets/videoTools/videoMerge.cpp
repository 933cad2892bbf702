/*
 * Joins all listed videos into one file of the chosen format. Unlike a page that works item by
 * item, doTask runs once for the whole list, reading taskItems and taskOption rather than the live
 * list and option. Progress therefore goes to the page through setProgress, and the result is
 * published in outPaths.
 */
#include "widgets/videoTools/videoTools.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

#include "modules/core/pyutil.h"
#include "modules/videos.h"
#include "widgets/style/style.h"
#include "widgets/ui/formatBox.h"

VideoMerge::VideoMerge(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap{{QStringLiteral("outExt"), QString()}};
    // Stores the starting format by hand, since the change signal is not connected yet.
    setOutExt(addFormatBox(layArea, outExts, labFormat, cboxFormat));
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &VideoMerge::slotCboxFormatTextChanged);

    setUI();
}

VideoMerge::~VideoMerge()
{
    // The task reads the list snapshot kept on this page.
    waitForThreads();
}

void VideoMerge::setUI()
{
    BaseViewList::setUI();
    if (!cboxFormat)
        return;
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

OrderedMap VideoMerge::getMeta(const ItemPtr &item)
{
    return videopage::getMeta(item);
}

QStringList VideoMerge::getDisplay(const ItemPtr &item)
{
    return videopage::getDisplay(item);
}

QStringList VideoMerge::searchList(const ItemPtr &item)
{
    return videopage::searchList(item);
}

bool VideoMerge::doTask()
{
    // The list and the options as they were at Start.
    const QString outExt = taskOption().value(QStringLiteral("outExt")).toString();
    const QString folder = videopage::outputFolder();
    // The stem is fixed, so a second merge into the same folder depends on genUniqueFileName for a
    // name of its own.
    const NameReservation out(genUniqueFileName(joinPath(folder, QStringLiteral("Merge_video") + outExt)));
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Merge video: output folder does not exist: ") + folder);
        return false;
    }
    if (!mergeVideo(taskItems, out.path(), PercentFunc([this](int p) { setProgress(p); })))
        return false;
    // Set only after a successful merge, so a failed run publishes no new path.
    outPaths = QStringList{out.path()};
    return true;
}

void VideoMerge::slotCboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

// Adds the dot, so mp4 becomes .mp4. No guarded copy is needed because doTask reads the option
// through taskOption.
void VideoMerge::setOutExt(const QString &ext)
{
    option[QStringLiteral("outExt")] = QLatin1Char('.') + ext;
}
