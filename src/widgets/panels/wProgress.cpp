/*
 * Runs a progress dialog on an event loop of its own instead of through exec(). run() keeps the
 * loop's address in m_loop, which doubles as the sign that a run is under way. updateValue()
 * closes the dialog at 100 or more, hideEvent() then quits the loop, and eventFilter(), installed
 * on the application for that span, swallows input meant for other windows.
 */
#include "widgets/panels/wProgress.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>

#include <QWindow>

#include "modules/functions.h"
#include "widgets/style/style.h"

WProgress::WProgress(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    resize(600, 90);
    setWindowTitle(tr("Add file(s)"));
    setUI();
}

void WProgress::setUI()
{
    setStyleSheet(StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#wProgress")}));
    progressBar->setStyleSheet(StyleSheet::progressbar());
}

void WProgress::updateValue(const QString &data, int progress)
{
    progressBar->setValue(progress);
    setWindowTitle(data);
    if (progress >= 100) {
        progressBar->setValue(0);
        close();
    }
}

void WProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void WProgress::run()
{
    if (m_loop)
        return;
    QEventLoop loop;
    m_loop = &loop;
    QPointer<WProgress> self(this);
    qApp->installEventFilter(this);
    show();
    raise();
    activateWindow();
    // The reports that close the dialog may have come before it showed.
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    // The dialog may be deleted while the loop spins. The guard is then null, and removing the
    // filter or resetting m_loop would touch freed memory.
    if (!self)
        return;
    qApp->removeEventFilter(this);
    m_loop = nullptr;
}

void WProgress::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Outside run() the pointer is null, so hiding the dialog then has no loop to end.
    if (m_loop)
        m_loop->quit();
}

bool WProgress::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease: {
        // Input of the other windows is held back while the files are read.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() != this)
            return true;
        if (auto *window = qobject_cast<QWindow *>(watched); window && window != windowHandle())
            return true;
        break;
    }
    // Shortcuts are swallowed whichever object they go to, this dialog included, unlike the input
    // above, which passes when it is meant for the dialog.
    case QEvent::Shortcut:
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
