// The user's folders, and the folder the programs keep their data in.
#pragma once

#include <QString>

QString USERPATH();     // the user's home folder
QString PROFILEPATH();  // root of the per-edition profile folders
QString doc_path();     // the user's Documents folder, "" when unknown

// The one journal folder of all six programs (in the data folder that holds
// their profiles), so whichever starts next cleans up after any of them.
QString tempJournalFolder();
