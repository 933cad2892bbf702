// What the in-place edits use of the journal's own file handling; not for
// other callers.
#pragma once

#include <QByteArray>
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

} // namespace journal_detail
