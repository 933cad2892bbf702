/*
 * Joins all the listed images into one PDF. doTask() passes the paths from taskItems to imageToPDF
 * in a single call and reports the file through outPaths.
 */
#include "widgets/imageTools/imageTools.h"

#include <QDir>

#include "modules/image/imagejobs.h"

ImageToPDF::ImageToPDF(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

ImageToPDF::~ImageToPDF()
{
    waitForThreads();
}

bool ImageToPDF::doTask()
{
    const QString folder = imagepage::outputFolder();
    // out is held until the return, so it outlives the call that writes the PDF.
    const NameReservation out(genUniqueFileName(joinPath(folder, QStringLiteral("Images-to-pdf.pdf"))));
    // The grid's order at Start.
    QStringList inPaths;
    for (const ItemPtr &it : std::as_const(taskItems))
        inPaths << it->inPath;
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Images to PDF: output folder does not exist: ") + folder);
        return false;
    }
    if (!imageToPDF(inPaths, out.path()))
        return false;
    // Reached just on success, so a failed run leaves outPaths as it was.
    outPaths = QStringList{out.path()};
    return true;
}

void ImageToPDF::setUI()
{
    BaseViewIcon::setUI();
}

OrderedMap ImageToPDF::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

QStringList ImageToPDF::getDisplay(const ItemPtr &item)
{
    return imagepage::displayIcon(item);
}

QStringList ImageToPDF::searchList(const ItemPtr &item)
{
    return imagepage::searchList(item);
}
