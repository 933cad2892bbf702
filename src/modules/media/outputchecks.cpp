/*
 * Judges a written output against its inputs, by play time or by bytes, and logs one error line
 * when it fails. Both length checks settle on lengthFallsShort, so a single job and a merge share
 * one tolerance. They take ffmpeg's last status time where there is one and probe the written file
 * otherwise; a merge first tries the length of each input's segment. None of the checks removes or
 * renames the file: the caller acts on the returned bool.
 */
#include "modules/media/outputchecks.h"

#include "modules/functions.h"
#include "modules/core/jsontext.h"
#include "modules/media/ffreport.h"
#include "modules/media/probe.h"
#include "modules/videos.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

double mappedSeconds(const nlohmann::ordered_json &probe)
{
    if (const double av = avSeconds(probe); av > 0)
        return av;
    double start = 0;
    const auto format = probe.value("format", nlohmann::ordered_json::object());
    if (format.is_object() && format.contains("start_time"))
        start = jsonText(format["start_time"]).toDouble();
    const double d = videoProps(probe).duration - (std::isfinite(start) ? start : 0);
    return d > 0 ? d : 0;
}

bool lengthFallsShort(double want, double got)
{
    // Written as a negation so that NaN, like 0, means an unknown length, which nothing can fall
    // short of.
    if (!(want > 0))
        return false;
    // 11.9 s of 16.2 s lacks 4.3 s and falls short. 0.4 s of 1.2 s lacks only 0.8 s, but that is
    // more than half, so it falls short too; 0.5 s of 1 s is exactly half and passes.
    const double missing = want - std::max(got, 0.0);
    return missing >= 1 || (want < 2 && missing > want / 2);
}

QString shortfallText(const QString &input, double want, double got, bool measured, const QString &said)
{
    return QStringLiteral("%1 gives %2 s of the %3 s it %4; it is cut short or damaged")
               .arg(input)
               .arg(std::max(got, 0.0), 0, 'f', 1)
               .arg(want, 0, 'f', 1)
               .arg(measured ? QStringLiteral("holds") : QStringLiteral("declares"))
           + (said.isEmpty() ? QString() : QStringLiteral(" (") + said + QStringLiteral(")"));
}

// Only the streams count: subtitles that end later, and the input's start
// time, are no part of the output's length.
bool checkLength(const QString &name, const QString &input, const QString &written, double wantSeconds,
                 double statusSeconds, bool measured, const QString &said)
{
    if (!(wantSeconds > 0))
        return true;
    QString why;
    // A failed probe leaves 0 s, which falls short of every positive length, so an output that
    // cannot be read fails the check.
    const auto doc = statusSeconds > 0 ? std::nullopt : probeFormatAndStreams(written, &why);
    const double got = statusSeconds > 0 ? statusSeconds : doc ? mappedSeconds(*doc) : 0;
    if (!lengthFallsShort(wantSeconds, got))
        return true;
    logError(name + QStringLiteral(": ") + shortfallText(input, wantSeconds, got, measured, said));
    return false;
}

QString mergeInputName(const QStringList &paths, int i)
{
    return QStringLiteral("\"%1\" (input %2 of %3)").arg(QFileInfo(paths[i]).fileName()).arg(i + 1).arg(paths.size());
}

bool mergeHoldsEveryInput(const QString &name, const QStringList &paths, const QList<double> &wants,
                          const QList<bool> &measured, const QString &report, const QString &written,
                          double statusSeconds)
{
    const QList<QPair<int, QString>> unread = unreadInputs(report, paths);
    // The first thing ffmpeg said of input i, empty when it said nothing.
    auto said = [&](int i) {
        for (const auto &[j, what] : unread)
            if (j == i)
                return what;
        return QString();
    };
    QStringList why;
    const QList<double> parts = concatSegmentSeconds(report);
    // Segments match inputs by position, so there must be exactly one for each. Judged alone, a
    // 1.5 s input that lacks 0.9 s fails; in a sum of 100 s the same loss would pass.
    if (parts.size() == paths.size()) {
        for (int i = 0; i < paths.size(); ++i)
            if (lengthFallsShort(wants.value(i), parts[i]))
                why << shortfallText(mergeInputName(paths, i), wants.value(i), parts[i], measured.value(i), said(i));
    } else {
        // The filter did not say where each input ended: the whole against
        // the sum, and the inputs ffmpeg could not decode whole are named.
        double want = 0;
        // value() gives 0 past the end of the list, and a negative length adds nothing to the sum.
        for (int i = 0; i < paths.size(); ++i)
            want += std::max(wants.value(i), 0.0);
        QString probeWhy;
        const auto doc = statusSeconds > 0 || !(want > 0) ? std::nullopt : probeFormatAndStreams(written, &probeWhy);
        const double got = statusSeconds > 0 ? statusSeconds : doc ? mappedSeconds(*doc) : 0;
        if (lengthFallsShort(want, got)) {
            // What ffmpeg said of an input counts only once the total falls short; on its own it
            // does not fail the merge.
            for (const auto &[i, what] : unread)
                why << mergeInputName(paths, i) + QStringLiteral(" cannot be read whole: ") + what;
            if (why.isEmpty())
                why << QStringLiteral("the output lasts %1 s of the %2 s its inputs declare; one of them is cut short or damaged")
                           .arg(std::max(got, 0.0), 0, 'f', 1)
                           .arg(want, 0, 'f', 1);
        }
    }
    if (why.isEmpty())
        return true;
    logError(name + QStringLiteral(" failed: ") + why.join(QStringLiteral("; ")));
    return false;
}

QString notSmallerReason(const QString &input, const QString &written)
{
    const qint64 before = QFileInfo(input).size();
    const qint64 after = QFileInfo(written).size();
    if (after < before)
        return {};
    return QStringLiteral("the output (") + formatBytes(after)
           + (after == before ? QStringLiteral(") is the same size as the input (")
                              : QStringLiteral(") is larger than the input ("))
           + formatBytes(before) + QStringLiteral(")");
}

OutputCheck smallerThanInput(const QString &name, const QString &inPath, const QString &outPath)
{
    // Captures copies, because the check runs after this function has returned. It measures
    // `written` but logs outPath, the name the user knows.
    return [name, inPath, outPath](const QString &written) {
        const QString why = notSmallerReason(inPath, written);
        if (why.isEmpty())
            return true;
        logError(name + QStringLiteral(": ") + why + QStringLiteral(", so it is not kept: ") + outPath);
        return false;
    };
}
