#include "widgets/imageTools/imageTools.h"

// Not built yet: the page is declared, and loadImageTools does not define it.

ImageToPDF::ImageToPDF(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

ImageToPDF::~ImageToPDF()
{
    waitForThreads();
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

bool ImageToPDF::doTask()
{
    return false;
}
