// Drop area: which dragged files qualify, and how the drag events answer.

#include <gtest/gtest.h>

#include "printers.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include "widgets/ui/ui.h"

namespace {

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

QMimeData *urlData(const QList<QUrl> &urls)
{
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Calls the drag handlers straight: outside a real drag, Qt routes move and
// drop events only to the widget that took the enter event.
class Stack : public StackTool
{
public:
    using StackTool::dragEnterEvent;
    using StackTool::dragMoveEvent;
    using StackTool::dropEvent;
};

struct DragResult
{
    bool enter = false;
    bool move = false;
    Qt::DropAction moveAction = Qt::IgnoreAction;
    bool drop = false;
    QList<QStringList> emitted;
};

// Hands enter, move and drop to the area. Each event starts accepted or
// not as preset says, so a handler that leaves it alone is caught.
DragResult sendDrag(Stack &stack, const QMimeData *data, bool preset)
{
    DragResult r;
    QSignalSpy spy(&stack, &StackTool::signalDrop);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(QPoint(5, 5), actions, data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(preset);
    stack.dragEnterEvent(&enter);
    r.enter = enter.isAccepted();

    QDragMoveEvent move(QPoint(6, 6), actions, data, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(preset);
    move.setDropAction(Qt::MoveAction);
    stack.dragMoveEvent(&move);
    r.move = move.isAccepted();
    r.moveAction = move.dropAction();

    QDropEvent drop(QPointF(6, 6), actions, data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(preset);
    stack.dropEvent(&drop);
    r.drop = drop.isAccepted();

    for (const QList<QVariant> &args : spy)
        r.emitted.append(args.at(0).toStringList());
    return r;
}

} // namespace

// One dragged file against one extension list.
TEST(StackTool, AcceptedExtensionsTable)
{
    struct Case
    {
        const char *file;
        QStringList exts;
        bool qualifies;
    };
    const Case cases[] = {
        {"song.mp3", {".mp3", ".m4a"}, true},
        {"song.m4a", {".mp3", ".m4a"}, true},
        {"Song.MP3", {".mp3"}, true},            // file extension is lower-cased
        {"song.mp3", {".MP3"}, false},           // list entries are not
        {"song.mp3", {"mp3"}, false},            // entries carry their dot
        {"song.wav", {".mp3"}, false},
        {"song.mp3", {}, false},                 // nothing listed: nothing qualifies
        {"archive.tar.flac", {".flac"}, true},   // last dot counts
        {"archive.flac.tar", {".flac"}, false},
        {"noext", {".mp3"}, false},
        {".mp3", {".mp3"}, false},               // a leading dot is no extension
        {"..mp3", {".mp3"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.exts.join(',').toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        touch(path);
        Stack stack;
        stack.setInExts(c.exts);
        std::unique_ptr<QMimeData> data(urlData({QUrl::fromLocalFile(path)}));
        const QStringList got = stack.drag_files(data.get());
        if (c.qualifies)
            EXPECT_EQ(got, QStringList{path});   // letter case of the name kept
        else
            EXPECT_TRUE(got.isEmpty()) << got.join(',').toStdString();

        const DragResult r = sendDrag(stack, data.get(), !c.qualifies);
        EXPECT_EQ(r.enter, c.qualifies);
        EXPECT_EQ(r.move, c.qualifies);
        EXPECT_EQ(r.drop, c.qualifies);
        EXPECT_EQ(r.emitted.size(), c.qualifies ? 1 : 0);
    }
}

// A mixed drag: only existing local regular files with a listed extension
// come through, in drag order, duplicates kept, paths cleaned.
TEST(StackTool, MixedDropEmitsQualifyingFilesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.mp3");
    const QString b = dir.filePath("B.M4A");
    const QString txt = dir.filePath("notes.txt");
    touch(a);
    touch(b);
    touch(txt);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp3"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const QString link = dir.filePath("link.mp3");
    ASSERT_TRUE(QFile::link(a, link));
    const QString dangling = dir.filePath("dangling.mp3");
    ASSERT_TRUE(QFile::link(dir.filePath("gone.mp3"), dangling));

    const QList<QUrl> urls = {
        QUrl::fromLocalFile(txt),
        QUrl::fromLocalFile(a),
        QUrl::fromLocalFile(dir.filePath("folder.mp3")),           // folder
        QUrl(QStringLiteral("https://example.org/remote.mp3")),    // not local
        QUrl::fromLocalFile(dir.filePath("missing.mp3")),          // gone
        QUrl::fromLocalFile(dangling),                             // link to nothing
        QUrl::fromLocalFile(link),                                 // link to a file
        QUrl::fromLocalFile(dir.path() + "/sub/.././/B.M4A"),      // dot-dot, doubled slash
        QUrl::fromLocalFile(a),                                    // again
    };
    std::unique_ptr<QMimeData> data(urlData(urls));
    Stack stack;
    stack.setInExts({".mp3", ".m4a"});

    const QStringList expected = {a, link, b, a};
    EXPECT_EQ(stack.drag_files(data.get()), expected);

    const DragResult r = sendDrag(stack, data.get(), false);
    EXPECT_TRUE(r.enter);
    EXPECT_TRUE(r.move);
    EXPECT_EQ(r.moveAction, Qt::CopyAction);
    EXPECT_TRUE(r.drop);
    ASSERT_EQ(r.emitted.size(), 1);
    EXPECT_EQ(r.emitted.first(), expected);

    // The dropped files are left as they were.
    EXPECT_TRUE(QFileInfo(a).isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// Drags that carry nothing usable are refused on every event and emit nothing.
TEST(StackTool, RefusedDrags)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.mp3");
    touch(a);
    ASSERT_TRUE(QDir(dir.path()).mkdir("album"));
    touch(dir.filePath("album/inside.mp3"));

    auto text = std::make_unique<QMimeData>();
    text->setText(a);   // a path as plain text is no file drag
    std::unique_ptr<QMimeData> folderOnly(urlData({QUrl::fromLocalFile(dir.filePath("album"))}));
    std::unique_ptr<QMimeData> noUrls(urlData({}));
    std::unique_ptr<QMimeData> good(urlData({QUrl::fromLocalFile(a)}));

    struct Case
    {
        const char *name;
        const QMimeData *data;
        QStringList exts;
    };
    const Case cases[] = {
        {"text drag", text.get(), {".mp3"}},
        {"folders are not searched", folderOnly.get(), {".mp3"}},
        {"empty url list", noUrls.get(), {".mp3"}},
        {"default empty extension list", good.get(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stack stack;
        if (!c.exts.isEmpty())
            stack.setInExts(c.exts);
        EXPECT_TRUE(stack.drag_files(c.data).isEmpty());
        const DragResult r = sendDrag(stack, c.data, true);
        EXPECT_FALSE(r.enter);
        EXPECT_FALSE(r.move);
        EXPECT_FALSE(r.drop);
        EXPECT_TRUE(r.emitted.isEmpty());
    }
}

TEST(StackTool, DefaultsAndExtensionProperty)
{
    StackTool stack;
    EXPECT_TRUE(stack.acceptDrops());
    EXPECT_TRUE(stack.inExts().isEmpty());
    EXPECT_EQ(stack.drag_files(nullptr), QStringList());

    // The list is taken as given, also through the property system, and a
    // rewrite takes effect for the next drag.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString f = dir.filePath("clip.mkv");
    touch(f);
    std::unique_ptr<QMimeData> data(urlData({QUrl::fromLocalFile(f)}));
    ASSERT_TRUE(stack.setProperty("inExts", QStringList{".mkv", ".MP4"}));
    EXPECT_EQ(stack.property("inExts").toStringList(), (QStringList{".mkv", ".MP4"}));
    EXPECT_EQ(stack.drag_files(data.get()), QStringList{f});
    stack.setInExts({".mp4"});
    EXPECT_TRUE(stack.drag_files(data.get()).isEmpty());
}

// A relative local path is taken against the working folder.
TEST(StackTool, RelativePathResolvesAgainstWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    touch(dir.filePath("rel.mp3"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    StackTool stack;
    stack.setInExts({".mp3"});
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile("./rel.mp3")});
    const QStringList got = stack.drag_files(data.get());
    QDir::setCurrent(before);
    EXPECT_EQ(got, QStringList{QDir::cleanPath(dir.path() + "/rel.mp3")});
}
