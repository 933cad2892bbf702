#include "modules/core/process.h"

#include <QFileInfo>

#include <QDir>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// One run in progress, as the quit path sees it.
struct LiveRun {
    std::atomic<bool> stop{false};
    std::atomic<qint64> pid{0};
    QStringList outputs;
};

struct Runs {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<LiveRun *> live;
    bool quitting = false;
    int graceMs = 2000;
    std::vector<std::function<void()>> cleanups;
};

Runs &runs()
{
    static Runs *r = new Runs(); // never destroyed: runners may outlive statics
    return *r;
}

void removeOutputs(const QStringList &outputs)
{
    for (const QString &f : outputs)
        QFile::remove(f);
}

} // namespace

void LineSplitter::emitLine(const QByteArray &bytes)
{
    QString line = QString::fromUtf8(bytes);
    line.remove(QChar::ReplacementCharacter);
    if (m_sink)
        m_sink(line);
}

void LineSplitter::feed(const QByteArray &chunk)
{
    for (char c : chunk) {
        if (m_pendingCR) {
            m_pendingCR = false;
            if (c == '\n')
                continue; // "\r\n" ends one line
        }
        if (c == '\r' || c == '\n') {
            emitLine(m_buf);
            m_buf.clear();
            m_pendingCR = (c == '\r');
        } else {
            m_buf.append(c);
        }
    }
}

void LineSplitter::finish()
{
    if (!m_buf.isEmpty())
        emitLine(m_buf);
    m_buf.clear();
    m_pendingCR = false;
}

QString argPath(const QString &path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QFileInfo(path).absoluteFilePath();
}

QString normaliseLineEnds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString reportText(const QByteArray &bytes)
{
    QString t = QString::fromUtf8(bytes);
    t.remove(QChar::ReplacementCharacter);
    return normaliseLineEnds(t);
}

namespace {
// Lines of a program's report that tell why it failed.
bool saysWhy(const QString &line)
{
    static const QRegularExpression re(
        QStringLiteral("error|fail|invalid|no space|denied|cannot|can't|could not|unable|not found|no such|"
                       "not supported|unsupported|does not|too large|refused|read-only|i/o"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(line).hasMatch();
}

// A line without the program's own prefixes, and without "<subject>: "
// where the caller names the subject itself.
QString plainLine(QString line, const ReportShape &shape, const QString &subject)
{
    if (shape.plain)
        line = shape.plain(line);
    if (!subject.isEmpty() && line.startsWith(subject + QStringLiteral(": ")))
        line.remove(0, subject.size() + 2);
    return line;
}

QString reasonOf(const QString &report, int maxLines, const ReportShape &shape, const QString &subject)
{
    QStringList lines;
    for (const QString &l : report.split('\n')) {
        const QString t = plainLine(l.trimmed(), shape, subject).trimmed();
        if (!t.isEmpty() && !(shape.noise && shape.noise(t)))
            lines << t;
    }
    if (lines.isEmpty())
        return {};
    // The lines that say why, then the last line (often only "Conversion
    // failed!"), at most maxLines in all, in the report's order.
    QStringList why;
    for (int i = 0; i < lines.size() - 1; ++i)
        if (saysWhy(lines[i]) && !why.contains(lines[i]) && lines[i] != lines.last())
            why << lines[i];
    while (why.size() > maxLines - 1)
        why.removeFirst();
    why << lines.last();
    return why.join(QStringLiteral(" | "));
}
} // namespace

QString failureReason(const QString &report, const ReportShape &shape, int maxLines)
{
    return reasonOf(report, maxLines, shape, {});
}

QString runFailure(const ProcResult &r, const ReportShape &shape)
{
    if (!r.started)
        return r.describe();
    const QString reason = failureReason(reportText(r.err), shape);
    return r.describe() + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
}

QString failureWords(const ProcResult &r, const ReportShape &shape, const QString &subject)
{
    // How it ended tells more than its words when it did not end by itself.
    if (!r.started || r.crashed || r.timedOut || r.stopped || r.cancelled)
        return runFailure(r, shape);
    const QString reason = reasonOf(reportText(r.err), 4, shape, subject);
    return reason.isEmpty() ? r.describe() : reason;
}

QString ProcResult::describe() const
{
    if (!started)
        return errorText.isEmpty() ? QStringLiteral("program did not start") : errorText;
    if (timedOut)
        return QStringLiteral("timed out");
    if (stopped)
        return QStringLiteral("stopped: the program is quitting");
    if (cancelled)
        return QStringLiteral("cancelled");
    if (crashed)
        return QStringLiteral("program crashed");
    return QStringLiteral("exit code %1").arg(exitCode);
}

namespace {

// Enters `run` in the live set; false once the program is quitting.
bool enlist(LiveRun &run)
{
    std::lock_guard lock(runs().mutex);
    if (runs().quitting)
        return false;
    runs().live.insert(&run);
    return true;
}

// Takes a run out of the live set when it goes out of scope.
struct Unlist {
    LiveRun *run;
    ~Unlist()
    {
        std::lock_guard lock(runs().mutex);
        runs().live.erase(run);
        runs().changed.notify_all();
    }
};

// Program, arguments, standard input from the null device, channels, and a
// child that dies with the program.
void prepare(QProcess &proc, const QString &program, const QStringList &args, const ProcOptions &options)
{
    proc.setProgram(program);
    proc.setArguments(args);
    proc.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDir.isEmpty()) {
        // A program given by a relative path is found from here, not there.
        if (program.contains(QLatin1Char('/')) && QDir::isRelativePath(program))
            proc.setProgram(QFileInfo(program).absoluteFilePath());
        proc.setWorkingDirectory(options.workingDir);
    }
    const bool merged = options.lines == ProcOptions::Lines::Merged;
    proc.setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
    // The child dies with the program, even when the program is killed. The
    // signal comes when the forking thread ends: this one, which waits for
    // the child below. A parent that died before prctl is caught by getppid.
    const pid_t parent = ::getpid();
    proc.setChildProcessModifier([parent] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
}

// What the child writes: kept in the result, the chosen output split into
// lines.
class OutputReader {
public:
    OutputReader(QProcess &proc, ProcResult &r, const ProcOptions &options)
        : m_proc(proc), m_r(r), m_splitter(options.onLine), m_merged(options.lines == ProcOptions::Lines::Merged),
          m_splitOut(options.lines == ProcOptions::Lines::Stdout || m_merged),
          m_splitErr(options.lines == ProcOptions::Lines::Stderr)
    {
    }

    void drain()
    {
        QByteArray o = m_proc.readAllStandardOutput();
        if (!o.isEmpty()) {
            m_r.out += o;
            if (m_splitOut)
                m_splitter.feed(o);
        }
        if (!m_merged) {
            QByteArray e = m_proc.readAllStandardError();
            if (!e.isEmpty()) {
                m_r.err += e;
                if (m_splitErr)
                    m_splitter.feed(e);
            }
        }
    }

    // The rest of the output, and the last line without its end.
    void finish()
    {
        drain();
        m_splitter.finish();
    }

private:
    QProcess &m_proc;
    ProcResult &m_r;
    LineSplitter m_splitter;
    const bool m_merged;
    const bool m_splitOut;
    const bool m_splitErr;
};

enum class Ending { Finished, Stopped, Cancelled, TimedOut };

// Waits for the child, looking at the quit and cancel flags and the
// time-out at least every 100 ms; the output is read as it comes.
Ending waitForChild(QProcess &proc, OutputReader &reader, const LiveRun &run, const ProcOptions &options)
{
    QElapsedTimer clock;
    clock.start();
    while (proc.state() != QProcess::NotRunning) {
        if (run.stop)
            return Ending::Stopped;
        if (options.cancel && options.cancel->load())
            return Ending::Cancelled;
        int wait = 100;
        if (options.timeoutMs > 0) {
            qint64 left = options.timeoutMs - clock.elapsed();
            if (left <= 0)
                return Ending::TimedOut;
            wait = int(std::min<qint64>(left, 100));
        }
        proc.waitForFinished(wait);
        reader.drain();
    }
    return Ending::Finished;
}

// Ends a run that must not go on: reaped, its outputs deleted. A gentle end
// asks the child to terminate and gives it the quit path's grace.
void endRun(QProcess &proc, OutputReader &reader, const QStringList &outputs, bool gently)
{
    if (gently) {
        int grace = 0;
        {
            std::lock_guard lock(runs().mutex);
            grace = runs().graceMs;
        }
        proc.terminate();
        proc.waitForFinished(grace);
    }
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(-1);
    }
    reader.finish();
    removeOutputs(outputs);
}

// Why a run was ended early, in the result.
void markEnded(ProcResult &r, Ending ending)
{
    switch (ending) {
    case Ending::Stopped:
        r.stopped = true;
        r.errorText = QStringLiteral("stopped: the program is quitting");
        break;
    case Ending::Cancelled:
        r.cancelled = true;
        r.errorText = QStringLiteral("cancelled");
        break;
    case Ending::TimedOut:
        r.timedOut = true;
        r.errorText = QStringLiteral("timed out");
        break;
    case Ending::Finished:
        break;
    }
}

// The exit code of a child that ended by itself.
void takeExit(const QProcess &proc, ProcResult &r)
{
    r.exitCode = proc.exitCode();
    if (proc.exitStatus() == QProcess::CrashExit) {
        // Ended by a signal: the code is minus the signal's number.
        r.crashed = true;
        r.errorText = proc.errorString();
        r.exitCode = -r.exitCode;
    }
}

} // namespace

ProcResult runProcess(const QString &program, const QStringList &args, const ProcOptions &options)
{
    ProcResult r;
    LiveRun run;
    run.outputs = options.outputs;
    if (!enlist(run)) {
        r.stopped = true;
        r.errorText = QStringLiteral("not started: the program is quitting");
        return r;
    }
    // Leaves the live set only after the child is reaped (QProcess, declared
    // later, is destroyed first) and its outputs are handled.
    const Unlist unlist{&run};

    QProcess proc;
    prepare(proc, program, args, options);
    if (options.cancel && options.cancel->load()) {
        markEnded(r, Ending::Cancelled);
        return r;
    }
    proc.start();
    if (!proc.waitForStarted(-1)) {
        r.errorText = proc.errorString();
        return r;
    }
    run.pid = proc.processId();
    r.started = true;

    OutputReader reader(proc, r, options);
    const Ending ending = waitForChild(proc, reader, run, options);
    if (ending != Ending::Finished) {
        // Quit and cancel let the child end gently; a time-out kills it.
        endRun(proc, reader, options.outputs, ending != Ending::TimedOut);
        markEnded(r, ending);
        return r;
    }
    reader.finish();
    takeExit(proc, r);
    return r;
}

void stopAllProcesses(int graceMs)
{
    Runs &rs = runs();
    std::unique_lock lock(rs.mutex);
    rs.quitting = true;
    rs.graceMs = std::max(0, graceMs);
    for (LiveRun *run : rs.live)
        run->stop = true;
    // Runners look at their flag at least every 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rs.graceMs + 3000);
    if (rs.changed.wait_until(lock, deadline, [&rs] { return rs.live.empty(); }))
        return;
    // A runner stuck elsewhere: its child is killed from here.
    for (LiveRun *run : rs.live) {
        if (const qint64 pid = run->pid; pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        removeOutputs(run->outputs);
    }
}

int liveProcesses()
{
    std::lock_guard lock(runs().mutex);
    return int(runs().live.size());
}

void registerQuitCleanup(std::function<void()> cleanup)
{
    if (!cleanup)
        return;
    std::lock_guard lock(runs().mutex);
    runs().cleanups.push_back(std::move(cleanup));
}

void runQuitCleanups()
{
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard lock(runs().mutex);
        todo.swap(runs().cleanups);
    }
    for (const auto &cleanup : todo) {
        try {
            cleanup();
        } catch (...) {
        }
    }
}
