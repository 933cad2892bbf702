// Timing of the PDF-to-image page against bare pdftoppm runs (not a test).
//
//   pdf_bench [--pages N] [--rounds R]
//
// Makes an N-page (100) A4 document with text and shapes on every page, then
// renders all its pages to PNG at 150 dpi three ways: through the page's own
// task path (Start to finish, status bar included), with one bare
// "pdftoppm -png -r 150 -progress", and with three bare pdftoppm at once
// over three consecutive page ranges, as the page splits them. Each of R (5)
// rounds runs all three, in an order that turns from round to round; the
// ratios are taken within a round and their medians printed, since the
// machine's other load changes between rounds more than within one.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "modules/functions.h"
#include "modules/pdfs.h"
#include "modules/core/process.h"
#include "products.h"
#include "widgets/pdfTools/pdfTools.h"

using namespace bench;

namespace {

// One A4 page with a line of text and a few boxes.
QByteArray a4Pdf()
{
    const QByteArray content = "BT /F1 28 Tf 72 760 Td (A page of the benchmark document) Tj ET\n"
                               "0 0 1 rg 72 400 200 200 re f 1 0 0 rg 300 300 220 120 re f\n"
                               "0 g 2 w 72 100 m 520 700 l S";
    const QList<QByteArray> objs{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objs.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objs.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    privateSession(home);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = std::max(1, argValue(args, "--pages", 100));
    const int rounds = std::max(1, argValue(args, "--rounds", 5));
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    APP = std::make_unique<KaPDF>();
    const QString work = home.path() + "/work";
    QDir().mkpath(work + "/page");
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"}});
    loadPdfTools();

    std::printf("Making a %d-page document...\n", pages);
    const QString one = work + "/one.pdf";
    const QString doc = work + "/doc.pdf";
    QFile f(one);
    if (!f.open(QIODevice::WriteOnly) || f.write(a4Pdf()) < 0)
        return 1;
    f.close();
    QStringList list;
    for (int i = 0; i < pages; ++i)
        list.append(QStringLiteral("1"));
    if (!runProcess(QStringLiteral("/usr/bin/qpdf"), {one, "--pages", ".", list.join(','), "--", doc}).ok()) {
        std::fprintf(stderr, "qpdf failed\n");
        return 1;
    }

    PDFToImage page;
    page.addFiles({doc});
    if (!waitFor([&] { return page.item && page.item->inPath == doc; }, 60000)) {
        std::fprintf(stderr, "the page did not read the document\n");
        return 1;
    }
    page.radioAll->setChecked(true);
    page.cboxFormat->setCurrentText(QStringLiteral("png"));

    const QList<QPair<qint64, qint64>> ranges = pageRanges(1, pages, WORKERS);
    std::vector<double> pageTimes, oneTimes, threeTimes, toOne, toThree;
    for (int r = 0; r < rounds; ++r) {
        const QString bare = QStringLiteral("%1/bare%2").arg(work).arg(r);
        QDir().mkpath(bare);
        auto runOne = [&]() -> double {
            QElapsedTimer t;
            t.start();
            const ProcResult pr = runProcess(QStringLiteral("plugins/poppler/pdftoppm"),
                                             {"-png", "-r", "150", "-progress", doc, bare + "/one"});
            return pr.ok() ? seconds(t) : -1;
        };
        auto runThree = [&]() -> double {
            std::atomic<bool> ok{true};
            QElapsedTimer t;
            t.start();
            std::vector<std::thread> runs;
            for (const auto &range : ranges)
                runs.emplace_back([&, range] {
                    const ProcResult pr = runProcess(
                        QStringLiteral("plugins/poppler/pdftoppm"),
                        {"-png", "-f", QString::number(range.first), "-l", QString::number(range.second), "-r", "150",
                         "-progress", doc, bare + "/three"});
                    if (!pr.ok())
                        ok = false;
                });
            for (std::thread &th : runs)
                th.join();
            return ok ? seconds(t) : -1;
        };
        auto runPage = [&]() -> double {
            QElapsedTimer t;
            t.start();
            if (!page.startTask() || !waitFor([&] { return !page.running; }, 3600000)
                || page.taskStatus != TaskStatus::Success)
                return -1;
            return seconds(t);
        };
        // The order turns: page first, then one bare run first, then three.
        double pageSec = 0, oneSec = 0, threeSec = 0;
        const std::function<void()> steps[] = {[&] { pageSec = runPage(); }, [&] { oneSec = runOne(); },
                                               [&] { threeSec = runThree(); }};
        for (int k = 0; k < 3; ++k)
            steps[(r + k) % 3]();
        if (pageSec < 0 || oneSec < 0 || threeSec < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        const qsizetype written = QDir(page.outPaths.value(0)).entryList(QDir::Files).size();
        std::printf("round %d: page %.2f s (%lld images), one pdftoppm %.2f s, three pdftoppm %.2f s\n", r + 1,
                    pageSec, static_cast<long long>(written), oneSec, threeSec);
        std::fflush(stdout);
        pageTimes.push_back(pageSec);
        oneTimes.push_back(oneSec);
        threeTimes.push_back(threeSec);
        toOne.push_back(pageSec / oneSec);
        toThree.push_back(pageSec / threeSec);
        QDir(bare).removeRecursively();
        QDir(page.outPaths.value(0)).removeRecursively();
    }
    std::printf("PDF to image, %d pages at 150 dpi, medians of %d rounds: page %.2f s, one pdftoppm %.2f s, "
                "three pdftoppm over %lld ranges %.2f s\n",
                pages, rounds, median(pageTimes), median(oneTimes), static_cast<long long>(ranges.size()),
                median(threeTimes));
    std::printf("ratio to one pdftoppm %.3f; ratio to three pdftoppm %.3f (target <= 1.15)\n", median(toOne),
                median(toThree));
    return 0;
}
