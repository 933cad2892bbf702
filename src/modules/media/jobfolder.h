// The output folder of a job that writes several files (pieces, tracks).
#pragma once

#include <QString>

#include <functional>

#include "modules/core/journal.h"
#include "modules/functions.h"

// Runs `job` with the folder outPath: made here when missing and removed
// again when the job fails; a folder that was there before keeps everything
// but the job's files. The folder and the files are in the journal until
// the job ends well. A folder that cannot be made is logged as
// "<logPrefix><why>" and fails the job before it runs. True when the job
// returned true; then everything it made stays.
inline bool inOutputFolder(const QString &outPath, const QString &logPrefix,
                           const std::function<bool(OutputFolder &)> &job)
{
    OutputFolder folder(outPath);
    if (!folder.isValid()) {
        logError(logPrefix + folder.errorString());
        return false;
    }
    if (!job(folder))
        return folder.fail();
    folder.keep();
    return true;
}
