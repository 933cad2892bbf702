#include "modules/pdfs.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>
#include <stdexcept>

#include "modules/functions.h"
#include "modules/media.h"
#include "modules/process.h"
#include "modules/pyutil.h"

namespace {

// A relative path made absolute, so a name such as "-a.pdf" is never read as
// an option.
QString argPath(const QString &path)
{
    return QFileInfo(path).isAbsolute() ? path : QFileInfo(path).absoluteFilePath();
}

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
    QStringList lines;
    for (const QString &l : text.split(QLatin1Char('\n')))
        if (!l.trimmed().isEmpty())
            lines.append(l.trimmed());
    return lines.isEmpty() ? QStringLiteral("not a readable PDF document") : lines.last();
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
    if (!side.commit())
        logError(QStringLiteral("Get pdf cover: ") + side.errorString());
}

bool mergePdf(const QList<PdfPages> &inPaths, const QString &outPath)
{
    if (inPaths.isEmpty()) {
        logError(QStringLiteral("Mege pdf: no document to merge"));
        return false;
    }
    // qpdf writes a temporary file beside the output, which becomes the
    // output only when the merge ended well.
    SideFile side(outPath);
    if (!side.isValid()) {
        logError(QStringLiteral("Mege pdf: ") + side.errorString());
        return false;
    }
    QStringList args{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (const PdfPages &pair : inPaths)
        args << argPath(pair.first) << pair.second.join(QLatin1Char(','));
    args << QStringLiteral("--") << side.path();
    logInfo(QStringLiteral("Merge pdf command: ") + (QStringList{QPDF} + args).join(QLatin1Char(' ')));

    ProcOptions opt;
    opt.timeoutMs = 10800 * 1000;
    opt.outputs = {side.path()};
    const ProcResult r = runProcess(QPDF, args, opt);
    if (!r.started || r.timedOut || r.crashed || r.stopped) {
        logError(QStringLiteral("Mege pdf: ") + r.describe());
        return false;
    }
    if (r.exitCode != 0) {
        logError(QStringLiteral("Mege pdf: qpdf ended with exit code %1: ").arg(r.exitCode) + complaint(r.err));
        return false;
    }
    if (QFileInfo(side.path()).size() <= 0) {
        logError(QStringLiteral("Mege pdf: qpdf wrote no document"));
        return false;
    }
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

bool pdf2Image(const QString &inPath, const QString &outPath, const OrderedMap &option,
               const std::function<void(int)> &func)
{
    if (!option.contains(QStringLiteral("prefix")))
        throw std::invalid_argument("pdf2Image: no prefix in the option");
    auto wholeNumber = [&](const QString &key) {
        const std::optional<qint64> v = py::toInt(option.value(key).toString());
        if (!v)
            throw std::invalid_argument(("pdf2Image: " + key + " is no whole number").toStdString());
        return *v;
    };
    qint64 first = 1;
    qint64 last = 1;
    bool hasLast = false;
    QStringList args;
    if (option.contains(QStringLiteral("outExt")))
        args << QLatin1Char('-') + option.value(QStringLiteral("outExt")).toString();
    if (option.contains(QStringLiteral("first"))) {
        args << QStringLiteral("-f") << option.value(QStringLiteral("first")).toString();
        first = wholeNumber(QStringLiteral("first"));
    }
    if (option.contains(QStringLiteral("last"))) {
        args << QStringLiteral("-l") << option.value(QStringLiteral("last")).toString();
        last = wholeNumber(QStringLiteral("last"));
        hasLast = true;
    }
    if (option.contains(QStringLiteral("resolution")))
        args << QStringLiteral("-r") << option.value(QStringLiteral("resolution")).toString();
    args << QStringLiteral("-progress") << argPath(inPath)
         << QDir(outPath).filePath(option.value(QStringLiteral("prefix")).toString());

    int reported = -1;
    QString lastComplaint;
    QString callbackError;
    ProcOptions opt;
    opt.lines = ProcOptions::Lines::Stderr;
    opt.onLine = [&](const QString &line) {
        const QString word = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).trimmed();
        bool digits = !word.isEmpty();
        for (QChar c : word)
            digits = digits && c.isDigit() && c.unicode() < 128;
        if (!digits) {
            if (!line.trimmed().isEmpty())
                lastComplaint = line.trimmed();
            return;
        }
        // Without a last page the range's end is unknown: no percentage.
        if (!hasLast || !func)
            return;
        const std::optional<int> p = pagePercent(word.toLongLong(), first, last);
        if (!p || !callbackError.isEmpty())
            return;
        reported = *p;
        try {
            func(*p);
        } catch (const std::exception &e) {
            callbackError = QString::fromUtf8(e.what());
        } catch (...) {
            callbackError = QStringLiteral("unknown error");
        }
    };
    try {
        const ProcResult r = runProcess(PDFTOPPM, args, opt);
        if (!r.started || r.crashed || r.stopped) {
            logError(QStringLiteral("Convert PDF to image: ") + r.describe());
            return false;
        }
        if (!callbackError.isEmpty()) {
            logError(QStringLiteral("Convert PDF to image: ") + callbackError);
            return false;
        }
        logInfo(QStringLiteral("Convert pdf to image return code: %1").arg(r.exitCode));
        if (r.exitCode != 0) {
            logError(QStringLiteral("Convert PDF to image: ")
                     + (lastComplaint.isEmpty() ? r.describe() : lastComplaint));
            return false;
        }
        // A range that ends past the document's last page still ends its bar.
        if (func && reported < 100)
            func(100);
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Convert PDF to image: ") + QString::fromUtf8(e.what()));
        return false;
    }
}
