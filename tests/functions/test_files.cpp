/*
 * Checks deletion of files and folders, emptying of Qt layouts, text sizes, opening and revealing
 * of paths, and the values expected on Linux. The deletion tests work on real files in a temporary
 * folder and read the captured log to tell a silent skip from a reported refusal. The path tests
 * put recording callbacks in place of the real opener and revealer, so they see what would be
 * opened without starting a desktop program.
 */
#include "modules/functions.h"
#include "widgets/ui/functions_ui.h"
#include "platform/reveal.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(Removal, RmFile)
{
    test::TempDir dir;
    test::writeFile(dir.file("ro.txt"), "x");
    QFile::setPermissions(dir.file("ro.txt"), QFileDevice::ReadOwner);
    test::LogCapture log;
    rmFile(dir.file("ro.txt"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("ro.txt")));
    // A missing path and a folder are both left alone without an error; the log is checked after
    // both calls.
    rmFile(dir.file("missing"));
    rmFile(dir.path());
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
    EXPECT_TRUE(log.errors().isEmpty());
}

TEST(Removal, RmDir)
{
    test::TempDir dir;
    QDir(dir.path()).mkpath("tree/a/b");
    test::writeFile(dir.file("tree/a/b/f"), "x");
    test::writeFile(dir.file("tree/top"), "x");
    // A link inside the tree is removed, never followed.
    QDir(dir.path()).mkpath("outside");
    test::writeFile(dir.file("outside/keep"), "x");
    QFile::link(dir.file("outside"), dir.file("tree/link"));
    test::LogCapture log;
    rmDir(dir.file("tree"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("tree")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("outside/keep")));
    rmDir(dir.file("missing"));
    test::writeFile(dir.file("plain"), "x");
    rmDir(dir.file("plain"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("plain")));
    EXPECT_TRUE(log.errors().isEmpty());

    // A link to a folder removes nothing and logs one line.
    QFile::link(dir.file("outside"), dir.file("alias"));
    rmDir(dir.file("alias"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("outside/keep")));
    EXPECT_TRUE(QFileInfo(dir.file("alias")).isSymLink());
    // The log was still empty just before the link was made, so this one line belongs to the call
    // on "alias".
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().startsWith("Delete directory: "));
}

TEST(Layouts, ClearLayoutEmptiesAndDeletes)
{
    QWidget host;
    auto *outer = new QVBoxLayout(&host);
    // These pointers turn null when their object is destroyed, which lets the test ask about
    // widgets it no longer owns.
    QPointer<QWidget> w1 = new QLabel("a"), w2 = new QPushButton("b"), w3 = new QLabel("c");
    outer->addWidget(w1);
    outer->addWidget(w2);
    auto *inner = new QHBoxLayout;
    inner->addWidget(w3);
    outer->addLayout(inner);
    QPointer<QLayout> innerPtr = inner;
    outer->addStretch();
    clearLayout(outer);
    EXPECT_EQ(outer->count(), 0);
    EXPECT_EQ(w1->parent(), nullptr);
    EXPECT_EQ(w3->parent(), nullptr);
    // Widgets lose their parent at once but are deleted later. No event loop runs here, so the
    // pending deletions have to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w1.isNull());
    EXPECT_TRUE(w2.isNull());
    EXPECT_TRUE(w3.isNull());
    EXPECT_TRUE(innerPtr.isNull());
    clearLayout(nullptr);
    clearLayout(outer);
    EXPECT_EQ(outer->count(), 0);
}

TEST(Layouts, FontMetricsSize)
{
    QPushButton empty;
    QFontMetrics fm(empty.font());
    // An empty text has no width but keeps the height of a line.
    EXPECT_EQ(FONTMCS(&empty), QSize(0, fm.height()));
    QPushButton b("Start");
    EXPECT_EQ(FONTMCS(&b), QSize(fm.horizontalAdvance("Start"), fm.height()));
}

namespace {
// Records what openPaths hands over for as long as the object lives. The callbacks hold its
// address, so the destructor must replace them before it goes.
struct Captured {
    QList<QUrl> opened;
    QList<QStringList> revealed;
    bool revealResult = true;
    Captured()
    {
        setUrlOpener([this](const QUrl &u) { opened << u; return true; });
        setItemRevealer([this](const QStringList &p) { revealed << p; return revealResult; });
    }
    ~Captured()
    {
        setUrlOpener({});
        setItemRevealer({});
    }
};
} // namespace

TEST(OpenPaths, FolderFilesAndFallback)
{
    test::TempDir dir;
    QDir(dir.path()).mkdir("a #b?%20");
    test::writeFile(dir.file("x.mp3"), "x");
    test::writeFile(dir.file("y.mp3"), "y");
    {
        Captured c;
        openPaths({});
        EXPECT_TRUE(c.opened.isEmpty());
        EXPECT_TRUE(c.revealed.isEmpty());
    }
    {
        // One folder opens itself; "#", "?" and "%" stay part of the path.
        Captured c;
        openPaths({dir.file("a #b?%20")});
        ASSERT_EQ(c.opened.size(), 1);
        EXPECT_EQ(c.opened[0].toLocalFile(), dir.file("a #b?%20"));
        EXPECT_TRUE(c.revealed.isEmpty());
    }
    {
        Captured c;
        openPaths({dir.file("x.mp3"), dir.file("y.mp3"), dir.file("x.mp3")});
        ASSERT_EQ(c.revealed.size(), 1);
        // Order and duplicates are passed on as given.
        EXPECT_EQ(c.revealed[0], QStringList({dir.file("x.mp3"), dir.file("y.mp3"), dir.file("x.mp3")}));
        EXPECT_TRUE(c.opened.isEmpty());
    }
    {
        // No file manager: the first path's folder is opened.
        Captured c;
        // A revealer that returns false sends openPaths to its fallback.
        c.revealResult = false;
        openPaths({dir.file("x.mp3")});
        ASSERT_EQ(c.opened.size(), 1);
        EXPECT_EQ(c.opened[0].toLocalFile(), dir.path());
    }
}

TEST(OpenPaths, FinderScriptBuilder)
{
    EXPECT_EQ(finderScript({"/Users/me/Out/a.mp3", "/Users/me/Out/b.mp3"}),
              "set txt0 to alias \"Users:me:Out:a.mp3\"\n"
              "set txt1 to alias \"Users:me:Out:b.mp3\"\n"
              "tell application \"Finder\" to reveal {txt0,txt1}");
    // The leading slash is dropped and the others become colons, while quotes and backslashes are
    // escaped for the script's string. A colon in the name stays.
    EXPECT_EQ(finderScriptPath("/a/say \"hi\"\\x:y"), "a:say \\\"hi\\\"\\\\x:y");
    EXPECT_EQ(finderScript({}), "tell application \"Finder\" to reveal {}");
}

TEST(Platform, LinuxValues)
{
    EXPECT_TRUE(LINUX);
    EXPECT_FALSE(WIN || MAC);
    EXPECT_EQ(prefixedPath("/usr/bin:/bin"), "plugins:/usr/bin:/bin");
    // The separator stays even when the old search path is empty.
    EXPECT_EQ(prefixedPath(""), "plugins:");
    EXPECT_EQ(FFMPEG, "plugins/ffmpeg/ffmpeg");
    EXPECT_EQ(MAGICK, "plugins/magick");
    EXPECT_EQ(EXIFTOOL, "plugins/exiftool/exiftool");
    EXPECT_EQ(tr(""), "");
    const QString s = "keep me";
    // Compares addresses: the text comes back as the same object, not as an equal copy.
    EXPECT_EQ(&tr(s), &s);
    EXPECT_EQ(doc_path(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_FALSE(PROFILEPATH().isEmpty());
}
