/*
 * Rewrites a file through a journaled temporary file. The constructor resolves links, refuses
 * files that cannot be edited and picks renaming or copying; the caller fills path(), and commit()
 * looks at the file again before it puts the content in place. Renaming can still turn into
 * copying, but copying never turns back into renaming. Once a commit has succeeded, further calls
 * to copyOriginal() and commit() fail.
 */
#include "modules/core/inplace.h"

#include "modules/core/journal_p.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

using namespace journal_detail;

QString InPlaceEdit::refusal(const QString &file)
{
    const QFileInfo info(file);
    // Empty for a missing file and for a link whose target is gone, so both are reported as no
    // such file.
    const QString target = info.canonicalFilePath();
    struct stat st {};
    if (target.isEmpty() || ::stat(native(target).constData(), &st) != 0)
        return QStringLiteral("no such file: ") + file;
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file: ") + file;
    if (!writable(target, st))
        return QStringLiteral("the file is read-only: ") + file;
    return {};
}

InPlaceEdit::InPlaceEdit(const QString &file)
{
    m_error = refusal(file);
    if (!m_error.isEmpty())
        return;
    m_target = QFileInfo(file).canonicalFilePath();
    struct stat st {};
    struct stat dirSt {};
    const QString folder = QFileInfo(m_target).absolutePath();
    if (::stat(native(m_target).constData(), &st) != 0 || ::stat(native(folder).constData(), &dirSt) != 0) {
        m_error = QStringLiteral("cannot read ") + file + QStringLiteral(": ") + errnoText();
        return;
    }
    const bool folderWritable = writable(folder, dirSt, X_OK);
    // A rename puts a new inode under the name: other hard links would keep the old content, and
    // the file would pass to the current user. Either case, or a folder that takes no new names,
    // calls for copying.
    m_copyInto = !folderWritable || st.st_nlink != 1 || st.st_uid != ::geteuid();
    // Beside the file where possible (same file system, same space); in the
    // system's temporary folder when the file's folder is read-only.
    const QString tempFolder = folderWritable ? folder : QDir::tempPath();
    // Named without the user's text: outside programs (ExifTool's "-o")
    // may read "%" in a name as a pattern.
    QString ext = py::splitext(m_target).second;
    // ".mp3" is kept, while ".a%d" or an empty extension leaves the temporary name without one.
    static const QRegularExpression plainExt(QStringLiteral("^\\.[A-Za-z0-9]+$"));
    if (!plainExt.match(ext).hasMatch())
        ext.clear();
    m_temp = new JournaledTemp(tempFolder, QStringLiteral("edit") + ext, QStringLiteral("katmp"));
    if (!m_temp->isValid())
        m_error = m_temp->errorString();
}

InPlaceEdit::~InPlaceEdit()
{
    // Removes the temporary file when the edit was not committed or was copied in; after a rename
    // the path has been released and nothing is deleted.
    delete m_temp;
}

QString InPlaceEdit::path() const
{
    return m_temp ? m_temp->path() : QString();
}

bool InPlaceEdit::copyOriginal()
{
    if (!isValid() || m_done) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("nothing to edit");
        return false;
    }
    QString error;
    if (!copyContent(m_target, path(), &error)) {
        m_error = QStringLiteral("cannot copy the file: ") + error;
        return false;
    }
    return true;
}

bool InPlaceEdit::commit()
{
    if (!isValid() || m_done) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("nothing to put in place");
        return false;
    }
    // Held until the content is in place, so the quitting state is tested and the file replaced as
    // one step for whoever else takes this mutex. The journal's own mutex is taken inside it, the
    // same order as in JournaledTemp::renameTo().
    QMutexLocker lock(&commitMutex());
    if (quitting()) {
        m_error = QStringLiteral("the program is quitting");
        return false;
    }
    // Looked at again: links or owner may have changed since the start.
    struct stat st {};
    if (::stat(native(m_target).constData(), &st) != 0) {
        m_error = QStringLiteral("cannot read ") + m_target + QStringLiteral(": ") + errnoText();
        return false;
    }
    if (!writable(m_target, st)) {
        m_error = QStringLiteral("the file is read-only: ") + m_target;
        return false;
    }
    // Set here but never cleared: with a read-only folder the temporary file lies in the system's
    // temporary folder, where a rename may cross file systems.
    if (st.st_nlink != 1 || st.st_uid != ::geteuid())
        m_copyInto = true;
    const bool ok = m_copyInto ? copyInto() : renameInto();
    // Stays false after a failure, so the temporary file is kept and commit() can be called again.
    m_done = ok;
    return ok;
}

// Group and permission bits are set on the temporary file before the rename, so the target's name
// never shows a file with the wrong ones.
bool InPlaceEdit::renameInto()
{
    struct stat st {};
    struct stat tmpSt {};
    if (::stat(native(m_target).constData(), &st) != 0 || ::stat(native(path()).constData(), &tmpSt) != 0) {
        m_error = QStringLiteral("cannot read ") + m_target + QStringLiteral(": ") + errnoText();
        return false;
    }
    // The group too stays as it was; where it cannot, the content is copied in.
    if (tmpSt.st_gid != st.st_gid && ::chown(native(path()).constData(), uid_t(-1), st.st_gid) != 0) {
        m_copyInto = true;
        return copyInto();
    }
    // Comes after chown, which may clear the set-user-ID and set-group-ID bits. The mask drops the
    // file type: 0100644 becomes 0644.
    if (::chmod(native(path()).constData(), st.st_mode & 07777) != 0) {
        m_error = QStringLiteral("cannot set the permissions of ") + path() + QStringLiteral(": ") + errnoText();
        return false;
    }
    if (::rename(native(path()).constData(), native(m_target).constData()) != 0) {
        m_error = QStringLiteral("cannot replace ") + m_target + QStringLiteral(": ") + errnoText();
        return false;
    }
    // The temporary name is gone from disk; this takes it off the journal and keeps the destructor
    // from removing a path that is no longer ours.
    m_temp->release();
    return true;
}

bool InPlaceEdit::copyInto()
{
    // The original is kept aside until the new content is complete.
    JournaledTemp backup(QFileInfo(path()).absolutePath(), QFileInfo(m_target).fileName(), QStringLiteral("kabak"));
    if (!backup.isValid()) {
        m_error = backup.errorString();
        return false;
    }
    QString error;
    if (!copyContent(m_target, backup.path(), &error)) {
        m_error = QStringLiteral("cannot back up the file: ") + error;
        return false;
    }
    // Listed only once the backup is complete and before the target is first written to, so an
    // entry always points to a full original.
    listCopying(backup.path(), m_target);
    bool ok = copyContent(path(), m_target, &error);
    if (!ok) {
        m_error = QStringLiteral("cannot write the new content: ") + error;
        QString restoreError;
        if (!copyContent(backup.path(), m_target, &restoreError)) {
            // Never lose the original: the backup and its journal entry stay.
            m_error += QStringLiteral("; the original is kept in ") + backup.path() + QStringLiteral(" (")
                       + restoreError + QStringLiteral(")");
            // Comes after the message, because it clears the path the message names. Without it
            // the destructor would delete the backup on return.
            backup.release();
            return false;
        }
    }
    // Reached when the target holds either the full new content or the restored original; the
    // backup itself is deleted on return.
    unlistCopying(backup.path());
    return ok;
}
