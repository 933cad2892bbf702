// The journal's own file: this process's journal and its lock in the journal
// folder, the clean-up after earlier runs at start and the removal of what is
// left at quit.
#include "modules/core/journal.h"
#include "modules/core/journal_p.h"

#include "modules/core/log.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal_detail {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Held while a file is put in place, so quitting never cuts a copy-back short.
QMutex &commitMutex()
{
    static QMutex m;
    return m;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Writable in the ordinary sense: the system grants it and the file (or
// folder) is not marked read-only. The second part matters for the
// superuser, whom the system grants everything.
bool writable(const QString &path, const struct stat &st, int extraMode)
{
    return ::access(native(path).constData(), W_OK | extraMode) == 0 && (st.st_mode & 0222) != 0;
}

} // namespace journal_detail

using namespace journal_detail;

namespace {

enum class CopyFailure { None, Read, Write };

// Writes the n bytes of buf, again after an interruption.
bool writeAll(int fd, const char *buf, ssize_t n)
{
    ssize_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, buf + done, size_t(n - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += w;
    }
    return true;
}

// Copies what is left to read of `in` into `out`; *total counts the bytes.
CopyFailure copyBytes(int in, int out, off_t *total)
{
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CopyFailure::Read;
        }
        if (n == 0)
            return CopyFailure::None;
        if (!writeAll(out, buf, n))
            return CopyFailure::Write;
        *total += n;
    }
}

} // namespace

namespace journal_detail {

// Copies the bytes of `from` into the existing file `to` (same inode):
// written over from the start, cut to length and flushed to disk.
bool copyContent(const QString &from, const QString &to, QString *error)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = QStringLiteral("cannot read ") + from + QStringLiteral(": ") + errnoText();
        return false;
    }
    const int out = ::open(native(to).constData(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        *error = QStringLiteral("cannot write ") + to + QStringLiteral(": ") + errnoText();
        ::close(in);
        return false;
    }
    auto cannotWrite = [&] {
        *error = QStringLiteral("cannot write ") + to + QStringLiteral(": ") + errnoText();
        return false;
    };
    off_t total = 0;
    const CopyFailure failure = copyBytes(in, out, &total);
    bool ok = failure == CopyFailure::None;
    if (failure == CopyFailure::Read)
        *error = QStringLiteral("cannot read ") + from + QStringLiteral(": ") + errnoText();
    else if (failure == CopyFailure::Write)
        cannotWrite();
    if (ok && ::ftruncate(out, total) != 0)
        ok = cannotWrite();
    if (ok && ::fsync(out) != 0)
        ok = cannotWrite();
    ::close(in);
    if (::close(out) != 0 && ok)
        ok = cannotWrite();
    return ok;
}

} // namespace journal_detail

namespace {

// What tells this process from one with the same number in another pid
// namespace (a sandbox, a container) or on another system sharing the
// folder: the namespace's inode and the boot's id (else the host name).
QString processTag()
{
    static const QString tag = [] {
        struct stat st {};
        const QString ns = ::stat("/proc/self/ns/pid", &st) == 0 ? QString::number(qulonglong(st.st_ino)) : QStringLiteral("0");
        QString boot;
        QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (f.open(QIODevice::ReadOnly))
            boot = QString::fromLatin1(f.readAll());
        if (boot.trimmed().isEmpty())
            boot = QSysInfo::machineHostName();
        QString clean;
        for (const QChar c : std::as_const(boot))
            if (c.isLetterOrNumber() && c.unicode() < 128)
                clean += c.toLower();
        return ns + QLatin1Char('-') + (clean.isEmpty() ? QStringLiteral("0") : clean);
    }();
    return tag;
}

// The name of this process's journal and lock, without their extension.
QString ownStem()
{
    return QString::number(::getpid()) + QLatin1Char('-') + processTag();
}

// The process number a journal name starts with: "<pid>-<tag>", or "<pid>"
// alone as earlier versions named them; 0 when the name is none of these.
qint64 pidOfStem(const QString &stem, QString *tag)
{
    const qsizetype dash = stem.indexOf(QLatin1Char('-'));
    bool ok = false;
    const qint64 pid = stem.left(dash).toLongLong(&ok);
    if (!ok || pid <= 0)
        return 0;
    *tag = dash < 0 ? QString() : stem.mid(dash + 1);
    if (dash >= 0 && tag->isEmpty())
        return 0;
    return pid;
}

// The lock file of a process's journal: held (flock) by the process while
// it lives, so the lock, not the process number, tells a live journal from
// a dead one.
QString lockFileOf(const QString &folder, const QString &stem)
{
    return QDir(folder).filePath(stem + QStringLiteral(".lock"));
}

// Same file as the descriptor: a lock file removed or replaced since it was
// opened does not count.
bool sameFile(int fd, const QString &path)
{
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::stat(native(path).constData(), &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

} // namespace

// ---- this process's journal -------------------------------------------------------

namespace journal_detail {

QString Journal::fileOf(const QString &stem) const
{
    return QDir(folder).filePath(stem + QStringLiteral(".journal"));
}

void Journal::lock()
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const QString file = lockFileOf(folder, ownStem());
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = ::open(native(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, file)) {
            lockFd = fd;
            return;
        }
        ::close(fd);
        ::usleep(10000);
    }
    logError(QStringLiteral("Temporary file journal: cannot lock ") + file);
}

void Journal::unlock()
{
    if (lockFd < 0)
        return;
    ::unlink(native(lockFileOf(folder, ownStem())).constData());
    ::close(lockFd);
    lockFd = -1;
}

void Journal::save()
{
    if (folder.isEmpty())
        return;
    const QString file = fileOf(ownStem());
    if (entries.isEmpty()) {
        QFile::remove(file);
        return;
    }
    QByteArray text;
    for (const Entry &e : std::as_const(entries)) {
        text += e.kind.toUtf8() + ' ' + e.path.toUtf8().toPercentEncoding();
        if (!e.target.isEmpty())
            text += ' ' + e.target.toUtf8().toPercentEncoding();
        text += '\n';
    }
    QSaveFile f(file);
    if (!QDir().mkpath(folder) || !f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        logError(QStringLiteral("Temporary file journal: cannot write ") + file + QStringLiteral(": ")
                 + f.errorString());
}

void Journal::add(const Entry &e)
{
    entries.append(e);
    save();
}

void Journal::remove(const QString &kind, const QString &path)
{
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].kind == kind && entries[i].path == path) {
            entries.removeAt(i);
            break;
        }
    save();
}

Journal &journal()
{
    static Journal j;
    return j;
}

QString identityOf(const QString &path, struct stat *st)
{
    struct stat own {};
    struct stat &s = st ? *st : own;
    const QByteArray p = native(path);
    if (::lstat(p.constData(), &s) != 0)
        return {};
    QString id = QString::number(qulonglong(s.st_dev)) + QLatin1Char(':') + QString::number(qulonglong(s.st_ino));
    struct statx x {};
    if (::statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &x) == 0
        && (x.stx_mask & STATX_BTIME) && x.stx_ino == s.st_ino)
        id += QLatin1Char(':') + QString::number(qlonglong(x.stx_btime.tv_sec) * 1000000000LL + x.stx_btime.tv_nsec);
    return id;
}

bool sameIdentity(const QString &recorded, const QString &now)
{
    if (recorded.isEmpty() || now.isEmpty())
        return false;
    if (recorded.count(QLatin1Char(':')) == 1)
        return now.section(QLatin1Char(':'), 0, 1) == recorded;
    return now == recorded;
}

void removeMade(const QList<Entry> &entries)
{
    for (int pass = 0; pass < 2; ++pass)
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            if (it->kind != KIND_MADE || it->target.isEmpty())
                continue;
            struct stat st {};
            if (!sameIdentity(it->target, identityOf(it->path, &st)))
                continue;
            if (pass == 0 && !S_ISDIR(st.st_mode)) {
                if (::unlink(native(it->path).constData()) == 0)
                    logInfo(QStringLiteral("Temporary file journal: removed the unfinished output ") + it->path);
            } else if (pass == 1 && S_ISDIR(st.st_mode)) {
                ::rmdir(native(it->path).constData()); // only when empty
            }
        }
}

bool quitting()
{
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    return j.closed;
}

void listCopying(const QString &backup, const QString &target)
{
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    j.add({KIND_COPYING, backup, target});
}

void unlistCopying(const QString &backup)
{
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    j.remove(KIND_COPYING, backup);
}

} // namespace journal_detail

// ---- journals of earlier runs -----------------------------------------------------

namespace {

// Only names this module makes are ever removed from a journal.
bool looksLikeOurs(const QString &path)
{
    static const QRegularExpression re(QStringLiteral("^\\..*\\.ka(tmp|bak)-[A-Za-z0-9]{6}"));
    return re.match(py::name(path)).hasMatch();
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// What earlier builds listed as outputs: only their folders, once empty.
void removeEarlierOutputs(const QList<Entry> &entries)
{
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->kind != KIND_OUTPUT)
            continue;
        const QFileInfo info(it->path);
        if (info.isDir() && !info.isSymLink())
            ::rmdir(native(it->path).constData()); // only when empty
    }
}

enum class Owner { Alive, Dead, Busy };

// Whether the process that wrote a journal still runs. Its lock decides. A
// journal without one goes by the process number where that means
// something here (an earlier version's, or one of this namespace), and is
// then cleaned under a lock taken for it. A dead owner's lock is held in
// *fd until its journal is cleaned.
Owner ownerOf(const QString &folder, const QString &stem, int *fd)
{
    *fd = -1;
    QString tag;
    const qint64 pid = pidOfStem(stem, &tag);
    const QString file = lockFileOf(folder, stem);
    int lock = ::open(native(file).constData(), O_RDWR | O_CLOEXEC);
    if (lock < 0) {
        if (errno != ENOENT || pid <= 0 || ((tag.isEmpty() || tag == processTag()) && processAlive(pid)))
            return Owner::Alive;
        lock = ::open(native(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0)
            return Owner::Alive;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return Owner::Alive;
    }
    if (!sameFile(lock, file)) {
        // Cleaned by another program meanwhile.
        ::close(lock);
        return Owner::Busy;
    }
    *fd = lock;
    return Owner::Dead;
}

// The lines of a journal file; false (logged) when it cannot be read.
bool readJournal(const QString &file, QList<Entry> *entries)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("Temporary file journal: cannot read ") + file + QStringLiteral(": ") + f.errorString());
        return false;
    }
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2)
            continue;
        Entry e{QString::fromUtf8(parts[0]), QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1])), {}};
        if (parts.size() > 2)
            e.target = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2]));
        entries->append(e);
    }
    return true;
}

// The copy-backs cut short: the original comes back from its backup. False
// when a backup could not be restored and stays (with its journal), so the
// original is never lost.
bool restoreCopyBacks(const QList<Entry> &entries)
{
    bool allRestored = true;
    for (const Entry &e : entries) {
        if (e.kind != KIND_COPYING || !looksLikeOurs(e.path) || !QFileInfo(e.path).isFile())
            continue;
        QString error;
        if (copyContent(e.path, e.target, &error)) {
            logInfo(QStringLiteral("Temporary file journal: restored ") + e.target + QStringLiteral(" from its backup"));
            ::unlink(native(e.path).constData());
        } else {
            logError(QStringLiteral("Temporary file journal: cannot restore ") + e.target + QStringLiteral(" from ")
                     + e.path + QStringLiteral(": ") + error);
            allRestored = false;
        }
    }
    return allRestored;
}

// The temporary files listed, but the backups that stay (`keepBackups`).
void removeTempFiles(const QList<Entry> &entries, bool keepBackups)
{
    for (const Entry &e : entries) {
        if (e.kind != KIND_TEMP || !looksLikeOurs(e.path))
            continue;
        if (keepBackups && std::any_of(entries.cbegin(), entries.cend(),
                                       [&](const Entry &c) { return c.kind == KIND_COPYING && c.path == e.path; }))
            continue;
        // Whatever stands under a name of ours but a folder (a link is
        // removed, never what it points to).
        const QFileInfo info(e.path);
        if ((info.exists() || info.isSymLink()) && (info.isSymLink() || !info.isDir())) {
            if (::unlink(native(e.path).constData()) == 0)
                logInfo(QStringLiteral("Temporary file journal: removed ") + e.path);
            else
                logError(QStringLiteral("Temporary file journal: cannot remove ") + e.path + QStringLiteral(": ")
                         + errnoText());
        }
    }
}

void removeTempDirs(const QList<Entry> &entries)
{
    for (const Entry &e : entries) {
        if (e.kind != KIND_TEMP_DIR || !looksLikeOurs(e.path))
            continue;
        const QFileInfo info(e.path);
        if (info.isDir() && !info.isSymLink()) {
            if (QDir(e.path).removeRecursively())
                logInfo(QStringLiteral("Temporary file journal: removed ") + e.path);
            else
                logError(QStringLiteral("Temporary file journal: cannot remove ") + e.path);
        }
    }
}

// Cleans up after one journal of an ended process.
void cleanJournal(const QString &file)
{
    QList<Entry> entries;
    if (!readJournal(file, &entries))
        return;
    const bool keep = !restoreCopyBacks(entries);
    removeTempFiles(entries, keep);
    removeTempDirs(entries);
    removeMade(entries);
    removeEarlierOutputs(entries);
    if (!keep)
        QFile::remove(file);
}

// Lets go of the lock of a dead process, held in fd. Removed while held, so
// a new process with this name never takes a lock on a file that is going
// away unnoticed.
void dropDeadLock(const QString &folder, const QString &stem, int fd)
{
    ::unlink(native(lockFileOf(folder, stem)).constData());
    ::close(fd);
}

// The journals in the folder whose process ended.
void cleanEndedJournals(Journal &j, const QString &folder)
{
    const QDir dir(folder);
    // Filtered by hand: a name filter compiles a pattern, which costs more
    // at start-up than the listing.
    const QString own = ownStem();
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (!name.endsWith(QLatin1String(".journal")))
            continue;
        const QString stem = name.chopped(8);
        QString tag;
        if (pidOfStem(stem, &tag) <= 0)
            continue;
        if (stem == own) {
            // An earlier process of this number and namespace, whose lock
            // this one holds; this one has written nothing yet.
            if (j.lockFd >= 0 && j.entries.isEmpty())
                cleanJournal(dir.filePath(name));
            continue;
        }
        int fd = -1;
        if (ownerOf(folder, stem, &fd) != Owner::Dead)
            continue;
        cleanJournal(dir.filePath(name));
        if (fd >= 0)
            dropDeadLock(folder, stem, fd);
    }
}

// Locks of processes that ended with nothing in progress.
void removeEndedLocks(const QString &folder)
{
    const QDir dir(folder);
    const QString own = ownStem();
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QString stem = name.endsWith(QLatin1String(".lock")) ? name.chopped(5) : QString();
        QString tag;
        if (stem.isEmpty() || pidOfStem(stem, &tag) <= 0 || stem == own
            || dir.exists(stem + QStringLiteral(".journal")))
            continue;
        int fd = -1;
        if (ownerOf(folder, stem, &fd) == Owner::Dead && fd >= 0)
            dropDeadLock(folder, stem, fd);
    }
}

} // namespace

// ---- start and quit ---------------------------------------------------------------

void initTempJournal(const QString &folder)
{
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.folder != folder) {
        if (!j.folder.isEmpty())
            QFile::remove(j.fileOf(ownStem()));
        j.unlock();
    }
    j.folder = folder;
    if (folder.isEmpty())
        return;
    if (j.lockFd < 0)
        j.lock();
    cleanEndedJournals(j, folder);
    removeEndedLocks(folder);
    j.save();
}

void removeLiveTempFiles()
{
    QMutexLocker commit(&commitMutex());
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    j.closed = true;
    for (const Entry &e : std::as_const(j.entries))
        if (e.kind == KIND_TEMP)
            ::unlink(native(e.path).constData());
        else if (e.kind == KIND_TEMP_DIR)
            QDir(e.path).removeRecursively();
    removeMade(j.entries);
    j.entries.clear();
    j.save();
    j.unlock();
}
