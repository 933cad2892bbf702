// The PDF pages and the Windows menu placeholder, used through their hooks
// and their Start button on real documents.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <optional>

#include <unistd.h>

#include "common/pageenv.h"
#include "docs/docfixtures.h"
#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "widgets/tools/taskThreads.h"
#include "widgets/bookTools/bookTools.h"
#include "widgets/miscTools/miscTools.h"
#include "widgets/pdfTools/pdfTools.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/ui/ui.h"

using pagetest::OutputDir;
using pagetest::runAndWait;
using test::waitFor;

namespace {

// The sample documents are made once and shared by all tests of the suite, so a test must not
// change them. One that needs an altered document writes its own copy into a folder of its own.
class PdfPages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pagetest::ensureApp();
        dir = new test::TempDir();
        ASSERT_TRUE(docfix::makeSamplePdfs(dir->path()));
        ASSERT_TRUE(docfix::makeNumberedPdf(path("twenty.pdf"), 20));
    }
    static void TearDownTestSuite()
    {
        // Deleting the TempDir ends the life of the samples, so path() may be used only between
        // the suite's set-up and this point.
        delete dir;
        dir = nullptr;
    }
    static QString path(const QString &name) { return dir->file(name); }
    static test::TempDir *dir;
};
test::TempDir *PdfPages::dir = nullptr;

// Labels of the metadata panel from top to bottom, so a comparison checks the order of the rows as
// well as their wording.
QStringList rowLabels(const WMeta *meta)
{
    QStringList out;
    for (const WMeta::WStyle &row : meta->wStyles)
        out.append(row.label->text());
    return out;
}

// Enters a page range as a user would. The radio button has to be clicked first because the two
// fields are read-only while all pages are chosen. An empty `to` leaves its field cleared.
void setRange(PDFToImage &page, const QString &from, const QString &to)
{
    QTest::mouseClick(page.radioPage, Qt::LeftButton);
    for (auto [field, text] : {std::pair{page.txtFrom, from}, std::pair{page.txtTo, to}}) {
        // Each field already holds a number from the loaded document, which has to go before
        // typing: without this, "3" would be added to the "1" already there.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
}

// Points PDFTOPPM at another program while it lives.
class RendererSwap
{
public:
    // PDFTOPPM is shared by the whole program. Restoring it in the destructor also covers an
    // ASSERT that leaves the test early, so later tests get the real renderer back.
    explicit RendererSwap(const QString &program) : m_saved(PDFTOPPM) { PDFTOPPM = program; }
    ~RendererSwap() { PDFTOPPM = m_saved; }

private:
    QString m_saved;
};

// A stand-in for pdftoppm: records its arguments and its process number,
// then runs `body` (which may run the real renderer with "$@").
QString fakeRenderer(const test::TempDir &dir, const QString &body)
{
    const QString script = dir.file("pdftoppm");
    // Both files are appended to, since several renderers may run from the same script. `$$` is
    // the shell's own number; a body that uses `exec` keeps it, so the recorded number is then
    // that of the real renderer.
    test::writeScript(script, "echo \"$*\" >> '" + dir.file("runs") + "'\necho $$ >> '" + dir.file("pids") + "'\n"
                                  + body);
    return script;
}

QStringList linesOf(const QString &file)
{
    // Empty parts are skipped because each record ends in a line break, which would otherwise
    // count as one more line.
    return QString::fromUtf8(test::readFile(file)).split('\n', Qt::SkipEmptyParts);
}

bool processGone(const QString &pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
    // but was not yet waited for still exists, so true means that it was reaped too.
    return ::kill(pid_t(pid.toLongLong()), 0) == -1 && errno == ESRCH;
}

} // namespace

TEST_F(PdfPages, PdfToImageShowsTheDocumentAndRendersARange)
{
    // Declared before the page, so the output folder is removed only after the page has been
    // destroyed.
    OutputDir out;
    PDFToImage page;
    // A new page: all pages, empty read-only range, 150 and jpeg.
    EXPECT_TRUE(page.radioAll->isChecked());
    EXPECT_TRUE(page.txtFrom->isReadOnly());
    EXPECT_TRUE(page.txtFrom->text().isEmpty());
    EXPECT_EQ(page.txtResolution->text(), "150");
    EXPECT_EQ(page.cboxFormat->currentText(), "jpeg");
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());

    ASSERT_TRUE(loadAndWait(page, path("twelve.pdf")));
    // Loading fills the range with the whole document, 1 to 12, yet the fields stay read-only
    // until a page range is chosen.
    EXPECT_EQ(page.txtFrom->text(), "1");
    EXPECT_EQ(page.txtTo->text(), "12");
    EXPECT_TRUE(page.txtTo->isReadOnly());
    EXPECT_EQ(rowLabels(page.wMeta), QStringList({"Title", "Author", "Creator", "Producer", "Date", "Pages",
                                                  "Encrypted", "Pagesize", "Pdfversion"}));
    EXPECT_TRUE(QFileInfo(page.item->cover).size() > 0);
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());

    setRange(page, "3", "5");
    EXPECT_FALSE(page.txtTo->isReadOnly());
    page.cboxFormat->setCurrentIndex(1);
    // The spaces round the number are accepted, and the option checked after the run holds the
    // bare "20".
    page.txtResolution->setText(" 20 ");
    QList<int> bar;
    QObject::connect(&page, &BaseTool::signalStatusAreaProgress, [&](int p) { bar.append(p); });
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);
    // Three pages are rendered, and each finished page gives its share in whole percent, rounded
    // down: 100/3 = 33, 200/3 = 66, 300/3 = 100.
    EXPECT_EQ(bar, QList<int>({33, 66, 100}));
    EXPECT_EQ(page.option.value("resolution").toString(), "20");
    EXPECT_EQ(out.files(), QStringList({"twelve"}));
    EXPECT_EQ(docfix::entries(out.path() + "/twelve").size(), 3);
    // The page reports the folder as its result, not the three pictures in it.
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/twelve"}));

    // A resolution that is no whole number from 1 is refused: nothing starts.
    for (const QString &bad : {QStringLiteral("0"), QStringLiteral("1.5"), QStringLiteral(""), QStringLiteral("-3"),
                               QStringLiteral("x")}) {
        // setText() goes round the validator that guards typing, so these texts reach the check
        // made by startTask() itself.
        page.txtResolution->setText(bad);
        test::LogCapture log;
        EXPECT_FALSE(page.startTask()) << bad.toStdString();
        // A bad resolution is turned down inside startTask(), before any task exists. A bad range,
        // by contrast, lets the task start and then fail.
        EXPECT_FALSE(page.running);
        EXPECT_EQ(log.count("Convert PDF to image: the resolution must be a whole number"), 1) << bad.toStdString();
    }
    // The field takes no such text from the keyboard.
    page.txtResolution->clear();
    QTest::keyClicks(page.txtResolution, "2.5");
    // The dot is rejected key by key while the digits pass, so typing 2.5 leaves 25.
    EXPECT_EQ(page.txtResolution->text(), "25");
    EXPECT_EQ(out.files(), QStringList({"twelve"}));

    // Back to all pages: the range texts stay; a second run takes a new folder.
    QTest::mouseClick(page.radioAll, Qt::LeftButton);
    EXPECT_TRUE(page.txtFrom->isReadOnly());
    EXPECT_EQ(page.txtFrom->text(), "3");
    // A leading plus sign is accepted and dropped: the option below is again "20".
    page.txtResolution->setText("+20");
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.option.value("resolution").toString(), "20");
    EXPECT_EQ(out.files(), QStringList({"twelve", "twelve - 1"}));
    // All 12 pages are written although the fields still say 3 to 5, so the range counts only
    // while its radio button is chosen.
    EXPECT_EQ(docfix::entries(out.path() + "/twelve - 1").size(), 12);

    // Clear empties the range and the panel and keeps the choices.
    page.clearUI();
    EXPECT_TRUE(page.txtFrom->text().isEmpty());
    EXPECT_TRUE(page.option.isEmpty());
    EXPECT_TRUE(page.wMeta->wStyles.isEmpty());
    // The format was switched to the second entry earlier in this test, and clearing does not
    // bring back jpeg.
    EXPECT_EQ(page.cboxFormat->currentText(), "png");
}

TEST_F(PdfPages, PdfToImageBadInputFailsClearlyAndLeavesNothing)
{
    // `reason` is only the start of the message, so these cases require that the failure is logged
    // under the tool's name but leave the rest of the wording open.
    struct Case { const char *what; QString file; QString from, to; QString reason; };
    const Case cases[] = {
        {"range past the end", path("twelve.pdf"), "20", "30", "Convert PDF to image: "},
        {"range backwards", path("twelve.pdf"), "5", "2", "Convert PDF to image: "},
        {"empty range field", path("twelve.pdf"), "2", "", "Convert PDF to image: "},
    };
    for (const Case &c : cases) {
        OutputDir out;
        PDFToImage page;
        ASSERT_TRUE(loadAndWait(page, c.file)) << c.what;
        if (!c.from.isEmpty())
            setRange(page, c.from, c.to);
        const QByteArray before = test::readFile(c.file);
        test::LogCapture log;
        // The run itself starts and ends normally, hence true here; the failure shows only in
        // taskStatus.
        ASSERT_TRUE(runAndWait(page)) << c.what;
        EXPECT_EQ(page.taskStatus, TaskStatus::Fail) << c.what;
        // Start has to be usable again after a failure, so that the range can be corrected and
        // tried once more without loading the document anew.
        EXPECT_TRUE(page.pageTool->btnStart->isEnabled()) << c.what;
        EXPECT_TRUE(out.files().isEmpty()) << c.what << ": " << out.files().join(',').toStdString();
        EXPECT_GE(log.count(c.reason), 1) << c.what << ": " << log.errors().join('\n').toStdString();
        EXPECT_EQ(test::readFile(c.file), before) << c.what;
    }
}

// The notice appears in one of two labels: on the start page while that is shown, otherwise in the
// status area. Asking at each call matters because a refusal can switch the page back to the start
// page during the wait.
static QLabel *noticeOf(BaseTool &page)
{
    return page.pageTool->stackTool->currentWidget() == page.pageStart ? page.pageStart->labNotice
                                                                       : page.wStatusArea->labNotice;
}

// A document that cannot be read is refused when added, and the window
// says why: no row, no cover, nothing for Start to run.
TEST_F(PdfPages, PdfToImageRefusesADocumentItCannotReadWhenAdded)
{
    test::TempDir in;
    const QByteArray whole = test::readFile(path("twelve.pdf"));
    // The cross-reference table and trailer stand at the end of this document, so the first half
    // has lost them and the reader cannot find its objects.
    test::writeFile(in.file("cut.pdf"), whole.left(whole.size() / 2));
    test::writeFile(in.file("empty.pdf"), QByteArray());
    // A linearized document carries cross-reference data near its start, so a cut copy still opens
    // and states 30 pages. The loss shows only when the pages themselves are read, which is why
    // its reason differs from that of cut.pdf.
    ASSERT_TRUE(docfix::makeCutLinearizedPdf(in.file("cut linear.pdf"), 30));
    struct Case { QString file; QString why; };
    const Case cases[] = {
        {path("text.pdf"), "Syntax Error: Couldn't read xref table"},
        {path("user.pdf"), "the document needs a password"},
        {in.file("cut.pdf"), "Syntax Error: Couldn't read xref table"},
        {in.file("empty.pdf"), "Syntax Error: Document stream is empty"},
        {in.file("cut linear.pdf"), "the document is damaged or cut short: qpdf reads 0 of its 30 pages"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        OutputDir out;
        test::TempDir thumbnails;
        PDFToImage page;
        const QByteArray before = test::readFile(c.file);
        test::LogCapture log;
        page.addFiles({c.file});
        // Files are read while events are processed, so the notice is the sign that the refusal
        // has arrived. Checked earlier, the empty page below would prove nothing.
        ASSERT_TRUE(waitFor([&] { return !noticeOf(page)->text().isEmpty(); }, test::kWaitRead));
        EXPECT_FALSE(page.hasItem);
        EXPECT_EQ(page.item->inPath, QString());
        EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
        EXPECT_TRUE(page.wMeta->wStyles.isEmpty());
        EXPECT_EQ(page.txtTo->text(), QString());
        EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
        const QString name = QFileInfo(c.file).fileName();
        EXPECT_EQ(page.pageStart->labNotice->text(), "Not added: cannot read " + name + ": " + c.why);
        // The label shows just the file name, while the tooltip gives the full path, which tells
        // apart files of the same name.
        EXPECT_EQ(page.pageStart->labNotice->toolTip(), "cannot read " + c.file + ": " + c.why);
        // Exactly one log entry is expected, so a refusal reported twice fails as well.
        EXPECT_EQ(log.errors().filter("ERR - read file: " + c.file).size(), 1);
        EXPECT_EQ(test::readFile(c.file), before);
        EXPECT_TRUE(out.files().isEmpty());
    }
}

// Text or any other bytes under a book's name are refused when added, in
// words, before Calibre runs.
TEST(BookPages, AFileThatIsNoBookOfItsKindIsRefusedWhenAdded)
{
    // This test does not use the PdfPages fixture, so it has to do the program set-up itself.
    pagetest::ensureApp();
    test::TempDir in;
    struct Case { QString name; QString why; };
    const Case cases[] = {
        {"notes.epub", "not an EPUB book: it is no ZIP archive"},
        {"notes.docx", "not a DOCX document: it is no ZIP archive"},
        {"notes.mobi", "not a MOBI book: it has no Mobipocket header"},
        {"notes.azw3", "not a AZW3 book: it has no Mobipocket header"},
        {"notes.pdf", "not a PDF document: it has no PDF header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString file = in.file(c.name);
        // The content is the same in each case and only the ending differs, so the ending decides
        // which check is made and how the reason is worded.
        test::writeFile(file, "just some words\n");
        OutputDir out;
        BookConv page;
        test::LogCapture log;
        page.addFiles({file});
        ASSERT_TRUE(waitFor([&] { return !noticeOf(page)->text().isEmpty(); }, test::kWaitRead));
        EXPECT_TRUE(page.items.isEmpty());
        EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
        EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
        EXPECT_EQ(page.pageStart->labNotice->text(), "Not added: cannot read " + c.name + ": " + c.why);
        EXPECT_EQ(log.errors().filter("ERR - read file: " + file).size(), 1);
        EXPECT_EQ(test::readFile(file), "just some words\n");
    }
}

TEST_F(PdfPages, PdfToImageRefusingAFileLeavesNoEarlierOneForStartToRun)
{
    // Files no one can read, root included.
    test::TempDir in;
    // A folder and a link without a target cannot be opened as a document by any user. Removing
    // read permission would not do, as root may read such a file anyway.
    ASSERT_TRUE(QDir().mkpath(in.file("folder.pdf")));
    ASSERT_TRUE(QFile::link(in.file("gone.pdf"), in.file("dangling.pdf")));
    for (const QString &bad : {in.file("folder.pdf"), in.file("dangling.pdf"), path("text.pdf")}) {
        OutputDir out;
        PDFToImage page;
        // A good document is loaded first, so the empty state checked after the refusal must come
        // from clearing it.
        ASSERT_TRUE(loadAndWait(page, path("twelve.pdf")));
        ASSERT_TRUE(page.pageTool->btnStart->isEnabled());
        test::LogCapture log;
        page.addFiles({bad});
        // The refusal has reached the page once the window says it.
        ASSERT_TRUE(waitFor([&] { return !noticeOf(page)->text().isEmpty(); }));
        // The text is the full log line for this path, which ties the refusal to the file just
        // added and not to the earlier one.
        EXPECT_EQ(log.count("ERR - read file: " + bad), 1);
        // Neither file is shown or taken; Start has nothing to run.
        EXPECT_EQ(page.item->inPath, QString()) << bad.toStdString();
        EXPECT_FALSE(page.hasItem);
        EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
        EXPECT_TRUE(page.wMeta->wStyles.isEmpty());
        EXPECT_EQ(page.txtTo->text(), QString());
        EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
        // A click on Start starts a task there and then, or not at all.
        QTest::mouseClick(page.pageTool->btnStart, Qt::LeftButton);
        EXPECT_FALSE(page.running);
        // `running` could already be false again after a very short task, so the log is checked as
        // well for a start.
        EXPECT_EQ(log.count("Start multiple task."), 0);
        EXPECT_TRUE(out.files().isEmpty()) << out.files().join(',').toStdString();

        // The earlier file can be chosen again and runs as before.
        ASSERT_TRUE(loadAndWait(page, path("twelve.pdf")));
        page.txtResolution->setText("20");
        ASSERT_TRUE(runAndWait(page));
        EXPECT_EQ(page.taskStatus, TaskStatus::Success);
        EXPECT_EQ(out.files(), QStringList({"twelve"}));
    }
}

TEST_F(PdfPages, MergeJoinsEveryPageOfEveryDocumentInListOrder)
{
    OutputDir out;
    PDFMerge page;
    ASSERT_TRUE(addAndWait(page, {path("wide.pdf"), path("twelve.pdf"), path("owner.pdf")}, 3));
    ASSERT_EQ(page.items.size(), 3);
    // The last column is compared with itself, so its text is left open while the number of
    // columns is fixed at four.
    EXPECT_EQ(page.items.at(0)->display, QStringList({"Wide", "Bo", "2 pages", page.items.at(0)->display.at(3)}));

    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);
    const QString name = "Merge-" + QDate::currentDate().toString("yyyyMMdd") + ".pdf";
    EXPECT_EQ(out.files(), QStringList({name}));
    const QList<QSize> sizes = docfix::pdfPageSizes(out.path() + "/" + name);
    // The page sizes reveal the order. The two wide pages come first, index 2 is the first of the
    // twelve 200 x 100 pages, and the two pages of owner.pdf close the list of 16.
    ASSERT_EQ(sizes.size(), 2 + 12 + 2);
    EXPECT_EQ(sizes.first(), QSize(300, 150));
    EXPECT_EQ(sizes.at(2), QSize(200, 100));
    EXPECT_EQ(sizes.last(), QSize(300, 150));
    // A merge has one result for the whole list, so the rows stay normal on success and success
    // shows only in the page's taskStatus. The path of the merged file is still set on the last
    // row.
    EXPECT_EQ(pagetest::statusNames(page.items), QStringList({"normal", "normal", "normal"}));
    EXPECT_EQ(page.items.last()->getOutPath(), out.path() + "/" + name);
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/" + name}));

    // A second merge the same day takes the next free name.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(out.files(), QStringList({QString(name).replace(".pdf", " - 1.pdf"), name}));
}

TEST_F(PdfPages, MergeHoldingAnUnreadableDocumentFailsNamingItAndWritesNothing)
{
    // `statuses` follows the order of `files`, and `named` holds the beginnings of the messages
    // that must be logged once each.
    struct Case { const char *what; QStringList files; QStringList statuses; QStringList named; };
    const Case cases[] = {
        {"a locked document among readable ones", {path("wide.pdf"), path("user.pdf"), path("twelve.pdf")},
         {"normal", "failure", "normal"}, {path("user.pdf") + ": the document needs a password"}},
        {"only unreadable documents", {path("user.pdf"), path("text.pdf")}, {"failure", "failure"},
         {path("user.pdf") + ": the document needs a password", path("text.pdf") + ": "}},
    };
    for (const Case &c : cases) {
        OutputDir out;
        PDFMerge page;
        ASSERT_TRUE(addAndWait(page, c.files, int(c.files.size()))) << c.what;
        // Unlike the PDF to image page, this one keeps a document it cannot read as a row and
        // marks it there, so the failure comes only with the merge.
        EXPECT_EQ(page.items.at(c.files.indexOf(path("user.pdf")))->display.at(2), "Needs a password");
        test::LogCapture log;
        ASSERT_TRUE(runAndWait(page)) << c.what;
        EXPECT_EQ(page.taskStatus, TaskStatus::Fail) << c.what;
        EXPECT_TRUE(out.files().isEmpty()) << c.what << ": " << out.files().join(',').toStdString();
        EXPECT_TRUE(page.outPaths.isEmpty()) << c.what;
        // Only the documents that stopped the merge are marked as failed; readable ones stay
        // normal although nothing was written for them either.
        EXPECT_EQ(pagetest::statusNames(page.items), c.statuses) << c.what;
        for (const QString &named : c.named)
            EXPECT_EQ(log.count("Mege pdf: cannot read " + named), 1) << c.what << ": " << named.toStdString();
    }
}

TEST_F(PdfPages, MergeNamesEveryDocumentItCannotReadOnItsRowAndInItsReason)
{
    // A locked, a text, an empty and two cut documents among readable ones.
    test::TempDir bad;
    test::writeFile(bad.file("empty.pdf"), QByteArray());
    const QByteArray whole = test::readFile(path("twelve.pdf"));
    test::writeFile(bad.file("cut.pdf"), whole.left(whole.size() / 2));
    ASSERT_TRUE(docfix::makeCutLinearizedPdf(bad.file("short.pdf"), 30));
    struct Case { QString file; QString said; };
    const Case unreadable[] = {
        {path("user.pdf"), "the document needs a password"},
        {path("text.pdf"), "Syntax Error: Couldn't read xref table"},
        {bad.file("empty.pdf"), "Syntax Error: Document stream is empty"},
        {bad.file("cut.pdf"), "Syntax Error: Couldn't read xref table"},
        {bad.file("short.pdf"), "the document is damaged or cut short: qpdf reads 0 of its 30 pages"},
    };
    // One readable document stands before the five bad ones and one after, so the bad document i
    // is found at row i + 1.
    QStringList files{path("wide.pdf")};
    for (const Case &c : unreadable)
        files.append(c.file);
    files.append(path("twelve.pdf"));

    OutputDir out;
    PDFMerge page;
    ASSERT_TRUE(addAndWait(page, files, int(files.size())));
    // Marked when added: the one cut short too, whose page count pdfinfo reads.
    EXPECT_EQ(page.items.at(5)->display.at(2), "Not a readable PDF");
    EXPECT_EQ(page.items.at(6)->display.at(2), "12 pages");
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus, TaskStatus::Fail);
    EXPECT_TRUE(out.files().isEmpty()) << out.files().join(',').toStdString();
    // The log holds no merge command, so all documents are checked before the merging program is
    // started.
    EXPECT_EQ(log.count("Merge pdf command: "), 0);
    EXPECT_EQ(pagetest::statusNames(page.items),
              QStringList({"normal", "failure", "failure", "failure", "failure", "failure", "normal"}));
    // Each failed row says why it broke the merge; the task names all five,
    // first by name on the line the status area shows.
    const QStringList reason = page.failReason.split('\n');
    // The reason is one summary line followed by a line for each unreadable document: 1 + 5 = 6.
    ASSERT_EQ(reason.size(), 6) << page.failReason.toStdString();
    EXPECT_EQ(reason.first(),
              "Mege pdf: cannot read 5 documents: user.pdf, text.pdf, empty.pdf, cut.pdf, short.pdf");
    for (int i = 0; i < 5; ++i) {
        const Case &c = unreadable[i];
        const QString said = "cannot read " + c.file + ": " + c.said;
        EXPECT_EQ(page.items.at(i + 1)->getReason(), said);
        EXPECT_EQ(reason.at(i + 1), said);
        EXPECT_EQ(log.count("Mege pdf: " + said), 1) << said.toStdString();
    }
    for (const ItemPtr &it : {page.items.first(), page.items.last()})
        EXPECT_EQ(it->getReason(), QString()) << it->inPath.toStdString();
    // The tooltip carries the whole reason with all its lines, where the status area itself has
    // room for the first.
    EXPECT_EQ(page.wStatusArea->btnResult->toolTip(), page.failReason);
}

TEST_F(PdfPages, MergeRowsShowTheFileNameWhereTheDocumentHasNoTitle)
{
    test::TempDir in;
    // The two empty strings leave the document without title and author, so its row has to fall
    // back on the file name. text.pdf, which cannot be read, falls back in the same way.
    ASSERT_TRUE(docfix::makePdf(in.file("manual.pdf"), 3, QSize(200, 100), QString(), QString()));
    PDFMerge page;
    ASSERT_TRUE(addAndWait(page, {in.file("manual.pdf"), path("wide.pdf"), path("text.pdf")}, 3));
    QStringList titles;
    for (const ItemPtr &it : page.items)
        titles.append(it->display.first());
    EXPECT_EQ(titles, QStringList({"manual.pdf", "Wide", "text.pdf"}));
    EXPECT_EQ(page.items.first()->display.at(2), "3 pages");
}

TEST_F(PdfPages, PdfToImageRendersInRangesTheSameFilesAsOneRun)
{
    // One bare run over the whole document.
    test::TempDir bare;
    ASSERT_TRUE(runProcess("/usr/bin/pdftoppm", {"-jpeg", "-r", "20", path("twenty.pdf"), bare.file("out")}).ok());
    const QStringList names = docfix::entries(bare.path());
    ASSERT_EQ(names.size(), 20);
    // Numbers are padded to the width of the document's last page number, here two digits for 20.
    // A renderer given only pages 1 to 7 has to write out-01.jpg too, or the names would not match
    // those of the single run.
    EXPECT_EQ(names.first(), "out-01.jpg");

    OutputDir out;
    PDFToImage page;
    ASSERT_TRUE(loadAndWait(page, path("twenty.pdf")));
    test::TempDir fake;
    RendererSwap swap(fakeRenderer(fake, "exec /usr/bin/pdftoppm \"$@\""));
    page.txtResolution->setText("20");
    QList<int> bar;
    QObject::connect(&page, &BaseTool::signalStatusAreaProgress, [&](int p) { bar.append(p); });
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);

    // Three renderers over consecutive ranges, with the same other arguments.
    QStringList runs = linesOf(fake.file("runs"));
    // The renderers run side by side and may record themselves in any order. Sorting as text puts
    // page 15 before page 8, which explains the order of the checks below.
    runs.sort();
    const QString tail = " -r 20 -progress " + path("twenty.pdf") + " ";
    // Twenty pages over three renderers give ranges of 7, 7 and 6 pages: 1 to 7, 8 to 14 and 15 to
    // 20.
    ASSERT_EQ(runs.size(), 3);
    EXPECT_TRUE(runs.at(0).startsWith("-jpeg -f 1 -l 7" + tail)) << runs.at(0).toStdString();
    EXPECT_TRUE(runs.at(1).startsWith("-jpeg -f 15 -l 20" + tail)) << runs.at(1).toStdString();
    EXPECT_TRUE(runs.at(2).startsWith("-jpeg -f 8 -l 14" + tail)) << runs.at(2).toStdString();

    // The folder holds what one run writes, name for name and byte for byte.
    EXPECT_EQ(out.files(), QStringList({"twenty"}));
    EXPECT_EQ(docfix::entries(out.path() + "/twenty"), names);
    for (const QString &n : names)
        EXPECT_EQ(test::readFile(out.path() + "/twenty/" + n), test::readFile(bare.file(n))) << n.toStdString();
    // The bar counts the pages of all runs: it rises page by page and ends
    // at 100 once.
    QList<int> want;
    // One page of twenty is worth 5 percent, so the expected values are 5, 10 and so on up to 100,
    // twenty in all. A bar that followed each renderer by itself would jump back and reach 100
    // more than once.
    for (int p = 5; p <= 100; p += 5)
        want.append(p);
    EXPECT_EQ(bar, want);

    // A range of a few pages stays one run.
    QFile::remove(fake.file("runs"));
    setRange(page, "2", "5");
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(linesOf(fake.file("runs")).size(), 1);
    EXPECT_EQ(docfix::entries(out.path() + "/twenty - 1"), QStringList({"out-02.jpg", "out-03.jpg", "out-04.jpg",
                                                                         "out-05.jpg"}));
}

TEST_F(PdfPages, PdfToImageRangeThatFailsStopsTheOthersAndLeavesNothing)
{
    // `becomes`: the document is replaced by this one once it is shown.
    struct Case { const char *what; QString file; QString becomes; QString body; QString reason; int runs; };
    test::TempDir in;
    const QString later = in.file("later.pdf");
    // The second case overwrites its document, so it works on a copy and leaves the shared
    // twelve.pdf as it is.
    ASSERT_TRUE(QFile::copy(path("twelve.pdf"), later));
    // In the first case, the renderer for pages 8 to 14 waits half a second and exits with 3. The
    // other two render their pages and then sleep for 60 seconds, so they are still alive at the
    // failure and must be stopped. The spaces round `$*` let the pattern match `-f 8` as whole
    // arguments.
    const Case cases[] = {
        // The middle range fails while the others hold on after their pages.
        {"one range fails", path("twenty.pdf"), QString(),
         "case \" $* \" in *' -f 8 '*) sleep 0.5; echo 'Renderer trouble on page 9' >&2; exit 3;; esac\n"
         "/usr/bin/pdftoppm \"$@\" || exit $?\nexec sleep 60",
         "Convert PDF to image: Renderer trouble on page 9", 3},
        // A document locked after it was added fails before any renderer starts.
        {"locked", later, path("user.pdf"), "exec /usr/bin/pdftoppm \"$@\"",
         "Convert PDF to image: cannot read " + later + ": the document needs a password", 0},
    };
    for (const Case &c : cases) {
        OutputDir out;
        PDFToImage page;
        ASSERT_TRUE(loadAndWait(page, c.file)) << c.what;
        // The document is exchanged after loading, so the page still shows the readable one. The
        // failure can then come only from a new check when the task runs.
        if (!c.becomes.isEmpty())
            test::writeFile(c.file, test::readFile(c.becomes));
        test::TempDir fake;
        RendererSwap swap(fakeRenderer(fake, c.body));
        page.txtResolution->setText("20");
        test::LogCapture log;
        ASSERT_TRUE(runAndWait(page)) << c.what;
        EXPECT_EQ(page.taskStatus, TaskStatus::Fail) << c.what;
        // The reason is logged once only, so the renderers stopped because of the failure do not
        // report it again.
        EXPECT_EQ(log.count(c.reason), 1) << c.what << ": " << log.errors().join('\n').toStdString();
        EXPECT_TRUE(out.files().isEmpty()) << c.what << ": " << out.files().join(',').toStdString();
        EXPECT_TRUE(page.outPaths.isEmpty()) << c.what;
        // In the locked case the record was never written and gives no lines, which fits the
        // expected 0. The same holds for the process numbers below, so that case has none to
        // check.
        EXPECT_EQ(linesOf(fake.file("runs")).size(), c.runs) << c.what;
        // Every renderer has been ended and reaped.
        for (const QString &pid : linesOf(fake.file("pids")))
            EXPECT_TRUE(processGone(pid)) << c.what << ": " << pid.toStdString();
    }
}

TEST_F(PdfPages, QuittingDuringARenderLeavesNothing)
{
    // In this style the child starts the test program afresh instead of going on from a bare fork.
    // A fork would carry over only the calling thread, while Qt and the tasks rely on others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again up to the death statement: it finds the
    // folder the parent made through the environment.
    static const char *const kRoot = "KA_TEST_PDF_QUIT_ROOT";
    // Only the parent fills this, so only the parent owns and removes the folder. The child finds
    // the variable set and leaves it empty; making a second folder there would leave the parent
    // checking the wrong one.
    std::optional<test::TempDir> made;
    QString root = qEnvironmentVariable(kRoot);
    if (root.isEmpty()) {
        made.emplace();
        root = made->path();
        ASSERT_TRUE(QDir().mkpath(root + "/out"));
        // Set before the death statement so that the child inherits it when it starts.
        qputenv(kRoot, root.toUtf8());
    }
    const QString outDir = root + "/out";
    const QString pids = root + "/pids";
    // The child ends without clean-ups: its temporary folders go under root.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // The child inherits this as well, so whatever it leaves behind goes away with the parent's
    // folder.
    qputenv("TMPDIR", root.toUtf8());

    // The exit code tells how the child ended: 4 if the document did not load, 5 if the task did
    // not start, 6 if the pages took too long, 3 if the event loop returned without the quit guard
    // ending the program. Only 0 together with the guard's message passes.
    EXPECT_EXIT(
        {
            PROFILE->setValue(QStringLiteral("outputPath"), outDir);
            registerQuitCleanup(removeLiveTempFiles);
            installQuitGuard();
            // The renderers write their pages, then hold on as a long render would.
            PDFToImage page;
            if (!loadAndWait(page, path("twenty.pdf")))
                std::_Exit(4);
            const QString script = root + "/pdftoppm";
            test::writeScript(script, "echo $$ >> '" + pids + "'\n/usr/bin/pdftoppm \"$@\" || exit $?\nexec sleep 60");
            PDFTOPPM = script;
            page.txtResolution->setText("20");
            if (!page.startTask())
                std::_Exit(5);
            auto *poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [&] {
                // Quit once the hidden folder holds every page.
                const QStringList names = docfix::entries(outDir);
                // Output is collected in one folder whose name starts with a dot. Once it holds
                // all 20 pages, each renderer has finished writing and is in its sleep, so the
                // quit meets three live processes and a full folder.
                if (names.size() == 1 && names.first().startsWith('.')
                    && docfix::entries(outDir + "/" + names.first()).size() == 20)
                    QCoreApplication::quit();
            });
            poll->start(50);
            QTimer::singleShot(test::kWaitJob, qApp, [] { std::_Exit(6); });
            QCoreApplication::exec();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "Quit while tasks are running");

    const QStringList started = linesOf(pids);
    // Twenty pages are split over three renderers, so three numbers must be on record. Without
    // this check, an empty record would let the loop below pass without testing anything.
    EXPECT_EQ(started.size(), 3);
    for (const QString &pid : started) {
        // The answer is kept because a renderer still running is killed right after the check, so
        // that a failed test does not leave it sleeping.
        const bool gone = processGone(pid);
        EXPECT_TRUE(gone) << "renderer " << pid.toStdString() << " left running";
        if (!gone)
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    }
    // The listing includes hidden names, as the search for the dot folder above relies on, so the
    // unfinished folder must be gone too.
    EXPECT_EQ(docfix::entries(outDir), QStringList());
    // Left in place, the variable would make a repeated run in this process take itself for the
    // child and use a folder that no longer exists.
    qunsetenv(kRoot);
    // An empty value stands for both unset and set to nothing; in either case the variable is
    // removed, as an empty TMPDIR names no folder.
    if (savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}

TEST(MiscPages, WindowsMenuSwitchIsAPlaceholderThatNeverRegistersHere)
{
    pagetest::ensureApp();
    for (const ToolType *t : BaseTool::allTools())
        EXPECT_NE(t->className(), "Win11Menu");
    // The class is asked directly because the registry, as the loop above shows, does not list it
    // here.
    const ToolType &cls = ToolType::of<Win11Menu>();
    EXPECT_FALSE(cls.support());
    // No value at all, as opposed to an empty list of endings, goes with a page that takes no
    // files.
    EXPECT_FALSE(cls.inExts().has_value());
    EXPECT_TRUE(cls.singlePage());
    EXPECT_EQ(cls.name(), "Switch Windows 10/11 menu");

    Win11Menu page;
    // Start is usable at once, whereas the PDF to image page enables it only after a document has
    // been loaded.
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    // The second round shows that the page is ready for another run after the first. Each round
    // reads its captured output before the next begins, since only one capture of stdout can be
    // open at a time.
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(runAndWait(page));
        // The whole output is compared, so any further text printed to stdout during the run would
        // fail the test.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "win11 win10 menu switch end.\n");
        EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
        EXPECT_TRUE(page.outPaths.isEmpty());
    }
    // It takes no files.
    page.addFiles({"/tmp/x.png"});
    EXPECT_FALSE(page.running);
}
