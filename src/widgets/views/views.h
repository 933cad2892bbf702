// Item models, painted delegates and list views: the tool catalogue cards,
// the task list rows and the icon grid cells.
//
// Every model, delegate and ViewIcon holds its owner's list by reference;
// the owner appends and removes entries and announces each change through
// the model. Only a drop in the icon grid reorders the list, in place.
#pragma once

#include "modules/core/item.h"

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

#include <optional>

class QDrag;
class QMovie;

// What the catalogue cards read of a tool class. Every tool class provides
// one descriptor; the values are read afresh at every paint and event.
class ToolClass
{
public:
    virtual ~ToolClass() = default;
    virtual QString name() const = 0;         // the tool's title
    virtual QString description() const = 0;  // what the tool does
    virtual QString icon() const = 0;         // path of the card image, may be ""
    virtual bool favorited() const = 0;       // marked as a favourite
};
using ToolClassList = QList<const ToolClass *>;

// ---- tool catalogue -----------------------------------------------------------

class ModelToolSet : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ModelToolSet(QObject *parent = nullptr);
    ModelToolSet(QObject *parent, ToolClassList &items);

    int rowCount(const QModelIndex &index = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &index = QModelIndex()) override;
    bool insertRows(int row, int count, const QModelIndex &index = QModelIndex()) override;

private:
    ToolClassList m_own;

public:
    ToolClassList &items;
};

class DelegateToolSet : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class RectType { Icon = 1, Name, Description, Favorites };
    Q_ENUM(RectType)

    explicit DelegateToolSet(QObject *parent = nullptr);
    DelegateToolSet(QObject *parent, ToolClassList &items);

    // Area `tp` of the card `option.rect`; the whole card for none.
    QRect getRect(const QStyleOptionViewItem &option, std::optional<RectType> tp = std::nullopt) const;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void signalFavorites(int row);
    void signalItemClick(const QModelIndex &index);

private:
    ToolClassList m_own;

public:
    ToolClassList &items;
};

// ---- task list ----------------------------------------------------------------

// What a failed record's status mark tells: why it failed (a generic text
// when no reason was kept); "" for a record that did not fail.
QString failureTip(const Item &item);

class ModelList : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ModelList(QObject *parent = nullptr);
    ModelList(QObject *parent, ItemList &items);

    int rowCount(const QModelIndex &index = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &index = QModelIndex()) override;
    bool insertRows(int row, int count, const QModelIndex &index = QModelIndex()) override;

private:
    ItemList m_own;

public:
    ItemList &items;
};

class DelegateList : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class RectItem { cover = 1, meta, status, remove, output };
    Q_ENUM(RectItem)

    explicit DelegateList(QObject *parent = nullptr);
    DelegateList(QObject *parent, ItemList &items);

    // Area `tp` of the row `option.rect`: `cover` needs the record; `status`,
    // `remove` and `output` depend on the row alone; none gives the whole
    // row. The text columns (`meta`) come from getMetaRects.
    QRect getRect(const QStyleOptionViewItem &option, std::optional<RectItem> tp = std::nullopt,
                  const Item *item = nullptr) const;
    // The `meta` areas: one text column per `display` entry, and one empty
    // slot more when the record has a thumbnail.
    QList<QRect> getMetaRects(const QStyleOptionViewItem &option, const Item &item) const;
    // The progress fill of a running row: the rounded part, then the square
    // end when the fill ends inside the row; kept within the row's card.
    static QList<QRect> progressRects(const QRect &row, double progress);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // The reason of a failed row, over its status mark only.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // Plays the busy animation exactly while a row shows it (running,
    // without a progress fill); call when the rows' states change.
    void updateBusy();

signals:
    void signalBarBtns(DelegateList::RectItem tp, int row);

private:
    ItemList m_own;

public:
    ItemList &items;
    std::optional<QPoint> hoverPos;  // last pointer position over a row
    QMovie *movie;                   // busy animation of running rows
};

class ViewList : public QListView
{
    Q_OBJECT
public:
    static constexpr QSize CoverSize{100, 55};
    explicit ViewList(QWidget *parent = nullptr);
};

// ---- icon grid ----------------------------------------------------------------

class DelegateIcon : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int RemoveRect = 0;
    static constexpr int MenuRect = 1;
    static constexpr int NameRect = 2;
    static constexpr int IconSize = 20;

    DelegateIcon();
    explicit DelegateIcon(ItemList &items);

    QRect getRect(const QStyleOptionViewItem &option, std::optional<int> tp = std::nullopt) const;
    // Where a failed record shows its mark: the cover's top right corner.
    QRect failRect(const QStyleOptionViewItem &option) const;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void signalItemRemove(int row);
    void signalItemMenu(int row);

private:
    ItemList m_own;

public:
    ItemList &items;
    std::optional<QPoint> hoverPos;
};

class ModelIcon : public QAbstractListModel
{
    Q_OBJECT
public:
    ModelIcon();
    explicit ModelIcon(ItemList &items);

    int rowCount(const QModelIndex &index = QModelIndex()) const override;
    // DisplayRole: the record itself (an ItemPtr).
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &index = QModelIndex()) override;
    bool insertRows(int row, int count, const QModelIndex &index = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    ItemList m_own;

public:
    ItemList &items;
};

// Moves the entries of `source` at the positions `selects` (valid and
// distinct) to `pos` (0 to the length) as one block in the order of
// `selects`; invalid arguments change nothing.
QList<int> exchangeOrder(qsizetype size, const QList<int> &selects, int pos);
template <class T>
void exchangeItems(QList<T> &source, const QList<int> &selects, int pos)
{
    const QList<int> order = exchangeOrder(source.size(), selects, pos);
    if (order.isEmpty())
        return;
    QList<T> moved;
    moved.reserve(order.size());
    for (int i : order)
        moved.append(source.at(i));
    source = std::move(moved);
}

class ViewIcon : public QListView
{
    Q_OBJECT
public:
    static constexpr int itemSpace = 30;
    static constexpr QSize CoverSize{120, 150};
    static inline const QString MimeType = QStringLiteral("application/x-icon-mode-view");

    explicit ViewIcon(QWidget *parent = nullptr);
    ViewIcon(QWidget *parent, ItemList &items);

    std::optional<QRect> get_selection_rect() const;
    void update_selection_rect();
    void setSelectItems(const QList<int> &selects);

    // The drag payload: a count, then each row as decimal text.
    static QByteArray encodeRows(const QList<int> &rows);
    // The rows of a payload for a list of `size` entries: entries that are
    // not decimal digits are skipped; none when the payload names a row
    // outside the list, names one twice or counts more rows than the list has.
    static std::optional<QList<int>> decodeRows(const QByteArray &payload, qsizetype size);
    // "1 item", "3 items".
    static QString dragCountText(int count);
    // The drag of the current selection, not yet started; null when nothing
    // is selected.
    QDrag *createDrag();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;

private:
    void init();
    ItemList m_own;

public:
    ItemList &items;
    std::optional<QPointF> selectStart;  // rubber band anchor (viewport)
    std::optional<QPointF> selectEnd;    // rubber band moving corner
    std::optional<QPoint> dragPos;       // pointer of an internal drag
    std::optional<int> dropIndex;        // insert position, set by painting
};
