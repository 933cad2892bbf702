/*
 * Sets up the process-wide APP and PROFILE in a fixed order: environment first, then APP, then
 * PROFILE, which is built from APP.
 */
#include "editionEnv.h"

#include <QTemporaryDir>
#include <QVariant>

#include "products.h"

namespace test {

void ensureEdition()
{
    static QTemporaryDir *home = nullptr;
    if (!home) {
        // Not deleted, since the destructor of QTemporaryDir would remove the folder while later
        // tests still use it.
        home = new QTemporaryDir();
        qputenv("HOME", home->path().toUtf8());
        qputenv("XDG_DATA_HOME", (home->path() + "/.local/share").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home->path() + "/.config").toUtf8());
    }
    if (!APP)
        APP = createEdition(QStringLiteral("KaAudio"));
    if (!PROFILE) {
        PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{
                                                      {QStringLiteral("outputPath"), APP->outputPath()},
                                                      {QStringLiteral("theme"), QStringLiteral("auto")},
                                                      {QStringLiteral("favorites"), QStringList()},
                                                  });
    }
    // Runs on every call, so values stored by one test do not reach the next.
    PROFILE->setValue(QStringLiteral("outputPath"), APP->outputPath());
    PROFILE->setValue(QStringLiteral("theme"), QStringLiteral("auto"));
}

} // namespace test
