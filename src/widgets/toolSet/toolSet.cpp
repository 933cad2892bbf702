/*
 * Runs the tool catalogue: orders the registered tools, shows them in a list view and opens or
 * favourites the one clicked. items fixes the row numbers, and filtering hides rows instead of
 * removing them, so a row means the same tool for the object's whole life. updateToolSetView()
 * sets the product and the favourites mode, search() narrows within them, and both end in
 * setCurrentPage(), which chooses the stack page from what is still visible. Favourites live
 * twice, as a flag on each tool and as a list in PROFILE, and are changed together.
 */
#include "widgets/toolSet/toolSet.h"

#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include "modules/functions.h"
#include "products.h"
#include "widgets/style/style.h"
#include "widgets/style/svgIcon.h"
#include "widgets/ui/ui.h"

#ifdef KA_HAVE_IMAGETOOLS
#include "widgets/imageTools/imageTools.h"
#endif
#ifdef KA_HAVE_AUDIOTOOLS
#include "widgets/audioTools/audioTools.h"
#endif
#ifdef KA_HAVE_VIDEOTOOLS
#include "widgets/videoTools/videoTools.h"
#endif
#ifdef KA_HAVE_PDFTOOLS
#include "widgets/pdfTools/pdfTools.h"
#endif
#ifdef KA_HAVE_BOOKTOOLS
#include "widgets/bookTools/bookTools.h"
#endif
#ifdef KA_HAVE_MISCTOOLS
#include "widgets/miscTools/miscTools.h"
#endif

// Call before constructing a ToolSet, which takes the registered tools once, in its constructor; a
// family loaded later would not appear in it.
void loadToolFamilies()
{
    // Module order of the catalogue: image, audio, video, PDF, e-book,
    // miscellaneous; this build carries the families below.
#ifdef KA_HAVE_IMAGETOOLS
    loadImageTools();
#endif
#ifdef KA_HAVE_AUDIOTOOLS
    loadAudioTools();
#endif
#ifdef KA_HAVE_VIDEOTOOLS
    loadVideoTools();
#endif
#ifdef KA_HAVE_PDFTOOLS
    loadPdfTools();
#endif
#ifdef KA_HAVE_BOOKTOOLS
    loadBookTools();
#endif
#ifdef KA_HAVE_MISCTOOLS
    loadMiscTools();
#endif
}

// Tools named in ordered come first, in that order, then the rest as registered. With A, B, C
// registered and the order C, X, A, C, the unknown X finds nothing, the second C is already
// present, and B is added last: C, A, B. Each tool thus appears once and none is lost.
QList<const ToolType *> catalogueOrder(const QList<const ToolType *> &registered,
                                       const QStringList &ordered)
{
    QList<const ToolType *> out;
    for (const QString &name : ordered) {
        for (const ToolType *cls : registered) {
            if (cls->className() == name) {
                if (!out.contains(cls))
                    out.append(cls);
                break;
            }
        }
    }
    for (const ToolType *cls : registered) {
        if (!out.contains(cls))
            out.append(cls);
    }
    return out;
}

namespace {
// The text entries of a stored favourites value; nothing for a value that is
// not a list.
QStringList textEntries(const QVariant &stored)
{
    QStringList out;
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList)
        return out;
    // Entries that are not text are skipped; order and repeats are kept.
    for (const QVariant &entry : stored.toList())
        if (entry.typeId() == QMetaType::QString)
            out.append(entry.toString());
    return out;
}
} // namespace

// Drops names of tools that are not in known, keeping the user's order.
QStringList pruneFavorites(const QVariant &stored, const QStringList &known)
{
    QStringList kept;
    for (const QString &name : textEntries(stored))
        if (known.contains(name))
            kept.append(name);
    return kept;
}

namespace {
template <class T>
T *formWidget(QWidget *window, const char *name)
{
    // The type must match as well as the object name. A missing widget ends the program through
    // qFatal, so callers use the result without a null check.
    T *w = window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!w)
        qFatal("The main window has no %s", name);
    return w;
}
} // namespace

ToolSet::ToolSet(QObject *parent)
    : ToolSet(parent, BaseTool::allTools())
{
}

ToolSet::ToolSet(QObject *parent, const QList<const ToolType *> &registered)
    : QObject(parent)
{
    parentCtl = parent;
    // The parent must already carry its window in this property; otherwise the first lookup below
    // is fatal.
    wMainWindow = parent ? parent->property("wMainWindow").value<QWidget *>() : nullptr;
    stackMain = formWidget<QStackedWidget>(wMainWindow, "stackMain");
    pageToolSet = formWidget<QWidget>(wMainWindow, "pageToolSet");
    pageNoFavorites = formWidget<QWidget>(wMainWindow, "pageNoFavorites");
    viewToolSet = formWidget<QListView>(wMainWindow, "viewToolSet");
    btnIconFavorites = formWidget<QToolButton>(wMainWindow, "btnIconFavorites");
    labNoFavorites = formWidget<QLabel>(wMainWindow, "labNoFavorites");

    pageEmpty = new PageEmpty();
    // The stack takes ownership of the page.
    stackMain->addWidget(pageEmpty);

    favoritesButtonClicked = false;
    curProduct = APP ? &APP->editionClass() : nullptr;
    logInfo(QStringLiteral("The current product has ") + QString::number(registered.size())
            + QStringLiteral(" tools."));

    items = catalogueOrder(registered, ORDEREDTOOLS);
    // cards is filled in the order of items, so one row number picks the same tool in both.
    for (const ToolType *cls : std::as_const(items))
        cards.append(cls);

    // Favourites at start: flags from the stored list, unknown names pruned,
    // the list saved back.
    const QVariant stored = PROFILE ? PROFILE->value(QStringLiteral("favorites")) : QVariant();
    const QStringList storedNames = textEntries(stored);
    QStringList known;
    for (const ToolType *cls : std::as_const(items)) {
        known.append(cls->className());
        cls->setFavorited(storedNames.contains(cls->className()));
    }
    // Saved only when pruning changed it.
    const QStringList pruned = pruneFavorites(stored, known);
    // The size test catches entries that are not text: a stored list of "a" and 5 gives
    // storedNames and pruned both as "a", but 2 differs from 1, so the list is rewritten. A value
    // that is missing or of another type is replaced as well.
    if (stored.typeId() != QMetaType::QVariantList || stored.toList().size() != pruned.size()
        || storedNames != pruned)
        setFavorites(pruned);

    btnIconFavorites->setIconSize(QSize(32, 32));
    btnIconFavorites->resize(36, 36);
    btnIconFavorites->setToolButtonStyle(Qt::ToolButtonIconOnly);
    labNoFavorites->setText(tr("It looks like there isn't any favorites yet."));

    viewToolSet->setMouseTracking(true);
    viewToolSet->setWrapping(true);
    viewToolSet->setFlow(QListView::LeftToRight);
    viewToolSet->setResizeMode(QListView::Adjust);

    modelToolSet = new ModelToolSet(this, cards);
    viewToolSet->setModel(modelToolSet);
    delegateToolSet = new DelegateToolSet(this, cards);
    connect(delegateToolSet, &DelegateToolSet::signalFavorites, this, &ToolSet::slotItemFavorites);
    connect(delegateToolSet, &DelegateToolSet::signalItemClick, this, &ToolSet::slotItemClick);
    viewToolSet->setItemDelegate(delegateToolSet);
    // Comes last because it styles pageEmpty and the view, which must exist by now.
    setUI();
}

void ToolSet::setUI()
{
    btnIconFavorites->setIcon(svgIcon(Icons::favorites()));
    btnIconFavorites->setStyleSheet(StyleSheet::toolbuttonIcon());
    labNoFavorites->setStyleSheet(StyleSheet::labelLarge());
    viewToolSet->setStyleSheet(StyleSheet::viewSetIcon());
    viewToolSet->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    pageEmpty->setUI();
}

QStringList ToolSet::favorites() const
{
    return PROFILE ? textEntries(PROFILE->value(QStringLiteral("favorites"))) : QStringList();
}

void ToolSet::setFavorites(const QStringList &favorites)
{
    if (PROFILE)
        PROFILE->setValue(QStringLiteral("favorites"), favorites);
}

// Tells whether the current mode shows this row; the search text is not considered. Favourites
// mode ignores the product, so a favourite of another edition is listed too. Without a product,
// the normal mode admits nothing. The row must be in range.
bool ToolSet::admitted(int row) const
{
    const ToolType *cls = items.at(row);
    if (favoritesButtonClicked)
        return cls->favorited();
    return curProduct && cls->category().contains(curProduct);
}

void ToolSet::slotItemClick(const QModelIndex &index)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= items.size())
        return;
    const ToolType *cls = items.at(index.row());
    logInfo(QStringLiteral("Click the view item to open the tool: ") + cls->name());
    emit signalOpenTool(cls);
}

void ToolSet::slotItemFavorites(int row)
{
    logInfo(QStringLiteral("Click the toolset view item favorite icon button."));
    if (row < 0 || row >= items.size())
        return;
    const ToolType *cls = items.at(row);
    // The flag drives admitted() and the list drives setCurrentPage(), so both are switched here.
    cls->setFavorited(!cls->favorited());
    QStringList favs = favorites();
    if (favs.contains(cls->className()))
        favs.removeAll(cls->className());
    else
        favs.append(cls->className());
    setFavorites(favs);
    // In favourites mode the clicked row was a favourite and has just ceased to be one, so it
    // disappears; in the normal mode it stays shown.
    viewToolSet->setRowHidden(row, favoritesButtonClicked);
    setCurrentPage();
}

void ToolSet::updateToolSetView(const EditionClass *product, bool favoritesClicked)
{
    logInfo(QStringLiteral("Click the toolbar button."));
    // Both fields must be set before the loop, since admitted() reads them.
    favoritesButtonClicked = favoritesClicked;
    curProduct = product;
    for (int r = 0; r < items.size(); ++r)
        viewToolSet->setRowHidden(r, !admitted(r));
    setCurrentPage();
}

void ToolSet::search(const QString &txt)
{
    // Case and outer spaces do not count. An empty text is contained in every name, so clearing
    // the search brings back all admitted rows.
    const QString needle = txt.trimmed().toLower();
    for (int r = 0; r < items.size(); ++r) {
        const bool match = items.at(r)->name().trimmed().toLower().contains(needle);
        viewToolSet->setRowHidden(r, !(match && admitted(r)));
    }
    setCurrentPage();
}

void ToolSet::setCurrentPage()
{
    // An empty favourites list gets its own page. Favourites hidden by a search lead to pageEmpty
    // instead. Row visibility is read from the view, so callers hide and show rows first.
    if (favoritesButtonClicked && favorites().isEmpty()) {
        stackMain->setCurrentWidget(pageNoFavorites);
        return;
    }
    bool anyVisible = false;
    for (int r = 0; r < items.size() && !anyVisible; ++r)
        anyVisible = !viewToolSet->isRowHidden(r);
    stackMain->setCurrentWidget(anyVisible ? pageToolSet : pageEmpty);
}
