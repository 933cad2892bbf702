/*
 * Gives the document page tests their process-wide state and small helpers. The first OutputDir
 * runs ensureApp, which fills APP and PROFILE and loads the tool families; each OutputDir then
 * redirects the profile's outputPath to itself. Tests run a page with runAndWait and inspect
 * files() and statusNames().
 */
#include "docenv.h"

#include <QDir>

#include "products.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/tools/baseTool.h"

namespace docenv {

void ensureApp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static QTemporaryDir home;
    // Set before KaSuite and the profile are created, so paths they look up from these variables
    // stay inside the temporary home.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8());
    APP = std::make_unique<KaSuite>();
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), APP->outputPath()}});
    loadToolFamilies();
}

OutputDir::OutputDir()
{
    ensureApp();
    QDir().mkpath(path());
    // The latest OutputDir wins, as they all write the same profile key.
    PROFILE->setValue(QStringLiteral("outputPath"), path());
}

QStringList OutputDir::files() const
{
    QStringList names = QDir(path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

bool runAndWait(BaseTool &page, int ms)
{
    // A refused start returns at once instead of using up the wait.
    if (!page.startTask())
        return false;
    return test::waitFor([&] { return !page.running; }, ms);
}

QStringList statusNames(const ItemList &items)
{
    QStringList out;
    for (const ItemPtr &it : items)
        out.append(it->status == ToolViewStatus::success   ? "success"
                   : it->status == ToolViewStatus::failure ? "failure"
                   : it->status == ToolViewStatus::normal  ? "normal"
                                                           : "running");
    return out;
}

} // namespace docenv
