#include "modules/media/ffreport.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

#include "modules/functions.h"

const QString DURATION_PATTERN = QStringLiteral("(?<=Duration: )([0-9]+:){2}[0-9]{2}");
const QString TIME_PATTERN = QStringLiteral("(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})");
const QString CHAPTER_PATTERN = QStringLiteral(
    "(Chapter *#[0-9]+:[0-9]+: *)(start *)([0-9]+\\.[0-9]{6})(, *end *)([0-9]+\\.[0-9]{6})"
    "\\r*\\n +Metadata:\\r*\\n +title +: +?(.*)?\\n");

namespace {

QRegularExpression compile(const QString &pattern, QString *error)
{
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid())
        *error = re.errorString();
    return re;
}

// compile() once per pattern and thread: readers search every file with
// the same few patterns.
QRegularExpression compiled(const QString &pattern, QString *error)
{
    thread_local QHash<QString, std::pair<QRegularExpression, QString>> cache;
    auto it = cache.constFind(pattern);
    if (it == cache.constEnd()) {
        QString err;
        QRegularExpression re = compile(pattern, &err);
        // Compiled now, not at the first match.
        re.optimize();
        it = cache.insert(pattern, {re, err});
    }
    *error = it->second;
    return it->first;
}

void logSearchError(const QString &pattern, const QString &content, const QString &error)
{
    logError(QStringLiteral("Search pattern: ") + pattern + QStringLiteral(", content: ") + content
             + QStringLiteral(", error: ") + error);
}

} // namespace

QString searchMediaMeta(const QString &pattern, const QString &content)
{
    QString error;
    const QRegularExpression re = compiled(pattern, &error);
    if (!error.isEmpty()) {
        logSearchError(pattern, content, error);
        return {};
    }
    const QRegularExpressionMatch m = re.match(content);
    if (!m.hasMatch())
        return {};
    const int groups = re.captureCount();
    return groups > 1 ? m.captured(groups) : m.captured(0);
}

double writtenSeconds(const QString &report)
{
    static const QRegularExpression status(
        QStringLiteral("(?:^|\\n)(?![ \\t])[^\\n]*size=[^\\n]*time=([0-9]{2,}):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"));
    double seconds = 0;
    for (auto it = status.globalMatch(report); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    }
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

QList<double> concatSegmentSeconds(const QString &report)
{
    static const QRegularExpression finished(
        QStringLiteral("^\\[Parsed_concat_[0-9]+ @ [^\\]]*\\] Segment finished at pts=(-?[0-9]+)$"),
        QRegularExpression::MultilineOption);
    QList<double> out;
    double before = 0;
    for (auto it = finished.globalMatch(report); it.hasNext();) {
        const double at = it.next().captured(1).toDouble() / 1e6;
        out.append(std::max(0.0, at - before));
        before = at;
    }
    return out;
}

Chapters searchMediaChapters(const QString &pattern, const QString &content)
{
    Chapters out;
    QString error;
    const QRegularExpression re = compiled(pattern, &error);
    if (!error.isEmpty() || re.captureCount() < 6) {
        logSearchError(pattern, content, error.isEmpty() ? QStringLiteral("fewer than six groups") : error);
        return out;
    }
    auto it = re.globalMatch(content);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append({m.captured(3), m.captured(5), m.captured(6).trimmed()});
    }
    return out;
}

Chapters rm_repeat(const Chapters &chps)
{
    Chapters out;
    for (const Chapter &c : chps)
        if (!out.contains(c))
            out.append(c);
    return out;
}
