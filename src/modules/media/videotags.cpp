// Container tags of a video: which can be edited, and their edits (ExifTool
// for MP4-family files, else an ffmpeg stream copy).
#include "modules/media/videoEdit.h"

#include "modules/functions.h"
#include "modules/core/inplace.h"
#include "modules/media/mp4tags.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

bool nativeMovTag(const QString &name, bool quickTime)
{
    static const QStringList common{
        QStringLiteral("major_brand"), QStringLiteral("minor_version"), QStringLiteral("compatible_brands"),
        QStringLiteral("creation_time"), QStringLiteral("encoder"), QStringLiteral("title"), QStringLiteral("artist"),
        QStringLiteral("album"), QStringLiteral("date"), QStringLiteral("comment"), QStringLiteral("genre"),
        QStringLiteral("copyright"), QStringLiteral("location"), QStringLiteral("location-eng"),
        QStringLiteral("timecode")};
    static const QStringList mp4{
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("grouping"),
        QStringLiteral("lyrics"), QStringLiteral("description"), QStringLiteral("synopsis"), QStringLiteral("show"),
        QStringLiteral("episode_id"), QStringLiteral("network"), QStringLiteral("keywords"),
        QStringLiteral("episode_sort"), QStringLiteral("season_number"), QStringLiteral("media_type"),
        QStringLiteral("hd_video"), QStringLiteral("gapless_playback"), QStringLiteral("compilation"),
        QStringLiteral("track"), QStringLiteral("disc")};
    static const QStringList mov{QStringLiteral("make"), QStringLiteral("model")};
    return common.contains(name) || (quickTime ? mov : mp4).contains(name);
}

namespace {

// The tag of that name (any letter case: Matroska writes names in capitals).
std::optional<QString> findTag(const QList<QPair<QString, QString>> &tags, const QString &name)
{
    for (const auto &[k, v] : tags)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

// Every tag of the file, none offered for editing.
VideoTagClasses noneEditable(const MediaProbe &orig)
{
    VideoTagClasses out;
    for (const auto &t : orig.tags)
        out.nonEditable << t.first;
    return out;
}

// What a one-second stream copy of videoFile without its tags reads as:
// the tags its muxer writes by itself. Nothing (logged why) when no copy
// could be made. One second is enough: those tags do not depend on the
// length, and a large video is not copied whole.
std::optional<MediaProbe> muxerWrites(const QString &prefix, const QString &videoFile)
{
    const JournaledTemp probeFile(QDir::tempPath(), QStringLiteral("probe") + py::splitext(videoFile).second,
                                  QStringLiteral("katmp"));
    const QString tmp = probeFile.path();
    if (tmp.isEmpty()) {
        logError(prefix + QStringLiteral("no temporary file: ") + probeFile.errorString());
        return std::nullopt;
    }
    const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                             QStringLiteral("-y"), QStringLiteral("-i"), argPath(videoFile),
                                             QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-c"),
                                             QStringLiteral("copy"), QStringLiteral("-t"), QStringLiteral("1"), tmp});
    const MediaProbe stripped = r.ok() ? probeMedia(tmp) : MediaProbe{};
    rmFile(tmp);
    if (!stripped.ok) {
        logError(prefix + QStringLiteral("cannot copy ") + videoFile + QStringLiteral(" (") + r.describe()
                 + QStringLiteral(")") + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + failureReason(reportText(r.err), 3)));
        return std::nullopt;
    }
    return stripped;
}

// MP4 files: their tags as ExifTool lists them (none, logged, when it
// cannot); nothing for other files.
std::optional<QList<Mp4Tag>> mp4TagsToClassify(const QString &prefix, const QString &videoFile, bool *quickTime)
{
    if (!isMp4Family(videoFile, quickTime))
        return std::nullopt;
    QString error;
    std::optional<QList<Mp4Tag>> atoms = readMp4Tags(videoFile, &error);
    if (!atoms) {
        logError(prefix + QStringLiteral("cannot read the tags of ") + videoFile + QStringLiteral(": ") + error);
        atoms = QList<Mp4Tag>();
    }
    return atoms;
}

} // namespace

VideoTagClasses classifyVideoMeta(const QString &videoFile)
{
    const QString prefix = QStringLiteral("Classify video meta: ");
    const MediaProbe orig = probeMedia(videoFile);
    if (!orig.ok) {
        logError(prefix + QStringLiteral("cannot read ") + videoFile + QStringLiteral(": ") + orig.error);
        return {};
    }
    if (orig.tags.isEmpty())
        return {};
    // Nothing known of what a rewrite keeps: nothing is offered for editing.
    const std::optional<MediaProbe> stripped = muxerWrites(prefix, videoFile);
    if (!stripped)
        return noneEditable(orig);
    // MP4 files: only the tags ExifTool can write in their own form.
    bool quickTime = false;
    const std::optional<QList<Mp4Tag>> atoms = mp4TagsToClassify(prefix, videoFile, &quickTime);
    VideoTagClasses out;
    QString error;
    for (const auto &[name, value] : orig.tags) {
        // Matroska writes the names back in capitals.
        bool fixed = findTag(stripped->tags, name).has_value();
        if (atoms && !fixed)
            fixed = mp4TagTargets(*atoms, name, quickTime, &error).isEmpty();
        (fixed ? out.nonEditable : out.editable) << name;
    }
    return out;
}

namespace {

// Puts the checked temporary file in place.
bool replaceInput(InPlaceEdit &tmp, QString *error)
{
    if (tmp.commit())
        return true;
    *error = tmp.errorString();
    return false;
}

// A QuickTime file whose tags all sit in its user data, as ffmpeg's muxer
// writes them, without pictures or data tracks: ffmpeg rewrites it as it
// was (ExifTool would mark its texts as English ones).
bool ffmpegKeepsMovTags(const QString &path, const MediaProbe &in, const OrderedMapT<QString> &editMeta, bool newCover)
{
    bool quickTime = false;
    if (!isMp4Family(path, &quickTime) || !quickTime || newCover || in.pictures() > 0
        || in.count(QStringLiteral("data")) > 0)
        return false;
    for (const auto &t : in.tags)
        if (!nativeMovTag(t.first, true))
            return false;
    for (const QString &k : editMeta.keys())
        if (k != QLatin1String("cover") && !nativeMovTag(k, true))
            return false;
    QString why;
    const auto tags = readMp4Tags(path, &why);
    if (!tags)
        return false;
    for (const Mp4Tag &t : *tags)
        if (t.group != QLatin1String("UserData"))
            return false;
    return true;
}

// What a tag rewrite must show: why it does not check out, or "".
QString checkRewrite(const MediaProbe &in, const MediaProbe &out, const QList<int> &dropped, bool newCover,
                     const OrderedMapT<QString> &editMeta)
{
    if (!out.ok)
        return QStringLiteral("the rewritten file cannot be read: ") + out.error;
    for (const QString &type : {QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("subtitle"),
                                QStringLiteral("attachment")}) {
        if (out.count(type) != in.count(type))
            return QStringLiteral("%1 streams: %2, before: %3").arg(type).arg(out.count(type)).arg(in.count(type));
    }
    const int pictures = in.pictures() - int(dropped.size()) + (newCover ? 1 : 0);
    if (out.pictures() != pictures)
        return QStringLiteral("pictures: %1, expected: %2").arg(out.pictures()).arg(pictures);
    for (const auto &[name, value] : in.tags) {
        if (containerOwnTag(name))
            continue;
        bool edited = false;
        for (const QString &k : editMeta.keys())
            edited = edited || k.compare(name, Qt::CaseInsensitive) == 0;
        if (edited)
            continue;
        const std::optional<QString> got = findTag(out.tags, name);
        if (!got)
            return QStringLiteral("the tag %1 was lost").arg(name);
        if (*got != value)
            return QStringLiteral("the tag %1 changed").arg(name);
    }
    for (const QString &k : editMeta.keys()) {
        if (k == QLatin1String("cover"))
            continue;
        const QString want = editMeta.value(k);
        const std::optional<QString> got = findTag(out.tags, k);
        if (want.isEmpty() ? (got && !got->isEmpty()) : got != want)
            return QStringLiteral("the tag %1 was not written").arg(k);
    }
    return {};
}

void logVideoTagError(const QString &text)
{
    logError(QStringLiteral("Error setting video metadata: ") + text);
}

// MP4 files: ExifTool edits the atoms in place, every stream and every tag
// in its form.
bool setMp4VideoTags(const QString &target, const OrderedMapT<QString> &editMeta, const QString &cover)
{
    InPlaceEdit tmp(target);
    const QString why = tmp.isValid()
                            ? writeMp4TagsInPlace(tmp, editMeta, cover, QStringLiteral("Set video meta command: "))
                            : tmp.errorString();
    if (!why.isEmpty())
        logVideoTagError(why);
    return why.isEmpty();
}

// A new cover goes only into Matroska files, and must be a picture; *pic
// gets its probe. False, logged, when it cannot be used.
bool probeNewCover(const QString &inFile, bool mkv, const QString &cover, MediaProbe *pic)
{
    if (!mkv) {
        logVideoTagError(QStringLiteral("this kind of file takes no cover: ") + inFile);
        return false;
    }
    *pic = probeMedia(cover);
    if (!pic->ok || pic->streams.isEmpty() || pic->streams.first().type != QLatin1String("video")) {
        logVideoTagError(QStringLiteral("not a picture: ") + cover);
        return false;
    }
    return true;
}

// The file's cover pictures, which a new cover takes the place of.
QList<int> coverStreams(const MediaProbe &in)
{
    QList<int> covers;
    for (const MediaStream &s : in.streams)
        if (s.isPicture() && py::stem(s.filename).compare(QStringLiteral("cover"), Qt::CaseInsensitive) == 0)
            covers << s.index;
    return covers;
}

// Matroska: the new cover as an attachment with its own type and name,
// the output's stream `stream`.
QStringList coverAttachArgs(const QString &cover, const MediaProbe &pic, int stream)
{
    static const QHash<QString, QPair<QString, QString>> types{
        {QStringLiteral("mjpeg"), {QStringLiteral("image/jpeg"), QStringLiteral(".jpg")}},
        {QStringLiteral("png"), {QStringLiteral("image/png"), QStringLiteral(".png")}},
        {QStringLiteral("webp"), {QStringLiteral("image/webp"), QStringLiteral(".webp")}},
        {QStringLiteral("gif"), {QStringLiteral("image/gif"), QStringLiteral(".gif")}},
        {QStringLiteral("bmp"), {QStringLiteral("image/bmp"), QStringLiteral(".bmp")}},
    };
    const auto type = types.value(pic.streams.first().codec, {QStringLiteral("image/jpeg"), QStringLiteral(".jpg")});
    const QString spec = QStringLiteral("-metadata:s:%1").arg(stream);
    return {QStringLiteral("-attach"), argPath(cover), spec, QStringLiteral("mimetype=") + type.first, spec,
            QStringLiteral("filename=cover") + type.second};
}

// Runs ffmpeg with `args`, which end with the output file, and checks what
// it wrote: why it failed or does not check out, or "".
QString runVideoTagRewrite(const QStringList &args, const QString &output, const MediaProbe &in,
                           const QList<int> &dropped, bool newCover, const OrderedMapT<QString> &editMeta)
{
    logInfo(QStringLiteral("Set video meta command: ") + (QStringList{FFMPEG} + args).join(' '));
    const ProcResult r = runProcess(FFMPEG, args);
    if (!r.ok())
        return QStringLiteral("Command '") + FFMPEG + QStringLiteral("' returned ") + r.describe()
               + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + failureReason(reportText(r.err), 3));
    if (QFileInfo(output).size() <= 0)
        return QStringLiteral("ffmpeg wrote an empty file");
    return checkRewrite(in, probeMedia(output), dropped, newCover, editMeta);
}

// The file a tag edit of inFile rewrites (a link is followed) in *target,
// and its probe; nothing (logged why) when it is not there, cannot be
// edited in place or cannot be read.
std::optional<MediaProbe> probeTagTarget(const QString &inFile, QString *target)
{
    const QFileInfo inInfo(inFile);
    if (!inInfo.isFile()) {
        logVideoTagError(QStringLiteral("no such file: ") + inFile);
        return std::nullopt;
    }
    *target = inInfo.canonicalFilePath();
    const QString refusal = InPlaceEdit::refusal(*target);
    if (!refusal.isEmpty()) {
        logVideoTagError(refusal);
        return std::nullopt;
    }
    const MediaProbe in = probeMedia(*target);
    if (!in.ok) {
        logVideoTagError(QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + in.error);
        return std::nullopt;
    }
    return in;
}

// The ffmpeg arguments of a tag rewrite of target into output: every
// stream copied, the cover attached (coverArgs) and the edited tags set.
QStringList tagRewriteArgs(const QString &target, const StreamCopy &copy, const QStringList &coverArgs,
                           const OrderedMapT<QString> &editMeta, const QString &output)
{
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-i"), argPath(target)};
    args << copy.args << QStringLiteral("-c") << QStringLiteral("copy") << coverArgs;
    for (const QString &key : editMeta.keys()) {
        if (key == QLatin1String("cover"))
            continue;
        args << QStringLiteral("-metadata") << key + '=' + editMeta.value(key);
    }
    args << output;
    return args;
}

// Other files than MP4: ffmpeg copies every stream into a new file with
// the edited tags (and the new cover), which takes the input's place once
// it is checked.
bool rewriteVideoTags(const QString &inFile, const QString &target, const MediaProbe &in,
                      const OrderedMapT<QString> &editMeta, const QString &cover)
{
    const bool newCover = !cover.isEmpty();
    MediaProbe pic;
    if (newCover && !probeNewCover(inFile, isMatroska(target), cover, &pic))
        return false;
    const QList<int> dropped = newCover ? coverStreams(in) : QList<int>();

    JournaledTempDir work(QDir::tempPath(), QStringLiteral("attachments"), QStringLiteral("katmp"));
    // Renamed over the file where that changes nothing else about it, else
    // copied into it, so links, owner and inode stay.
    InPlaceEdit tmp(target);
    if (!tmp.isValid() || !work.isValid()) {
        logVideoTagError(tmp.isValid() ? work.errorString() : tmp.errorString());
        return false;
    }
    const StreamCopy copy = streamCopyArgs(target, in, target, work.path(), dropped);
    if (!copy.error.isEmpty()) {
        logVideoTagError(copy.error);
        return false;
    }
    const QStringList coverArgs = newCover ? coverAttachArgs(cover, pic, copy.outStreams) : QStringList();
    const QStringList args = tagRewriteArgs(target, copy, coverArgs, editMeta, tmp.path());
    QString why = runVideoTagRewrite(args, tmp.path(), in, dropped, newCover, editMeta);
    if (!why.isEmpty() || !replaceInput(tmp, &why)) {
        logVideoTagError(why);
        return false;
    }
    return true;
}

} // namespace

bool setVideoMeta(const QString &inFile, const OrderedMapT<QString> &editMeta, const QString &cover)
{
    QString target;
    const std::optional<MediaProbe> in = probeTagTarget(inFile, &target);
    if (!in)
        return false;
    if (isMp4Family(target) && !ffmpegKeepsMovTags(target, *in, editMeta, !cover.isEmpty()))
        return setMp4VideoTags(target, editMeta, cover);
    if (in->count(QStringLiteral("data")) > 0) {
        // Camera telemetry or a time code track would not be copied.
        logVideoTagError(QStringLiteral("the file holds %1 data track(s) (such as telemetry or time codes) that rewriting "
                                        "its tags would lose; nothing was changed")
                             .arg(in->count(QStringLiteral("data"))));
        return false;
    }
    return rewriteVideoTags(inFile, target, *in, editMeta, cover);
}
