// Shared set-up of the document page tests: a private home, the all-tools
// edition with its profile, and every page family of the build loaded.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "common/testutil.h"
#include "modules/item.h"

class BaseTool;

namespace docenv {

// Once per test program: HOME and the XDG folders in a temporary folder,
// APP = the all-tools edition, PROFILE, every page family loaded.
void ensureApp();

// A fresh output folder, set as the profile's outputPath.
class OutputDir
{
public:
    OutputDir();
    QString path() const { return m_dir.path() + QStringLiteral("/out"); }
    QStringList files() const; // names in the output folder, sorted, hidden ones too

private:
    QTemporaryDir m_dir;
};

// Starts the page's task and processes events until it has finished.
bool runAndWait(BaseTool &page, int ms = 120000);

// Row states as words: normal, running, success, failure.
QStringList statusNames(const ItemList &items);

} // namespace docenv
