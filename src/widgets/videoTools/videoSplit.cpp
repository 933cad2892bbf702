/*
 * Cuts one video into parts by fixed duration, into equal parts, or by time ranges. The radio
 * buttons decide which input is editable, and condition turns the form into a SplitPlan before the
 * task runs. doTask works from that stored plan and taskItem, never from the widgets, and writes
 * the parts into a folder reserved for this video. getMeta prepares the read-only rows that the
 * WMeta panel shows.
 */
#include "widgets/videoTools/videoEditPages.h"

#include <QDir>
#include <QFileInfo>
#include <QIntValidator>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <stdexcept>

#include "modules/media.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"
#include "widgets/videoTools/videoTools.h"

VideoSplit::VideoSplit(QObject *parent)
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
    txtEqual->setValidator(new QIntValidator(1, 99999, txtEqual));
    txtEqual->setFixedSize(90, 25);
    radioRange = new QRadioButton(tr("Split by time range"));

    layArea->addWidget(radioFixed);
    layArea->addWidget(timeFixed);
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layArea->addWidget(radioEqual);
    layArea->addWidget(txtEqual);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layArea->addWidget(radioRange);
    // A click changes which input is in use, so setUI runs again to move the editable state and
    // the styles to it.
    for (QRadioButton *radio : {radioFixed, radioEqual, radioRange})
        connect(radio, &QRadioButton::clicked, this, [this] { setUI(); });
    timeRange = new TimeRange(layArea, this);

    wMeta = new WMeta(wTaskArea);
    hlayTaskArea->addWidget(wMeta);

    setUI();
}

VideoSplit::~VideoSplit()
{
    // The task reads m_taskPlan and reports progress through this page, so it has to end before
    // the members are destroyed.
    waitForThreads();
}

void VideoSplit::setUI()
{
    BaseMultiplePage::setUI();
    // wMeta is the last widget the constructor makes, so once it is set all the controls used
    // below exist.
    if (!wMeta)
        return;
    wMeta->setUI();
    for (QRadioButton *radio : {radioFixed, radioEqual, radioRange})
        radio->setStyleSheet(StyleSheet::radiobox());
    const bool fixed = radioFixed->isChecked();
    const bool equal = radioEqual->isChecked();
    // Inputs of the modes not chosen become read-only and keep their values, so switching back
    // restores what was typed.
    timeFixed->setReadOnly(!fixed);
    timeFixed->setStyleSheet(fixed ? StyleSheet::timeEdit() : StyleSheet::timeEditDisable());
    txtEqual->setReadOnly(!equal);
    txtEqual->setStyleSheet(equal ? StyleSheet::edit() : StyleSheet::editDisable());
    timeRange->setEnable(radioRange->isChecked());
}

void VideoSplit::clearUI()
{
    BaseMultiplePage::clearUI();
    option = OrderedMap();
    wMeta->clearUI();
}

OrderedMap VideoSplit::getMeta(const ItemPtr &item)
{
    const OrderedMap meta = videopage::getMeta(item);
    EditMeta rows;
    for (const QVariant &v : meta.value(QStringLiteral("tags")).toList()) {
        const QStringList pair = v.toStringList();
        // A tag named duration is left out so that the row added after the loop, taken from the
        // probed metadata, is the only one and comes last.
        if (pair.size() == 2 && pair.at(0) != QLatin1String("duration"))
            rows.insert(pair.at(0), MetaValue{pair.at(1), false, true});
    }
    rows.insert(QStringLiteral("duration"), MetaValue{meta.value(QStringLiteral("duration")).toString(), false, true});
    // The rows are built before locking, so the mutex is held just for the assignment.
    QMutexLocker lock(&item->mutex);
    item->editMeta = rows;
    return meta;
}

SplitPlan VideoSplit::currentPlan() const
{
    return planOfForm(radioFixed, radioEqual, nullptr, timeFixed, txtEqual, timeRange);
}

bool VideoSplit::condition()
{
    // The task works on the settings as they are now.
    m_taskPlan = currentPlan();
    // No setting is refused here; the plan goes to splitIntoFolder as the form gave it.
    return true;
}

void VideoSplit::setItem()
{
    wMeta->setItem(item);
}

bool VideoSplit::doTask()
{
    const ItemPtr it = taskItem;
    // The folder takes the video's stem: clip.mp4 asks for a folder clip under the output path,
    // and genUniquePath finds another name if that is taken.
    const QString wanted = joinPath(PROFILE->value(QStringLiteral("outputPath")).toString(), py::stem(it->inPath));
    const NameReservation folder(genUniquePath(wanted));
    it->setOutPath(folder.path());
    if (!splitIntoFolder(it->inPath, it->meta.value(QStringLiteral("duration")).toString(), m_taskPlan, {},
                         folder.path(), QStringLiteral("Split video"), PercentFunc([this](int p) { setProgress(p); })))
        return false;
    // Reached only when the split succeeded, while the item got its path before the work began.
    outPaths = QStringList{folder.path()};
    return true;
}
