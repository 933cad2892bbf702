#include "modules/functions.h"

#include <gtest/gtest.h>

TEST(FormatBytes, Table)
{
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, "0 Btyes"}, {1023, "1023 Btyes"}, {1024, "1.0 KB"}, {1280, "1.2 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {3LL * 1024 * 1024 * 1024, "3.0 GB"},
        {2048LL * 1024 * 1024 * 1024 * 1024, "2048.0 TB"}};
    for (const auto &[n, text] : cases)
        EXPECT_EQ(formatBytes(n), text) << n;
}
