// The whole program: start, open a tool from its card, close the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "shell/start.h"
#include "shell_env.h"
#include "widgets/toolSet/toolSet.h"

using namespace shelltest;

TEST(Program, OpensAToolFromItsCardAndEndsWhenTheWindowCloses)
{
#ifndef KA_AUDIO_EDITION_PAGES
    GTEST_SKIP() << "the build has no audio edition pages";
#endif
    Env env;
    test::LogCapture log;
    env.main = setUp(QStringLiteral("KaAudio"));
    ASSERT_NE(env.main, nullptr);
    Main &m = *env.main;
    WMainWindow *w = m.wMainWindow;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_FALSE(m.toolSet->items.isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return !m.versionCheckRunning(); }));

    // A real click in the middle of the first card.
    const QRect card = w->viewToolSet->visualRect(w->viewToolSet->model()->index(0, 0));
    QTest::mouseClick(w->viewToolSet->viewport(), Qt::LeftButton, {}, card.center());
    ASSERT_EQ(m.openedTools.size(), 1);
    BaseTool *page = m.openedTools[0];
    EXPECT_EQ(&page->toolType(), m.toolSet->items[0]);
    EXPECT_EQ(w->stackMain->currentWidget(), page->pageTool);
    EXPECT_TRUE(page->pageTool->isVisible());
    EXPECT_EQ(log.count(QStringLiteral("Click the view item to open the tool: ") + m.toolSet->items[0]->name()), 1);

    // Closing the window ends the event loop.
    QTimer::singleShot(0, w, [w] { w->close(); });
    // Backstop only: a loop that the close did not end fails the test
    // instead of hanging it.
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    backstop.start(120000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(w->isVisible());
}

TEST(Program, ClosingWhileTheVersionCheckWaitsEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Env env;
            test::HttpServer server;
            server.reply(200, R"({"version": "9.0"})", "application/json", 60000);
            Main::apiLinkOverride = server.url("/api/");
            auto *poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [&server] {
                if (server.requests().empty())
                    return;
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->objectName() == QLatin1String("wMainWindow") && top->isVisible())
                        top->close();
            });
            poll->start(20);
            start(QStringLiteral("KaAudio"));
            std::fprintf(stderr, "start returned\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "Quit while tasks are running");
}
