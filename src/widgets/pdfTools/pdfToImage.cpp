/*
 * Turns the pages of one PDF into image files in a folder of their own. Adding a file runs
 * getMeta(), which refuses an unreadable document, and setItem() then fills the page range from
 * its metadata. condition() gathers the fields into option and can stop the start; doTask() works
 * from taskItem and taskOption(), checks the document and the range once more, renders into a
 * temporary folder and commits that under the final name. dropItem() takes the page back to its
 * start when a later file is refused.
 */
#include "widgets/pdfTools/pdfTools.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QSpacerItem>
#include <QToolTip>
#include <QVBoxLayout>

#include "modules/core/journal.h"
#include "modules/pdfs.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

#include <stdexcept>

namespace {

QString outputFolder()
{
    // Without a profile the folder is an empty string, so callers need no null check of their own.
    return PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
}

QSpacerItem *gap(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace

PDFToImage::PDFToImage(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();

    radioAll = new QRadioButton(tr("All pages"));
    radioAll->setChecked(true);
    radioPage = new QRadioButton(tr("Page range"));
    labFrom = new QLabel(tr("From"));
    txtFrom = new QLineEdit();
    txtFrom->setFixedSize(70, 25);
    labTo = new QLabel(tr("To"));
    txtTo = new QLineEdit();
    txtTo->setFixedSize(70, 25);
    // The validator still lets 0 through; doTask() is what turns it away, since pages count from
    // 1.
    auto *pages = new QIntValidator(0, 99999, this);
    txtFrom->setValidator(pages);
    txtTo->setValidator(pages);
    labResolution = new QLabel(tr("Resolution"));
    txtResolution = new QLineEdit(QStringLiteral("150"));
    txtResolution->setFixedSize(70, 25);
    txtResolution->setValidator(new QIntValidator(1, 99999, this));
    labFormat = new QLabel(tr("Output format"));
    cboxFormat = new QComboBox();
    cboxFormat->setView(new QListView());
    cboxFormat->setFixedSize(150, 30);
    // Drops the first character of the entry, so one such as ".png" is listed as "png".
    // condition() reads the chosen text back as "outExt".
    for (const QString &ext : outExts)
        cboxFormat->addItem(ext.mid(1));

    layArea->addWidget(radioAll);
    layArea->addItem(gap(10, 10));
    layArea->addWidget(radioPage);
    auto *layRange = new QHBoxLayout();
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(10);
    layRange->addWidget(labFrom);
    layRange->addWidget(txtFrom);
    layRange->addItem(gap(20, 10));
    layRange->addWidget(labTo);
    layRange->addWidget(txtTo);
    layRange->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(layRange);
    layArea->addItem(gap(20, 10));
    layArea->addWidget(labResolution);
    layArea->addWidget(txtResolution);
    layArea->addItem(gap(20, 10));
    layArea->addWidget(labFormat);
    layArea->addWidget(cboxFormat);
    layArea->addItem(gap(10, 10));

    // A click on either button runs setUI(), which locks or unlocks the two range fields.
    for (QRadioButton *radio : {radioAll, radioPage})
        connect(radio, &QRadioButton::clicked, this, [this] { setUI(); });

    wMeta = new WMeta(wTaskArea);
    hlayTaskArea->addWidget(wMeta);

    // A file that is refused leaves no earlier one behind for Start to run
    // unseen: the page goes back to its start, Start disabled.
    connect(this, &BaseMultiplePage::signalAddFile, this, [this](const QString &path, int, const ItemPtr &record) {
        // A null record marks a refused file. With no item chosen there is nothing to drop.
        if (record || !hasItem)
            return;
        // Logged before dropItem(), which empties the item and with it the path named here.
        logInfo(QStringLiteral("Convert PDF to image: ") + path + QStringLiteral(" was not taken; ") + item->inPath
                + QStringLiteral(" is no longer chosen"));
        dropItem();
    });

    setUI();
}

PDFToImage::~PDFToImage()
{
    // The wait belongs in this destructor: by the time a base class's runs, the members of this
    // class are gone, while doTask() and its progress callback still use the object.
    waitForThreads();
}

void PDFToImage::setUI()
{
    BaseMultiplePage::setUI();
    // wMeta is created after the other widgets styled here, so this one test covers them all while
    // the page is still being built.
    if (!wMeta)
        return;
    wMeta->setUI();
    cboxFormat->setStyleSheet(StyleSheet::combobox());
    for (QLabel *lab : {labFrom, labTo, labResolution, labFormat})
        lab->setStyleSheet(StyleSheet::labelBlock());
    txtResolution->setStyleSheet(StyleSheet::edit());
    for (QRadioButton *radio : {radioAll, radioPage})
        radio->setStyleSheet(StyleSheet::radiobox());

    const bool enableRange = !radioAll->isChecked() && radioPage->isChecked();
    for (QLineEdit *field : {txtFrom, txtTo}) {
        // Read-only rather than disabled: the range stays readable while all pages are chosen, but
        // cannot be edited.
        field->setReadOnly(!enableRange);
        field->setStyleSheet(enableRange ? StyleSheet::edit() : StyleSheet::editDisable());
    }
}

void PDFToImage::clearUI()
{
    BaseMultiplePage::clearUI();
    clearFields();
}

// Only what belongs to the document is reset. The resolution, the format and the choice between
// all pages and a range carry over to the next file.
void PDFToImage::clearFields()
{
    option = OrderedMap();
    wMeta->clearUI();
    for (QLineEdit *field : {txtFrom, txtTo}) {
        field->clear();
        field->clearFocus();
    }
}

void PDFToImage::dropItem()
{
    // In place, as clearing does, so every widget holding the record sees
    // it empty; what the window says of the refusal stays.
    *item = Item();
    hasItem = false;
    pageTool->stackTool->setCurrentWidget(pageStart);
    clearFields();
    setUI();
}

OrderedMap PDFToImage::getMeta(const ItemPtr &item)
{
    // A document that cannot be read is refused here, in words.
    PdfInfo info;
    // PDFMerge lists such a document along with its reason; here the throw ends the adding before
    // a cover or any rows are made.
    if (const QString why = pdfUnreadable(item->inPath, &info); !why.isEmpty())
        throw std::runtime_error(why.toStdString());
    getPDFCover(item->inPath, item->getCover());
    OrderedMap meta;
    EditMeta rows;
    for (const QString &key : info.keys()) {
        meta.insert(key, info.value(key));
        rows.insert(key, MetaValue{info.value(key), false, true});
    }
    // The rows are built beforehand, so the lock covers just the one assignment and not the
    // reading of the PDF.
    QMutexLocker lock(&item->mutex);
    item->editMeta = rows;
    return meta;
}

void PDFToImage::setItem()
{
    wMeta->setItem(item);
    txtFrom->setText(QStringLiteral("1"));
    // A document of 12 pages is offered as 1 to 12; without a page count the range is 1 to 1.
    txtTo->setText(item->meta.contains(QStringLiteral("pages"))
                       ? item->meta.value(QStringLiteral("pages")).toString()
                       : QStringLiteral("1"));
}

bool PDFToImage::condition()
{
    option.insert(QStringLiteral("prefix"), QStringLiteral("out"));
    // For 12 pages this gives "first" 1 and "last" 12, whatever the range fields hold. The typed
    // range is passed on as text and is checked in doTask(), not here.
    if (radioAll->isChecked()) {
        option.insert(QStringLiteral("first"), QStringLiteral("1"));
        const QString pages = item->meta.value(QStringLiteral("pages")).toString();
        if (!pages.isEmpty())
            option.insert(QStringLiteral("last"), pages);
    } else if (radioPage->isChecked()) {
        option.insert(QStringLiteral("first"), txtFrom->text().trimmed());
        option.insert(QStringLiteral("last"), txtTo->text().trimmed());
    }
    // A resolution that is no whole number of dots per inch is refused here,
    // never left out of the render.
    const QString resolution = txtResolution->text().trimmed();
    const std::optional<qint64> dpi = py::toInt(resolution);
    if (!dpi || *dpi < 1) {
        logError(QStringLiteral("Convert PDF to image: the resolution must be a whole number from 1, not ")
                 + py::repr(resolution));
        txtResolution->setFocus();
        QToolTip::showText(txtResolution->mapToGlobal(QPoint(0, txtResolution->height())),
                           tr("The resolution must be a whole number"), txtResolution);
        // option outlives a single start, so a resolution accepted earlier is taken out as well.
        option.remove(QStringLiteral("resolution"));
        return false;
    }
    // The parsed number is stored, not the typed text, so the render gets it in plain decimal
    // form.
    option.insert(QStringLiteral("resolution"), QString::number(*dpi));
    option.insert(QStringLiteral("outExt"), cboxFormat->currentText().toLower().trimmed());
    return true;
}

bool PDFToImage::doTask()
{
    // The task's own item and options are used here, because dropItem() empties item in place and
    // the fields can change option.
    const ItemPtr it = taskItem;
    const OrderedMap opt = taskOption();
    // A document that cannot be read says so before any other check.
    PdfInfo info;
    if (const QString why = pdfUnreadable(it->inPath, &info); !why.isEmpty()) {
        logError(QStringLiteral("Convert PDF to image: cannot read ") + it->inPath + QStringLiteral(": ") + why);
        return false;
    }
    for (const QString &key : {QStringLiteral("first"), QStringLiteral("last")}) {
        const std::optional<qint64> page = py::toInt(opt.value(key).toString());
        // A key that is absent passes, as "last" may be when the page count is unknown. One that
        // is present must be a whole number from 1, so "0" ends the task.
        if (opt.contains(key) && (!page || *page < 1)) {
            logError(QStringLiteral("Convert PDF to image: the page range needs whole page numbers from 1, ") + key
                     + QStringLiteral(" is ") + py::repr(opt.value(key).toString()));
            return false;
        }
    }

    const QString parent = outputFolder();
    // A source named report.pdf aims for a folder "report" in the output folder. The reservation
    // is a local of doTask(), so it lasts through the render and the commit.
    const NameReservation folder(genUniqueFileName(joinPath(parent, py::stem(it->inPath))));
    it->setOutPath(folder.path());
    // The temporary folder is created inside parent, so parent has to exist first; mkpath() also
    // succeeds when it already does.
    if (!QDir().mkpath(parent)) {
        logError(QStringLiteral("Convert PDF to image: cannot create folder ") + parent);
        return false;
    }
    // The pages go into a hidden folder, which takes the folder's name only
    // when every page is there: a failure, a quit or a crash leaves nothing.
    JournaledTempDir pages(parent, py::name(folder.path()), QStringLiteral("katmp"));
    if (!pages.isValid()) {
        logError(QStringLiteral("Convert PDF to image: ") + pages.errorString());
        return false;
    }
    if (!pdf2Image(it->inPath, pages.path(), opt, [this](int p) { setProgress(p); }, &info))
        return false;
    if (!pages.commit(folder.path())) {
        logError(QStringLiteral("Convert PDF to image: ") + pages.errorString());
        return false;
    }
    // Set after the commit, so a run that fails earlier does not hand out a folder that was not
    // put in place.
    outPaths = QStringList{folder.path()};
    return true;
}
