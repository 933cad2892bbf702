// In-place rewrites of a user's file: the new content is written to a
// temporary file, checked by the caller, then put in place in the way that
// changes nothing else about the file.
#pragma once

#include <QString>

#include "modules/core/journal.h"

// One in-place edit of `file` (a link is followed). Write the new content
// to path(), check it, then commit(). path() holds no text of the file's
// name but its extension (when plain). The edit is refused when the file is
// read-only or not a regular file. A file the user may write, with one link,
// owned by the user, in a folder the user may write, gets the temporary file
// renamed over it (with its permission bits). Otherwise the content is
// copied into the file itself (same inode, owner and links) with a backup of
// the original, restored when the copy fails.
class InPlaceEdit {
public:
    explicit InPlaceEdit(const QString &file);
    ~InPlaceEdit();
    InPlaceEdit(const InPlaceEdit &) = delete;
    InPlaceEdit &operator=(const InPlaceEdit &) = delete;

    // The edit may go on: the file may be edited and path() exists.
    bool isValid() const { return m_temp && m_temp->isValid(); }
    QString errorString() const { return m_error; }
    QString target() const { return m_target; }
    QString path() const;
    // The content will be copied into the file rather than renamed over it.
    bool copiesInto() const { return m_copyInto; }
    // Fills path() with the file's present content, for a program that
    // edits a file in place. False, with errorString(), when it could not.
    bool copyOriginal();
    // Puts path()'s content in place. False, with errorString(), when it did
    // not; the file then holds its original content.
    bool commit();

    // Short reason why a file cannot be rewritten at all, "" when it can.
    static QString refusal(const QString &file);

private:
    bool renameInto();
    bool copyInto();

    QString m_target;
    QString m_error;
    bool m_copyInto = false;
    bool m_done = false;
    JournaledTemp *m_temp = nullptr;
};
