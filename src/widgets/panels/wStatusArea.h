#pragma once

// The bar at the foot of a tool page: Add and Clear at its ends and, between
// them, nothing, a percentage bar, a busy animation or the result button.

#include <QStringList>
#include <QWidget>

#include <optional>

#include "ui_w_wStatusArea.h"

class QLabel;
class QMovie;

class WStatusArea : public QWidget, public Ui_wStatusArea
{
    Q_OBJECT
public:
    enum class StatusPage { Common = 1, Progress, Animate, Success, Fail };
    Q_ENUM(StatusPage)
    enum class ButtonVisible { Show = 1, Hide };
    Q_ENUM(ButtonVisible)

    explicit WStatusArea(QWidget *parent = nullptr);

    void setUI();
    void setButtonVisible(ButtonVisible tp = ButtonVisible::Show);
    void setTaskPage(StatusPage tp = StatusPage::Common);

    // Output paths of the last finished task (a copy of what was handed in).
    const QStringList &outPaths() const { return m_outPaths; }
    // The last result shown, none before the first one.
    std::optional<StatusPage> curTpStatus() const { return m_curTpStatus; }
    QMovie *movie() const { return m_movie; }

    // What the last adding refused, on the empty bar; "" when nothing.
    QLabel *labNotice = nullptr;

public slots:
    void slotSetPage(WStatusArea::StatusPage page);
    void slotSetProgress(int progress);
    void slotSetOutPaths(const QStringList &outPaths);
    // Why the task shown as failed failed: after "Task fail", whole in the
    // tooltip.
    void slotSetReason(const QString &reason);
    void slotBtnResult();
    // Shows `text` (elided in the middle, so its start and its count stay)
    // on the empty bar, `tip` whole in its tooltip;
    // any change of the bar's page takes it away.
    void slotSetNotice(const QString &text, const QString &tip);

private:
    QStringList m_outPaths;
    std::optional<StatusPage> m_curTpStatus;
    QMovie *m_movie = nullptr;
};
