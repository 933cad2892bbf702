#include "widgets/pdfTools/pdfTools.h"

#include <QDate>

#include "modules/pdfs.h"
#include "modules/core/pyutil.h"

namespace {

const QString problemKey = QStringLiteral("problem");

// The page count of a record, when it names at least one page.
std::optional<qint64> pageCount(const ItemPtr &item)
{
    const std::optional<qint64> n = py::toInt(item->meta.value(QStringLiteral("pages")).toString());
    if (!n || *n < 1)
        return std::nullopt;
    return n;
}

} // namespace

void loadPdfTools()
{
    BaseTool::define<PDFToImage>();
    BaseTool::define<PDFMerge>();
}

PDFMerge::PDFMerge(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

PDFMerge::~PDFMerge()
{
    waitForThreads();
}

OrderedMap PDFMerge::getMeta(const ItemPtr &item)
{
    PdfInfo info;
    const QString why = pdfUnreadable(item->inPath, &info);
    OrderedMap meta;
    for (const QString &key : info.keys())
        meta.insert(key, info.value(key));
    // A document that cannot be read whole (a password, no PDF, cut short)
    // is listed with the reason; a merge that holds it fails.
    if (!why.isEmpty()) {
        meta.insert(problemKey, why);
        logError(QStringLiteral("Get pdf meta data: ") + item->inPath + QStringLiteral(": ") + why);
    }
    return meta;
}

QStringList PDFMerge::getDisplay(const ItemPtr &item)
{
    const QString problem = item->meta.value(problemKey).toString();
    // A document without a title is listed by its file's name.
    const QString title = item->meta.value(QStringLiteral("title")).toString();
    return {title.isEmpty() ? py::name(item->inPath) : title, item->meta.value(QStringLiteral("author")).toString(),
            problem.isEmpty() ? item->meta.value(QStringLiteral("pages")).toString() + QStringLiteral(" pages")
            : problem.contains(QStringLiteral("password")) ? tr("Needs a password")
                                                           : tr("Not a readable PDF"),
            formatBytes(item->size)};
}

bool PDFMerge::doTask()
{
    const ItemList list = taskItems;
    if (list.isEmpty())
        return false;
    // Every page of every listed document: one that cannot be read fails
    // the merge, named with the reason, instead of being left out.
    QList<PdfPages> pairs;
    QStringList names;
    QStringList reasons;
    for (const ItemPtr &it : list) {
        if (!pageCount(it) || !it->meta.value(problemKey).toString().isEmpty()) {
            QString why = it->meta.value(problemKey).toString();
            if (why.isEmpty())
                why = QStringLiteral("the page count cannot be read");
            const QString reason = QStringLiteral("cannot read ") + it->inPath + QStringLiteral(": ") + why;
            logError(QStringLiteral("Mege pdf: ") + reason);
            it->setReason(reason);
            it->status = ToolViewStatus::failure;
            names.append(py::name(it->inPath));
            reasons.append(reason);
            continue;
        }
        pairs.append(PdfPages(it->inPath, {QStringLiteral("1-z")}));
    }
    if (!reasons.isEmpty()) {
        // The task's reason names every document that broke it, not only
        // the last one.
        logUnreadDocuments(names, reasons);
        emit signalUpdateUI();
        return false;
    }

    const QString folder = PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const NameReservation out(genUniqueFileName(joinPath(folder, QStringLiteral("Merge-") + date + QStringLiteral(".pdf"))));
    out.showOn(list.last());
    if (!mergePdf(pairs, out.path()))
        return false;
    outPaths = QStringList{out.path()};
    return true;
}
