#pragma once

// The tool catalogue of the main window: the grid of tool cards, the
// favourites kept in the profile, the edition and favourites filters, the
// search over tool names, and the choice among the grid, the no-favourites
// hint and the "Found nothing" page.
//
// ToolSet drives widgets of the main window form, found by their object
// names: stackMain, pageToolSet, pageNoFavorites, viewToolSet,
// btnIconFavorites, labNoFavorites.

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "widgets/tools/baseTool.h"
#include "widgets/views/views.h"

class PageEmpty;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;
class QWidget;

// Defines every tool page family of this build in catalogue module order;
// each class registers when the running edition offers it. Call once,
// after APP exists and before the catalogue is built.
void loadToolFamilies();

// The registered classes in `ordered` name order, then every registered
// class that `ordered` does not name, in registration order.
QList<const ToolType *> catalogueOrder(const QList<const ToolType *> &registered,
                                       const QStringList &ordered);

// The stored favourites with every entry that is not the name of one of
// `known` removed (duplicates of known names stay). A stored value that is
// not a list counts as an empty list.
QStringList pruneFavorites(const QVariant &stored, const QStringList &known);

class ToolSet : public QObject
{
    Q_OBJECT
public:
    // `parent` is the controller; it names its main window in the property
    // "wMainWindow", with the form applied. The catalogue lists
    // `registered`, the tool registry unless given.
    explicit ToolSet(QObject *parent);
    ToolSet(QObject *parent, const QList<const ToolType *> &registered);

    void setUI();
    // Filters the cards by edition (`product`) or by favourites, then picks
    // the page.
    void updateToolSetView(const EditionClass *product = nullptr, bool favoritesButtonClicked = false);
    // Shows the cards of the current filter whose name holds `txt`
    // (trimmed, any case).
    void search(const QString &txt);
    void setCurrentPage();

    // The stored favourites, as a list of texts.
    QStringList favorites() const;

    QObject *parentCtl = nullptr;
    QWidget *wMainWindow = nullptr;
    PageEmpty *pageEmpty = nullptr;
    bool favoritesButtonClicked = false;
    const EditionClass *curProduct = nullptr;
    // The registered tool types in catalogue order, fixed at construction;
    // `cards` is the same list as the model and the delegate see it.
    QList<const ToolType *> items;
    ToolClassList cards;
    ModelToolSet *modelToolSet = nullptr;
    DelegateToolSet *delegateToolSet = nullptr;

    // Form widgets driven here.
    QStackedWidget *stackMain = nullptr;
    QWidget *pageToolSet = nullptr;
    QWidget *pageNoFavorites = nullptr;
    QListView *viewToolSet = nullptr;
    QToolButton *btnIconFavorites = nullptr;
    QLabel *labNoFavorites = nullptr;

signals:
    void signalOpenTool(const ToolType *toolItem);

public slots:
    void slotItemClick(const QModelIndex &index);
    void slotItemFavorites(int row);

private:
    // Whether row r passes the current filter.
    bool admitted(int row) const;
    void setFavorites(const QStringList &favorites);
};
