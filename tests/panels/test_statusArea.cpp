/*
 * Builds a WStatusArea without showing it, drives it through its page, path and progress calls,
 * and reads the outcome from its child widgets. A page call picks the page of the stack and, for
 * Success and Fail, dresses the result button; the paths handed over afterwards decide what a
 * click on that button does. Paths have to follow the page change, since changing the page empties
 * them. Clicks end in process-wide hooks that RevealSpy replaces for the length of a test, and the
 * theme is process-wide too, so ThemeGuard puts it back.
 */
#include "widgets/panels/wStatusArea.h"

#include <QMovie>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "modules/functions.h"
#include "platform/reveal.h"
#include "widgets/style/style.h"

namespace {

using Page = WStatusArea::StatusPage;

// Restores the light theme when the test scope ends, also when a failed ASSERT returns early, so
// that a dark theme does not leak into the next test.
struct ThemeGuard {
    ~ThemeGuard() { Theme::setTheme(QStringLiteral("light")); }
};

// Records what the result button asks the desktop to show.
struct RevealSpy {
    // Both lambdas capture this, so the spy must stay at one address and outlive any click made
    // while they are installed.
    RevealSpy()
    {
        setItemRevealer([this](const QStringList &paths) {
            revealed.append(paths);
            return true;
        });
        setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }
    ~RevealSpy()
    {
        // Empty functions take the lambdas out before the lists they write to are destroyed.
        setItemRevealer({});
        setUrlOpener({});
    }
    QList<QStringList> revealed;
    QList<QUrl> opened;
};

TEST(StatusArea, StartsBlankWithButtonsAndMovie)
{
    WStatusArea area;
    ASSERT_EQ(area.stackStatus->count(), 4);
    EXPECT_EQ(area.stackStatus->widget(0), area.pageCommon);
    EXPECT_EQ(area.stackStatus->widget(1), area.pageIconText);
    EXPECT_EQ(area.stackStatus->widget(2), area.pageAnimation);
    EXPECT_EQ(area.stackStatus->widget(3), area.pageProgress);
    EXPECT_EQ(area.stackStatus->currentWidget(), area.pageCommon);
    EXPECT_EQ(area.objectName(), "wStatusArea");
    EXPECT_EQ(area.maximumHeight(), 50);

    EXPECT_EQ(area.btnAdd->text(), "Add");
    EXPECT_EQ(area.btnAdd->toolTip(), "Add file(s)");
    EXPECT_EQ(area.btnClear->text(), "Clear");
    EXPECT_EQ(area.btnClear->toolTip(), "Clear all");
    EXPECT_FALSE(area.btnAdd->icon().isNull());
    EXPECT_FALSE(area.btnClear->icon().isNull());
    // isHidden is asked instead of isVisible because the area itself is not shown, and a child of
    // an unshown parent reports isVisible as false.
    EXPECT_FALSE(area.btnAdd->isHidden());
    EXPECT_FALSE(area.btnClear->isHidden());
    EXPECT_EQ(area.btnAdd->styleSheet(), StyleSheet::toolbutton());

    EXPECT_EQ(area.barTask->value(), 0);
    EXPECT_FALSE(area.barTask->isTextVisible());
    EXPECT_EQ(area.labTask->text(), "Task is running...");
    EXPECT_EQ(area.labGif->movie(), area.movie());
    // The animation plays only on its page: nothing wakes an idle program.
    EXPECT_EQ(area.movie()->state(), QMovie::NotRunning);
    area.setTaskPage(WStatusArea::StatusPage::Animate);
    EXPECT_EQ(area.movie()->state(), QMovie::Running);
    area.setTaskPage(WStatusArea::StatusPage::Common);
    EXPECT_EQ(area.movie()->state(), QMovie::NotRunning);
    EXPECT_TRUE(area.outPaths().isEmpty());
    EXPECT_TRUE(area.btnResult->icon().isNull());
    EXPECT_TRUE(area.btnResult->styleSheet().isEmpty());
    EXPECT_FALSE(area.curTpStatus().has_value());

    area.setButtonVisible(WStatusArea::ButtonVisible::Hide);
    EXPECT_TRUE(area.btnAdd->isHidden());
    EXPECT_TRUE(area.btnClear->isHidden());
}

TEST(StatusArea, EveryPageChangeShowsItsPageAndDropsPathsAndBar)
{
    struct Case {
        Page page;
        const char *widget;
        QString resultText;
        QString sheet;
    };
    // An empty resultText marks a page that leaves the result button unchecked. The second Fail
    // row asks for the page already showing, where the stack emits no currentChanged, and the
    // paths and the bar must still be reset.
    const QList<Case> cases{
        {Page::Common, "pageCommon", {}, {}},
        {Page::Progress, "pageProgress", {}, {}},
        {Page::Animate, "pageAnimation", {}, {}},
        {Page::Success, "pageIconText", "Task accomplished", StyleSheet::toolbuttonIconLink()},
        {Page::Fail, "pageIconText", "Task fail", StyleSheet::toolbuttonIconWarning()},
        {Page::Fail, "pageIconText", "Task fail", StyleSheet::toolbuttonIconWarning()},
    };
    WStatusArea area;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.widget);
        // Paths and bar are filled before each change, so that empty paths and a 0 afterwards
        // prove a reset and not just a fresh start.
        area.slotSetOutPaths({"/tmp/a", "/tmp/b"});
        area.slotSetProgress(42);
        area.slotSetPage(c.page);
        EXPECT_EQ(area.stackStatus->currentWidget()->objectName(), c.widget);
        EXPECT_TRUE(area.outPaths().isEmpty());
        EXPECT_EQ(area.barTask->value(), 0);
        if (!c.resultText.isEmpty()) {
            EXPECT_EQ(area.btnResult->text(), c.resultText);
            EXPECT_EQ(area.btnResult->styleSheet(), c.sheet);
            EXPECT_EQ(area.curTpStatus(), c.page);
            EXPECT_FALSE(area.btnResult->icon().isNull());
        }
    }
    // Leaving a result page keeps the last result for the restyle.
    EXPECT_EQ(area.curTpStatus(), Page::Fail);
}

TEST(StatusArea, ProgressKeepsTheBarWithinItsRange)
{
    WStatusArea area;
    area.setTaskPage(Page::Progress);
    // The rows build on one another: after 100, the value -1 must leave 100 standing, so it is
    // ignored and not clamped, which would give 0. The last row shows that 0 itself is in range.
    const QList<std::pair<int, int>> steps{{42, 42}, {100, 100}, {150, 100}, {-1, 100}, {0, 0}};
    for (const auto &[value, shown] : steps) {
        area.slotSetProgress(value);
        EXPECT_EQ(area.barTask->value(), shown) << value;
    }
}

TEST(StatusArea, ResultButtonOpensTheKeptPathsOnly)
{
    RevealSpy spy;
    test::TempDir dir;
    test::writeFile(dir.file("out.mp3"), "x");
    WStatusArea area;

    // Success without paths: a click does nothing, the cursor stays.
    area.slotSetPage(Page::Success);
    area.btnResult->click();
    EXPECT_TRUE(spy.revealed.isEmpty());
    EXPECT_TRUE(spy.opened.isEmpty());
    EXPECT_EQ(area.btnResult->cursor().shape(), Qt::ArrowCursor);

    // Fail followed by files: they are revealed; the caller's list is not shared.
    QStringList paths{dir.file("out.mp3")};
    area.slotSetPage(Page::Fail);
    area.slotSetOutPaths(paths);
    paths.clear();
    EXPECT_EQ(area.btnResult->cursor().shape(), Qt::PointingHandCursor);
    area.btnResult->click();
    // Asserted, because first() must not be called on an empty list.
    ASSERT_EQ(spy.revealed.size(), 1);
    EXPECT_EQ(spy.revealed.first(), QStringList{dir.file("out.mp3")});

    // One folder is opened.
    area.slotSetPage(Page::Success);
    // A folder goes to the URL opener, while the file above went to the revealer. The spy's lists
    // add up over the whole test, so one entry in each at the end means the last click reached
    // neither.
    area.slotSetOutPaths({dir.path()});
    area.btnResult->click();
    ASSERT_EQ(spy.opened.size(), 1);
    EXPECT_EQ(spy.opened.first(), QUrl::fromLocalFile(dir.path()));

    // A page change drops them.
    area.slotSetPage(Page::Common);
    area.btnResult->click();
    EXPECT_EQ(spy.opened.size(), 1);
    EXPECT_EQ(spy.revealed.size(), 1);
    // The hand cursor stays although the paths are gone, so the cursor does not tell whether a
    // click will do anything.
    EXPECT_EQ(area.btnResult->cursor().shape(), Qt::PointingHandCursor);
}

TEST(StatusArea, ThemeChangeRestylesTheLastResult)
{
    ThemeGuard guard;
    Theme::setTheme(QStringLiteral("light"));
    WStatusArea area;
    area.setTaskPage(Page::Success);
    const QString lightSheet = area.btnResult->styleSheet();
    const QString lightAdd = area.btnAdd->styleSheet();

    Theme::setTheme(QStringLiteral("dark"));
    area.setTaskPage(Page::Common);   // the result hides behind the blank page
    // The button's sheet follows the remembered Success, not the page showing. The StyleSheet
    // calls below already answer for the dark theme; the comparisons with the light sheets prove
    // that the text really changed.
    area.setUI();
    EXPECT_EQ(area.btnResult->styleSheet(), StyleSheet::toolbuttonIconLink());
    EXPECT_NE(area.btnResult->styleSheet(), lightSheet);
    EXPECT_NE(area.btnAdd->styleSheet(), lightAdd);
    EXPECT_EQ(area.barTask->styleSheet(), StyleSheet::progressbar());
    EXPECT_EQ(area.labTask->styleSheet(), StyleSheet::label());
}

} // namespace
