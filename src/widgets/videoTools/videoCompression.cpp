/*
 * Compresses each listed video into the output folder at one of three quality levels. The radio
 * buttons belong to the GUI thread, which mirrors the checked one into m_quality; doTask reads
 * only that copy, once per item. It then reserves a free output name, shows it on the item and
 * hands the work to compressVideo, whose percentages come back through progress. Metadata, display
 * and search text come from the videopage helpers.
 */
#include "widgets/videoTools/videoTools.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "modules/core/pyutil.h"
#include "modules/videos.h"
#include "widgets/style/style.h"

VideoCompression::VideoCompression(QObject *parent)
    : ToolPage(parent)
{
    labQuality = new QLabel(tr("Quality"));
    layArea->addWidget(labQuality);

    radioHigh = new QRadioButton(tr("High"));
    radioMedium = new QRadioButton(tr("Medium"));
    // Checked before the toggled connections below exist, so this call does not write m_quality.
    // Until a button changes, workers get that member's own starting value, which has to agree
    // with the button checked here.
    radioMedium->setChecked(true);
    radioLow = new QRadioButton(tr("Low"));

    auto *layQuality = new QHBoxLayout();
    layQuality->setContentsMargins(0, 0, 0, 0);
    layQuality->setSpacing(20);
    layQuality->addWidget(radioHigh);
    layQuality->addWidget(radioMedium);
    layQuality->addWidget(radioLow);
    layQuality->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layArea->addLayout(layQuality);

    // Workers never read the buttons: the GUI thread keeps the choice current.
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow})
        connect(radio, &QRadioButton::toggled, this, [this] { m_quality.set(checkedQuality()); });

    setUI();
}

VideoCompression::~VideoCompression()
{
    // Workers read the choice kept on this page.
    waitForThreads();
}

void VideoCompression::setUI()
{
    BaseViewList::setUI();
    // The radio buttons are made right after the label in the constructor, so this one check
    // covers them too.
    if (!labQuality)
        return;
    labQuality->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow})
        radio->setStyleSheet(StyleSheet::radiobox());
}

QString VideoCompression::checkedQuality() const
{
    if (radioHigh->isChecked())
        return QStringLiteral("high");
    if (radioMedium->isChecked())
        return QStringLiteral("medium");
    if (radioLow->isChecked())
        return QStringLiteral("low");
    // Reached only when no button is checked; the answer then matches the page's default.
    return QStringLiteral("medium");
}

OrderedMap VideoCompression::getMeta(const ItemPtr &item)
{
    return videopage::getMeta(item);
}

QStringList VideoCompression::getDisplay(const ItemPtr &item)
{
    return videopage::getDisplay(item);
}

QStringList VideoCompression::searchList(const ItemPtr &item)
{
    return videopage::searchList(item);
}

bool VideoCompression::doTask(const ItemPtr &item)
{
    const QString quality = m_quality.get();
    const QString folder = videopage::outputFolder();
    // The source name is kept whole, extension included, so clip.mp4 asks for clip.mp4 in the
    // output folder and genUniqueFileName settles any clash.
    const NameReservation out(genUniqueFileName(joinPath(folder, py::name(item->inPath))));
    out.showOn(item);
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Compress video: output folder does not exist: ") + folder);
        return false;
    }
    // The probe is optional: without one compressVideo gets a null pointer. Otherwise the pointer
    // aims into this local, which outlives the call.
    const auto probe = videopage::origin(item);
    return compressVideo(item->inPath, out.path(), quality, PercentFunc([this, item](int p) { progress(item, p); }),
                         probe ? &*probe : nullptr);
}
