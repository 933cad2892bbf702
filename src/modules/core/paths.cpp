/*
 * Asks Qt for the user's standard folders and builds the journal path under the generic data
 * folder, without creating anything.
 */
#include "modules/core/paths.h"

#include <QDir>
#include <QStandardPaths>

QString USERPATH()
{
    return QDir::homePath();
}

QString PROFILEPATH()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString doc_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString tempJournalFolder()
{
    return QDir(PROFILEPATH()).filePath(QStringLiteral("KaJournal"));
}
