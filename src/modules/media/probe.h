// ffprobe's JSON description of a file: the one way the back-end reads one.
#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

struct ProcResult;

struct ProbeOptions {
    // ffprobe's log level; "warning" keeps its warnings (a duration it only
    // estimated) in the run's standard error.
    QString level = QStringLiteral("error");
    // Receives the run (its standard error, how it ended) when given.
    ProcResult *result = nullptr;
    // A JSON object that ffprobe printed before it failed is still returned;
    // `why` says why the run failed all the same.
    bool keepFailedDocument = false;
};

// Runs FFPROBE on path with the selection `what` ("-show_format",
// "-show_streams", "-show_entries ..." and the like) and JSON output, and
// reads its answer, which has to be a JSON object. Nothing when it cannot
// be read; `why` (when given) then says why, never empty: the program's
// failure to start, or the lines of its standard error that tell why
// (failureWords, without the path before them), or how it ended when it
// said nothing, or what is wrong with its output.
std::optional<nlohmann::ordered_json> probeJson(const QString &path, const QStringList &what, QString *why,
                                                const ProbeOptions &options = {});

// The format and the streams of path: probeJson with "-show_format
// -show_streams".
std::optional<nlohmann::ordered_json> probeFormatAndStreams(const QString &path, QString *why);
