/*
 * Keeps a list of From/To rows in a layout owned by the caller and turns them into start and
 * length pairs. The add button appends a row through addRange, and a row's remove button reaches
 * delItem through the shared button group. m_ranges ties the remove button to its row's layout and
 * fields, so it must change together with the group and the layout. Styling and icons are set in
 * setEnable, which setUI calls.
 */
#include "widgets/tools/timeRange.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QToolButton>

#include "modules/functions.h"
#include "widgets/ui/functions_ui.h"
#include "widgets/style/style.h"
#include "widgets/style/svgIcon.h"

namespace {

// The button has no parent yet; adding it to a layout that belongs to a widget gives it one. The
// icon is set later, by setEnable or setlayoutStyle.
QToolButton *iconButton(const QString &tip)
{
    auto *btn = new QToolButton();
    btn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    btn->setIconSize(QSize(18, 18));
    btn->setToolTip(tip);
    return btn;
}

QTimeEdit *timeField()
{
    auto *edit = new QTimeEdit();
    edit->setFixedSize(90, 25);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return edit;
}

qint64 seconds(const QTimeEdit *edit)
{
    const HMS t = timeEdit2hms(edit);
    return hms2second(t.hour, t.minute, t.second);
}

} // namespace

TimeRange::TimeRange(QBoxLayout *layMain, QObject *parent)
    : QObject(parent), m_layMain(layMain)
{
    btnsRange = new QButtonGroup(this);
    // The buttons act as plain push buttons; the group serves to report which one was clicked.
    btnsRange->setExclusive(false);
    connect(btnsRange, &QButtonGroup::buttonClicked, this, &TimeRange::delItem);

    btnAdd = iconButton(tr("Add new time range"));
    auto *layAdd = new QHBoxLayout();
    layAdd->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    layAdd->addWidget(btnAdd);
    connect(btnAdd, &QToolButton::clicked, this, &TimeRange::addRange);
    if (m_layMain)
        m_layMain->addLayout(layAdd);

    // The editor starts with one row, so getRanges gives one pair until that row is removed.
    addRange();
    setUI();
}

void TimeRange::setUI()
{
    setEnable(true);
}

void TimeRange::addRange()
{
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *labFrom = new QLabel(tr("From"));
    auto *labTo = new QLabel(tr("To"));
    QTimeEdit *from = timeField();
    QTimeEdit *to = timeField();
    row->addWidget(labFrom);
    row->addWidget(from);
    row->addWidget(labTo);
    row->addWidget(to);

    QToolButton *btnDel = iconButton(tr("Remove this range"));
    btnDel->setStyleSheet(StyleSheet::toolbutton());
    row->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    row->addWidget(btnDel);

    from->setStyleSheet(StyleSheet::timeEdit());
    to->setStyleSheet(StyleSheet::timeEdit());
    labFrom->setStyleSheet(StyleSheet::label());
    labTo->setStyleSheet(StyleSheet::label());

    // The button is the key by which delItem finds the row again; the field pointers are what
    // getRanges reads.
    m_ranges.append({btnDel, Row{row, from, to}});
    btnsRange->addButton(btnDel);
    if (m_layMain)
        m_layMain->addLayout(row);
    // Gives the new remove button its icon. As setUI passes true, adding a row also enables the
    // whole editor.
    setUI();
}

void TimeRange::delItem(QAbstractButton *button)
{
    for (qsizetype i = 0; i < m_ranges.size(); ++i) {
        if (m_ranges.at(i).first != button)
            continue;
        // The layout pointer is copied out first, because removeAt drops the entry that holds it.
        QHBoxLayout *row = m_ranges.at(i).second.layout;
        m_ranges.removeAt(i);
        btnsRange->removeButton(button);
        // The clicked button is among the widgets removed, while its own signal is still being
        // handled; clearLayout therefore has to delete later, not at once.
        clearLayout(row);
        return;
    }
}

void TimeRange::setEnable(bool enable)
{
    btnAdd->setEnabled(enable);
    btnAdd->setIcon(svgIcon(Icons::append()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
    // as_const keeps the loop from detaching the shared list.
    for (const auto &[btn, row] : std::as_const(m_ranges)) {
        btn->setEnabled(enable);
        setlayoutStyle(row.layout, enable);
    }
}

// Walks the layout and the layouts nested in it. Tool buttons found here get the delete icon, so
// it suits range rows and not the row that holds btnAdd.
void TimeRange::setlayoutStyle(QLayout *layout, bool enable)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *entry = layout->itemAt(i);
        if (QWidget *w = entry->widget()) {
            // Exact classes only: a subclass is left alone.
            const QMetaObject *mo = w->metaObject();
            if (mo == &QLabel::staticMetaObject) {
                w->setStyleSheet(StyleSheet::labelBlock());
            } else if (mo == &QToolButton::staticMetaObject) {
                w->setStyleSheet(StyleSheet::toolbutton());
                static_cast<QToolButton *>(w)->setIcon(svgIcon(Icons::delete_()));
            } else if (mo == &QTimeEdit::staticMetaObject) {
                auto *edit = static_cast<QTimeEdit *>(w);
                // Time fields are made read-only and restyled, not disabled, so their values stay
                // readable.
                edit->setReadOnly(!enable);
                edit->setStyleSheet(enable ? StyleSheet::timeEdit() : StyleSheet::timeEditDisable());
            }
        } else if (QLayout *nested = entry->layout()) {
            setlayoutStyle(nested, enable);
        }
    }
}

Splits TimeRange::getRanges() const
{
    Splits out;
    for (const auto &[btn, row] : m_ranges) {
        const qint64 start = seconds(row.from);
        const qint64 end = seconds(row.to);
        // From 10 s to 25 s gives "10" and "15". A reversed range gives a negative length, here
        // "-15", which buildSplits refuses.
        out.append(Piece{QString::number(start), QString::number(end - start), {}});
    }
    return out;
}
