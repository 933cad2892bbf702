/*
 * Checks fileHash against XXH32 with seed 0, computed directly over the same bytes. Files of
 * chosen content go into a temporary folder, and the digest must not depend on the read buffer
 * size; failures must give empty text and one logged error.
 */
#include "modules/functions.h"
#include "testutil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <xxhash.h>

namespace {
QByteArray pattern(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    // 131 is odd, so the bytes run 7, 138, 13 and so on, repeating only after 256.
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 131 + 7) & 0xff);
    return b;
}
QString reference(const QByteArray &b)
{
    // Padded to eight digits: 0x2cc5d05 becomes "02cc5d05".
    return QStringLiteral("%1").arg(XXH32(b.constData(), size_t(b.size()), 0), 8, 16, QChar('0'));
}
} // namespace

TEST(FileHash, SizesAndBufferSizesGiveTheDigestOfTheBytes)
{
    test::TempDir dir;
    test::writeFile(dir.file("empty"), {});
    EXPECT_EQ(fileHash(dir.file("empty")), "02cc5d05");
    // Sizes sit around the buffer edges: 4095 is one short of 4096, 65537 one over 65536.
    for (int size : {1, 4095, 4096, 65537}) {
        const QByteArray data = pattern(size);
        const QString path = dir.file(QString::number(size));
        test::writeFile(path, data);
        const QString want = reference(data);
        ASSERT_EQ(want.size(), 8);
        for (qint64 buffer : {1, 4096, 65536})
            EXPECT_EQ(fileHash(path, buffer), want) << size << " / " << buffer;
    }
}

TEST(FileHash, LeadingZerosKept)
{
    test::TempDir dir;
    // Find a short content whose digest is below 0x10000000.
    for (int i = 0; i < 100000; ++i) {
        QByteArray b = QByteArray::number(i);
        // Below this bound the top hex digit is zero, about one digest in sixteen.
        if (XXH32(b.constData(), size_t(b.size()), 0) < 0x10000000u) {
            test::writeFile(dir.file("z"), b);
            QString h = fileHash(dir.file("z"));
            EXPECT_EQ(h.size(), 8);
            EXPECT_TRUE(h.startsWith('0'));
            return;
        }
    }
    FAIL() << "no small digest found";
}

TEST(FileHash, FailuresGiveEmptyTextAndOneLine)
{
    test::TempDir dir;
    QFile::link(dir.file("nowhere"), dir.file("dangling"));
    for (const QString &path : {dir.file("missing"), dir.path(), dir.file("dangling")}) {
        // A fresh capture per path keeps the count at one.
        test::LogCapture log;
        EXPECT_EQ(fileHash(path), "") << path.toStdString();
        ASSERT_EQ(log.errors().size(), 1);
        EXPECT_TRUE(log.errors().first().startsWith("ERR - calculate file hash: "));
    }
}
