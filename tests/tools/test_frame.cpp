/*
 * Checks the frame around the tool pages: the stack of pages, the Start and Add buttons, labels,
 * style sheets, and how a run starts, ends or is refused. A page is built, usually given setUI(),
 * then driven by button clicks or direct calls, and its members are read back. The file picker and
 * the theme are shared by the whole program, so the tests that change them put them back. A
 * started run ends later than the click, so the test waits for running to turn false before it
 * looks at the result.
 */
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "fixtures.h"
#include "widgets/ui/functions_ui.h"
#include "widgets/panels/wProgress.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

namespace {

using test::PageTest;

TEST_F(PageTest, FilePageFrameStartsOnTheStartPageWithStartDisabled)
{
    SeqPage page;
    QPushButton *start = page.pageTool->btnStart;
    // The minimum size is measured once, in the regular font.
    QFont regular = start->font();
    // setUI() makes the button bold later, so the width is worked out here with bold off.
    regular.setBold(false);
    const QFontMetrics fm(regular);
    const QSize want(fm.horizontalAdvance(start->text()) + 100, fm.height() + 25);
    EXPECT_EQ(start->minimumSize(), want);

    page.setUI();
    // Called twice on purpose: a second measuring would see the bold font and could give another
    // width.
    page.setUI();
    EXPECT_EQ(start->minimumSize(), want);
    EXPECT_TRUE(start->font().bold());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->styleSheet(), StyleSheet::buttonDisable());

    StackTool *stack = page.pageTool->stackTool;
    ASSERT_EQ(stack->count(), 3);
    // The positions in the stack are fixed: task page first, start page second, empty page third.
    EXPECT_EQ(stack->widget(0), page.pageTool->pageTask);
    EXPECT_EQ(stack->widget(1), page.pageStart);
    EXPECT_EQ(stack->widget(2), page.pageEmpty);
    EXPECT_EQ(stack->currentWidget(), page.pageStart);
    EXPECT_EQ(stack->inExts(), QStringList({".txt", ".png"}));

    EXPECT_EQ(page.pageTool->labToolTitle->text(), "Sequence Test");
    EXPECT_TRUE(page.pageTool->labToolTitle->wordWrap());
    EXPECT_EQ(page.pageTool->labToolDescription->text(), "Runs one task per file.");
    EXPECT_EQ(page.pageTool->wOption->minimumWidth(), 320);
    EXPECT_EQ(page.areaWidget, page.pageTool->areaOption->widget());
    EXPECT_EQ(page.pageTool->scrollAreaWidgetContents->layout(), page.layArea);
    EXPECT_EQ(page.vlayTaskPage->itemAt(0)->widget(), page.wTaskArea);
    EXPECT_EQ(page.vlayTaskPage->itemAt(1)->widget(), page.wStatusArea);
    EXPECT_EQ(page.wStatusArea->parentWidget(), page.pageTool->pageTask);
    EXPECT_EQ(page.taskStatus, TaskStatus::Common);
    EXPECT_EQ(page.addedPath, USERPATH());
    EXPECT_FALSE(page.running);
    EXPECT_FALSE(page.hasItem);
}

TEST_F(PageTest, PageWithoutFilesShowsItsTaskPageAndRunsAtOnce)
{
    NoFilePage page;
    EXPECT_EQ(page.pageTool->stackTool->count(), 1);
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageTool->pageTask);
    EXPECT_TRUE(page.pageTool->stackTool->inExts().isEmpty());
    EXPECT_EQ(page.pageStart, nullptr);
    EXPECT_EQ(page.pageEmpty, nullptr);
    // Set without any file, since a page of this kind has nothing to add; on a file page the unset
    // flag goes with a disabled Start.
    EXPECT_TRUE(page.hasItem);
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());

    // Add asks for no files.
    int picked = 0;
    // The picker is a static hook of BaseTool. This one counts its calls and would return no
    // files, as a cancelled dialog does.
    BaseTool::filePicker = [&](const QString &, const QStringList &, QWidget *) {
        ++picked;
        return QStringList();
    };
    test::LogCapture log;
    page.wStatusArea->btnAdd->click();
    EXPECT_EQ(picked, 0);
    EXPECT_EQ(log.count("Click add button to add files."), 1);

    // Two runs, the second one throwing: both finish and re-arm Start; the
    // status area never leaves its blank page.
    int runs = 0;
    NoFilePage::task = [&] {
        ++runs;
        if (runs == 2)
            throw std::runtime_error("broken");
        return true;
    };
    for (int i = 1; i <= 2; ++i) {
        page.pageTool->btnStart->click();
        // click() returns before the run has ended, so the state in between can be checked here.
        EXPECT_TRUE(page.running);
        EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
        ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
        EXPECT_EQ(runs, i);
        EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
        // Common even after the run that threw: on a page without files neither success nor
        // failure is kept in the status.
        EXPECT_EQ(page.taskStatus, TaskStatus::Common);
        EXPECT_EQ(page.wStatusArea->stackStatus->currentWidget(), page.wStatusArea->pageCommon);
    }
    EXPECT_EQ(log.count("Start multiple task."), 2);
    EXPECT_EQ(log.errors().filter("broken").size(), 1);
    // The picker set above refers to locals of this test, so the real dialog is put back before
    // they go.
    BaseTool::filePicker = [](const QString &p, const QStringList &e, QWidget *w) { return selDlgFiles(p, e, w); };
}

TEST_F(PageTest, AddButtonMovesTheDialogFolderOnlyWhenFilesAreChosen)
{
    const QStringList files = makeFiles(dir, 2);
    QStringList chosen;
    QStringList askedIn;
    // Notes the folder it is opened in and returns whatever chosen holds at that moment; while
    // that has no files it acts as a cancelled dialog.
    BaseTool::filePicker = [&](const QString &path, const QStringList &exts, QWidget *) {
        askedIn.append(path);
        EXPECT_EQ(exts, QStringList({".txt", ".png"}));
        return chosen;
    };
    SeqPage page;
    page.setUI();
    test::LogCapture log;
    page.pageStart->btnAdd->click();   // cancelled
    EXPECT_EQ(page.addedPath, USERPATH());
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_EQ(log.count("Added files: "), 0);

    chosen = files;
    page.wStatusArea->btnAdd->click();
    EXPECT_EQ(page.addedPath, dir.path());
    EXPECT_EQ(page.items.size(), 2);
    EXPECT_EQ(log.count("Click add button to add files."), 2);
    EXPECT_EQ(log.count("Added files: ['" + files[0] + "', '" + files[1] + "']"), 1);

    // Choosing files already listed still moves the folder and logs.
    page.wStatusArea->btnAdd->click();
    EXPECT_EQ(page.items.size(), 2);
    EXPECT_EQ(log.count("Added files: "), 2);
    // The second dialog still opens in the start folder because the first was cancelled; the third
    // opens where the files of the second lay.
    EXPECT_EQ(askedIn, QStringList({USERPATH(), USERPATH(), dir.path()}));
    BaseTool::filePicker = [](const QString &p, const QStringList &e, QWidget *w) { return selDlgFiles(p, e, w); };
}

TEST_F(PageTest, RefusedOrEmptyStartsChangeNothing)
{
    SeqPage page;
    page.setUI();
    page.addFiles(makeFiles(dir, 1));
    // A marker that a refused start has to leave in place.
    page.outPaths = {"/earlier"};
    SeqPage::cond = [] { return false; };
    test::LogCapture log;
    EXPECT_FALSE(page.startTask());
    EXPECT_EQ(page.outPaths, QStringList({"/earlier"}));
    EXPECT_FALSE(page.running);
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    EXPECT_EQ(page.items.first()->status, ToolViewStatus::normal);
    EXPECT_EQ(log.count("Start view task."), 0);

    // A page whose list was emptied: nothing starts and Start stays off.
    SeqPage::cond = {};
    SeqPage empty;
    empty.setUI();
    // With the hook unset the condition holds, so this start gets as far as its log line and stops
    // only when it finds no items.
    empty.startTask();
    // The log spans both pages. It held no such line after the refused start, so this one is from
    // the second page.
    EXPECT_EQ(log.count("Start view task."), 1);
    EXPECT_FALSE(empty.running);
    EXPECT_FALSE(empty.hasItem);
    EXPECT_FALSE(empty.pageTool->btnStart->isEnabled());
    EXPECT_EQ(empty.taskStatus, TaskStatus::Common);
}

TEST_F(PageTest, ThemeChangeWhileRunningRestylesTheFrameAndKeepsStartOff)
{
    SeqPage page;
    page.setUI();
    page.addFiles(makeFiles(dir, 1));   // creates the add-files dialog
    ASSERT_NE(page.wProgress, nullptr);
    // Kept to prove further down that the dark sheet really differs; the comparisons with
    // StyleSheet alone would also pass if the theme had not changed.
    const QString lightDialog = page.wProgress->styleSheet();
    // Set by hand, without a task. The page has an item, so only this flag can keep Start off when
    // setUI() runs.
    page.running = true;

    Theme::setTheme("dark");
    page.setUI();
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
    EXPECT_EQ(page.pageTool->btnStart->styleSheet(), StyleSheet::buttonDisable());
    EXPECT_EQ(page.pageTool->labToolTitle->styleSheet(), StyleSheet::labelBlockBold());
    EXPECT_EQ(page.pageTool->wOption->styleSheet(), StyleSheet::fill(StyleSheet::widgetBlock(), {"#wOption"}));
    EXPECT_EQ(page.areaWidget->styleSheet(),
              StyleSheet::fill(StyleSheet::widgetBlockInside(), {"#scrollAreaWidgetContents"}));
    EXPECT_EQ(page.wStatusArea->btnAdd->styleSheet(), StyleSheet::toolbutton());
    EXPECT_EQ(page.wProgress->styleSheet(), StyleSheet::fill(StyleSheet::widget(), {"#wProgress"}));
    EXPECT_NE(page.wProgress->styleSheet(), lightDialog);
    EXPECT_EQ(page.viewList->styleSheet(), StyleSheet::viewList());
    // The theme is global, so it is put back before the last checks and for the tests that follow.
    Theme::setTheme("light");

    page.running = false;
    page.setUI();
    // The same call now turns Start on, since the page still has its item and nothing runs.
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    EXPECT_EQ(page.pageTool->btnStart->styleSheet(), StyleSheet::button());
}

} // namespace
