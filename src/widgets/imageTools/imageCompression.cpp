/*
 * Compresses pictures at one of two quality levels chosen with radio buttons. The toggled handler
 * stores the choice in option and in the atomic m_quality, and doTask() reads just the atomic.
 * Metadata, row texts and search texts come from the shared imagepage functions.
 */
#include "widgets/imageTools/imageTools.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "modules/image/imagejobs.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"

ImageCompression::ImageCompression(QObject *parent)
    : ToolPage(parent)
{
    // Set by hand because General is checked before the handler is connected, so no signal stores
    // the first value. It has to match the start value of m_quality.
    option[QStringLiteral("quality")] = 75;
    labQuality = new QLabel(tr("Image quality"));
    layArea->addWidget(labQuality);
    radioGeneral = new QRadioButton(tr("General"));
    radioGeneral->setChecked(true);
    radioLow = new QRadioButton(tr("Low"));

    layQuality = new QHBoxLayout();
    layQuality->setContentsMargins(0, 0, 0, 0);
    layQuality->addWidget(radioGeneral);
    layQuality->addWidget(radioLow);
    layQuality->setSpacing(20);
    layQuality->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layArea->addLayout(layQuality);

    // Workers never read the buttons: the GUI thread keeps the choice current.
    for (QRadioButton *radio : {radioGeneral, radioLow}) {
        // Switching toggles both buttons, so this runs twice. Asking radioLow each time gives the
        // same answer whichever button sent the signal: 50 when it is checked, otherwise 75.
        connect(radio, &QRadioButton::toggled, this, [this] {
            const int quality = radioLow->isChecked() ? 50 : 75;
            option[QStringLiteral("quality")] = quality;
            m_quality = quality;
        });
    }
    setUI();
}

ImageCompression::~ImageCompression()
{
    waitForThreads();
}

void ImageCompression::setUI()
{
    BaseViewList::setUI();
    // Null until the constructor has begun the form; the constructor calls setUI() after both
    // buttons exist.
    if (!labQuality)
        return;
    labQuality->setStyleSheet(StyleSheet::labelBlock());
    radioGeneral->setStyleSheet(StyleSheet::radiobox());
    radioLow->setStyleSheet(StyleSheet::radiobox());
}

bool ImageCompression::doTask(const ItemPtr &item)
{
    // Read once, so a change made during the run affects items that start later, not this one.
    const int quality = m_quality;
    const QString folder = imagepage::outputFolder();
    // The name keeps its extension: "photo.png" asks for "photo.png" in the output folder.
    const NameReservation out(genUniqueFileName(joinPath(folder, py::name(item->inPath))));
    out.showOn(item);
    // A missing folder fails the item with a log line; it is not created here.
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Compress image: output folder does not exist: ") + folder);
        return false;
    }
    return compressImage(item->inPath, out.path(), OrderedMap{{QStringLiteral("quality"), quality}});
}

OrderedMap ImageCompression::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

QStringList ImageCompression::getDisplay(const ItemPtr &item)
{
    return imagepage::displayList(item);
}

QStringList ImageCompression::searchList(const ItemPtr &item)
{
    return imagepage::searchList(item);
}
