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

QString reportText(const QByteArray &bytes)
{
    QString t = QString::fromUtf8(bytes);
    t.remove(QChar::ReplacementCharacter);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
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

bool statusLine(const QString &line)
{
    return line.contains(QStringLiteral("time=")) && line.contains(QStringLiteral("size="));
}
} // namespace

QString failureReason(const QString &report, int maxLines)
{
    QStringList lines;
    for (const QString &l : report.split('\n')) {
        const QString t = l.trimmed();
        if (!t.isEmpty() && !statusLine(t))
            lines << t;
    }
    if (lines.isEmpty())
        return {};
    // The lines that say why, then the last line (often only "Conversion
    // failed!"), at most maxLines in all, in the report's order.
    QStringList why;
    for (int i = 0; i < lines.size() - 1; ++i)
        if (saysWhy(lines[i]) && !why.contains(lines[i]))
            why << lines[i];
    while (why.size() > maxLines - 1)
        why.removeFirst();
    why << lines.last();
    return why.join(QStringLiteral(" | "));
}

QString runFailure(const ProcResult &r)
{
    if (!r.started)
        return r.describe();
    const QString reason = failureReason(reportText(r.err));
    return r.describe() + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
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

ProcResult runProcess(const QString &program, const QStringList &args, const ProcOptions &options)
{
    ProcResult r;
    LiveRun run;
    run.outputs = options.outputs;
    {
        std::lock_guard lock(runs().mutex);
        if (runs().quitting) {
            r.stopped = true;
            r.errorText = QStringLiteral("not started: the program is quitting");
            return r;
        }
        runs().live.insert(&run);
    }
    // Leaves the live set only after the child is reaped (QProcess, declared
    // later, is destroyed first) and its outputs are handled.
    struct Unlist {
        LiveRun *run;
        ~Unlist()
        {
            std::lock_guard lock(runs().mutex);
            runs().live.erase(run);
            runs().changed.notify_all();
        }
    } unlist{&run};

    QProcess proc;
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

    if (options.cancel && options.cancel->load()) {
        r.cancelled = true;
        r.errorText = QStringLiteral("cancelled");
        return r;
    }
    proc.start();
    if (!proc.waitForStarted(-1)) {
        r.errorText = proc.errorString();
        return r;
    }
    run.pid = proc.processId();
    r.started = true;

    LineSplitter splitter(options.onLine);
    const bool splitOut = options.lines == ProcOptions::Lines::Stdout || merged;
    const bool splitErr = options.lines == ProcOptions::Lines::Stderr;
    auto drain = [&] {
        QByteArray o = proc.readAllStandardOutput();
        if (!o.isEmpty()) {
            r.out += o;
            if (splitOut)
                splitter.feed(o);
        }
        if (!merged) {
            QByteArray e = proc.readAllStandardError();
            if (!e.isEmpty()) {
                r.err += e;
                if (splitErr)
                    splitter.feed(e);
            }
        }
    };
    // Ends a run that must not go on: reaped, its outputs deleted.
    auto endRun = [&](bool gently) {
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
        drain();
        splitter.finish();
        removeOutputs(options.outputs);
    };

    QElapsedTimer clock;
    clock.start();
    while (proc.state() != QProcess::NotRunning) {
        if (run.stop) {
            endRun(true);
            r.stopped = true;
            r.errorText = QStringLiteral("stopped: the program is quitting");
            return r;
        }
        if (options.cancel && options.cancel->load()) {
            endRun(true);
            r.cancelled = true;
            r.errorText = QStringLiteral("cancelled");
            return r;
        }
        int wait = 100;
        if (options.timeoutMs > 0) {
            qint64 left = options.timeoutMs - clock.elapsed();
            if (left <= 0) {
                endRun(false);
                r.timedOut = true;
                r.errorText = QStringLiteral("timed out");
                return r;
            }
            wait = int(std::min<qint64>(left, 100));
        }
        proc.waitForFinished(wait);
        drain();
    }
    drain();
    splitter.finish();
    r.exitCode = proc.exitCode();
    if (proc.exitStatus() == QProcess::CrashExit) {
        // Ended by a signal: the code is minus the signal's number.
        r.crashed = true;
        r.errorText = proc.errorString();
        r.exitCode = -r.exitCode;
    }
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
