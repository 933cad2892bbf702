// The image page programs: the image edition with its pages.
#include "common/pageenv.h"

#include "modules/images.h"
#include "products.h"
#include "widgets/imageTools/imageTools.h"

void pagetest::ensureApp()
{
    startApp(KaImage::cls, [] {
        initImages();
        loadImageTools();
    });
}
