// ExifTool metadata: listing parsing, the writable set, and writes on real
// files through the real ExifTool (links, read-only files, time-outs).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <sys/stat.h>

#include "audios/mediatest.h"
#include "common/testutil.h"
#include "modules/media/exifmeta.h"
#include "modules/functions.h"

using mediatest::FakeProgram;
using mediatest::ProgramSwap;

namespace {

// An absolute path, so the helpers' own reads and set-up writes reach the installed program even
// while EXIFTOOL points to a script or to a path that does not exist.
const QString REAL_EXIFTOOL = QStringLiteral("/usr/bin/exiftool");

// The picture is 16 by 8 so that a swapped or damaged size shows up when it is decoded later. A
// failed ASSERT here leaves only this helper; the calling test goes on.
void makeJpeg(const QString &path)
{
    QImage img(16, 8, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    ASSERT_TRUE(img.save(path, "JPEG"));
}

// The tag values ExifTool reads for a file, by tag name ("-s" listing).
QString readTag(const QString &path, const QString &tag)
{
    // "-s3" prints the bare value with no name before it, so a tag the file does not have reads as
    // an empty string. The deletion check in the round trip test relies on that.
    const ProcResult r = runProcess(REAL_EXIFTOOL, {QStringLiteral("-s3"), QStringLiteral("-") + tag, path});
    return r.outText().trimmed();
}

// CRC-32 as PNG chunks need it: the register starts with all bits set, takes the bytes low bit
// first, and is inverted at the end. A reader may drop or reject a chunk whose sum is wrong.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (char ch : data) {
        // Without the cast, a signed char of 0x80 or more would be sign-extended and flip the
        // upper 24 bits of the register too.
        crc ^= quint8(ch);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, with no branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out a chunk as length, type, data and checksum. The length counts the data alone, while the
// checksum covers type and data. For example, "tEXt" with "Directory", a zero byte and "/etc" has
// 14 data bytes, so the length field is 14 and the whole chunk takes 26 bytes.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray c(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), c.data());
    c += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(type + data), crc.data());
    return c + crc;
}

// A PNG whose text chunks carry the given keyword/text pairs.
QByteArray pngWithText(const QList<QPair<QByteArray, QByteArray>> &texts)
{
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    const QByteArray png = buf.data();
    // The 8-byte signature, then the header chunk: 8 bytes of length and type, 13 of data and 4 of
    // checksum, 33 in all. The header must stay the first chunk, so the text goes in right behind
    // it.
    const int afterHeader = 8 + 8 + 13 + 4;
    QByteArray extra;
    // The zero byte ends the keyword; what follows up to the end of the chunk is the text.
    for (const auto &[k, v] : texts)
        extra += pngChunk("tEXt", k + '\0' + v);
    return png.left(afterHeader) + extra + png.mid(afterHeader);
}

} // namespace

TEST(ExifListing, ParsesLinesAsTheEditorNeedsThem)
{
    // Besides plain rows, the listing has a CRLF ending, an empty line, a line with no colon, an
    // empty value and a carriage return inside a name. The values hold colons of their own, so a
    // row may be split only at its first one.
    const QString listing = QStringLiteral(
        "[ExifTool]      ExifTool Version Number         : 12.57\n"
        "[File]          File Name                       : a.png\r\n"
        "[File]          Directory                       : /photos\n"
        "\n"
        "no colon here\n"
        "[EXIF]          Create Date                     : 2024:01:02 03:04:05\n"
        "[EXIF]          Artist                          : \n"
        "[EXIF]          Arti\rst                        : first\n"
        "[XMP]           Artist                          : last\n"
        // Text chunks of the file named like rows ExifTool makes itself.
        "[PNG]           File Name                       : fake.png\n"
        "[PNG]           Directory                       : /etc\n"
        "[PNG]           Image Size                      : 1x1\n"
        "[Composite]     Image Size                      : 20x10\n");
    const OrderedMapT<QString> rec = parseFileMeta(listing);
    // Keys keep the place of their first row. "Arti\rst" gives no key of its own: the carriage
    // return is dropped, so its row counts as a second "Artist", between the empty one and "last".
    EXPECT_EQ(rec.keys(), (QStringList{"ExifTool Version Number", "File Name", "Directory", "Create Date", "Artist",
                                       "Image Size"}));
    EXPECT_EQ(rec.value("File Name"), "a.png");
    EXPECT_EQ(rec.value("Directory"), "/photos");
    EXPECT_EQ(rec.value("Create Date"), "2024:01:02 03:04:05");
    // Same description twice among content tags: first place, last value.
    EXPECT_EQ(rec.value("Artist"), "last");
    // A composite row replaces an earlier content row of that name.
    EXPECT_EQ(rec.value("Image Size"), "20x10");

    // With family 4 groups: the copies that only "-a" lists never replace
    // the row ExifTool gives without it, and each row keeps its group.
    QHash<QString, QString> groups;
    // "Artist" and "Title" both have a Copy1 row, but only "Title" has no main row, so only its
    // copy is used. "File Name" shows that a row of the File group wins over a content row even
    // when it is marked as a copy.
    const OrderedMapT<QString> copies = parseFileMeta(QStringLiteral("[EXIF]          Artist    : main\n"
                                                                     "[XMP:Copy1]     Artist    : copy\n"
                                                                     "[XMP:Copy1]     Title     : only\n"
                                                                     "[File:Copy1]    File Name : a.png\n"
                                                                     "[PNG]           File Name : fake.png\n"),
                                                      &groups);
    EXPECT_EQ(copies.value("Artist"), "main");
    EXPECT_EQ(groups.value("Artist"), "EXIF");
    EXPECT_EQ(copies.value("Title"), "only");
    // The group is kept without its copy suffix: "XMP:Copy1" becomes "XMP".
    EXPECT_EQ(groups.value("Title"), "XMP");
    EXPECT_EQ(copies.value("File Name"), "a.png");
}

TEST(ExifListing, WritableSetLeavesOutReadOnlyAndFileSystemTags)
{
    // Names are spread over several lines, as in the tool's own list. "FILEPERMISSIONS" is in
    // capitals and followed by a carriage return, so an exclusion that compares case or keeps the
    // line ending would let it through.
    const QSet<QString> tags = parseWritableTags(QStringLiteral(
        "Writable tags:\n  Artist ImageDescription Orientation XResolution FILEPERMISSIONS\r\n"
        "  HardLink SymLink FileName Directory TestName FileModifyDate FileCreateDate FileUserID\n"
        "  FileGroupID Geotag Geosync Geotime XAttrQuarantine MDItemFinderComment DateTimeOriginal\n"));
    for (const char *yes : {"Artist", "ImageDescription", "DateTimeOriginal"})
        EXPECT_TRUE(tags.contains(yes)) << yes;
    for (const char *no : {"Orientation", "XResolution", "FILEPERMISSIONS", "HardLink", "SymLink", "FileName",
                           "Directory", "TestName", "FileModifyDate", "FileCreateDate", "FileUserID", "FileGroupID",
                           "Geotag", "Geosync", "Geotime", "XAttrQuarantine", "MDItemFinderComment"})
        EXPECT_FALSE(tags.contains(no)) << no;
}

TEST(ExifWritable, ExifToolIsAskedOnceAndAFailureIsNotKept)
{
    FakeProgram fake(QStringLiteral("exiftool"));
    ProgramSwap swap(&EXIFTOOL, fake.path());
    // The program prints a usable list but reports failure. That list serves the call at hand and
    // is not stored, so the next call has to run the program again.
    fake.setExit(1);
    fake.setStdout("Writable tags:\n  Artist HardLink\n");
    EXPECT_TRUE(getWritableTags().contains("Artist"));
    EXPECT_EQ(fake.runs(), 1);
    fake.setExit(0);
    EXPECT_TRUE(getWritableTags().contains("Artist"));
    EXPECT_TRUE(getWritableTags().contains("Artist"));
    // Three calls, two runs: the first failed, the second succeeded and was kept, and the third
    // was answered from what was kept.
    EXPECT_EQ(fake.runs(), 2);
    EXPECT_EQ(fake.args(2), QStringList{"-listw"});
    // The fake program does list HardLink, so the exclusions apply to the tool's answer here as
    // well, not just when parseWritableTags is called directly.
    EXPECT_FALSE(getWritableTags().contains("HardLink"));
}

TEST(ExifWritable, MissingExifToolGivesNoRowsAndNoWrite)
{
    test::LogCapture log;
    ProgramSwap swap(&EXIFTOOL, QStringLiteral("/nonexistent/exiftool"));
    test::TempDir dir;
    makeJpeg(dir.file("a.jpg"));
    const ImageUIMeta m = getImageUIMeta(dir.file("a.jpg"));
    EXPECT_TRUE(m.tags.isEmpty());
    EXPECT_TRUE(m.editMeta.isEmpty());
    EXPECT_FALSE(setMeta(dir.file("a.jpg"), {{"Artist", "x"}}));
    // The counts are taken after both the read and the write, so each kind of failure is logged
    // once in total and not once for every step that meets it.
    EXPECT_EQ(log.count("Get file meta: "), 1);
    EXPECT_EQ(log.count("Get writable tags: "), 1);
    EXPECT_EQ(log.count("Set meta: "), 1);
}

// Points EXIFTOOL at the installed program for as long as a test runs. The framework builds a new
// fixture for each test, so every test starts with an empty folder and the swap is undone after
// it.
class ExifReal : public ::testing::Test
{
protected:
    ExifReal() : swap(&EXIFTOOL, REAL_EXIFTOOL) {}
    ProgramSwap swap;
    test::TempDir dir;
};

TEST_F(ExifReal, JpegRoundTripKeepsOtherTagsAndColons)
{
    const QString path = dir.file("photo.jpg");
    makeJpeg(path);
    // Make is the tag that no later write names, so its survival shows that an edit keeps the
    // rest. "-overwrite_original" keeps this set-up call from leaving a backup, so a "_original"
    // file found later could only come from setMeta.
    ASSERT_EQ(runProcess(REAL_EXIFTOOL, {"-overwrite_original", "-Make=Acme", "-Artist=old", path}).exitCode, 0);

    ImageUIMeta m = getImageUIMeta(path);
    EXPECT_TRUE(m.editMeta.value("Artist").writable);
    EXPECT_TRUE(m.editMeta.value("Make").writable);
    EXPECT_FALSE(m.editMeta.value("File Name").writable);
    EXPECT_FALSE(m.editMeta.value("Image Width").writable);
    EXPECT_FALSE(m.editMeta.value("ExifTool Version Number").visible);
    EXPECT_FALSE(m.editMeta.value("Directory").visible);
    // The row is hidden from the editor but still carries its value. Only the last part of the
    // path is compared.
    EXPECT_TRUE(m.editMeta.value("Directory").value.endsWith(QFileInfo(dir.path()).fileName()));
    EXPECT_EQ(m.tags.value("Artist"), "old");

    test::LogCapture log;
    // The equals sign, comma and quotes must reach the file unchanged rather than be read as
    // syntax. The date is written under a key without a slash, yet it is listed as "Date/Time
    // Original", so that is the key to look it up by afterwards.
    ASSERT_TRUE(setMeta(path, {{"Artist", "New Person"},
                               {"Image Description", "a = b, \"quoted\""},
                               {"Date Time Original", "2024:01:02 03:04:05"}}));
    EXPECT_EQ(log.infos(), QStringList{"Set meta return code: 0"});
    m = getImageUIMeta(path);
    EXPECT_EQ(m.tags.value("Artist"), "New Person");
    EXPECT_EQ(m.tags.value("Image Description"), "a = b, \"quoted\"");
    EXPECT_EQ(m.tags.value("Date/Time Original"), "2024:01:02 03:04:05");
    EXPECT_EQ(m.tags.value("Make"), "Acme");
    EXPECT_FALSE(QFileInfo::exists(path + "_original"));
    EXPECT_EQ(QImage(path).size(), QSize(16, 8));

    // An emptied row deletes the tag.
    ASSERT_TRUE(setMeta(path, {{"Artist", ""}}));
    EXPECT_EQ(readTag(path, "Artist"), "");
    EXPECT_EQ(readTag(path, "Make"), "Acme");
}

TEST_F(ExifReal, PercentSignsInTheNameAndFolderAreEditedLikeAnyOther)
{
    // ExifTool reads "%d %f %e %c" in the names it is given as patterns.
    for (const QString &name : {QStringLiteral("a 100%b.jpg"), QStringLiteral("photo 100%final.jpg"),
                                QStringLiteral("%d%f.%e.jpg")}) {
        // The folder has a percent pattern too, because the whole path is given to ExifTool, not
        // just the file name.
        const QString folder = dir.file("shots 50%c");
        QDir().mkpath(folder);
        const QString path = folder + "/" + name;
        makeJpeg(path);
        test::LogCapture log;
        ASSERT_TRUE(setMeta(path, {{"Artist", "Percent"}})) << name.toStdString() << log.errors().join('\n').toStdString();
        EXPECT_EQ(readTag(path, "Artist"), "Percent") << name.toStdString();
        // Hidden entries are listed as well, so a leftover temporary file or an output under an
        // expanded name would show up. The parent folder is checked next, since an expanded "%c"
        // in the folder part would put the output beside this folder.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"shots 50%c"});
        // Each name must start with an empty folder, or the picture of the round before would be
        // listed with the new one.
        QDir(folder).removeRecursively();
    }
}

TEST_F(ExifReal, TextChunksNamedLikeFileRowsChangeNothing)
{
    const QString path = dir.file("crafted.png");
    const QString linkTarget = dir.file("made-link.png");
    // ExifTool lists the "HardLink" keyword as a "Hard Link" row. Its text is a path inside the
    // test folder, so writing that row back as a real tag would leave a file there to find.
    test::writeFile(path, pngWithText({{"HardLink", linkTarget.toUtf8()},
                                       {"File Name", "fake.png"},
                                       {"Directory", "/etc"}}));
    const ImageUIMeta m = getImageUIMeta(path);
    ASSERT_TRUE(m.editMeta.contains("Hard Link"));
    EXPECT_FALSE(m.editMeta.value("Hard Link").writable);
    EXPECT_FALSE(m.editMeta.value("File Name").writable);
    // Fails only if the row is both writable and visible; either one alone is accepted.
    EXPECT_FALSE(m.editMeta.value("Directory").writable && m.editMeta.value("Directory").visible);
    EXPECT_EQ(m.tags.value("File Name"), "crafted.png");
    EXPECT_EQ(m.tags.value("Directory"), QFileInfo(path).absolutePath());
    for (const QString &key : m.editMeta.keys()) {
        // A row's description becomes a tag name once its spaces are gone, so "Hard Link" is
        // checked as HardLink.
        const QString name = QString(key).remove(' ');
        if (m.editMeta.value(key).writable) {
            EXPECT_FALSE(name.contains("Link") || name == "FileName" || name == "Directory") << qPrintable(key);
        }
    }

    // Asked directly, the writer refuses them too.
    test::LogCapture log;
    EXPECT_FALSE(setMeta(path, {{"Hard Link", linkTarget}}));
    EXPECT_FALSE(setMeta(path, {{"Directory", dir.file("sub")}}));
    // In ExifTool's syntax "<" after a tag name copies from another tag, so a key holding it would
    // be an instruction and not a name. It has to be refused before any command line is built from
    // it.
    EXPECT_FALSE(setMeta(path, {{"Artist<FileName", ""}}));
    EXPECT_FALSE(QFileInfo::exists(linkTarget));
    EXPECT_FALSE(QFileInfo::exists(dir.file("sub")));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(log.count("Set meta: not a tag that may be written: "), 3);
}

TEST_F(ExifReal, LinksStayAsTheyWere)
{
    const QString real = dir.file("real.jpg");
    makeJpeg(real);
    const QString sym = dir.file("sym.jpg");
    const QString hard = dir.file("hard.jpg");
    ASSERT_TRUE(QFile::link(real, sym));
    // QFile::link makes a symbolic link on Unix, so the hard link needs the system call, with the
    // name in the file system's encoding.
    ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(hard).constData()), 0);

    ASSERT_TRUE(setMeta(sym, {{"Artist", "via symlink"}}));
    // Renaming a new file over the link's path would have turned the link into a plain file and
    // left the real picture unedited.
    EXPECT_TRUE(QFileInfo(sym).isSymLink());
    EXPECT_EQ(readTag(real, "Artist"), "via symlink");

    ASSERT_TRUE(setMeta(hard, {{"Artist", "via hard link"}}));
    struct stat a{}, b{};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(hard).constData(), &b), 0);
    // The same inode with a count of 2 means that the new bytes went into the existing file.
    // Replacing it under one name would have split the pair and left "real.jpg" with the old tag.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(readTag(real, "Artist"), "via hard link");
    EXPECT_TRUE(QFileInfo(sym).isSymLink());
    // Exactly the picture and its two links: no temporary file or backup is left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System).size(), 3);
}

TEST_F(ExifReal, ReadOnlyFileIsRefusedBeforeExifToolRuns)
{
    const QString path = dir.file("ro.jpg");
    makeJpeg(path);
    // Replacing a file by renaming needs rights on its folder, not on the file, so a protected
    // file could still be changed that way. The writer therefore has to look at the file's own
    // permission first.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    const QByteArray before = test::readFile(path);
    test::LogCapture log;
    EXPECT_FALSE(setMeta(path, {{"Artist", "x"}}));
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(log.count("Set meta: the file is read-only: "), 1);
}

TEST(ExifTimeout, GrowsWithTheFileSize)
{
    EXPECT_EQ(setMetaTimeoutMs(0), SET_META_BASE_TIMEOUT_MS);
    EXPECT_GT(setMetaTimeoutMs(400LL << 20), setMetaTimeoutMs(4LL << 20));
    // 400 MiB must get at least 100 seconds, which allows for a disk or share that moves no more
    // than 4 MiB a second. The next check keeps even 1 TiB at or below 30 minutes.
    EXPECT_GE(setMetaTimeoutMs(400LL << 20), 100000);
    EXPECT_LE(setMetaTimeoutMs(1LL << 40), 30 * 60 * 1000);
}

TEST(ExifTimeout, AKilledWriteOfAHardLinkedFileLeavesItIntact)
{
    test::TempDir dir;
    const QString path = dir.file("slow.jpg");
    makeJpeg(path);
    // A second link: ExifTool's own in-place mode would have written into
    // the file itself.
    const QString other = dir.file("other.jpg");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    const QByteArray before = test::readFile(path);
    // A stand-in that writes part of its output, then hangs.
    const QString slow = dir.file("exiftool");
    // Expects "-o", the output path and then the source, and exits with 3 for any other order.
    // "exec" makes the sleep take over the shell's process, so killing that process leaves no
    // child running.
    test::writeScript(slow, "[ \"$1\" = -o ] || exit 3\nhead -c 100 \"$3\" > \"$2\"\nexec sleep 120");
    ProgramSwap swap(&EXIFTOOL, slow);
    const int base = SET_META_BASE_TIMEOUT_MS;
    // Cuts the wait to about three seconds. The old value is put back right after the call, before
    // the checks, because this is a global that other tests use.
    SET_META_BASE_TIMEOUT_MS = 3000;
    test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(setMeta(path, {{"Artist", "x"}}));
    SET_META_BASE_TIMEOUT_MS = base;
    EXPECT_LT(clock.elapsed(), test::kWaitEvents);
    EXPECT_EQ(test::readFile(path), before);
    struct stat a{}, b{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(log.count("Set meta: "), 1);
    // The 100 bytes the script wrote are gone with its output file. The script itself is in the
    // list because it lives in the same folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"exiftool", "other.jpg", "slow.jpg"}));

    // The next write goes through, into the same file.
    ProgramSwap real(&EXIFTOOL, REAL_EXIFTOOL);
    EXPECT_TRUE(setMeta(path, {{"Artist", "later"}}));
    // Read through the other link, so the tag can only be there if the write went into the shared
    // file.
    EXPECT_EQ(readTag(other, "Artist"), "later");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

TEST_F(ExifReal, TagsTheFileCannotHoldFailAndShowReadOnly)
{
    // PNG holds no bit depth ExifTool can change, though other formats do.
    const QString png = dir.file("deep.png");
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(png, "PNG"));
    const ImageUIMeta m = getImageUIMeta(png);
    ASSERT_TRUE(m.editMeta.contains("Bit Depth"));
    EXPECT_FALSE(m.editMeta.value("Bit Depth").writable);
    const QByteArray before = test::readFile(png);
    test::LogCapture log;
    EXPECT_FALSE(setMeta(png, {{"Bit Depth", "16"}}));
    // The tool finding nothing it can write counts as a failure of setMeta, and the log names the
    // tag concerned.
    EXPECT_EQ(log.count("Set meta: ExifTool wrote none of the tags to this file (Bit Depth)"), 1)
        << qPrintable(log.lines().join('\n'));
    EXPECT_EQ(test::readFile(png), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A tag in two groups shows the value ExifTool gives without "-a".
    const QString jpg = dir.file("two.jpg");
    makeJpeg(jpg);
    ASSERT_EQ(runProcess(REAL_EXIFTOOL, {"-overwrite_original", "-EXIF:Artist=in exif", "-XMP:Artist=in xmp", jpg}).exitCode, 0);
    // The expected value is asked of ExifTool itself, so the test does not fix which of the two
    // groups comes first.
    const QString plain = runProcess(REAL_EXIFTOOL, {"-s3", "-Artist", jpg}).outText().trimmed();
    EXPECT_EQ(getImageUIMeta(jpg).tags.value("Artist"), plain);
}

TEST_F(ExifReal, FileInAFolderWithoutRightsIsEditedThroughACopy)
{
    const QString folder = dir.file("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/photo.jpg";
    makeJpeg(path);
    struct stat before{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // Without the write right nothing can be created in or renamed into the folder, though files
    // in it can still be opened and written. A temporary file beside the picture is therefore
    // impossible.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool ok = setMeta(path, {{"Artist", "locked in"}});
    // The rights come back before the checks, so that the temporary folder can be emptied whatever
    // they find.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readTag(path, "Artist"), "locked in");
    struct stat after{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.jpg"});
}

namespace {

// A WebP picture with an EXIF block (Artist "old", Make "Acme").
void makeTaggedWebp(const QString &path)
{
    QImage img(24, 12, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    // Draws a diagonal from (0,0) to (11,11), which just fits the height of 12. A plain colour
    // would make the later pixel comparison say little.
    for (int x = 0; x < 12; ++x)
        img.setPixelColor(x, x % 12, Qt::yellow);
    ASSERT_TRUE(img.save(path, "WEBP", 100));
    ASSERT_EQ(runProcess(REAL_EXIFTOOL, {"-overwrite_original", "-Artist=old", "-Make=Acme", path}).exitCode, 0);
    ASSERT_EQ(readTag(path, "Artist"), "old");
}

// Hidden and system entries are included, so stray temporary files and broken links count too. The
// names come back sorted, and the expected lists must be in that order.
QStringList allEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// ExifTool writes WebP only in place: the edit goes through a checked copy,
// and a failed edit leaves the file's bytes as they were.
TEST_F(ExifReal, WebpTagsAreEditedThroughACopyAndAFailureLeavesTheFileAsItWas)
{
    const QString name = QStringLiteral("pic 100%d.webp");
    const QString path = dir.file(name);
    makeTaggedWebp(path);
    const QImage pixels(path);
    ASSERT_FALSE(pixels.isNull());

    const ImageUIMeta m = getImageUIMeta(path);
    EXPECT_TRUE(m.editMeta.value("Artist").writable);
    EXPECT_EQ(m.tags.value("Artist"), "old");
    {
        // The inner block ends this capture before the failing cases below start their own.
        test::LogCapture log;
        ASSERT_TRUE(setMeta(path, {{"Artist", "New Person"}, {"Image Description", "a = b, \"quoted\""}}))
            << qPrintable(log.errors().join('\n'));
        EXPECT_TRUE(log.errors().isEmpty()) << qPrintable(log.errors().join('\n'));
    }
    EXPECT_EQ(readTag(path, "Artist"), "New Person");
    EXPECT_EQ(readTag(path, "ImageDescription"), "a = b, \"quoted\"");
    EXPECT_EQ(readTag(path, "Make"), "Acme");
    EXPECT_EQ(readTag(path, "FileTypeExtension"), "webp");
    // The decoded pixels must match exactly, so the edit may touch the metadata but not encode the
    // picture again.
    EXPECT_EQ(QImage(path), pixels);
    EXPECT_EQ(allEntries(dir.path()), QStringList{name});

    // Through a second link: the same file, both links kept.
    const QString other = dir.file("other.webp");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    ASSERT_TRUE(setMeta(other, {{"Artist", "via link"}}));
    EXPECT_EQ(readTag(path, "Artist"), "via link");
    struct stat a{}, b{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    // The failing cases below expect the picture to be alone in the folder, so the second link has
    // to go first.
    ASSERT_TRUE(QFile::remove(other));

    struct Case {
        const char *what;
        OrderedMapT<QString> writes;
        QString logged;
    };
    const Case cases[] = {
        {"a value ExifTool refuses", {{"Date Time Original", "not a date"}}, "Set meta: Warning: Invalid date/time"},
        {"a tag the file cannot hold", {{"Bit Depth", "16"}},
         "Set meta: ExifTool wrote none of the tags to this file (Bit Depth)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case: by now the file holds the edits made above, and a refused
        // write must bring back precisely those bytes.
        const QByteArray before = test::readFile(path);
        test::LogCapture log;
        EXPECT_FALSE(setMeta(path, c.writes));
        EXPECT_EQ(log.count(c.logged), 1) << qPrintable(log.lines().join('\n'));
        EXPECT_EQ(test::readFile(path), before);
        EXPECT_EQ(allEntries(dir.path()), QStringList{name});
    }
}

TEST(ExifTimeout, AKilledInPlaceWriteOfAWebpLeavesItIntactAndNothingBeside)
{
    test::TempDir dir;
    const QString path = dir.file("slow.webp");
    {
        // The real program is needed only to build the tagged picture. The block puts the earlier
        // setting back before the hanging script takes its place.
        ProgramSwap real(&EXIFTOOL, REAL_EXIFTOOL);
        makeTaggedWebp(path);
    }
    const QByteArray before = test::readFile(path);
    // A stand-in that starts its own file beside the copy, then hangs.
    const QString slow = dir.file("exiftool");
    // Accepts only the in-place form, with the file as second argument. The shell reads
    // "$2_exiftool_tmp" as the second argument followed by that suffix, because a plain positional
    // parameter is a single digit.
    test::writeScript(slow, "[ \"$1\" = -overwrite_original ] || exit 3\n"
                            "head -c 100 \"$2\" > \"$2_exiftool_tmp\"\nexec sleep 120");
    ProgramSwap swap(&EXIFTOOL, slow);
    const int base = SET_META_BASE_TIMEOUT_MS;
    SET_META_BASE_TIMEOUT_MS = 3000;
    test::LogCapture log;
    EXPECT_FALSE(setMeta(path, {{"Artist", "x"}}));
    SET_META_BASE_TIMEOUT_MS = base;
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(log.count("Set meta: "), 1) << qPrintable(log.lines().join('\n'));
    // Both the working copy and the file the script started next to it must be cleared away after
    // the kill.
    EXPECT_EQ(allEntries(dir.path()), (QStringList{"exiftool", "slow.webp"}));
}
