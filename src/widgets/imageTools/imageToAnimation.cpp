#include "widgets/imageTools/imageTools.h"

// Not built yet: the page is declared, and loadImageTools does not define it.

ImageToAnimation::ImageToAnimation(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

ImageToAnimation::~ImageToAnimation()
{
    waitForThreads();
}

void ImageToAnimation::setUI()
{
    BaseViewIcon::setUI();
}

OrderedMap ImageToAnimation::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

QStringList ImageToAnimation::getDisplay(const ItemPtr &item)
{
    return imagepage::displayIcon(item);
}

QStringList ImageToAnimation::searchList(const ItemPtr &item)
{
    return imagepage::searchList(item);
}

bool ImageToAnimation::condition()
{
    return true;
}

bool ImageToAnimation::doTask()
{
    return false;
}
