// One ffmpeg job: its progress read from ffmpeg's report line by line, why
// it failed, and the runner that writes its output aside and puts it in
// place only once it is good.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "modules/core/process.h"
#include "modules/media/outputchecks.h"

class JobOutputs;

// (seconds / total) * 100 truncated toward zero; nothing when total <= 0.
std::optional<int> progressPercent(double seconds, double total);

// Progress of one ffmpeg job, fed with its standard error line by line.
class FFmpegProgress {
public:
    // findTotal: the total comes from the first "Duration:" line that gives
    // at least one whole second; otherwise `total` is used as given.
    explicit FFmpegProgress(double total = 0, bool findTotal = false);
    // Seconds already done before the current run (pieces of a split).
    void setOffset(double seconds) { m_offset = seconds; }
    // The percentage to report for this line, when it grew.
    std::optional<int> feed(const QString &line);
    double total() const { return m_total; }
    int last() const { return m_last; }
    bool findsTotal() const { return m_findTotal; }
    // A status line came while no total was known.
    bool missedTotal() const { return m_missedTotal; }
    // The time written by the latest status line, in seconds with their
    // fraction; 0 before any.
    double written() const { return m_written; }

private:
    double m_total;
    bool m_findTotal;
    double m_offset = 0;
    int m_last = 0;
    bool m_missedTotal = false;
    double m_written = 0;
};

using PercentFunc = std::function<void(int)>;

// The line handler of an ffmpeg run: status lines feed progress and report
// gets every grown percentage (a failing report is logged as "<name>
// progress: ..."); the other lines are kept, the last 400, in *lines.
std::function<void(const QString &)> ffmpegLineSink(const QString &name, FFmpegProgress &progress,
                                                    const PercentFunc &report, QStringList *lines);

// Runs FFMPEG with args, feeding its standard error to progress and calling
// report with every grown percentage. `name` starts the error log lines
// ("<name> progress: ..." for a failing callback or a missing total,
// "<name>: ..." for a run that did not start, "<name> failed: ..." with why).
// The output is never written under its own name: the argument equal to
// outPath (the last one; as given or as ffPath made it) is swapped for a
// hidden file beside it, listed in the journal of temporary files, that
// replaces outPath only when the exit code is 0, the file is not empty and
// `check` (when given) passes on it. Otherwise it is removed, as it is when
// the program quits or is killed (at the next start of any program), and
// outPath is not touched. `result` receives the run's outcome when given.
// With `outputs`, the output stays the job's until it keeps it.
bool runFFmpegJob(const QString &name, const QStringList &args, const QString &outPath,
                  FFmpegProgress &progress, const PercentFunc &report,
                  ProcResult *result = nullptr, const OutputCheck &check = {}, JobOutputs *outputs = nullptr);
