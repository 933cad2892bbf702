#include "widgets/imageTools/imageTools.h"

// Not built yet: the page is declared, and loadImageTools does not define it.

ImageMeta::ImageMeta(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

ImageMeta::~ImageMeta()
{
    waitForThreads();
}

void ImageMeta::setUI()
{
    BaseMultiplePage::setUI();
}

OrderedMap ImageMeta::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

void ImageMeta::clearUI()
{
    BaseMultiplePage::clearUI();
}

bool ImageMeta::condition()
{
    return true;
}

void ImageMeta::setItem()
{
}

bool ImageMeta::doTask()
{
    return false;
}
