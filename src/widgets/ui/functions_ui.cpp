/*
 * Small widget helpers: they measure a control's text, empty layouts, split a time field into
 * numbers and ask the user for files or a folder.
 */
#include "widgets/ui/functions_ui.h"

#include "modules/functions.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QTimeEdit>

QSize FONTMCS(const QWidget *ctl)
{
    QString text;
    if (auto b = qobject_cast<const QAbstractButton *>(ctl))
        text = b->text();
    else if (auto l = qobject_cast<const QLabel *>(ctl))
        text = l->text();
    else
        text = ctl->property("text").toString();
    QFontMetrics fm(ctl->font());
    return QSize(fm.horizontalAdvance(text), fm.height());
}

void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (layout->count() != 0) {
        QLayoutItem *item = layout->takeAt(0);
        if (QWidget *w = item->widget()) {
            // Detaching takes the widget off the page at once, while deleteLater lets a signal
            // handler of that widget finish first.
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout *inner = item->layout()) {
            clearLayout(inner);
            inner->setParent(nullptr);
            inner->deleteLater(); // the nested layout is its own item
            // The item just scheduled for deletion is the layout itself, so deleting it below
            // would free it twice.
            continue;
        }
        // Frees the wrapper or spacer, not the widget, which goes by deleteLater.
        delete item;
    }
}

HMS timeEdit2hms(const QTimeEdit *timeEdit)
{
    const QTime t = timeEdit->time();
    return {t.hour(), t.minute(), t.second()};
}

QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent)
{
    return QFileDialog::getOpenFileNames(parent, tr("Select file(s)"), path, genFilter(exts));
}

QString selDlgDir(const QString &path, QWidget *parent)
{
    QString dir = QFileDialog::getExistingDirectory(
        parent, tr("Select directory"), path,
        QFileDialog::DontResolveSymlinks | QFileDialog::ShowDirsOnly);
    // Empty means that the dialog was cancelled.
    if (dir.isEmpty())
        return dir;
    return QDir::cleanPath(dir);
}
