/*
 * Tests the text and path helpers: byte counts as text, free names for new files and folders,
 * cleaned file names, sizes fitted into a box, and the splitting of paths. Most cases are tables
 * of input and exact expected result, so a change in rounding or in the handling of dots shows up
 * at once. The name helpers also keep reservations that outlast a call, so these tests give back
 * each name they were handed.
 */
#include "modules/functions.h"
#include "modules/core/pyutil.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>

#include <clocale>
#include <cstdio>
#include <mutex>
#include <thread>

TEST(FormatBytes, Table)
{
    // The unit is chosen before rounding: 1048575 is one byte short of the next unit and so reads
    // 1024.0 KB. 1280 / 1024 is 1.25, a tie that goes to the even digit, 1.2. TB is the largest
    // unit, so 2048 TB is not carried further. The spelling of the byte unit is part of the
    // expected text.
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, "0 Btyes"}, {1023, "1023 Btyes"}, {1024, "1.0 KB"}, {1280, "1.2 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {3LL * 1024 * 1024 * 1024, "3.0 GB"},
        {2048LL * 1024 * 1024 * 1024 * 1024, "2048.0 TB"}};
    for (const auto &[n, text] : cases)
        EXPECT_EQ(formatBytes(n), text) << n;
}

TEST(FormatBytes, SameTextUnderADecimalCommaLocale)
{
    // The C library's and Qt's locale both set to one with a decimal comma.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    // The old name is kept as a string of its own, because a later setlocale call may overwrite
    // the buffer that the query returned.
    bool cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "de_DE.utf8");
    // A machine without it: the locale is built into a folder of the test's.
    test::TempDir locales;
    bool ownPath = false;
    if (!cLocale) {
        const int rc = QProcess::execute(QStringLiteral("localedef"),
                                         {"-i", "de_DE", "-f", "UTF-8", locales.file("de_DE.UTF-8")});
        // localedef can end with a nonzero code after mere warnings and still have written the
        // locale, so the presence of its number file counts as success too.
        if (rc == 0 || QFileInfo(locales.file("de_DE.UTF-8/LC_NUMERIC")).exists()) {
            // The C library looks for locales in this folder, so the variable must be set before
            // setlocale is tried again.
            qputenv("LOCPATH", locales.path().toLocal8Bit());
            ownPath = true;
            cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
    }
    const QLocale oldQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (cLocale) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        EXPECT_STREQ(probe, "1,5"); // the locale does what the test relies on
    }
    EXPECT_EQ(formatBytes(1280), "1.2 KB");
    EXPECT_EQ(formatBytes(5LL * 1024 * 1024 + 512 * 1024), "5.5 MB");
    // 0.25 and 2.75 are exact in binary, so both are real ties: 0.2 and 2.8 end in the even digit.
    EXPECT_EQ(py::fmt1f(0.25), "0.2"); // ties to even, as before
    EXPECT_EQ(py::fmt1f(-2.75), "-2.8");
    // Both locales hold for the whole process, so they are put back before the skip below, which
    // returns from the test.
    std::setlocale(LC_ALL, old.c_str());
    if (ownPath)
        qunsetenv("LOCPATH");
    QLocale::setDefault(oldQt);
    if (!cLocale)
        GTEST_SKIP() << "no de_DE.UTF-8 locale here (package locales, localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
}

namespace {
enum Kind { File, Folder };
// One row: the entries in existing are made in an empty folder, then folderOp picks genUniquePath
// (true) or genUniqueFileName (false) for the wanted name.
struct NameCase {
    bool folderOp;
    QString wanted;
    std::vector<std::pair<QString, Kind>> existing;
    QString expected;
};
} // namespace

TEST(UniqueNames, Table)
{
    // The lowest free number wins, even below a taken one. For files the number goes before the
    // last suffix, and a folder of the same name blocks it too. For folders the number goes at the
    // very end, dots or not, and only another folder blocks the name: a plain file called photos
    // does not.
    const std::vector<NameCase> cases = {
        {false, "song.mp3", {}, "song.mp3"},
        {false, "song.mp3", {{"song.mp3", File}, {"song - 1.mp3", File}}, "song - 2.mp3"},
        {false, "song.mp3", {{"song.mp3", File}, {"song - 2.mp3", File}}, "song - 1.mp3"},
        {false, "song.mp3", {{"song.mp3", Folder}}, "song - 1.mp3"},
        {false, "archive.tar.gz", {{"archive.tar.gz", File}}, "archive.tar - 1.gz"},
        {false, ".hidden", {{".hidden", File}}, ".hidden - 1"},
        {false, "name.", {{"name.", File}}, "name. - 1"},
        {true, "photos", {{"photos", Folder}}, "photos - 1"},
        {true, "photos", {{"photos", File}}, "photos"},
        {true, "photos", {{"photos", Folder}, {"photos - 1", Folder}, {"photos - 2", File}}, "photos - 2"},
        {true, "my.album", {{"my.album", Folder}}, "my.album - 1"},
    };
    for (const NameCase &c : cases) {
        test::TempDir dir;
        for (const auto &[name, kind] : c.existing) {
            if (kind == File)
                test::writeFile(dir.file(name), "x");
            else
                QDir(dir.path()).mkdir(name);
        }
        const QString wanted = dir.file(c.wanted);
        const QString got = c.folderOp ? genUniquePath(wanted) : genUniqueFileName(wanted);
        EXPECT_EQ(got, dir.file(c.expected)) << c.wanted.toStdString();
        releaseName(got);
    }
}

TEST(UniqueNames, ReservedUntilReleased)
{
    test::TempDir dir;
    const QString wanted = dir.file("out.ogg");
    const QString a = genUniqueFileName(wanted);
    // Nothing is on disk yet, so only the reservation made by the first call pushes this one on to
    // number 1.
    const QString b = genUniqueFileName(wanted);
    EXPECT_EQ(a, wanted);
    EXPECT_EQ(b, dir.file("out - 1.ogg"));
    // No placeholder file is made.
    EXPECT_FALSE(QFileInfo::exists(a));
    releaseName(a);
    EXPECT_EQ(genUniqueFileName(wanted), wanted);
    releaseName(wanted);
    releaseName(b);

    const QString d1 = genUniquePath(dir.file("album"));
    const QString d2 = genUniquePath(dir.file("album"));
    EXPECT_NE(d1, d2);
    releaseName(d1);
    releaseName(d2);
}

TEST(UniqueNames, ManyThreadsGetDistinctNames)
{
    test::TempDir dir;
    test::writeFile(dir.file("take.wav"), "x");
    const int threads = 16, perThread = 8;
    std::mutex m;
    QStringList all;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                QString p = genUniqueFileName(dir.file("take.wav"));
                // The lock guards the list alone. The name is fetched before it is taken, so the
                // calls under test can really overlap.
                std::lock_guard lock(m);
                all << p;
            }
        });
    for (auto &t : pool)
        t.join();
    EXPECT_EQ(all.size(), threads * perThread);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
    EXPECT_FALSE(all.contains(dir.file("take.wav")));
    for (const QString &p : all)
        releaseName(p);
}

TEST(ValidFilename, RemovesReservedAndControlCharacters)
{
    // Characters are dropped, not replaced, and a slash goes too, so this takes a bare name and
    // not a path. A name made up only of such characters comes back empty.
    EXPECT_EQ(valid_filename("a:b/c?d\te.mp3"), "abcde.mp3");
    EXPECT_EQ(valid_filename(":/?*<>|\"'\\\n\r"), "");
    EXPECT_EQ(valid_filename("My Song - 2.0 final"), "My Song - 2.0 final");
}

TEST(AdjustSize, Table)
{
    // Each row is input, box, result. A size that fits is left alone; a larger one shrinks by the
    // tighter side, with fractions cut off: 300 x 700 in 100 x 200 gives 300 * 200 / 700 = 85.7,
    // so 85. A very flat input can end with height 0, and a zero width gives the whole box.
    const std::vector<std::tuple<QSize, QSize, QSize>> cases = {
        {{300, 700}, {100, 200}, {85, 200}}, {{300, 100}, {100, 200}, {100, 33}},
        {{50, 700}, {100, 200}, {14, 200}},  {{50, 90}, {100, 200}, {50, 90}},
        {{161, 161}, {100, 100}, {99, 99}},  {{1000, 3}, {100, 100}, {100, 0}},
        {{0, 5}, {100, 100}, {100, 100}},    {{100, 200}, {100, 200}, {100, 200}},
        {{100, 50}, {100, 100}, {100, 50}},
    };
    for (const auto &[in, box, out] : cases)
        EXPECT_EQ(adjustSize(in, box), out) << in.width() << "x" << in.height();
}

TEST(PathHelpers, StemSuffixSplitext)
{
    struct C { QString path, stem, suffix, root, ext; };
    // A leading dot starts no suffix, and a dot in a folder name does not count. The two ways of
    // splitting differ on a trailing dot: stem keeps it in the name, while splitext returns it as
    // the extension.
    const std::vector<C> cases = {
        {"/a/song.mp3", "song", ".mp3", "/a/song", ".mp3"},
        {"/a/archive.tar.gz", "archive.tar", ".gz", "/a/archive.tar", ".gz"},
        {"/a/.hidden", ".hidden", "", "/a/.hidden", ""},
        {"/a/name.", "name.", "", "/a/name", "."},
        {"/a.b/noext", "noext", "", "/a.b/noext", ""},
    };
    for (const C &c : cases) {
        EXPECT_EQ(py::stem(c.path), c.stem) << c.path.toStdString();
        EXPECT_EQ(py::suffix(c.path), c.suffix) << c.path.toStdString();
        auto [root, ext] = py::splitext(c.path);
        EXPECT_EQ(root, c.root) << c.path.toStdString();
        EXPECT_EQ(ext, c.ext) << c.path.toStdString();
    }
    EXPECT_EQ(py::capitalize("hELLO world"), "Hello world");
    EXPECT_EQ(py::repr("a'b"), "\"a'b\"");
    EXPECT_EQ(py::repr("x"), "'x'");
}
