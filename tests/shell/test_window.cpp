// The main window controller: edition buttons, search routing, tool pages
// opened once, theme refresh and the settings dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "shell_env.h"
#include "widgets/panels/wSettings.h"
#include "widgets/style/style.h"
#include "widgets/toolSet/toolSet.h"

using namespace shelltest;

namespace {

// Ends the modal dialog on screen whatever the checks found, so a failing
// check can never leave the test waiting in the dialog's loop.
void closeModalDialog()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no modal dialog is running";
    dialog->reject();
}

} // namespace

TEST(MainWindow, EditionButtonsPerEdition)
{
    struct Row {
        QString key;
        QStringList buttons;                        // group order
        QList<const EditionClass *> products;       // per button, none for Favorites
        void (*load)() = nullptr;
    };
    // The suite with this build's tool families: the Windows-only kaTool
    // edition has no tool on this platform, so no tab.
    const std::vector<Row> rows{
        {"KaAudio", {"btnFavorites", "btnHome"}, {nullptr, &KaAudio::cls}},
        {"KaImage", {"btnFavorites", "btnHome"}, {nullptr, &KaImage::cls}},
        {"KaSuite",
         {"btnFavorites", "btnHome", "btnImage", "btnAudio", "btnVideo", "btnBook", "btnPDF"},
         {nullptr, &KaSuite::cls, &KaImage::cls, &KaAudio::cls, &KaVideo::cls, &KaBook::cls, &KaPDF::cls},
         &loadToolFamilies},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key.toStdString());
        Env env;
        buildMain(env, row.key, row.load);
        Main &m = *env.main;
        WMainWindow *w = m.wMainWindow;

        EXPECT_EQ(w->size(), QSize(1234, 789));
        EXPECT_EQ(w->windowTitle(), APP->productName());
        EXPECT_TRUE(w->btnUpdate->isHidden());
        EXPECT_EQ(w->txtSearch->inactive_text, QStringLiteral("Search"));
        EXPECT_EQ(w->txtSearch->text(), QString());
        EXPECT_EQ(w->stackMain->currentWidget(), w->pageToolSet);

        QStringList group;
        for (QAbstractButton *b : m.grpProduct->buttons())
            group << b->objectName();
        EXPECT_EQ(group, row.buttons);
        ASSERT_EQ(m.btnProducts.size(), row.products.size());
        for (int i = 0; i < row.products.size(); ++i) {
            EXPECT_EQ(m.btnProducts[i].first->objectName(), row.buttons[i]);
            EXPECT_EQ(m.btnProducts[i].second.product, row.products[i]) << i;
        }
        for (QToolButton *b : {w->btnHome, w->btnFavorites, w->btnImage, w->btnAudio, w->btnVideo, w->btnBook,
                               w->btnPDF, w->btnTool}) {
            const bool offered = row.buttons.contains(b->objectName());
            EXPECT_EQ(!b->isHidden(), offered) << b->objectName().toStdString();
            if (offered) {
                EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            }
            EXPECT_EQ(b->styleSheet(), !offered            ? QString()
                                       : b == w->btnHome ? StyleSheet::toolbuttonProductSelect()
                                                         : StyleSheet::toolbuttonProduct());
        }

        // Favorites: selected look moves, the catalogue shows the favourites.
        w->btnFavorites->click();
        EXPECT_EQ(m.currentProductBtn, w->btnFavorites);
        EXPECT_EQ(w->btnFavorites->styleSheet(), StyleSheet::toolbuttonProductSelect());
        EXPECT_EQ(w->btnHome->styleSheet(), StyleSheet::toolbuttonProduct());
        EXPECT_TRUE(m.toolSet->favoritesButtonClicked);
        EXPECT_EQ(m.toolSet->curProduct, nullptr);
        EXPECT_EQ(w->stackMain->currentWidget(), w->pageNoFavorites);

        // Every other button filters by its edition; a tab never opens an
        // empty catalogue.
        for (int i = 1; i < row.buttons.size(); ++i) {
            m.btnProducts[i].first->click();
            EXPECT_FALSE(m.toolSet->favoritesButtonClicked);
            EXPECT_EQ(m.toolSet->curProduct, row.products[i]);
            EXPECT_EQ(m.currentProductBtn, m.btnProducts[i].first);
            if (row.load) {
                EXPECT_EQ(w->stackMain->currentWidget(), w->pageToolSet) << row.buttons[i].toStdString();
            }
        }
    }
}

TEST(MainWindow, SuiteShowsTheToolTabOnceThePlatformHasAToolOfIt)
{
    // A kaTool tool this platform supports, registered for good.
    static const std::unique_ptr<ToolType> tool =
        fakeType(QStringLiteral("FakeMenu"), QStringLiteral("Fake menu"), {&KaSuite::cls, &KaTool::cls});
    Env env;
    buildMain(env, "KaSuite", [] {
        loadToolFamilies();
        BaseTool::defineClass(*tool);
    });
    Main &m = *env.main;
    WMainWindow *w = m.wMainWindow;
    EXPECT_FALSE(w->btnTool->isHidden());
    ASSERT_TRUE(m.grpProduct->buttons().contains(w->btnTool));
    w->btnTool->click();
    EXPECT_EQ(m.toolSet->curProduct, &KaTool::cls);
    EXPECT_EQ(w->stackMain->currentWidget(), w->pageToolSet);
    QStringList shown;
    for (int r = 0; r < m.toolSet->items.size(); ++r)
        if (!w->viewToolSet->isRowHidden(r))
            shown << m.toolSet->items.at(r)->className();
    EXPECT_EQ(shown, QStringList{"FakeMenu"});
}

TEST(MainWindow, ToolPagesAreBuiltOnceAndTheSearchReachesTheShownPage)
{
    Env env;
    buildMain(env, "KaAudio");
    Main &m = *env.main;
    WMainWindow *w = m.wMainWindow;
    const auto types = audioTypes();
    FakePage::built = 0;
    const int stackBase = w->stackMain->count();
    EXPECT_EQ(stackBase, 3);  // grid, no favourites, "Found nothing"

    test::LogCapture log;
    m.slotOpenTool(types[4].get());
    ASSERT_EQ(m.openedTools.size(), 1);
    auto *conv = static_cast<FakePage *>(m.openedTools[0]);
    EXPECT_EQ(FakePage::built, 1);
    EXPECT_EQ(w->stackMain->currentWidget(), conv->pageTool);
    EXPECT_EQ(conv->parent(), &m);
    EXPECT_EQ(conv->wMainWindow, w);

    // Typing on a tool page reaches that page only, text unchanged.
    QList<bool> hiddenBefore;
    for (int r = 0; r < m.toolSet->items.size(); ++r)
        hiddenBefore << w->viewToolSet->isRowHidden(r);
    w->txtSearch->setText(QStringLiteral("  Merge "));
    EXPECT_EQ(conv->searches, QStringList{"  Merge "});
    EXPECT_EQ(log.count(QStringLiteral("Search in Convert Audio page.")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Search in tool set page.")), 0);
    for (int r = 0; r < m.toolSet->items.size(); ++r)
        EXPECT_EQ(w->viewToolSet->isRowHidden(r), hiddenBefore[r]);

    // Home brings the catalogue back; the search box keeps its text and the
    // next change goes to the catalogue.
    w->btnHome->click();
    const QWidget *shown = w->stackMain->currentWidget();
    EXPECT_TRUE(shown == w->pageToolSet || shown == w->pageNoFavorites || shown == m.toolSet->pageEmpty);
    EXPECT_EQ(w->txtSearch->text(), QStringLiteral("  Merge "));
    w->txtSearch->setText(QStringLiteral("zzz"));
    EXPECT_EQ(conv->searches.size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Search in tool set page.")), 1);

    // The second request shows the same page.
    m.slotOpenTool(types[4].get());
    EXPECT_EQ(FakePage::built, 1);
    EXPECT_EQ(m.openedTools.size(), 1);
    EXPECT_EQ(w->stackMain->currentWidget(), conv->pageTool);
    EXPECT_EQ(w->stackMain->count(), stackBase + 1);
    EXPECT_EQ(log.count(QStringLiteral("Open tool page.")), 2);
    EXPECT_EQ(log.count(QStringLiteral("The tool is opened.")), 1);
    EXPECT_EQ(w->txtSearch->text(), QStringLiteral("zzz"));

    // Emptying the box searches with the empty text.
    w->txtSearch->clear();
    EXPECT_EQ(conv->searches, (QStringList{"  Merge ", ""}));

    // Another tool gets its own page.
    m.slotOpenTool(types[2].get());
    EXPECT_EQ(FakePage::built, 2);
    EXPECT_EQ(w->stackMain->count(), stackBase + 2);
    EXPECT_NE(w->stackMain->currentWidget(), conv->pageTool);
    EXPECT_EQ(m.openedTools[1]->parent(), &m);
}

TEST(MainWindow, ThemeChangesRestyleWindowPagesAndTheSettingsDialog)
{
    Env env;
    buildMain(env, "KaAudio");
    Main &m = *env.main;
    WMainWindow *w = m.wMainWindow;
    const auto types = audioTypes();
    m.slotOpenTool(types[0].get());
    auto *page = static_cast<FakePage *>(m.openedTools[0]);
    const int pageCalls = page->setUICalls;
    const QString lightSheet = w->styleSheet();
    const QString lightSettingsIcon = Icons::settings();

    test::LogCapture log;
    Theme::setTheme(QStringLiteral("dark"));
    emit m.signSetUI();
    EXPECT_EQ(log.count(QStringLiteral("Update software theme to: dark")), 1);
    EXPECT_NE(w->styleSheet(), lightSheet);
    EXPECT_EQ(w->styleSheet(), StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#wMainWindow")}));
    EXPECT_EQ(w->wTop->styleSheet(), StyleSheet::fill(StyleSheet::widgetBlock(), {QStringLiteral("#wTop")}));
    EXPECT_NE(Icons::settings(), lightSettingsIcon);
    EXPECT_EQ(m.btnTools.at(0).second, Icons::settings());
    EXPECT_EQ(m.btnTools.at(1).second, Icons::update());
    EXPECT_EQ(page->setUICalls, pageCalls + 1);
    EXPECT_EQ(w->btnHome->styleSheet(), StyleSheet::toolbuttonProductSelect());
    EXPECT_EQ(w->viewToolSet->styleSheet(), StyleSheet::viewSetIcon());
    // The update check runs on its own thread and may report its failed
    // request at any moment; nothing else may log an error.
    QStringList errors = log.errors();
    errors.removeIf([](const QString &e) { return e.startsWith(QStringLiteral("Http post")); });
    EXPECT_EQ(errors, QStringList());

    // The settings dialog: picking light there restyles the window and the
    // open dialog itself at once.
    QPointer<WSettings> first;
    QTimer::singleShot(0, &m, [&] {
        first = m.wSettings;
        if (first) {
            const QString darkDialog = first->styleSheet();
            first->radioLight->click();
            EXPECT_NE(first->styleSheet(), darkDialog);
            EXPECT_EQ(first->styleSheet(), StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#wSettings")}));
        }
        closeModalDialog();
    });
    w->btnSettings->click();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parentWidget(), w);
    EXPECT_EQ(Theme::theme(), QStringLiteral("light"));
    EXPECT_EQ(PROFILE->value(QStringLiteral("theme")), QVariant(QStringLiteral("light")));
    EXPECT_EQ(log.count(QStringLiteral("Update software theme to: light")), 1);
    EXPECT_EQ(w->styleSheet(), lightSheet);
    EXPECT_EQ(page->setUICalls, pageCalls + 2);

    // A second press builds a new dialog; the window keeps only that one.
    QPointer<WSettings> second;
    QTimer::singleShot(0, &m, [&] {
        second = m.wSettings;
        closeModalDialog();
    });
    w->btnSettings->click();
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    EXPECT_EQ(m.wSettings.data(), second.data());
}
