// Shared utilities: platform values, logging, names, sizes, times, hashing,
// file removal, revealing files and small web requests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// ---- platform -------------------------------------------------------------
#if defined(Q_OS_WIN)
inline constexpr bool WIN = true;
inline constexpr bool MAC = false;
#elif defined(Q_OS_MACOS)
inline constexpr bool WIN = false;
inline constexpr bool MAC = true;
#else
inline constexpr bool WIN = false;
inline constexpr bool MAC = false;
#endif
inline constexpr bool LINUX = !WIN && !MAC;

// Jobs run at once: files read and list tasks on a page, renderers of one
// document.
inline constexpr int WORKERS = 3;

// Packaged-build start-up: working folder = executable's folder and
// "plugins:" in front of PATH. Called by the program, never by tests.
void initPackagedRun(const QString &executablePath);
// Puts "plugins:" in front of a PATH value.
QString prefixedPath(const QString &path);

QString USERPATH();     // the user's home folder
QString PROFILEPATH();  // root of the per-edition profile folders
QString doc_path();     // the user's Documents folder, "" when unknown

// Outside programs, relative to the working folder. Tests may point them
// elsewhere before running a job.
extern QString FFMPEG;
extern QString FFPROBE;
extern QString BOOK_CONVERT;
extern QString BOOK_META;
extern QString PDFINFO;
extern QString PDFTOPPM;
extern QString QPDF;
extern QString EXIFTOOL;
extern QString MAGICK;

extern const QStringList IMG_COMMON_EXTS;

// Translation hook: gives its argument back.
inline const QString &tr(const QString &msg) { return msg; }
inline QString tr(const char *msg) { return QString::fromUtf8(msg); }

// Why the file cannot be read by this user ("" when it can): it is gone,
// not a regular file, or opening it for reading fails (the system's words,
// "Permission denied").
QString unreadableReason(const QString &path);

// ---- logging --------------------------------------------------------------
// Starts the process-wide log: standard error and <logPath>/<YYYYMM>.log.
// Throws std::runtime_error when the file cannot be opened. A second call
// changes nothing.
void initLog(const QString &logPath);
void logInfo(const QString &msg);
void logError(const QString &msg);
// Extra listeners (tests); each gets the level name and the message. Once
// removeLogHook returns, its hook is no longer called.
using LogHook = std::function<void(const QString &level, const QString &msg)>;
int addLogHook(LogHook hook);
void removeLogHook(int id);
// The formatted line for a record: "<time> - <LEVEL> - <msg>".
QString formatLogRecord(const QString &level, const QString &msg);

// Keeps the error lines logged on its thread while it lives, so a task can
// tell the user why it failed. Scopes nest; the innermost one hears.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;
    // The last error line heard, "" when none.
    QString last() const { return m_last; }
    void hear(const QString &msg) { m_last = msg; }
private:
    QString m_last;
    ErrorCapture *m_outer;
};
// A failure's reason as a row shows it: the log line's text, with the
// program's output (joined by " | " in the log) on lines of their own
// after a first short line; `fallback` when the text is empty.
QString shownReason(const QString &logLine, const QString &fallback);

// ---- settings key ---------------------------------------------------------
// (key, iv): SHA-256 of pid+plat+pass phrase, and the first 16 bytes of the
// SHA-256 of that text reversed.
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat);
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QString &passphrase);

// ---- sizes and names ------------------------------------------------------
QString formatBytes(qint64 fileSize);

// Free output names. Each returned name is reserved for this process until
// released, so parallel jobs never get the same name; nothing is created.
QString genUniqueFileName(const QString &filePath);
QString genUniquePath(const QString &path);
void releaseName(const QString &path);
// The next free name for an output planned as `taken`, whose name another
// program took meanwhile: of the name it was planned from (what
// genUniqueFileName was given), so "song - 2.mp3" planned from "song.mp3"
// goes on as "song - 3.mp3". Reserved like genUniqueFileName's.
QString nextFreeFileName(const QString &taken);
// A commit put the output planned as `planned` under `final`: the
// reservation of `planned`, while it lives, follows it.
void noteCommittedName(const QString &planned, const QString &final);
struct Item;
// RAII release of a reserved name. path() is the name the output got once
// it is in place (another program may have taken the planned one meanwhile).
class NameReservation {
public:
    explicit NameReservation(QString path = {});
    ~NameReservation();
    NameReservation(const NameReservation &) = delete;
    NameReservation &operator=(const NameReservation &) = delete;
    QString path() const;
    // The row of `item` shows the output: the planned name now, the name it
    // got once this reservation ends (the job is over).
    void showOn(const std::shared_ptr<Item> &item) const;
private:
    QString m_path;
    QString m_final; // under the names' mutex
    mutable std::shared_ptr<Item> m_item;
};

QString valid_filename(const QString &filepath);
QSize adjustSize(const QSize &inSize, const QSize &outSize);

// ---- hashing and removal --------------------------------------------------
QString fileHash(const QString &inPath, qint64 bufferSize = 65536);
void rmFile(const QString &filePath);
void rmDir(const QString &directory);

// ---- revealing files ------------------------------------------------------
void openPaths(const QStringList &files);
// The Finder script that reveals the files (kept as a pure function).
QString finderScript(const QStringList &files);
QString finderScriptPath(const QString &path);

// ---- time texts -----------------------------------------------------------
struct HMS { qint64 hour = 0, minute = 0, second = 0;
             bool operator==(const HMS &) const = default; };
qint64 hms2second(qint64 hour, qint64 minute, qint64 second);
qint64 time2second(const QString &val);          // throws std::invalid_argument
HMS second2time(qint64 seconds);
QString calcTimeRange(const QString &start, const QString &end); // throws

// ---- file dialog filter -----------------------------------------------------
QString genFilter(const QStringList &filter);

// ---- web ------------------------------------------------------------------
using JsonPairs = std::vector<std::pair<QString, QString>>;
// JSON text of an ordered map: ", " and ": " separators, non-ASCII as \uXXXX.
QByteArray jsonBody(const JsonPairs &data);
QString httpPost(const QString &url, const JsonPairs &data, int timeoutMs = 8000);
std::optional<qint64> getTimestamp(const QStringList &services = {}, int timeoutMs = 5000);
bool cmpVersion(const QString &server, const QString &local, int layer = 10); // throws on a bad part
