/*
 * Re-encodes each listed audio file to .mp3 at one of three quality levels. The GUI thread copies
 * the checked button's value into option and m_quality on every toggle, and doTask takes it from
 * m_quality when an item starts. doTask also dereferences item->streams, so an item's metadata
 * must have been read before its task runs.
 */
#include "widgets/audioTools/audioTools.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "modules/audios.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"

AudioCompression::AudioCompression(QObject *parent)
    : ToolPage(parent)
{
    labQuality = new QLabel(tr("Quality"));
    layArea->addWidget(labQuality);

    radioHigh = new QRadioButton(tr("High"));
    radioMedium = new QRadioButton(tr("Medium"));
    radioLow = new QRadioButton(tr("Low"));
    radioMedium->setChecked(true);

    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addWidget(radioHigh);
    row->addWidget(radioMedium);
    row->addWidget(radioLow);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layArea->addLayout(row);

    // Workers never read the buttons: the GUI thread keeps the choice current.
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow}) {
        // Moving from Medium to High toggles both buttons. The handler ignores the signal's flag
        // and asks checkedQuality(), so once both have fired the stored value is "0".
        connect(radio, &QRadioButton::toggled, this, [this] {
            const QString quality = checkedQuality();
            option[QStringLiteral("quality")] = quality;
            m_quality.set(quality);
        });
    }

    setUI();
}

// The wait has to happen in this destructor: once its body ends, the members and the doTask
// override that workers use are gone.
AudioCompression::~AudioCompression()
{
    // Workers read the choice kept on this page.
    waitForThreads();
}

void AudioCompression::setUI()
{
    BaseViewList::setUI();
    if (!labQuality)
        return;
    labQuality->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow})
        radio->setStyleSheet(StyleSheet::radiobox());
}

// The scale runs backwards: High gives "0", Low gives "9". With no button checked the result is
// Medium's "5".
QString AudioCompression::checkedQuality() const
{
    if (radioHigh->isChecked())
        return QStringLiteral("0");
    if (radioMedium->isChecked())
        return QStringLiteral("5");
    if (radioLow->isChecked())
        return QStringLiteral("9");
    return QStringLiteral("5");
}

OrderedMap AudioCompression::getMeta(const ItemPtr &item)
{
    return audiopage::readMeta(item);
}

QStringList AudioCompression::getDisplay(const ItemPtr &item)
{
    return audiopage::display(item);
}

QStringList AudioCompression::searchList(const ItemPtr &item)
{
    return {py::stem(item->inPath)};
}

bool AudioCompression::doTask(const ItemPtr &item)
{
    const QString quality = m_quality.get();
    const QString folder = audiopage::outputFolder();
    // The reservation is a local, so it lasts until compressAudio has returned.
    const NameReservation out(genUniqueFileName(joinPath(folder, py::stem(item->inPath) + QStringLiteral(".mp3"))));
    out.showOn(item);
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Compress audio: output folder does not exist: ") + folder);
        return false;
    }
    // The streams the reader found spare the job a probe.
    return compressAudio(item->inPath, out.path(), PercentFunc([this, item](int p) { progress(item, p); }),
                         quality, *item->streams);
}
