/*
 * Converts each listed video to the container picked in the format box. Every choice passes
 * through setOutExt, which stores it twice: in option for the page and in m_outExt for the
 * workers. doTask builds the output name from the source stem and that extension, reserves it,
 * checks the folder and calls convertVideo.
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

VideoConv::VideoConv(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap{{QStringLiteral("outExt"), QString()}};
    // The signal is connected only on the next line, so the box's starting format has to be stored
    // by hand here.
    setOutExt(addFormatBox(layArea, outExts, labFormat, cboxFormat));
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &VideoConv::cboxFormatTextChanged);

    setUI();
}

VideoConv::~VideoConv()
{
    // Workers read the choice kept on this page.
    waitForThreads();
}

void VideoConv::setUI()
{
    BaseViewList::setUI();
    if (!cboxFormat)
        return;
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

OrderedMap VideoConv::getMeta(const ItemPtr &item)
{
    return videopage::getMeta(item);
}

QStringList VideoConv::getDisplay(const ItemPtr &item)
{
    return videopage::getDisplay(item);
}

bool VideoConv::doTask(const ItemPtr &item)
{
    // Read as this item starts: a format chosen mid-run applies from here.
    const QString outExt = m_outExt.get();
    const QString folder = videopage::outputFolder();
    // With .mp4 chosen, clip.mkv asks for clip.mp4; a name already taken gets a different one.
    const NameReservation out(genUniqueFileName(joinPath(folder, py::stem(item->inPath) + outExt)));
    out.showOn(item);
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Convert video: output folder does not exist: ") + folder);
        return false;
    }
    const auto probe = videopage::origin(item);
    return convertVideo(item->inPath, out.path(), PercentFunc([this, item](int p) { progress(item, p); }),
                        probe ? &*probe : nullptr);
}

void VideoConv::cboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

// Takes the extension without its dot, as the box lists it: mp4 is stored as .mp4. Both copies
// must change together, or the page and its workers would disagree.
void VideoConv::setOutExt(const QString &ext)
{
    option[QStringLiteral("outExt")] = QLatin1Char('.') + ext;
    m_outExt.set(QLatin1Char('.') + ext);
}
