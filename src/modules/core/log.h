// The process-wide log: standard error, the monthly log file and extra
// listeners; and the error lines a task keeps to tell the user why it failed.
#pragma once

#include <QString>

#include <functional>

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
