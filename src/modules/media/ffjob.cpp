// The ffmpeg job runner: progress, failure reasons, and the run that writes
// its output aside.
#include "modules/media/ffjob.h"

#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/media/ffreport.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <exception>
#include <limits>

std::optional<int> progressPercent(double seconds, double total)
{
    if (!(total > 0) || !std::isfinite(seconds))
        return std::nullopt;
    const double v = std::trunc((seconds / total) * 100);
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

FFmpegProgress::FFmpegProgress(double total, bool findTotal)
    : m_total(findTotal ? 0 : total), m_findTotal(findTotal)
{
}

std::optional<int> FFmpegProgress::feed(const QString &line)
{
    if (line.isEmpty())
        return std::nullopt;
    // Only ffmpeg's own "Duration:" line sets the total, never a tag value or
    // a file name that happens to hold the word.
    if (m_findTotal && m_total <= 0 && line.trimmed().startsWith(QStringLiteral("Duration:"), Qt::CaseInsensitive)) {
        try {
            m_total = double(time2second(searchMediaMeta(DURATION_PATTERN, line)));
        } catch (const std::exception &) {
            m_total = 0;
        }
        return std::nullopt;
    }
    // Status lines start at the margin; the description's lines are indented
    // and its "Input #"/"Output #" lines carry file names.
    if (line.front() == ' ' || line.front() == '\t' || line.startsWith(QStringLiteral("Input #"))
        || line.startsWith(QStringLiteral("Output #")))
        return std::nullopt;
    const QString time = searchMediaMeta(TIME_PATTERN, line);
    if (time.isEmpty())
        return std::nullopt;
    static const QRegularExpression written(QStringLiteral("time=([0-9]{2,}):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"));
    if (const QRegularExpressionMatch m = written.match(line); m.hasMatch())
        m_written = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    qint64 seconds = 0;
    try {
        seconds = time2second(time);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (m_total <= 0) {
        m_missedTotal = true;
        return std::nullopt;
    }
    const auto percent = progressPercent(double(seconds) + m_offset, m_total);
    if (!percent || *percent <= m_last)
        return std::nullopt;
    m_last = *percent;
    return percent;
}

std::function<void(const QString &)> ffmpegLineSink(const QString &name, FFmpegProgress &progress,
                                                    const PercentFunc &report, QStringList *lines)
{
    return [name, &progress, &report, lines](const QString &line) {
        if (!line.trimmed().isEmpty() && !line.contains(QStringLiteral("time="))) {
            *lines << line.trimmed();
            if (lines->size() > 400)
                lines->removeFirst();
        }
        const auto percent = progress.feed(line);
        if (!percent || !report)
            return;
        try {
            report(*percent);
        } catch (const std::exception &e) {
            logError(name + QStringLiteral(" progress: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logError(name + QStringLiteral(" progress: unknown error"));
        }
    };
}


namespace {

// Where outPath is among args (the last place, as given or as argPath made
// it); -1 when it is not.
qsizetype outputArgIndex(const QStringList &args, const QString &outPath)
{
    for (qsizetype i = args.size() - 1; i >= 0; --i)
        if (args[i] == argPath(outPath) || args[i] == outPath)
            return i;
    return -1;
}

// Logs why a run that started wrote no good output: how it ended, whether
// its output is there, and what ffmpeg said (of the output by its name, not
// that of the hidden file it was given).
void logFailedRun(const QString &name, const ProcResult &r, const QString &written, const QString &outPath,
                  const QStringList &reportLines)
{
    const QFileInfo out(written);
    const bool exists = out.exists() && out.size() > 0;
    const QString why = ofOutput(failureReason(reportLines.join('\n')), written, outPath);
    logError(name + QStringLiteral(" failed: ") + r.describe() + QStringLiteral(", out file exist: ")
             + (exists ? QStringLiteral("True") : QStringLiteral("False"))
             + (r.ok() && out.exists() ? QStringLiteral(", the output is empty") : QString())
             + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
}

} // namespace

bool runFFmpegJob(const QString &name, const QStringList &args, const QString &outPath,
                  FFmpegProgress &progress, const PercentFunc &report, ProcResult *result,
                  const OutputCheck &check, JobOutputs *outputs)
{
    // ffmpeg writes a hidden file beside the output, listed in the journal;
    // it takes the output's name only once it is checked.
    SideFile side(outPath);
    QStringList runArgs = args;
    const qsizetype at = outputArgIndex(runArgs, outPath);
    if (!side.isValid() || at < 0) {
        if (result)
            *result = ProcResult{};
        logError(name + QStringLiteral(" failed: ")
                 + (at < 0 ? QStringLiteral("the output is not among the arguments: ") + outPath : side.errorString()));
        return false;
    }
    runArgs[at] = argPath(side.path());
    ProcOptions opts;
    opts.lines = ProcOptions::Lines::Stderr;
    QStringList reportLines; // the lines that are not status lines, for the log
    opts.onLine = ffmpegLineSink(name, progress, report, &reportLines);
    opts.outputs = {side.path()};
    ProcResult r = runProcess(FFMPEG, runArgs, opts);
    if (result)
        *result = r;
    if (!r.started) {
        logError(name + QStringLiteral(": cannot start ") + FFMPEG + QStringLiteral(": ") + r.describe());
        return false;
    }
    if (progress.findsTotal() && progress.missedTotal())
        logError(name + QStringLiteral(" progress: no duration found, progress not reported"));
    const QFileInfo out(side.path());
    const bool exists = out.exists() && out.size() > 0;
    if (r.ok() && exists) {
        // The checks see the written file before it takes its name; a
        // failed one has logged why.
        if (check && !check(side.path()))
            return false;
        if (side.commit(IfTaken::NextFreeName, outputs))
            return true;
        logError(name + QStringLiteral(" failed: ") + side.errorString());
        return false;
    }
    logFailedRun(name, r, side.path(), outPath, reportLines);
    return false;
}

