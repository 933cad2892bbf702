/*
 * Turns the text ffmpeg prints during a run into times, chapters, input lengths and failure
 * reasons. Regular expressions and line scans do the work, and text that does not match gives an
 * empty or zero result instead of an exception. The pattern searches share a per-thread cache of
 * compiled expressions, the one state kept between calls apart from constants. Input lengths come
 * from pairing each path with its own header in the report; expectedSeconds then weighs such a
 * length against decoding errors. The failure functions at the end hand the general ones a
 * description of ffmpeg's line shapes.
 */
#include "modules/media/ffreport.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

#include "modules/functions.h"
#include "modules/media.h"

// Has a single group on purpose: searchMediaMeta then returns the whole match, so "Duration:
// 00:01:02.35" gives "00:01:02". A second group would make it return that group instead.
const QString DURATION_PATTERN = QStringLiteral("(?<=Duration: )([0-9]+:){2}[0-9]{2}");
// The time must stay the last group, since that is what searchMediaMeta returns. The fraction is
// left out: "time=00:01:02.35" gives "00:01:02".
const QString TIME_PATTERN = QStringLiteral("(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})");
// Groups 3, 5 and 6 are read by number in searchMediaChapters, so a new group may only go after
// them. A chapter with no title line under its "Metadata:" does not match at all.
const QString CHAPTER_PATTERN = QStringLiteral(
    "(Chapter *#[0-9]+:[0-9]+: *)(start *)([0-9]+\\.[0-9]{6})(, *end *)([0-9]+\\.[0-9]{6})"
    "\\r*\\n +Metadata:\\r*\\n +title +: +?(.*)?\\n");

namespace {

// Writes to *error only when the pattern is bad, so the caller must pass in an empty string.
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
    // Being per thread, the cache needs no lock. Entries are never dropped, which suits a small
    // fixed set of patterns but not patterns built from changing text. The error is stored too, so
    // a bad pattern is compiled once and still reported on each search.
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
    // The count is of groups in the pattern, not of those that took part in the match. If the last
    // one is optional and was skipped, the result is empty.
    const int groups = re.captureCount();
    return groups > 1 ? m.captured(groups) : m.captured(0);
}

double writtenSeconds(const QString &report)
{
    // The lookahead rejects indented lines, so a tag value holding "size=" and "time=" is not
    // taken for progress. A status line without a numeric time does not match, and the earlier
    // time stands.
    static const QRegularExpression status(
        QStringLiteral("(?:^|\\n)(?![ \\t])[^\\n]*size=[^\\n]*time=([0-9]{2,}):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"));
    double seconds = 0;
    for (auto it = status.globalMatch(report); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    }
    // An absurdly long run of hour digits can become infinity, which is turned into 0 here.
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
        // The positions are counted from the start of the whole output, so each length is the step
        // from the one before: 2000000 then 5000000 gives 2 and 3 seconds. A position that goes
        // backwards gives 0, not a negative length.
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
    // Group 6 is read below, so a valid pattern with fewer groups is refused and logged like a bad
    // one.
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

// Chapters are equal only if start, end and title all match as text, so two with the same times
// and different titles both stay. Each entry is compared with those kept so far, which is fine for
// short lists.
Chapters rm_repeat(const Chapters &chps)
{
    Chapters out;
    for (const Chapter &c : chps)
        if (!out.contains(c))
            out.append(c);
    return out;
}

// ---- an input's description ---------------------------------------------------

namespace {

// A tab counts as one, like a space, so the result is only good for comparing lines indented in
// the same way.
int leadingBlanks(const QString &line)
{
    int n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t'))
        ++n;
    return n;
}

QStringList splitLines(const QString &text)
{
    return normaliseLineEnds(text).split('\n');
}

} // namespace

QString inputDescription(const QString &report)
{
    QStringList out;
    bool inside = false;
    for (const QString &line : splitLines(report)) {
        // Tested even before an input was seen: a report that opens with an output gives an empty
        // description.
        if (line.startsWith(QStringLiteral("Output #")))
            break;
        if (line.startsWith(QStringLiteral("Input #"))) {
            if (inside)
                break; // only the first input
            inside = true;
            continue;
        }
        if (inside)
            out.append(line);
    }
    return out.join('\n');
}

QString metadataLines(const QString &description)
{
    QStringList out;
    int blockIndent = -1; // indent of the open "Metadata:" line
    for (const QString &line : splitLines(description)) {
        const int indent = leadingBlanks(line);
        const QString t = line.trimmed();
        // A block lasts while lines are indented deeper than its "Metadata:" line. With that line
        // at 2, tags at 4 belong to it and "Duration:" at 2 ends it; a blank line ends it too. A
        // deeper line reading "Metadata:" counts as a tag.
        if (blockIndent >= 0 && indent > blockIndent && !t.isEmpty()) {
            out.append(line);
            continue;
        }
        // Closed before the test below, so the line that ends one block can itself open the next.
        blockIndent = -1;
        if (t.compare(QStringLiteral("Metadata:"), Qt::CaseInsensitive) == 0)
            blockIndent = indent;
    }
    return out.join('\n');
}

QString linesStartingWith(const QString &text, const QString &prefix)
{
    QStringList out;
    for (const QString &line : splitLines(text))
        if (line.trimmed().startsWith(prefix, Qt::CaseInsensitive))
            out.append(line);
    return out.join('\n');
}

// ---- what a run says of its inputs ---------------------------------------------

bool estimatesDuration(const QString &report)
{
    return report.contains(QLatin1String("Estimating duration from bitrate"), Qt::CaseInsensitive);
}

namespace {
// Where the line "Input #<index>, <formats>, from '<path>':" of a report
// starts and where the line after it starts; -1 when there is none.
QPair<qsizetype, qsizetype> inputHeader(const QString &report, int index, const QString &path)
{
    // The index tells apart two inputs that have the same path.
    const QString head = QStringLiteral("Input #%1, ").arg(index);
    const QString from = QStringLiteral(" from '") + argPath(path) + QStringLiteral("':\n");
    for (qsizetype at = report.indexOf(head); at >= 0; at = report.indexOf(head, at + 1)) {
        // The same words in the middle of a line, such as in a tag or a file name, are not a
        // header.
        if (at > 0 && report[at - 1] != '\n')
            continue;
        // The format names lie between, on the same line.
        const qsizetype f = report.indexOf(from, at + head.size());
        // The first line break after the start must not come before the path, or the path found
        // belongs to a later line.
        if (f >= 0 && report.indexOf('\n', at) >= f)
            return {at, f + from.size()};
    }
    return {-1, -1};
}
} // namespace

QList<InputLength> reportedInputLengths(const QString &report, const QStringList &paths)
{
    static const QRegularExpression duration(
        QStringLiteral("^  Duration: ([0-9]+):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"));
    QList<InputLength> out;
    qsizetype previous = 0; // where the lines of the input before end
    for (int i = 0; i < paths.size(); ++i) {
        // Every path gets an entry, even one whose header is not found, so results line up with
        // paths by index.
        InputLength length;
        const auto [at, body] = inputHeader(report, i, paths[i]);
        if (at < 0) {
            out.append(length);
            continue;
        }
        // The description: its metadata (indented deeper), then the length.
        for (qsizetype from = body; from < report.size();) {
            const qsizetype end = report.indexOf('\n', from) < 0 ? report.size() : report.indexOf('\n', from);
            const QString line = report.mid(from, end - from);
            from = end + 1;
            // Skipping deeper lines keeps a tag named "Duration:" from being read as the length.
            // The first line that is not skipped decides, so a length of "N/A" leaves 0.
            if (line.startsWith(QStringLiteral("    ")) || line == QStringLiteral("  Metadata:"))
                continue;
            if (const auto m = duration.match(line); m.hasMatch()) {
                const double s = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
                length.seconds = std::isfinite(s) && s > 0 ? s : 0;
            }
            break;
        }
        // ffmpeg's warnings on an input come while it opens it, before its
        // description.
        if (length.seconds > 0 && estimatesDuration(report.mid(previous, at - previous))) {
            // Saved before it is overwritten, because expectedSeconds may need both values.
            length.estimate = length.seconds;
            length.seconds = measureDuration(paths[i]);
            length.measured = true;
        }
        // The next input's warnings are looked for from here on, so a warning printed for this
        // input is not counted again for the next.
        previous = body;
        out.append(length);
    }
    return out;
}

double expectedSeconds(const InputLength &length, bool decodeErrors)
{
    // With 180 seconds measured and 200 estimated, a clean decode expects 180 and one with errors
    // 200.
    return length.measured && decodeErrors ? std::max(length.seconds, length.estimate) : length.seconds;
}

QList<QPair<int, QString>> unreadInputs(const QString &report, const QStringList &paths)
{
    // "Error while decoding stream #1:0: ..."; later ffmpeg versions say
    // "[aist#1:0/mp3 @ 0x...] Decoding error: ..." or "[in#1/mp3 @ 0x...] ...".
    static const QRegularExpression decoding(QStringLiteral(
        "^(?:Error while decoding stream #([0-9]+):[0-9]+: |\\[(?:in|[a-z]?ist)#([0-9]+)[:/][^\\]]*\\] )(.*)$"));
    QList<QPair<int, QString>> out;
    // Keeps only the first message for each input; later ones are often repeats of the same
    // trouble.
    auto add = [&](int i, const QString &what) {
        for (const auto &seen : std::as_const(out))
            if (seen.first == i)
                return;
        out.append({i, what.trimmed()});
    };
    for (const QString &line : report.split('\n')) {
        if (const auto m = decoding.match(line); m.hasMatch()) {
            bool ok = false;
            const bool old = m.hasCaptured(1);
            // The conversion can fail on a number too large for int, hence the ok test before the
            // index is used.
            const int i = (old ? m.captured(1) : m.captured(2)).toInt(&ok);
            static const QRegularExpression error(QStringLiteral("error|invalid|corrupt"),
                                                  QRegularExpression::CaseInsensitiveOption);
            // the newer form tags every line of that input, not only its errors
            if (ok && i >= 0 && i < paths.size() && (old || error.match(m.captured(3)).hasMatch()))
                add(i, m.captured(3));
            continue;
        }
        // "<path>: <why>" when an input cannot be opened; the longest path
        // that starts the line is the one.
        int found = -1;
        // With paths "a" and "a: b", the line "a: b: No such file" starts with both, and the
        // longer one leaves "No such file" as the reason. For a path given twice, the first place
        // is reported.
        for (int i = 0; i < paths.size(); ++i) {
            const QString p = argPath(paths[i]) + QStringLiteral(": ");
            if (line.startsWith(p) && (found < 0 || argPath(paths[found]).size() < argPath(paths[i]).size()))
                found = i;
        }
        if (found >= 0)
            add(found, line.mid(argPath(paths[found]).size() + 2));
    }
    return out;
}

// ---- why a run failed ---------------------------------------------------------

namespace {

bool statusLine(const QString &line)
{
    return line.contains(QStringLiteral("time=")) && line.contains(QStringLiteral("size="));
}

// A line without the "[component @ 0x55c258580180] " prefixes that
// ffmpeg's libraries put before what they say.
QString withoutComponents(QString line)
{
    static const QRegularExpression prefix(QStringLiteral("^\\[[^\\]\\n]* @ (?:0x)?[0-9a-fA-F]+\\] *"));
    // Prefixes can be stacked, so they are removed until none is left at the start.
    for (QRegularExpressionMatch m = prefix.match(line); m.hasMatch(); m = prefix.match(line))
        line.remove(0, m.capturedLength());
    return line;
}

} // namespace

const ReportShape FFMPEG_REPORT{withoutComponents, statusLine};

QString failureReason(const QString &report, int maxLines)
{
    return failureReason(report, FFMPEG_REPORT, maxLines);
}

QString runFailure(const ProcResult &r)
{
    return runFailure(r, FFMPEG_REPORT);
}

QString ofOutput(QString reason, const QString &written, const QString &shown)
{
    // Both paths take the argPath form because runFFmpegJob gives the hidden file to ffmpeg in
    // that form. Every occurrence in the reason is replaced.
    return reason.replace(argPath(written), argPath(shown));
}

QString failureWords(const ProcResult &r, const QString &subject)
{
    return failureWords(r, FFMPEG_REPORT, subject);
}
