// A core source that includes a module above the core: must not build.
#include "modules/core/log.h"
#include "modules/functions.h"

void coreReachesUp()
{
    logInfo(prefixedPath(QString()));
}
