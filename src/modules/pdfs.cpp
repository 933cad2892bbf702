#include "modules/pdfs.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "modules/functions.h"
#include "modules/media.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

namespace {

// A relative path made absolute, so a name such as "-a.pdf" is never read as
// an option.
QList<QByteArray> splitLines(const QByteArray &out)
{
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The value after `label` on the first line that starts with it; pdfinfo
// writes UTF-8 whatever the locale.
QString searchInfo(const QString &label, const QList<QByteArray> &lines)
{
    for (const QByteArray &raw : lines) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(raw);
        if (utf8.hasError()) {
            logError(QStringLiteral("Parse pdf meta with line: invalid UTF-8 text"));
            continue;
        }
        if (text.startsWith(label))
            return text.mid(label.size()).trimmed();
    }
    return {};
}

// pdfinfo's or pdftoppm's complaint in one line.
QString complaint(const QByteArray &err)
{
    const QString text = reportText(err);
    if (text.contains(QStringLiteral("password"), Qt::CaseInsensitive))
        return QStringLiteral("the document needs a password");
    const QString last = failureReason(text, PLAIN_REPORT, 1);
    return last.isEmpty() ? QStringLiteral("not a readable PDF document") : last;
}

} // namespace

PdfInfo pdfMeta(const QString &inPath, QString *why)
{
    PdfInfo record;
    const ProcResult r = runProcess(PDFINFO, {argPath(inPath)});
    if (!r.started) {
        logError(QStringLiteral("Get pdf meta data: ") + r.describe());
        record.insert(QStringLiteral("title"), py::stem(inPath));
        if (why)
            *why = QStringLiteral("pdfinfo could not be run: ") + r.describe();
        return record;
    }
    const QList<QByteArray> lines = splitLines(r.out);
    if (lines.isEmpty()) {
        if (why)
            *why = complaint(r.err);
        return record;
    }
    static const QList<QPair<QString, QString>> labels{
        {QStringLiteral("title"), QStringLiteral("Title:")},
        {QStringLiteral("author"), QStringLiteral("Author:")},
        {QStringLiteral("creator"), QStringLiteral("Creator:")},
        {QStringLiteral("producer"), QStringLiteral("Producer:")},
        {QStringLiteral("date"), QStringLiteral("CreationDate:")},
        {QStringLiteral("pages"), QStringLiteral("Pages:")},
        {QStringLiteral("encrypted"), QStringLiteral("Encrypted:")},
        {QStringLiteral("pageSize"), QStringLiteral("Page size:")},
        {QStringLiteral("pdfVersion"), QStringLiteral("PDF version:")},
    };
    for (const auto &[key, label] : labels)
        record.insert(key, searchInfo(label, lines));
    return record;
}

QString pdfUnreadable(const QString &inPath, PdfInfo *info)
{
    // Checked before pdfinfo opens it: a pipe would keep it waiting.
    if (const QString refusal = unreadableReason(inPath); !refusal.isEmpty())
        return refusal;
    QString why;
    const PdfInfo read = pdfMeta(inPath, &why);
    if (info)
        *info = read;
    const std::optional<qint64> pages = py::toInt(read.value(QStringLiteral("pages")));
    if (read.isEmpty() || !pages || *pages < 1)
        return why.isEmpty() ? QStringLiteral("the page count cannot be read") : why;
    // qpdf walks the whole page tree, as the merge does.
    const ProcResult r = runProcess(QPDF, {QStringLiteral("--show-npages"), argPath(inPath)});
    if (!r.started) {
        logError(QStringLiteral("Check pdf: ") + r.describe());
        return {};
    }
    bool ok = false;
    const qint64 counted = reportText(r.out).trimmed().toLongLong(&ok);
    // Exit code 3: qpdf read the document with warnings.
    if ((r.exitCode != 0 && r.exitCode != 3) || !ok)
        return QStringLiteral("the document is damaged or cut short: qpdf cannot read its pages");
    if (counted != *pages)
        return QStringLiteral("the document is damaged or cut short: qpdf reads %1 of its %2 pages")
            .arg(counted)
            .arg(*pages);
    return {};
}

void getPDFCover(const QString &inPath, const QString &cover)
{
    if (QFileInfo::exists(cover) || QFileInfo(cover).isSymLink())
        return;
    // Rendered beside the cover under a temporary name and renamed, so a
    // killed render never leaves a partial cover in the cache.
    SideFile side(cover);
    if (!side.isValid()) {
        logError(QStringLiteral("Get pdf cover: ") + side.errorString());
        return;
    }
    const QString root = py::splitext(side.path()).first;
    ProcOptions opt;
    opt.timeoutMs = 10000;
    opt.outputs = {side.path()};
    // A bounded size: a poster-sized page at the default resolution takes
    // seconds and hundreds of megabytes for a small thumbnail.
    const ProcResult r = runProcess(PDFTOPPM,
                                    {QStringLiteral("-singlefile"), QStringLiteral("-jpeg"), QStringLiteral("-cropbox"),
                                     QStringLiteral("-scale-to"), QStringLiteral("1024"), argPath(inPath), root},
                                    opt);
    if (!r.started || r.timedOut || r.crashed || r.stopped) {
        logError(QStringLiteral("Get pdf cover: ") + r.describe());
        return;
    }
    if (r.exitCode != 0 || QFileInfo(side.path()).size() <= 0)
        return;
    if (!side.commit(IfTaken::KeepTheirs))
        logError(QStringLiteral("Get pdf cover: ") + side.errorString());
}

void logUnreadDocuments(const QStringList &names, const QStringList &reasons)
{
    if (reasons.size() > 1)
        logError(QStringLiteral("Mege pdf: cannot read %1 documents: ").arg(reasons.size())
                 + names.join(QStringLiteral(", ")) + QStringLiteral(" | ") + reasons.join(QStringLiteral(" | ")));
}

namespace {

// Every document must be read whole: those that cannot be (a password,
// damage) fail the merge, each named, before anything is written.
bool everyDocumentReadable(const QList<PdfPages> &inPaths)
{
    QStringList looked;
    QStringList names;
    QStringList reasons;
    for (const PdfPages &pair : inPaths) {
        if (looked.contains(pair.first))
            continue;
        looked.append(pair.first);
        if (const QString why = pdfUnreadable(pair.first); !why.isEmpty()) {
            const QString reason = QStringLiteral("cannot read ") + pair.first + QStringLiteral(": ") + why;
            logError(QStringLiteral("Mege pdf: ") + reason);
            names.append(py::name(pair.first));
            reasons.append(reason);
        }
    }
    logUnreadDocuments(names, reasons);
    return reasons.isEmpty();
}

// qpdf joins the pages into `written`; false, logged, when it did not.
bool runQpdfMerge(const QList<PdfPages> &inPaths, const QString &written)
{
    QStringList args{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (const PdfPages &pair : inPaths)
        args << argPath(pair.first) << pair.second.join(QLatin1Char(','));
    args << QStringLiteral("--") << written;
    logInfo(QStringLiteral("Merge pdf command: ") + (QStringList{QPDF} + args).join(QLatin1Char(' ')));

    ProcOptions opt;
    opt.timeoutMs = 10800 * 1000;
    opt.outputs = {written};
    const ProcResult r = runProcess(QPDF, args, opt);
    if (!r.started || r.timedOut || r.crashed || r.stopped) {
        logError(QStringLiteral("Mege pdf: ") + r.describe());
        return false;
    }
    if (r.exitCode != 0) {
        logError(QStringLiteral("Mege pdf: qpdf ended with exit code %1: ").arg(r.exitCode) + complaint(r.err));
        return false;
    }
    if (QFileInfo(written).size() <= 0) {
        logError(QStringLiteral("Mege pdf: qpdf wrote no document"));
        return false;
    }
    return true;
}

} // namespace

bool mergePdf(const QList<PdfPages> &inPaths, const QString &outPath)
{
    if (inPaths.isEmpty()) {
        logError(QStringLiteral("Mege pdf: no document to merge"));
        return false;
    }
    if (!everyDocumentReadable(inPaths))
        return false;
    // qpdf writes a temporary file beside the output, which becomes the
    // output only when the merge ended well.
    SideFile side(outPath);
    if (!side.isValid()) {
        logError(QStringLiteral("Mege pdf: ") + side.errorString());
        return false;
    }
    if (!runQpdfMerge(inPaths, side.path()))
        return false;
    if (!side.commit()) {
        logError(QStringLiteral("Mege pdf: ") + side.errorString());
        return false;
    }
    return true;
}

std::optional<int> pagePercent(qint64 page, qint64 first, qint64 last)
{
    const qint64 count = last - first + 1;
    if (count <= 0)
        return std::nullopt;
    const double v = std::trunc(double(page - first + 1) / double(count) * 100);
    return int(std::clamp(v, 0.0, 100.0));
}

QList<QPair<qint64, qint64>> pageRanges(qint64 first, qint64 last, int runs, qint64 minPages)
{
    const qint64 count = last - first + 1;
    const qint64 n = count <= 0 ? 1 : std::clamp<qint64>(count / std::max<qint64>(1, minPages), 1, std::max(1, runs));
    QList<QPair<qint64, qint64>> ranges;
    if (n == 1)
        return {{first, last}};
    // The first count % n ranges take one page more.
    qint64 from = first;
    for (qint64 i = 0; i < n; ++i) {
        const qint64 size = count / n + (i < count % n ? 1 : 0);
        ranges.append({from, from + size - 1});
        from += size;
    }
    return ranges;
}

namespace {

// Shared state of the runs of one render.
struct RenderJob {
    std::mutex mutex;
    std::atomic<bool> cancel{false};
    qint64 done = 0;        // pages finished by every run
    int reported = -1;      // the last percentage handed to func
    bool failed = false;
    QString reason;         // why the first failing run failed
    int exitCode = 0;       // its exit code, when it ran to its end

    // The first failure is the job's; the other runs are stopped.
    void fail(const QString &why, int code)
    {
        std::lock_guard lock(mutex);
        if (!failed) {
            failed = true;
            reason = why;
            exitCode = code;
        }
        cancel = true;
    }
};

// The pages the option asks for: "first" and "last", when it gives them.
struct PageRequest {
    qint64 first = 1;
    qint64 last = 1;
    bool hasFirst = false;
    bool hasLast = false;
};

PageRequest requestedPages(const OrderedMap &option)
{
    if (!option.contains(QStringLiteral("prefix")))
        throw std::invalid_argument("pdf2Image: no prefix in the option");
    auto wholeNumber = [&](const QString &key) {
        const std::optional<qint64> v = py::toInt(option.value(key).toString());
        if (!v)
            throw std::invalid_argument(("pdf2Image: " + key + " is no whole number").toStdString());
        return *v;
    };
    PageRequest pages;
    pages.hasFirst = option.contains(QStringLiteral("first"));
    pages.hasLast = option.contains(QStringLiteral("last"));
    if (pages.hasFirst)
        pages.first = wholeNumber(QStringLiteral("first"));
    if (pages.hasLast)
        pages.last = wholeNumber(QStringLiteral("last"));
    return pages;
}

// The pages of one run; none: the option's own.
using PageRange = std::optional<QPair<qint64, qint64>>;

// What every run of one render shares.
struct RenderInput {
    const QString &inPath;
    const QString &outPath;
    const OrderedMap &option;
    PageRequest pages;
    const std::function<void(int)> &func;
};

// The arguments of one run; a range replaces the option's pages.
QStringList renderArgs(const RenderInput &in, const PageRange &range)
{
    const OrderedMap &option = in.option;
    QStringList args;
    if (option.contains(QStringLiteral("outExt")))
        args << QLatin1Char('-') + option.value(QStringLiteral("outExt")).toString();
    if (range) {
        args << QStringLiteral("-f") << QString::number(range->first) << QStringLiteral("-l")
             << QString::number(range->second);
    } else {
        if (in.pages.hasFirst)
            args << QStringLiteral("-f") << option.value(QStringLiteral("first")).toString();
        if (in.pages.hasLast)
            args << QStringLiteral("-l") << option.value(QStringLiteral("last")).toString();
    }
    if (option.contains(QStringLiteral("resolution")))
        args << QStringLiteral("-r") << option.value(QStringLiteral("resolution")).toString();
    args << QStringLiteral("-progress") << argPath(in.inPath)
         << QDir(in.outPath).filePath(option.value(QStringLiteral("prefix")).toString());
    return args;
}

// The runs of a render: the requested pages, bounded by the document's
// page count, split in ranges; one run of the option's pages when they
// cannot be split.
QList<PageRange> renderRuns(const PageRequest &pages, const PdfInfo &info)
{
    QList<PageRange> runs{std::nullopt};
    const std::optional<qint64> count = py::toInt(info.value(QStringLiteral("pages")));
    const qint64 first = pages.first;
    if (pages.hasLast && count && *count >= 1 && first >= 1 && first <= std::min(pages.last, *count)) {
        const QList<QPair<qint64, qint64>> ranges = pageRanges(first, std::min(pages.last, *count), WORKERS);
        if (ranges.size() > 1) {
            runs.clear();
            for (const auto &r : ranges)
                runs.append(r);
        }
    }
    return runs;
}

// One page done by any run. Percentages count against the requested range,
// as one run's would; a failing callback fails the job.
void countPage(RenderJob &job, const RenderInput &in)
{
    std::lock_guard lock(job.mutex);
    ++job.done;
    if (!in.pages.hasLast || !in.func || job.failed)
        return;
    const std::optional<int> p = pagePercent(in.pages.first + job.done - 1, in.pages.first, in.pages.last);
    if (!p || *p <= job.reported || *p >= 100)
        return;
    job.reported = *p;
    try {
        in.func(*p);
    } catch (const std::exception &e) {
        job.failed = true;
        job.reason = QString::fromUtf8(e.what());
        job.cancel = true;
    } catch (...) {
        job.failed = true;
        job.reason = QStringLiteral("unknown error");
        job.cancel = true;
    }
}

// pdftoppm's "-progress" line: it starts with the page's number.
bool pageLine(const QString &line)
{
    const QString word = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).trimmed();
    bool digits = !word.isEmpty();
    for (QChar c : word)
        digits = digits && c.isDigit() && c.unicode() < 128;
    return digits;
}

// One pdftoppm run; its failure is the job's, and stops the others.
void renderRange(RenderJob &job, const RenderInput &in, const PageRange &range)
{
    try {
        QString lastComplaint;
        ProcOptions opt;
        opt.lines = ProcOptions::Lines::Stderr;
        opt.cancel = &job.cancel;
        opt.onLine = [&](const QString &line) {
            if (pageLine(line))
                countPage(job, in);
            else if (!line.trimmed().isEmpty())
                lastComplaint = line.trimmed();
        };
        const ProcResult r = runProcess(PDFTOPPM, renderArgs(in, range), opt);
        if (r.cancelled)
            return;
        if (!r.started || r.crashed || r.stopped)
            job.fail(r.describe(), -1);
        else if (r.exitCode != 0)
            job.fail(lastComplaint.isEmpty() ? r.describe() : lastComplaint, r.exitCode);
    } catch (const std::exception &e) {
        job.fail(QString::fromUtf8(e.what()), -1);
    } catch (...) {
        job.fail(QStringLiteral("unknown error"), -1);
    }
}

// The first range runs on this thread, the others beside it.
void renderAll(RenderJob &job, const RenderInput &in, const QList<PageRange> &runs)
{
    std::vector<std::thread> others;
    for (qsizetype i = 1; i < runs.size(); ++i) {
        try {
            others.emplace_back([&job, &in, range = runs.at(i)] { renderRange(job, in, range); });
        } catch (const std::system_error &e) {
            job.fail(QString::fromUtf8(e.what()), -1);
            break;
        }
    }
    renderRange(job, in, runs.first());
    for (std::thread &t : others)
        t.join();
}

} // namespace

bool pdf2Image(const QString &inPath, const QString &outPath, const OrderedMap &option,
               const std::function<void(int)> &func, const PdfInfo *known)
{
    const RenderInput in{inPath, outPath, option, requestedPages(option), func};
    try {
        // A document that cannot be read fails here, with the reason; its
        // page count bounds the ranges. Without one the render is one run.
        QString why;
        const PdfInfo info = known && !known->isEmpty() ? *known : pdfMeta(inPath, &why);
        if (info.isEmpty()) {
            logError(QStringLiteral("Convert PDF to image: cannot read ") + inPath + QStringLiteral(": ") + why);
            return false;
        }
        RenderJob job;
        renderAll(job, in, renderRuns(in.pages, info));

        if (job.failed) {
            if (job.exitCode > 0)
                logInfo(QStringLiteral("Convert pdf to image return code: %1").arg(job.exitCode));
            logError(QStringLiteral("Convert PDF to image: ") + job.reason);
            return false;
        }
        logInfo(QStringLiteral("Convert pdf to image return code: 0"));
        if (func)
            func(100);
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert PDF to image: ") + QString::fromUtf8(e.what()));
        return false;
    }
}
