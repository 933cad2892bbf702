// Every core header, as a core source sees it: builds.
#include "modules/core/files.h"
#include "modules/core/held.h"
#include "modules/core/httprequest.h"
#include "modules/core/inplace.h"
#include "modules/core/item.h"
#include "modules/core/journal.h"
#include "modules/core/lazymodule.h"
#include "modules/core/log.h"
#include "modules/core/names.h"
#include "modules/core/paths.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

QString coreProbe()
{
    logInfo(formatBytes(1));
    return tempJournalFolder();
}
