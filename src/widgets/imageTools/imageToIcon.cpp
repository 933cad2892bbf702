/*
 * Converts each listed image to an .ico or .icns file. condition() turns the widgets' state into
 * option, expanding the chosen size into a list of sizes, and doTask() then handles one item at a
 * time from taskOption() without touching the widgets. The iconSizes table drives both the size
 * combo box and that list.
 */
#include "widgets/imageTools/imageTools.h"

#include <QComboBox>
#include <QDir>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "modules/image/imagejobs.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"

ImageToIcon::ImageToIcon(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();
    labSize = new QLabel(tr("Icon size"));
    layArea->addWidget(labSize);
    cboxSize = new QComboBox();
    cboxSize->setView(new QListView());
    cboxSize->setFixedSize(150, 30);
    for (const auto &[text, px] : iconSizes)
        cboxSize->addItem(text);
    // Items were added in iconSizes order, so index 4 is 128x128; a change to the table can move
    // this default.
    cboxSize->setCurrentIndex(4);
    layArea->addWidget(cboxSize);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));

    labDPI = new QLabel(tr("DPI"));
    layArea->addWidget(labDPI);
    txtDPI = new QLineEdit(QStringLiteral("96"));
    txtDPI->setFixedSize(75, 25);
    txtDPI->setValidator(new QIntValidator(1, 99999, txtDPI));
    layArea->addWidget(txtDPI);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));

    labFormat = new QLabel(tr("Output format"));
    layArea->addWidget(labFormat);
    cboxFormat = new QComboBox();
    cboxFormat->setView(new QListView());
    cboxFormat->setFixedSize(150, 30);
    // mid(1) drops the dot for display, .ico becoming ico; the code that fills outExt puts it
    // back.
    for (const QString &ext : outExts)
        cboxFormat->addItem(ext.mid(1));
    layArea->addWidget(cboxFormat);
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));

    option[QStringLiteral("outExt")] = QLatin1Char('.') + cboxFormat->currentText().trimmed().toLower();
    setUI();
}

ImageToIcon::~ImageToIcon()
{
    waitForThreads();
}

void ImageToIcon::setUI()
{
    BaseViewList::setUI();
    // cboxFormat is created last in the constructor, so the other widgets exist once it is set.
    if (!cboxFormat)
        return;
    cboxSize->setStyleSheet(StyleSheet::combobox());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
    for (QLabel *lab : {labSize, labDPI, labFormat})
        lab->setStyleSheet(StyleSheet::labelBlock());
    txtDPI->setStyleSheet(StyleSheet::edit());
}

bool ImageToIcon::condition()
{
    const QString chosen = cboxSize->currentText().trimmed();
    // Stays 0 if the text matches no label, which leaves the size list empty.
    int largest = 0;
    for (const auto &[text, px] : iconSizes) {
        if (text == chosen)
            largest = px;
    }
    QVariantList sizes;
    for (const auto &[text, px] : iconSizes) {
        // Relies on iconSizes running from small to large: 64x64 chosen gives 16, 32, 48 and 64,
        // and the loop ends at 128.
        if (px > largest)
            break;
        sizes << QSize(px, px);
    }
    option[QStringLiteral("sizes")] = sizes;
    option[QStringLiteral("dpi")] = txtDPI->text().trimmed();
    option[QStringLiteral("outExt")] = QLatin1Char('.') + cboxFormat->currentText().trimmed().toLower();
    return true;
}

bool ImageToIcon::doTask(const ItemPtr &item)
{
    // The options as Start wrote them.
    const OrderedMap opt = taskOption();
    logInfo(QStringLiteral("Start task with option: ") + optionText(opt));
    const QString folder = imagepage::outputFolder();
    const QString outExt = opt.value(QStringLiteral("outExt")).toString();
    // The source's extension is swapped for the chosen one, so photo.png leads to photo.ico.
    const NameReservation out(
        genUniqueFileName(joinPath(folder, py::splitext(py::name(item->inPath)).first + outExt)));
    out.showOn(item);
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Convert image to icon: output folder does not exist: ") + folder);
        return false;
    }
    return image2icon(item->inPath, out.path(), opt);
}

// Adds no reset of its own for the size, DPI and format choices.
void ImageToIcon::clearUI()
{
    BaseViewList::clearUI();
}

OrderedMap ImageToIcon::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

QStringList ImageToIcon::getDisplay(const ItemPtr &item)
{
    return imagepage::displayList(item);
}

QStringList ImageToIcon::searchList(const ItemPtr &item)
{
    return imagepage::searchList(item);
}
