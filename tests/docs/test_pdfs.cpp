// PDF back-end against the installed Poppler and qpdf, and fake programs for
// the failures they cannot be made to show.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "common/testutil.h"
#include "docfixtures.h"
#include "modules/functions.h"
#include "modules/pdfs.h"

namespace {

// Shares one folder of sample PDFs between the tests of the suite and restores the three program
// paths after each of them. Tests may add fake programs to the folder but must leave the samples
// unchanged, because later tests read them.
class Pdfs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Made when the suite starts rather than as a static object, and deleted in the matching
        // tear-down.
        dir = new test::TempDir();
        ASSERT_TRUE(docfix::makeSamplePdfs(dir->path()));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QString path(const QString &name) { return dir->file(name); }

    void TearDown() override
    {
        // The indexes follow the order in which `saved` lists the paths; change both together.
        PDFINFO = saved[0];
        PDFTOPPM = saved[1];
        QPDF = saved[2];
    }

    static test::TempDir *dir;
    // GoogleTest builds a new fixture object for each test, so these values are read before the
    // test body can replace a path.
    const QStringList saved{PDFINFO, PDFTOPPM, QPDF};
};
test::TempDir *Pdfs::dir = nullptr;

// Runs a render and returns the reported percentages as text, in the order they came. The result
// goes through `ok`, which must not be null.
QStringList reports(const QString &in, const QString &out, const OrderedMap &opt, bool *ok)
{
    QStringList got;
    *ok = pdf2Image(in, out, opt, [&](int p) { got.append(QString::number(p)); });
    return got;
}

OrderedMap pageOption(const QString &first, const QString &last, const QString &ext = QStringLiteral("png"))
{
    // At 10 dots per inch a page of 200 x 100 points is only about 28 x 14 pixels, which keeps the
    // renders quick.
    OrderedMap opt{{"prefix", "out"}, {"outExt", ext}, {"resolution", "10"}};
    // An empty argument leaves the key out altogether, which is how a test asks for a range with
    // an open end.
    if (!first.isEmpty())
        opt.insert("first", first);
    if (!last.isEmpty())
        opt.insert("last", last);
    return opt;
}

} // namespace

TEST_F(Pdfs, InformationIsReadInOrderAsUtf8WhateverTheLocale)
{
    // pdfinfo writes UTF-8 even when the locale says otherwise.
    const QByteArray oldLang = qgetenv("LC_ALL");
    qputenv("LC_ALL", "C");
    test::LogCapture log;
    const PdfInfo info = pdfMeta(path("twelve.pdf"));
    // The variable belongs to the whole test process, so it is put back before the first check.
    qputenv("LC_ALL", oldLang);
    EXPECT_EQ(info.keys(), QStringList({"title", "author", "creator", "producer", "date", "pages", "encrypted",
                                        "pageSize", "pdfVersion"}));
    // The title holds both a letter outside ASCII and a colon, so it checks the decoding and the
    // split at the first colon together.
    EXPECT_EQ(info.value("title"), QStringLiteral("Café: a:b"));
    EXPECT_EQ(info.value("author"), "Ann Lee");
    EXPECT_EQ(info.value("creator"), "Tiny Writer");
    EXPECT_EQ(info.value("producer"), "Test Maker");
    // Only the year is compared, because the rest of the text depends on the local time zone. The
    // fixture's date is early on 2 January, so no zone moves it into another year.
    EXPECT_TRUE(info.value("date").contains("2024")) << info.value("date").toStdString();
    EXPECT_EQ(info.value("pages"), "12");
    EXPECT_EQ(info.value("encrypted"), "no");
    EXPECT_EQ(info.value("pageSize"), "200 x 100 pts");
    EXPECT_FALSE(info.value("pdfVersion").isEmpty());
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();

    // An owner password alone keeps the document readable.
    EXPECT_EQ(pdfMeta(path("owner.pdf")).value("pages"), "2");
}

TEST_F(Pdfs, UnreadableDocumentsGiveAnEmptyRecordWithTheReason)
{
    struct Case { QString file; QString why; };
    // An empty `why` means that the wording is left open, though some reason must still be given.
    const Case cases[] = {
        {"user.pdf", "the document needs a password"},
        {"text.pdf", ""},
    };
    for (const Case &c : cases) {
        QString why;
        const PdfInfo info = pdfMeta(path(c.file), &why);
        EXPECT_TRUE(info.isEmpty()) << c.file.toStdString();
        EXPECT_FALSE(why.isEmpty()) << c.file.toStdString();
        if (!c.why.isEmpty()) {
            EXPECT_EQ(why, c.why);
        }
    }
    // The program missing: only the stem as title, and a log line.
    PDFINFO = dir->file("no-such-pdfinfo");
    test::LogCapture log;
    const PdfInfo info = pdfMeta(path("twelve.pdf"));
    // A missing program is told apart from an unreadable document: the record is not empty but
    // carries the file name without its ending.
    EXPECT_EQ(info.keys(), QStringList({"title"}));
    EXPECT_EQ(info.value("title"), "twelve");
    EXPECT_EQ(log.count("Get pdf meta data: "), 1);
}

TEST_F(Pdfs, OutputLinesThatAreNoUtf8CostOnlyTheirOwnValue)
{
    const QString fake = dir->file("fake-pdfinfo");
    // The undecodable title stands first, so the search for each key has to get past it before it
    // reaches its own line.
    test::writeScript(fake, "printf 'Title:   \\377\\376 bad\\nAuthor:  Zoë\\nPages:   3\\nPage size: 1 x 2 pts\\n'");
    PDFINFO = fake;
    test::LogCapture log;
    const PdfInfo info = pdfMeta(path("twelve.pdf"));
    EXPECT_EQ(info.value("title"), "");
    EXPECT_EQ(info.value("author"), QStringLiteral("Zoë"));
    EXPECT_EQ(info.value("pages"), "3");
    EXPECT_EQ(info.value("pageSize"), "1 x 2 pts");
    // The fake prints no "Creator" line, and a label that is not found reads as empty.
    EXPECT_EQ(info.value("creator"), "");
    // Every one of the nine searches meets the bad line once.
    EXPECT_EQ(log.count("Parse pdf meta with line: "), 9);
}

TEST_F(Pdfs, CoverIsTheFirstPageAtABoundedSizeAndNeverLeftHalfWritten)
{
    test::TempDir cache;
    const QString cover = cache.file("abc.jpg");
    getPDFCover(path("twelve.pdf"), cover);
    QImageReader reader(cover);
    EXPECT_EQ(reader.format(), "jpeg");
    const QSize size = reader.size();
    // The page is twice as wide as it is high, so a long side of 1024 pixels gives 512 for the
    // other.
    EXPECT_EQ(size, QSize(1024, 512));
    EXPECT_EQ(docfix::entries(cache.path()), QStringList({"abc.jpg"}));

    // A cover already there, even empty, is kept as it is.
    const QString empty = cache.file("empty.jpg");
    // An empty file makes any rewrite visible: a rendered cover would have a size above 0.
    test::writeFile(empty, "");
    getPDFCover(path("twelve.pdf"), empty);
    EXPECT_EQ(QFileInfo(empty).size(), 0);

    // A render that writes part of the picture and dies, or fails, leaves
    // nothing in the cache.
    for (const QString &end : {QStringLiteral("kill -9 $$"), QStringLiteral("exit 1")}) {
        const QString fake = dir->file("fake-pdftoppm");
        // The empty loop leaves `last` holding the final argument, which is the output name
        // without its ending; pdftoppm adds ".jpg" itself.
        test::writeScript(fake, "for last; do :; done\nprintf 'partial' > \"$last.jpg\"\n" + end);
        PDFTOPPM = fake;
        test::TempDir other;
        getPDFCover(path("twelve.pdf"), other.file("c.jpg"));
        EXPECT_TRUE(docfix::entries(other.path()).isEmpty()) << end.toStdString() << ": "
                                                             << docfix::entries(other.path()).join(',').toStdString();
    }
}

TEST_F(Pdfs, MergeKeepsOrderAndTakesEveryPage)
{
    test::TempDir out;
    const QString merged = out.file("Merge.pdf");
    test::LogCapture log;
    // In qpdf's page lists "z" is the last page, so "1-z" takes a whole document, while the third
    // input gives its second page alone.
    ASSERT_TRUE(mergePdf({{path("wide.pdf"), {"1-z"}}, {path("twelve.pdf"), {"1-z"}}, {path("owner.pdf"), {"2"}}},
                         merged));
    const QList<QSize> sizes = docfix::pdfPageSizes(merged);
    // 2 pages of wide.pdf, 12 of twelve.pdf and 1 of owner.pdf. Owner.pdf is a copy of wide.pdf,
    // so the page sizes alone show the order: indexes 0 and 1 are wide, 2 to 13 small, and 14 wide
    // again.
    ASSERT_EQ(sizes.size(), 15);
    EXPECT_EQ(sizes.at(0), QSize(300, 150));
    EXPECT_EQ(sizes.at(1), QSize(300, 150));
    for (int i = 2; i < 14; ++i)
        EXPECT_EQ(sizes.at(i), QSize(200, 100)) << i;
    EXPECT_EQ(sizes.at(14), QSize(300, 150));
    EXPECT_EQ(docfix::entries(out.path()), QStringList({"Merge.pdf"}));
    // The command is logged with the whole-document page list.
    EXPECT_EQ(log.count("Merge pdf command: "), 1);
    EXPECT_TRUE(log.infos().join('\n').contains(path("twelve.pdf") + " 1-z"));
}

TEST_F(Pdfs, FailedMergeLeavesNoOutputAndSaysWhy)
{
    struct Case { const char *what; QList<PdfPages> pages; QString qpdf; QString logged; };
    // One unreadable input is reported with its full path and reason. Several are first counted
    // and listed by file name, then each reason follows after " | "; the readable twelve.pdf is
    // not mentioned. Texts that end in a colon leave the rest of the reason open. The prefix is
    // matched letter for letter, so changing the logged wording means changing it here too.
    const Case cases[] = {
        {"user password", {{path("twelve.pdf"), {"1-z"}}, {path("user.pdf"), {"1-z"}}}, QString(),
         "Mege pdf: cannot read " + path("user.pdf") + ": the document needs a password"},
        {"not a pdf", {{path("text.pdf"), {"1-z"}}}, QString(), "Mege pdf: cannot read " + path("text.pdf") + ": "},
        {"each unreadable document named",
         {{path("user.pdf"), {"1-z"}}, {path("twelve.pdf"), {"1-z"}}, {path("text.pdf"), {"1-z"}}}, QString(),
         "Mege pdf: cannot read 2 documents: user.pdf, text.pdf | cannot read " + path("user.pdf")
             + ": the document needs a password | cannot read " + path("text.pdf") + ": "},
        {"page past the end", {{path("wide.pdf"), {"5"}}}, QString(), "Mege pdf: "},
        {"qpdf missing", {{path("wide.pdf"), {"1-z"}}}, dir->file("no-such-qpdf"), "Mege pdf: "},
        {"nothing to merge", {}, QString(), "Mege pdf: "},
    };
    for (const Case &c : cases) {
        // Set afresh for each case, or the missing program of one case would carry over into the
        // next.
        QPDF = c.qpdf.isEmpty() ? saved[2] : c.qpdf;
        test::TempDir out;
        test::LogCapture log;
        EXPECT_FALSE(mergePdf(c.pages, out.file("Merge.pdf"))) << c.what;
        EXPECT_TRUE(docfix::entries(out.path()).isEmpty()) << c.what;
        EXPECT_GE(log.count(c.logged), 1) << c.what;
    }
    // Inputs are untouched.
    EXPECT_EQ(docfix::pdfPages(path("twelve.pdf")), 12);
}

// pdfinfo reads a linearized document cut short from its first part; qpdf,
// which merges, cannot: such a document is named before anything runs.
TEST_F(Pdfs, ADocumentThatCannotBeReadWholeIsNamedWithItsReason)
{
    test::TempDir in;
    const QString cutLinear = in.file("cut linear.pdf"), cut = in.file("cut.pdf");
    ASSERT_TRUE(docfix::makeCutLinearizedPdf(cutLinear, 30));
    // Confirms the premise of the test: the page count from pdfinfo looks complete, so it cannot
    // reveal the damage by itself.
    ASSERT_EQ(pdfMeta(cutLinear).value("pages"), "30");
    const QByteArray whole = test::readFile(path("twelve.pdf"));
    // The cross-reference table of this file is at its end, so the first half has none.
    test::writeFile(cut, whole.left(whole.size() / 2));
    ASSERT_TRUE(QDir().mkpath(in.file("folder.pdf")));
    struct Case { QString file; QString why; };
    // An empty reason means readable. An owner password alone is no obstacle, a folder is refused
    // although its name ends in .pdf, and the cut linearized file is found out by comparing the 30
    // pages pdfinfo counts with the 0 qpdf can read.
    const Case cases[] = {
        {path("twelve.pdf"), ""},
        {path("owner.pdf"), ""},
        {path("user.pdf"), "the document needs a password"},
        {path("text.pdf"), "Syntax Error: Couldn't read xref table"},
        {cut, "Syntax Error: Couldn't read xref table"},
        {cutLinear, "the document is damaged or cut short: qpdf reads 0 of its 30 pages"},
        {in.file("folder.pdf"), "not a regular file"},
    };
    for (const Case &c : cases) {
        PdfInfo info;
        EXPECT_EQ(pdfUnreadable(c.file, &info), c.why) << c.file.toStdString();
        if (c.why.isEmpty()) {
            EXPECT_FALSE(info.value("pages").isEmpty()) << c.file.toStdString();
        }
    }

    test::TempDir out;
    test::LogCapture log;
    // One unreadable input is enough to stop the merge, even when the other is fine.
    EXPECT_FALSE(mergePdf({{path("wide.pdf"), {"1-z"}}, {cutLinear, {"1-z"}}}, out.file("Merge.pdf")));
    EXPECT_EQ(log.count("Mege pdf: cannot read " + cutLinear + ": the document is damaged or cut short"), 1)
        << log.errors().join('\n').toStdString();
    EXPECT_EQ(log.count("Merge pdf command: "), 0);
    EXPECT_TRUE(docfix::entries(out.path()).isEmpty());
}

TEST_F(Pdfs, RenderingARangeWritesOneFilePerPageWithProgress)
{
    struct Case { QString first, last, ext; int files; QStringList progress; bool ok; };
    // Each figure is the share of the asked range, rounded down: for pages 3 to 5 that is 1/3, 2/3
    // and 3/3, so 33, 66 and 100. For 11 to 20 only pages 11 and 12 exist, giving 10 and 20 out of
    // ten pages, and the closing 100 is added when the render ends.
    const Case cases[] = {
        {"3", "5", "png", 3, {"33", "66", "100"}, true},
        {"1", "12", "jpeg", 12, {"8", "16", "25", "33", "41", "50", "58", "66", "75", "83", "91", "100"}, true},
        // A last page past the end renders to the end and still ends at 100.
        {"11", "20", "png", 2, {"10", "20", "100"}, true},
        // A first page past the end is a failure.
        {"20", "25", "png", 0, {}, false},
        {"5", "3", "png", 0, {}, false},
    };
    for (const Case &c : cases) {
        const std::string what = (c.first + "-" + c.last).toStdString();
        test::TempDir out;
        test::LogCapture log;
        bool ok = false;
        EXPECT_EQ(reports(path("twelve.pdf"), out.path(), pageOption(c.first, c.last, c.ext), &ok), c.progress) << what;
        EXPECT_EQ(ok, c.ok) << what;
        const QStringList files = docfix::entries(out.path());
        EXPECT_EQ(files.size(), c.files) << what;
        // The "jpeg" option produces files that end in ".jpg", so the ending is not simply the
        // option's text.
        for (const QString &f : files)
            EXPECT_TRUE(f.startsWith("out") && f.endsWith(c.ext == "png" ? ".png" : ".jpg")) << f.toStdString();
        // One return code is logged per call, on failure as well, and also for the 12-page range,
        // which is split over several runs.
        EXPECT_EQ(log.count("Convert pdf to image return code: "), 1) << what;
        if (!c.ok) {
            EXPECT_GE(log.count("Convert PDF to image: "), 1) << what;
        }
    }
}

TEST_F(Pdfs, RenderingWithoutACallbackOrAPageCountAndBadArguments)
{
    test::TempDir out;
    bool ok = false;
    // No last page: every page is rendered and only the end is reported.
    EXPECT_EQ(reports(path("twelve.pdf"), out.path(), pageOption("1", ""), &ok), QStringList({"100"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(docfix::entries(out.path()).size(), 12);

    test::TempDir out2;
    // The callback may be left out altogether.
    EXPECT_TRUE(pdf2Image(path("wide.pdf"), out2.path(), pageOption("1", "2")));
    EXPECT_EQ(docfix::entries(out2.path()).size(), 2);

    OrderedMap noPrefix = pageOption("1", "2");
    noPrefix.remove("prefix");
    // Bad options throw, here a missing prefix and then a last page that is no number. Trouble
    // with documents, folders or programs returns false instead, as the calls further down show.
    EXPECT_THROW(pdf2Image(path("wide.pdf"), out2.path(), noPrefix), std::invalid_argument);
    EXPECT_THROW(pdf2Image(path("wide.pdf"), out2.path(), pageOption("", "x")), std::invalid_argument);

    test::LogCapture log;
    test::TempDir out3;
    EXPECT_FALSE(pdf2Image(path("text.pdf"), out3.path(), pageOption("1", "1")));
    EXPECT_FALSE(pdf2Image(path("user.pdf"), out3.path(), pageOption("1", "1")));
    EXPECT_FALSE(pdf2Image(path("wide.pdf"), dir->file("no/such/folder"), pageOption("1", "1")));
    EXPECT_TRUE(docfix::entries(out3.path()).isEmpty());
    PDFTOPPM = dir->file("no-such-pdftoppm");
    EXPECT_FALSE(pdf2Image(path("wide.pdf"), out3.path(), pageOption("1", "1")));
    // The four failed calls are a text file, a locked document, a missing folder and a missing
    // program; each must leave at least one line.
    EXPECT_GE(log.count("Convert PDF to image: "), 4);
}

TEST_F(Pdfs, StrayBytesInWarningsNeverFailAFinishedRender)
{
    const QString fake = dir->file("fake-pdftoppm");
    // The lines "1 2 out-1.png" and "2 2 out-2.png" imitate pdftoppm's progress on standard error:
    // page, last page, file. Undecodable warnings are mixed in between, and they must neither hide
    // a progress line nor turn exit code 0 into a failure.
    test::writeScript(fake, "printf 'Syntax Warning: bad \\377\\376 bytes\\n1 2 out-1.png\\n' >&2\n"
                            "printf '\\377 odd\\n2 2 out-2.png\\n' >&2\nexit 0");
    PDFTOPPM = fake;
    test::TempDir out;
    bool ok = false;
    EXPECT_EQ(reports(path("wide.pdf"), out.path(), pageOption("1", "2"), &ok), QStringList({"50", "100"}));
    EXPECT_TRUE(ok);
}

TEST_F(Pdfs, LongRangesSplitOverRunsUnlessThePageCountCannotBeRead)
{
    // Each run of the stand-in renderer is recorded, then the real one runs.
    const QString runs = dir->file("render-runs");
    const QString fake = dir->file("recording-pdftoppm");
    // "$*" records the arguments as one line, while "$@" hands them on unchanged, spaces included.
    // With exec the real renderer takes the place of the shell, so its exit code is the one the
    // caller sees.
    test::writeScript(fake, "echo \"$*\" >> '" + runs + "'\nexec /usr/bin/pdftoppm \"$@\"");
    const QString noPages = dir->file("pageless-pdfinfo");
    test::writeScript(noPages, "echo 'Title:   x'");
    struct Case { const char *what; QString pdfinfo; QStringList ranges; };
    // Twelve pages make three runs of four. Without a page count the range stays in one run. The
    // space that ends each text keeps "-l 4" from also matching "-l 40".
    const Case cases[] = {
        {"page count known", saved[0], {"-f 1 -l 4 ", "-f 5 -l 8 ", "-f 9 -l 12 "}},
        {"no page count", noPages, {"-f 1 -l 12 "}},
    };
    for (const Case &c : cases) {
        PDFINFO = c.pdfinfo;
        PDFTOPPM = fake;
        // The script appends, so the lines of the previous case have to go first.
        QFile::remove(runs);
        test::TempDir out;
        bool ok = false;
        const QStringList bar = reports(path("twelve.pdf"), out.path(), pageOption("1", "12"), &ok);
        EXPECT_TRUE(ok) << c.what;
        // The pages of all runs feed one progress bar: twelve reports, not a fresh count for each
        // run.
        EXPECT_EQ(bar.size(), 12) << c.what;
        EXPECT_EQ(bar.last(), "100") << c.what;
        EXPECT_EQ(docfix::entries(out.path()).size(), 12) << c.what;
        QStringList got = QString::fromUtf8(test::readFile(runs)).split('\n', Qt::SkipEmptyParts);
        // Sorting makes the check independent of which run wrote its line first. The first pages
        // 1, 5 and 9 have one digit, so text order is also page order.
        got.sort();
        ASSERT_EQ(got.size(), c.ranges.size()) << c.what;
        for (int i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got.at(i).startsWith("-png " + c.ranges.at(i) + "-r 10 -progress")) << got.at(i).toStdString();
    }
}

TEST(PageRanges, ConsecutiveRangesOfNearlyEqualLengthAndFewPagesStayOne)
{
    using Ranges = QList<QPair<qint64, qint64>>;
    struct Case { qint64 first, last; int runs; Ranges want; };
    // Pages left over go to the first runs: 20 pages over 3 runs give 7, 7 and 6, and the 100
    // pages from 5 to 104 give 34, 33 and 33. A run gets at least four pages when a range is
    // split, so 8 pages make two runs and 7 stay in one, whatever `runs` allows.
    const Case cases[] = {
        {1, 20, 3, {{1, 7}, {8, 14}, {15, 20}}},
        {1, 12, 3, {{1, 4}, {5, 8}, {9, 12}}},
        {5, 104, 3, {{5, 38}, {39, 71}, {72, 104}}},
        {1, 8, 3, {{1, 4}, {5, 8}}},
        {1, 7, 3, {{1, 7}}},
        {3, 5, 3, {{3, 5}}},
        {9, 9, 3, {{9, 9}}},
        {1, 300, 1, {{1, 300}}},
        {5, 3, 3, {{5, 3}}}, // no page: left as it is
    };
    for (const Case &c : cases)
        EXPECT_EQ(pageRanges(c.first, c.last, c.runs), c.want) << c.first << "-" << c.last << " on " << c.runs;
}

TEST(PagePercent, DividesFirstAndStaysWithinTheBar)
{
    struct Case { qint64 page, first, last; std::optional<int> want; };
    // The share is worked out in floating point, then multiplied by 100 and cut off. Page 29 of
    // 100 therefore gives 28, because 0.29 times 100 falls just short of 29; 57 and 58 behave
    // alike. Pages count from `first`, so page 3 of 3 to 7 is one of five, or 20. Multiplying
    // before dividing would change these results.
    const Case cases[] = {
        {3, 3, 7, 20}, {7, 3, 7, 100}, {1, 1, 3, 33}, {2, 1, 3, 66},
        {29, 1, 100, 28}, {57, 1, 100, 56}, {58, 1, 100, 57},
        {9, 1, 3, 100},        // a page past the range never passes 100
        {1, 5, 3, std::nullopt}, // an empty range gives nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(pagePercent(c.page, c.first, c.last), c.want) << c.page << " " << c.first << " " << c.last;
}
