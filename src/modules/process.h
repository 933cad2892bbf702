// Runs an outside program from an argument list on the calling thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct ProcOptions {
    enum class Lines { None, Stdout, Stderr, Merged };
    // Which output is split into lines for onLine ("\r", "\n" and "\r\n"
    // end a line; undecodable UTF-8 bytes are dropped).
    Lines lines = Lines::None;
    std::function<void(const QString &line)> onLine;
    // Milliseconds; <= 0: no time-out. On time-out the child is killed,
    // reaped, and the files in removeOnTimeout are deleted.
    int timeoutMs = 0;
    QStringList removeOnTimeout;
    QString workingDir;
};

struct ProcResult {
    bool started = false;
    bool crashed = false;
    bool timedOut = false;
    int exitCode = -1;   // minus the signal's number when crashed
    QByteArray out;      // standard output (everything when merged)
    QByteArray err;      // standard error (empty when merged)
    QString errorText;   // why it did not start, crashed or timed out

    bool ok() const { return started && !crashed && !timedOut && exitCode == 0; }
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
    // One line describing a failure, for log messages.
    QString describe() const;
};

ProcResult runProcess(const QString &program, const QStringList &args,
                      const ProcOptions &options = {});

// Splits a byte stream into lines at "\r", "\n" and "\r\n", across chunks.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const QString &)> sink) : m_sink(std::move(sink)) {}
    void feed(const QByteArray &chunk);
    void finish();
private:
    void emitLine(const QByteArray &bytes);
    std::function<void(const QString &)> m_sink;
    QByteArray m_buf;
    bool m_pendingCR = false;
};
