#include "widgets/views/views.h"

#include "modules/functions.h"
#include "widgets/style/style.h"

#include <QCursor>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <algorithm>

namespace {

// Exact values are cut to whole pixels toward zero (17.5 -> 17, -0.5 -> 0).
int px(double v) { return static_cast<int>(v); }

QPoint eventPos(const QEvent *event)
{
    return static_cast<const QMouseEvent *>(event)->position().toPoint();
}

template <class List>
bool inRange(const List &list, int row)
{
    return row >= 0 && row < list.size();
}

} // namespace

// ---- ModelToolSet -------------------------------------------------------------

ModelToolSet::ModelToolSet(QObject *parent) : QAbstractListModel(parent), items(m_own) {}

ModelToolSet::ModelToolSet(QObject *parent, ToolClassList &items)
    : QAbstractListModel(parent), items(items)
{
}

int ModelToolSet::rowCount(const QModelIndex &) const { return int(items.size()); }

QVariant ModelToolSet::data(const QModelIndex &, int role) const
{
    if (role == Qt::SizeHintRole)
        return QSize(230, 180);
    return {};
}

bool ModelToolSet::removeRows(int row, int count, const QModelIndex &index)
{
    if (count > 0) {
        beginRemoveRows(index, row, row + count - 1);
        endRemoveRows();
    }
    return true;
}

bool ModelToolSet::insertRows(int row, int count, const QModelIndex &index)
{
    if (count > 0) {
        beginInsertRows(index, row, row + count - 1);
        endInsertRows();
    }
    return true;
}

// ---- DelegateToolSet ----------------------------------------------------------

DelegateToolSet::DelegateToolSet(QObject *parent) : QStyledItemDelegate(parent), items(m_own) {}

DelegateToolSet::DelegateToolSet(QObject *parent, ToolClassList &items)
    : QStyledItemDelegate(parent), items(items)
{
}

QRect DelegateToolSet::getRect(const QStyleOptionViewItem &option, std::optional<RectType> tp) const
{
    const QRect r = option.rect;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (!tp)
        return r;
    switch (*tp) {
    case RectType::Icon:
        return QRect(px(x + (w - 25) / 2.0), y + 15, 25, 25);
    case RectType::Name:
        return QRect(x + 20, y + 45, w - 40, 30);
    case RectType::Description:
        return QRect(x + 20, y + 75, w - 40, h - 80);
    case RectType::Favorites:
        return QRect(x + w - 40, y + 20, 20, 20);
    }
    return r;
}

void DelegateToolSet::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (!inRange(items, index.row()) || !items.at(index.row()))
        return;
    const ToolClass *tool = items.at(index.row());
    QFont font = painter->font();
    const QFontMetrics fms(option.font);

    const QPixmap icon(tool->icon());
    if (!icon.isNull())
        painter->drawPixmap(getRect(option, RectType::Icon), icon);

    const QRect rectStar = getRect(option, RectType::Favorites);
    if (tool->favorited())
        painter->drawPixmap(rectStar, QPixmap(Icons::starFavorites()));
    else if (option.state & QStyle::State_MouseOver)
        painter->drawPixmap(rectStar, QPixmap(Icons::star()));

    painter->setPen(QColor(Colors::text()));
    font.setBold(true);
    painter->setFont(font);
    painter->drawText(getRect(option, RectType::Name), Qt::AlignHCenter | Qt::TextWrapAnywhere,
                      tool->name());

    painter->setPen(QColor(Colors::textLight()));
    font.setBold(false);
    painter->setFont(font);
    const QRect rectDesc = getRect(option, RectType::Description);
    const QString desc = fms.elidedText(tool->description(), Qt::ElideRight, rectDesc.width() * 4);
    painter->drawText(rectDesc, Qt::AlignLeft | Qt::TextWrapAnywhere, desc);
}

bool DelegateToolSet::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    const QRect hit = getRect(option, RectType::Favorites).adjusted(-5, -5, 5, 5);
    auto *view = const_cast<QWidget *>(option.widget);
    if (event->type() == QEvent::MouseButtonRelease) {
        if (hit.contains(eventPos(event)))
            emit signalFavorites(index.row());
        else
            emit signalItemClick(index);
    }
    const auto t = event->type();
    if ((t == QEvent::MouseMove || t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease)
        && hit.contains(eventPos(event))) {
        // The receiver has toggled the favourite by now: offer the opposite.
        const bool fav = inRange(items, index.row()) && items.at(index.row())
                         && items.at(index.row())->favorited();
        QToolTip::showText(QCursor::pos(), fav ? ::tr("Remove this tool from favorites")
                                               : ::tr("Add this tool to favorites"));
        if (view)
            view->setCursor(Qt::PointingHandCursor);
        return true;
    }
    QToolTip::hideText();
    if (view)
        view->setCursor(Qt::ArrowCursor);
    return false;
}

// ---- ModelList ----------------------------------------------------------------

QString failureTip(const Item &item)
{
    if (item.status.load() != ToolViewStatus::failure)
        return {};
    const QString reason = item.getReason();
    return reason.isEmpty() ? ::tr("The task failed without saying why; the log may tell more.") : reason;
}

ModelList::ModelList(QObject *parent) : QAbstractListModel(parent), items(m_own) {}

ModelList::ModelList(QObject *parent, ItemList &items) : QAbstractListModel(parent), items(items) {}

int ModelList::rowCount(const QModelIndex &) const { return int(items.size()); }

QVariant ModelList::data(const QModelIndex &index, int role) const
{
    if (role == Qt::SizeHintRole)
        return QSize(50, 140);
    if (role == Qt::ToolTipRole && inRange(items, index.row()) && items.at(index.row())) {
        const QString tip = failureTip(*items.at(index.row()));
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    return {};
}

bool ModelList::removeRows(int row, int count, const QModelIndex &index)
{
    if (count > 0) {
        beginRemoveRows(index, row, row + count - 1);
        endRemoveRows();
    }
    return true;
}

bool ModelList::insertRows(int row, int count, const QModelIndex &index)
{
    if (count > 0) {
        beginInsertRows(index, row, row + count - 1);
        endInsertRows();
    }
    return true;
}

// ---- DelegateList -------------------------------------------------------------

namespace {
constexpr int kMargin = 30;      // left inset of the first column, right inset of the status
constexpr int kPad = 30;         // gap between columns
constexpr int kMarginItem = 50;  // bottom band of a row
constexpr int kStatusSide = 25;
constexpr int kItemHeight = 30;
constexpr int kSizeBtn = 20;
constexpr int kRadius = 10;      // corner radius of the row's card
} // namespace

DelegateList::DelegateList(QObject *parent) : DelegateList(parent, m_own) {}

DelegateList::DelegateList(QObject *parent, ItemList &items)
    : QStyledItemDelegate(parent), items(items), movie(new QMovie(Icons::process(), QByteArray(), this))
{
    movie->setSpeed(80);
}

void DelegateList::updateBusy()
{
    const bool busy = std::any_of(items.cbegin(), items.cend(), [](const ItemPtr &it) {
        return it && it->status.load() == ToolViewStatus::running && !it->hasProgress;
    });
    if (busy && movie->state() != QMovie::Running)
        movie->start();
    else if (!busy && movie->state() != QMovie::NotRunning)
        movie->stop();
}

QRect DelegateList::getRect(const QStyleOptionViewItem &option, std::optional<RectItem> tp,
                            const Item *item) const
{
    const QRect r = option.rect;
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const double cw = ViewList::CoverSize.width();
    if (!tp)
        return r;
    switch (*tp) {
    case RectItem::cover:
        if (!item)
            return {};
        return QRect(px(x + kMargin + (cw - item->coverSize.width()) / 2.0),
                     px(y + (h - item->coverSize.height() - kMarginItem) / 2.0), item->coverSize.width(),
                     item->coverSize.height());
    case RectItem::status:
        return QRect(px(x + w - kMargin - kStatusSide), px(y + (h - kStatusSide - kMarginItem) / 2.0),
                     kStatusSide, kStatusSide);
    case RectItem::remove:
        return QRect(px(x + w - 25), px(y + h - kMarginItem + 6), kSizeBtn, kSizeBtn);
    case RectItem::output:
        return QRect(px(x + w - 25 - 45), px(y + h - kMarginItem + 6), kSizeBtn, kSizeBtn);
    case RectItem::meta:
        return {};
    }
    return r;
}

QList<QRect> DelegateList::getMetaRects(const QStyleOptionViewItem &option, const Item &item) const
{
    const QRect r = option.rect;
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const double cw = ViewList::CoverSize.width();
    int count = int(item.display.size());
    double itemWidth = 0;
    if (item.hasThumbnail) {
        count += 1;
        itemWidth = (w - 2 * kMargin - cw - kStatusSide - kPad * count) / count;
    } else if (count > 0) {
        itemWidth = (w - 2 * kMargin - kStatusSide - kPad * count) / count;
    }
    QList<QRect> rects;
    for (int inc = 0; inc < count; ++inc) {
        const double left = item.hasThumbnail ? x + kMargin + cw + kPad + (itemWidth + kPad) * inc
                                              : x + kMargin + (itemWidth + kPad) * inc;
        rects.append(QRect(px(left), px(y + (h - kItemHeight - kMarginItem) / 2.0), px(itemWidth), kItemHeight));
    }
    return rects;
}

QList<QRect> DelegateList::progressRects(const QRect &row, double progress)
{
    const int x = row.x(), y = row.y(), width = row.width();
    const int height = row.height() - kMarginItem;
    const int progressWidth = px(width * progress / 100.0);
    if (progressWidth <= 0)
        return {};
    QList<QRect> out;
    if (width - progressWidth > kRadius) {
        out << QRect(x, y, progressWidth - kRadius, height) << QRect(x + progressWidth - 20, y, 20, height);
    } else {
        out << QRect(x, y, progressWidth, height);
    }
    // A fill narrower than 20 px would reach left of the row: keep it inside.
    const QRect card(x, y, width, height);
    for (QRect &rc : out)
        rc = rc.isValid() ? rc.intersected(card) : QRect();
    return out;
}

void DelegateList::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (!inRange(items, index.row()) || !items.at(index.row()))
        return;
    const ItemPtr item = items.at(index.row());
    const QFontMetrics fms(option.font);

    const QRect rectStatus = getRect(option, RectItem::status);
    const ToolViewStatus status = item->status.load();
    if (status == ToolViewStatus::success) {
        painter->drawPixmap(rectStatus, QPixmap(Icons::success()));
    } else if (status == ToolViewStatus::failure) {
        painter->drawPixmap(rectStatus, QPixmap(Icons::fail()));
    } else if (status == ToolViewStatus::running && !item->hasProgress) {
        // A movie not playing yet shows its first frame.
        if (movie->currentPixmap().isNull())
            movie->jumpToFrame(0);
        painter->drawPixmap(rectStatus, movie->currentPixmap());
    } else if (status == ToolViewStatus::running) {
        const QList<QRect> fill = progressRects(option.rect, item->progress.load());
        painter->setBrush(QColor(Colors::progressItem()));
        painter->setPen(QColor(Colors::progressItem()));
        for (int i = 0; i < fill.size(); ++i) {
            if (fill[i].isEmpty())
                continue;
            // The first part is rounded like the card; a second part squares the end.
            const int radius = i == 0 ? kRadius : 0;
            painter->drawRoundedRect(fill[i], radius, radius, Qt::AbsoluteSize);
        }
    }

    const QRect rectRemove = getRect(option, RectItem::remove);
    const QRect rectOutput = getRect(option, RectItem::output);
    if (hoverPos) {
        painter->setBrush(QColor(Colors::iconHover()));
        painter->setPen(QColor(Colors::iconHover()));
        if (rectRemove.contains(*hoverPos))
            painter->drawRoundedRect(rectRemove, 5, 5);
        else if (rectOutput.contains(*hoverPos))
            painter->drawRoundedRect(rectOutput, 5, 5);
    }
    painter->drawPixmap(rectOutput, QPixmap(Icons::output()));
    painter->drawPixmap(rectRemove, QPixmap(Icons::remove()));

    if (item->hasThumbnail) {
        const QPixmap thumb(Icons::shownCover(item->thumbnail));
        if (!thumb.isNull())
            painter->drawPixmap(getRect(option, RectItem::cover, item.get()), thumb);
    }

    painter->setPen(QColor(Colors::text()));
    const QList<QRect> rectMeta = getMetaRects(option, *item);
    for (int inc = 0; inc < item->display.size() && inc < rectMeta.size(); ++inc) {
        const QString iStr = fms.elidedText(item->display.at(inc), Qt::ElideMiddle, rectMeta[inc].width());
        painter->drawText(rectMeta[inc], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, iStr);
    }
}

bool DelegateList::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    const QRect rectRemove = getRect(option, RectItem::remove);
    const QRect rectOutput = getRect(option, RectItem::output);
    const QRect rectStatus = getRect(option, RectItem::status);
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPoint pos = eventPos(event);
        if (rectRemove.contains(pos)) {
            logInfo(QStringLiteral("Click the remove icon button of the item."));
            emit signalBarBtns(RectItem::remove, index.row());
        } else if (rectOutput.contains(pos)) {
            emit signalBarBtns(RectItem::output, index.row());
            logInfo(QStringLiteral("Click the output icon button of the item."));
        }
    }
    if (event->type() == QEvent::MouseMove) {
        const QPoint pos = eventPos(event);
        hoverPos = pos;
        if (rectRemove.contains(pos)) {
            QToolTip::showText(QCursor::pos(), ::tr("Remove"));
            return true;
        }
        if (rectOutput.contains(pos)) {
            QToolTip::showText(QCursor::pos(), ::tr("Open output path"));
            return true;
        }
        if (rectStatus.contains(pos))
            return true;
    }
    QToolTip::hideText();
    return false;
}

bool DelegateList::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QVariant tip = index.data(Qt::ToolTipRole);
    if (tip.isValid() && getRect(option, RectItem::status).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), tip.toString(), view);
        return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

// ---- ViewList -----------------------------------------------------------------

ViewList::ViewList(QWidget *parent) : QListView(parent)
{
    setMouseTracking(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Every row has the model's one size: a new row lays out no other.
    setUniformItemSizes(true);
}

// ---- DelegateIcon -------------------------------------------------------------

DelegateIcon::DelegateIcon() : DelegateIcon(m_own) {}

DelegateIcon::DelegateIcon(ItemList &items) : QStyledItemDelegate(nullptr), items(items) {}

QRect DelegateIcon::getRect(const QStyleOptionViewItem &option, std::optional<int> tp) const
{
    const QRect r = option.rect;
    const int x = r.x(), y = r.y(), width = r.width(), height = r.height();
    constexpr int S = IconSize;
    if (tp == RemoveRect)
        return QRect(x, y + height - S, S, S);
    if (tp == MenuRect)
        return QRect(x + width - S, y + height - S, S, S);
    if (tp == NameRect)
        return QRect(x + S + 5, y + height - S, width - 2 * S - 10, S);
    return r;
}

QRect DelegateIcon::failRect(const QStyleOptionViewItem &option) const
{
    const QRect r = option.rect;
    return QRect(r.right() - IconSize + 1, r.top(), IconSize, IconSize);
}

void DelegateIcon::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (!inRange(items, index.row()) || !items.at(index.row()))
        return;
    const ItemPtr item = items.at(index.row());
    const QRect r = option.rect;
    const double x = r.x(), y = r.y(), width = r.width(), height = r.height();
    const QFontMetrics fms(option.font);
    const int cw = item->coverSize.width(), ch = item->coverSize.height();

    const QRect rectCover(px(x + (width - cw) / 2.0), px(y + (height - IconSize - ch) / 2.0), cw, ch);
    const QPixmap cover(Icons::shownCover(item->thumbnail));
    if (!cover.isNull() && !rectCover.isEmpty())
        painter->drawPixmap(rectCover, cover);
    if (item->status.load() == ToolViewStatus::failure)
        painter->drawPixmap(failRect(option), QPixmap(Icons::fail()));

    if (option.state & QStyle::State_MouseOver) {
        const QRect removeRect = getRect(option, RemoveRect);
        const QRect menuRect = getRect(option, MenuRect);
        if (hoverPos) {
            painter->setBrush(QColor(Colors::iconHover()));
            painter->setPen(QColor(Colors::iconHover()));
            if (removeRect.contains(*hoverPos))
                painter->drawRoundedRect(removeRect, 5, 5);
            else if (menuRect.contains(*hoverPos))
                painter->drawRoundedRect(menuRect, 5, 5);
        }
        painter->drawPixmap(removeRect, QPixmap(Icons::remove()));
        painter->drawPixmap(menuRect, QPixmap(Icons::menu()));
    }

    painter->setPen(QColor(Colors::text()));
    const QRect rectName = getRect(option, NameRect);
    const QString caption = item->display.isEmpty() ? QString() : item->display.first();
    painter->drawText(rectName, Qt::AlignCenter | Qt::TextSingleLine,
                      fms.elidedText(caption, Qt::ElideMiddle, rectName.width()));
}

bool DelegateIcon::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    const QRect removeRect = getRect(option, RemoveRect);
    const QRect menuRect = getRect(option, MenuRect);
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPoint pos = eventPos(event);
        if (removeRect.contains(pos))
            emit signalItemRemove(index.row());
        else if (menuRect.contains(pos))
            emit signalItemMenu(index.row());
    }
    if (event->type() == QEvent::MouseMove) {
        const QPoint pos = eventPos(event);
        hoverPos = pos;
        if (removeRect.contains(pos)) {
            QToolTip::showText(QCursor::pos(), ::tr("Remove"));
            return true;
        }
        if (menuRect.contains(pos)) {
            QToolTip::showText(QCursor::pos(), ::tr("Menu"));
            return true;
        }
    }
    QToolTip::hideText();
    return false;
}

// ---- ModelIcon ----------------------------------------------------------------

ModelIcon::ModelIcon() : QAbstractListModel(nullptr), items(m_own) {}

ModelIcon::ModelIcon(ItemList &items) : QAbstractListModel(nullptr), items(items) {}

int ModelIcon::rowCount(const QModelIndex &) const { return int(items.size()); }

QVariant ModelIcon::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DisplayRole) {
        if (!inRange(items, index.row()))
            return {};
        return QVariant::fromValue(items.at(index.row()));
    }
    if (role == Qt::SizeHintRole)
        return ViewIcon::CoverSize;
    if (role == Qt::ToolTipRole && inRange(items, index.row()) && items.at(index.row())) {
        const QString tip = failureTip(*items.at(index.row()));
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    return {};
}

bool ModelIcon::removeRows(int row, int count, const QModelIndex &index)
{
    if (count > 0) {
        beginRemoveRows(index, row, row + count - 1);
        endRemoveRows();
    }
    return true;
}

bool ModelIcon::insertRows(int row, int count, const QModelIndex &index)
{
    if (count > 0) {
        beginInsertRows(index, row, row + count - 1);
        endInsertRows();
    }
    return true;
}

Qt::ItemFlags ModelIcon::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags base = QAbstractListModel::flags(index);
    if (index.isValid())
        return base | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return base | Qt::ItemIsDropEnabled;
}

// ---- exchangeItems ------------------------------------------------------------

QList<int> exchangeOrder(qsizetype size, const QList<int> &selects, int pos)
{
    if (pos < 0 || pos > size)
        return {};
    QSet<int> seen;
    for (int i : selects) {
        if (i < 0 || i >= size || seen.contains(i))
            return {};
        seen.insert(i);
    }
    // Works on positions: every entry is distinct, and -1 marks the place
    // of the entry at `pos` while the others are taken out.
    QList<int> src(size);
    for (int i = 0; i < size; ++i)
        src[i] = i;
    constexpr int placeholder = -1;

    bool sequential = true;
    for (int k = 1; k < selects.size(); ++k) {
        if (selects[k] != selects[k - 1] + 1) {
            sequential = false;
            break;
        }
    }

    if (selects.contains(pos)) {
        if (sequential)
            return src;
        const int value = src[pos];
        src[pos] = placeholder;
        QList<int> removes;
        for (int i : selects)
            removes.append(i == pos ? value : src[i]);
        for (int it : removes)
            if (it != value)
                src.removeOne(it);
        const qsizetype index = src.indexOf(placeholder);
        for (qsizetype k = 0; k < removes.size(); ++k)
            src.insert(index + k, removes[k]);
        src.removeOne(placeholder);
        return src;
    }

    QList<int> removes;
    for (int i : selects)
        removes.append(src[i]);
    if (pos < src.size()) {
        const int value = src[pos];
        for (int it : removes)
            src.removeOne(it);
        const qsizetype index = src.indexOf(value);
        for (qsizetype k = 0; k < removes.size(); ++k)
            src.insert(index + k, removes[k]);
    } else {
        for (int it : removes)
            src.removeOne(it);
        src.append(removes);
    }
    return src;
}

// ---- ViewIcon -----------------------------------------------------------------

ViewIcon::ViewIcon(QWidget *parent) : QListView(parent), items(m_own) { init(); }

ViewIcon::ViewIcon(QWidget *parent, ItemList &items) : QListView(parent), items(items) { init(); }

void ViewIcon::init()
{
    setSpacing(itemSpace);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Snap);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setAcceptDrops(true);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    setSelectionRectVisible(true);
    // Plain mouse moves must reach the cell delegate for its hover buttons.
    setMouseTracking(true);
}

std::optional<QRect> ViewIcon::get_selection_rect() const
{
    if (!selectStart || !selectEnd)
        return std::nullopt;
    const double x1 = selectStart->x(), y1 = selectStart->y();
    const double x2 = selectEnd->x(), y2 = selectEnd->y();
    return QRect(px(std::min(x1, x2)), px(std::min(y1, y2)), px(std::abs(x1 - x2)), px(std::abs(y1 - y2)));
}

void ViewIcon::update_selection_rect()
{
    const std::optional<QRect> rect = get_selection_rect();
    if (!rect || rect->isNull() || !model() || !selectionModel())
        return;
    const int rows = model()->rowCount(QModelIndex());
    for (int r = 0; r < rows; ++r) {
        const QModelIndex index = model()->index(r, 0);
        selectionModel()->select(index, rect->intersects(visualRect(index)) ? QItemSelectionModel::Select
                                                                            : QItemSelectionModel::Deselect);
    }
}

void ViewIcon::setSelectItems(const QList<int> &selects)
{
    if (!model() || !selectionModel())
        return;
    const int rows = model()->rowCount(QModelIndex());
    for (int r = 0; r < rows; ++r) {
        selectionModel()->select(model()->index(r, 0), selects.contains(r) ? QItemSelectionModel::Select
                                                                           : QItemSelectionModel::Deselect);
    }
}

void ViewIcon::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    QPainter painter(viewport());
    if (const std::optional<QRect> band = get_selection_rect()) {
        const QColor color(Colors::textLink());
        painter.setPen(QPen(color, 1, Qt::SolidLine));
        QColor fill(color);
        fill.setAlpha(40);
        painter.setBrush(QBrush(fill, Qt::SolidPattern));
        painter.drawRect(*band);
    }
    if (dragPos) {
        const QModelIndex index = indexAt(*dragPos);
        const QRect itemRect = visualRect(index);
        painter.setPen(QPen(QBrush(QColor(Colors::textLink())), 2, Qt::SolidLine));
        const QRect leftHalf(itemRect.topLeft(), QPoint(itemRect.center().x(), itemRect.bottom()));
        const QRect rightHalf(QPoint(itemRect.center().x(), itemRect.top()), itemRect.bottomRight());
        if (index.isValid() && leftHalf.contains(*dragPos)) {
            painter.drawLine(itemRect.topLeft(), itemRect.bottomLeft());
            dropIndex = index.row();
        } else if (index.isValid() && rightHalf.contains(*dragPos)) {
            painter.drawLine(itemRect.topRight(), itemRect.bottomRight());
            dropIndex = index.row() + 1;
        } else {
            dropIndex.reset();
        }
    }
}

void ViewIcon::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !indexAt(event->position().toPoint()).isValid()) {
        selectStart = event->position();
        selectEnd = event->position();
        clearSelection();
        return;
    }
    QListView::mousePressEvent(event);
}

void ViewIcon::mouseMoveEvent(QMouseEvent *event)
{
    if (selectStart && selectEnd) {
        selectEnd = event->position();
        viewport()->update();
        update_selection_rect();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ViewIcon::mouseReleaseEvent(QMouseEvent *event)
{
    if (selectStart && selectEnd) {
        selectStart.reset();
        selectEnd.reset();
        viewport()->update();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

QByteArray ViewIcon::encodeRows(const QList<int> &rows)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(rows.size());
    for (int row : rows)
        stream << QString::number(row);
    return bytes;
}

std::optional<QList<int>> ViewIcon::decodeRows(const QByteArray &payload, qsizetype size)
{
    QDataStream stream(payload);
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count < 0 || count > size)
        return std::nullopt;
    QList<int> rows;
    for (qint32 k = 0; k < count; ++k) {
        QString text;
        if (stream.status() == QDataStream::Ok)
            stream >> text;
        if (stream.status() != QDataStream::Ok)
            text.clear();  // a short payload reads as empty texts
        if (text.isEmpty())
            continue;
        qint64 value = 0;
        bool digits = true;
        for (QChar c : text) {
            if (!c.isDigit()) {
                digits = false;
                break;
            }
            value = value * 10 + c.digitValue();
            if (value >= size)
                value = size;  // out of range; keep it from growing further
        }
        if (!digits)
            continue;
        if (value >= size || rows.contains(int(value)))
            return std::nullopt;
        rows.append(int(value));
    }
    return rows;
}

QString ViewIcon::dragCountText(int count)
{
    return QString::number(count) + QLatin1Char(' ') + (count > 1 ? ::tr("items") : ::tr("item"));
}

QDrag *ViewIcon::createDrag()
{
    QModelIndexList indices = selectedIndexes();
    if (indices.isEmpty())
        return nullptr;
    std::sort(indices.begin(), indices.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<int> rows;
    for (const QModelIndex &i : indices)
        rows.append(i.row());

    auto *mime = new QMimeData;
    mime->setData(MimeType, encodeRows(rows));
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);

    QPixmap image(70, 100);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(0.8);
        painter.setPen(QPen(QColor(Colors::warning()), 1));
        painter.drawText(QRect(0, 0, 70, 30), Qt::AlignCenter, dragCountText(int(rows.size())));
        const QPixmap cell = viewport()->grab(visualRect(indices.first()));
        painter.drawPixmap(QRect(0, 30, 70, 70), cell);
    }
    drag->setPixmap(image);
    return drag;
}

void ViewIcon::startDrag(Qt::DropActions)
{
    if (QDrag *drag = createDrag())
        drag->exec(Qt::CopyAction);
}

void ViewIcon::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(MimeType))
        event->acceptProposedAction();
}

void ViewIcon::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasFormat(MimeType)) {
        dragPos = event->position().toPoint();
        viewport()->update();
        event->acceptProposedAction();
    }
}

void ViewIcon::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasFormat(MimeType)) {
        event->ignore();
        return;
    }
    const std::optional<QList<int>> selects = decodeRows(event->mimeData()->data(MimeType), items.size());
    if (selects && dropIndex && *dropIndex >= 0 && *dropIndex <= items.size()) {
        ItemList selectedItems;
        for (int i : *selects)
            selectedItems.append(items.at(i));
        exchangeItems(items, *selects, *dropIndex);
        QList<int> selectedRows;
        for (const ItemPtr &item : selectedItems)
            selectedRows.append(int(items.indexOf(item)));
        setSelectItems(selectedRows);
    }
    dragPos.reset();
    viewport()->update();
    if (selects)
        event->acceptProposedAction();
    else
        event->ignore();  // a payload that names rows this list does not have
}

void ViewIcon::dragLeaveEvent(QDragLeaveEvent *event)
{
    dragPos.reset();
    viewport()->update();
    QListView::dragLeaveEvent(event);
}
