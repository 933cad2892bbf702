#pragma once

// Page widgets shared by every tool page and the main window: the drop
// area, the start and empty pages, the search box and the metadata editor.
// All of them live on the GUI thread.

#include <QLineEdit>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "modules/core/item.h"
#include "ui_w_pageEmpty.h"
#include "ui_w_pageStart.h"
#include "ui_w_wMeta.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QPaintEvent;

// The left area of a tool page: a stacked widget that also takes dropped
// local files whose extension is listed in inExts.
class StackTool : public QStackedWidget
{
    Q_OBJECT
    Q_PROPERTY(QStringList inExts READ inExts WRITE setInExts)
public:
    explicit StackTool(QWidget *parent = nullptr);

    // Accepted extensions, lower case with their dot (".mp3").
    QStringList inExts() const { return _inExts; }
    void setInExts(const QStringList &exts) { _inExts = exts; }

    // The dragged regular files whose lower-cased extension is in inExts,
    // as absolute clean paths in drag order.
    QStringList drag_files(const QMimeData *mimeData) const;

signals:
    void signalDrop(const QStringList &files);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QStringList _inExts;
};

// Shown while a tool page holds no file: a large add button and a hint.
class PageStart : public QWidget, public Ui_pageStart
{
    Q_OBJECT
public:
    explicit PageStart(QWidget *parent = nullptr);
    void setUI();
    // Shows `text` under the drop hint, `tip` in its tooltip; hidden when
    // `text` is empty.
    void setNotice(const QString &text, const QString &tip);

    // What the last adding refused.
    QLabel *labNotice = nullptr;
};

// Shown when a search hides everything.
class PageEmpty : public QWidget, public Ui_pageEmpty
{
    Q_OBJECT
public:
    explicit PageEmpty(QWidget *parent = nullptr);
    void setUI();
};

// The search field of the main window: a magnifier on the left, a clear
// button on the right while there is text, and a hint while it is empty.
class TxtSearch : public QLineEdit
{
    Q_OBJECT
public:
    // Small icon-only button laid over the field.
    class SearchButton : public QToolButton
    {
    public:
        explicit SearchButton(QWidget *parent = nullptr);
        void setUI();
    };

    explicit TxtSearch(QWidget *parent = nullptr);

    // Builds the buttons once the field has its height, then applies the
    // theme.
    void initUI(const QString &inactive_text = QString());
    // Re-applies the theme; does nothing before initUI.
    void setUI();

    QString inactive_text;
    SearchButton *btnSearch = nullptr;
    SearchButton *btnClear = nullptr;
    int padding = 10;
    int size_search = 0;
    int size_clear = 0;
    QHBoxLayout *layoutSearch = nullptr;

public slots:
    void slotClear(const QString &search);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Metadata editor: the file's cover on the left, one row per visible
// editMeta entry on the right. Edited writable rows, and a newly chosen
// cover under the key "cover", collect in `writes`. GUI thread only: a page
// copies `writes` when its task starts and folds the written values back
// with updateMeta on the GUI thread.
class WMeta : public QWidget, public Ui_wMeta
{
    Q_OBJECT
public:
    using MetaValue = ::MetaValue;
    using Writes = OrderedMapT<QString>;

    explicit WMeta(QWidget *parent = nullptr, bool editCover = true);

    void setItem(const ItemPtr &item);
    void setUI();
    void clearUI();
    void setCover();

    // Records the written texts as the entries' values; keys without an
    // entry ("cover" among them) are skipped. `writes` is left as it is.
    void updateMeta();
    void updateMeta(const Writes &written);

    // Pending edits: editMeta key -> row text, plus "cover" -> picture path.
    Writes writes;

    struct WItem
    {
        QLabel *label;
        QLineEdit *edit;
        QString key;
    };
    struct WStyle
    {
        QLabel *label;
        QLineEdit *edit;
        bool writable;
    };

    ItemPtr item;
    QList<WItem> wItems;     // writable rows, in row order
    QList<WStyle> wStyles;   // every shown row
    QString prePath;         // folder the change-cover dialog opens in
    QFormLayout *layMeta = nullptr;
    QWidget *areaMetaWidget = nullptr;

    // The change-cover file dialog; tests put a stand-in here.
    std::function<QStringList(const QString &, const QStringList &, QWidget *)> selectFiles;

public slots:
    void metaChanged(const QString &text);
    void changeCover();

private:
    QWidget *m_parent;
};
