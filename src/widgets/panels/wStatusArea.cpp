/*
 * Shows the state of a task on one stack of pages and offers its result as a button. setTaskPage()
 * is the centre: it wipes the output paths, the progress and the notice of the page before, starts
 * or stops the animation and picks the page. Details of a result therefore have to arrive after
 * the page is set, through slotSetOutPaths(), slotSetReason() or slotSetNotice(). m_curTpStatus
 * remembers the last success or failure, so that setUI() can give the result button its icon and
 * style again.
 */
#include "widgets/panels/wStatusArea.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>

#include "modules/functions.h"
#include "widgets/style/style.h"
#include "widgets/style/svgIcon.h"

WStatusArea::WStatusArea(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    setMaximumHeight(50);

    btnAdd->setText(tr("Add"));
    btnAdd->setToolTip(tr("Add file(s)"));
    btnAdd->setIconSize(QSize(24, 24));
    btnAdd->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    btnClear->setText(tr("Clear"));
    btnClear->setToolTip(tr("Clear all"));
    btnClear->setIconSize(QSize(24, 24));
    btnClear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    // The movie is a child of the bar, so it outlives its use by labGif.
    m_movie = new QMovie(Icons::process(), QByteArray(), this);
    m_movie->setSpeed(100);
    m_movie->setScaledSize(QSize(24, 24));
    labGif->setMovie(m_movie);

    labTask->setText(tr("Task is running..."));

    btnResult->setIconSize(QSize(24, 24));
    btnResult->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(btnResult, &QToolButton::clicked, this, &WStatusArea::slotBtnResult);

    barTask->setValue(0);
    barTask->setTextVisible(false);

    auto *layNotice = new QHBoxLayout(pageCommon);
    layNotice->setContentsMargins(0, 0, 0, 0);
    labNotice = new QLabel(pageCommon);
    // Plain text keeps a notice that holds characters such as "<" or "&" from being read as HTML.
    labNotice->setTextFormat(Qt::PlainText);
    layNotice->addWidget(labNotice);

    setButtonVisible();
    setTaskPage();
    setUI();
}

void WStatusArea::setUI()
{
    btnAdd->setIcon(svgIcon(Icons::add()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
    btnClear->setIcon(svgIcon(Icons::clean()));
    btnClear->setStyleSheet(StyleSheet::toolbutton());
    labTask->setStyleSheet(StyleSheet::label());
    labNotice->setStyleSheet(QStringLiteral("QLabel{color: %1}").arg(Colors::warning()));
    // Before the first result the optional is empty and equals neither value, so the result button
    // is left unstyled.
    if (m_curTpStatus == StatusPage::Success) {
        btnResult->setStyleSheet(StyleSheet::toolbuttonIconLink());
        btnResult->setIcon(svgIcon(Icons::taskSuccess()));
    } else if (m_curTpStatus == StatusPage::Fail) {
        btnResult->setStyleSheet(StyleSheet::toolbuttonIconWarning());
        btnResult->setIcon(svgIcon(Icons::fail()));
    }
    barTask->setStyleSheet(StyleSheet::progressbar());
}

void WStatusArea::setButtonVisible(ButtonVisible tp)
{
    const bool show = tp == ButtonVisible::Show;
    btnAdd->setVisible(show);
    btnClear->setVisible(show);
}

void WStatusArea::setTaskPage(StatusPage tp)
{
    m_outPaths.clear();
    barTask->setValue(0);
    // This goes through the public slot with empty texts, so a notice set before a page change is
    // lost; set the page first.
    slotSetNotice(QString(), QString());
    // The animation plays only while its page is shown.
    if (tp == StatusPage::Animate)
        m_movie->start();
    else
        m_movie->stop();
    switch (tp) {
    case StatusPage::Common:
        stackStatus->setCurrentWidget(pageCommon);
        break;
    case StatusPage::Animate:
        stackStatus->setCurrentWidget(pageAnimation);
        break;
    case StatusPage::Progress:
        stackStatus->setCurrentWidget(pageProgress);
        break;
    case StatusPage::Success:
    case StatusPage::Fail:
        stackStatus->setCurrentWidget(pageIconText);
        // Set before setUI(), which chooses the icon and style from it. The other pages leave it
        // alone, so it may name an older result while one of them is shown.
        m_curTpStatus = tp;
        setUI();
        btnResult->setText(tp == StatusPage::Success ? tr("Task accomplished") : tr("Task fail"));
        btnResult->setToolTip(QString());
        break;
    }
}

void WStatusArea::slotSetPage(WStatusArea::StatusPage page)
{
    setTaskPage(page);
}

void WStatusArea::slotSetProgress(int progress)
{
    barTask->setValue(progress);
}

void WStatusArea::slotSetOutPaths(const QStringList &outPaths)
{
    m_outPaths = outPaths;
    btnResult->setCursor(Qt::PointingHandCursor);
}

void WStatusArea::slotSetReason(const QString &reason)
{
    // Both tests are needed: m_curTpStatus still says Fail after the bar has moved on to another
    // page, and a late reason must not rewrite a button that is out of view.
    if (m_curTpStatus != StatusPage::Fail || stackStatus->currentWidget() != pageIconText)
        return;
    // The button has room for one line: "cannot read a.pdf\ncannot read b.pdf" shows the first,
    // and the tooltip holds both. A reason whose first line is blank leaves the plain "Task fail".
    const QString first = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (first.isEmpty())
        return;
    const QString shown = btnResult->fontMetrics().elidedText(first, Qt::ElideRight, 480);
    btnResult->setText(tr("Task fail") + QStringLiteral(": ") + shown);
    btnResult->setToolTip(reason);
}

void WStatusArea::slotBtnResult()
{
    // After a failure, or before slotSetOutPaths() is called, the list is empty and a click does
    // nothing.
    if (!m_outPaths.isEmpty())
        openPaths(m_outPaths);
}

void WStatusArea::slotSetNotice(const QString &text, const QString &tip)
{
    // The limit of 480 is in pixels of the label's own font. The page is not switched here, so the
    // text is seen once pageCommon is current.
    labNotice->setText(labNotice->fontMetrics().elidedText(text, Qt::ElideMiddle, 480));
    labNotice->setToolTip(tip);
}
