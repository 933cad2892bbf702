/*
 * Gathers small helpers for outside programs, file checks and hashes, clock texts, dialog filters,
 * JSON and web requests. The program paths are changeable globals relative to the working folder,
 * so initPackagedRun has to run before they are used in a packaged build. Web calls pass through
 * httpRequest, which looks up the network library on first use and keeps the result. Hashing and
 * web failures are logged and give an empty result, while the parsers of times and versions throw
 * std::invalid_argument.
 */
#include "modules/functions.h"

#include "modules/core/httprequest.h"
#include "modules/core/lazymodule.h"
#include "modules/core/pyutil.h"
#include "platform/reveal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

// Compiled in: no library to load at start-up for one small hash.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <stdexcept>

// ---- platform -------------------------------------------------------------

QString FFMPEG = QStringLiteral("plugins/ffmpeg/ffmpeg");
QString FFPROBE = QStringLiteral("plugins/ffmpeg/ffprobe");
QString BOOK_CONVERT = QStringLiteral("plugins/book/ebook-convert");
QString BOOK_META = QStringLiteral("plugins/book/ebook-meta");
QString PDFINFO = QStringLiteral("plugins/poppler/pdfinfo");
QString PDFTOPPM = QStringLiteral("plugins/poppler/pdftoppm");
QString QPDF = QStringLiteral("plugins/qpdf/qpdf");
QString EXIFTOOL = QStringLiteral("plugins/exiftool/exiftool");
QString MAGICK = QStringLiteral("plugins/magick");

const QStringList IMG_COMMON_EXTS = {".jpg", ".jpeg", ".png", ".webp"};

QString prefixedPath(const QString &path)
{
    return QStringLiteral("plugins:") + path;
}

void initPackagedRun(const QString &executablePath)
{
    const QString dir = QFileInfo(executablePath).absolutePath();
    // The program paths above and the "plugins" entry in PATH are both relative, so they resolve
    // against this folder wherever the program was launched from.
    if (!QDir::setCurrent(dir))
        throw std::runtime_error("cannot enter the program folder: " + dir.toStdString());
    const QByteArray old = qgetenv("PATH");
    qputenv("PATH", prefixedPath(QString::fromLocal8Bit(old)).toLocal8Bit());
}

QString unreadableReason(const QString &path)
{
    // The checks run from the plainest reason to the least specific one. Existence follows links,
    // so a link whose target is gone counts as no such file. Opening comes last because it is the
    // real test of access; the file closes again when it leaves scope.
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return {};
}

// ---- settings key ---------------------------------------------------------

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QString &passphrase)
{
    // The numbers are written in decimal and joined without a separator: pid 12, plat 3 and phrase
    // "x" give "123x", reversed "x321". A different order or number format would yield another key
    // and iv.
    const QString t = QString::number(pid) + QString::number(plat) + passphrase;
    QString reversed(t.size(), QChar());
    for (int i = 0; i < t.size(); ++i)
        reversed[i] = t[t.size() - 1 - i];
    QByteArray key = QCryptographicHash::hash(t.toUtf8(), QCryptographicHash::Sha256);
    // A SHA-256 digest has 32 bytes; the key keeps them all and the iv the first 16.
    QByteArray iv = QCryptographicHash::hash(reversed.toUtf8(), QCryptographicHash::Sha256).left(16);
    return {key, iv};
}

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat)
{
    return key_iv(pid, plat, QStringLiteral(KA_PASSPHRASE));
}

// ---- names and sizes ------------------------------------------------------

QString valid_filename(const QString &filepath)
{
    // The slash is among the dropped characters, so the result is a single name and not a path:
    // "a/b:c" becomes "abc". A text made up of dropped characters comes back empty.
    static const QString reserved = QStringLiteral("/:*?<>|\"'\\");
    QString out;
    out.reserve(filepath.size());
    for (QChar c : filepath) {
        if (c.unicode() < 32 || reserved.contains(c))
            continue;
        out += c;
    }
    return out;
}

QSize adjustSize(const QSize &inSize, const QSize &outSize)
{
    // A zero input side would divide by zero below.
    if (inSize.width() == 0 || inSize.height() == 0 || outSize.width() == 0 || outSize.height() == 0)
        return outSize;
    // Images smaller in both directions keep their size, so nothing is enlarged.
    if (inSize.width() < outSize.width() && inSize.height() < outSize.height())
        return inSize;
    // The tighter side decides: 400x200 into 100x100 has ratios 0.25 and 0.5, so 0.25 gives
    // 100x50.
    const double ratio = std::min(double(outSize.width()) / double(inSize.width()),
                                  double(outSize.height()) / double(inSize.height()));
    return QSize(int(double(inSize.width()) * ratio), int(double(inSize.height()) * ratio));
}

// ---- hashing --------------------------------------------------------------

QString fileHash(const QString &inPath, qint64 bufferSize)
{
    QFile f(inPath);
    QFileInfo info(inPath);
    auto fail = [](const QString &why) {
        logError(QStringLiteral("ERR - calculate file hash: ") + why);
        return QString();
    };
    if (!info.exists())
        return fail(QStringLiteral("No such file or directory: ") + py::repr(inPath));
    if (info.isDir())
        return fail(QStringLiteral("Is a directory: ") + py::repr(inPath));
    // A buffer of zero bytes would make the first read look like the end of the file.
    if (bufferSize <= 0)
        bufferSize = 65536;
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString() + QStringLiteral(": ") + py::repr(inPath));
    XXH32_state_t *state = XXH32_createState();
    XXH32_reset(state, 0);
    // A read error is noted here and reported after the state is freed; returning from inside the
    // loop would leak it.
    bool ok = true;
    // XXH32 gives the same digest however the bytes are divided, so both branches and all buffer
    // sizes agree.
    if (info.size() < 4096) {
        QByteArray all = f.readAll();
        XXH32_update(state, all.constData(), size_t(all.size()));
        ok = f.error() == QFileDevice::NoError;
    } else {
        // The cap of 1 GiB keeps the size within an int.
        QByteArray buf(int(std::min<qint64>(bufferSize, 1 << 30)), Qt::Uninitialized);
        for (;;) {
            qint64 n = f.read(buf.data(), buf.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            XXH32_update(state, buf.constData(), size_t(n));
        }
    }
    const XXH32_hash_t h = XXH32_digest(state);
    XXH32_freeState(state);
    if (!ok)
        return fail(f.errorString() + QStringLiteral(": ") + py::repr(inPath));
    // Padded to eight hex digits, so 0x1a2b gives "00001a2b".
    return QStringLiteral("%1").arg(h, 8, 16, QChar('0'));
}

// ---- revealing files ------------------------------------------------------

QString finderScriptPath(const QString &path)
{
    // The leading slash goes and the others become colons: "/Users/a/b.txt" turns into
    // "Users:a:b.txt".
    QString s = path.mid(1);
    s.replace('/', ':');
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash put
    // before a quote would itself be doubled and the quote would end the string.
    s.replace('\\', QStringLiteral("\\\\"));
    s.replace('"', QStringLiteral("\\\""));
    return s;
}

QString finderScript(const QStringList &files)
{
    QString script;
    QStringList names;
    for (int k = 0; k < files.size(); ++k) {
        // The path is put in by the last arg call, so a "%1" inside a file name is not taken for a
        // placeholder.
        script += QStringLiteral("set txt%1 to alias \"%2\"\n").arg(k).arg(finderScriptPath(files[k]));
        names << QStringLiteral("txt%1").arg(k);
    }
    script += QStringLiteral("tell application \"Finder\" to reveal {") + names.join(',') + '}';
    return script;
}

void openPaths(const QStringList &files)
{
    try {
        if (files.isEmpty())
            return;
        // A single folder is opened itself instead of being selected in its parent.
        if (files.size() == 1 && QFileInfo(files.first()).isDir()) {
            openUrl(QUrl::fromLocalFile(files.first()));
            return;
        }
        // The file manager selects the items; without one, open the folder
        // of the first item.
        QStringList absolute;
        for (const QString &f : files)
            absolute << QFileInfo(f).absoluteFilePath();
        if (!revealItems(absolute))
            openUrl(QUrl::fromLocalFile(QFileInfo(absolute.first()).absolutePath()));
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - select files failed: ") + QString::fromUtf8(e.what()));
    }
}

// ---- time texts -----------------------------------------------------------

qint64 hms2second(qint64 hour, qint64 minute, qint64 second)
{
    return hour * 60 * 60 + minute * 60 + second;
}

qint64 time2second(const QString &val)
{
    // An empty text counts as zero, while other malformed texts throw.
    if (val.isEmpty())
        return 0;
    const QStringList parts = val.split(':');
    if (parts.size() != 3)
        throw std::invalid_argument("not a clock text: " + val.toStdString());
    // The fields have no upper limit and may carry a sign or blanks, as toInt allows: "0:90:00"
    // gives 5400.
    qint64 fields[3];
    for (int i = 0; i < 3; ++i) {
        auto v = py::toInt(parts[i]);
        if (!v)
            throw std::invalid_argument("not a whole number: " + parts[i].toStdString());
        fields[i] = *v;
    }
    return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

namespace {
// C++ division rounds towards zero, so -1 / 60 is 0. When a remainder is left and the signs
// differ, one less is the floor: -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}
} // namespace

// Minutes and seconds stay within 0 to 59 for negative input too, with the sign carried by the
// hour: -1 gives hour -1, minute 59, second 59, which hms2second turns back into -1.
HMS second2time(qint64 seconds)
{
    const qint64 minutes = floorDiv(seconds, 60);
    return {floorDiv(minutes, 60), floorMod(minutes, 60), floorMod(seconds, 60)};
}

QString calcTimeRange(const QString &start, const QString &end)
{
    // Anchored at both ends: "$" alone would also accept a trailing line feed.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,2}):(\\d{1,2}):(\\d{1,2})")));
    auto parse = [](const QString &t) {
        auto m = re.match(t);
        if (!m.hasMatch())
            throw std::invalid_argument("not a time of day: " + t.toStdString());
        int h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt();
        // The pattern accepts any two digits, such as 99, so the ranges are checked here.
        if (h > 23 || mi > 59 || s > 59)
            throw std::invalid_argument("not a time of day: " + t.toStdString());
        return qint64(h * 3600 + mi * 60 + s);
    };
    qint64 span = parse(end) - parse(start);
    QString prefix;
    // An end before the start is taken to fall on the next day. From 23:00:00 to 01:00:00 the span
    // is -79200; adding 86400 leaves 7200, written "-1 day, 2:00:00".
    if (span < 0) {
        prefix = QStringLiteral("-1 day, ");
        span += 24 * 3600;
    }
    return prefix + QStringLiteral("%1:%2:%3")
                        .arg(span / 3600)
                        .arg((span / 60) % 60, 2, 10, QChar('0'))
                        .arg(span % 60, 2, 10, QChar('0'));
}

// ---- file dialog filter ---------------------------------------------------

QString genFilter(const QStringList &filter)
{
    // Each entry is expected to start with its dot, which mid(1) drops for the label. {".jpg",
    // ".png"} gives "All files(*.jpg *.png);;JPG files(*.jpg);;PNG files(*.png)", where ";;" is
    // Qt's separator between filters.
    QStringList patterns;
    for (const QString &e : filter)
        patterns << '*' + e;
    QStringList entries{QStringLiteral("All files(") + patterns.join(' ') + ')'};
    for (const QString &e : filter)
        entries << e.mid(1).toUpper() + QStringLiteral(" files(*") + e + ')';
    return entries.join(QStringLiteral(";;"));
}

// ---- web ------------------------------------------------------------------

QByteArray jsonBody(const JsonPairs &data)
{
    auto quote = [](const QString &s) {
        QString out(QChar('"'));
        for (QChar c : s) {
            ushort u = c.unicode();
            if (c == '"')
                out += QLatin1String("\\\"");
            else if (c == '\\')
                out += QLatin1String("\\\\");
            else if (c == '\n')
                out += QLatin1String("\\n");
            else if (c == '\r')
                out += QLatin1String("\\r");
            else if (c == '\t')
                out += QLatin1String("\\t");
            else if (c == '\b')
                out += QLatin1String("\\b");
            else if (c == '\f')
                out += QLatin1String("\\f");
            else if (u < 0x20 || u > 0x7e)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QChar('0'));
            else
                out += c;
        }
        out += '"';
        return out;
    };
    QStringList members;
    // Pairs keep their order, and a repeated key is written again.
    for (const auto &[k, v] : data)
        members << quote(k) + QStringLiteral(": ") + quote(v);
    return ('{' + members.join(QStringLiteral(", ")) + '}').toUtf8();
}

namespace {
// Strict UTF-8 decoding; no value on an invalid sequence.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next chunk.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object that does its work on conversion to QString. With auto here,
    // hasError would be asked before anything was decoded.
    QString s = dec.decode(bytes);
    if (dec.hasError())
        return std::nullopt;
    return s;
}

HttpReply httpRequest(const QString &url, const QByteArray *postBody, int timeoutMs)
{
    // Initialised once, even with several threads calling. A failed lookup is kept as well: it is
    // logged one time, and later calls get the error below without another try.
    static const HttpRequestFn request = [] {
        QString error;
        // The cast hides the signature from the compiler, so the library's function has to match
        // HttpRequestFn exactly.
        auto fn = reinterpret_cast<HttpRequestFn>(moduleSymbol(kNetModuleName, KA_NET_MODULE, "kaHttpRequest", error));
        if (!fn)
            logError(QStringLiteral("Load the network library: ") + error);
        return fn;
    }();
    HttpReply out;
    if (!request) {
        out.error = QStringLiteral("the network library is missing");
        return out;
    }
    request(url, postBody, timeoutMs, out);
    return out;
}
} // namespace

// Failures are logged and give an empty text, the same as an empty reply, so the caller cannot
// tell the two apart by the result.
QString httpPost(const QString &url, const JsonPairs &data, int timeoutMs)
{
    // Kept in a local because its address is handed to the request.
    const QByteArray body = jsonBody(data);
    HttpReply r = httpRequest(url, &body, timeoutMs);
    if (r.httpError) {
        logError(QStringLiteral("Http post http error: ") + r.error);
        return {};
    }
    if (!r.ok) {
        logError(QStringLiteral("Http post error: ") + r.error);
        return {};
    }
    logInfo(QStringLiteral("http post response code: ") + QString::number(r.status));
    auto text = decodeUtf8(r.body);
    if (!text) {
        logError(QStringLiteral("Http post error: the reply is not valid UTF-8"));
        return {};
    }
    logInfo(QStringLiteral("http post response content: ") + *text);
    return *text;
}

// Services are asked in order and the first usable answer ends the search. Each request gets the
// full timeoutMs, so waits add up over services that do not answer.
std::optional<qint64> getTimestamp(const QStringList &services, int timeoutMs)
{
    QStringList urls = services;
    if (urls.isEmpty())
        urls = QString::fromUtf8(KA_TIME_SERVICES).split(',', Qt::SkipEmptyParts);
    for (const QString &url : urls) {
        HttpReply r = httpRequest(url, nullptr, timeoutMs);
        auto fail = [](const QString &why) {
            logError(QStringLiteral("Get timestamp from online server: ") + why);
        };
        if (!r.ok) {
            fail(r.error);
            continue;
        }
        auto text = decodeUtf8(r.body);
        if (!text) {
            fail(QStringLiteral("the reply is not valid UTF-8"));
            continue;
        }
        QJsonParseError perr;
        QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &perr);
        if (perr.error != QJsonParseError::NoError) {
            fail(perr.errorString());
            continue;
        }
        // A reply that is not a JSON object gives an empty one here, so neither key is found and
        // the next service is tried.
        QJsonObject obj = doc.object();
        // JSON numbers are read as doubles, which hold whole seconds exactly up to 2^53.
        if (obj.contains(QStringLiteral("unixtime")))
            return qint64(obj.value(QStringLiteral("unixtime")).toDouble());
        if (obj.contains(QStringLiteral("currentDateTime"))) {
            QString t = obj.value(QStringLiteral("currentDateTime")).toString();
            t.replace('Z', QStringLiteral("+00:00"));
            QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
            if (!dt.isValid()) {
                fail(QStringLiteral("Invalid isoformat string: ") + py::repr(t));
                continue;
            }
            return dt.toSecsSinceEpoch();
        }
    }
    return std::nullopt;
}

bool cmpVersion(const QString &server, const QString &local, int layer)
{
    const QStringList s = server.split('.');
    const QStringList l = local.split('.');
    for (int i = 0; i < s.size(); ++i) {
        // Parts beyond layer are ignored: with layer 2, "1.2.9" against "1.2.3" is not newer.
        if (i + 1 > layer)
            return false;
        // All parts so far were equal, so a server version with more parts counts as newer,
        // whatever the extra part holds: "1.2.1" against "1.2".
        if (i >= l.size())
            return true;
        // Compared as numbers, so "1.10" is newer than "1.9", which a text comparison would
        // reverse. Parts after the first difference are not parsed and cannot throw.
        auto a = py::toInt(s[i]);
        auto b = py::toInt(l[i]);
        if (!a || !b)
            throw std::invalid_argument("not a version number: " + (a ? l[i] : s[i]).toStdString());
        if (*a > *b)
            return true;
        if (*a < *b)
            return false;
    }
    // Reached when the server's parts run out with no difference, also when the local version has
    // more parts.
    return false;
}
