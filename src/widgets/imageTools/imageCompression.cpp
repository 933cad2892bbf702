#include "widgets/imageTools/imageTools.h"

// Not built yet: the page is declared, and loadImageTools does not define it.

ImageCompression::ImageCompression(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

ImageCompression::~ImageCompression()
{
    waitForThreads();
}

void ImageCompression::setUI()
{
    BaseViewList::setUI();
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

bool ImageCompression::doTask(const ItemPtr &item)
{
    Q_UNUSED(item);
    return false;
}
