/*
 * Changes the tags and cover of MP4 and MOV files by having ExifTool write a changed copy, then
 * compares that copy with the source before anyone may use it. The source is first read twice,
 * through ffprobe for streams and format tags and through ExifTool for the place of each tag.
 * Edits arrive under ffmpeg's names and are turned into ExifTool's "Group:Name" targets, which
 * serve both as arguments for the run and as the list of tags allowed to differ afterwards.
 * Functions report by text: an empty string means success, anything else says why not. The
 * in-place variant commits only after an empty answer.
 */
#include "modules/media/mp4tags.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/inplace.h"
#include "modules/core/jsontext.h"
#include "modules/media.h"
#include "modules/media/exifmeta.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <nlohmann/json.hpp>

namespace {

// These are group names as ExifTool prints them before the colon. They are compared with
// Mp4Tag::group and put back into arguments, so their spelling must match ExifTool's exactly.
const QString ITEM_LIST = QStringLiteral("ItemList");
const QString KEYS = QStringLiteral("Keys");
const QString USER_DATA = QStringLiteral("UserData");
const QString FREE_FORM = QStringLiteral("iTunes");
// Completes a Keys id that lacks this prefix when it is compared with an edit's key: id "make"
// then matches the key "com.apple.quicktime.make".
const QString APPLE_KEY = QStringLiteral("com.apple.quicktime.");

// ffmpeg's names of the item-list and user-data atoms, with ExifTool's
// names for them in each of the two places ("" where there is none).
struct AtomNames {
    QString itemList;
    QString userData;
};
// Looked up with value(), so a key that is not listed gives two empty names. Such a key can then
// match an existing Keys tag but can never be added as a new one.
const QHash<QString, AtomNames> &atomNames()
{
    static const QHash<QString, AtomNames> names{
        {QStringLiteral("title"), {QStringLiteral("Title"), QStringLiteral("Title")}},
        {QStringLiteral("artist"), {QStringLiteral("Artist"), QStringLiteral("Artist")}},
        {QStringLiteral("album_artist"), {QStringLiteral("AlbumArtist"), {}}},
        {QStringLiteral("album"), {QStringLiteral("Album"), QStringLiteral("Album")}},
        {QStringLiteral("comment"), {QStringLiteral("Comment"), QStringLiteral("Comment")}},
        {QStringLiteral("composer"), {QStringLiteral("Composer"), QStringLiteral("Composer")}},
        {QStringLiteral("copyright"), {QStringLiteral("Copyright"), QStringLiteral("Copyright")}},
        {QStringLiteral("date"), {QStringLiteral("ContentCreateDate"), QStringLiteral("ContentCreateDate")}},
        {QStringLiteral("description"), {QStringLiteral("Description"), QStringLiteral("Description")}},
        {QStringLiteral("genre"), {QStringLiteral("Genre"), QStringLiteral("Genre")}},
        {QStringLiteral("grouping"), {QStringLiteral("Grouping"), {}}},
        {QStringLiteral("lyrics"), {QStringLiteral("Lyrics"), {}}},
        {QStringLiteral("synopsis"), {QStringLiteral("LongDescription"), {}}},
        {QStringLiteral("keywords"), {QStringLiteral("Keyword"), {}}},
        {QStringLiteral("show"), {QStringLiteral("TVShow"), {}}},
        {QStringLiteral("network"), {QStringLiteral("TVNetworkName"), {}}},
        {QStringLiteral("episode_id"), {QStringLiteral("TVEpisodeID"), {}}},
        {QStringLiteral("episode_sort"), {QStringLiteral("TVEpisode"), {}}},
        {QStringLiteral("season_number"), {QStringLiteral("TVSeason"), {}}},
        {QStringLiteral("track"), {QStringLiteral("TrackNumber"), {}}},
        {QStringLiteral("disc"), {QStringLiteral("DiskNumber"), {}}},
        {QStringLiteral("compilation"), {QStringLiteral("Compilation"), {}}},
        {QStringLiteral("gapless_playback"), {QStringLiteral("PlayGap"), {}}},
        {QStringLiteral("hd_video"), {QStringLiteral("HDVideo"), {}}},
        {QStringLiteral("media_type"), {QStringLiteral("MediaType"), {}}},
        {QStringLiteral("sort_name"), {QStringLiteral("SortName"), {}}},
        {QStringLiteral("sort_artist"), {QStringLiteral("SortArtist"), {}}},
        {QStringLiteral("sort_album"), {QStringLiteral("SortAlbum"), {}}},
        {QStringLiteral("sort_album_artist"), {QStringLiteral("SortAlbumArtist"), {}}},
        {QStringLiteral("sort_composer"), {QStringLiteral("SortComposer"), {}}},
        {QStringLiteral("sort_show"), {QStringLiteral("SortShow"), {}}},
        {QStringLiteral("encoder"), {QStringLiteral("Encoder"), QStringLiteral("SoftwareVersion")}},
        {QStringLiteral("make"), {{}, QStringLiteral("Make")}},
        {QStringLiteral("model"), {{}, QStringLiteral("Model")}},
        {QStringLiteral("location"), {{}, QStringLiteral("GPSCoordinates")}},
    };
    return names;
}

// Goes by the atom's id, not by ExifTool's name for it. checkResult uses it to excuse the old
// cover and to find the new one.
bool isCoverArt(const Mp4Tag &t)
{
    return t.group == ITEM_LIST && t.id == QLatin1String("covr");
}

// The tag of that name in ffprobe's format tags (names as reported).
std::optional<QString> probeTag(const MediaProbe &p, const QString &name)
{
    // A missing tag gives nothing and an empty one gives "", and checkResult depends on the
    // difference: an unedited tag that was empty must still be there.
    for (const auto &[k, v] : p.tags)
        if (k == name)
            return v;
    return std::nullopt;
}

// The streams as "type:codec", pictures apart.
QStringList streamKinds(const MediaProbe &p, bool pictures)
{
    // Stream order is kept, so comparing two of these lists also catches reordered streams:
    // "video:h264", "audio:aac" does not equal the same two the other way round.
    QStringList out;
    for (const MediaStream &s : p.streams)
        if (s.isPicture() == pictures)
            out << s.type + ':' + s.codec;
    return out;
}

// What the result lacks against the source, in words; "" when it checks out.
QString checkResult(const MediaProbe &in, const QList<Mp4Tag> &tagsIn, const QString &out,
                    const OrderedMapT<QString> &edits, const QStringList &targets, qint64 coverBytes)
{
    // The copy goes through the same two readers as the source, so both sides are compared in the
    // same form. Checks run from coarse to fine, and the first difference found is the one
    // returned.
    const MediaProbe after = probeMedia(out);
    if (!after.ok)
        return QStringLiteral("the rewritten file cannot be read: ") + after.error;
    if (streamKinds(after, false) != streamKinds(in, false))
        return QStringLiteral("the rewritten file does not hold the same streams (%1, before: %2)")
            .arg(streamKinds(after, false).join(QStringLiteral(", ")), streamKinds(in, false).join(QStringLiteral(", ")));
    // A new cover replaces all the old ones, so a file with three pictures must come out with one.
    // Without a new cover the count has to stay as it was.
    const int pictures = coverBytes > 0 ? 1 : in.pictures();
    if (after.pictures() != pictures)
        return QStringLiteral("the rewritten file holds %1 cover pictures instead of %2").arg(after.pictures()).arg(pictures);

    QString why;
    const auto tagsAfter = readMp4Tags(out, &why);
    if (!tagsAfter)
        return QStringLiteral("the rewritten file's tags cannot be read: ") + why;
    // Every tag that was not edited is still there, in its place, unchanged.
    for (const Mp4Tag &t : tagsIn) {
        // Targets hold "Group:Name", so an edit of ItemList:Title excuses no change to
        // UserData:Title unless that was a target too.
        if (targets.contains(t.group + ':' + t.name) || (coverBytes > 0 && isCoverArt(t)))
            continue;
        if (!tagsAfter->contains(t))
            return QStringLiteral("the tag %1 (%2) would not be kept as it was").arg(t.id, t.group);
    }
    if (coverBytes > 0) {
        bool found = false;
        // ExifTool lists a picture as a text giving its length, so the cover is recognised by
        // size. The leading space matters: a search for " 120 bytes" does not match "5120 bytes".
        for (const Mp4Tag &t : *tagsAfter)
            found = found || (isCoverArt(t) && t.value.contains(QStringLiteral(" %1 bytes").arg(coverBytes)));
        if (!found)
            return QStringLiteral("the new cover is not in the rewritten file");
    }
    // ffmpeg reads the edits back as they were given.
    for (const QString &key : edits.keys()) {
        const QString want = edits.value(key);
        const std::optional<QString> got = probeTag(after, key);
        // An empty edit removes the tag, so both a missing and an empty tag pass. For other values
        // a missing tag counts as different, because an empty optional never equals a string.
        if (want.isEmpty() ? (got && !got->isEmpty()) : got != want)
            return QStringLiteral("the tag %1 would not read back as written").arg(key);
    }
    // The same comparison from ffmpeg's side: a tag can be intact in ExifTool's listing and still
    // read differently in ffprobe, for instance when an edit elsewhere now takes precedence.
    for (const auto &[k, v] : in.tags) {
        if (edits.contains(k))
            continue;
        if (probeTag(after, k) != v)
            return QStringLiteral("the tag %1 would not be kept as it was").arg(k);
    }
    return {};
}

} // namespace

// Judges by the extension alone, whatever its case; the file is not opened. quickTime may be null;
// when given it is set in every case, to true for ".mov" only: "Clip.MOV" gives true for both,
// "a.mkv" false for both.
bool isMp4Family(const QString &path, bool *quickTime)
{
    const QString ext = py::splitext(path).second.toLower();
    if (quickTime)
        *quickTime = ext == QLatin1String(".mov");
    static const QStringList exts{QStringLiteral(".mp4"), QStringLiteral(".m4a"), QStringLiteral(".m4b"),
                                  QStringLiteral(".m4v"), QStringLiteral(".mov")};
    return exts.contains(ext);
}

// A file without tags gives an empty list, which is a success; nothing is returned only when
// ExifTool or its JSON fails. why must not be null, as it is written without a check.
std::optional<QList<Mp4Tag>> readMp4Tags(const QString &path, QString *why)
{
    // "-G1" puts the group into each key and "-D" makes each entry an object with "id" and "val",
    // which the loop below relies on. "-a" keeps duplicate tags and "-n" gives values unconverted.
    // The absolute path also keeps a file name starting with "-" from being taken for an option.
    const ProcResult r = runProcess(
        EXIFTOOL, {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-D"),
                   QStringLiteral("-n"), QStringLiteral("-api"), QStringLiteral("LargeFileSupport=1"),
                   QStringLiteral("-Keys:all"), QStringLiteral("-ItemList:all"), QStringLiteral("-UserData:all"),
                   QStringLiteral("-iTunes:all"), QFileInfo(path).absoluteFilePath()});
    if (!r.ok()) {
        *why = QStringLiteral("ExifTool ") + r.describe()
               + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + failureReason(reportText(r.err)));
        return std::nullopt;
    }
    const auto listed = parseExifToolJson(r.out, why);
    if (!listed) {
        *why = QStringLiteral("ExifTool's listing cannot be read: ") + *why;
        return std::nullopt;
    }
    QList<Mp4Tag> tags;
    for (const auto &[key, entry] : listed->items()) {
        const QString full = QString::fromStdString(key);
        // "ItemList:Title" has its colon at 8, giving group "ItemList" and name "Title". Entries
        // without a group, such as SourceFile, are no tags and are skipped.
        const int colon = full.indexOf(':');
        if (colon < 0 || !entry.is_object())
            continue;
        Mp4Tag t;
        t.group = full.left(colon);
        t.name = full.mid(colon + 1);
        t.id = jsonText(entry.value("id", nlohmann::ordered_json("")));
        t.value = jsonText(entry.value("val", nlohmann::ordered_json("")));
        tags << t;
    }
    return tags;
}

// Finds every place where the file already holds the key, so that no old copy is left beside the
// new value: with both ItemList:Title and UserData:Title present, "title" yields both. An empty
// list always means failure, with the reason in *why.
QStringList mp4TagTargets(const QList<Mp4Tag> &tags, const QString &key, bool quickTime, QString *why)
{
    const AtomNames names = atomNames().value(key);
    QStringList targets;
    for (const Mp4Tag &t : tags) {
        bool here = false;
        // Keys tags are matched by id, because they carry the key's own name; the other two groups
        // go through the name table.
        if (t.group == KEYS)
            here = t.id == key || APPLE_KEY + t.id == key;
        else if (t.group == ITEM_LIST)
            here = !names.itemList.isEmpty() && t.name == names.itemList;
        else if (t.group == USER_DATA)
            here = !names.userData.isEmpty() && t.name == names.userData;
        else if (t.group == FREE_FORM && (t.id == key || t.id.endsWith('/' + key))) {
            *why = QStringLiteral("the tag %1 is a free-form iTunes tag, which cannot be rewritten without changing "
                                  "its form")
                       .arg(key);
            // Refuses the whole key, even when an earlier tag in the list had already given a
            // target.
            return {};
        }
        // Several tags can share group and name; one target is enough, since it is written once
        // for all of them.
        const QString target = t.group + ':' + t.name;
        if (here && !targets.contains(target))
            targets << target;
    }
    if (!targets.isEmpty())
        return targets;
    // A tag the file does not hold yet: where ffmpeg would read it.
    const QString home = quickTime && !names.userData.isEmpty() ? USER_DATA : ITEM_LIST;
    // For "title" a new tag goes to UserData:Title in a MOV and to ItemList:Title in an MP4.
    // "album_artist" has no user-data name and goes to the item list in both; "make" has no
    // item-list name, so an MP4 refuses it.
    const QString name = home == USER_DATA ? names.userData : names.itemList;
    if (name.isEmpty()) {
        *why = QStringLiteral("the tag %1 cannot be added to this kind of file").arg(key);
        return {};
    }
    return {home + ':' + name};
}

namespace {

// ExifTool's arguments for the tag edits (every key but "cover"), the
// tags they write and the edits as ffmpeg reads them back.
struct TagEdits {
    QStringList args;
    QStringList targets;
    OrderedMapT<QString> written;
};

// The edits of `edits` to the file holding tagsIn; false, with why, when
// one cannot be written in its form.
bool tagEdits(const QList<Mp4Tag> &tagsIn, const OrderedMapT<QString> &edits, bool quickTime, TagEdits *out,
              QString *why)
{
    // Stops at the first key that cannot be written and leaves *out partly filled, so the caller
    // must drop it on false. The cover is skipped because it needs a file argument of its own.
    for (const QString &key : edits.keys()) {
        if (key == QLatin1String("cover"))
            continue;
        out->written.insert(key, edits.value(key));
        const QStringList to = mp4TagTargets(tagsIn, key, quickTime, why);
        if (to.isEmpty())
            return false;
        // Each target gets the same value: "title" set to "Foo" can give "-ItemList:Title#=Foo"
        // and "-UserData:Title#=Foo". With an empty value ExifTool deletes the tag.
        for (const QString &t : to) {
            // "#": the value as it is, as ffmpeg shows it
            out->args << QLatin1Char('-') + t + QStringLiteral("#=") + edits.value(key);
            out->targets << t;
        }
    }
    return true;
}

// The cover as ExifTool takes it, in *picture in the folder work: JPEG and
// PNG pictures as they are, others made PNG; under a plain name, as
// ExifTool reads "%" in a name as a pattern. Why not, or "".
QString coverPicture(const QString &cover, const JournaledTempDir &work, QString *picture)
{
    // The content decides, not the extension: the first stream must be a video stream, which is
    // how ffprobe reports still pictures.
    const MediaProbe pic = probeMedia(cover);
    if (!pic.ok || pic.streams.isEmpty() || pic.streams.first().type != QLatin1String("video"))
        return QStringLiteral("not a picture: ") + cover;
    if (!work.isValid())
        return QStringLiteral("no temporary folder: ") + work.errorString();
    const QString codec = pic.streams.first().codec;
    // "mjpeg" is ffprobe's codec name for a JPEG picture.
    if (codec == QLatin1String("mjpeg") || codec == QLatin1String("png")) {
        *picture = QDir(work.path()).filePath(codec == QLatin1String("png") ? QStringLiteral("cover.png")
                                                                            : QStringLiteral("cover.jpg"));
        if (!QFile::copy(cover, *picture))
            return QStringLiteral("cannot read the cover ") + cover;
        return {};
    }
    *picture = QDir(work.path()).filePath(QStringLiteral("cover.png"));
    // "-frames:v 1" takes a single frame, so an animated picture becomes one still cover.
    const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                             QStringLiteral("-i"), argPath(cover), QStringLiteral("-frames:v"),
                                             QStringLiteral("1"), *picture});
    if (!r.ok() || QFileInfo(*picture).size() <= 0)
        return QStringLiteral("the cover cannot be made a PNG picture: ") + r.describe();
    return {};
}

// ExifTool's run with args from source into out, a new file; why it wrote
// nothing, or "". *err: what it said on standard error.
QString runExifTool(QStringList args, const QString &source, const QString &out, const QString &logPrefix,
                    QString *err)
{
    // ExifTool writes a new file only.
    QFile::remove(out);
    // Given from its own folder: ExifTool reads "%" in the whole "-o" path
    // as a pattern (the caller's temporary name has none).
    args << QStringLiteral("-o") << QStringLiteral("./") + QFileInfo(out).fileName() << QFileInfo(source).absoluteFilePath();
    logInfo(logPrefix + (QStringList{EXIFTOOL} + args).join(' '));
    ProcOptions opt;
    // Both the "./" output name and the cover's relative path in args are resolved from this
    // folder; the source is absolute and does not depend on it.
    opt.workingDir = QFileInfo(out).absolutePath();
    opt.outputs << out;
    const ProcResult r = runProcess(EXIFTOOL, args, opt);
    *err = r.err.isEmpty() ? QString() : failureReason(reportText(r.err));
    if (!r.ok())
        return QStringLiteral("ExifTool ") + r.describe() + (err->isEmpty() ? QString() : QStringLiteral(": ") + *err);
    // A normal exit code is not enough: a missing file also has size 0 here and is reported with
    // whatever ExifTool said.
    if (QFileInfo(out).size() <= 0)
        return QStringLiteral("ExifTool wrote no file") + (err->isEmpty() ? QString() : QStringLiteral(": ") + *err);
    return {};
}

} // namespace

// source and out must be different files, because out is removed before ExifTool reads source. A
// failed check can leave a complete but rejected file at out, so the caller may use it only when
// "" is returned.
QString writeMp4Tags(const QString &source, const QString &out, const OrderedMapT<QString> &edits,
                     const QString &cover, const QString &logPrefix)
{
    bool quickTime = false;
    isMp4Family(source, &quickTime);
    // The state before the edit is taken here, for choosing the targets and for the comparison at
    // the end.
    const MediaProbe in = probeMedia(source);
    if (!in.ok)
        return QStringLiteral("cannot read ") + source + QStringLiteral(": ") + in.error;
    QString why;
    const auto tagsIn = readMp4Tags(source, &why);
    if (!tagsIn)
        return QStringLiteral("cannot read the tags of ") + source + QStringLiteral(": ") + why;
    TagEdits tags;
    if (!tagEdits(*tagsIn, edits, quickTime, &tags, &why))
        return why;
    // One "-q": warnings (a tag ExifTool cannot write) stay on standard error.
    QStringList args{QStringLiteral("-q"), QStringLiteral("-api"), QStringLiteral("LargeFileSupport=1")};
    args << tags.args;

    // Declared outside the cover block so that it lives until ExifTool has read the picture.
    // Whether the folder is valid matters only when there is a cover.
    JournaledTempDir work(QDir::tempPath(), QStringLiteral("cover"), QStringLiteral("katmp"));
    qint64 coverBytes = 0;
    if (!cover.isEmpty()) {
        QString picture;
        if (const QString bad = coverPicture(cover, work, &picture); !bad.isEmpty())
            return bad;
        // Measured on the prepared picture, not on the given cover: a WebP converted to PNG has
        // another size, and checkResult looks for the size that was embedded.
        coverBytes = QFileInfo(picture).size();
        // Read from where ExifTool runs, so the user's folder is not in it.
        args << QStringLiteral("-ItemList:CoverArt<=") + QDir(QFileInfo(out).absolutePath()).relativeFilePath(picture);
        // Marks the cover as changed on purpose, so the check does not ask for the old one.
        tags.targets << ITEM_LIST + QStringLiteral(":CoverArt");
    }
    QString err;
    if (const QString failed = runExifTool(args, source, out, logPrefix, &err); !failed.isEmpty())
        return failed;
    const QString check = checkResult(in, *tagsIn, out, tags.written, tags.targets, coverBytes);
    // ExifTool can end well and still have warned about a tag it did not write; that warning often
    // explains the failed check, so it is added.
    if (!check.isEmpty() && !err.isEmpty())
        return check + QStringLiteral(" (ExifTool: ") + err + ')';
    return check;
}

QString writeMp4TagsInPlace(InPlaceEdit &edit, const OrderedMapT<QString> &edits, const QString &cover,
                            const QString &logPrefix)
{
    // ExifTool reads the target and writes to the edit's own path, so the target keeps its content
    // until commit.
    const QString why = writeMp4Tags(edit.target(), edit.path(), edits, cover, logPrefix);
    if (!why.isEmpty())
        return why + QStringLiteral("; nothing was changed");
    return edit.commit() ? QString() : edit.errorString();
}
