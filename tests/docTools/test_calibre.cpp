// E-books through the installed Calibre: metadata, cover, conversion to MOBI
// and the conversion page. The e-book is made once for this test program and
// kept in its build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLockFile>

#include "common/pageenv.h"
#include "docs/docfixtures.h"
#include "modules/books.h"
#include "modules/core/process.h"
#include "widgets/bookTools/bookTools.h"
#include "widgets/panels/wStatusArea.h"

using pagetest::OutputDir;
using pagetest::runAndWait;
using test::waitFor;

namespace {

// tale.epub ("Tiny Tale" by Ann Lee, from a small HTML file) and a corrupt
// copy, made by the first test of this program that needs them.
QString fixture(const QString &name)
{
    const QString dir = QDir::current().filePath(QStringLiteral("calibre-fixture"));
    QDir().mkpath(dir);
    // The lock covers both files, so a second process using the same folder waits here and then
    // finds them finished. It is released when `lock` goes out of scope at the return.
    QLockFile lock(dir + QStringLiteral("/.lock"));
    // Zero turns off expiry by age. With the default of 30 seconds, a slow conversion could have
    // its lock taken over while it still runs.
    lock.setStaleLockTime(0);
    lock.lock();
    const QString epub = dir + QStringLiteral("/tale.epub");
    if (!QFileInfo::exists(epub)) {
        test::TempDir tmp;
        // The page title, authors and publisher are also given as options below, so the metadata
        // the tests compare does not depend on what Calibre reads out of the HTML.
        test::writeFile(tmp.file("tale.html"),
                        "<html><head><title>Tiny Tale</title></head><body><h1>Chapter 1</h1>"
                        "<p>Once upon a time there was a tiny tale.</p></body></html>");
        const ProcResult r = runProcess(
            QStringLiteral("/usr/bin/ebook-convert"),
            {tmp.file("tale.html"), tmp.file("tale.epub"), "--title", "Tiny Tale", "--authors", "Ann Lee",
             "--publisher", "Small Press", "--language", "en"});
        EXPECT_TRUE(r.ok()) << r.outText().toStdString() << r.errText().toStdString();
        // The copy gets its final name only by the rename, because existence is the sole check
        // made above: a half-copied tale.epub would be taken as finished by later runs.
        QFile::copy(tmp.file("tale.epub"), epub + ".part");
        QFile::rename(epub + ".part", epub);
    }
    const QString bad = dir + QStringLiteral("/broken.epub");
    if (!QFileInfo::exists(bad)) {
        // The first 300 bytes keep the ZIP signature, so the file still looks like an archive from
        // its start. The directory at the archive's end is lost, and 500 filler bytes bring the
        // size to 800.
        QByteArray bytes = test::readFile(epub).left(300);
        bytes += QByteArray(500, '\x5a');
        test::writeFile(bad + ".part", bytes);
        QFile::rename(bad + ".part", bad);
    }
    return dir + QLatin1Char('/') + name;
}

} // namespace

TEST(Calibre, BookMetadataAndCoverOfARealEpub)
{
    const QString epub = fixture("tale.epub");
    test::TempDir cache;
    const BookInfo info = getBookMeta(epub, cache.file("h.jpg"));
    EXPECT_EQ(info.value("title"), "Tiny Tale");
    EXPECT_EQ(info.value("author"), "Ann Lee");
    EXPECT_EQ(info.value("publisher"), "Small Press");
    EXPECT_FALSE(info.value("languages").isEmpty());
    EXPECT_TRUE(QImageReader(cache.file("h.jpg")).canRead());
    // The folder must hold the cover and nothing else, so a temporary file left beside it fails
    // the test.
    EXPECT_EQ(docfix::entries(cache.path()), QStringList({"h.jpg"}));

    // A corrupt book gives no metadata of its own (Calibre may name it by its
    // file) and no cover.
    test::TempDir cache2;
    const BookInfo bad = getBookMeta(fixture("broken.epub"), cache2.file("h.jpg"));
    EXPECT_TRUE(bad.value("title") == "" || bad.value("title") == "broken") << bad.value("title").toStdString();
    EXPECT_NE(bad.value("author"), "Ann Lee");
    EXPECT_TRUE(docfix::entries(cache2.path()).isEmpty());
}

TEST(Calibre, ConversionToMobiReportsProgressAndAFailureLeavesNothing)
{
    const QString epub = fixture("tale.epub");
    const QByteArray before = test::readFile(epub);
    test::TempDir out;
    QList<int> seen;
    // The key given as third argument comes back with each progress call; 7 is arbitrary and only
    // has to return unchanged.
    ASSERT_TRUE(convertBook<int>(epub, out.file("tale.mobi"), 7, [&](int key, int p) {
        EXPECT_EQ(key, 7);
        seen.append(p);
    }));
    EXPECT_FALSE(seen.isEmpty());
    for (int p : seen)
        EXPECT_TRUE(p >= 0 && p <= 100) << p;
    EXPECT_EQ(docfix::entries(out.path()), QStringList({"tale.mobi"}));
    // Reading the title back from the MOBI shows that the output is a real book that kept its
    // metadata, not merely a file of the right name.
    EXPECT_EQ(getBookMeta(out.file("tale.mobi")).value("title"), "Tiny Tale");

    test::TempDir out2;
    const QByteArray badBefore = test::readFile(fixture("broken.epub"));
    // An empty callback is passed here, so the conversion has to work without anyone listening to
    // its progress.
    EXPECT_FALSE(convertBook<int>(fixture("broken.epub"), out2.file("broken.mobi"), 0, {}));
    EXPECT_TRUE(docfix::entries(out2.path()).isEmpty());
    EXPECT_EQ(test::readFile(fixture("broken.epub")), badBefore);
    EXPECT_EQ(test::readFile(epub), before);
}

TEST(Calibre, ConversionPageConvertsEachRowIntoItsOwnMobi)
{
    const QString epub = fixture("tale.epub");
    test::TempDir other;
    // A second book of the same stem from another folder.
    ASSERT_TRUE(QFile::copy(epub, other.file("tale.epub")));
    OutputDir out;
    BookConv page;
    page.addFiles({epub, fixture("broken.epub"), other.file("tale.epub")});
    // The corrupt book gets a row as well: it still begins like a ZIP archive, so it is turned
    // down by the conversion and not when added.
    ASSERT_TRUE(waitFor([&] { return page.items.size() == 3; }, 120000));
    const ItemPtr first = page.items.at(0);
    EXPECT_EQ(first->display.mid(0, 3), QStringList({"Tiny Tale", "Ann Lee", "Small Press"}));
    EXPECT_EQ(first->display.at(3), formatBytes(first->size));
    EXPECT_TRUE(QFileInfo(first->thumbnail).size() > 0);
    EXPECT_NE(page.items.at(1)->display.at(0), "Tiny Tale");
    EXPECT_EQ(page.searchList(first), QStringList({"Tiny Tale", "Ann Lee"}));

    ASSERT_TRUE(runAndWait(page, 240000));
    // The end of the run and the drop of `running` are waited for separately, so the row states
    // are read only when both hold.
    ASSERT_TRUE(waitFor([&] { return !page.running; }, 1000));
    EXPECT_EQ(pagetest::statusNames(page.items), QStringList({"success", "failure", "success"}));
    // Both good books have the stem "tale", so one of them takes the numbered name. It is listed
    // first because a space sorts before a dot.
    EXPECT_EQ(out.files(), QStringList({"tale - 1.mobi", "tale.mobi"}));
    // Which of the two rows gets the plain name is left open; they only may not share one path.
    EXPECT_NE(page.items.at(0)->getOutPath(), page.items.at(2)->getOutPath());
    for (const ItemPtr &it : page.items)
        EXPECT_EQ(it->progress.load(), 0);
}

TEST(Calibre, ABookThatIsNoZipIsRefusedWhenAddedBesideARealOne)
{
    // Text under an e-book's name never reaches Calibre's converter.
    test::TempDir in;
    const QString fake = in.file("notes.epub");
    test::writeFile(fake, "just some words\n");
    OutputDir out;
    BookConv page;
    page.addFiles({fake, fixture("tale.epub")});
    // The row of the real book and the notice about the other can arrive in either order, so the
    // wait asks for both.
    ASSERT_TRUE(waitFor([&] { return page.items.size() == 1 && !page.wStatusArea->labNotice->text().isEmpty(); },
                        120000));
    EXPECT_EQ(page.items.at(0)->inPath, fixture("tale.epub"));
    EXPECT_EQ(page.wStatusArea->labNotice->text(), "Not added: cannot read notes.epub: not an EPUB book: it is no ZIP archive");
    ASSERT_TRUE(runAndWait(page, 240000));
    ASSERT_TRUE(waitFor([&] { return !page.running; }, 1000));
    EXPECT_EQ(pagetest::statusNames(page.items), QStringList({"success"}));
    EXPECT_EQ(out.files(), QStringList({"tale.mobi"}));
    EXPECT_EQ(test::readFile(fake), "just some words\n");
}
