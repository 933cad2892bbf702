/*
 * Runs ffprobe and turns its standard output into a JSON object, or into nothing and a reason. The
 * run's own failure is worded before parsing and takes precedence over a parse error. Callers that
 * want format and streams use the short form at the end.
 */
#include "modules/media/probe.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/media/ffreport.h"
#include "modules/core/process.h"

#include <exception>

std::optional<nlohmann::ordered_json> probeJson(const QString &path, const QStringList &what, QString *why,
                                                const ProbeOptions &options)
{
    QString ignored;
    if (!why)
        why = &ignored;
    const QStringList args = QStringList{QStringLiteral("-v"), options.level} + what
                             + QStringList{QStringLiteral("-of"), QStringLiteral("json"), argPath(path)};
    const ProcResult r = runProcess(FFPROBE, args);
    // Copied before any return, so the caller also sees a run that failed.
    if (options.result)
        *options.result = r;
    // The caller names the file: ffprobe's "<path>: " before its words goes.
    const QString failed = r.ok() ? QString() : failureWords(r, argPath(path));
    // A run that never started has no document to keep, whatever the options say.
    if (!r.ok() && (!r.started || !options.keepFailedDocument)) {
        *why = failed;
        return std::nullopt;
    }
    try {
        auto doc = nlohmann::ordered_json::parse(r.out.toStdString());
        if (!doc.is_object()) {
            *why = failed.isEmpty() ? QStringLiteral("the probe output is not a JSON object") : failed;
            return std::nullopt;
        }
        // A returned document can come with a reason; after a good run `why` is left as it was.
        if (!failed.isEmpty())
            *why = failed;
        return doc;
    } catch (const std::exception &e) {
        *why = failed.isEmpty() ? QStringLiteral("unreadable probe output: ") + QString::fromUtf8(e.what()) : failed;
        return std::nullopt;
    }
}

std::optional<nlohmann::ordered_json> probeFormatAndStreams(const QString &path, QString *why)
{
    return probeJson(path, {QStringLiteral("-show_format"), QStringLiteral("-show_streams")}, why);
}
