// The current theme and the colour table.
#include "widgets/style/style.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks that the theme accepts just its two names and that colours and icon paths follow it on
// each read. A table holds the expected light and dark text of each colour; two tests walk through
// it, and the last one flips the theme while four threads read. The theme is shared by the whole
// process, so the fixture sets it back to light after each test, which the check of the starting
// value depends on.
class ThemeTest : public ::testing::Test
{
protected:
    void TearDown() override { Theme::setTheme(Theme::light); }
};

TEST_F(ThemeTest, StartsLightAndOnlyTakesTheTwoNames)
{
    // Has to come before the first setTheme() of this test, or it would not show the starting
    // value.
    EXPECT_EQ(Theme::theme(), QStringLiteral("light"));
    EXPECT_EQ(QString(Theme::light), QStringLiteral("light"));
    EXPECT_EQ(QString(Theme::dark), QStringLiteral("dark"));

    // Starts from dark, so that a refused name can be told from one that falls back to light.
    Theme::setTheme(QStringLiteral("dark"));
    EXPECT_EQ(Theme::theme(), QStringLiteral("dark"));
    // Anything else leaves the theme as it is.
    for (const char *bad : {"Light", "LIGHT", "auto", "", "light ", "blue"}) {
        // Names must match exactly: upper case, a trailing blank and the empty text are all
        // refused.
        Theme::setTheme(QString::fromLatin1(bad));
        EXPECT_EQ(Theme::theme(), QStringLiteral("dark")) << bad;
    }
    Theme::setTheme(QStringLiteral("light"));
    EXPECT_EQ(Theme::theme(), QStringLiteral("light"));
    // The same check from the other side: a refused name does not switch to dark either.
    Theme::setTheme(QStringLiteral("auto"));
    EXPECT_EQ(Theme::theme(), QStringLiteral("light"));
}

struct ColorCase
{
    const char *name;
    // Called anew for each comparison, so the result depends on the theme set just before.
    QString (*read)();
    const char *light;
    const char *dark;
};

// Several colours share values, and warning is the same in both themes. A new colour needs a row
// here and a higher count in the test below.
const ColorCase colorTable[] = {
    {"background", Colors::background, "#F3F9FE", "#20252B"},
    {"blockBackground", Colors::blockBackground, "#E6F3FD", "#161C25"},
    {"blockForeground", Colors::blockForeground, "#FFFFFF", "#2C3035"},
    {"blockForegroundHover", Colors::blockForegroundHover, "#F5F5F5", "#282B2F"},
    {"button", Colors::button, "#005FB8", "#7DCAFA"},
    {"buttonHover", Colors::buttonHover, "#196FBF", "#76BBE5"},
    {"buttonDisable", Colors::buttonDisable, "#3592E9", "#86B0CA"},
    {"buttonText", Colors::buttonText, "#FFFFFF", "#000000"},
    {"buttonTextDisable", Colors::buttonTextDisable, "#CEE7FF", "#3F5767"},
    {"progress", Colors::progress, "#D5D5D6", "#3F4246"},
    {"progressBlock", Colors::progressBlock, "#196FBF", "#76BBE5"},
    {"progressItem", Colors::progressItem, "#BDE0FF", "#1C5476"},
    {"icon", Colors::icon, "#222425", "#FFFFFF"},
    {"iconHover", Colors::iconHover, "#D5D5D6", "#3F4246"},
    {"scrollbar", Colors::scrollbar, "#D5D5D6", "#3F4246"},
    {"text", Colors::text, "#222425", "#FFFFFF"},
    {"textLight", Colors::textLight, "#606367", "#B2B4B8"},
    {"textDisable", Colors::textDisable, "#B0B0B7", "#54575B"},
    {"textButtonHover", Colors::textButtonHover, "#BDE0FF", "#2C3035"},
    {"textLink", Colors::textLink, "#005FB8", "#7DCAFA"},
    {"menu", Colors::menu, "#FFFFFF", "#282B2F"},
    {"menuHover", Colors::menuHover, "#F5F5F5", "#2C3035"},
    {"warning", Colors::warning, "#E76F51", "#E76F51"},
};

TEST_F(ThemeTest, ColourTableFollowsTheThemeOnEveryRead)
{
    ASSERT_EQ(std::size(colorTable), 23u);
    // Flip back and forth so each read must look at the theme again.
    for (int round = 0; round < 2; ++round) {
        // A value remembered from the first read would fail after the switch: button would still
        // give "#005FB8" where dark expects "#7DCAFA". The second round does the same for the way
        // back to light.
        Theme::setTheme(Theme::light);
        for (const ColorCase &c : colorTable)
            EXPECT_EQ(c.read(), QString::fromLatin1(c.light)) << c.name << " light";
        Theme::setTheme(Theme::dark);
        for (const ColorCase &c : colorTable)
            EXPECT_EQ(c.read(), QString::fromLatin1(c.dark)) << c.name << " dark";
    }
}

TEST_F(ThemeTest, ColoursAreUpperCaseHexTexts)
{
    // Anchored at both ends, so short forms, alpha digits and lower case fail. The style sheet
    // tests look colours up by their exact text and rely on one spelling.
    const QRegularExpression form(QStringLiteral("^#[0-9A-F]{6}$"));
    for (const QString &theme : {QString(Theme::light), QString(Theme::dark)}) {
        Theme::setTheme(theme);
        for (const ColorCase &c : colorTable) {
            EXPECT_TRUE(form.match(c.read()).hasMatch()) << c.name << " " << theme.toStdString();
            EXPECT_TRUE(QColor::isValidColorName(c.read())) << c.name;
        }
    }
}

// Readers on other threads always see one whole theme while the GUI thread
// flips it: every theme text and every icon path names light or dark.
TEST_F(ThemeTest, FlipWhileOtherThreadsRead)
{
    std::atomic<bool> stop{false};
    // The threads only count what goes wrong; the test thread checks the number once they have
    // ended.
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    // These sets are filled before the threads start and are const, so the readers share them
    // without a lock.
    const QSet<QString> themes{QStringLiteral("light"), QStringLiteral("dark")};
    const QSet<QString> covers{QStringLiteral(":/light/cover.svg"),
                               QStringLiteral(":/dark/cover.svg")};
    const QSet<QString> texts{QStringLiteral("#222425"), QStringLiteral("#FFFFFF")};

    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // Captures the locals by reference, so the threads must be joined before the function
        // returns.
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Each value is checked by itself. The theme may flip between two of these calls,
                // so a light theme followed by a dark cover is no error.
                if (!themes.contains(Theme::theme()) || !covers.contains(Icons::cover())
                    || !texts.contains(Colors::text()))
                    ++bad;
                ++reads;
            }
        });
    }
    // Even steps set dark and odd ones light. The last step is 19999, so the loop ends on light,
    // as the final check expects.
    for (int i = 0; i < 20000; ++i)
        Theme::setTheme(i % 2 ? Theme::light : Theme::dark);
    // Let the readers see both values at least a little.
    while (reads.load() < 1000)
        std::this_thread::yield();
    // Set only after the readers have made 1000 passes between them, so a slow thread start cannot
    // leave the test without reads.
    stop = true;
    // A std::thread destroyed while still joinable ends the program, and the counters must be
    // final before they are checked.
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Theme::theme(), QStringLiteral("light"));
}

} // namespace
