// E-book back-end with fake Calibre programs: line parsing, progress as it
// comes, and outputs that are whole or absent.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "common/testutil.h"
#include "docfixtures.h"
#include "modules/books.h"
#include "modules/functions.h"

namespace {

// Keeps the two global program paths and puts them back when the test ends, also when it leaves
// early. Declare it before changing either path, since the values are read at construction.
struct BookPrograms
{
    QString meta = BOOK_META;
    QString convert = BOOK_CONVERT;
    ~BookPrograms()
    {
        BOOK_META = meta;
        BOOK_CONVERT = convert;
    }
};

} // namespace

TEST(BookMeta, LabelledLinesFillTheSevenKeysAndColonsInValuesStay)
{
    BookPrograms keep;
    test::TempDir dir;
    BOOK_META = dir.file("ebook-meta");
    // The order of the lines is part of the test. "Title sort" stands before "Title", and the
    // usable "Publisher" line comes after one without a colon and one holding the byte \377, which
    // is not valid UTF-8.
    test::writeScript(BOOK_META,
                      "printf 'Title sort          : Sorted first\\n'\n"
                      "printf 'Title               : Real Title\\n'\n"
                      "printf 'Author(s)           : Ann Lee [Lee, Ann]\\n'\n"
                      "printf 'Publisher without a colon\\n'\n"
                      "printf 'Publisher           : Small \\377 Press\\n'\n"
                      "printf 'Publisher           : Later Press\\n'\n"
                      "printf 'Languages           : eng\\n'\n"
                      "printf 'Published           : 2015-03-02T05:00:00+00:00\\n'\n"
                      "printf 'Identifiers         : isbn:978, uuid:1-2\\n'\n"
                      "printf 'Comments            : First line\\nsecond line\\n'\n");
    test::LogCapture log;
    const BookInfo info = getBookMeta(dir.file("book.epub"));
    EXPECT_EQ(info.keys(),
              QStringList({"title", "author", "publisher", "languages", "published", "identifiers", "comments"}));
    // The first line that begins with the label wins, even a longer label.
    EXPECT_EQ(info.value("title"), "Sorted first");
    EXPECT_EQ(info.value("author"), "Ann Lee [Lee, Ann]");
    // Neither the line without a colon nor the undecodable one counts as a match, so the search
    // goes on to the third.
    EXPECT_EQ(info.value("publisher"), "Later Press");
    EXPECT_EQ(info.value("languages"), "eng");
    // Only the first colon separates label from value; the ones inside the time and the zone stay.
    EXPECT_EQ(info.value("published"), "2015-03-02T05:00:00+00:00");
    EXPECT_EQ(info.value("identifiers"), "isbn:978, uuid:1-2");
    // A value ends with its line, so the second line of a longer comment is dropped.
    EXPECT_EQ(info.value("comments"), "First line");
    // The undecodable line is met by the searches that get that far.
    EXPECT_GE(log.count("Parse book meta with line: "), 1);
}

TEST(BookMeta, CoverArgumentAndMissingProgram)
{
    BookPrograms keep;
    test::TempDir dir;
    BOOK_META = dir.file("ebook-meta");
    // Records its arguments and writes a cover where it is told.
    test::writeScript(BOOK_META, "printf '%s\\n' \"$@\" > \"" + dir.file("args") + "\"\n"
                                 "c=${2#--get-cover=}; [ -n \"$c\" ] && printf 'JPEGDATA' > \"$c\"\nexit 0");
    // With no cover path the option is still passed, but empty. The script strips "--get-cover="
    // from its second argument, finds nothing left and writes no cover.
    getBookMeta(dir.file("b.epub"));
    EXPECT_EQ(test::readFile(dir.file("args")), (dir.file("b.epub") + "\n--get-cover=\n").toUtf8());

    // The cover gets a folder of its own, so that the listing below would also show a temporary
    // file left beside it.
    test::TempDir cache;
    getBookMeta(dir.file("b.epub"), cache.file("h.jpg"));
    EXPECT_EQ(test::readFile(cache.file("h.jpg")), "JPEGDATA");
    EXPECT_EQ(docfix::entries(cache.path()), QStringList({"h.jpg"}));
    // A cover already there is neither asked for nor rewritten.
    getBookMeta(dir.file("b.epub"), cache.file("h.jpg"));
    // The script overwrites its record on each run, so this shows the last call alone: the book
    // path and no cover option.
    EXPECT_EQ(test::readFile(dir.file("args")), (dir.file("b.epub") + "\n").toUtf8());
    EXPECT_EQ(test::readFile(cache.file("h.jpg")), "JPEGDATA");

    // A tool that fails after writing part of a cover leaves none.
    test::writeScript(BOOK_META, "c=${2#--get-cover=}; printf 'PART' > \"$c\"; exit 3");
    test::TempDir cache2;
    // The script has written "PART" by the time it exits with 3, so an empty folder shows that the
    // exit code decides whether a cover is kept.
    getBookMeta(dir.file("b.epub"), cache2.file("h.jpg"));
    EXPECT_TRUE(docfix::entries(cache2.path()).isEmpty());

    BOOK_META = dir.file("missing");
    test::LogCapture log;
    const BookInfo info = getBookMeta(dir.file("b.epub"));
    // A program that cannot start still gives all seven keys, each with an empty value, so callers
    // find the same record shape as after a successful run.
    EXPECT_EQ(info.size(), 7);
    for (const QString &k : info.keys())
        EXPECT_EQ(info.value(k), "") << k.toStdString();
    EXPECT_EQ(log.count("Run utility to get book meta: "), 1);
}

TEST(BookPercent, FirstDigitsBeforeAPercentSignNeverAbove100)
{
    struct Case { QString line; std::optional<int> want; };
    // In "34% Running 12%" the first number wins, and 1234 is cut to 100. "50 %" gives nothing
    // because the digits must touch the sign. Zero is a real result, distinct from no value.
    const Case cases[] = {
        {"10% Converting input", 10}, {"5%", 5}, {"0% start", 0}, {"34% Running 12%", 34},
        {"1234%", 100}, {"no percent here", std::nullopt}, {"50 %", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bookPercent(c.line), c.want) << c.line.toStdString();
}

TEST(ConvertBook, ProgressArrivesWhileTheConverterRuns)
{
    BookPrograms keep;
    test::TempDir dir;
    BOOK_CONVERT = dir.file("ebook-convert");
    // The converter goes on only once its first percentage has reached the
    // caller, which answers by making the gate file; it notes whether the
    // answer came while it ran (it gives up after a minute).
    const QString gate = dir.file("gate"), saw = dir.file("saw");
    // The loop waits at most 600 times 0.1 seconds. The "saw" file is written only if the gate
    // turned up by then, so progress handed over after the end would leave it missing.
    test::writeScript(BOOK_CONVERT, "echo '10% Converting'\n"
                                    "i=0\nwhile [ ! -e '" + gate + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                    "[ -e '" + gate + "' ] && echo answered > '" + saw + "'\n"
                                    "echo '5% again'\necho '90%'\n"
                                    "printf 'MOBI' > \"$2\"\nexit 0");
    QList<int> got;
    const bool ok = convertBook<QString>(dir.file("in.epub"), dir.file("out.mobi"), QStringLiteral("key"),
                                         [&](const QString &key, int p) {
                                             EXPECT_EQ(key, "key");
                                             // The list is still empty on the first call alone,
                                             // because the value is appended afterwards; the gate
                                             // is therefore opened by the 10%.
                                             if (got.isEmpty())
                                                 test::writeFile(gate, "open");
                                             got.append(p);
                                         });
    EXPECT_TRUE(ok);
    // Percentages are passed on as they come, even when they fall from 10 to 5.
    EXPECT_EQ(got, QList<int>({10, 5, 90}));
    EXPECT_EQ(test::readFile(saw), "answered\n") << "the first percentage came only at the end";
    EXPECT_EQ(test::readFile(dir.file("out.mobi")), "MOBI");
}

TEST(ConvertBook, FailuresLeaveNoOutput)
{
    BookPrograms keep;
    struct Case { const char *what; QString body; bool ok; };
    // Success takes both exit code 0 and a written file. A printed 100% does not make up for exit
    // code 1, and a run that prints no percentage can still succeed.
    const Case cases[] = {
        {"100% then code 1", "echo '100%'\nprintf 'HALF' > \"$2\"\nexit 1", false},
        {"code 0, nothing written", "echo '50%'\nexit 0", false},
        {"killed mid-way", "printf 'HALF' > \"$2\"\nkill -9 $$", false},
        {"no percentage at all", "printf 'MOBI' > \"$2\"\nexit 0", true},
    };
    for (const Case &c : cases) {
        test::TempDir dir;
        // The script lives in the other folder, so this one can hold nothing but what the
        // conversion leaves.
        test::TempDir out;
        BOOK_CONVERT = dir.file("ebook-convert");
        test::writeScript(BOOK_CONVERT, c.body);
        // The empty callback must be accepted, even while percentages are being printed.
        EXPECT_EQ(convertBook<int>(dir.file("in.epub"), out.file("Novel.mobi"), 0, {}), c.ok) << c.what;
        EXPECT_EQ(docfix::entries(out.path()), c.ok ? QStringList({"Novel.mobi"}) : QStringList()) << c.what;
    }
    test::TempDir out;
    BOOK_CONVERT = out.file("missing");
    test::LogCapture log;
    EXPECT_FALSE(convertBook<int>(out.file("in.epub"), out.file("x.mobi"), 0, {}));
    // The command is logged even though the program cannot be started.
    EXPECT_EQ(log.count("Convert book that run command: "), 1);
    EXPECT_TRUE(docfix::entries(out.path()).isEmpty());
}

TEST(ConvertBook, AFailureSaysWhatTheConverterSaidNotItsTraceback)
{
    BookPrograms keep;
    // Calibre's way of failing: progress on standard output, a chained
    // traceback on standard error.
    const QString chained = "cat >&2 <<'END'\n"
                            "Traceback (most recent call last):\n"
                            "  File \"/usr/lib/calibre/zipfile.py\", line 824, in _RealGetContents\n"
                            "    raise BadZipfile(\"File is not a zip file\")\n"
                            "calibre.utils.zipfile.BadZipfile: File is not a zip file\n"
                            "\n"
                            "During handling of the above exception, another exception occurred:\n"
                            "\n"
                            "Traceback (most recent call last):\n"
                            "  File \"/usr/bin/ebook-convert\", line 21, in <module>\n"
                            "    sys.exit(main())\n"
                            "             ^^^^^^\n"
                            "  File \"/usr/lib/calibre/localunzip.py\", line 239, in _extractall\n"
                            "    raise ValueError('Not a ZIP file')\n"
                            "ValueError: Not a ZIP file\n"
                            "END\n";
    // In `said`, %1 stands for the path of the input book and is filled in when the log is
    // compared.
    struct Case { const char *what; QString body; QString said; };
    // The message depends on how far the converter got. A failure at the 1% input stage reads
    // "cannot read", while one after the 67% output stage names the exit code. From a traceback
    // the last exception is used without its class name, and its further lines are joined with " |
    // ". Without a traceback the last line printed is used, and with no words at all the message
    // ends after the path.
    const Case cases[] = {
        {"the input cannot be read", "echo '1% Converting input to HTML...'\n" + chained + "exit 1",
         "Convert book: cannot read %1: Not a ZIP file"},
        {"a later stage fails, on two lines",
         "echo '1% Converting input to HTML...'\necho '67% Creating MOBI Output...'\n"
         "printf 'Traceback (most recent call last):\\n  File \"x.py\", line 1\\n"
         "calibre.ebooks.mobi.MobiError: Record too large\\nfor this format\\n' >&2\nexit 1",
         "Convert book: ebook-convert ended with exit code 1 for %1: Record too large | for this format"},
        {"a plain complaint", "echo '50% Running'\necho 'first words' >&2\necho 'Cannot write the output' >&2\nexit 2",
         "Convert book: ebook-convert ended with exit code 2 for %1: Cannot write the output"},
        {"nothing said", "exit 1", "Convert book: ebook-convert ended with exit code 1 for %1"},
    };
    for (const Case &c : cases) {
        test::TempDir dir;
        BOOK_CONVERT = dir.file("ebook-convert");
        test::writeScript(BOOK_CONVERT, c.body);
        test::LogCapture log;
        EXPECT_FALSE(convertBook<int>(dir.file("in.epub"), dir.file("in.mobi"), 0, {})) << c.what;
        // The whole list is compared, so a second error line, such as a piece of the traceback,
        // would fail the test.
        EXPECT_EQ(log.errors(), QStringList({c.said.arg(dir.file("in.epub"))})) << c.what;
        // The output would land beside the script, so the script alone in the folder means that no
        // part of a book was left.
        EXPECT_EQ(docfix::entries(dir.path()), QStringList({"ebook-convert"})) << c.what;
    }
}
