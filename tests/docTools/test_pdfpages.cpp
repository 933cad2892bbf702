// The PDF pages and the Windows menu placeholder, used through their hooks
// and their Start button on real documents.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "docenv.h"
#include "docs/docfixtures.h"
#include "widgets/miscTools/miscTools.h"
#include "widgets/pdfTools/pdfTools.h"
#include "widgets/ui/ui.h"

using docenv::OutputDir;
using docenv::runAndWait;
using test::waitFor;

namespace {

class PdfPages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        docenv::ensureApp();
        dir = new test::TempDir();
        ASSERT_TRUE(docfix::makePdf(path("report.pdf"), 12));
        ASSERT_TRUE(docfix::makePdf(path("wide.pdf"), 2, QSize(300, 150), "Wide", "Bo"));
        ASSERT_TRUE(docfix::encryptPdf(path("report.pdf"), path("locked.pdf"), "user", "owner"));
        ASSERT_TRUE(docfix::encryptPdf(path("wide.pdf"), path("owned.pdf"), "", "owner"));
        test::writeFile(path("notes.pdf"), "not a document\n");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QString path(const QString &name) { return dir->file(name); }
    static test::TempDir *dir;
};
test::TempDir *PdfPages::dir = nullptr;

bool loadFile(PDFToImage &page, const QString &file)
{
    page.addFiles({file});
    return waitFor([&] { return page.item && page.item->inPath == file; }, 30000);
}

bool addAndWait(PDFMerge &page, const QStringList &files)
{
    const int want = int(page.items.size() + files.size());
    page.addFiles(files);
    return waitFor([&] { return int(page.items.size()) >= want; }, 30000);
}

QStringList rowLabels(const WMeta *meta)
{
    QStringList out;
    for (const WMeta::WStyle &row : meta->wStyles)
        out.append(row.label->text());
    return out;
}

void setRange(PDFToImage &page, const QString &from, const QString &to)
{
    QTest::mouseClick(page.radioPage, Qt::LeftButton);
    for (auto [field, text] : {std::pair{page.txtFrom, from}, std::pair{page.txtTo, to}}) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
}

} // namespace

TEST_F(PdfPages, PdfToImageShowsTheDocumentAndRendersARange)
{
    OutputDir out;
    PDFToImage page;
    // A new page: all pages, empty read-only range, 150 and jpeg.
    EXPECT_TRUE(page.radioAll->isChecked());
    EXPECT_TRUE(page.txtFrom->isReadOnly());
    EXPECT_TRUE(page.txtFrom->text().isEmpty());
    EXPECT_EQ(page.txtResolution->text(), "150");
    EXPECT_EQ(page.cboxFormat->currentText(), "jpeg");
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());

    ASSERT_TRUE(loadFile(page, path("report.pdf")));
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
    page.txtResolution->setText(" 20 ");
    QList<int> bar;
    QObject::connect(&page, &BaseTool::signalStatusAreaProgress, [&](int p) { bar.append(p); });
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);
    EXPECT_EQ(bar, QList<int>({33, 66, 100}));
    EXPECT_EQ(page.option.value("resolution").toString(), "20");
    EXPECT_EQ(out.files(), QStringList({"report"}));
    EXPECT_EQ(docfix::entries(out.path() + "/report").size(), 3);
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/report"}));

    // Back to all pages: the range texts stay; a second run takes a new folder.
    QTest::mouseClick(page.radioAll, Qt::LeftButton);
    EXPECT_TRUE(page.txtFrom->isReadOnly());
    EXPECT_EQ(page.txtFrom->text(), "3");
    page.txtResolution->setText("0"); // not passed: the earlier 20 stays
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.option.value("resolution").toString(), "20");
    EXPECT_EQ(out.files(), QStringList({"report", "report - 1"}));
    EXPECT_EQ(docfix::entries(out.path() + "/report - 1").size(), 12);

    // Clear empties the range and the panel and keeps the choices.
    page.clearUI();
    EXPECT_TRUE(page.txtFrom->text().isEmpty());
    EXPECT_TRUE(page.option.isEmpty());
    EXPECT_TRUE(page.wMeta->wStyles.isEmpty());
    EXPECT_EQ(page.cboxFormat->currentText(), "png");
}

TEST_F(PdfPages, PdfToImageBadInputFailsClearlyAndLeavesNothing)
{
    struct Case { const char *what; QString file; QString from, to; };
    const Case cases[] = {
        {"text named .pdf", path("notes.pdf"), "", ""},
        {"user password", path("locked.pdf"), "", ""},
        {"range past the end", path("report.pdf"), "20", "30"},
        {"range backwards", path("report.pdf"), "5", "2"},
        {"empty range field", path("report.pdf"), "2", ""},
    };
    for (const Case &c : cases) {
        OutputDir out;
        PDFToImage page;
        ASSERT_TRUE(loadFile(page, c.file)) << c.what;
        if (!c.from.isEmpty())
            setRange(page, c.from, c.to);
        const QByteArray before = test::readFile(c.file);
        test::LogCapture log;
        ASSERT_TRUE(runAndWait(page)) << c.what;
        EXPECT_EQ(page.taskStatus, TaskStatus::Fail) << c.what;
        EXPECT_TRUE(page.pageTool->btnStart->isEnabled()) << c.what;
        EXPECT_TRUE(out.files().isEmpty()) << c.what << ": " << out.files().join(',').toStdString();
        EXPECT_GE(log.count("Convert PDF to image: "), 1) << c.what;
        EXPECT_EQ(test::readFile(c.file), before) << c.what;
    }
    // The text file shows no rows and To "1".
    PDFToImage page;
    ASSERT_TRUE(loadFile(page, path("notes.pdf")));
    EXPECT_TRUE(page.wMeta->wStyles.isEmpty());
    EXPECT_EQ(page.txtTo->text(), "1");
}

TEST_F(PdfPages, MergeJoinsReadableDocumentsInListOrderAndFailsOnlyTheUnreadableRows)
{
    OutputDir out;
    PDFMerge page;
    ASSERT_TRUE(addAndWait(page, {path("wide.pdf"), path("locked.pdf"), path("report.pdf"), path("notes.pdf"),
                                  path("owned.pdf")}));
    ASSERT_EQ(page.items.size(), 5);
    EXPECT_EQ(page.items.at(0)->display, QStringList({"Wide", "Bo", "2 pages", page.items.at(0)->display.at(3)}));
    EXPECT_EQ(page.items.at(1)->display.at(2), "Needs a password");
    EXPECT_EQ(page.items.at(3)->display.at(2), "Not a readable PDF");

    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);
    const QString name = "Merge-" + QDate::currentDate().toString("yyyyMMdd") + ".pdf";
    EXPECT_EQ(out.files(), QStringList({name}));
    const QList<QSize> sizes = docfix::pdfPageSizes(out.path() + "/" + name);
    ASSERT_EQ(sizes.size(), 2 + 12 + 2);
    EXPECT_EQ(sizes.first(), QSize(300, 150));
    EXPECT_EQ(sizes.at(2), QSize(200, 100));
    EXPECT_EQ(sizes.last(), QSize(300, 150));
    EXPECT_EQ(docenv::statusNames(page.items), QStringList({"normal", "failure", "normal", "failure", "normal"}));
    EXPECT_EQ(log.count("Mege pdf: left out "), 2);
    EXPECT_EQ(page.items.last()->getOutPath(), out.path() + "/" + name);
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/" + name}));

    // A second merge the same day takes the next free name.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(out.files(), QStringList({QString(name).replace(".pdf", " - 1.pdf"), name}));
}

TEST_F(PdfPages, MergeOfOnlyUnreadableDocumentsFailsAndWritesNothing)
{
    OutputDir out;
    PDFMerge page;
    ASSERT_TRUE(addAndWait(page, {path("locked.pdf"), path("notes.pdf")}));
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus, TaskStatus::Fail);
    EXPECT_TRUE(out.files().isEmpty());
    EXPECT_EQ(log.count("Mege pdf: no readable document to merge"), 1);
}

TEST(MiscPages, WindowsMenuSwitchIsAPlaceholderThatNeverRegistersHere)
{
    docenv::ensureApp();
    for (const ToolType *t : BaseTool::allTools())
        EXPECT_NE(t->className(), "Win11Menu");
    const ToolType &cls = ToolType::of<Win11Menu>();
    EXPECT_FALSE(cls.support());
    EXPECT_FALSE(cls.inExts().has_value());
    EXPECT_TRUE(cls.singlePage());
    EXPECT_EQ(cls.name(), "Switch Windows 10/11 menu");

    Win11Menu page;
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(runAndWait(page));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "win11 win10 menu switch end.\n");
        EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
        EXPECT_TRUE(page.outPaths.isEmpty());
    }
    // It takes no files.
    page.addFiles({"/tmp/x.png"});
    EXPECT_FALSE(page.running);
}
