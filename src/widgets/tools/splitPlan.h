#pragma once

// How a split page cuts a file: the settings of one run and the pieces they
// give.

#include <QString>

#include <optional>

#include "modules/media/ffjob.h"
#include "modules/media.h"

// The split settings of one run, taken from the widgets at Start.
struct SplitPlan
{
    enum Mode { Fixed, Equal, Chapters, Range } mode = Fixed;
    qint64 step = 0;   // fixed duration in seconds
    QString parts;     // parts field as typed
    Splits ranges;     // time-range rows
};

class QAbstractButton;
class QLineEdit;
class QTimeEdit;
class TimeRange;

// The plan a split form shows: its mode buttons (chapters null on a form
// without that mode), fixed duration, parts field and time ranges.
SplitPlan planOfForm(const QAbstractButton *fixed, const QAbstractButton *equal, const QAbstractButton *chapters,
                     const QTimeEdit *step, const QLineEdit *parts, const TimeRange *ranges);

// The pieces of a plan for a file of `duration` seconds with the given
// chapters; nothing (and `error` set) when the plan cannot be cut.
std::optional<Splits> buildSplits(const SplitPlan &plan, double duration, const Chapters &chapters,
                                  QString *error = nullptr);

// Cuts the file at inPath by `plan` into `folder` (a free name the caller
// reserved). The play time is measured (durationText, "h:m:s", stands in
// when the file cannot be read). `name`
// starts the error log line ("Split audio"). False when nothing could be
// cut; the job then leaves no folder of its own behind.
bool splitIntoFolder(const QString &inPath, const QString &durationText, const SplitPlan &plan,
                     const Chapters &chapters, const QString &folder, const QString &name,
                     const PercentFunc &func);
