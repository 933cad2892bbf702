// The document page programs: the all-tools edition with every page family
// of the build.
#include "common/pageenv.h"

#include "products.h"
#include "widgets/toolSet/toolSet.h"

void pagetest::ensureApp()
{
    startApp(KaSuite::cls, loadToolFamilies);
}
