/*
 * Runs the HTTP helpers against small local servers and reads back both the result and the log. A
 * server's reply is set before the call, and a log capture is created before the call whose lines
 * it checks. Failed requests return empty text rather than throwing, so the log lines are what
 * separates the outcomes.
 */
#include "modules/functions.h"
#include "testutil.h"

#include <QDateTime>

#include <gtest/gtest.h>

TEST(HttpPost, BodyHeaderAndSuccess)
{
    test::HttpServer server;
    server.reply(200, "{\"version\": \"2.0\"}");
    test::LogCapture log;
    EXPECT_EQ(httpPost(server.url("/api/update"), {{"pid", "1016"}}), "{\"version\": \"2.0\"}");
    auto reqs = server.requests();
    // Stops here if no request arrived, since reqs[0] would then be out of range.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/update");
    EXPECT_EQ(reqs[0].body, QByteArray("{\"pid\": \"1016\"}"));
    EXPECT_TRUE(reqs[0].headers.toLower().contains("content-type: application/json"));
    EXPECT_EQ(log.infos(), QStringList({"http post response code: 200",
                                        "http post response content: {\"version\": \"2.0\"}"}));
}

TEST(HttpPost, JsonBodyOrderAndEscapes)
{
    EXPECT_EQ(jsonBody({{"b", "1"}, {"a", "é\"\\"}, {"c", "\xF0\x9F\x8E\xB5"}}),
              QByteArray("{\"b\": \"1\", \"a\": \"\\u00e9\\\"\\\\\", \"c\": \"\\ud83c\\udfb5\"}"));
}

TEST(HttpPost, FailuresGiveEmptyTextAndOneErrorLine)
{
    // infos counts the info lines written before the failure: the undecodable 200 reply has
    // already logged its status, while an HTTP error or a timeout has logged none.
    struct C { int status; QByteArray body; int delay; int timeout; QString prefix; int infos; };
    const std::vector<C> cases = {
        {404, "nope", 0, 8000, "Http post http error: ", 0},
        {500, "", 0, 8000, "Http post http error: ", 0},
        {200, "\xff\xfe", 0, 8000, "Http post error: ", 1},
        {200, "late", 1500, 200, "Http post error: ", 0},
    };
    for (const C &c : cases) {
        test::HttpServer server;
        server.reply(c.status, c.body, "application/json", c.delay);
        test::LogCapture log;
        EXPECT_EQ(httpPost(server.url("/update"), {{"pid", "0"}}, c.timeout), "") << c.status;
        ASSERT_EQ(log.errors().size(), 1) << c.status;
        EXPECT_TRUE(log.errors().first().startsWith(c.prefix)) << log.errors().first().toStdString();
        EXPECT_EQ(log.infos().size(), c.infos);
    }
    test::LogCapture log;
    EXPECT_EQ(httpPost(QStringLiteral("http://127.0.0.1:%1/update").arg(test::closedPort()), {{"pid", "0"}}), "");
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().startsWith("Http post error: "));
}

TEST(HttpPost, EmptyBodyAfterBothInfoLines)
{
    test::HttpServer server;
    server.reply(200, "");
    test::LogCapture log;
    // Empty text can also be a valid reply; two info lines and no error tell it from a failure.
    EXPECT_EQ(httpPost(server.url(), {{"pid", "0"}}), "");
    EXPECT_EQ(log.infos().size(), 2);
    EXPECT_TRUE(log.errors().isEmpty());
}

TEST(Timestamp, SecondServiceAndNeitherKey)
{
    test::HttpServer second;
    second.reply(200, "{\"currentDateTime\": \"2019-10-31T18:37Z\"}");
    const QString dead = QStringLiteral("http://127.0.0.1:%1/").arg(test::closedPort());
    {
        test::LogCapture log;
        // Services are tried in the order given: the dead address costs one error line, then the
        // second one answers.
        auto t = getTimestamp({dead, second.url()});
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(*t, QDateTime(QDate(2019, 10, 31), QTime(18, 37), Qt::UTC).toSecsSinceEpoch());
        ASSERT_EQ(log.errors().size(), 1);
        EXPECT_TRUE(log.errors().first().startsWith("Get timestamp from online server: "));
    }
    test::HttpServer first;
    first.reply(200, "{\"unixtime\": 1572547020}");
    // The same minute as the text date above: 1572480000 for midnight plus 18 * 3600 + 37 * 60.
    EXPECT_EQ(getTimestamp({first.url(), dead}), 1572547020);

    test::HttpServer neither;
    neither.reply(200, "{\"other\": 1}");
    test::LogCapture log;
    // A reply with neither key gives no value, yet it is not logged as an error.
    EXPECT_FALSE(getTimestamp({neither.url(), neither.url()}).has_value());
    EXPECT_TRUE(log.errors().isEmpty());
}
