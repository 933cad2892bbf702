/*
 * Holds the shared parts of the tool pages: a stacked widget that takes dropped files, start and
 * empty pages, a search field, and a panel that shows and edits the tags and cover of one file.
 * The panel, WMeta, carries most of the state: setItem fills it, typing and cover changes collect
 * in `writes`, and updateMeta copies tag edits back into the item. Tag values are shared through
 * the item and are read and written there under its mutex. The setUI methods can be called again
 * to reapply styles and icons.
 */
#include "widgets/ui/ui.h"

#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QHBoxLayout>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QSpacerItem>
#include <QUrl>

#include "modules/functions.h"
#include "widgets/ui/functions_ui.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"
#include "widgets/style/svgIcon.h"

// ---- StackTool --------------------------------------------------------------

StackTool::StackTool(QWidget *parent)
    : QStackedWidget(parent)
{
    setAcceptDrops(true);
}

// The one filter behind the three drag handlers, so a drag is accepted exactly when the drop would
// yield a file. Folders, missing files and remote URLs are left out.
QStringList StackTool::drag_files(const QMimeData *mimeData) const
{
    QStringList files;
    if (!mimeData || !mimeData->hasUrls())
        return files;
    const QList<QUrl> urls = mimeData->urls();
    for (const QUrl &url : urls) {
        const QString local = url.toLocalFile();
        if (local.isEmpty())
            continue;   // not a local file
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(local));
        if (!QFileInfo(path).isFile())
            continue;
        // The extension is lowered before the lookup, so entries of _inExts match only in lower
        // case.
        if (_inExts.contains(py::splitext(path).second.toLower()))
            files.append(path);
    }
    return files;
}

void StackTool::dragEnterEvent(QDragEnterEvent *event)
{
    if (!drag_files(event->mimeData()).isEmpty())
        event->accept();
    else
        event->ignore();
}

void StackTool::dragMoveEvent(QDragMoveEvent *event)
{
    if (!drag_files(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        // Comes after acceptProposedAction, which would otherwise set the action back to the one
        // the source proposed, perhaps a move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void StackTool::dropEvent(QDropEvent *event)
{
    const QStringList files = drag_files(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
    emit signalDrop(files);
}

// ---- PageStart / PageEmpty --------------------------------------------------

PageStart::PageStart(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    labDrop->setText(::tr("Drop file(s) here"));
    btnAdd->setToolTip(::tr("Add file(s)"));
    btnAdd->setIconSize(QSize(48, 48));
    btnAdd->setToolButtonStyle(Qt::ToolButtonIconOnly);
    labNotice = new QLabel(this);
    // Plain text shows markup characters in a notice as they are.
    labNotice->setTextFormat(Qt::PlainText);
    labNotice->setAlignment(Qt::AlignCenter);
    labNotice->setWordWrap(true);
    labNotice->hide();
    // Places the notice directly below labDrop, wherever the form has put that label.
    verticalLayout->insertWidget(verticalLayout->indexOf(labDrop) + 1, labNotice);
    // Must follow the creation of labNotice, which setUI styles.
    setUI();
}

void PageStart::setNotice(const QString &text, const QString &tip)
{
    labNotice->setText(text);
    labNotice->setToolTip(tip);
    // An empty text hides the label, so it takes no room in the layout.
    labNotice->setVisible(!text.isEmpty());
}

void PageStart::setUI()
{
    labDrop->setStyleSheet(StyleSheet::labelLarge());
    labNotice->setStyleSheet(QStringLiteral("QLabel{color: %1}").arg(Colors::warning()));
    btnAdd->setIcon(svgIcon(Icons::add()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
}

PageEmpty::PageEmpty(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    labEmpty->setText(::tr("Found nothing"));
    labEmpty->setAlignment(Qt::AlignCenter);
    setUI();
}

void PageEmpty::setUI()
{
    labEmpty->setStyleSheet(StyleSheet::labelLarge());
}

// ---- TxtSearch --------------------------------------------------------------

TxtSearch::SearchButton::SearchButton(QWidget *parent)
    : QToolButton(parent)
{
    setIconSize(QSize(16, 16));
    setCursor(Qt::ArrowCursor);
    setUI();
}

void TxtSearch::SearchButton::setUI()
{
    setStyleSheet(StyleSheet::toolbuttonIcon());
}

TxtSearch::TxtSearch(QWidget *parent)
    : QLineEdit(parent)
{
}

// Creates the two inner buttons and must run once before they are used; until then the field works
// as a plain line edit. The height should be final by now, since the paddings are derived from it:
// a height of 30 with a padding of 4 would give 26 on both sides.
void TxtSearch::initUI(const QString &inactive_text)
{
    this->inactive_text = inactive_text;
    layoutSearch = new QHBoxLayout();
    layoutSearch->setContentsMargins(0, 0, 0, 0);
    // Taken once: the side paddings keep these values from now on.
    size_search = height() - padding;
    size_clear = height() - padding;
    btnSearch = new SearchButton(this);
    btnClear = new SearchButton(this);
    layoutSearch->addWidget(btnSearch);
    layoutSearch->addItem(new QSpacerItem(padding, height(), QSizePolicy::Expanding,
                                          QSizePolicy::Expanding));
    layoutSearch->addWidget(btnClear);
    setLayout(layoutSearch);
    btnClear->hide();
    // clear() changes the text as well, so pressing btnClear also hides it through slotClear.
    connect(this, &QLineEdit::textChanged, this, &TxtSearch::slotClear);
    connect(btnClear, &QToolButton::clicked, this, &QLineEdit::clear);
    setUI();
}

void TxtSearch::setUI()
{
    // Without both buttons there is nothing to style, so a call before initUI returns here.
    if (!btnSearch || !btnClear)
        return;
    btnSearch->setUI();
    btnSearch->setIcon(svgIcon(Icons::search()));
    btnClear->setUI();
    btnClear->setIcon(svgIcon(Icons::clear()));
    setStyleSheet(StyleSheet::fill(StyleSheet::editSearch(),
                                   {QString::number(size_search), QString::number(size_clear)}));
}

void TxtSearch::slotClear(const QString &)
{
    if (!btnClear)
        return;
    btnClear->setVisible(!text().isEmpty());
}

void TxtSearch::paintEvent(QPaintEvent *event)
{
    // The base class paints first; drawn earlier, the hint would be covered by the field's
    // background.
    QLineEdit::paintEvent(event);
    if (!text().isEmpty() || inactive_text.isEmpty())
        return;
    const int offset = btnSearch ? btnSearch->width() : 0;
    QPainter painter(this);
    painter.setPen(QColor(Colors::textLight()));
    painter.setFont(font());
    // The hint starts 3 pixels right of the search button: with a button 20 wide it begins at x =
    // 23.
    painter.drawText(QRect(offset + 3, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, inactive_text);
}

// ---- WMeta ------------------------------------------------------------------

namespace {

// True for a null item and for one that has no path, cover or tags, which the panel treats as
// nothing to show.
bool isEmptyItem(const ItemPtr &item)
{
    return !item || (item->inPath.isEmpty() && item->getCover().isEmpty()
                     && item->editMeta.isEmpty() && item->meta.isEmpty());
}

} // namespace

// selectFiles starts as the normal file dialog but is a replaceable member, called by changeCover.
// Without editCover the label is not connected, so a click on it changes nothing.
WMeta::WMeta(QWidget *parent, bool editCover)
    : QWidget(parent)
    , selectFiles(selDlgFiles)
    , m_parent(parent)
{
    setupUi(this);
    prePath = USERPATH();
    labCover->setFixedSize(350, 300);
    labCover->setAlignment(Qt::AlignCenter);
    if (editCover) {
        labCover->setToolTip(::tr("Change cover"));
        labCover->setCursor(Qt::PointingHandCursor);
        connect(labCover, &CoverArea::sigClicked, this, &WMeta::changeCover);
    }
    layMeta = new QFormLayout();
    layMeta->setContentsMargins(0, 0, 0, 0);
    layMeta->setSpacing(15);
    layMeta->setAlignment(Qt::AlignTop);
    scrollAreaWidgetContents->setLayout(layMeta);
    areaMetaWidget = areaMeta->widget();
    setUI();
}

void WMeta::setUI()
{
    areaMeta->setStyleSheet(StyleSheet::scrollArea());
    areaMetaWidget->setStyleSheet(
        StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#") + areaMetaWidget->objectName()}));
    // The rows hold raw pointers to widgets in layMeta, so wStyles must be emptied whenever those
    // rows are removed.
    for (const WStyle &row : std::as_const(wStyles)) {
        row.label->setStyleSheet(StyleSheet::label());
        row.edit->setStyleSheet(row.writable ? StyleSheet::edit() : StyleSheet::editDisable());
    }
    setCover();
}

void WMeta::setCover()
{
    if (isEmptyItem(item))
        return;
    QString cover = item->getCover();
    // A cover that is unset or whose file has gone is replaced by the stock picture.
    if (cover.isEmpty() || !QFileInfo::exists(cover))
        cover = Icons::cover();
    const QPixmap pix(cover);
    // Never enlarged; a larger picture shrinks into the label's box.
    QSize box = labCover->size();
    // The box is limited side by side: an 800x600 picture in the 350x300 label keeps that box and
    // is scaled to about 350x262, while a 100x80 one gets a 100x80 box and stays as it is.
    if (box.height() > pix.height())
        box.setHeight(pix.height());
    if (box.width() > pix.width())
        box.setWidth(pix.width());
    labCover->setPixmap(pix.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Shows another file and drops unsaved edits of the previous one. An empty item is ignored and
// leaves the present file on show; clearUI is the way to empty the panel.
void WMeta::setItem(const ItemPtr &newItem)
{
    if (isEmptyItem(newItem))
        return;
    item = newItem;
    // Edits of the previous file must never reach this one.
    wItems.clear();
    writes.clear();
    setCover();
    while (layMeta->rowCount() > 0)
        layMeta->removeRow(0);
    wStyles.clear();

    // Copies the tags under the lock and releases it, so the widgets are built without holding up
    // other threads that use the item.
    const EditMeta entries = [&] {
        QMutexLocker lock(&item->mutex);
        return item->editMeta;
    }();
    for (const QString &key : entries.keys()) {
        const MetaValue entry = entries.value(key);
        if (!entry.visible)
            continue;
        auto *label = new QLabel(py::capitalize(key).replace(QLatin1Char('_'), QLatin1Char(' ')));
        auto *edit = new QLineEdit(entry.value);
        edit->setMinimumHeight(25);
        // Shows the start of a long value instead of its end.
        edit->setCursorPosition(0);
        // A tag named "cover" stays read-only: that key in `writes` is the
        // chosen picture.
        const bool writable = entry.writable && key != QLatin1String("cover");
        if (writable) {
            wItems.append({label, edit, key});
            // textEdited is sent for typing by the user and not for setText, so filling a field
            // from code does not count as an edit.
            connect(edit, &QLineEdit::textEdited, this, &WMeta::metaChanged);
        } else {
            edit->setReadOnly(true);
        }
        layMeta->addRow(label, edit);
        wStyles.append({label, edit, writable});
    }
    setUI();
}

// Rebuilds `writes` from the editable rows on each edit instead of adding to it. A title changed
// from "A" to "AB" is entered, and typing it back to "A" removes it again.
void WMeta::metaChanged(const QString &)
{
    // The chosen picture has no row of its own to be rebuilt from, so it is carried over the
    // clearing.
    const bool hasCover = writes.contains(QStringLiteral("cover"));
    const QString cover = writes.value(QStringLiteral("cover"));
    writes.clear();
    if (hasCover)
        writes.insert(QStringLiteral("cover"), cover);
    if (!item)
        return;
    QMutexLocker lock(&item->mutex);
    for (const WItem &row : std::as_const(wItems)) {
        if (!item->editMeta.contains(row.key))
            continue;
        if (item->editMeta.value(row.key).value != row.edit->text())
            writes.insert(row.key, row.edit->text());
    }
}

// The new cover goes onto the item at once, unlike tag edits, which wait for updateMeta. It is
// also noted in `writes` under "cover". A cancelled dialog changes nothing.
void WMeta::changeCover()
{
    if (!item || !selectFiles)
        return;
    const QStringList files = selectFiles(prePath, IMG_COMMON_EXTS, m_parent);
    if (files.isEmpty())
        return;
    const QString path = files.first();
    // The next dialog opens in the folder of this picture.
    prePath = QFileInfo(path).path();
    item->setCover(path);
    logInfo(QStringLiteral("Change cover to: ") + path);
    setCover();
    writes.insert(QStringLiteral("cover"), path);
}

void WMeta::updateMeta()
{
    // `writes` is not emptied by this; the next edit, setItem or clearUI does that.
    updateMeta(writes);
}

void WMeta::updateMeta(const Writes &written)
{
    if (!item)
        return;
    QMutexLocker lock(&item->mutex);
    for (const QString &key : written.keys()) {
        // The cover was already set by changeCover, and keys the item does not have are not added.
        if (key == QLatin1String("cover") || !item->editMeta.contains(key))
            continue;
        // The entry is copied, changed and put back, so its visible and writable flags survive.
        MetaValue entry = item->editMeta.value(key);
        entry.value = written.value(key);
        item->editMeta.insert(key, entry);
    }
}

// With the item gone, later calls to changeCover and updateMeta return early. prePath is kept, so
// the next picture dialog still opens in the last folder.
void WMeta::clearUI()
{
    while (layMeta->rowCount() > 0)
        layMeta->removeRow(0);
    item.reset();
    wItems.clear();
    writes.clear();
    wStyles.clear();
    labCover->clear();
}
