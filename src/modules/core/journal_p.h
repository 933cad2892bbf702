// What the in-place edits use of the journal's own file handling; not for
// other callers. Below it, the journal itself, shared by its store
// (journalstore.cpp) and the outputs it lists (journal.cpp).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <sys/stat.h>

namespace journal_detail {

// A path as the system calls take it.
QByteArray native(const QString &path);
// The text of errno.
QString errnoText();
// Writable in the ordinary sense: the system grants it and the file (or
// folder) is not marked read-only, which matters for the superuser.
bool writable(const QString &path, const struct stat &st, int extraMode = 0);
// Copies the bytes of `from` into `to` (its inode kept), synced.
bool copyContent(const QString &from, const QString &to, QString *error);
// Held while a file is put in place, so quitting never cuts it short.
QMutex &commitMutex();
// The program is quitting: nothing more is put in place.
bool quitting();
// A backup of `target` while its new content is copied in: listed, so that
// the next start restores it when the copy was cut short.
void listCopying(const QString &backup, const QString &target);
void unlistCopying(const QString &backup);

// ---- the journal ------------------------------------------------------------

inline const QString KIND_TEMP = QStringLiteral("temp");
inline const QString KIND_TEMP_DIR = QStringLiteral("tempdir");
inline const QString KIND_COPYING = QStringLiteral("copying"); // backup, target
// A file or folder a job put under its final name and has not kept yet,
// with its identity ("<device>:<inode>"): removed only while it is still
// that file.
inline const QString KIND_MADE = QStringLiteral("made");
// What earlier builds listed before anything was there: the name only, so
// the file under it may be another program's. Folders left empty go; files
// stay.
inline const QString KIND_OUTPUT = QStringLiteral("output");

struct Entry {
    QString kind;
    QString path;
    QString target;
    bool operator==(const Entry &) const = default;
};

// Journal of this process: one file per process in the journal folder.
struct Journal {
    QMutex mutex;
    QString folder;
    QList<Entry> entries;
    bool closed = false;
    int lockFd = -1;

    QString fileOf(const QString &stem) const;
    // Takes this process's lock in the folder, waiting a little for a
    // cleaner of an earlier process with the same number to finish.
    void lock();
    void unlock();
    // These write the journal file; called with the mutex held.
    void save();
    void add(const Entry &e);
    void remove(const QString &kind, const QString &path);
};

// The journal of this process.
Journal &journal();

// The identity of what is under `path` (a link itself, not what it points
// to), as the journal writes it: "<device>:<inode>", and ":<birth time in
// ns>" where the file system keeps one, so an inode number used again for
// another file does not pass for ours. "" when nothing is there.
QString identityOf(const QString &path, struct stat *st = nullptr);
// Whether `recorded` (as identityOf writes it; an identity without a birth
// time compares device and inode only) names what `now` names.
bool sameIdentity(const QString &recorded, const QString &now);
// Removes what a job made while it is still what the journal says: files
// first (latest first), then folders left empty.
void removeMade(const QList<Entry> &entries);

} // namespace journal_detail
