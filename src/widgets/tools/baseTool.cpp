/*
 * Decides which tool classes the running edition offers, builds the frame of a tool page, and
 * takes a task from Start to its finish. The constructor assembles widgets and connections; setUI
 * has to run afterwards to style them and set the state of Start. startTask copies the options and
 * marks the page as running, and slotFinish publishes the outcome and releases Start again.
 * Background work goes through one TaskThreads object per page, which is drained before the page's
 * data is destroyed. Results travel through outPaths, failReason and taskStatus, progress through
 * signals to the status area.
 */
#include "widgets/tools/baseTool.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "widgets/ui/functions_ui.h"
#include "modules/core/pyutil.h"
#include "widgets/panels/wProgress.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

const QStringList ORDEREDTOOLS{
    QStringLiteral("ImageConv"),        QStringLiteral("ImageCompression"), QStringLiteral("ImageToPDF"),
    QStringLiteral("ImageResize"),      QStringLiteral("ImageMeta"),        QStringLiteral("ImageToAnimation"),
    QStringLiteral("ImageToIcon"),      QStringLiteral("AudioConv"),        QStringLiteral("AudioCompression"),
    QStringLiteral("AudioMerge"),       QStringLiteral("AudioSplit"),       QStringLiteral("AudioMeta"),
    QStringLiteral("VideoConv"),        QStringLiteral("VideoExtractAudio"), QStringLiteral("VideoCompression"),
    QStringLiteral("VideoMerge"),       QStringLiteral("VideoSplit"),       QStringLiteral("VideoMeta"),
    QStringLiteral("VideoThumbnail"),   QStringLiteral("VideoToGIF"),       QStringLiteral("BookConv"),
    QStringLiteral("PDFMerge"),         QStringLiteral("PDFToImage"),       QStringLiteral("Win11Menu"),
};

// ---- registry -------------------------------------------------------------

bool ToolRegistry::admits(const ToolType &cls, const EditionClass *edition)
{
    if (!cls.support())
        return false;
    // A null edition admits nothing, so a class defined before the edition exists is not among the
    // offered tools.
    return edition && cls.category().contains(edition);
}

void ToolRegistry::define(const ToolType &cls, const EditionClass *edition)
{
    if (m_visited.contains(&cls))
        return;
    // Recorded before the rule is asked, so a refused class counts as visited and a later call
    // with another edition does not ask again. After one admitted and one refused class, visited()
    // holds 2 entries and tools() 1.
    m_visited.append(&cls);
    if (admits(cls, edition))
        m_tools.append(&cls);
}

namespace {
ToolRegistry &processRegistry()
{
    // Built at the first call, so defining a class during static initialisation does not depend on
    // the order in which source files are initialised.
    static ToolRegistry registry;
    return registry;
}
} // namespace

const QList<const ToolType *> &BaseTool::allTools()
{
    return processRegistry().tools();
}

const QList<const ToolType *> &BaseTool::definedTools()
{
    return processRegistry().visited();
}

void BaseTool::defineClass(const ToolType &cls)
{
    // The edition is read only for a supported class.
    const EditionClass *edition = (cls.support() && APP) ? &APP->editionClass() : nullptr;
    if (cls.support() && !APP)
        logError(QStringLiteral("Tool defined before the edition exists: ") + cls.className());
    processRegistry().define(cls, edition);
}

// ---- page widget ----------------------------------------------------------

PageTool::PageTool(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
}

// ---- BaseTool ---------------------------------------------------------------

std::function<QStringList(const QString &, const QStringList &, QWidget *)> BaseTool::filePicker =
    [](const QString &path, const QStringList &exts, QWidget *parent) { return selDlgFiles(path, exts, parent); };

BaseTool::BaseTool(QObject *parent, const ToolType &cls)
    : QObject(parent), m_cls(cls), m_threads(TaskThreads::create())
{
    installQuitGuard();

    parentCtl = parent;
    if (parent) {
        // The controller names its main window in the property wMainWindow.
        wMainWindow = parent->property("wMainWindow").value<QWidget *>();
        // A missing property gives null above; a parent that is itself a widget then supplies its
        // top-level window. With neither, wMainWindow stays null.
        if (!wMainWindow && parent->isWidgetType())
            wMainWindow = static_cast<QWidget *>(parent)->window();
    }
    addedPath = USERPATH();
    pageTool = new PageTool();

    pageTool->labToolTitle->setText(m_cls.name());
    pageTool->labToolTitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    pageTool->labToolTitle->setWordWrap(true);
    pageTool->labToolDescription->setText(m_cls.description());
    pageTool->labToolDescription->setWordWrap(true);

    const QSize startSize = FONTMCS(pageTool->btnStart);
    // Pads the measured size by 100 and 25 pixels: 60 by 20 becomes a minimum of 160 by 45, which
    // the layout may still exceed.
    pageTool->btnStart->setMinimumSize(startSize.width() + 100, startSize.height() + 25);
    connect(pageTool->btnStart, &QPushButton::clicked, this, [this] { startTask(); });

    layArea = new QVBoxLayout();
    layArea->setContentsMargins(0, 0, 0, 0);
    layArea->setSpacing(10);
    layArea->setAlignment(Qt::AlignTop);
    pageTool->scrollAreaWidgetContents->setLayout(layArea);
    areaWidget = pageTool->areaOption->widget();

    // A single page gets no start page, empty page or drop handling, so pageStart and pageEmpty
    // stay null there and have to be checked before use.
    if (!m_cls.singlePage()) {
        pageTool->stackTool->setInExts(m_cls.inExts().value_or(QStringList()));
        pageStart = new PageStart();
        connect(pageStart->btnAdd, &QAbstractButton::clicked, this, &BaseTool::slotBtnAdd);
        pageTool->stackTool->addWidget(pageStart);
        pageEmpty = new PageEmpty();
        pageTool->stackTool->addWidget(pageEmpty);
        pageTool->stackTool->setCurrentWidget(pageStart);
        connect(pageTool->stackTool, &StackTool::signalDrop, this, [this](const QStringList &files) { addFiles(files); });
    }

    vlayTaskPage = new QVBoxLayout(pageTool->pageTask);
    vlayTaskPage->setContentsMargins(0, 0, 0, 0);
    wTaskArea = new QWidget();
    hlayTaskArea = new QHBoxLayout(wTaskArea);
    hlayTaskArea->setContentsMargins(0, 0, 0, 0);
    vlayTaskPage->addWidget(wTaskArea);

    wStatusArea = new WStatusArea(pageTool->pageTask);
    connect(wStatusArea->btnAdd, &QToolButton::clicked, this, &BaseTool::slotBtnAdd);
    connect(wStatusArea->btnClear, &QToolButton::clicked, this, [this] { clearUI(); });
    vlayTaskPage->addWidget(wStatusArea);

    // These connections are automatic: a signal emitted on a worker thread is queued to the thread
    // its receiver lives in, so setProgress can be called from a worker without touching a widget
    // there.
    connect(this, &BaseTool::signalStatusAreaPage, wStatusArea, &WStatusArea::slotSetPage);
    connect(this, &BaseTool::signalStatusAreaProgress, wStatusArea, &WStatusArea::slotSetProgress);
    connect(this, &BaseTool::signalStatusAreaOutput, wStatusArea, &WStatusArea::slotSetOutPaths);
    connect(this, &BaseTool::signalStatusAreaReason, wStatusArea, &WStatusArea::slotSetReason);
    connect(this, &BaseTool::signalFinish, this, &BaseTool::slotFinish);
}

BaseTool::~BaseTool()
{
    waitForThreads();
    // The page widget has no Qt parent until the controller stacks it.
    if (pageTool && !pageTool->parent())
        delete pageTool;
}

void BaseTool::waitForThreads()
{
    // Cancelling first lets bodies that check cancelled() stop early; waiting first would last as
    // long as their whole job.
    m_threads->cancel();
    m_threads->waitAll();
}

void BaseTool::startThread(const QString &what, std::function<void()> body)
{
    m_threads->start(what, std::move(body));
}

void BaseTool::runAdding(const QString &what, std::function<void()> reader)
{
    taskStatus = TaskStatus::Common;
    emit signalStatusAreaPage(WStatusArea::StatusPage::Common);
    showRefused({});
    // The reader starts first: its reports are queued and handled by the
    // dialog's own loop, so none arrives before the dialog runs.
    startThread(what, std::move(reader));
    // Created at the first adding and reused by later ones, which is why setUI has to accept a
    // null wProgress.
    if (!wProgress)
        wProgress = new WProgress(wMainWindow);
    wProgress->run();
}

void BaseTool::setUI()
{
    if (pageStart)
        pageStart->setUI();
    if (pageEmpty)
        pageEmpty->setUI();
    pageTool->labToolTitle->setStyleSheet(StyleSheet::labelBlockBold());
    pageTool->labToolDescription->setStyleSheet(StyleSheet::labelBlock());

    QFont font = pageTool->btnStart->font();
    font.setBold(true);
    pageTool->btnStart->setFont(font);
    setStartState();

    pageTool->wOption->setStyleSheet(StyleSheet::fill(StyleSheet::widgetBlock(), {QStringLiteral("#wOption")}));
    pageTool->wOption->setMinimumWidth(320);
    pageTool->areaOption->setStyleSheet(StyleSheet::scrollArea());
    areaWidget->setStyleSheet(
        StyleSheet::fill(StyleSheet::widgetBlockInside(), {QLatin1Char('#') + areaWidget->objectName()}));
    wTaskArea->setStyleSheet(StyleSheet::scrollArea());
    wStatusArea->setUI();
    if (wProgress)
        wProgress->setUI();
}

void BaseTool::setStartState()
{
    // Reads running and hasItem, so callers change those flags first and then call this or setUI.
    const bool enabled = !running && hasItem;
    const QString sheet = enabled ? StyleSheet::button() : StyleSheet::buttonDisable();
    // A sheet set again restyles the button: only a change is applied.
    if (pageTool->btnStart->styleSheet() != sheet)
        pageTool->btnStart->setStyleSheet(sheet);
    pageTool->btnStart->setEnabled(enabled);
}

QStringList BaseTool::searchList(const ItemPtr &item)
{
    Q_UNUSED(item);
    return {};
}

void BaseTool::setProgress(int value)
{
    emit signalStatusAreaProgress(value);
}

// Builds both texts and hands them to the start page and the status area alike. With an empty list
// they stay empty, which is how startTask and runAdding clear an old notice.
void BaseTool::showRefused(const QList<QPair<QString, QString>> &refused)
{
    QString text;
    QString tip;
    if (!refused.isEmpty()) {
        // The notice names one file, without its folder, and the first line of its reason. With 3
        // refused files it ends in "(and 2 more)".
        const auto &[path, why] = refused.first();
        text = QStringLiteral("Not added: cannot read ") + QFileInfo(path).fileName() + QStringLiteral(": ")
               + why.section(QLatin1Char('\n'), 0, 0);
        if (refused.size() > 1)
            text += QStringLiteral(" (and %1 more)").arg(refused.size() - 1);
        // Bounds the height of the tooltip: 25 refused files give 20 entries and a closing "and 5
        // more", while exactly 20 give no closing line.
        constexpr qsizetype kListed = 20;
        QStringList lines;
        for (qsizetype i = 0; i < std::min(refused.size(), kListed); ++i)
            lines.append(QStringLiteral("cannot read ") + refused.at(i).first + QStringLiteral(": ")
                         + refused.at(i).second);
        if (refused.size() > kListed)
            lines.append(QStringLiteral("and %1 more").arg(refused.size() - kListed));
        tip = lines.join(QLatin1Char('\n'));
    }
    if (pageStart)
        pageStart->setNotice(text, tip);
    wStatusArea->slotSetNotice(text, tip);
}

void BaseTool::slotBtnAdd()
{
    logInfo(QStringLiteral("Click add button to add files."));
    // Tests whether a list was declared, not whether it has entries: a page with an empty list
    // still opens the dialog.
    if (!m_cls.inExts())
        return;
    const QStringList files = filePicker(addedPath, *m_cls.inExts(), nullptr);
    if (files.isEmpty())
        return;
    // The next dialog starts in the folder of the first chosen file, so /a/b/x.mp3 leaves /a/b. A
    // cancelled dialog returned earlier and keeps the old folder.
    addedPath = QFileInfo(files.first()).absolutePath();
    addFiles(files);
    QStringList quoted;
    for (const QString &f : files)
        quoted.append(py::repr(f));
    logInfo(QStringLiteral("Added files: [") + quoted.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

bool BaseTool::startTask()
{
    // Pages fill option inside condition(), so it has to run before option is copied below. A
    // refusal leaves the previous results and notices untouched.
    if (!condition())
        return false;
    outPaths.clear();
    failReason.clear();
    showRefused({});
    m_taskOption = option;
    // Set before setUI, which disables Start because of it; otherwise a second click could begin
    // another run over the same page.
    running = true;
    // slotFinish resets running but not this flag, so Start can be enabled again after the run.
    hasItem = true;
    setUI();
    return true;
}

void BaseTool::slotFinish()
{
    // Loaded once, so both tests judge the same value of the atomic. Common and Running switch no
    // status page.
    const TaskStatus status = taskStatus;
    if (status == TaskStatus::Success)
        emit signalStatusAreaPage(WStatusArea::StatusPage::Success);
    else if (status == TaskStatus::Fail) {
        emit signalStatusAreaPage(WStatusArea::StatusPage::Fail);
        emit signalStatusAreaReason(failReason);
    }
    // Outputs are sent after a failure too, if there are some; startTask emptied the list, so
    // those of an earlier run do not reappear.
    if (!outPaths.isEmpty())
        emit signalStatusAreaOutput(outPaths);
    running = false;
    setUI();
}
