#pragma once

// The main window controller: builds the window from its form, offers the
// edition buttons of the running edition, routes the search text, opens and
// keeps tool pages, re-applies the theme, runs the settings dialog and asks
// the web service once for a newer version.

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "products.h"
#include "ui_w_wMainWindow.h"
#include "widgets/tools/baseTool.h"

class QAbstractButton;
class QButtonGroup;
class QToolButton;
class TaskThreads;
class ToolSet;
class WSettings;

class WMainWindow : public QMainWindow, public Ui_wMainWindow
{
    Q_OBJECT
public:
    explicit WMainWindow(QWidget *parent = nullptr);
};

// One answer of the web service to the newest-version question, worked out
// on the calling thread: httpPost to apiLink + "update" with {"pid": pid},
// then the reply's "version" against `ver`. Calls onNewer with the server's
// version when it is newer. Failures are logged, never raised.
void checkNewestVersionOnce(const QString &apiLink, int pid, const QString &ver,
                            const std::function<void(const QString &)> &onNewer,
                            int timeoutMs = 8000);

class Main : public QObject
{
    Q_OBJECT
    // Tool pages and the catalogue find the main window here.
    Q_PROPERTY(QWidget *wMainWindow READ mainWindow CONSTANT)
public:
    struct buttonMapProduct
    {
        QString icon;
        const EditionClass *product = nullptr;  // none for Favorites
    };

    // settleTheme, when given, runs once the window's form is built and
    // before anything themed is: start-up settles the theme there, so the
    // desktop's answer is awaited while the form is built.
    explicit Main(QObject *parent = nullptr, const std::function<void()> &settleTheme = {});
    ~Main() override;

    // Shows the main window.
    void run();
    QWidget *mainWindow() const { return wMainWindow; }
    // Whether the newest-version request is still to come or under way.
    bool versionCheckRunning() const;

    // Time-out of the version request, for connecting and each wait.
    static constexpr int versionTimeoutMs = 8000;
    // Seams: the web service base address (empty: the edition's) and the
    // system's URL opener.
    static inline QString apiLinkOverride;
    static std::function<void(const QUrl &)> urlOpener;

    WMainWindow *wMainWindow = nullptr;
    QList<std::pair<QToolButton *, buttonMapProduct>> btnProducts;
    QToolButton *currentProductBtn = nullptr;
    QButtonGroup *grpProduct = nullptr;
    QList<BaseTool *> openedTools;
    ToolSet *toolSet = nullptr;
    QList<std::pair<QToolButton *, QString>> btnTools;
    QPointer<WSettings> wSettings;

signals:
    void signSetUI();
    void signNewestVersion(const QString &version);

public slots:
    void search(const QString &txt);
    void slotOpenTool(const ToolType *toolItem);
    void slotGrpProduct(QAbstractButton *button);
    void setUI();
    void slotBtnSettings();
    // The desktop's appearance changed; any thread.
    void thChangeTheme(const QString &theme);
    void checkNewestVersion();
    void setNewestVersion(const QString &newVersion);
    void slotBtnUpdate();

private:
    // Shared with the version thread: the receiver of its answer while the
    // controller lives.
    struct Relay
    {
        std::mutex mutex;
        Main *owner = nullptr;
    };
    std::shared_ptr<Relay> m_relay;
    std::shared_ptr<TaskThreads> m_threads;
    // The version request is asked for and not yet started.
    bool m_versionPending = false;

    // The window's own look: its sheets and button pictures.
    void styleWindow();
    // Its parts: the sheets of the window and its top bar, and the buttons.
    void styleContainers();
    void styleButtons();
    // Body of the version thread.
    static void thNewestVersion(const std::shared_ptr<Relay> &relay, const QString &apiLink, int pid,
                                const QString &ver, int timeoutMs);
};
