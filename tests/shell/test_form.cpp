// The main window form: names, order and the fixed geometry of the top bar.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "shell/main.h"
#include "widgets/ui/ui.h"

namespace {

QStringList itemNames(QLayout *layout)
{
    QStringList out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget())
            out << item->widget()->objectName();
        else if (item->layout())
            out << item->layout()->objectName();
        else
            out << QStringLiteral("spacer");
    }
    return out;
}

} // namespace

TEST(MainWindowForm, TreeNamesAndPlaceholders)
{
    WMainWindow w;
    EXPECT_EQ(w.objectName(), QStringLiteral("wMainWindow"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("MainWindow"));
    EXPECT_EQ(w.centralWidget(), w.centralwidget);
    EXPECT_EQ(itemNames(w.verticalLayout), (QStringList{"wTop", "stackMain"}));
    EXPECT_EQ(itemNames(w.horizontalLayout),
              (QStringList{"btnHome", "btnFavorites", "btnImage", "btnAudio", "btnVideo", "btnBook", "btnPDF",
                           "btnTool", "spacer", "txtSearch", "spacer", "btnUpdate", "btnSettings"}));
    EXPECT_EQ(w.btnAudio->text(), QStringLiteral("kaAudio"));
    EXPECT_EQ(w.btnHome->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_NE(qobject_cast<TxtSearch *>(w.txtSearch), nullptr);

    ASSERT_EQ(w.stackMain->count(), 2);
    EXPECT_EQ(w.stackMain->widget(0), w.pageToolSet);
    EXPECT_EQ(w.stackMain->widget(1), w.pageNoFavorites);
    EXPECT_EQ(w.stackMain->currentWidget(), w.pageToolSet);
    EXPECT_EQ(w.viewToolSet->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(itemNames(w.verticalLayout_2), (QStringList{"spacer", "horizontalLayout_2", "spacer"}));
    EXPECT_EQ(itemNames(w.horizontalLayout_2), (QStringList{"spacer", "btnIconFavorites", "labNoFavorites", "spacer"}));
    EXPECT_EQ(w.btnIconFavorites->text(), QStringLiteral("..."));
    EXPECT_EQ(w.labNoFavorites->text(), QStringLiteral("TextLabel"));

    // A window that already has a name keeps it.
    QMainWindow named;
    named.setObjectName(QStringLiteral("other"));
    Ui_wMainWindow form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("other"));
}

TEST(MainWindowForm, TopBarKeepsItsHeightAndRightEnd)
{
    WMainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {QSize(1025, 647), QSize(1600, 1000), QSize(1100, 420)}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        QCoreApplication::processEvents();
        w.centralwidget->layout()->activate();
        EXPECT_EQ(w.wTop->height(), 120);
        // The stack takes the rest below the bar: margins 15, spacing 10.
        EXPECT_EQ(w.stackMain->geometry().top(), 15 + 120 + 10);
        EXPECT_EQ(w.stackMain->geometry().bottom(), w.centralwidget->height() - 15 - 1);
        // Settings stays 15 pixels from the bar's right edge; between the
        // search box and Update only the fixed 40-pixel spacer (the layout
        // puts its 8-pixel spacing on one side of a spacer).
        EXPECT_EQ(w.btnSettings->geometry().right(), w.wTop->width() - 15 - 1);
        EXPECT_EQ(w.btnUpdate->geometry().left() - w.txtSearch->geometry().right() - 1, 40 + 8);
        // The grid fills its page.
        EXPECT_EQ(w.viewToolSet->geometry(), w.pageToolSet->rect());
    }
}
