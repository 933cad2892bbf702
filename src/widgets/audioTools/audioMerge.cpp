/*
 * Joins the listed audio files into one output named Merge_audio plus the chosen extension. doTask
 * handles the whole list in one run: it gathers paths, streams and the total duration from
 * taskItems and passes them to mergeAudio in a single call. The format reaches it through option
 * and taskOption(), so setOutExt keeps no separate copy for the worker.
 */
#include "widgets/audioTools/audioTools.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

#include "modules/audios.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"

namespace {

// An item whose duration text cannot be parsed counts as 0 seconds, so it is still merged and only
// the total comes out short.
qint64 durationSeconds(const ItemPtr &item)
{
    try {
        return time2second(audiopage::metaText(item, QStringLiteral("duration")));
    } catch (const std::exception &) {
        return 0;
    }
}

} // namespace

AudioMerge::AudioMerge(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap{{QStringLiteral("outExt"), QString()}};
    setOutExt(addFormatBox(layArea, outExts, labFormat, cboxFormat));
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &AudioMerge::slotCboxFormatTextChanged);

    setUI();
}

AudioMerge::~AudioMerge()
{
    // The task reads the list snapshot kept on this page.
    waitForThreads();
}

void AudioMerge::setUI()
{
    BaseViewList::setUI();
    // Until addFormatBox has created the box there is nothing of this page's own to style; the
    // base styling above still applies.
    if (!cboxFormat)
        return;
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

OrderedMap AudioMerge::getMeta(const ItemPtr &item)
{
    return audiopage::readMeta(item);
}

QStringList AudioMerge::getDisplay(const ItemPtr &item)
{
    return audiopage::display(item);
}

QStringList AudioMerge::searchList(const ItemPtr &item)
{
    return {audiopage::metaText(item, QStringLiteral("title")), audiopage::metaText(item, QStringLiteral("author"))};
}

bool AudioMerge::doTask()
{
    // The list and the options as they were at Start.
    const OrderedMap opt = taskOption();
    const QString outExt = opt.value(QStringLiteral("outExt")).toString();
    QStringList inPaths;
    QList<AudioStreams> streams;
    qint64 allDuration = 0;
    // One loop fills both lists, so inPaths[i] and streams[i] describe the same file. Durations of
    // 60 and 90 seconds plus one unparsable text give an allDuration of 150.
    for (const ItemPtr &it : std::as_const(taskItems)) {
        inPaths.append(it->inPath);
        streams.append(*it->streams);
        allDuration += durationSeconds(it);
    }
    logInfo(QStringLiteral("Merge audio option: {'outExt': ") + py::repr(outExt) + QStringLiteral(", 'allDuration': ")
            + QString::number(allDuration) + QLatin1Char('}'));

    const QString folder = audiopage::outputFolder();
    const NameReservation out(genUniqueFileName(joinPath(folder, QStringLiteral("Merge_audio") + outExt)));
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Merge audio: output folder does not exist: ") + folder);
        return false;
    }
    if (!mergeAudio(inPaths, out.path(), PercentFunc([this](int p) { setProgress(p); }), allDuration, streams))
        return false;
    // Set only after mergeAudio succeeds; the failure returns above leave outPaths untouched.
    outPaths = QStringList{out.path()};
    return true;
}

void AudioMerge::slotCboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

void AudioMerge::setOutExt(const QString &ext)
{
    option[QStringLiteral("outExt")] = QLatin1Char('.') + ext;
}
