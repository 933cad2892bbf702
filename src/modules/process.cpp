/*
 * Runs a child process to its end on the calling thread, collecting its output and handing over
 * lines while it is still running. runProcess waits in short steps and after each one drains the
 * new bytes into the result and, for the chosen channel, into a LineSplitter that calls the sink.
 * One splitter serves the whole run, so a line cut between two reads is joined again, and finish()
 * has to follow the last feed() to deliver a line without a terminator.
 */
#include "modules/process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

void LineSplitter::emitLine(const QByteArray &bytes)
{
    QString line = QString::fromUtf8(bytes);
    // Decoding waits for the whole line, so a character whose bytes span two chunks survives; a
    // U+FFFD really present in the output is dropped too.
    line.remove(QChar::ReplacementCharacter);
    if (m_sink)
        m_sink(line);
}

void LineSplitter::feed(const QByteArray &chunk)
{
    for (char c : chunk) {
        // The flag outlives the chunk: "ab\r" then "\ncd\n" gives "ab" and "cd", without an empty
        // line between them.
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

QString ProcResult::describe() const
{
    if (!started)
        return errorText.isEmpty() ? QStringLiteral("program did not start") : errorText;
    if (timedOut)
        return QStringLiteral("timed out");
    if (crashed)
        return QStringLiteral("program crashed");
    return QStringLiteral("exit code %1").arg(exitCode);
}

ProcResult runProcess(const QString &program, const QStringList &args, const ProcOptions &options)
{
    ProcResult r;
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    // A child that reads its input gets end of file at once instead of blocking.
    proc.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDir.isEmpty())
        proc.setWorkingDirectory(options.workingDir);
    const bool merged = options.lines == ProcOptions::Lines::Merged;
    proc.setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);

    proc.start();
    if (!proc.waitForStarted(-1)) {
        r.errorText = proc.errorString();
        return r;
    }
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

    QElapsedTimer clock;
    clock.start();
    while (proc.state() != QProcess::NotRunning) {
        int wait = 100;
        if (options.timeoutMs > 0) {
            qint64 left = options.timeoutMs - clock.elapsed();
            if (left <= 0) {
                proc.kill();
                // The child must be gone before the last drain and the deletions, or it could
                // still write to those files.
                proc.waitForFinished(-1);
                drain();
                r.timedOut = true;
                r.errorText = QStringLiteral("timed out");
                for (const QString &f : options.removeOnTimeout)
                    QFile::remove(f);
                splitter.finish();
                return r;
            }
            // Near the deadline the step shrinks: 250 ms left waits 100, 40 ms left waits 40.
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
