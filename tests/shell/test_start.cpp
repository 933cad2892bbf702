// Start-up: the edition chosen by key, the profile's first writing, the
// theme from the profile and the desktop, and the registry of the edition.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QWidget>

#include <optional>

#include "shell/start.h"
#include "shell_env.h"
#include "widgets/style/style.h"
#include "widgets/toolSet/toolSet.h"

using namespace shelltest;

namespace {

// Paths come back relative to root, so a failure message does not depend on where the temporary
// home lies. Hidden entries and all subfolders count, and an empty root gives an empty list.
// QDirIterator promises no order, so sort the result before comparing it with more than one entry.
QStringList entriesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    return out;
}

// Counts only windows that are shown; a top-level widget that exists but is hidden adds nothing.
int visibleTopLevels()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

// The log lines from "The software is running..." on.
QStringList startLines(const test::LogCapture &log)
{
    // Only info lines are kept. Without the marker line the result is empty, so a comparison with
    // expected lines fails instead of reading from a wrong place.
    const QStringList infos = log.infos();
    const qsizetype at = infos.indexOf(QStringLiteral("The software is running..."));
    return at < 0 ? QStringList() : infos.mid(at);
}

} // namespace

// Keys must match exactly: case, a leading or trailing space, and a part of a key all count as
// unknown. Setting up with such a key gives null, and neither entry point may touch the globals,
// the home folder, the log or the screen.
TEST(StartUp, UnknownOrMiscasedKeyStartsNothing)
{
    Env env;
    test::LogCapture log;
    // Taken first, so that the last check compares a difference and windows left from elsewhere do
    // not matter.
    const int windowsBefore = visibleTopLevels();
    for (const char *key : {"", "kaAudio", "KAAUDIO", "Audio", " KaAudio", "KaAudio ", "Base"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(setUp(QString::fromLatin1(key)), nullptr);
        // This call has to return by itself: nothing in the test closes a window or ends an event
        // loop.
        EXPECT_EQ(start(QString::fromLatin1(key)), 0);
    }
    // Checked once after all the keys, so a global set by any one of them shows up here.
    EXPECT_EQ(APP, nullptr);
    EXPECT_EQ(PROFILE, nullptr);
    EXPECT_EQ(entriesUnder(env.home.path()), QStringList());
    EXPECT_EQ(log.lines(), QStringList());
    EXPECT_EQ(visibleTopLevels(), windowsBefore);
}

// Runs on a home without a stored profile, so what is found on disk afterwards comes from this
// start alone.
TEST(StartUp, FirstStartWritesProfileAndOnlyItsEditionsFolders)
{
    Env env;
    env.main = setUp(QStringLiteral("KaAudio"));
    ASSERT_NE(env.main, nullptr);
    ASSERT_NE(APP, nullptr);
    EXPECT_EQ(APP->key(), QStringLiteral("KaAudio"));
    EXPECT_TRUE(env.main->wMainWindow->isVisible());

    // Only the audio edition was built: its folders and no other, beside
    // the journal folder all programs share.
    EXPECT_EQ(QDir(env.dataRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"KaAudio", "KaJournal"}));
    EXPECT_EQ(QDir(env.home.file("Documents")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"KaAudio"});
    for (const QString &folder : {APP->thumbnailPath(), APP->logPath(), APP->outputPath()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();

    // The profile file holds the defaults.
    ASSERT_TRUE(QFileInfo(APP->profile()).isFile());
    // Copied before the main is ended, so the comparison below does not need APP to be still set.
    const QString outputPath = APP->outputPath();
    env.endMain();
    EXPECT_EQ(storedValue("KaAudio", "theme"), QVariant(QStringLiteral("auto")));
    EXPECT_EQ(storedValue("KaAudio", "favorites").toList(), QVariantList());
    EXPECT_EQ(storedValue("KaAudio", "outputPath").toString(), outputPath);
}

// The stored value counts only as exactly "light", "dark" or "auto". Only "auto" asks the desktop,
// whose answer is lower-cased first; every other case ends in light. For example, stored "auto"
// with desktop "Dark" gives dark, while stored "DARK" with the same desktop gives light and no
// question to the desktop.
TEST(StartUp, ThemeFromProfileAndDesktop)
{
    struct Row {
        QVariant stored;
        // Without a value the desktop reports no appearance at all.
        std::optional<QString> desktop;
        QString theme;                  // Theme.theme after start
        // No value means the line must not be logged; an empty string means it is logged with
        // nothing after the colon, as for "auto" on a desktop that reports nothing.
        std::optional<QString> osLine;  // the "The OS theme is: " value, when asked
    };
    const std::vector<Row> rows{
        {QStringLiteral("light"), QStringLiteral("Dark"), "light", std::nullopt},
        {QStringLiteral("dark"), QStringLiteral("Light"), "dark", std::nullopt},
        {QStringLiteral("dark"), std::nullopt, "dark", std::nullopt},
        {QStringLiteral("auto"), QStringLiteral("Dark"), "dark", QStringLiteral("dark")},
        {QStringLiteral("auto"), QStringLiteral("Light"), "light", QStringLiteral("light")},
        {QStringLiteral("auto"), std::nullopt, "light", QString()},
        {QStringLiteral("auto"), QStringLiteral("Sepia"), "light", QStringLiteral("sepia")},
        {QStringLiteral("Light"), QStringLiteral("Dark"), "light", std::nullopt},
        {QStringLiteral("DARK"), QStringLiteral("Dark"), "light", std::nullopt},
        {QStringLiteral(""), QStringLiteral("Dark"), "light", std::nullopt},
        {QStringLiteral("blue"), QStringLiteral("Dark"), "light", std::nullopt},
    };
    Env env;
    for (const Row &row : rows) {
        const QString stored = row.stored.toString();
        SCOPED_TRACE(("stored '" + stored + "', desktop '" + row.desktop.value_or("(none)") + "'").toStdString());
        // The profile and the desktop appearance must both be in place before setUp(), because the
        // theme is settled during the start.
        storeProfile("KaAudio", {{QStringLiteral("theme"), row.stored}});
        env.appearance.set(row.desktop);
        // The theme is static and outlives a row. Going back to light each time means that a dark
        // result comes from this start and not from the row before.
        Theme::setTheme(QStringLiteral("light"));

        test::LogCapture log;
        env.main = setUp(QStringLiteral("KaAudio"));
        ASSERT_NE(env.main, nullptr);
        EXPECT_EQ(Theme::theme(), row.theme);

        // Built in the order of logging: the saved value, then the desktop's answer if it was
        // asked, then the resulting theme.
        QStringList expected{QStringLiteral("The software is running..."),
                             QStringLiteral("The saved theme in profile is: ") + stored};
        if (row.osLine)
            expected << QStringLiteral("The OS theme is: ") + *row.osLine;
        expected << QStringLiteral("The software theme is: ") + row.theme;
        // Only the leading lines are compared, so the start may log more after them.
        EXPECT_EQ(startLines(log).mid(0, expected.size()), expected);
        // Counts over the whole log, so a question to the desktop at a later point of the start is
        // caught too.
        EXPECT_EQ(log.count(QStringLiteral("The OS theme is: ")), row.osLine ? 1 : 0);

        env.endMain();
        // PROFILE is global. Dropping it keeps this row's profile object from reaching the next
        // row, which stores its own values.
        PROFILE.reset();
        // The stored value is never corrected.
        EXPECT_EQ(storedValue("KaAudio", "theme"), row.stored);
    }
}

TEST(StartUp, DesktopAppearanceChangesAreFollowedOnlyUnderAuto)
{
    Env env;
    // A function and not a stored string: the sheet is filled at the call, after the theme has
    // changed.
    const auto mainSheet = [] { return StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#wMainWindow")}); };

    storeProfile("KaAudio", {{QStringLiteral("theme"), QStringLiteral("auto")}});
    env.appearance.set(QStringLiteral("Light"));
    env.main = setUp(QStringLiteral("KaAudio"));
    ASSERT_NE(env.main, nullptr);
    {
        test::LogCapture log;
        env.appearance.set(QStringLiteral("Dark"));
        // The change may arrive late, and the theme may change before its log line is written, so
        // each is waited for separately.
        EXPECT_TRUE(test::waitFor([] { return Theme::theme() == QLatin1String("dark"); }));
        EXPECT_TRUE(test::waitFor([&] { return log.count(QStringLiteral("Update software theme to: dark")) == 1; }));
        // The detection line keeps the desktop's own spelling, "Dark", while the update line above
        // has the lower-case theme name.
        EXPECT_EQ(log.count(QStringLiteral("Detect OS change the theme to: Dark")), 1);
        EXPECT_EQ(env.main->wMainWindow->styleSheet(), mainSheet());
    }
    env.endMain();
    PROFILE.reset();

    storeProfile("KaAudio", {{QStringLiteral("theme"), QStringLiteral("dark")}});
    env.main = setUp(QStringLiteral("KaAudio"));
    ASSERT_NE(env.main, nullptr);
    // Kept from before the desktop changes, to show that a fixed theme leaves the window's sheet
    // alone.
    const QString darkSheet = env.main->wMainWindow->styleSheet();
    {
        test::LogCapture log;
        env.appearance.set(QStringLiteral("Light"));
        QCoreApplication::processEvents();
        // The whole list is compared: the change is noticed and logged, but no update line may
        // follow it.
        EXPECT_EQ(log.infos(), QStringList{QStringLiteral("Detect OS change the theme to: Light")});
        EXPECT_EQ(Theme::theme(), QStringLiteral("dark"));
        EXPECT_EQ(env.main->wMainWindow->styleSheet(), darkSheet);
    }
}

TEST(StartUp, RegistryAndCatalogueHoldTheAudioEditionsTools)
{
#ifndef KA_AUDIO_EDITION_PAGES
    GTEST_SKIP() << "the build has no audio edition pages";
#endif
    Env env;
    // Must exist before setUp(), since the tool count is logged during the start.
    test::LogCapture log;
    env.main = setUp(QStringLiteral("KaAudio"));
    ASSERT_NE(env.main, nullptr);
    // A tool may belong to several editions, so the test asks whether its categories contain the
    // audio one, not whether they equal it.
    for (const ToolType *type : BaseTool::allTools())
        EXPECT_TRUE(type->category().contains(&KaAudio::cls)) << type->className().toStdString();
    EXPECT_EQ(classNames(env.main->toolSet->items),
              (QStringList{"AudioConv", "AudioCompression", "AudioMerge", "AudioSplit", "AudioMeta",
                           "VideoExtractAudio"}));
    EXPECT_EQ(log.count(QStringLiteral("The current product has 6 tools.")), 1);
}
