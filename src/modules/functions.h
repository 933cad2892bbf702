// Shared utilities: platform values, names, times, hashing, revealing files
// and small web requests. Also the face of the core's logging
// (core/log.h), folders (core/paths.h), free output names (core/names.h)
// and file sizes and removal (core/files.h), included here for callers.
#pragma once

#include "modules/core/files.h"
#include "modules/core/log.h"
#include "modules/core/names.h"
#include "modules/core/paths.h"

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

// ---- settings key ---------------------------------------------------------
// (key, iv): SHA-256 of pid+plat+pass phrase, and the first 16 bytes of the
// SHA-256 of that text reversed.
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat);
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QString &passphrase);

// ---- names and sizes ------------------------------------------------------
QString valid_filename(const QString &filepath);
QSize adjustSize(const QSize &inSize, const QSize &outSize);

// ---- hashing --------------------------------------------------------------
QString fileHash(const QString &inPath, qint64 bufferSize = 65536);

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
