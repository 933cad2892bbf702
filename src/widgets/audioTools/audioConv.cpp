/*
 * Converts each listed audio file to the format picked in the combo box. The box's text goes
 * through setOutExt, which stores it with a leading dot both in option and in m_outExt; doTask
 * reads m_outExt and builds the output name from it. Reading the metadata has to come first,
 * because doTask dereferences item->streams.
 */
#include "widgets/audioTools/audioTools.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

#include "modules/audios.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"

AudioConv::AudioConv(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap{{QStringLiteral("outExt"), QString()}};
    // The box is connected only on the next line, so its starting format is handed to setOutExt
    // here; without this m_outExt would wait for the first change.
    setOutExt(addFormatBox(layArea, outExts, labFormat, cboxFormat));
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &AudioConv::cboxFormatTextChanged);

    setUI();
}

AudioConv::~AudioConv()
{
    // Workers read the choice kept on this page.
    waitForThreads();
}

void AudioConv::setUI()
{
    BaseViewList::setUI();
    if (!cboxFormat)
        return;
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

OrderedMap AudioConv::getMeta(const ItemPtr &item)
{
    return audiopage::readMeta(item);
}

QStringList AudioConv::getDisplay(const ItemPtr &item)
{
    return audiopage::display(item);
}

QStringList AudioConv::searchList(const ItemPtr &item)
{
    return {audiopage::metaText(item, QStringLiteral("title")), audiopage::metaText(item, QStringLiteral("author"))};
}

bool AudioConv::doTask(const ItemPtr &item)
{
    // Read as this item starts: a format chosen mid-run applies from here.
    const QString outExt = m_outExt.get();
    const QString folder = audiopage::outputFolder();
    const NameReservation out(genUniqueFileName(joinPath(folder, py::stem(item->inPath) + outExt)));
    out.showOn(item);
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Convert audio: output folder does not exist: ") + folder);
        return false;
    }
    // The streams the reader found spare the job a probe.
    return convertAudio(item->inPath, out.path(), PercentFunc([this, item](int p) { progress(item, p); }),
                        *item->streams);
}

void AudioConv::cboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

// Takes the extension without a dot: "flac" is stored as ".flac", which doTask appends straight to
// the file's stem.
void AudioConv::setOutExt(const QString &ext)
{
    option[QStringLiteral("outExt")] = QLatin1Char('.') + ext;
    m_outExt.set(QLatin1Char('.') + ext);
}
