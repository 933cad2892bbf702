// In-place edits of a user's file and the journal of temporary files.
#include "modules/core/inplace.h"
#include "modules/functions.h"
#include "modules/core/item.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <thread>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The journal of this process in `folder`: named by its number and more.
QString ownJournal(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("%1-*.journal").arg(::getpid())}).value(0);
}

// The number of a process that has ended.
qint64 endedPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(InPlace, TempNamesStayWithinTheNameLimit)
{
    struct Case {
        QString name;
        QString tag;
    };
    const Case cases[] = {{"song.mp3", "katmp"},
                          {QString(300, 'a') + ".flac", "katmp"},
                          {QString(125, QChar(0x00e9)) + "x.mp3", "kabak"},
                          {QString(100, QChar(0x1F600)) + ".ogg", "katmp"}, // four-byte characters
                          {"no extension", "katmp"}};
    for (const auto &c : cases) {
        const QString t = tempFileName(c.name, c.tag);
        EXPECT_LE(t.toUtf8().size(), 255) << c.name.toStdString();
        EXPECT_TRUE(t.startsWith('.')) << t.toStdString();
        EXPECT_TRUE(t.contains("." + c.tag + "-XXXXXX")) << t.toStdString();
        const QString ext = QFileInfo(c.name).suffix();
        EXPECT_TRUE(t.endsWith(ext.isEmpty() ? QStringLiteral("-XXXXXX") : "-XXXXXX." + ext)) << t.toStdString();
        EXPECT_FALSE(t.contains(QChar::ReplacementCharacter)); // never half a character
        EXPECT_EQ(QString::fromUtf8(t.toUtf8()), t);
    }
}

TEST(InPlace, RenameOrCopyIntoByWhatTheFileIs)
{
    test::TempDir dir;
    struct Case {
        const char *name;
        bool link;      // a second name for the file
        bool lockedDir; // the folder may not be written
        bool copyInto;
    };
    const Case cases[] = {{"plain", false, false, false}, {"linked", true, false, true}, {"locked", false, true, true}};
    for (const auto &c : cases) {
        const QString folder = dir.file(c.name);
        QDir().mkpath(folder);
        const QString file = folder + "/file.txt";
        test::writeFile(file, "old content that is longer");
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        if (c.link) {
            ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/other").constData()), 0);
        }
        struct stat before {};
        ::stat(QFile::encodeName(file).constData(), &before);
        if (c.lockedDir)
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        bool committed = false;
        {
            InPlaceEdit edit(file);
            ASSERT_TRUE(edit.isValid()) << c.name << edit.errorString().toStdString();
            EXPECT_EQ(edit.copiesInto(), c.copyInto) << c.name;
            test::writeFile(edit.path(), "new");
            committed = edit.commit();
            EXPECT_TRUE(committed) << c.name << edit.errorString().toStdString();
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        struct stat after {};
        ::stat(QFile::encodeName(file).constData(), &after);
        EXPECT_EQ(test::readFile(file), "new") << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        if (c.copyInto) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        }
        if (c.link) {
            EXPECT_EQ(test::readFile(folder + "/other"), "new");
        }
        EXPECT_EQ(entries(folder).filter(QRegularExpression("^\\.")), QStringList()) << c.name;
    }

    // read-only: refused before anything is written
    const QString ro = dir.file("ro.txt");
    test::writeFile(ro, "keep");
    QFile::setPermissions(ro, QFileDevice::ReadOwner);
    InPlaceEdit edit(ro);
    EXPECT_FALSE(edit.isValid());
    EXPECT_TRUE(edit.errorString().startsWith("the file is read-only: ")) << edit.errorString().toStdString();
    EXPECT_FALSE(edit.commit());
    EXPECT_EQ(test::readFile(ro), "keep");
    EXPECT_EQ(entries(dir.path()), QStringList{"ro.txt"});
    // not a file at all
    EXPECT_FALSE(InPlaceEdit(dir.file("plain")).isValid());
    EXPECT_FALSE(InPlaceEdit(dir.file("missing")).isValid());
}

TEST(InPlace, StaleTemporaryFilesOfAKilledRunAreCleanedAtTheNextStart)
{
    test::TempDir dir;
    const QString profile = dir.file("profile");
    QDir().mkpath(profile);
    // what a run killed half-way through left behind
    const QString temp = dir.file(".song.katmp-Ab12Cd.mp3");
    const QString target = dir.file("book.m4a");
    const QString backup = dir.file(".book.kabak-Zz99Yy.m4a");
    const QString foreign = dir.file("not-ours.txt");
    test::writeFile(temp, "partial");
    test::writeFile(target, "half writ"); // the copy-back was cut short
    test::writeFile(backup, "original content");
    test::writeFile(foreign, "user's file");
    auto enc = [](const QString &p) { return p.toUtf8().toPercentEncoding(); };
    const qint64 dead = endedPid();
    test::writeFile(profile + QStringLiteral("/%1.journal").arg(dead),
                    "temp " + enc(temp) + "\ntemp " + enc(backup) + "\ncopying " + enc(backup) + " " + enc(target)
                        + "\ntemp " + enc(foreign) + "\n");
    // a journal of a process that still runs is left alone
    const QString live = dir.file(".live.katmp-Qq11Ww.wav");
    test::writeFile(live, "in progress");
    const qint64 parent = ::getppid();
    test::writeFile(profile + QStringLiteral("/%1.journal").arg(parent), "temp " + enc(live) + "\n");

    test::LogCapture log;
    initTempJournal(profile);
    initTempJournal(QString());
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_EQ(test::readFile(target), "original content");
    EXPECT_EQ(test::readFile(foreign), "user's file"); // only names of ours are ever removed
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_EQ(entries(profile), QStringList{QStringLiteral("%1.journal").arg(parent)});
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();
}

TEST(InPlace, QuittingRemovesTheTemporaryFilesInProgress)
{
    test::TempDir dir;
    const QString file = dir.file("song.mp3");
    test::writeFile(file, "old");
    // in a child process: quitting closes the journal for good
    EXPECT_EXIT(
        {
            initTempJournal(dir.file("profile"));
            auto *edit = new InPlaceEdit(file); // as a worker would hold it when the window closes
            const bool made = QFileInfo::exists(edit->path());
            test::writeFile(edit->path(), "new");
            removeLiveTempFiles();
            const bool gone = !QFileInfo::exists(edit->path());
            const bool refused = !edit->commit() && !InPlaceEdit(file).isValid();
            const bool journalEmpty = QDir(dir.file("profile")).entryList(QDir::Files).isEmpty();
            std::_Exit(made && gone && refused && journalEmpty && test::readFile(file) == "old" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

TEST(InPlace, FilesAProgramWritesAfterATemporaryNameAreJournaledToo)
{
    test::TempDir dir;
    EXPECT_EXIT(
        {
            initTempJournal(dir.file("profile"));
            JournaledTemp base(dir.path(), "clip.mp4", "katmp");
            const QString piece = base.path().chopped(4) + "-0.mp4";
            const QString kept = base.path().chopped(4) + "-1.mp4";
            const QString live = base.path().chopped(4) + "-2.mp4";
            bool listed = false;
            {
                auto a = JournaledTemp::adopt(piece);
                auto b = JournaledTemp::adopt(kept);
                test::writeFile(piece, "written");
                test::writeFile(kept, "written");
                const QString journal = dir.file("profile") + "/" + ownJournal(dir.file("profile"));
                listed = test::readFile(journal).contains(QFileInfo(piece).fileName().toUtf8());
                b->release();
            }
            auto c = JournaledTemp::adopt(live);
            test::writeFile(live, "written");
            removeLiveTempFiles(); // the program quits
            const bool ok = listed && !QFileInfo::exists(piece) && QFileInfo::exists(kept) && !QFileInfo::exists(live)
                            && !JournaledTemp::adopt(piece)->isValid();
            QFile::remove(kept);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

TEST(InPlace, TemporaryFoldersGoUnlessCommittedAndAfterAKilledRun)
{
    test::TempDir dir;
    auto all = [](const QString &d) {
        return QDir(d).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    };
    {
        // Hidden, named after its folder, removed with its content.
        JournaledTempDir temp(dir.path(), QStringLiteral("report - 1"), QStringLiteral("katmp"));
        ASSERT_TRUE(temp.isValid()) << temp.errorString().toStdString();
        EXPECT_TRUE(QRegularExpression("^\\.report - 1\\.katmp-[A-Za-z0-9]{6}$").match(QFileInfo(temp.path()).fileName()).hasMatch())
            << temp.path().toStdString();
        test::writeFile(temp.path() + "/out-1.png", "page");
    }
    EXPECT_EQ(all(dir.path()), QStringList());

    // Committed: renamed, content kept, never over something that exists.
    QDir().mkpath(dir.file("taken"));
    {
        JournaledTempDir temp(dir.path(), QStringLiteral("report"), QStringLiteral("katmp"));
        test::writeFile(temp.path() + "/out-1.png", "page");
        EXPECT_FALSE(temp.commit(dir.file("taken")));
        EXPECT_FALSE(temp.errorString().isEmpty());
        EXPECT_EQ(all(dir.file("taken")), QStringList());
        EXPECT_TRUE(temp.commit(dir.file("report")));
    }
    EXPECT_EQ(all(dir.path()), QStringList({"report", "taken"}));
    EXPECT_EQ(test::readFile(dir.file("report/out-1.png")), "page");

    // A killed run's folder goes at the next start; a folder not of ours stays.
    const QString profile = dir.file("profile");
    QDir().mkpath(profile);
    const QString stale = dir.file(".book.katmp-Ab12Cd");
    QDir().mkpath(stale + "/sub");
    test::writeFile(stale + "/sub/out-3.png", "half");
    auto enc = [](const QString &p) { return p.toUtf8().toPercentEncoding(); };
    test::writeFile(profile + QStringLiteral("/%1.journal").arg(endedPid()),
                    "tempdir " + enc(stale) + "\ntempdir " + enc(dir.file("report")) + "\n");
    initTempJournal(profile);
    initTempJournal(QString());
    EXPECT_EQ(all(dir.path()), QStringList({"profile", "report", "taken"}));

    // Quitting removes a folder in progress and refuses new ones.
    EXPECT_EXIT(
        {
            auto *temp = new JournaledTempDir(dir.path(), QStringLiteral("late"), QStringLiteral("katmp"));
            test::writeFile(temp->path() + "/out-1.png", "page");
            removeLiveTempFiles();
            const bool gone = !QFileInfo::exists(temp->path());
            const bool refused = !temp->commit(dir.file("late"))
                                 && !JournaledTempDir(dir.path(), QStringLiteral("x"), QStringLiteral("katmp")).isValid();
            std::_Exit(gone && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(all(dir.path()), QStringList({"profile", "report", "taken"}));
}

TEST(InPlace, AFolderItsJobRemovesWhileTheQuitRemovesItIsGone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    // Two removals at once each find files the other took first; neither
    // may then leave the empty folder behind.
    for (int round = 0; round < 8; ++round) {
        EXPECT_EXIT(
            {
                auto *temp = new JournaledTempDir(dir.path(), QStringLiteral("frames"), QStringLiteral("katmp"));
                for (int i = 0; i < 400; ++i)
                    test::writeFile(temp->path() + QStringLiteral("/image%1.jpg").arg(i), "frame");
                const QString path = temp->path();
                std::thread quit([] { removeLiveTempFiles(); });
                temp->remove();
                quit.join();
                std::_Exit(QFileInfo::exists(path) ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST(InPlace, AJournalIsCleanedOnlyOnceNoProcessHoldsItsLock)
{
    test::TempDir dir;
    const QString journal = dir.file("journal");
    QDir().mkpath(journal);
    // A job of process `owner` in progress: a hidden temporary file, a folder
    // it made with a piece renamed into it, and a folder it made that the
    // user has put a file of their own into since. An earlier build listed
    // a planned name by itself: whose file is under it, nobody can tell.
    const QString temp = dir.file(".clip.katmp-Ab12Cd.mp4");
    const QString folder = dir.file("clip"), piece = dir.file("clip/clip - 1.mp4");
    const QString shared = dir.file("shared"), usersFile = dir.file("shared/mine.txt");
    const QString planned = dir.file("planned.mp4");
    QDir().mkpath(folder);
    QDir().mkpath(shared);
    test::writeFile(temp, "partial");
    test::writeFile(piece, "piece");
    test::writeFile(usersFile, "user's file");
    test::writeFile(planned, "another program's");
    auto enc = [](const QString &p) { return p.toUtf8().toPercentEncoding(); };
    auto made = [&](const QString &p) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0);
        return "made " + enc(p) + " " + QByteArray::number(qulonglong(st.st_dev)) + ":"
               + QByteArray::number(qulonglong(st.st_ino)) + "\n";
    };
    // The number is free again: the lock, not the number, tells.
    const qint64 owner = endedPid();
    const QString journalFile = journal + QStringLiteral("/%1.journal").arg(owner);
    const QString lockFile = journal + QStringLiteral("/%1.lock").arg(owner);
    test::writeFile(journalFile, "temp " + enc(temp) + "\n" + made(folder) + made(piece) + made(shared) + "output "
                                     + enc(planned) + "\n");
    // an ended process that had nothing in progress left its lock only
    const qint64 idle = endedPid();
    test::writeFile(journal + QStringLiteral("/%1.lock").arg(idle), "");

    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    test::LogCapture log;
    initTempJournal(journal);
    EXPECT_TRUE(QFileInfo::exists(temp));
    EXPECT_TRUE(QFileInfo::exists(piece));
    EXPECT_TRUE(QFileInfo::exists(journalFile));
    EXPECT_FALSE(QFileInfo::exists(journal + QStringLiteral("/%1.lock").arg(idle)));
    EXPECT_EQ(QDir(journal).entryList({QStringLiteral("%1-*.lock").arg(::getpid())}).size(), 1); // this process's own

    ::close(fd); // the owner ends
    initTempJournal(journal);
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_FALSE(QFileInfo::exists(folder)); // its piece, then the folder left empty
    EXPECT_EQ(test::readFile(usersFile), "user's file");
    EXPECT_EQ(test::readFile(planned), "another program's");
    initTempJournal(QString());
    EXPECT_EQ(entries(journal), QStringList());
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();
}

TEST(InPlace, JobOutputsStayOnlyWhenKept)
{
    test::TempDir dir;
    const QString journal = dir.file("journal");
    auto listed = [&] {
        QByteArray all;
        for (const QString &f : QDir(journal).entryList({"*.journal"}, QDir::Files))
            all += test::readFile(journal + "/" + f);
        return all;
    };
    auto commitInto = [](const QString &target, const QByteArray &content, JobOutputs *outputs) {
        SideFile side(target);
        if (!side.isValid())
            return false;
        test::writeFile(side.path(), content);
        return side.commit(IfTaken::NextFreeName, outputs);
    };
    initTempJournal(journal);
    {
        // dropped: the job failed
        OutputFolder folder(dir.file("pieces"));
        ASSERT_TRUE(folder.isValid()) << folder.errorString().toStdString();
        EXPECT_TRUE(listed().contains("made " + dir.file("pieces").toUtf8().toPercentEncoding() + " "));
        ASSERT_TRUE(commitInto(dir.file("pieces/a.mp4"), "a", folder.outputs()));
        EXPECT_TRUE(listed().contains("made " + dir.file("pieces/a.mp4").toUtf8().toPercentEncoding() + " "));
        EXPECT_EQ(folder.outputs()->paths(), QStringList({dir.file("pieces"), dir.file("pieces/a.mp4")}));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("pieces")));
    EXPECT_TRUE(listed().isEmpty());
    {
        JobOutputs outputs;
        ASSERT_TRUE(commitInto(dir.file("kept.mp4"), "k", &outputs));
        outputs.keep();
    }
    EXPECT_EQ(test::readFile(dir.file("kept.mp4")), "k");
    EXPECT_TRUE(listed().isEmpty());
    {
        // A file that is no longer the one the job made (ours moved away
        // by the user, another put there) stays.
        JobOutputs outputs;
        ASSERT_TRUE(commitInto(dir.file("replaced.mp4"), "ours", &outputs));
        ASSERT_TRUE(QFile::rename(dir.file("replaced.mp4"), dir.file("moved.mp4")));
        test::writeFile(dir.file("replaced.mp4"), "the user's");
    }
    EXPECT_EQ(test::readFile(dir.file("replaced.mp4")), "the user's");
    EXPECT_EQ(test::readFile(dir.file("moved.mp4")), "ours");
    QFile::remove(dir.file("replaced.mp4"));
    QFile::remove(dir.file("moved.mp4"));
    // quitting removes what is not kept, and nothing more is made
    EXPECT_EXIT(
        {
            auto *outputs = new JobOutputs; // as a worker holds it when the window closes
            const bool made = commitInto(dir.file("half.mp4"), "half", outputs);
            removeLiveTempFiles();
            const bool refused = !OutputFolder(dir.file("late")).isValid() && !commitInto(dir.file("late.mp4"), "l", outputs);
            std::_Exit(made && !QFileInfo::exists(dir.file("half.mp4")) && refused && listed().isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    initTempJournal(QString());
    EXPECT_EQ(entries(dir.path()), QStringList({"kept.mp4"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"journal"}));
}

TEST(InPlace, AFolderThatCannotBeMadeSaysWhy)
{
    test::TempDir dir;
    QDir().mkpath(dir.file("locked"));
    QFile::setPermissions(dir.file("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    test::writeFile(dir.file("file"), "a file, not a folder");
    struct Case {
        QString path;
        QString reason;
        bool asUser; // the superuser may write anywhere
    };
    const Case cases[] = {{dir.file("locked/parts"), "Permission denied", true},
                          {dir.file("locked/deeper/parts"), "Permission denied", true},
                          {dir.file("file/parts"), "Not a directory", false}};
    for (const Case &c : cases) {
        if (c.asUser && ::geteuid() == 0)
            continue;
        OutputFolder folder(c.path);
        EXPECT_FALSE(folder.isValid());
        EXPECT_EQ(folder.errorString(), "cannot create the folder " + c.path + ": " + c.reason);
    }
    QFile::setPermissions(dir.file("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(QDir(dir.file("locked")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(entries(dir.path()), QStringList{"file"});
}

TEST(InPlace, OutputsOfTwoProgramsCommittingOneNameBothSurviveWhole)
{
    test::TempDir dir;
    // Two programs write "song.mp3" into one folder and commit at the same
    // moment, many times over: never one over the other.
    for (int round = 0; round < 20; ++round) {
        const QString folder = dir.file(QString::number(round));
        QDir().mkpath(folder);
        int go[2], ready[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        pid_t kids[2];
        const QByteArray contents[2] = {QByteArray(200000, 'a'), QByteArray(150000, 'b')};
        for (int k = 0; k < 2; ++k) {
            kids[k] = ::fork();
            ASSERT_GE(kids[k], 0);
            if (kids[k] == 0) {
                ::close(go[1]);
                ::close(ready[0]);
                SideFile out(folder + "/song.mp3");
                test::writeFile(out.path(), contents[k]);
                char c = 1;
                const bool told = ::write(ready[1], &c, 1) == 1; // written, waiting
                const bool started = ::read(go[0], &c, 1) == 0; // both go when the pipe closes
                std::_Exit(told && started && out.commit() ? 0 : 1);
            }
        }
        ::close(go[0]);
        ::close(ready[1]);
        // Both have written their file and wait at the gate.
        char c[2];
        ASSERT_EQ(::read(ready[0], &c[0], 1), 1);
        ASSERT_EQ(::read(ready[0], &c[1], 1), 1);
        ::close(ready[0]);
        ::close(go[1]);
        for (pid_t kid : kids) {
            int status = 0;
            ::waitpid(kid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const QStringList names = entries(folder);
        ASSERT_EQ(names, QStringList({"song - 1.mp3", "song.mp3"})) << names.join(", ").toStdString();
        const QByteArray first = test::readFile(folder + "/song.mp3"), second = test::readFile(folder + "/song - 1.mp3");
        EXPECT_TRUE((first == contents[0] && second == contents[1]) || (first == contents[1] && second == contents[0]));
    }
}

TEST(InPlace, AnOutputWhoseNameWasTakenMeanwhileTakesTheNextAndIsFollowed)
{
    test::TempDir dir;
    const QString planned = dir.file("clip.mp4");
    {
        const NameReservation reserved(genUniqueFileName(planned));
        ASSERT_EQ(reserved.path(), planned);
        JobOutputs outputs;
        SideFile out(planned);
        test::writeFile(out.path(), "ours");
        test::writeFile(planned, "another program's"); // made meanwhile
        ASSERT_TRUE(out.commit(IfTaken::NextFreeName, &outputs));
        EXPECT_EQ(out.finalPath(), dir.file("clip - 1.mp4"));
        EXPECT_EQ(reserved.path(), dir.file("clip - 1.mp4"));
        EXPECT_EQ(outputs.paths(), QStringList{dir.file("clip - 1.mp4")});
        EXPECT_EQ(test::readFile(planned), "another program's");
        EXPECT_EQ(test::readFile(dir.file("clip - 1.mp4")), "ours");
        // the job fails after all: its outputs go, under the names they got
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"clip.mp4"});
    EXPECT_EQ(test::readFile(planned), "another program's");

    // A name planned from another takes the next free name of that one,
    // never one built on the name that was taken; the row of the job shows
    // the name the output got once the job is over.
    test::writeFile(dir.file("clip - 1.mp4"), "a third program's");
    auto item = std::make_shared<Item>();
    {
        const NameReservation reserved(genUniqueFileName(planned));
        ASSERT_EQ(reserved.path(), dir.file("clip - 2.mp4"));
        reserved.showOn(item);
        EXPECT_EQ(item->getOutPath(), dir.file("clip - 2.mp4"));
        SideFile out(reserved.path());
        test::writeFile(out.path(), "ours");
        test::writeFile(dir.file("clip - 2.mp4"), "a fourth program's");
        ASSERT_TRUE(out.commit());
        EXPECT_EQ(reserved.path(), dir.file("clip - 3.mp4"));
    }
    EXPECT_EQ(item->getOutPath(), dir.file("clip - 3.mp4"));
    EXPECT_EQ(test::readFile(dir.file("clip - 3.mp4")), "ours");
    EXPECT_EQ(entries(dir.path()), QStringList({"clip - 1.mp4", "clip - 2.mp4", "clip - 3.mp4", "clip.mp4"}));
    for (const char *name : {"clip - 1.mp4", "clip - 2.mp4", "clip - 3.mp4"})
        QFile::remove(dir.file(name));

    // A cache file that is there already stays as it is, and ours goes.
    SideFile cover(dir.file("cover.jpg"));
    test::writeFile(cover.path(), "ours");
    test::writeFile(dir.file("cover.jpg"), "theirs");
    EXPECT_TRUE(cover.commit(IfTaken::KeepTheirs));
    EXPECT_EQ(test::readFile(dir.file("cover.jpg")), "theirs");
    EXPECT_EQ(entries(dir.path()), QStringList({"clip.mp4", "cover.jpg"}));
}

TEST(InPlace, WithoutANoReplaceRenameNothingIsReplacedOrLeftBehind)
{
    // File systems without RENAME_NOREPLACE (NFS, FUSE): a link, a link
    // whose temporary name cannot be removed, or no links at all.
    struct Case {
        const char *name;
        RenameFallback fallback;
    };
    const Case cases[] = {{"link", RenameFallback::Link},
                          {"link keeps its source", RenameFallback::LinkKeepsSource},
                          {"placeholder", RenameFallback::Placeholder}};
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const Case &c : cases) {
        test::TempDir dir;
        const QString journal = dir.file("journal"), out = dir.file("out");
        QDir().mkpath(out + "/taken");
        test::writeFile(out + "/song.mp3", "theirs");
        // The run is killed at its end: what it leaves is the next start's.
        EXPECT_EXIT(
            {
                initTempJournal(journal);
                setRenameFallbackForTests(c.fallback);
                int failed = 0; // the exit code: the first check that failed
                int step = 0;
                auto check = [&](bool ok) { ++step; failed = failed ? failed : ok ? 0 : step; };
                SideFile song(out + "/song.mp3");
                const QString temp = song.path();
                test::writeFile(temp, "ours");
                check(song.commit() && song.finalPath() == out + "/song - 1.mp3");
                // Listed until its unlink succeeds.
                const QByteArray listed = test::readFile(journal + "/" + ownJournal(journal));
                const bool left = c.fallback == RenameFallback::LinkKeepsSource;
                check(listed.contains(QFileInfo(temp).fileName().toUtf8()) == left && QFileInfo::exists(temp) == left);
                JobOutputs outputs;
                SideFile piece(out + "/piece.mp3");
                test::writeFile(piece.path(), "piece");
                check(piece.commit(IfTaken::NextFreeName, &outputs) && piece.finalPath() == out + "/piece.mp3");
                // A folder made meanwhile is never replaced, not even an empty one.
                JournaledTempDir pages(out, "pages", "katmp");
                test::writeFile(pages.path() + "/page-1.png", "page");
                check(!pages.commit(out + "/taken") && QDir(out + "/taken").isEmpty());
                check(pages.commit(out + "/pages"));
                check(test::readFile(out + "/song.mp3") == "theirs" && test::readFile(out + "/song - 1.mp3") == "ours");
                std::_Exit(failed);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
        initTempJournal(journal);
        initTempJournal(QString());
        EXPECT_EQ(QDir(out).entryList(all, QDir::Name), QStringList({"pages", "song - 1.mp3", "song.mp3", "taken"}))
            << c.name;
        EXPECT_EQ(test::readFile(out + "/song.mp3"), "theirs") << c.name;
        EXPECT_EQ(test::readFile(out + "/song - 1.mp3"), "ours") << c.name;
        EXPECT_EQ(test::readFile(out + "/pages/page-1.png"), "page") << c.name;
        EXPECT_EQ(QDir(journal).entryList(all), QStringList()) << c.name;
    }
}

TEST(InPlace, AJournalOfThisNumberFromElsewhereIsLeftAloneWhileLocked)
{
    test::TempDir dir;
    const QString journal = dir.file("journal");
    QDir().mkpath(journal);
    auto enc = [](const QString &p) { return p.toUtf8().toPercentEncoding(); };
    // Programs with this process's number in other pid namespaces: one of
    // an earlier version (named by the number alone), one of this version.
    struct Other {
        QString stem;
        QString temp;
    };
    const Other others[] = {{QString::number(::getpid()), dir.file(".a.katmp-Ab12Cd.mp3")},
                            {QStringLiteral("%1-4026531999-0123abcd").arg(::getpid()), dir.file(".b.katmp-Ef34Gh.mp4")}};
    for (const Other &o : others) {
        test::writeFile(o.temp, "in progress");
        test::writeFile(journal + "/" + o.stem + ".journal", "temp " + enc(o.temp) + "\n");
    }
    // A program of another namespace that ended: no lock, nobody holds it.
    const QString ended = dir.file(".c.katmp-Ij56Kl.wav");
    test::writeFile(ended, "left behind");
    test::writeFile(journal + QStringLiteral("/%1-4026531777-0123abcd.journal").arg(::getpid()), "temp " + enc(ended) + "\n");

    // Another process holds the two locks, as the live programs would.
    int ready[2], quit[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(quit[1]);
        for (const Other &o : others) {
            const int fd = ::open(QFile::encodeName(journal + "/" + o.stem + ".lock").constData(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                std::_Exit(1);
        }
        char c = 1;
        if (::write(ready[1], &c, 1) != 1)
            std::_Exit(1);
        (void)::read(quit[0], &c, 1);
        std::_Exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    test::LogCapture log;
    initTempJournal(journal);
    {
        JournaledTemp mine(dir.path(), "mine.mp3", "katmp"); // this process's own journal is another file
        ASSERT_TRUE(mine.isValid());
        EXPECT_FALSE(ownJournal(journal).isEmpty());
        initTempJournal(journal); // a second look changes nothing either
        EXPECT_TRUE(QFileInfo::exists(mine.path()));
    }
    for (const Other &o : others) {
        EXPECT_EQ(test::readFile(o.temp), "in progress") << o.stem.toStdString();
        EXPECT_EQ(test::readFile(journal + "/" + o.stem + ".journal"), "temp " + enc(o.temp) + "\n");
    }
    EXPECT_FALSE(QFileInfo::exists(ended));

    // They end: the next start cleans up after them.
    ::close(quit[1]);
    ::waitpid(holder, nullptr, 0);
    initTempJournal(journal);
    for (const Other &o : others)
        EXPECT_FALSE(QFileInfo::exists(o.temp)) << o.stem.toStdString();
    initTempJournal(QString());
    EXPECT_EQ(entries(journal), QStringList());
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();
}

} // namespace
