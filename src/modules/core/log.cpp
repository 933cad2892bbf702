/*
 * Sends each record to standard error, then to the log file once initLog has opened one, then to
 * the hooks. The destinations and the hooks have separate locks, taken one after the other. Error
 * lines also go to the innermost ErrorCapture of the logging thread, which needs no lock because
 * the pointer to it is thread-local.
 */
#include "modules/core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

namespace {
struct Logger {
    QMutex mutex; // the destinations
    std::unique_ptr<QFile> file;
    // The hooks are called under their own lock, so removeLogHook waits for a
    // call in progress; recursive, so a hook may log.
    QRecursiveMutex hookMutex;
    std::map<int, LogHook> hooks;
    int nextHook = 1;
};

Logger &logger()
{
    static Logger l;
    return l;
}

void writeRecord(const QString &level, const QString &msg)
{
    Logger &l = logger();
    const QByteArray line = (formatLogRecord(level, msg) + '\n').toUtf8();
    {
        QMutexLocker lock(&l.mutex);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        if (l.file) {
            l.file->write(line);
            l.file->flush();
        }
    }
    // The destinations' lock is already released here: it is not recursive, so a hook that logs
    // would otherwise deadlock on it.
    QMutexLocker lock(&l.hookMutex);
    if (l.hooks.empty())
        return;
    const std::map<int, LogHook> hooks = l.hooks; // a hook may add or remove hooks
    for (const auto &[id, hook] : hooks)
        hook(level, msg);
}

// Head of this thread's chain of captures, linked outwards through m_outer; null when none is
// alive.
thread_local ErrorCapture *t_capture = nullptr;
} // namespace

QString formatLogRecord(const QString &level, const QString &msg)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))
           + QStringLiteral(" - ") + level + QStringLiteral(" - ") + msg;
}

void initLog(const QString &logPath)
{
    Logger &l = logger();
    QMutexLocker lock(&l.mutex);
    if (l.file)
        return;
    const QString name = QDate::currentDate().toString(QStringLiteral("yyyyMM")) + ".log";
    auto f = std::make_unique<QFile>(QDir(logPath).filePath(name));
    if (!QFileInfo(logPath).isDir() || !f->open(QIODevice::Append | QIODevice::WriteOnly))
        throw std::runtime_error("cannot open log file " + f->fileName().toStdString() + ": "
                                 + f->errorString().toStdString());
    // Stored only after a successful open, so a call that threw leaves no file behind and a later
    // call can try again.
    l.file = std::move(f);
}

void logInfo(const QString &msg)
{
    writeRecord(QStringLiteral("INFO"), msg);
}

void logError(const QString &msg)
{
    if (t_capture)
        t_capture->hear(msg);
    writeRecord(QStringLiteral("ERROR"), msg);
}

int addLogHook(LogHook hook)
{
    Logger &l = logger();
    QMutexLocker lock(&l.hookMutex);
    int id = l.nextHook++;
    l.hooks[id] = std::move(hook);
    return id;
}

void removeLogHook(int id)
{
    Logger &l = logger();
    QMutexLocker lock(&l.hookMutex);
    l.hooks.erase(id);
}

ErrorCapture::ErrorCapture() : m_outer(t_capture)
{
    t_capture = this;
}

ErrorCapture::~ErrorCapture()
{
    // Scopes must end in reverse order on the thread that made them. What the inner one heard is
    // not passed to the outer one.
    t_capture = m_outer;
}

QString shownReason(const QString &logLine, const QString &fallback)
{
    QString text = logLine.trimmed();
    if (text.isEmpty())
        return fallback;
    text.replace(QStringLiteral(" | "), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &l : lines) {
        l = l.trimmed();
        // A tooltip is no place for a whole report.
        if (l.size() > 300)
            l = l.left(299) + QChar(0x2026);
    }
    // Drops lines from the second on, keeping the first and the last seven: of ten lines, the
    // second and third go.
    while (lines.size() > 8)
        lines.removeAt(1);
    return lines.join(QLatin1Char('\n'));
}
