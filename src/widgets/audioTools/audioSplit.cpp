/*
 * Builds the page that cuts one audio file into several, and runs the cut. Four radio buttons pick
 * the way to split, and setUI() unlocks the inputs that belong to the checked one. condition()
 * turns the form into m_taskPlan at the start. doTask() then works from that copy and from the
 * duration and chapters in the record's metadata, and writes the parts into a folder reserved for
 * the run.
 */
#include "widgets/audioTools/audioTools.h"

#include <QDir>
#include <QIntValidator>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <stdexcept>

#include "modules/audios.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

AudioSplit::AudioSplit(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();

    radioFixed = new QRadioButton(tr("Split by fixed duration"));
    radioFixed->setChecked(true);
    timeFixed = new QTimeEdit(QTime(0, 1, 0));
    timeFixed->setFixedSize(90, 25);
    timeFixed->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    radioEqual = new QRadioButton(tr("Split into equal parts"));
    txtEqual = new QLineEdit(QStringLiteral("3"));
    // The field owns the validator and deletes it with itself. Letters cannot be typed, but the
    // field can still be emptied.
    txtEqual->setValidator(new QIntValidator(1, 99999, txtEqual));
    txtEqual->setFixedSize(90, 25);
    radioChapters = new QRadioButton(tr("Split by chapter markers"));
    radioRange = new QRadioButton(tr("Split by time range"));

    layArea->addWidget(radioFixed);
    layArea->addWidget(timeFixed);
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layArea->addWidget(radioEqual);
    layArea->addWidget(txtEqual);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layArea->addWidget(radioChapters);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layArea->addWidget(radioRange);
    // clicked() fires on user clicks, not on setChecked(), so code that checks a button must call
    // setUI() itself. The lambda runs later, when timeRange below is already set.
    for (QRadioButton *radio : {radioFixed, radioEqual, radioChapters, radioRange})
        connect(radio, &QRadioButton::clicked, this, [this] { setUI(); });
    timeRange = new TimeRange(layArea, this);

    wMeta = new WMeta(wTaskArea);
    hlayTaskArea->addWidget(wMeta);

    setUI();
}

AudioSplit::~AudioSplit()
{
    // The task reads nothing of the page's widgets, but it does write outPaths.
    waitForThreads();
}

void AudioSplit::setUI()
{
    BaseMultiplePage::setUI();
    // The constructor creates wMeta last, so a null pointer means the form is not complete yet.
    if (!wMeta)
        return;
    wMeta->setUI();
    for (QRadioButton *radio : {radioFixed, radioEqual, radioChapters, radioRange})
        radio->setStyleSheet(StyleSheet::radiobox());

    const bool fixed = radioFixed->isChecked();
    const bool equal = radioEqual->isChecked();
    // Read-only fields keep showing their value, so switching modes back and forth loses no input.
    timeFixed->setReadOnly(!fixed);
    timeFixed->setStyleSheet(fixed ? StyleSheet::timeEdit() : StyleSheet::timeEditDisable());
    txtEqual->setReadOnly(!equal);
    txtEqual->setStyleSheet(equal ? StyleSheet::edit() : StyleSheet::editDisable());
    timeRange->setEnable(radioRange->isChecked());
}

void AudioSplit::clearUI()
{
    BaseMultiplePage::clearUI();
    option = OrderedMap();
    wMeta->clearUI();
}

OrderedMap AudioSplit::getMeta(const ItemPtr &item)
{
    // readMeta() locks the same mutex, so it has to return before the lock below is taken.
    OrderedMap meta = audiopage::readMeta(item);
    EditMeta rows;
    for (const QString &key : meta.keys()) {
        const QVariant v = meta.value(key);
        // Only text values make a row (the chapters list does not).
        const bool text = v.typeId() == QMetaType::QString;
        // A title "Intro" gives {"Intro", false, true}; the chapters list gives {"", false,
        // false}.
        rows.insert(key, MetaValue{text ? v.toString() : QString(), false, text});
    }
    QMutexLocker lock(&item->mutex);
    item->editMeta = rows;
    return meta;
}

SplitPlan AudioSplit::currentPlan() const
{
    // radioRange is not passed: the range mode is the case where these three are all unchecked.
    return planOfForm(radioFixed, radioEqual, radioChapters, timeFixed, txtEqual, timeRange);
}

bool AudioSplit::condition()
{
    // The task works on the settings as they are now.
    m_taskPlan = currentPlan();
    return true;
}

void AudioSplit::setItem()
{
    wMeta->setItem(item);
}

bool AudioSplit::doTask()
{
    const ItemPtr it = taskItem;
    const QString wanted = joinPath(audiopage::outputFolder(), py::stem(it->inPath));
    // Held until the function returns, so the name stays reserved during the whole split.
    // "talk.mp3" asks for a folder named "talk".
    const NameReservation folder(genUniquePath(wanted));
    it->setOutPath(folder.path());

    Chapters chapters;
    // An entry needs three texts to become a Chapter; a shorter one is skipped, which keeps at(2)
    // in range.
    for (const QVariant &v : it->meta.value(QStringLiteral("chapters")).toList()) {
        const QStringList c = v.toStringList();
        if (c.size() >= 3)
            chapters.append(Chapter{c.at(0), c.at(1), c.at(2)});
    }
    if (!splitIntoFolder(it->inPath, audiopage::metaText(it, QStringLiteral("duration")), m_taskPlan, chapters,
                         folder.path(), QStringLiteral("Split audio"), PercentFunc([this](int p) { setProgress(p); })))
        return false;
    // Reached after success alone, and lists the folder rather than the single parts.
    outPaths = QStringList{folder.path()};
    return true;
}
