// Runs an outside program from an argument list on the calling thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

struct ProcOptions {
    enum class Lines { None, Stdout, Stderr, Merged };
    // Which output is split into lines for onLine ("\r", "\n" and "\r\n"
    // end a line; undecodable UTF-8 bytes are dropped).
    Lines lines = Lines::None;
    std::function<void(const QString &line)> onLine;
    // Milliseconds; <= 0: no time-out. On time-out the child is killed and
    // reaped.
    int timeoutMs = 0;
    // Files the run writes. They are deleted when the run is killed, by its
    // time-out or because the program quits, so no partial output is left.
    QStringList outputs;
    QString workingDir;
    // Set by another thread to end this run early: the child is terminated,
    // killed after the quit path's grace, reaped, its outputs deleted, and
    // the result is `cancelled`. Must outlive the run.
    const std::atomic<bool> *cancel = nullptr;
};

struct ProcResult {
    bool started = false;
    bool crashed = false;
    bool timedOut = false;
    bool stopped = false;  // ended by stopAllProcesses, or refused once it ran
    bool cancelled = false; // ended through ProcOptions::cancel
    int exitCode = -1;   // minus the signal's number when crashed
    QByteArray out;      // standard output (everything when merged)
    QByteArray err;      // standard error (empty when merged)
    QString errorText;   // why it did not start, crashed or timed out

    bool ok() const { return started && !crashed && !timedOut && !stopped && !cancelled && exitCode == 0; }
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
    // One line describing a failure, for log messages.
    QString describe() const;
};

// How a path is handed to an outside program: a relative path becomes
// absolute, so that a name such as "-a.mp3" or "x: y.mp3" is never read as an
// option or protocol. "" stays "".
QString argPath(const QString &path);

// "\r\n" and a lone "\r" made "\n".
QString normaliseLineEnds(QString text);

// A program's output as text: undecodable UTF-8 bytes dropped, line ends
// normalised.
QString reportText(const QByteArray &bytes);

// What a program's report holds besides its words, for reading why it
// failed: `plain` takes the program's own prefixes off a trimmed line, and
// `noise` tells the lines that never say why (progress). Either may be
// null: lines as they are, every line counts.
struct ReportShape {
    QString (*plain)(QString line) = nullptr;
    bool (*noise)(const QString &line) = nullptr;
};
// A report with nothing to leave out.
inline constexpr ReportShape PLAIN_REPORT{};

// The part of a program's report that says why it failed: the lines that
// name an error (an error several lines before the end, such as "No space
// left on device", is kept) and the last line, at most maxLines, joined
// with " | ". Empty lines and those of the shape's noise are left out.
// (media/ffreport.h has these for ffmpeg's report.)
QString failureReason(const QString &report, const ReportShape &shape, int maxLines = 4);

// Why a run that did not end well failed: how it ended, with the lines of
// its standard error that say why.
QString runFailure(const ProcResult &r, const ReportShape &shape);

// Why a run failed, in words: the lines of its standard error that say why
// (as failureReason gives them, without "<subject>: " before a line, since
// the caller names the subject), or how it ended when it said nothing or did
// not end by itself.
QString failureWords(const ProcResult &r, const ReportShape &shape, const QString &subject = {});

ProcResult runProcess(const QString &program, const QStringList &args,
                      const ProcOptions &options = {});

// The quit path. Every run in progress is ended: its child is asked to
// terminate, killed after graceMs, and reaped by its own runner, which then
// deletes the run's outputs. From the first call on, runProcess starts no
// program. Returns once no child is left (a runner that does not answer in
// time has its child killed from here). Any thread.
void stopAllProcesses(int graceMs = 2000);
// Children started by runProcess and not yet reaped.
int liveProcesses();

// Clean-ups for the moment the program quits (temporary files of jobs that
// will never finish, for instance). runQuitCleanups calls each once, in the
// order registered; one that throws does not stop the others.
void registerQuitCleanup(std::function<void()> cleanup);
void runQuitCleanups();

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
