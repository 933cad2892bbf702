/*
 * Checks the helpers for durations, file dialog filters, version numbers and the settings key
 * against exact results. The tests call the helpers directly and share no state, so their order
 * does not matter. Input that a helper refuses must surface as std::invalid_argument, and the
 * table loops stream the offending text into the failure message.
 */
#include "modules/functions.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

TEST(TimeTexts, Time2Second)
{
    // Fields may be unpadded, spaced or above 59 and simply add up: 0:0:75 is 75 and 100:00:01 is
    // 100 * 3600 + 1 = 360001.
    const std::vector<std::pair<QString, qint64>> ok = {
        {"", 0}, {"00:00:00", 0}, {"00:00:05", 5}, {"1:00:00", 3600}, {"0:1:5", 65},
        {"0:0:75", 75}, {"100:00:01", 360001}, {" 01 : 02 : 03 ", 3723}};
    for (const auto &[t, s] : ok)
        EXPECT_EQ(time2second(t), s) << t.toStdString();
    // Text that is not three whole numbers throws, and so does an hour too large for the integer
    // type.
    for (const char *bad : {"00:03:25.47", "03:25", "1::3", "a:b:c", "1:2:3:4", "99999999999999999999:00:00"})
        EXPECT_THROW(time2second(bad), std::invalid_argument) << bad;
}

TEST(TimeTexts, SecondsAndTriples)
{
    EXPECT_EQ(hms2second(0, 0, 0), 0);
    EXPECT_EQ(hms2second(1, 0, 0), 3600);
    EXPECT_EQ(hms2second(0, 90, 0), 5400);
    EXPECT_EQ(second2time(0), (HMS{0, 0, 0}));
    EXPECT_EQ(second2time(59), (HMS{0, 0, 59}));
    EXPECT_EQ(second2time(3600), (HMS{1, 0, 0}));
    EXPECT_EQ(second2time(25 * 3600 + 61), (HMS{25, 1, 1}));
    // Division rounds down, so minutes and seconds stay non-negative: -3600 + 59 * 60 + 59 = -1.
    EXPECT_EQ(second2time(-1), (HMS{-1, 59, 59}));
    for (qint64 n : {0, 1, 59, 60, 3599, 3600, 86399, 90061, 1000000}) {
        HMS t = second2time(n);
        EXPECT_EQ(hms2second(t.hour, t.minute, t.second), n);
    }
}

TEST(TimeTexts, CalcTimeRange)
{
    EXPECT_EQ(calcTimeRange("00:01:11", "03:11:12"), "3:10:01");
    EXPECT_EQ(calcTimeRange("1:2:3", "01:02:03"), "0:00:00");
    // An end before the start borrows a day: -5 seconds is -1 day plus 86395, which is 23:59:55.
    EXPECT_EQ(calcTimeRange("00:00:10", "00:00:05"), "-1 day, 23:59:55");
    // Stricter than time2second, which accepts padding spaces and hours above 23.
    for (const char *bad : {"24:00:00", "001:02:03", "00:00:60", " 1:2:3", "00:00:01\n"})
        EXPECT_THROW(calcTimeRange(bad, "00:00:00"), std::invalid_argument) << bad;
}

TEST(Filters, GenFilter)
{
    EXPECT_EQ(genFilter({}), "All files()");
    EXPECT_EQ(genFilter({".mp4", ".docx"}), "All files(*.mp4 *.docx);;MP4 files(*.mp4);;DOCX files(*.docx)");
    EXPECT_EQ(genFilter(IMG_COMMON_EXTS),
              "All files(*.jpg *.jpeg *.png *.webp);;JPG files(*.jpg);;JPEG files(*.jpeg);;PNG "
              "files(*.png);;WEBP files(*.webp)");
    EXPECT_EQ(genFilter({".MP3", ".mp3"}), "All files(*.MP3 *.mp3);;MP3 files(*.MP3);;MP3 files(*.mp3)");
    // The label drops the first character even when it is no dot, while the pattern keeps the
    // whole text.
    EXPECT_EQ(genFilter({"mp4"}), "All files(*mp4);;P4 files(*mp4)");
}

TEST(Versions, CmpVersion)
{
    struct C { QString server, local; int layer; bool newer; };
    // When the shared parts are equal, the longer server version wins (1.18.0 over 1.18). The
    // layer limits how many parts count: at 2 the final .1 is ignored, at 0 nothing is compared.
    // 2.x passes because 2 against 1 settles it before x matters.
    const std::vector<C> cases = {
        {"2.1", "1.23", 10, true},    {"1.10", "1.9", 10, true},     {"1.18", "1.18", 10, false},
        {"1.18.0", "1.18", 10, true}, {"1.18", "1.18.1", 10, false}, {"1.18.1", "1.18", 2, false},
        {"9.9", "1.0", 0, false},     {"2.x", "1.0", 10, true},
    };
    for (const C &c : cases)
        EXPECT_EQ(cmpVersion(c.server, c.local, c.layer), c.newer)
            << c.server.toStdString() << " vs " << c.local.toStdString();
    // Equal first parts force the second to be read, and x is no number.
    EXPECT_THROW(cmpVersion("1.x", "1.0"), std::invalid_argument);
    // The server's text is outside input: a part too large for a number is
    // refused, never wrapped around into a small or negative one.
    EXPECT_TRUE(cmpVersion("9223372036854775807.0", "9223372036854775806.9"));
    // This is 2^64 + 1, which would wrap to 1 and pass as older than 2.
    EXPECT_THROW(cmpVersion("18446744073709551617.0", "2.0"), std::invalid_argument);
    EXPECT_THROW(cmpVersion("2.0", "99999999999999999999"), std::invalid_argument);
}

TEST(SettingsKey, KeyIv)
{
    auto [k1, iv1] = key_iv(1016, 2, "0123456789abc");
    auto [k2, iv2] = key_iv(1016, 2, "0123456789abc");
    EXPECT_EQ(k1.size(), 32);
    EXPECT_EQ(iv1.size(), 16);
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(iv1, iv2);
    EXPECT_FALSE(k1.contains(iv1));
    // The text is the numbers glued together: (101, 62) equals (1016, 2).
    EXPECT_EQ(key_iv(101, 62, "0123456789abc"), key_iv(1016, 2, "0123456789abc"));
    EXPECT_NE(key_iv(1015, 1, "0123456789abc").first, k1);
    // Known digest: SHA-256 of "03" + pass phrase.
    EXPECT_EQ(key_iv(0, 3, "0123456789abc").first.toHex(),
              QCryptographicHash::hash("030123456789abc", QCryptographicHash::Sha256).toHex());
    // The IV comes from the same text reversed, cut to the first 16 bytes of its digest.
    EXPECT_EQ(key_iv(0, 3, "0123456789abc").second.toHex(),
              QCryptographicHash::hash("cba987654321030", QCryptographicHash::Sha256).left(16).toHex());
}
