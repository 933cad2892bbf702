// Reading ffmpeg's report: its patterns and the searches over it, shared
// by the job runner and the media work.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "modules/core/process.h"

// Patterns of ffmpeg's report.
extern const QString DURATION_PATTERN; // time after "Duration: ", whole seconds
extern const QString TIME_PATTERN;     // status line: third group is the time written
extern const QString CHAPTER_PATTERN;  // chapter line, "Metadata:" line, title line

// Case-insensitive search of content: the last group of the first match when
// the pattern has more than one group, else the whole match; "" when nothing
// matches or the pattern is bad (logged).
QString searchMediaMeta(const QString &pattern, const QString &content);

// The time the last status line of a run gives ("time=00:01:02.35"), in
// seconds: how much the run wrote; 0 when no status line says.
double writtenSeconds(const QString &report);

// How long each part of a concat filter's output lasts, in the order of
// the filter's inputs, from the lines the filter logs at the verbose level
// ("Segment finished at pts=<microseconds from the start>"); fewer than
// the parts when the run ended early, none when the level was lower.
QList<double> concatSegmentSeconds(const QString &report);

struct Chapter {
    QString start; // seconds with six decimals, as ffmpeg writes them
    QString end;
    QString title;
    bool operator==(const Chapter &) const = default;
};
using Chapters = QList<Chapter>;

// Every match of a chapter pattern: (group 3, group 5, group 6 trimmed).
Chapters searchMediaChapters(const QString &pattern, const QString &content);
// Entries in first-seen order, repeats dropped.
Chapters rm_repeat(const Chapters &chps);

// ffmpeg's description of its first input: the lines after the "Input #"
// line up to the first "Output #" line. File names (which ffmpeg quotes on
// the "Input #" / "Output #" lines) are never part of it.
QString inputDescription(const QString &report);
// The lines inside the "Metadata:" blocks of a description, one per line.
QString metadataLines(const QString &description);
// The lines of text whose trimmed form starts with prefix (any case).
QString linesStartingWith(const QString &text, const QString &prefix);

// ffmpeg or ffprobe said that it only estimated the duration from the bit
// rate (raw ADTS, MP3 without a header...).
bool estimatesDuration(const QString &report);

// What ffmpeg's report of a run says of each of its inputs, given by their
// paths in the order of the command line: the length the "Duration:" line
// under its "Input #n ... from '<path>':" line declares, or the length
// measured from its packets where ffmpeg said it only estimated it.
struct InputLength {
    double seconds = 0; // 0 when the report does not say
    bool measured = false;
    double estimate = 0; // what ffmpeg estimated, where it measured instead
};
QList<InputLength> reportedInputLengths(const QString &report, const QStringList &paths);
// What a job's output has to take of an input: the length it declares, or
// where ffmpeg only estimated that, the length its packets hold; but when
// the run could not decode all of it (damaged), its estimate from its size
// where that is more: damage the demuxer skipped leaves no packet to measure.
double expectedSeconds(const InputLength &length, bool decodeErrors);
// The inputs that ffmpeg's report says it could not open or decode, by
// their place in paths (first mention first), each with what ffmpeg said
// of it.
QList<QPair<int, QString>> unreadInputs(const QString &report, const QStringList &paths);

// ---- why a run failed ---------------------------------------------------------

// The shape of ffmpeg's (and ffprobe's) report: its status lines ("size=
// ... time=...") never say why, and its libraries put "[component @
// 0x55c258580180] " before what they say.
extern const ReportShape FFMPEG_REPORT;

// failureReason, runFailure and failureWords (core/process.h) of a report
// of that shape.
QString failureReason(const QString &report, int maxLines = 4);
QString runFailure(const ProcResult &r);
QString failureWords(const ProcResult &r, const QString &subject = {});
// A reason that names `written`, the hidden file an output is written to
// first, names the output `shown` the user asked for instead.
QString ofOutput(QString reason, const QString &written, const QString &shown);
