/*
 * Turns the choices of a split form into a list of pieces and cuts one media file by it.
 * planOfForm reads the widgets into a SplitPlan, buildSplits checks that plan and works out start
 * and length texts, and splitIntoFolder feeds it the play time and hands the pieces to splitMedia.
 * A plan that cannot be cut gives an empty optional and a reason, which is logged before any
 * cutting starts.
 */
#include "widgets/tools/splitPlan.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "modules/functions.h"
#include "widgets/ui/functions_ui.h"
#include "widgets/tools/timeRange.h"
#include "modules/core/pyutil.h"

std::optional<Splits> buildSplits(const SplitPlan &plan, double duration, const Chapters &chapters, QString *error)
{
    // The reason is stored only if the caller passed a place for it, so a null error is allowed.
    auto fail = [error](const QString &why) -> std::optional<Splits> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    Splits splits;
    switch (plan.mode) {
    case SplitPlan::Fixed:
        if (plan.step < 1)
            return fail(QStringLiteral("the piece length must be at least one second"));
        splits = genSplits(duration, plan.step);
        break;
    case SplitPlan::Equal: {
        const std::optional<qint64> parts = py::toInt(plan.parts.trimmed());
        // The order of the tests matters: parts holds no value when the text is not a number. A
        // pass also keeps the division below away from zero.
        if (!parts || *parts < 1)
            return fail(QStringLiteral("the number of parts must be a whole number of at least 1"));
        // Ten seconds in 4 parts gives 2.5 and passes; in 11 parts it gives about 0.9 and is
        // refused.
        if (duration / double(*parts) < 1)
            return fail(QStringLiteral("the pieces would be shorter than one second"));
        splits = equalSplits(duration, *parts);
        break;
    }
    case SplitPlan::Chapters:
        for (const Chapter &c : chapters) {
            bool okStart = false, okEnd = false;
            const double start = c.start.toDouble(&okStart);
            const double end = c.end.toDouble(&okEnd);
            if (!okStart || !okEnd)
                continue;
            // The length is cut to whole seconds and then gets one more, so a chapter from 10.0 to
            // 22.5 becomes start 10, length 13.
            splits.append(Piece{QString::number(qint64(start)), QString::number(qint64(end - start) + 1), c.title});
        }
        break;
    case SplitPlan::Range:
        // ffmpeg turns a length of zero or less into an empty piece and exits 0.
        for (const Piece &range : plan.ranges)
            if (range.length.toLongLong() < 1)
                return fail(QStringLiteral("a time range must end after it starts"));
        splits = plan.ranges;
        break;
    }
    // Ends here, for example, when no chapter has readable times or the range list is empty.
    if (splits.isEmpty())
        return fail(QStringLiteral("nothing to split"));
    return splits;
}

bool splitIntoFolder(const QString &inPath, const QString &durationText, const SplitPlan &plan,
                     const Chapters &chapters, const QString &folder, const QString &name,
                     const PercentFunc &func)
{
    // A file that cannot be read says so before the plan is judged.
    if (const QString unread = mediaUnreadable(inPath); !unread.isEmpty()) {
        logError(name + QStringLiteral(": cannot read ") + inPath + QStringLiteral(": ") + unread);
        return false;
    }
    // The plan follows the file's real play time, to its fraction of a
    // second; the listed whole seconds only when it cannot be read.
    double duration = mediaSeconds(inPath);
    // The negated test sends NaN to the fallback too, along with zero and negative values.
    if (!(duration > 0)) {
        try {
            duration = double(time2second(durationText));
        } catch (const std::exception &) {
            // Zero makes an Equal plan fail its one-second check; Chapters and Range plans do not
            // use the duration in buildSplits.
            duration = 0;
        }
    }
    logInfo(QStringLiteral("Split audio duraiton: ") + durationText);

    QString why;
    const std::optional<Splits> splits = buildSplits(plan, duration, chapters, &why);
    if (!splits) {
        logError(name + QStringLiteral(": ") + why);
        return false;
    }
    // The job makes the folder, and leaves none behind when it fails.
    return splitMedia(inPath, folder, duration, *splits, func);
}

SplitPlan planOfForm(const QAbstractButton *fixed, const QAbstractButton *equal, const QAbstractButton *chapters,
                     const QTimeEdit *step, const QLineEdit *parts, const TimeRange *ranges)
{
    SplitPlan plan;
    // With no button checked the mode is Range. The other fields are filled whatever the mode, and
    // buildSplits reads just the one its mode needs.
    if (fixed->isChecked())
        plan.mode = SplitPlan::Fixed;
    else if (equal->isChecked())
        plan.mode = SplitPlan::Equal;
    else if (chapters && chapters->isChecked())
        plan.mode = SplitPlan::Chapters;
    else
        plan.mode = SplitPlan::Range;
    const HMS t = timeEdit2hms(step);
    plan.step = hms2second(t.hour, t.minute, t.second);
    plan.parts = parts->text();
    plan.ranges = ranges->getRanges();
    return plan;
}
