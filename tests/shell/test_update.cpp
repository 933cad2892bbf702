// The newest-version check against a local web service.
#include <gtest/gtest.h>

#include <QTextDocument>
#include <QToolButton>

#include <optional>

#include "shell_env.h"
#include "widgets/style/style.h"
#include "widgets/tools/taskThreads.h"

using namespace shelltest;

namespace {

// What a tooltip shows on screen.
QString shownText(const QString &tip)
{
    // A tooltip guesses its format from the text, so the same guess is made here. Markup goes
    // through the HTML parser, which resolves tags and entities, while other text stays literal.
    // Both ways end as plain characters that can be compared with a row.
    QTextDocument doc;
    if (Qt::mightBeRichText(tip))
        doc.setHtml(tip);
    else
        doc.setPlainText(tip);
    return doc.toPlainText();
}

} // namespace

TEST(VersionCheck, ServiceAnswersDecideAndAreLogged)
{
    struct Row {
        int status;
        QByteArray body;
        // An empty optional means the callback must not run at all, which is not the same as being
        // handed an empty string.
        std::optional<QString> newer;  // the version handed on
        QStringList tail;              // the last info lines
        QString error;                 // prefix of the one error line, if any
    };
    // The current version is fixed at 1.18 because the loop below passes that to every check.
    const auto decided = [](const QString &server, bool newer) {
        return QStringList{"Current version: 1.18", "Newest version from server: " + server,
                           newer ? "Need update: True" : "Need update: False"};
    };
    // Parts compare as numbers: 1.2 is older than 1.18 because 2 is below 18, though a text
    // comparison would rank it higher. 2.x counts as newer since 2 against 1 settles it before the
    // x matters, while 1.x ties on the first part and ends in an error. An empty 200 body logs the
    // response but is no error, and a 404 or 500 is one even when its body holds a version.
    const std::vector<Row> rows{
        {200, R"({"version": "1.19"})", "1.19", decided("1.19", true), {}},
        {200, R"({"version": "1.18", "url": "x"})", std::nullopt, decided("1.18", false), {}},
        {200, R"({"version": "1.2"})", std::nullopt, decided("1.2", false), {}},
        {200, R"({"version": "1.18.1"})", "1.18.1", decided("1.18.1", true), {}},
        {200, R"({"version": "2"})", "2", decided("2", true), {}},
        {200, R"({"version": "2.x"})", "2.x", decided("2.x", true), {}},
        {200, R"({"version": "1.x"})", std::nullopt, {}, "Get newest version: "},
        {200, R"({"version": 1.19})", std::nullopt, {}, "Get newest version: "},
        {200, R"({})", std::nullopt, {}, "Get newest version: "},
        {200, R"([1, 2])", std::nullopt, {}, "Get newest version: "},
        {200, "not json", std::nullopt, {}, "Get newest version: "},
        {200, "", std::nullopt, {"http post response code: 200", "http post response content: "}, {}},
        {404, R"({"version": "9"})", std::nullopt, {}, "Http post http error: "},
        {500, R"({"version": "9"})", std::nullopt, {}, "Http post http error: "},
    };
    test::HttpServer server;
    for (const Row &row : rows) {
        SCOPED_TRACE((QString::number(row.status) + " " + row.body).toStdString());
        server.reply(row.status, row.body);
        // A fresh capture for each row keeps lines logged by earlier rows out of the counts.
        test::LogCapture log;
        QStringList handed;
        // The results are read straight after this call with no wait in between, so the check must
        // finish its request and call back before it returns.
        checkNewestVersionOnce(server.url("/api/"), 1015, QStringLiteral("1.18"),
                               [&](const QString &v) { handed << v; });
        EXPECT_EQ(handed, row.newer ? QStringList{*row.newer} : QStringList());
        const QStringList infos = log.infos();
        // Only the end of the log is compared. An empty tail compares two empty lists, so failing
        // rows leave their info lines open.
        EXPECT_EQ(infos.mid(infos.size() - row.tail.size()), row.tail);
        if (row.error.isEmpty()) {
            EXPECT_EQ(log.errors(), QStringList());
        } else {
            // An assertion, because the next line indexes the list.
            ASSERT_EQ(log.errors().size(), 1);
            EXPECT_TRUE(log.errors()[0].startsWith(row.error)) << log.errors()[0].toStdString();
            // A failed check must stop before the version lines, so an unusable answer never logs
            // a decision.
            EXPECT_EQ(log.count(QStringLiteral("Current version: ")), 0);
        }
    }

    // Every request: a JSON POST of the product id as text to "<base>update".
    const auto requests = server.requests();
    // The one server collects requests over the whole loop: 14 rows must give 14 requests, so an
    // error status causes no retry.
    ASSERT_EQ(requests.size(), rows.size());
    for (const auto &r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/update");
        // The id goes in as the number 1015 and arrives quoted. The body is compared byte for
        // byte, including the space after the colon.
        EXPECT_EQ(r.body, R"({"pid": "1015"})");
        EXPECT_TRUE(r.headers.toLower().contains("content-type: application/json")) << r.headers.toStdString();
    }
}

TEST(VersionCheck, NoReplyInTimeShowsNothing)
{
    test::HttpServer server;
    // The reply never comes within the test: only the client's time-out ends it.
    server.reply(200, R"({"version": "9.9"})", "application/json", 60000);
    test::LogCapture log;
    QStringList handed;
    checkNewestVersionOnce(server.url("/api/"), 0, QStringLiteral("1.18"), [&](const QString &v) { handed << v; },
                           300);
    EXPECT_EQ(handed, QStringList());
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors()[0].startsWith(QStringLiteral("Http post error: ")));
    EXPECT_EQ(log.count(QStringLiteral("Current version: ")), 0);

    // Nothing listening at all.
    test::LogCapture refused;
    // A refused connection logs the same prefix as the time-out, unlike an error status, which
    // logs "Http post http error: ".
    checkNewestVersionOnce(QStringLiteral("http://127.0.0.1:%1/").arg(test::closedPort()), 0,
                           QStringLiteral("1.18"), [&](const QString &v) { handed << v; });
    // The list is shared with the first half, so it being empty here covers both calls.
    EXPECT_EQ(handed, QStringList());
    ASSERT_EQ(refused.errors().size(), 1);
    EXPECT_TRUE(refused.errors()[0].startsWith(QStringLiteral("Http post error: ")));
}

TEST(VersionCheck, UpdateButtonAppearsOnlyForANewerVersion)
{
    struct Row {
        QByteArray body;
        bool shown;
        QString tooltip;  // as shown on screen
    };
    const std::vector<Row> rows{
        {R"({"version": "1.19"})", true, "New version: 1.19"},
        {R"({"version": "1.18"})", false, {}},
        {R"({"version": "1.17.9"})", false, {}},
        // Outside text is shown as text, never as markup.
        {R"({"version": "2.<b>x</b> <img src=\"y\"> &amp;"})", true, R"(New version: 2.<b>x</b> <img src="y"> &amp;)"},
        {R"({"version": "3.&amp; 4"})", true, "New version: 3.&amp; 4"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body.toStdString());
        Env env;
        test::HttpServer server;
        server.reply(200, row.body);
        Main::apiLinkOverride = server.url("/api/");
        buildMain(env, "KaAudio");
        QToolButton *update = env.main->wMainWindow->btnUpdate;
        EXPECT_TRUE(update->isHidden());
        // The running flag is already true before the request starts, so this wait can't end too
        // early on a check that has not begun.
        ASSERT_TRUE(test::waitFor([&] { return !env.main->versionCheckRunning(); }));
        if (row.shown) {
            // The button may appear a little after the flag drops, so it gets a wait of its own.
            EXPECT_TRUE(test::waitFor([&] { return !update->isHidden(); }));
        }
        // A hidden button gives no event to wait for. Handling what is still queued gives a wrong
        // showing the chance to happen before the check.
        QCoreApplication::processEvents();
        EXPECT_EQ(!update->isHidden(), row.shown);
        if (row.shown) {
            // Its picture comes with it.
            EXPECT_FALSE(update->icon().isNull());
            EXPECT_EQ(shownText(update->toolTip()), row.tooltip);
            // A plain version needs no escaping, so here the raw tooltip must equal the shown
            // text.
            if (row.tooltip == QLatin1String("New version: 1.19")) {
                EXPECT_EQ(update->toolTip(), row.tooltip);
            }
        }
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(VersionCheck, UpdateButtonOpensTheProductPage)
{
    Env env;
    test::HttpServer server;
    server.reply(200, R"({"version": "1.19"})");
    Main::apiLinkOverride = server.url("/api/");
    QList<QUrl> opened;
    const auto saved = Main::urlOpener;
    Main::urlOpener = [&](const QUrl &url) { opened << url; };
    buildMain(env, "KaAudio");
    QToolButton *update = env.main->wMainWindow->btnUpdate;
    ASSERT_TRUE(test::waitFor([&] { return !update->isHidden(); }));
    update->click();
    update->click();
    // The opener is static and outlives this test, while the replacement refers to the local list.
    Main::urlOpener = saved;
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(APP->productLink()), QUrl(APP->productLink())}));
    // Without this, two empty links would also compare equal above. value(0) yields an empty URL
    // if nothing was opened.
    EXPECT_FALSE(opened.value(0).isEmpty());
}

TEST(VersionCheck, AnAnswerAfterTheControllerIsGoneIsDropped)
{
    Env env;
    test::HttpServer server;
    server.reply(200, R"({"version": "9.0"})", "application/json", 500);
    Main::apiLinkOverride = server.url("/api/");
    test::LogCapture log;
    buildMain(env, "KaAudio");
    // The controller may go only once the request has arrived. The reply is held back by 500,
    // which leaves room to destroy it in between.
    ASSERT_TRUE(test::waitFor([&] { return server.requests().size() == 1; }));
    env.main.reset();  // the request is still waiting
    // This line shows that the check ran to its end and found a newer version, so there was a
    // result to hand on after the controller had gone.
    ASSERT_TRUE(test::waitFor([&] { return log.count(QStringLiteral("Need update: True")) == 1; }));
    // Delivers anything still queued for the destroyed controller; the test passes by getting
    // through this.
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST(VersionCheck, AskedOnlyOnceTheEventLoopRuns)
{
    Env env;
    test::HttpServer server;
    server.reply(200, R"({"version": "1.19"})", "application/json", 300);
    Main::apiLinkOverride = server.url("/api/");
    buildMain(env, "KaAudio");
    // Built and not yet shown: no request thread competes with the first window.
    EXPECT_EQ(TaskThreads::liveTotal(), 0);
    // The check counts as running from the build on, although no thread exists for it yet.
    EXPECT_TRUE(env.main->versionCheckRunning());
    env.main->run();
    ASSERT_TRUE(test::waitFor([&] { return !env.main->versionCheckRunning(); }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(test::waitFor([&] { return !env.main->wMainWindow->btnUpdate->isHidden(); }));
}
