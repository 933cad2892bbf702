/*
 * Builds and steers the main window: edition buttons choose what the catalogue lists, tools open
 * as pages in a stack, and a theme change restyles them all. btnProducts ties the buttons to their
 * editions and decides which are shown, while openedTools holds the pages for reuse, search,
 * restyling and deletion. A background task asks the server for a newer version and reports by
 * signal. It holds a shared relay instead of the controller, so an answer that comes after
 * destruction is dropped.
 */
#include "shell/main.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <stdexcept>

#include "modules/functions.h"
#include "widgets/panels/wSettings.h"
#include "widgets/style/style.h"
#include "widgets/style/svgIcon.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/tools/taskThreads.h"
#include "widgets/ui/ui.h"

WMainWindow::WMainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setupUi(this);
}

// ---- newest version -----------------------------------------------------------

void checkNewestVersionOnce(const QString &apiLink, int pid, const QString &ver,
                            const std::function<void(const QString &)> &onNewer, int timeoutMs)
{
    const QString reply = httpPost(apiLink + QStringLiteral("update"),
                                   {{QStringLiteral("pid"), QString::number(pid)}}, timeoutMs);
    // Ends without a log entry here, while the problems found below are thrown to the catch, which
    // logs them.
    if (reply.isEmpty())
        return;
    try {
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &perr);
        if (perr.error != QJsonParseError::NoError)
            throw std::runtime_error(perr.errorString().toStdString());
        if (!doc.isObject())
            throw std::runtime_error("the reply is not a JSON object");
        const QJsonObject obj = doc.object();
        if (!obj.contains(QStringLiteral("version")))
            throw std::runtime_error("the reply has no 'version'");
        const QJsonValue value = obj.value(QStringLiteral("version"));
        // A bare number is refused: "1.2" counts only as a JSON string.
        if (!value.isString())
            throw std::runtime_error("the version is not a text");
        const QString version = value.toString();
        // The server's version goes first; true is taken to mean that it is newer than ver.
        const bool newer = cmpVersion(version, ver);
        if (newer && onNewer)
            onNewer(version);
        logInfo(QStringLiteral("Current version: ") + ver);
        logInfo(QStringLiteral("Newest version from server: ") + version);
        logInfo(QStringLiteral("Need update: ") + (newer ? QStringLiteral("True") : QStringLiteral("False")));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get newest version: ") + QString::fromUtf8(e.what()));
    }
}

// ---- Main -------------------------------------------------------------------------

std::function<void(const QUrl &)> Main::urlOpener = [](const QUrl &url) { QDesktopServices::openUrl(url); };

Main::Main(QObject *parent, const std::function<void()> &settleTheme)
    : QObject(parent), m_relay(std::make_shared<Relay>()), m_threads(TaskThreads::create())
{
    // From here on an answer can reach this object, until the destructor sets the pointer back to
    // null.
    m_relay->owner = this;

    wMainWindow = new WMainWindow();
    wMainWindow->resize(1234, 789);
    if (APP)
        wMainWindow->setWindowTitle(APP->productName());

    // Runs once the window exists but before the first style sheet is fetched, so the window is
    // not styled for one theme and then again for another.
    if (settleTheme)
        settleTheme();
    // The containers' sheets come before the children's: a sheet set on a
    // parent later polishes every child below it again.
    styleContainers();

    // All start hidden; styleButtons() shows those that btnProducts lists.
    for (QToolButton *b : {wMainWindow->btnHome, wMainWindow->btnFavorites, wMainWindow->btnImage,
                           wMainWindow->btnAudio, wMainWindow->btnVideo, wMainWindow->btnBook,
                           wMainWindow->btnPDF, wMainWindow->btnTool})
        b->hide();

    openedTools.clear();

    // Favorites has no edition of its own. slotGrpProduct() passes a separate flag for it.
    btnProducts.append({wMainWindow->btnFavorites, {Icons::favorites(), nullptr}});
    // Only the full suite gets tabs for the other editions, recognised by the address of its class
    // record. With KaAudio running there are just Favorites and Home, and Home stands for KaAudio.
    if (APP && &APP->editionClass() == &KaSuite::cls) {
        btnProducts.append({wMainWindow->btnHome, {Icons::home(), &KaSuite::cls}});
        const std::pair<QToolButton *, buttonMapProduct> editions[] = {
            {wMainWindow->btnImage, {Icons::image(), &KaImage::cls}},
            {wMainWindow->btnAudio, {Icons::audio(), &KaAudio::cls}},
            {wMainWindow->btnVideo, {Icons::video(), &KaVideo::cls}},
            {wMainWindow->btnBook, {Icons::book(), &KaBook::cls}},
            {wMainWindow->btnPDF, {Icons::pdf(), &KaPDF::cls}},
            {wMainWindow->btnTool, {Icons::tool(), &KaTool::cls}},
        };
        // An edition none of whose tools this platform has gets no tab: its
        // catalogue would be empty.
        const QList<const ToolType *> &tools = BaseTool::allTools();
        for (const auto &row : editions) {
            const EditionClass *edition = row.second.product;
            if (std::any_of(tools.cbegin(), tools.cend(),
                            [edition](const ToolType *t) { return t->category().contains(edition); }))
                btnProducts.append(row);
        }
    } else {
        btnProducts.append({wMainWindow->btnHome, {Icons::home(), APP ? &APP->editionClass() : nullptr}});
    }

    // Must be set before styleButtons() below, which draws this button as the selected one.
    currentProductBtn = wMainWindow->btnHome;

    grpProduct = new QButtonGroup(this);
    for (const auto &row : std::as_const(btnProducts))
        grpProduct->addButton(row.first);
    connect(grpProduct, &QButtonGroup::buttonClicked, this, &Main::slotGrpProduct);

    TxtSearch *txtSearch = wMainWindow->txtSearch;
    txtSearch->setMinimumHeight(30);
    txtSearch->initUI(tr("Search"));
    txtSearch->setToolTip(tr("Search something"));
    txtSearch->clearFocus();
    connect(txtSearch, &QLineEdit::textChanged, this, &Main::search);

    wMainWindow->btnSettings->setToolTip(tr("Settings"));

    toolSet = new ToolSet(this);
    connect(toolSet, &ToolSet::signalOpenTool, this, &Main::slotOpenTool);

    connect(wMainWindow->btnSettings, &QToolButton::clicked, this, &Main::slotBtnSettings);

    wMainWindow->btnUpdate->hide();
    connect(wMainWindow->btnUpdate, &QToolButton::clicked, this, &Main::slotBtnUpdate);

    // An automatic connection: if thChangeTheme() is called from another thread, Qt queues setUI()
    // to run in this object's thread, where widgets may be touched.
    connect(this, &Main::signSetUI, this, &Main::setUI);

    // The search field and the catalogue styled themselves when built.
    logInfo(QStringLiteral("Update software theme to: ") + Theme::theme());
    styleButtons();

    // The task emits this signal from its own thread, so the slot is queued in the same way.
    connect(this, &Main::signNewestVersion, this, &Main::setNewestVersion);
    // Asked once the event loop runs: the window is shown first.
    m_versionPending = true;
    // Passing this as the context cancels the call if the object is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [this] {
        m_versionPending = false;
        checkNewestVersion();
    });
}

Main::~Main()
{
    {
        // A version answer that arrives from now on has no receiver.
        std::lock_guard lock(m_relay->mutex);
        // The task emits with this mutex held, so taking it waits for a running emit to end; after
        // that the owner is seen as null.
        m_relay->owner = nullptr;
    }
    // Pages first: their widgets belong to the window.
    const QList<BaseTool *> pages = openedTools;
    // Emptied before the deletion, so code that runs while the pages go finds no dying page in the
    // list.
    openedTools.clear();
    qDeleteAll(pages);
    delete wMainWindow;
    wMainWindow = nullptr;
}

void Main::run()
{
    wMainWindow->show();
    // Rendered at four sizes for the window manager: once the window is up.
    if (APP)
        wMainWindow->setWindowIcon(svgIcon(APP->icon()));
}

bool Main::versionCheckRunning() const
{
    // The flag covers the wait for the event loop, and live() the time after the task has started.
    return m_versionPending || m_threads->live() > 0;
}

void Main::search(const QString &txt)
{
    QWidget *current = wMainWindow->stackMain->currentWidget();
    // The catalogue and its two empty states all belong to toolSet, so a search that found nothing
    // can still be changed or cleared.
    if (current == wMainWindow->pageToolSet || current == wMainWindow->pageNoFavorites
        || current == toolSet->pageEmpty) {
        logInfo(QStringLiteral("Search in tool set page."));
        toolSet->search(txt);
        return;
    }
    // Otherwise the text goes to the open tool page in front; if none matches, nothing happens.
    for (BaseTool *page : std::as_const(openedTools)) {
        if (page->pageTool == current) {
            logInfo(QStringLiteral("Search in ") + page->toolType().name() + QStringLiteral(" page."));
            page->search(txt);
            return;
        }
    }
}

void Main::slotOpenTool(const ToolType *toolItem)
{
    logInfo(QStringLiteral("Open tool page."));
    if (!toolItem)
        return;
    BaseTool *page = nullptr;
    for (BaseTool *opened : std::as_const(openedTools)) {
        // Compared by address: opening the same tool again shows its existing page, with whatever
        // it holds.
        if (&opened->toolType() == toolItem) {
            logInfo(QStringLiteral("The tool is opened."));
            page = opened;
            break;
        }
    }
    if (!page) {
        page = toolItem->create(this);
        // Without a page the stack stays where it was and nothing is recorded.
        if (!page)
            return;
        openedTools.append(page);
        // The stack becomes the parent of the widget, while the page object stays in openedTools,
        // from where the destructor deletes it.
        wMainWindow->stackMain->addWidget(page->pageTool);
    }
    wMainWindow->stackMain->setCurrentWidget(page->pageTool);
}

void Main::slotGrpProduct(QAbstractButton *button)
{
    // Remembered for styleButtons(), so a theme change draws the same tab as selected.
    currentProductBtn = qobject_cast<QToolButton *>(button);
    const EditionClass *product = nullptr;
    // Restyles the whole group, which also clears the mark of the tab chosen before.
    for (QAbstractButton *b : grpProduct->buttons()) {
        b->setStyleSheet(b == button ? StyleSheet::toolbuttonProductSelect() : StyleSheet::toolbuttonProduct());
    }
    for (const auto &row : std::as_const(btnProducts)) {
        if (row.first == button) {
            product = row.second.product;
            break;
        }
    }
    // The flag is needed because a null edition alone is ambiguous: Home has one too when no
    // edition is running.
    toolSet->updateToolSetView(product, button == wMainWindow->btnFavorites);
}

void Main::setUI()
{
    // The window comes before the pages and fields in it, because a sheet set later on a parent
    // would polish them again.
    styleWindow();
    for (BaseTool *page : std::as_const(openedTools))
        page->setUI();
    wMainWindow->txtSearch->setUI();
    toolSet->setUI();

    if (wSettings) {
        try {
            wSettings->setUI();
        } catch (const std::exception &e) {
            // A dialog that fails to restyle is only logged; the rest of the window has its new
            // look by then.
            logError(QStringLiteral("eval dialog: ") + QString::fromUtf8(e.what()));
        }
    }
}

void Main::styleContainers()
{
    // The selector names one object, so the window's sheet does not spread to every widget inside
    // it.
    wMainWindow->setStyleSheet(StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#wMainWindow")}));
    wMainWindow->wTop->setStyleSheet(StyleSheet::fill(StyleSheet::widgetBlock(), {QStringLiteral("#wTop")}));
}

void Main::styleWindow()
{
    logInfo(QStringLiteral("Update software theme to: ") + Theme::theme());
    styleContainers();
    styleButtons();
}

void Main::styleButtons()
{
    // The icon paths are asked for anew on each call, so they can follow a change of theme.
    btnTools = {{wMainWindow->btnSettings, Icons::settings()}, {wMainWindow->btnUpdate, Icons::update()}};
    for (const auto &[button, icon] : std::as_const(btnTools)) {
        // The update button gets its picture when it is shown.
        if (button != wMainWindow->btnUpdate || !button->isHidden())
            button->setIcon(svgIcon(icon));
        button->setIconSize(QSize(32, 32));
        button->resize(36, 36);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setStyleSheet(StyleSheet::toolbuttonBlock());
    }

    for (const auto &row : std::as_const(btnProducts)) {
        QToolButton *button = row.first;
        // Undoes the hiding in the constructor, for the listed buttons only.
        button->setVisible(true);
        button->setIconSize(QSize(32, 32));
        button->resize(60, 60);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setStyleSheet(button == currentProductBtn ? StyleSheet::toolbuttonProductSelect()
                                                          : StyleSheet::toolbuttonProduct());
    }

    // Pictures of the edition buttons this edition offers; the others stay
    // hidden for good.
    const std::pair<QToolButton *, QString (*)()> productIcons[] = {
        {wMainWindow->btnHome, &Icons::home},   {wMainWindow->btnFavorites, &Icons::favorites},
        {wMainWindow->btnImage, &Icons::image}, {wMainWindow->btnAudio, &Icons::audio},
        {wMainWindow->btnVideo, &Icons::video}, {wMainWindow->btnBook, &Icons::book},
        {wMainWindow->btnPDF, &Icons::pdf},     {wMainWindow->btnTool, &Icons::tool},
    };
    // The table holds functions, not paths, so an icon is looked up and rendered only for a button
    // that is offered.
    for (const auto &[button, icon] : productIcons) {
        const bool offered = std::any_of(btnProducts.cbegin(), btnProducts.cend(),
                                         [button = button](const auto &row) { return row.first == button; });
        if (offered)
            button->setIcon(svgIcon(icon()));
    }
}

void Main::slotBtnSettings()
{
    // The former dialog is replaced at the next opening. deleteLater() leaves the deletion to the
    // event loop, so handlers still running in it can finish.
    if (wSettings)
        wSettings->deleteLater();
    wSettings = new WSettings(wMainWindow);
    // Connected before exec(), which blocks until the dialog closes, so a theme chosen in it shows
    // at once in the window behind.
    connect(wSettings, &WSettings::signTheme, this, &Main::setUI);
    wSettings->exec();
}

void Main::thChangeTheme(const QString &theme)
{
    logInfo(QStringLiteral("Detect OS change the theme to: ") + theme);
    if (!PROFILE)
        return;
    // value() throws for an unknown key, so "theme" has to be among the profile's defaults.
    const QVariant stored = PROFILE->value(QStringLiteral("theme"));
    // Only "auto" follows the system; another stored choice stays in force. A reported "Dark" is
    // passed on as "dark".
    if (stored.typeId() == QMetaType::QString && stored.toString() == QLatin1String("auto")) {
        Theme::setTheme(theme.toLower());
        emit signSetUI();
    }
}

void Main::checkNewestVersion()
{
    if (!APP)
        return;
    // The values are read here, before the task starts, so it never touches APP, which may be gone
    // by the time it runs.
    const QString apiLink = apiLinkOverride.isEmpty() ? APP->apiLink() : apiLinkOverride;
    const int pid = APP->pid();
    const QString ver = APP->ver();
    // Captures copies and the relay but not this, so the task may outlive the controller.
    m_threads->start(QStringLiteral("Get newest version"),
                     [relay = m_relay, apiLink, pid, ver, timeout = versionTimeoutMs] {
                         thNewestVersion(relay, apiLink, pid, ver, timeout);
                     });
}

void Main::thNewestVersion(const std::shared_ptr<Relay> &relay, const QString &apiLink, int pid,
                           const QString &ver, int timeoutMs)
{
    // Reads only its copies of the edition's values; reaches the window only
    // through the signal, and only while the controller lives.
    checkNewestVersionOnce(
        apiLink, pid, ver,
        [relay](const QString &version) {
            // Held across both the test and the emit, so the destructor cannot finish between
            // them.
            std::lock_guard lock(relay->mutex);
            if (relay->owner)
                emit relay->owner->signNewestVersion(version);
        },
        timeoutMs);
}

void Main::setNewestVersion(const QString &newVersion)
{
    // The version comes from outside: shown as text, never as markup.
    const QString escaped = newVersion.toHtmlEscaped();
    QString tip = QStringLiteral("New version: ") + escaped;
    // Escaping changes the text only when it holds special characters. "1<2" becomes "1&lt;2" and
    // needs the <qt> tags for Qt to show it as "1<2" again; "1.20" is unchanged and stays plain
    // text.
    if (escaped != newVersion)
        tip = QStringLiteral("<qt>") + tip + QStringLiteral("</qt>");
    wMainWindow->btnUpdate->setToolTip(tip);
    // Set here because styleButtons() skips the picture while the button is hidden; once shown,
    // later theme changes renew it there.
    wMainWindow->btnUpdate->setIcon(svgIcon(Icons::update()));
    wMainWindow->btnUpdate->show();
}

void Main::slotBtnUpdate()
{
    // An empty opener, or no running edition, makes the click do nothing.
    if (APP && urlOpener)
        urlOpener(QUrl(APP->productLink()));
}
