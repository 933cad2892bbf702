/*
 * Checks the edition table and the folders an edition makes, the AES cipher, and the encrypted
 * profile file that rests on both. A test first creates a HomeEnv, because constructing an edition
 * already creates folders under HOME and XDG_DATA_HOME. The edition then supplies the profile
 * path, and Profile loads that file over its defaults and writes the result back at once. Helpers
 * encrypt and decrypt the same file independently of Profile, so the tests can plant content and
 * inspect what was stored. A LogCapture usually starts after the set-up, so that it holds just the
 * lines of the step under test.
 */
#include "products.h"
#include "common/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Redirects HOME and the XDG folders into a temporary folder for one test.
class HomeEnv
{
public:
    // The old values are saved before the first qputenv. The home folder is named but not created,
    // so a test that needs a file there before an edition exists has to make the parent folders
    // itself.
    HomeEnv()
    {
        for (const char *name : kNames)
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        home = tmp.path() + "/home";
        dataRoot = home + "/.local/share";
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", dataRoot.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    }
    // Runs before the members are destroyed, so the variables stop pointing at the temporary
    // folder before it is deleted.
    ~HomeEnv()
    {
        for (const auto &s : m_saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    QTemporaryDir tmp;
    QString home;
    QString dataRoot;

private:
    static constexpr const char *kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    // name points at a string literal from kNames and needs no copy. set tells an unset variable
    // from an empty one, which value alone would blur.
    struct Saved { const char *name; QByteArray value; bool set; };
    QList<Saved> m_saved;
};

// A file that cannot be opened reads as empty, the same as an empty file. Comparing two results is
// therefore meaningful only when one of them is known to have content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT leaves just this function; the calling test is marked as failed but runs on. The
// bytes reach the disk when f closes at the end of the scope.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// pid and plat are parameters so that a test can also produce a file that this build cannot read,
// by taking the pair of another edition or platform.
QByteArray encryptFor(const QByteArray &plain, int pid, int plat)
{
    const auto [key, iv] = key_iv(pid, plat);
    return aesCfb8Encrypt(plain, key, iv);
}

// 0 and 3 are the product id and platform number of a build that is neither Windows nor macOS; the
// editions test pins both.
QByteArray decryptFile(const QString &path)
{
    const auto [key, iv] = key_iv(0, 3);
    return aesCfb8Decrypt(readAll(path), key, iv);
}

QByteArray jsonString(const QString &s)
{
    // Paths in these tests are ASCII apart from where a test says otherwise.
    return '"' + s.toUtf8() + '"';
}

// The order counts: the profile is written in the order of its defaults, and the exact texts
// expected below start with outputPath.
Profile::Defaults defaultsFor(const Base &app)
{
    return {{"outputPath", app.outputPath()}, {"theme", "auto"}, {"favorites", QStringList{}}};
}

} // namespace

// ---- editions ----------------------------------------------------------------

TEST(Editions, TableOfTheSevenClasses)
{
    // win and mac are the product ids expected for the two platforms; link is the part that
    // follows the website address.
    struct Row { const EditionClass *cls; const char *key, *ver, *title, *icon; int win, mac; const char *link; };
    const Row rows[] = {
        {&KaSuite::cls, "KaSuite", "1.1", "Vemora kaSuite", ":kaSuite.svg", 1011, 1012, "ka-suite/"},
        {&KaImage::cls, "KaImage", "1.18", "Vemora kaImage", ":kaImage.svg", 1013, 1014, "ka-image/"},
        {&KaAudio::cls, "KaAudio", "1.18", "Vemora kaAudio", ":kaAudio.svg", 1015, 1016, "ka-audio/"},
        {&KaVideo::cls, "KaVideo", "1.18", "Vemora kaVideo", ":kaVideo.svg", 1017, 1018, "ka-video/"},
        {&KaBook::cls, "KaBook", "1.1", "Vemora kaBook", ":kaBook.svg", 1019, 1020, "ka-book/"},
        {&KaPDF::cls, "KaPDF", "1.1", "Vemora kaPDF", ":kaPDF.svg", 1021, 1022, "ka-pdf/"},
        {&KaTool::cls, "KaTool", "1.1", "Vemora kaTool", ":kaTool.svg", 1023, 10024, "ka-tool/"},
    };
    // Asserted, because the loop below indexes entries 0 to 6.
    ASSERT_EQ(editionClasses().size(), 7);
    for (int i = 0; i < 7; ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.key);
        // Addresses are compared: an edition class is identified by its one static object, not by
        // equal content.
        EXPECT_EQ(editionClasses()[i], r.cls);  // table order
        EXPECT_STREQ(r.cls->key, r.key);
        EXPECT_STREQ(r.cls->ver, r.ver);
        EXPECT_STREQ(r.cls->title, r.title);
        EXPECT_EQ(r.cls->iconPath(), QString(r.icon));
        // The platform is passed as two flags, so one build can check the ids of all platforms.
        // For KaAudio, true/false gives 1015, false/true gives 1016, and neither gives 0.
        EXPECT_EQ(EditionClass::pidFor(*r.cls, true, false), r.win);
        EXPECT_EQ(EditionClass::pidFor(*r.cls, false, true), r.mac);
        EXPECT_EQ(EditionClass::pidFor(*r.cls, false, false), 0);
        EXPECT_EQ(r.cls->pid(), 0);  // this build is neither Windows nor macOS
        EXPECT_EQ(r.cls->productLink(), Base::website() + r.link);
    }
    EXPECT_EQ(Base::platFor(true, false), 1);
    EXPECT_EQ(Base::platFor(false, true), 2);
    EXPECT_EQ(Base::platFor(false, false), 3);
    EXPECT_EQ(Base::plat, 3);
    // Links are formed by plain joining, as in website() + "ka-audio/", so the base must bring its
    // own slash.
    EXPECT_TRUE(Base::website().endsWith('/'));
    EXPECT_TRUE(Base::apiLink().endsWith('/'));
}

TEST(Editions, ChoosingByExactKey)
{
    // Needed even for a lookup by key, since each edition created makes its folders.
    HomeEnv env;
    for (const EditionClass *cls : editionClasses()) {
        auto app = createEdition(QString::fromLatin1(cls->key));
        ASSERT_TRUE(app);
        EXPECT_EQ(&app->editionClass(), cls);
        EXPECT_EQ(app->key(), QString::fromLatin1(cls->key));
    }
    auto audio = createEdition("KaAudio");
    ASSERT_TRUE(dynamic_cast<KaAudio *>(audio.get()));
    EXPECT_EQ(audio->productName(), "Vemora kaAudio");
    EXPECT_EQ(audio->title(), "Vemora kaAudio");
    EXPECT_EQ(audio->ver(), "1.18");
    EXPECT_EQ(audio->productLink(), Base::website() + "ka-audio/");
    // The key must match in full: other case, a trailing space, an empty key and the name of the
    // base class all yield a null pointer.
    for (const char *bad : {"kaAudio", "Base", "", "KaAudio ", "KAAUDIO"})
        EXPECT_FALSE(createEdition(bad)) << bad;
}

TEST(Editions, FoldersAreMadeWithTheirParents)
{
    HomeEnv env;
    // Starts before the edition, because the folders are made, and any failure logged, in its
    // constructor.
    test::LogCapture log;
    KaAudio app;
    const QString profileDir = env.dataRoot + "/KaAudio";
    EXPECT_EQ(app.profilePath(), profileDir);
    EXPECT_EQ(app.profile(), profileDir + "/profile");
    EXPECT_EQ(app.thumbnailPath(), profileDir + "/thumbnails");
    EXPECT_EQ(app.logPath(), profileDir + "/log");
    EXPECT_EQ(app.outputPath(), env.home + "/Documents/KaAudio");
    // The home folder does not exist yet, so these checks also prove that missing parents are
    // created.
    for (const QString &d : {app.profilePath(), app.thumbnailPath(), app.logPath(), app.outputPath()})
        EXPECT_TRUE(QFileInfo(d).isDir()) << d.toStdString();
    EXPECT_FALSE(QFileInfo::exists(app.profile()));  // the profile writes it, not the edition
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST(Editions, ExistingPathsAreLeftAlone)
{
    HomeEnv env;
    const QString profileDir = env.dataRoot + "/KaAudio";
    ASSERT_TRUE(QDir().mkpath(profileDir));
    // A plain file takes the place of the log folder. Existing is enough for the edition to pass
    // over it, whatever its kind, and the thumbnails folder must still be made.
    writeAll(profileDir + "/log", "a plain file");
    test::LogCapture log;
    KaAudio app;
    EXPECT_TRUE(QFileInfo(app.logPath()).isFile());
    EXPECT_EQ(readAll(app.logPath()), "a plain file");
    EXPECT_TRUE(QFileInfo(app.thumbnailPath()).isDir());
    EXPECT_TRUE(log.lines().isEmpty());
    // A second edition object over present folders logs nothing either.
    KaAudio again;
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(Editions, FirstFailureEndsFolderCreation)
{
    HomeEnv env;
    // The data root is a plain file: the profile folder cannot be made.
    ASSERT_TRUE(QDir().mkpath(env.home + "/.local"));
    writeAll(env.dataRoot, "not a folder");
    test::LogCapture log;
    KaVideo app;  // returns normally
    // The two counts together mean one message for the first failure and none for the folders that
    // would have followed.
    EXPECT_EQ(log.count("Create defaut directories failed - "), 1);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(app.outputPath()));  // not attempted
    EXPECT_EQ(app.key(), "KaVideo");
    // The computed paths create nothing and answer the same each time.
    EXPECT_EQ(app.profile(), app.profile());
    EXPECT_EQ(app.logPath(), app.logPath());
    EXPECT_FALSE(QFileInfo::exists(app.thumbnailPath()));
}

// ---- cipher --------------------------------------------------------------------

TEST(Cipher, NistCfb8Aes256Vector)
{
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    // 18 bytes, so not a multiple of the 16-byte AES block. CFB8 works byte by byte and needs no
    // padding, which is why the cipher text has 18 bytes as well.
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d");
    const QByteArray cipher = hex("dc1f1a8520a64db55fcc8ac554844e889700");
    EXPECT_EQ(aesCfb8Encrypt(plain, key, iv).toHex(), cipher.toHex());
    EXPECT_EQ(aesCfb8Decrypt(cipher, key, iv).toHex(), plain.toHex());
    EXPECT_TRUE(aesCfb8Encrypt({}, key, iv).isEmpty());
    // Sizes are checked up front: 16 bytes would be a valid AES-128 key, but a 32-byte key is
    // required here, and an IV of 8 bytes falls short of the required 16.
    EXPECT_THROW(aesCfb8Encrypt(plain, key.left(16), iv), std::runtime_error);
    EXPECT_THROW(aesCfb8Decrypt(plain, key, iv.left(8)), std::runtime_error);
}

// ---- profile -------------------------------------------------------------------

TEST(Profile, FirstRunWritesTheDefaults)
{
    HomeEnv env;
    KaAudio app;
    test::LogCapture log;
    // The constructor alone creates the file; no setValue is needed.
    Profile profile(app, defaultsFor(app));
    EXPECT_TRUE(log.lines().isEmpty());
    const QByteArray expected = "{\"outputPath\": " + jsonString(app.outputPath())
                                + ", \"theme\": \"auto\", \"favorites\": []}";
    // Equal sizes show that the file is bare cipher text, with no header, stored IV or padding
    // around it.
    EXPECT_EQ(readAll(app.profile()).size(), expected.size());
    EXPECT_EQ(decryptFile(app.profile()), expected);
    EXPECT_NE(readAll(app.profile()), expected);  // not stored in the clear
    // In Qt's permission flags 0x0070 covers the group and 0x0007 all others, so a zero result
    // leaves access to the owner alone.
    EXPECT_EQ(QFileInfo(app.profile()).permissions() & 0x0077, 0)
        << "only the owner may read the profile";
    EXPECT_EQ(profile.value("theme").toString(), "auto");
    EXPECT_EQ(profile.value("favorites").toStringList(), QStringList());
    EXPECT_EQ(profile.keys(), QStringList({"outputPath", "theme", "favorites"}));
    // The log and thumbnail folders are not listed by QDir::Files, so a second name here would be
    // a leftover of the save.
    EXPECT_EQ(QDir(app.profilePath()).entryList(QDir::Files), QStringList{"profile"});
}

TEST(Profile, LoadingTakesKnownKeysOnly)
{
    struct Case { const char *name; QByteArray plain; const char *theme; QVariant favorites; };
    const Case cases[] = {
        {"unknown key dropped", R"({"theme": "dark", "colour": "red"})", "dark", QStringList{}},
        {"no type check", R"({"favorites": "AudioConv"})", "auto", QString("AudioConv")},
        {"other order and spacing", "{\n  \"favorites\" : [\"AudioMerge\",\"AudioConv\"],\n\t\"theme\":\"light\"\n}",
         "light", QStringList{"AudioMerge", "AudioConv"}},
        {"escapes", R"({"theme": "\u0064ark"})", "dark", QStringList{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each row; otherwise the file rewritten by one case would be lying there
        // for the next.
        HomeEnv env;
        KaAudio app;
        writeAll(app.profile(), encryptFor(c.plain, 0, 3));
        test::LogCapture log;
        Profile profile(app, defaultsFor(app));
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        EXPECT_EQ(profile.value("theme").toString(), c.theme);
        EXPECT_EQ(profile.value("favorites").toStringList(), c.favorites.toStringList());
        // toStringList turns the string "AudioConv" into a list of one, so the comparison above
        // cannot tell the two apart. This one checks that a stored string stays a string, even
        // where the default is a list.
        EXPECT_EQ(profile.value("favorites").typeId() == QMetaType::QString,
                  c.favorites.typeId() == QMetaType::QString);
        // No row stores an outputPath, so the default has to fill the gap.
        EXPECT_EQ(profile.value("outputPath").toString(), app.outputPath());
        EXPECT_FALSE(profile.contains("colour"));
        // Loading writes the merged result back, so the file already matches memory although
        // nothing was set.
        EXPECT_EQ(decryptFile(app.profile()), profile.plainText());
        EXPECT_TRUE(profile.plainText().startsWith("{\"outputPath\": "));
    }
    // The rewritten form of the first case, exactly.
    HomeEnv env;
    KaAudio app;
    // colour comes first and theme second here, while the rewritten text follows the defaults:
    // outputPath, theme, favorites.
    writeAll(app.profile(), encryptFor(R"({"colour": "red", "theme": "dark"})", 0, 3));
    Profile profile(app, defaultsFor(app));
    EXPECT_EQ(decryptFile(app.profile()),
              "{\"outputPath\": " + jsonString(app.outputPath()) + ", \"theme\": \"dark\", \"favorites\": []}");
}

TEST(Profile, LoadFailuresFallBackToDefaults)
{
    enum Setup { Bytes, Folder };
    // Two messages are told apart: "load profile" when the file yields no JSON at all, and "load
    // profile2" when the JSON is valid but its top level is not an object. saveErrors counts
    // failures of the write that follows the load.
    struct Case { const char *name; Setup setup; QByteArray bytes; int loadErrors, load2Errors, saveErrors; };
    // The foreign key row uses KaAudio's Windows pair, 1015 and 1, so decrypting with 0 and 3
    // gives noise instead of JSON. The folder row fails twice, since a folder can be neither read
    // nor replaced as a file.
    const Case cases[] = {
        {"empty file", Bytes, "", 1, 0, 0},
        {"foreign key", Bytes, encryptFor(R"({"theme": "dark"})", 1015, 1), 1, 0, 0},
        {"not UTF-8", Bytes, encryptFor("{\"theme\": \"\xff\xfe\"}", 0, 3), 1, 0, 0},
        {"not JSON", Bytes, encryptFor("{\"theme\": ", 0, 3), 1, 0, 0},
        {"array", Bytes, encryptFor(R"(["theme", "dark"])", 0, 3), 0, 1, 0},
        {"string", Bytes, encryptFor(R"("dark")", 0, 3), 0, 1, 0},
        {"number", Bytes, encryptFor("42", 0, 3), 0, 1, 0},
        {"null", Bytes, encryptFor("null", 0, 3), 0, 1, 0},
        {"folder in its place", Folder, {}, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HomeEnv env;
        KaAudio app;
        if (c.setup == Folder)
            ASSERT_TRUE(QDir().mkpath(app.profile()));
        else
            writeAll(app.profile(), c.bytes);
        test::LogCapture log;
        Profile profile(app, defaultsFor(app));
        EXPECT_EQ(log.count("ERR - load profile: "), c.loadErrors);
        EXPECT_EQ(log.count("ERR - load profile2: "), c.load2Errors);
        EXPECT_EQ(log.count("ERR - save profile: "), c.saveErrors);
        EXPECT_EQ(profile.value("theme").toString(), "auto");
        EXPECT_EQ(profile.value("outputPath").toString(), app.outputPath());
        if (c.setup == Folder) {
            EXPECT_TRUE(QFileInfo(app.profile()).isDir());
            profile.setValue("theme", "dark");  // each write tries again and fails again
            // One failure comes from the constructor and one from this setValue. The new value is
            // kept in memory although it could not be stored.
            EXPECT_EQ(log.count("ERR - save profile: "), 2);
            EXPECT_EQ(profile.value("theme").toString(), "dark");
        } else {
            EXPECT_EQ(decryptFile(app.profile()), profile.plainText());  // rewritten with the defaults
        }
    }
}

TEST(Profile, WrittenTextEscapesToAscii)
{
    HomeEnv env;
    KaAudio app;
    Profile profile(app, defaultsFor(app));
    struct Case { QString value; QByteArray written; };
    const Case cases[] = {
        {QString::fromUtf8("/data/M\u00fcsik"), R"("/data/M\u00fcsik")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {QString::fromUtf8("\x01\x1f\x7f"), R"("\u0001\u001f\u007f")"},
        {QString::fromUtf8("\u20ac\U0001D11E"), R"("\u20ac\ud834\udd1e")"},
    };
    for (const Case &c : cases) {
        profile.setValue("outputPath", c.value);
        EXPECT_EQ(profile.plainText(), "{\"outputPath\": " + c.written + ", \"theme\": \"auto\", \"favorites\": []}");
        EXPECT_EQ(decryptFile(app.profile()), profile.plainText());
        // Read back by a new profile, the value comes out unchanged.
        Profile again(app, defaultsFor(app));
        EXPECT_EQ(again.value("outputPath").toString(), c.value);
    }
    // favorites is set before outputPath, yet the text keeps the order of the defaults: setting a
    // known key does not move it.
    profile.setValue("favorites", QStringList{"AudioConv", "AudioMerge"});
    profile.setValue("outputPath", "P");
    EXPECT_EQ(profile.plainText(), R"({"outputPath": "P", "theme": "auto", "favorites": ["AudioConv", "AudioMerge"]})");
    // An unknown key is accepted and goes to the end. The list mixes types to cover numbers, a
    // boolean, null and an empty nested list.
    profile.setValue("misc", QVariantList{1, 2.5, true, QVariant(), QVariantList{}});
    EXPECT_TRUE(profile.plainText().endsWith(R"(, "misc": [1, 2.5, true, null, []]})"));
}

TEST(Profile, WritesSaveAndReadsDoNot)
{
    HomeEnv env;
    KaAudio app;
    Profile profile(app, defaultsFor(app));
    test::LogCapture log;

    profile.setValue("theme", "dark");
    const QByteArray once = readAll(app.profile());
    EXPECT_EQ(decryptFile(app.profile()), profile.plainText());
    profile.setValue("theme", "dark");  // same value: same bytes
    // Holds because key and IV depend just on product and platform, so equal text encrypts to
    // equal bytes.
    EXPECT_EQ(readAll(app.profile()), once);

    // The returned list is a copy; a change reaches the profile and its file only through
    // setValue.
    QStringList favs = profile.value("favorites").toStringList();
    favs.append("AudioConv");  // changed but not written back
    EXPECT_EQ(readAll(app.profile()), once);
    EXPECT_EQ(profile.value("favorites").toStringList(), QStringList());

    // A rewrite keeps the permission bits the file has.
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(app.profile(), perms));
    profile.setValue("theme", "dark");
    // perms is 0x6040: owner read and write plus group read. The mask 0x7077 leaves out Qt's
    // separate bits for the current user, which would spoil the comparison. The group bit
    // surviving shows that a rewrite does not fall back to the owner-only mode of a first save.
    EXPECT_EQ(QFileInfo(app.profile()).permissions() & 0x7077, perms);

    // Reading a key that is not there throws; it does not return an empty value.
    EXPECT_THROW(profile.value("colour"), std::out_of_range);
    EXPECT_TRUE(log.lines().isEmpty());

    // A new key stays for the run, and the next start drops it.
    profile.setValue("extra", "x");
    EXPECT_TRUE(decryptFile(app.profile()).contains("\"extra\": \"x\""));
    // Constructing next rewrites the file without the extra key, which is what the last check
    // relies on.
    Profile next(app, defaultsFor(app));
    EXPECT_FALSE(next.contains("extra"));
    EXPECT_EQ(next.value("theme").toString(), "dark");
    EXPECT_FALSE(decryptFile(app.profile()).contains("extra"));
}

TEST(Profile, FailedSaveKeepsTheOldFile)
{
    HomeEnv env;
    KaAudio app;
    Profile profile(app, defaultsFor(app));
    profile.setValue("theme", "dark");
    const QByteArray before = readAll(app.profile());
    // The old file must be well above the 16-byte limit, or a save cut short could not be told
    // from an untouched file.
    ASSERT_GT(before.size(), 40);

    // A full disk: no file may grow beyond 16 bytes while the save runs.
    test::LogCapture log;
    // SIGXFSZ ends the process by default. Once it is ignored, a write past the limit fails with
    // an error that the save can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Just the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    profile.setValue("theme", "light");
    // Lifted before the checks, because the limit holds for any file this process writes, not just
    // the profile.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(log.count("ERR - save profile: "), 1);
    EXPECT_EQ(readAll(app.profile()), before);  // old content whole
    EXPECT_EQ(QDir(app.profilePath()).entryList(QDir::Files), QStringList{"profile"})
        << "no temporary file left behind";
    EXPECT_EQ(profile.value("theme").toString(), "light");  // memory keeps the new value
    // Memory already holds "light", yet this call must write: setting an equal value may not be
    // skipped, or the file would keep "dark".
    profile.setValue("theme", "light");                     // the next write succeeds
    EXPECT_EQ(decryptFile(app.profile()), profile.plainText());
}
