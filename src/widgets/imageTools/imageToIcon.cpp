#include "widgets/imageTools/imageTools.h"

// Not built yet: the page is declared, and loadImageTools does not define it.

ImageToIcon::ImageToIcon(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

ImageToIcon::~ImageToIcon()
{
    waitForThreads();
}

void ImageToIcon::setUI()
{
    BaseViewList::setUI();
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

void ImageToIcon::clearUI()
{
    BaseViewList::clearUI();
}

bool ImageToIcon::condition()
{
    return true;
}

bool ImageToIcon::doTask(const ItemPtr &item)
{
    Q_UNUSED(item);
    return false;
}
