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
const QString KIND_OUTPUT = QStringLiteral("output");   // made under its final name, not kept yet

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

// Renames a file to `to` only when nothing is there (EEXIST otherwise), also
// against another program doing the same at once. A file system without the
// flag gets a link, which fails the same way, else a look first.
int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = native(from), t = native(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    struct stat st {};
    if (::lstat(t.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(f.constData(), t.constData());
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

// Files and folders made under their final names by a job that never ended:
// files first (latest first), then folders that are left empty.
void removeOutputs(const QList<Entry> &entries)
{
    for (int pass = 0; pass < 2; ++pass)
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            if (it->kind != KIND_OUTPUT)
                continue;
            const QFileInfo info(it->path);
            if (pass == 0 && (info.isFile() || info.isSymLink())) {
                if (::unlink(native(it->path).constData()) == 0)
                    logInfo(QStringLiteral("Temporary file journal: removed the unfinished output ") + it->path);
            } else if (pass == 1 && info.isDir() && !info.isSymLink()) {
                ::rmdir(native(it->path).constData()); // only when empty
            }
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
    removeOutputs(entries);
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
    removeOutputs(j.entries);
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
    m_error = QStringLiteral("cannot create a temporary folder in ") + folder + QStringLiteral(": ") + errnoText();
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
    if (renameNoReplace(m_path, target) != 0) {
        m_error = QStringLiteral("cannot rename ") + m_path + QStringLiteral(" to ") + target + QStringLiteral(": ")
                  + errnoText();
        return false;
    }
    j.remove(KIND_TEMP_DIR, m_path);
    m_path.clear();
    return true;
}

bool JournaledTemp::renameTo(const QString &target, QString *error, QString *finalPath, IfTaken ifTaken)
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
    QString name = target;
    int rc = ours || ifTaken == IfTaken::Replace ? ::rename(native(m_path).constData(), native(name).constData())
                                                 : renameNoReplace(m_path, name);
    QStringList reserved;
    for (int tries = 0; rc != 0 && errno == EEXIST && ifTaken == IfTaken::NextFreeName && tries < 1000; ++tries) {
        name = genUniqueFileName(target);
        reserved << name;
        rc = renameNoReplace(m_path, name);
    }
    const int err = errno;
    // On disk now (or failed): the disk keeps the name from here on.
    for (const QString &r : std::as_const(reserved))
        releaseName(r);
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
        // A declared output follows its file.
        const QString got = QFileInfo(name).absoluteFilePath();
        for (Entry &e : j.entries)
            if (e.kind == KIND_OUTPUT && e.path == wanted)
                e.path = got;
    }
    noteCommittedName(target, name);
    if (finalPath)
        *finalPath = name;
    j.remove(KIND_TEMP, m_path);
    m_path.clear();
    return true;
}

// ---- outputs in progress --------------------------------------------------------

JobOutputs::~JobOutputs()
{
    if (m_paths.isEmpty())
        return;
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    QList<Entry> mine;
    for (const QString &p : std::as_const(m_paths))
        mine.append({KIND_OUTPUT, QFileInfo(committedName(p)).absoluteFilePath(), {}});
    removeOutputs(mine);
    for (const Entry &e : std::as_const(mine))
        j.entries.removeOne(e);
    j.save();
}

bool JobOutputs::declare(const QString &path)
{
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    if (j.closed)
        return false;
    const QString abs = QFileInfo(path).absoluteFilePath();
    m_paths.append(abs);
    j.add({KIND_OUTPUT, abs, {}});
    return true;
}

void JobOutputs::keep()
{
    if (m_paths.isEmpty())
        return;
    Journal &j = journal();
    QMutexLocker lock(&j.mutex);
    for (const QString &p : std::as_const(m_paths))
        j.entries.removeOne(Entry{KIND_OUTPUT, QFileInfo(committedName(p)).absoluteFilePath(), {}});
    m_paths.clear();
    j.save();
}

OutputFolder::OutputFolder(const QString &path) : m_path(path), m_existed(QFileInfo(path).isDir())
{
    if (!m_existed)
        m_valid = m_outputs.declare(path) && QDir().mkpath(path);
}

bool OutputFolder::fail()
{
    if (!m_existed) {
        rmDir(m_path);
    } else {
        for (const QString &f : std::as_const(m_written))
            QFile::remove(f);
    }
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

bool SideFile::commit(IfTaken ifTaken)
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
    if (!m_temp->renameTo(m_target, &error, &m_final, ifTaken)) {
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
