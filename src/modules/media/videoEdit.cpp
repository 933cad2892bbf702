// The helpers the video edit jobs share. The jobs: media/gif.cpp,
// media/contactsheet.cpp and media/videotags.cpp.
#include "modules/media/videoEdit_p.h"

#include "modules/core/journal.h"

#include <QFile>

QString boolText(bool v)
{
    return v ? QStringLiteral("True") : QStringLiteral("False");
}

// `error` must not be null; it is written only when the move fails and is left untouched on
// success.
bool renameInto(JournaledTemp &from, const QString &to, QString *error)
{
    // Done before the move, so that the file already carries mode 0644 when it appears under its
    // final name.
    QFile::setPermissions(from.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ReadOther);
    QString why;
    if (!from.renameTo(to, &why)) {
        *error = QStringLiteral("cannot move the result to ") + to + QStringLiteral(": ") + why;
        return false;
    }
    return true;
}
