// Writing an audio file's tags and cover: ffmpeg rewrites the file into a
// checked copy (Ogg and Opus covers as picture comments); MP4 files go to
// ExifTool.

#include "modules/audios.h"

#include "modules/functions.h"
#include "modules/core/inplace.h"
#include "modules/core/jsontext.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"
#include "modules/media/exifmeta.h"
#include "modules/media/mp4tags.h"
#include "modules/media/probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

enum class TagHome { Container, OggStream, Id3Adts, Mp4 };

TagHome tagHomeOf(const QString &path, bool oggDocument)
{
    const QString ext = py::splitext(path).second.toLower();
    if (oggDocument || ext == QStringLiteral(".ogg") || ext == QStringLiteral(".oga") || ext == QStringLiteral(".opus"))
        return TagHome::OggStream;
    if (ext == QStringLiteral(".aac"))
        return TagHome::Id3Adts;
    if (ext == QStringLiteral(".m4a") || ext == QStringLiteral(".m4b") || ext == QStringLiteral(".mp4"))
        return TagHome::Mp4;
    return TagHome::Container;
}

int streamsOfType(const nlohmann::ordered_json &doc, const char *type)
{
    int n = 0;
    for (const auto &st : doc.value("streams", nlohmann::ordered_json::array()))
        if (st.is_object() && st.value("codec_type", std::string()) == type)
            ++n;
    return n;
}

// The first picture stream of a probe document, when there is one.
std::optional<nlohmann::ordered_json> pictureStream(const nlohmann::ordered_json &doc)
{
    for (const auto &st : doc.value("streams", nlohmann::ordered_json::array()))
        if (st.is_object() && st.value("codec_type", std::string()) == "video")
            return st;
    return std::nullopt;
}

// Vorbis comments given more than once ("ARTIST=A", "ARTIST=B"), as
// "name (A; B)"; ffmpeg would merge them into one. Nothing (and why) when
// the file's comments cannot be read.
std::optional<QStringList> repeatedComments(const QString &path, QString *why)
{
    const ProcResult r = runProcess(EXIFTOOL, {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"),
                                               QStringLiteral("-Vorbis:all"), QFileInfo(path).absoluteFilePath()});
    if (!r.ok()) {
        *why = QStringLiteral("ExifTool ") + runFailure(r);
        return std::nullopt;
    }
    const auto listed = parseExifToolJson(r.out, why);
    if (!listed)
        return std::nullopt;
    QStringList repeated;
    for (const auto &[key, value] : listed->items()) {
        if (!value.is_array())
            continue;
        QStringList values;
        for (const auto &v : value)
            values << jsonText(v);
        repeated << QString::fromStdString(key).section(':', -1) + QStringLiteral(" (")
                        + values.join(QStringLiteral("; ")) + ')';
    }
    return repeated;
}

std::optional<QString> valueOf(const OrderedMapT<QString> &tags, const QString &key)
{
    for (const QString &k : tags.keys())
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return tags.value(k);
    return std::nullopt;
}

bool anyValue(const OrderedMapT<QString> &tags, const QString &value)
{
    for (const QString &k : tags.keys())
        if (tags.value(k) == value)
            return true;
    return false;
}

// The tags the rewritten file does not carry as they should: an edited tag
// without its new value, or another tag of the input gone. A key renamed by
// the container is fine when the value survives.
QStringList lostTags(const OrderedMapT<QString> &before, const OrderedMapT<QString> &edits,
                     const OrderedMapT<QString> &after)
{
    QStringList lost;
    for (const QString &key : edits.keys()) {
        const QString value = edits.value(key);
        const auto now = valueOf(after, key);
        if (value.isEmpty()) {
            if (now && !now->isEmpty())
                lost << key;
        } else if (!(now && *now == value) && !anyValue(after, value)) {
            lost << key;
        }
    }
    for (const QString &key : before.keys()) {
        if (containerOwnTag(key) || valueOf(edits, key))
            continue;
        const QString value = before.value(key);
        const auto now = valueOf(after, key);
        if (!(now && *now == value) && !(value.isEmpty() || anyValue(after, value)))
            lost << key;
    }
    return lost;
}

// A FLAC picture block (the form Ogg files carry their cover in).
QByteArray pictureBlock(const QByteArray &image, const QString &mime, int width, int height, quint32 type,
                        const QString &description)
{
    QByteArray block;
    auto u32 = [&](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        block.append(b, 4);
    };
    const QByteArray m = mime.toLatin1();
    const QByteArray d = description.toUtf8();
    u32(type);
    u32(quint32(m.size()));
    block += m;
    u32(quint32(d.size()));
    block += d;
    u32(quint32(std::max(width, 0)));
    u32(quint32(std::max(height, 0)));
    u32(24);
    u32(0);
    u32(quint32(image.size()));
    block += image;
    return block;
}

QString mimeOf(const QByteArray &image)
{
    if (image.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (image.startsWith("\xff\xd8"))
        return QStringLiteral("image/jpeg");
    if (image.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    return {};
}

// Width and height of a PNG or JPEG picture; 0 when not found.
QPair<int, int> pictureSize(const QByteArray &img)
{
    auto be16 = [&](int at) { return (uchar(img[at]) << 8) | uchar(img[at + 1]); };
    auto be32 = [&](int at) { return (be16(at) << 16) | be16(at + 2); };
    if (img.startsWith("\x89PNG") && img.size() >= 24)
        return {be32(16), be32(20)};
    if (img.startsWith("\xff\xd8")) {
        int i = 2;
        while (i + 9 < img.size()) {
            if (uchar(img[i]) != 0xff) {
                ++i;
                continue;
            }
            const int marker = uchar(img[i + 1]);
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
                return {be16(i + 7), be16(i + 5)};
            i += 2 + be16(i + 2);
        }
    }
    return {0, 0};
}

// The picture type a reader gave as a comment ("Cover (front)" is 3).
quint32 pictureType(const QString &comment)
{
    static const QStringList names{
        QStringLiteral("Other"), QStringLiteral("32x32 pixels 'file icon' (PNG only)"), QStringLiteral("Other file icon"),
        QStringLiteral("Cover (front)"), QStringLiteral("Cover (back)"), QStringLiteral("Leaflet page"),
        QStringLiteral("Media (e.g. label side of CD)"), QStringLiteral("Lead artist/lead performer/soloist"),
        QStringLiteral("Artist/performer"), QStringLiteral("Conductor"), QStringLiteral("Band/Orchestra"),
        QStringLiteral("Composer"), QStringLiteral("Lyricist/text writer"), QStringLiteral("Recording Location"),
        QStringLiteral("During recording"), QStringLiteral("During performance"),
        QStringLiteral("Movie/video screen capture"), QStringLiteral("A bright coloured fish"),
        QStringLiteral("Illustration"), QStringLiteral("Band/artist logotype"), QStringLiteral("Publisher/Studio logotype")};
    const int i = names.indexOf(comment);
    return i < 0 ? 3u : quint32(i);
}

// One line of an ffmetadata file: the characters it gives a meaning escaped.
QString ffmetadataEscape(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n')
            out += '\\';
        out += c;
    }
    return out;
}

void logTagError(const QString &text)
{
    logError(QStringLiteral("Error setting audio metadata: ") + text);
}

// False, logged, when rewriting the file's tags with ffmpeg would lose
// something: a comment given twice (ffmpeg keeps one value), a data track
// (camera telemetry, time codes: not copied).
bool rewriteKeepsAll(const QString &target, TagHome home, const nlohmann::ordered_json &before)
{
    if (home == TagHome::OggStream || py::splitext(target).second.toLower() == QStringLiteral(".flac")) {
        QString why;
        const auto repeated = repeatedComments(target, &why);
        if (!repeated) {
            logTagError(QStringLiteral("cannot read the comments of ") + target + QStringLiteral(": ") + why);
            return false;
        }
        if (!repeated->isEmpty()) {
            logTagError(QStringLiteral("the file gives a tag more than once, which this editor would merge "
                                       "into one value; nothing was changed: ")
                        + repeated->join(QStringLiteral(", ")));
            return false;
        }
    }
    if (const int data = streamsOfType(before, "data"); data > 0) {
        logTagError(QStringLiteral("the file holds %1 data track(s) (such as telemetry or time codes) that "
                                   "rewriting its tags would lose; nothing was changed")
                        .arg(data));
        return false;
    }
    return true;
}

// The picture block an Ogg file gets as its cover comment: the new cover,
// else the cover the file has (a tag-only edit keeps it); empty for none.
// False, logged, when the cover cannot be read.
bool oggPictureBlock(const QString &target, const nlohmann::ordered_json &before, const QString &cover, QByteArray *block)
{
    if (!cover.isEmpty()) {
        QFile f(cover);
        const QByteArray image = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (image.isEmpty() || mimeOf(image).isEmpty()) {
            logTagError(QStringLiteral("the cover is not a PNG, JPEG or GIF picture: ") + cover);
            return false;
        }
        const auto [w, h] = pictureSize(image);
        *block = pictureBlock(image, mimeOf(image), w, h, 3, {});
        return true;
    }
    const auto pic = pictureStream(before);
    if (!pic)
        return true;
    const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                             argPath(target), QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                             QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                                             QStringLiteral("image2pipe"), QStringLiteral("-")});
    if (!r.ok() || r.out.isEmpty()) {
        logTagError(QStringLiteral("cannot read the cover to keep it: ") + r.describe());
        return false;
    }
    const auto tags = pic->value("tags", nlohmann::ordered_json::object());
    const QString comment = QString::fromStdString(tags.value("comment", std::string()));
    const QString title = QString::fromStdString(tags.value("title", std::string()));
    QString mime = mimeOf(r.out);
    if (mime.isEmpty())
        mime = QStringLiteral("image/") + QString::fromStdString(pic->value("codec_name", std::string()));
    *block = pictureBlock(r.out, mime, pic->value("width", 0), pic->value("height", 0), pictureType(comment), title);
    return true;
}

// A temporary ffmetadata file that gives the picture block (too long for
// one command-line argument); null, logged, when it cannot be written.
std::unique_ptr<JournaledTemp> coverMetadataFile(const QByteArray &block)
{
    auto metaFile = std::make_unique<JournaledTemp>(QDir::tempPath(), QStringLiteral("meta.txt"), QStringLiteral("katmp"));
    QFile f(metaFile->path());
    const QByteArray text = ";FFMETADATA1\nMETADATA_BLOCK_PICTURE="
                            + ffmetadataEscape(QString::fromLatin1(block.toBase64())).toLatin1() + '\n';
    if (!metaFile->isValid() || !f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
        logTagError(QStringLiteral("cannot write the cover's metadata file: ")
                    + (metaFile->isValid() ? f.errorString() : metaFile->errorString()));
        return nullptr;
    }
    return metaFile;
}

// ffmpeg's options for the copy's streams: the audio with its cover (new or
// kept) and every other stream the format holds. *metaFile gets an Ogg
// cover's metadata file; *oggPicture says one is given.
bool streamArgs(const QString &target, TagHome home, const nlohmann::ordered_json &before, const QString &cover,
                QStringList *args, std::unique_ptr<JournaledTemp> *metaFile, bool *oggPicture)
{
    if (home == TagHome::OggStream) {
        // Ogg files carry their cover as a comment.
        QByteArray block;
        if (!oggPictureBlock(target, before, cover, &block))
            return false;
        if (!block.isEmpty()) {
            *metaFile = coverMetadataFile(block);
            if (!*metaFile)
                return false;
            *args << QStringLiteral("-f") << QStringLiteral("ffmetadata") << QStringLiteral("-i") << (*metaFile)->path()
                  << QStringLiteral("-map_metadata") << QStringLiteral("1");
            *oggPicture = true;
        }
        *args << QStringLiteral("-map") << QStringLiteral("0:a");
    } else if (!cover.isEmpty()) {
        // Every stream is kept; data streams (the chapter track of MP4 files)
        // are rebuilt by the muxer from the chapters.
        *args << QStringLiteral("-i") << argPath(cover) << QStringLiteral("-map") << QStringLiteral("0")
              << QStringLiteral("-map") << QStringLiteral("-0:v?") << QStringLiteral("-map") << QStringLiteral("-0:d?")
              << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-disposition:v")
              << QStringLiteral("attached_pic");
    } else {
        *args << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-map") << QStringLiteral("-0:d?");
    }
    return true;
}

// ffmpeg's options for the tags and how the copy writes them.
QStringList tagArgs(const QString &tmpPath, TagHome home, const OrderedMapT<QString> &edits)
{
    QStringList args;
    // ID3v2.3, the version most players and file browsers read.
    if (tmpPath.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
        args << QStringLiteral("-id3v2_version") << QStringLiteral("3");
    // ADTS streams carry their tags in an ID3v2 tag.
    if (home == TagHome::Id3Adts)
        args << QStringLiteral("-write_id3v2") << QStringLiteral("1");
    args << QStringLiteral("-c") << QStringLiteral("copy");
    const QString metaOption = home == TagHome::OggStream ? QStringLiteral("-metadata:s:a:0") : QStringLiteral("-metadata");
    for (const QString &key : edits.keys())
        args << metaOption << key + '=' + edits.value(key);
    return args;
}

// The rewritten file holds the audio, the cover and every tag it should;
// *lost gets the tags the format could not keep.
bool rewriteChecksOut(const QString &tmpPath, TagHome home, const nlohmann::ordered_json &before, bool newCover,
                      bool wantsPicture, const OrderedMapT<QString> &edits, QStringList *lost)
{
    if (QFileInfo(tmpPath).size() <= 0) {
        logTagError(QStringLiteral("ffmpeg wrote an empty file"));
        return false;
    }
    QString probeWhy;
    const auto after = probeFormatAndStreams(tmpPath, &probeWhy);
    if (!after) {
        logTagError(QStringLiteral("the rewritten file cannot be read: ") + probeWhy);
        return false;
    }
    const int inAudio = streamsOfType(before, "audio");
    const int outAudio = streamsOfType(*after, "audio");
    const int expectedAudio = home == TagHome::OggStream ? std::min(inAudio, 1) : inAudio;
    if (outAudio < 1 || outAudio != expectedAudio) {
        logTagError(QStringLiteral("the rewritten file does not check out (audio streams: %1, before: %2)")
                        .arg(outAudio)
                        .arg(inAudio));
        return false;
    }
    if (wantsPicture && streamsOfType(*after, "video") < 1) {
        // ffmpeg may leave out a picture the format cannot hold and still succeed
        logTagError(QStringLiteral("the new cover is not in the rewritten file"));
        return false;
    }
    const int picturesBefore = int(streamsOfProbe(before).pictures.size());
    const int pictures = int(streamsOfProbe(*after).pictures.size());
    if (!newCover && pictures != picturesBefore) {
        logTagError(QStringLiteral("the rewritten file holds %1 cover pictures instead of %2").arg(pictures).arg(picturesBefore));
        return false;
    }
    *lost = lostTags(tagsOfProbe(before), edits, tagsOfProbe(*after));
    return lost->isEmpty();
}

// Runs ffmpeg with `args`, which end with the output file.
bool runTagRewrite(const QStringList &args)
{
    logInfo(QStringLiteral("Set audio meta command: ") + (QStringList{FFMPEG} + args).join(' '));
    const ProcResult r = runProcess(FFMPEG, args);
    if (!r.started) {
        logError(QStringLiteral("FFmpeg not found: ") + r.describe());
        return false;
    }
    if (!r.ok()) {
        logError(QStringLiteral("Call error: ") + runFailure(r));
        return false;
    }
    return true;
}

// The edits of an editor's record: every entry but "cover".
OrderedMapT<QString> tagEdits(const OrderedMapT<QString> &editMeta)
{
    OrderedMapT<QString> edits;
    for (const QString &key : editMeta.keys())
        if (key != QStringLiteral("cover"))
            edits.insert(key, editMeta.value(key));
    return edits;
}

// MP4 files: ExifTool edits the atoms in place, every tag in its form.
bool writeMp4Edit(InPlaceEdit &edit, const OrderedMapT<QString> &edits, const QString &cover)
{
    const QString failure = writeMp4TagsInPlace(edit, edits, cover, QStringLiteral("Set audio meta command: "));
    if (!failure.isEmpty())
        logTagError(failure);
    return failure.isEmpty();
}

// Writes the file with its new tags and cover through ffmpeg to the edit's
// temporary file, and checks the copy; false, logged, when it does not
// check out.
bool rewriteWithFFmpeg(const InPlaceEdit &edit, TagHome home, const nlohmann::ordered_json &before,
                       const OrderedMapT<QString> &edits, const QString &cover)
{
    const QString target = edit.target();
    const QString tmpPath = edit.path();
    QStringList args{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                     argPath(target)};
    std::unique_ptr<JournaledTemp> metaFile;
    bool oggPicture = false;
    if (!streamArgs(target, home, before, cover, &args, &metaFile, &oggPicture))
        return false;
    args << tagArgs(tmpPath, home, edits) << tmpPath;

    QStringList lost;
    const bool newCover = !cover.isEmpty();
    if (!runTagRewrite(args) || !rewriteChecksOut(tmpPath, home, before, newCover, newCover || oggPicture, edits, &lost)) {
        if (!lost.isEmpty())
            logTagError(QStringLiteral("the file format cannot keep these tags, nothing was changed: ") + lost.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

} // namespace

bool setAudioMeta(const QString &inFile, const OrderedMapT<QString> &editMeta, const QString &cover)
{
    if (!QFileInfo(inFile).isFile()) {
        logTagError(QStringLiteral("no such file: ") + inFile);
        return false;
    }
    // The real file (a link is followed), rewritten through a temporary file
    // that is put in place only once it is complete and checked.
    InPlaceEdit edit(inFile);
    if (!edit.isValid()) {
        logTagError(edit.errorString());
        return false;
    }
    const QString target = edit.target();
    QString why;
    const auto before = probeFormatAndStreams(target, &why);
    if (!before) {
        logTagError(QStringLiteral("cannot read ") + target + QStringLiteral(": ") + why);
        return false;
    }
    const TagHome home = tagHomeOf(target, tagsInStream(*before));
    const OrderedMapT<QString> edits = tagEdits(editMeta);
    if (home == TagHome::Mp4)
        return writeMp4Edit(edit, edits, cover);
    if (!rewriteKeepsAll(target, home, *before) || !rewriteWithFFmpeg(edit, home, *before, edits, cover))
        return false;
    if (!edit.commit()) {
        logTagError(edit.errorString());
        return false;
    }
    return true;
}
