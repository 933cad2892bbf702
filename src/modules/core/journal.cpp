#include "modules/core/journal.h"
#include "modules/core/journal_p.h"

#include "modules/functions.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>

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
    bool ok = true;
    off_t total = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = QStringLiteral("cannot read ") + from + QStringLiteral(": ") + errnoText();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                *error = QStringLiteral("cannot write ") + to + QStringLiteral(": ") + errnoText();
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
        total += n;
    }
    if (ok && ::ftruncate(out, total) != 0) {
        *error = QStringLiteral("cannot write ") + to + QStringLiteral(": ") + errnoText();
        ok = false;
    }
    if (ok && ::fsync(out) != 0) {
        *error = QStringLiteral("cannot write ") + to + QStringLiteral(": ") + errnoText();
        ok = false;
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        *error = QStringLiteral("cannot write ") + to + QStringLiteral(": ") + errnoText();
        ok = false;
    }
    return ok;
}

} // namespace journal_detail

using namespace journal_detail;

namespace {

const QString KIND_TEMP = QStringLiteral("temp");
const QString KIND_TEMP_DIR = QStringLiteral("tempdir");
const QString KIND_COPYING = QStringLiteral("copying"); // backup, target
// A file or folder a job put under its final name and has not kept yet,
// with its identity ("<device>:<inode>"): removed only while it is still
// that file.
const QString KIND_MADE = QStringLiteral("made");
// What earlier builds listed before anything was there: the name only, so
// the file under it may be another program's. Folders left empty go; files
// stay.
const QString KIND_OUTPUT = QStringLiteral("output");

struct Entry {
    QString kind;
    QString path;
    QString target;
    bool operator==(const Entry &) const = default;
};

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

// Journal of this process: one file per process in the journal folder.
struct Journal {
    QMutex mutex;
    QString folder;
    QList<Entry> entries;
    bool closed = false;
    int lockFd = -1;

    QString fileOf(const QString &stem) const { return QDir(folder).filePath(stem + QStringLiteral(".journal")); }

    // Takes this process's lock in the folder, waiting a little for a
    // cleaner of an earlier process with the same number to finish.
    void lock()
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
    void unlock()
    {
        if (lockFd < 0)
            return;
        ::unlink(native(lockFileOf(folder, ownStem())).constData());
        ::close(lockFd);
        lockFd = -1;
    }

    // Called with the mutex held.
    void save()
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
    void add(const Entry &e)
    {
        entries.append(e);
        save();
    }
    void remove(const QString &kind, const QString &path)
    {
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].kind == kind && entries[i].path == path) {
                entries.removeAt(i);
                break;
            }
        save();
    }
};

Journal &journal()
{
    static Journal j;
    return j;
}

RenameFallback g_fallback = RenameFallback::None;

// The identity of what is under `path` (a link itself, not what it points
// to), as the journal writes it: "<device>:<inode>", and ":<birth time in
// ns>" where the file system keeps one, so an inode number used again for
// another file does not pass for ours. "" when nothing is there.
QString identityOf(const QString &path, struct stat *st = nullptr)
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

// Whether `recorded` (as identityOf writes it; an identity without a birth
// time compares device and inode only) names what `now` names.
bool sameIdentity(const QString &recorded, const QString &now)
{
    if (recorded.isEmpty() || now.isEmpty())
        return false;
    if (recorded.count(QLatin1Char(':')) == 1)
        return now.section(QLatin1Char(':'), 0, 1) == recorded;
    return now == recorded;
}

// Removes what a job made while it is still what the journal says: files
// first (latest first), then folders left empty.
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

// Renames a file or folder to `to` only when nothing is there (EEXIST
// otherwise), also against another program doing the same at once. Called
// with the journal's mutex held. A file system without the flag gets a
// link, which fails the same way, and the temporary name goes after; where
// the source is left (*sourceLeft) it stays in the journal. Without links
// (or for a folder) an empty file or folder made under the name first
// holds it, listed while it is there, and the rename replaces only that.
int renameNoReplace(Journal &j, const QString &from, const QString &to, bool *sourceLeft = nullptr)
{
    if (sourceLeft)
        *sourceLeft = false;
    const QByteArray f = native(from), t = native(to);
    if (g_fallback == RenameFallback::None) {
        if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
    }
    struct stat st {};
    if (::lstat(f.constData(), &st) != 0)
        return -1;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && g_fallback != RenameFallback::Placeholder) {
        if (::link(f.constData(), t.constData()) == 0) {
            const bool gone = g_fallback != RenameFallback::LinkKeepsSource && ::unlink(f.constData()) == 0;
            if (!gone) {
                logError(QStringLiteral("Temporary file journal: cannot remove ") + from + QStringLiteral(": ")
                         + (g_fallback == RenameFallback::LinkKeepsSource ? QStringLiteral("kept for a test") : errnoText()));
                if (sourceLeft)
                    *sourceLeft = true;
            }
            return 0;
        }
        if (errno == EEXIST)
            return -1;
    }
    if (folder) {
        if (::mkdir(t.constData(), 0700) != 0)
            return -1;
    } else {
        const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        ::close(fd);
    }
    const Entry held{KIND_MADE, QFileInfo(to).absoluteFilePath(), identityOf(to)};
    j.add(held);
    int rc = ::rename(f.constData(), t.constData());
    const int err = errno;
    if (rc != 0) {
        // Still ours only when nothing was put into it meanwhile.
        removeMade({held});
        errno = err == ENOTEMPTY ? EEXIST : err;
    }
    j.entries.removeOne(held);
    j.save();
    return rc;
}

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

// Cleans up after one journal of an ended process.
void cleanJournal(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("Temporary file journal: cannot read ") + file + QStringLiteral(": ") + f.errorString());
        return;
    }
    QList<Entry> entries;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2)
            continue;
        Entry e{QString::fromUtf8(parts[0]), QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1])), {}};
        if (parts.size() > 2)
            e.target = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2]));
        entries.append(e);
    }
    f.close();
    bool keep = false;
    // First the copy-backs cut short: the original comes back from its backup.
    for (const Entry &e : std::as_const(entries)) {
        if (e.kind != KIND_COPYING || !looksLikeOurs(e.path) || !QFileInfo(e.path).isFile())
            continue;
        QString error;
        if (copyContent(e.path, e.target, &error)) {
            logInfo(QStringLiteral("Temporary file journal: restored ") + e.target + QStringLiteral(" from its backup"));
            ::unlink(native(e.path).constData());
        } else {
            // The backup stays, so the original is never lost.
            logError(QStringLiteral("Temporary file journal: cannot restore ") + e.target + QStringLiteral(" from ")
                     + e.path + QStringLiteral(": ") + error);
            keep = true;
        }
    }
    for (const Entry &e : std::as_const(entries)) {
        if (e.kind != KIND_TEMP || !looksLikeOurs(e.path))
            continue;
        if (keep && std::any_of(entries.cbegin(), entries.cend(),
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
    for (const Entry &e : std::as_const(entries)) {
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
    removeMade(entries);
    removeEarlierOutputs(entries);
    if (!keep)
        QFile::remove(file);
}

} // namespace

QString tempJournalFolder()
{
    return QDir(PROFILEPATH()).filePath(QStringLiteral("KaJournal"));
}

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
        if (fd >= 0) {
            // Removed while held, so a new process with this name never
            // takes a lock on a file that is going away unnoticed.
            ::unlink(native(lockFileOf(folder, stem)).constData());
            ::close(fd);
        }
    }
    // Locks of processes that ended with nothing in progress.
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QString stem = name.endsWith(QLatin1String(".lock")) ? name.chopped(5) : QString();
        QString tag;
        if (stem.isEmpty() || pidOfStem(stem, &tag) <= 0 || stem == own
            || dir.exists(stem + QStringLiteral(".journal")))
            continue;
        int fd = -1;
        if (ownerOf(folder, stem, &fd) == Owner::Dead && fd >= 0) {
            ::unlink(native(lockFileOf(folder, stem)).constData());
            ::close(fd);
        }
    }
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

// ---- temporary files ------------------------------------------------------------

QString tempFileName(const QString &name, const QString &tag, int maxBytes)
{
    const auto [stem, ext] = py::splitext(name);
    const QString fixed = QStringLiteral(".") + tag + QStringLiteral("-XXXXXX") + ext;
    const int room = maxBytes - 1 - int(fixed.toUtf8().size());
    QString cut = stem;
    while (!cut.isEmpty() && int(cut.toUtf8().size()) > room) {
        cut.chop(1);
        if (!cut.isEmpty() && cut.back().isHighSurrogate())
            cut.chop(1);
    }
    return QStringLiteral(".") + cut + fixed;
}

JournaledTemp::JournaledTemp(const QString &folder, const QString &name, const QString &tag)
{
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.closed) {
        m_error = QStringLiteral("the program is quitting");
        return;
    }
    QTemporaryFile tmp(QDir(folder).filePath(tempFileName(name, tag)));
    tmp.setAutoRemove(false);
    if (!tmp.open()) {
        m_error = QStringLiteral("cannot create a temporary file in ") + folder + QStringLiteral(": ")
                  + tmp.errorString();
        return;
    }
    m_path = tmp.fileName();
    tmp.close();
    j.add({KIND_TEMP, m_path, {}});
}

JournaledTemp::~JournaledTemp()
{
    if (m_path.isEmpty())
        return;
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    QFile::remove(m_path);
    j.remove(KIND_TEMP, m_path);
}

std::unique_ptr<JournaledTemp> JournaledTemp::adopt(const QString &path)
{
    std::unique_ptr<JournaledTemp> t(new JournaledTemp);
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.closed) {
        t->m_error = QStringLiteral("the program is quitting");
        return t;
    }
    t->m_path = path;
    j.add({KIND_TEMP, path, {}});
    return t;
}

void JournaledTemp::release()
{
    if (m_path.isEmpty())
        return;
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    j.remove(KIND_TEMP, m_path);
    m_path.clear();
}

JournaledTempDir::JournaledTempDir(const QString &folder, const QString &name, const QString &tag)
{
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.closed) {
        m_error = QStringLiteral("the program is quitting");
        return;
    }
    const QString pattern = tempFileName(name, tag);
    const qsizetype at = pattern.lastIndexOf(QStringLiteral("XXXXXX"));
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString random;
        for (int i = 0; i < 6; ++i)
            random += QLatin1Char(chars[QRandomGenerator::global()->bounded(int(sizeof chars) - 1)]);
        const QString path = QDir(folder).filePath(QString(pattern).replace(at, 6, random));
        if (::mkdir(native(path).constData(), 0777) == 0) {
            m_path = path;
            j.add({KIND_TEMP_DIR, m_path, {}});
            return;
        }
        if (errno != EEXIST)
            break;
    }
    m_reason = errnoText();
    m_error = QStringLiteral("cannot create a temporary folder in ") + folder + QStringLiteral(": ") + m_reason;
}

JournaledTempDir::~JournaledTempDir()
{
    remove();
}

void JournaledTempDir::remove()
{
    if (m_path.isEmpty())
        return;
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    QDir(m_path).removeRecursively();
    j.remove(KIND_TEMP_DIR, m_path);
    m_path.clear();
}

bool JournaledTempDir::commit(const QString &target)
{
    if (m_path.isEmpty()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("no folder to put in place");
        return false;
    }
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.closed) {
        m_error = QStringLiteral("the program is quitting");
        return false;
    }
    // Never over anything, not even an empty folder.
    if (renameNoReplace(j, m_path, target) != 0) {
        m_error = QStringLiteral("cannot rename ") + m_path + QStringLiteral(" to ") + target + QStringLiteral(": ")
                  + errnoText();
        return false;
    }
    j.remove(KIND_TEMP_DIR, m_path);
    m_path.clear();
    return true;
}

bool JournaledTemp::renameTo(const QString &target, QString *error, QString *finalPath, IfTaken ifTaken,
                             JobOutputs *outputs)
{
    if (m_path.isEmpty()) {
        *error = m_error.isEmpty() ? QStringLiteral("no temporary file") : m_error;
        return false;
    }
    // Never while quitting: the clean-up that removes what is not finished
    // either runs before (and this refuses) or after (and finds it done).
    QMutexLocker commit(&commitMutex());
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.closed) {
        *error = QStringLiteral("the program is quitting");
        return false;
    }
    const QString wanted = QFileInfo(target).absoluteFilePath();
    // A temporary file of ours (a job written into another's temporary file).
    const bool ours = std::any_of(j.entries.cbegin(), j.entries.cend(), [&](const Entry &e) {
        return e.kind == KIND_TEMP && e.path != m_path && QFileInfo(e.path).absoluteFilePath() == wanted;
    });
    // An output of a job that may still fail enters the journal under the
    // name it is about to take, with the file's identity, before it takes
    // it: a kill at any moment leaves listed only a name whose file, if it
    // is that one, is ours.
    const QString identity = outputs ? identityOf(m_path) : QString();
    if (outputs && identity.isEmpty()) {
        *error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + errnoText();
        return false;
    }
    Entry made;
    auto listAs = [&](const QString &name) {
        if (!outputs)
            return;
        j.entries.removeOne(made);
        made = Entry{KIND_MADE, QFileInfo(name).absoluteFilePath(), identity};
        j.add(made);
    };
    QString name = target;
    bool sourceLeft = false;
    listAs(name);
    int rc = ours || ifTaken == IfTaken::Replace ? ::rename(native(m_path).constData(), native(name).constData())
                                                 : renameNoReplace(j, m_path, name, &sourceLeft);
    QStringList reserved;
    for (int tries = 0; rc != 0 && errno == EEXIST && ifTaken == IfTaken::NextFreeName && tries < 1000; ++tries) {
        // The next free name of what the output was planned from.
        name = nextFreeFileName(target);
        reserved << name;
        listAs(name);
        rc = renameNoReplace(j, m_path, name, &sourceLeft);
    }
    const int err = errno;
    // On disk now (or failed): the disk keeps the name from here on.
    for (const QString &r : std::as_const(reserved))
        releaseName(r);
    if (rc != 0 && outputs) {
        j.entries.removeOne(made);
        j.save();
    }
    if (rc != 0 && err == EEXIST && ifTaken == IfTaken::KeepTheirs) {
        // The file there holds what ours would.
        ::unlink(native(m_path).constData());
    } else if (rc != 0) {
        errno = err;
        *error = QStringLiteral("cannot rename ") + m_path + QStringLiteral(" to ") + name + QStringLiteral(": ")
                 + errnoText();
        return false;
    } else if (name != target) {
        logInfo(QStringLiteral("Another program took the name ") + target + QStringLiteral(" meanwhile; the output is ")
                + name);
    }
    if (rc == 0 && outputs)
        outputs->m_made.append({made.path, made.target});
    noteCommittedName(target, name);
    if (finalPath)
        *finalPath = rc == 0 ? name : target;
    // A temporary name the rename left (a link made instead) stays listed,
    // so it goes at quit or at the next start.
    if (!sourceLeft)
        j.remove(KIND_TEMP, m_path);
    m_path.clear();
    return true;
}

// ---- outputs in progress --------------------------------------------------------

JobOutputs::~JobOutputs()
{
    removeAll();
    // What still holds another program's files stays, and leaves the journal.
    keep();
}

void JobOutputs::removeAll()
{
    if (m_made.isEmpty())
        return;
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    QList<Entry> mine;
    for (const Made &m : std::as_const(m_made))
        mine.append({KIND_MADE, m.path, m.identity});
    removeMade(mine);
    // A folder that still holds files (temporary ones of the job that go
    // later, or another program's) stays listed, and is tried again.
    QList<Made> left;
    for (const Made &m : std::as_const(m_made)) {
        if (sameIdentity(m.identity, identityOf(m.path)))
            left.append(m);
        else
            j.entries.removeOne(Entry{KIND_MADE, m.path, m.identity});
    }
    m_made = left;
    j.save();
}

void JobOutputs::keep()
{
    if (m_made.isEmpty())
        return;
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    for (const Made &m : std::as_const(m_made))
        j.entries.removeOne(Entry{KIND_MADE, m.path, m.identity});
    m_made.clear();
    j.save();
}

QStringList JobOutputs::paths() const
{
    QStringList all;
    for (const Made &m : std::as_const(m_made))
        all << m.path;
    return all;
}

OutputFolder::OutputFolder(const QString &folder) : m_path(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
    const QString &path = m_path;
    if (QFileInfo(path).isDir())
        return;
    auto failed = [&](const QString &why) {
        m_valid = false;
        m_error = QStringLiteral("cannot create the folder ") + path + QStringLiteral(": ") + why;
    };
    // The folders above it are the user's to keep; the folder itself is
    // made hidden and takes its name as a file would, so a kill leaves none.
    const QString parent = QFileInfo(QFileInfo(path).absoluteFilePath()).path();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(native(parent).toStdString()), ec);
    if (ec) {
        failed(QString::fromLocal8Bit(ec.message().c_str()));
        return;
    }
    JournaledTempDir made(parent, QFileInfo(path).fileName(), QStringLiteral("katmp"));
    if (!made.isValid()) {
        failed(made.m_reason.isEmpty() ? made.errorString() : made.m_reason);
        return;
    }
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.closed) {
        failed(QStringLiteral("the program is quitting"));
        return;
    }
    const Entry entry{KIND_MADE, QFileInfo(path).absoluteFilePath(), identityOf(made.m_path)};
    j.add(entry);
    if (renameNoReplace(j, made.m_path, path) == 0) {
        j.remove(KIND_TEMP_DIR, made.m_path);
        made.m_path.clear();
        m_outputs.m_made.append({entry.path, entry.target});
        return;
    }
    const int err = errno;
    j.entries.removeOne(entry);
    j.save();
    // Made by another program meanwhile: used as a folder that was there.
    if (err == EEXIST && QFileInfo(path).isDir())
        return;
    errno = err;
    failed(errnoText());
}

bool OutputFolder::fail()
{
    m_outputs.removeAll();
    return false;
}

// ---- files beside their target -------------------------------------------------

SideFile::SideFile(const QString &target) : m_target(target)
{
    const QFileInfo info(target);
    m_temp = std::make_unique<JournaledTemp>(info.absolutePath(), info.fileName(), QStringLiteral("katmp"));
    if (m_temp->isValid())
        m_path = m_temp->path();
    else
        m_error = m_temp->errorString();
}

SideFile::~SideFile() = default;

bool SideFile::commit(IfTaken ifTaken, JobOutputs *outputs)
{
    if (m_path.isEmpty())
        return false;
    const QFileInfo target(m_target);
    QFile::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                               | QFileDevice::ReadOther;
    if (target.exists())
        perms = target.permissions();
    QFile::setPermissions(m_path, perms);
    QString error;
    if (!m_temp->renameTo(m_target, &error, &m_final, ifTaken, outputs)) {
        m_error = QStringLiteral("cannot write ") + m_target + QStringLiteral(": ") + error;
        return false;
    }
    m_path.clear();
    return true;
}

QString notSmallerReason(const QString &input, const QString &written)
{
    const qint64 before = QFileInfo(input).size();
    const qint64 after = QFileInfo(written).size();
    if (after < before)
        return {};
    return QStringLiteral("the output (") + formatBytes(after)
           + (after == before ? QStringLiteral(") is the same size as the input (")
                              : QStringLiteral(") is larger than the input ("))
           + formatBytes(before) + QStringLiteral(")");
}

// ---- for the in-place edits ------------------------------------------------------

void setRenameFallbackForTests(RenameFallback fallback)
{
    g_fallback = fallback;
}

namespace journal_detail {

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
