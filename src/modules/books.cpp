#include "modules/books.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

#include "modules/functions.h"
#include "modules/media.h"
#include "modules/core/process.h"

namespace {

// The rest of the first line that starts with label and holds a colon, after
// its first colon; colons inside the value stay.
QString searchBook(const QString &label, const QList<QByteArray> &lines)
{
    for (const QByteArray &raw : lines) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(raw);
        if (utf8.hasError()) {
            logError(QStringLiteral("Parse book meta with line: invalid UTF-8 text"));
            continue;
        }
        if (!text.startsWith(label))
            continue;
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        return text.mid(colon + 1).trimmed();
    }
    return {};
}

// What the converter said last: the error its last Python traceback ends
// with, without the exception's name (a few lines at most, joined by " | "),
// else the last line it wrote; "" when it said nothing.
QString converterSaid(const QByteArray &err, const QByteArray &out)
{
    auto lines = [](const QByteArray &bytes) {
        QStringList kept;
        for (const QString &l : reportText(bytes).split(QLatin1Char('\n')))
            if (!l.trimmed().isEmpty())
                kept.append(l);
        return kept;
    };
    const QStringList errLines = lines(err);
    const qsizetype traceback = errLines.lastIndexOf(QStringLiteral("Traceback (most recent call last):"));
    if (traceback >= 0) {
        // The frames are indented; the error starts at the first line that is not.
        qsizetype i = traceback + 1;
        while (i < errLines.size() && errLines.at(i).front().isSpace())
            ++i;
        if (i < errLines.size()) {
            QStringList said = errLines.mid(i, 3);
            static const QRegularExpression exceptionName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.]*: "));
            said.first().remove(exceptionName);
            for (QString &l : said)
                l = l.trimmed();
            return said.join(QStringLiteral(" | "));
        }
    }
    const QStringList any = errLines.isEmpty() ? lines(out) : errLines;
    return any.isEmpty() ? QString() : any.last().trimmed();
}

// ebook-convert reads its input up to this percentage; a failure before it
// is a book that cannot be read.
constexpr int kInputRead = 34;

} // namespace

BookInfo getBookMeta(const QString &inPath, const QString &cover)
{
    // The cover is written beside its place and renamed when complete.
    std::optional<SideFile> side;
    if (!cover.isEmpty() && !QFileInfo::exists(cover)) {
        side.emplace(cover);
        if (!side->isValid()) {
            logError(QStringLiteral("Run utility to get book meta: ") + side->errorString());
            side.reset();
        }
    }
    QStringList args{argPath(inPath)};
    // A cover already in the cache is kept as it is.
    if (side || cover.isEmpty())
        args << QStringLiteral("--get-cover=") + (side ? side->path() : QString());
    const ProcResult r = runProcess(BOOK_META, args);
    QList<QByteArray> lines;
    if (!r.started || r.crashed || r.stopped)
        logError(QStringLiteral("Run utility to get book meta: ") + r.describe());
    else
        lines = r.out.split('\n');
    if (side && r.ok() && QFileInfo(side->path()).size() > 0 && !side->commit(IfTaken::KeepTheirs))
        logError(QStringLiteral("Run utility to get book meta: ") + side->errorString());

    static const QList<QPair<QString, QString>> labels{
        {QStringLiteral("title"), QStringLiteral("Title")},
        {QStringLiteral("author"), QStringLiteral("Author(s)")},
        {QStringLiteral("publisher"), QStringLiteral("Publisher")},
        {QStringLiteral("languages"), QStringLiteral("Languages")},
        {QStringLiteral("published"), QStringLiteral("Published")},
        {QStringLiteral("identifiers"), QStringLiteral("Identifiers")},
        {QStringLiteral("comments"), QStringLiteral("Comments")},
    };
    BookInfo record;
    for (const auto &[key, label] : labels)
        record.insert(key, searchBook(label, lines));
    return record;
}

QString bookUnreadable(const QString &inPath)
{
    if (const QString refusal = unreadableReason(inPath); !refusal.isEmpty())
        return refusal;
    const QString ext = QFileInfo(inPath).suffix().toLower();
    QFile file(inPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read: ") + file.errorString();
    const QByteArray head = file.read(1024);
    if (ext == QLatin1String("epub") || ext == QLatin1String("docx")) {
        if (!head.startsWith("PK\x03\x04"))
            return ext == QLatin1String("epub") ? QStringLiteral("not an EPUB book: it is no ZIP archive")
                                                : QStringLiteral("not a DOCX document: it is no ZIP archive");
    } else if (ext == QLatin1String("mobi") || ext == QLatin1String("azw3")) {
        const QByteArray kind = head.mid(60, 8);
        if (kind != "BOOKMOBI" && kind != "TEXtREAd")
            return QStringLiteral("not a %1 book: it has no Mobipocket header").arg(ext.toUpper());
    } else if (ext == QLatin1String("pdf")) {
        if (!head.contains("%PDF-"))
            return QStringLiteral("not a PDF document: it has no PDF header");
    }
    return {};
}

std::optional<int> bookPercent(const QString &line)
{
    static const QRegularExpression percent(QStringLiteral("[0-9]{1,3}(?=%)"));
    const QRegularExpressionMatch m = percent.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return std::min(m.captured(0).toInt(), 100);
}

namespace {

// Follows the converter's output line by line: the furthest percentage
// reached, each one handed to `func`; a callback that throws stops the
// reports and is kept as the failure.
struct BookProgress {
    explicit BookProgress(const std::function<void(int)> &f) : func(f) {}
    const std::function<void(int)> &func;
    QString callbackError;
    int reached = 0;

    void operator()(const QString &line)
    {
        if (line.isEmpty() || !callbackError.isEmpty())
            return;
        const std::optional<int> p = bookPercent(line);
        if (p)
            reached = std::max(reached, *p);
        if (!p || !func)
            return;
        try {
            func(*p);
        } catch (const std::exception &e) {
            callbackError = QString::fromUtf8(e.what());
        } catch (...) {
            callbackError = QStringLiteral("unknown error");
        }
    }
};

// Calibre's own words say why, the book's name first when it could not
// even be read.
void logConverterFailure(const ProcResult &r, const QString &inPath, int reached)
{
    const QString said = converterSaid(r.err, r.out);
    if (said.isEmpty())
        logError(QStringLiteral("Convert book: ebook-convert ended with exit code %1 for ").arg(r.exitCode) + inPath);
    else if (reached < kInputRead)
        logError(QStringLiteral("Convert book: cannot read ") + inPath + QStringLiteral(": ") + said);
    else
        logError(QStringLiteral("Convert book: ebook-convert ended with exit code %1 for ").arg(r.exitCode) + inPath
                 + QStringLiteral(": ") + said);
}

} // namespace

bool convertBookRun(const QString &inPath, const QString &outPath, const std::function<void(int)> &func)
{
    SideFile side(outPath);
    if (!side.isValid()) {
        logError(QStringLiteral("Convert book that run command: ") + side.errorString());
        return false;
    }
    BookProgress progress{func};
    ProcOptions opt;
    // The converter's output is followed line by line as it comes.
    opt.lines = ProcOptions::Lines::Stdout;
    opt.outputs = {side.path()};
    opt.onLine = [&progress](const QString &line) { progress(line); };
    const ProcResult r = runProcess(BOOK_CONVERT, {argPath(inPath), side.path()}, opt);
    if (!r.started || r.crashed || r.stopped) {
        logError(QStringLiteral("Convert book that run command: ") + r.describe());
        return false;
    }
    if (!progress.callbackError.isEmpty()) {
        logError(QStringLiteral("Convert book that run command: ") + progress.callbackError);
        return false;
    }
    if (r.exitCode != 0) {
        logConverterFailure(r, inPath, progress.reached);
        return false;
    }
    if (QFileInfo(side.path()).size() <= 0) {
        logError(QStringLiteral("Convert book: no output written for ") + inPath);
        return false;
    }
    if (!side.commit()) {
        logError(QStringLiteral("Convert book that run command: ") + side.errorString());
        return false;
    }
    return true;
}
