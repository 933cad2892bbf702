/*
 * Converts pictures to the format picked in a combo box. The box text passes through setOutExt(),
 * which keeps it in option and in m_outExt. doTask() reads m_outExt and never the box, then
 * reserves a name and converts into it.
 */
#include "widgets/imageTools/imageTools.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "modules/images.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"
#include "widgets/ui/formatBox.h"

ImageConv::ImageConv(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();
    // Stores the initial format directly, because the change signal is connected afterwards. This
    // call also sets the label and box pointers used below.
    setOutExt(addFormatBox(layArea, outExts, labFormat, cboxFormat));
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &ImageConv::slotCboxFormatTextChanged);

    setUI();
}

ImageConv::~ImageConv()
{
    // Workers read the choice kept on this page.
    waitForThreads();
}

void ImageConv::setUI()
{
    BaseViewList::setUI();
    // Null until addFormatBox() has run, so there is nothing to style yet.
    if (!cboxFormat)
        return;
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

OrderedMap ImageConv::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

QStringList ImageConv::getDisplay(const ItemPtr &item)
{
    return imagepage::displayList(item);
}

QStringList ImageConv::searchList(const ItemPtr &item)
{
    return imagepage::searchList(item);
}

bool ImageConv::doTask(const ItemPtr &item)
{
    // Read as this item starts: a format chosen mid-run applies from here.
    const QString outExt = m_outExt.get();
    logInfo(QStringLiteral("Start task with option: {'outExt': ") + py::repr(outExt) + QStringLiteral("}"));
    const QString folder = imagepage::outputFolder();
    // The first search text doubles as the output stem, so changing searchList() would change file
    // names too. "cat.png" with ".jpg" gives "cat.jpg".
    const NameReservation out(genUniqueFileName(joinPath(folder, imagepage::searchList(item).first() + outExt)));
    out.showOn(item);
    return convImage(item->inPath, out.path());
}

void ImageConv::slotCboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

void ImageConv::setOutExt(const QString &ext)
{
    // ext comes without its dot: "png" is stored as ".png".
    option[QStringLiteral("outExt")] = QLatin1Char('.') + ext;
    m_outExt.set(QLatin1Char('.') + ext);
}
