// The files the journal lists: temporary files and folders, outputs put in
// place by name, the folders of a job's outputs and files beside their
// target. The journal's own file is kept by journalstore.cpp.
#include "modules/core/journal.h"
#include "modules/core/journal_p.h"

#include "modules/core/files.h"
#include "modules/core/log.h"
#include "modules/core/names.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cerrno>
#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace journal_detail;

namespace {

RenameFallback g_fallback = RenameFallback::None;

// renameat2 without replacing: 0 done, -1 failed (errno), 1 where the file
// system has no such flag.
int renameExclusive(const QByteArray &f, const QByteArray &t)
{
    if (g_fallback != RenameFallback::None)
        return 1;
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno == EINVAL || errno == ENOSYS ? 1 : -1;
}

// A link under the new name, then the old name goes (where it stays,
// *sourceLeft): 0 done, -1 failed (errno, EEXIST when the name is taken),
// 1 where the file system has no links.
int renameThroughLink(const QString &from, const QByteArray &f, const QByteArray &t, bool *sourceLeft)
{
    if (::link(f.constData(), t.constData()) != 0)
        return errno == EEXIST ? -1 : 1;
    const bool gone = g_fallback != RenameFallback::LinkKeepsSource && ::unlink(f.constData()) == 0;
    if (!gone) {
        logError(QStringLiteral("Temporary file journal: cannot remove ") + from + QStringLiteral(": ")
                 + (g_fallback == RenameFallback::LinkKeepsSource ? QStringLiteral("kept for a test") : errnoText()));
        if (sourceLeft)
            *sourceLeft = true;
    }
    return 0;
}

// An empty file or folder made under the name first holds it, listed while
// it is there, and the rename replaces only that: 0 done, -1 failed (errno).
int renameOverPlaceholder(Journal &j, const QString &to, const QByteArray &f, const QByteArray &t, bool folder)
{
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
    const int rc = ::rename(f.constData(), t.constData());
    int err = errno;
    if (rc != 0) {
        // Still ours only when nothing was put into it meanwhile.
        removeMade({held});
        err = err == ENOTEMPTY ? EEXIST : err;
    }
    j.entries.removeOne(held);
    j.save();
    errno = err;
    return rc;
}

// Renames a file or folder to `to` only when nothing is there (EEXIST
// otherwise), also against another program doing the same at once. Called
// with the journal's mutex held. A file system without the flag gets a
// link, which fails the same way, and the temporary name goes after; where
// the source is left (*sourceLeft) it stays in the journal. Without links
// (or for a folder) a placeholder holds the name.
int renameNoReplace(Journal &j, const QString &from, const QString &to, bool *sourceLeft = nullptr)
{
    if (sourceLeft)
        *sourceLeft = false;
    const QByteArray f = native(from), t = native(to);
    if (const int rc = renameExclusive(f, t); rc <= 0)
        return rc;
    struct stat st {};
    if (::lstat(f.constData(), &st) != 0)
        return -1;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && g_fallback != RenameFallback::Placeholder)
        if (const int rc = renameThroughLink(from, f, t, sourceLeft); rc <= 0)
            return rc;
    return renameOverPlaceholder(j, to, f, t, folder);
}

// A job's output enters the journal under the name it is about to take,
// with the file's identity, before it takes it: a kill at any moment leaves
// listed only a name whose file, if it is that one, is ours. Nothing is
// listed without `outputs`.
class MadeListing {
public:
    MadeListing(Journal &j, const JobOutputs *outputs, QString identity)
        : m_j(j), m_on(outputs != nullptr), m_identity(std::move(identity)) {}
    const QString &identity() const { return m_identity; }
    const Entry &entry() const { return m_made; }
    void listAs(const QString &name)
    {
        if (!m_on)
            return;
        m_j.entries.removeOne(m_made);
        m_made = Entry{KIND_MADE, QFileInfo(name).absoluteFilePath(), m_identity};
        m_j.add(m_made);
    }
    void drop()
    {
        if (!m_on)
            return;
        m_j.entries.removeOne(m_made);
        m_j.save();
    }

private:
    Journal &m_j;
    bool m_on;
    QString m_identity;
    Entry m_made;
};

// Where a rename put a file: rc and errno of the last try, and its name.
struct Placed {
    int rc = 0;
    int err = 0;
    QString name;
    bool sourceLeft = false;
};

// Puts `from` under target (over what is there when `replace`); where
// another program's file holds the name, with NextFreeName, under the next
// free name of what target was planned from.
Placed placeUnder(Journal &j, const QString &from, const QString &target, bool replace, IfTaken ifTaken,
                  MadeListing &listing)
{
    Placed p;
    p.name = target;
    listing.listAs(p.name);
    p.rc = replace ? ::rename(native(from).constData(), native(p.name).constData())
                   : renameNoReplace(j, from, p.name, &p.sourceLeft);
    QStringList reserved;
    for (int tries = 0; p.rc != 0 && errno == EEXIST && ifTaken == IfTaken::NextFreeName && tries < 1000; ++tries) {
        p.name = nextFreeFileName(target);
        reserved << p.name;
        listing.listAs(p.name);
        p.rc = renameNoReplace(j, from, p.name, &p.sourceLeft);
    }
    p.err = errno;
    // On disk now (or failed): the disk keeps the name from here on.
    for (const QString &r : std::as_const(reserved))
        releaseName(r);
    return p;
}

// A temporary file of ours other than `self` is at target (a job written
// into another's temporary file).
bool ourTempAt(const Journal &j, const QString &self, const QString &target)
{
    const QString wanted = QFileInfo(target).absoluteFilePath();
    return std::any_of(j.entries.cbegin(), j.entries.cend(), [&](const Entry &e) {
        return e.kind == KIND_TEMP && e.path != self && QFileInfo(e.path).absoluteFilePath() == wanted;
    });
}

} // namespace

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
    const bool replace = ourTempAt(j, m_path, target) || ifTaken == IfTaken::Replace;
    MadeListing listing(j, outputs, outputs ? identityOf(m_path) : QString());
    if (outputs && listing.identity().isEmpty()) {
        *error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + errnoText();
        return false;
    }
    const Placed placed = placeUnder(j, m_path, target, replace, ifTaken, listing);
    if (placed.rc != 0) {
        listing.drop();
        if (placed.err != EEXIST || ifTaken != IfTaken::KeepTheirs) {
            errno = placed.err;
            *error = QStringLiteral("cannot rename ") + m_path + QStringLiteral(" to ") + placed.name
                     + QStringLiteral(": ") + errnoText();
            return false;
        }
        // The file there holds what ours would.
        ::unlink(native(m_path).constData());
    } else {
        if (placed.name != target)
            logInfo(QStringLiteral("Another program took the name ") + target
                    + QStringLiteral(" meanwhile; the output is ") + placed.name);
        if (outputs)
            outputs->m_made.append({listing.entry().path, listing.entry().target});
    }
    noteCommittedName(target, placed.name);
    if (finalPath)
        *finalPath = placed.rc == 0 ? placed.name : target;
    // A temporary name the rename left (a link made instead) stays listed,
    // so it goes at quit or at the next start.
    if (!placed.sourceLeft)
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


// ---- for the in-place edits ------------------------------------------------------

void setRenameFallbackForTests(RenameFallback fallback)
{
    g_fallback = fallback;
}

