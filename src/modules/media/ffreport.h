// Reading ffmpeg's report: its patterns and the searches over it, shared
// by the job runner and the media work.
#pragma once

#include <QList>
#include <QString>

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
