#include "modules/media/exifmeta.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "modules/functions.h"
#include "modules/core/inplace.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"

const QStringList IMG_READONLY_TAGS{
    "file name", "file size", "file type", "file type extension", "mime type", "jfif version", "exif byte order",
    "orientation", "x resolution", "y resolution", "resolution unit", "exposure time", "f number",
    "exposure program", "iso", "sensitivity type", "exif version", "components configuration",
    "shutter speed value", "aperture value", "exposure compensation", "max aperture value", "metering mode",
    "flash", "focal length", "sub sec time original", "sub sec time digitized", "flashpix version",
    "color space", "exif image width", "exif image height", "focal plane x resolution",
    "focal plane y resolution", "custom rendered", "exposure mode", "scene capture type", "saturation",
    "sharpness", "serial number", "lens info", "xmp toolkit", "camera profile", "version", "perspective scale",
    "parametric shadow split", "override look vignette", "parametric midtone split",
    "parametric highlight split", "texture", "has settings", "lens", "original document id", "instance id",
    "document id", "format", "look name", "derived from original document id", "derived from document id",
    "rights", "current iptc digest", "coded character set", "application record version", "object name",
    "digital creation time", "time created", "iptc digest", "image width", "image height",
    "encoding process", "bits per sample", "color components", "y cb cr sub sampling", "aperture",
    "image size", "megapixels", "scale factor35efl", "shutter speed", "date time created",
    "digital creation date time", "circle of confusion", "dof", "fov", "focal length35efl",
    "hyperfocal distance", "light value", "lens id", "category", "File Permissions"};

const QStringList FILE_PSEUDO_TAGS{
    "FileName", "Directory", "HardLink", "SymLink", "TestName", "FilePermissions", "FileModifyDate",
    "FileCreateDate", "FileUserID", "FileGroupID", "Geotag", "Geosync", "Geotime", "ForceWrite",
    "ZoneIdentifier", "XAttr*", "MDItem*"};

namespace {

QString noBlanks(QString s)
{
    return s.remove(QLatin1Char(' '));
}

bool isPseudoTag(const QString &name)
{
    for (const QString &p : FILE_PSEUDO_TAGS) {
        if (p.endsWith(QLatin1Char('*'))) {
            if (name.startsWith(p.chopped(1), Qt::CaseInsensitive))
                return true;
        } else if (name.compare(p, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Groups whose tags ExifTool works out itself rather than reads from the
// file's content.
bool isSystemGroup(const QString &group)
{
    static const QStringList groups{QStringLiteral("ExifTool"), QStringLiteral("File"), QStringLiteral("Composite"),
                                    QStringLiteral("System")};
    return groups.contains(group);
}

// A WebP picture by its content: "RIFF", a size, then "WEBP".
bool isWebp(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8) == "WEBP";
}

// The "[Group]" or "[Group:CopyN]" a listing row starts with, taken off
// the row; copy tells a copy that ExifTool lists only with "-a". "" for a
// row without a group.
QString takeGroup(QString *line, bool *copy)
{
    if (!line->startsWith(QLatin1Char('[')))
        return {};
    const qsizetype close = line->indexOf(QLatin1Char(']'));
    if (close <= 0)
        return {};
    QString group = line->mid(1, close - 1);
    *line = line->mid(close + 1);
    const qsizetype sep = group.indexOf(QLatin1Char(':'));
    if (sep >= 0) {
        *copy = group.mid(sep + 1).startsWith(QLatin1String("Copy"));
        group = group.left(sep);
    }
    return group;
}

} // namespace

OrderedMapT<QString> parseFileMeta(const QString &listing, QHash<QString, QString> *groups)
{
    OrderedMapT<QString> record;
    QSet<QString> fromSystem;
    // Rows of tags that ExifTool lists only with "-a" (a "CopyN" group).
    QSet<QString> fromCopy;
    for (QString line : listing.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        bool copy = false;
        const QString group = takeGroup(&line, &copy);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        const bool system = isSystemGroup(group);
        // File content never replaces a row that ExifTool made itself.
        if (!system && fromSystem.contains(key))
            continue;
        // Of one tag in several groups, the value ExifTool gives without
        // "-a" stays.
        if (!system && copy && record.contains(key) && !fromCopy.contains(key))
            continue;
        if (system)
            fromSystem.insert(key);
        if (copy && !system)
            fromCopy.insert(key);
        else
            fromCopy.remove(key);
        record.insert(key, value);
        if (groups)
            groups->insert(key, group);
    }
    return record;
}

std::optional<nlohmann::ordered_json> parseExifToolJson(const QByteArray &listing, QString *why)
{
    try {
        auto doc = nlohmann::ordered_json::parse(listing.toStdString());
        if (!doc.is_array() || doc.empty() || !doc[0].is_object())
            throw std::runtime_error("ExifTool's listing is not a list of files");
        return std::move(doc[0]);
    } catch (const std::exception &e) {
        *why = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

QSet<QString> parseWritableTags(const QString &listing)
{
    QSet<QString> readOnly;
    for (const QString &t : IMG_READONLY_TAGS)
        readOnly.insert(noBlanks(t.toLower()));
    QSet<QString> tags;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString &word : listing.split(space, Qt::SkipEmptyParts)) {
        if (readOnly.contains(word.toLower()) || isPseudoTag(word))
            continue;
        tags.insert(word);
    }
    return tags;
}

int SET_META_BASE_TIMEOUT_MS = 30000;

int setMetaTimeoutMs(qint64 bytes)
{
    const qint64 ms = SET_META_BASE_TIMEOUT_MS + std::max<qint64>(bytes, 0) / 4096;
    return int(std::min<qint64>(ms, 30LL * 60 * 1000));
}

namespace {
OrderedMapT<QString> getFileMeta(const QString &inPath, QHash<QString, QString> *groups);
} // namespace

OrderedMapT<QString> getFileMeta(const QString &inPath)
{
    // Group names tell the tags ExifTool makes from those read from the file.
    return getFileMeta(inPath, nullptr);
}

namespace {

// The listing with each row's group; family 4 marks the copies that
// ExifTool lists only with "-a".
OrderedMapT<QString> getFileMeta(const QString &inPath, QHash<QString, QString> *groups)
{
    const ProcResult r = runProcess(EXIFTOOL, {QStringLiteral("-a"), QStringLiteral("-G0:4"),
                                               QFileInfo(inPath).absoluteFilePath()});
    if (!r.started) {
        logError(QStringLiteral("Get file meta: ") + r.describe());
        return {};
    }
    return parseFileMeta(QString::fromUtf8(r.out), groups);
}

} // namespace

QSet<QString> getWritableTags()
{
    static QMutex mutex;
    static QHash<QString, QSet<QString>> cache;
    QMutexLocker lock(&mutex);
    const QString program = EXIFTOOL;
    if (cache.contains(program))
        return cache.value(program);

    const ProcResult r = runProcess(program, {QStringLiteral("-listw")});
    if (!r.started) {
        logError(QStringLiteral("Get writable tags: ") + r.describe());
        return {};
    }
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(r.out);
    if (decode.hasError()) {
        logError(QStringLiteral("Get writable tags: the list is not UTF-8 text"));
        return {};
    }
    QSet<QString> tags = parseWritableTags(text);
    if (r.ok() && !tags.isEmpty())
        cache.insert(program, tags);
    return tags;
}

QHash<QString, QSet<QString>> getWritableTagsOf(const QStringList &groups)
{
    static QMutex mutex;
    static QHash<QString, QSet<QString>> cache;
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QMutexLocker lock(&mutex);
    const QString program = EXIFTOOL;
    QStringList missing;
    for (const QString &g : groups)
        if (name.match(g).hasMatch() && !cache.contains(program + QLatin1Char('\n') + g) && !missing.contains(g))
            missing << g;
    // Each run reads all of ExifTool's tables (a second or more): side by side.
    std::vector<ProcResult> results(size_t(missing.size()));
    std::vector<std::thread> runs;
    for (qsizetype i = 0; i < missing.size(); ++i)
        runs.emplace_back([&, i] {
            results[size_t(i)] =
                runProcess(program, {QStringLiteral("-listw"), QLatin1Char('-') + missing[i] + QStringLiteral(":All")});
        });
    for (std::thread &t : runs)
        t.join();
    for (qsizetype i = 0; i < missing.size(); ++i) {
        const ProcResult &r = results[size_t(i)];
        if (!r.started || !r.ok())
            logError(QStringLiteral("Get writable tags: ") + r.describe());
        else
            cache.insert(program + QLatin1Char('\n') + missing[i], parseWritableTags(QString::fromUtf8(r.out)));
    }
    QHash<QString, QSet<QString>> out;
    for (const QString &g : groups)
        out.insert(g, cache.value(program + QLatin1Char('\n') + g));
    return out;
}

ImageUIMeta getImageUIMeta(const QString &inPath)
{
    ImageUIMeta m;
    QHash<QString, QString> groups;
    m.tags = getFileMeta(inPath, &groups);
    const QSet<QString> writable = getWritableTags();
    // Rows ExifTool works out itself are never written; the others only
    // where their group can hold them.
    auto candidate = [&](const QString &key) {
        return writable.contains(noBlanks(key)) && !isSystemGroup(groups.value(key));
    };
    QStringList asked;
    for (const QString &key : m.tags.keys())
        if (candidate(key) && !groups.value(key).isEmpty() && !asked.contains(groups.value(key)))
            asked << groups.value(key);
    const QHash<QString, QSet<QString>> byGroup = getWritableTagsOf(asked);
    for (const QString &key : m.tags.keys()) {
        const QString group = groups.value(key);
        const bool canWrite = candidate(key) && (group.isEmpty() || byGroup.value(group).contains(noBlanks(key)));
        const bool visible = key != QStringLiteral("ExifTool Version Number") && key != QStringLiteral("Directory");
        m.editMeta.insert(key, MetaValue{m.tags.value(key), canWrite, visible});
    }
    return m;
}

namespace {

const QString SET_META = QStringLiteral("Set meta: ");

// The real file behind inPath (writing the link's path would replace the
// link); "" (logged) when there is none or the user may not write it.
QString writableFile(const QString &inPath)
{
    const QFileInfo info(inPath);
    if (!info.exists() || !info.isFile()) {
        logError(SET_META + QStringLiteral("no such file: ") + inPath);
        return {};
    }
    const QString target = info.canonicalFilePath();
    const QFileInfo real(target);
    const auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!real.isWritable() || !(real.permissions() & anyWrite)) {
        logError(SET_META + QStringLiteral("the file is read-only: ") + target);
        return {};
    }
    return target;
}

// ExifTool's "-Name=value" arguments of the writes; nothing (logged) when
// a key is not a tag that may be written.
std::optional<QStringList> tagAssignments(const OrderedMapT<QString> &writes)
{
    QStringList assignments;
    static const QRegularExpression tagName(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_-]*$"));
    for (const QString &key : writes.keys()) {
        const QString name = noBlanks(key);
        if (!tagName.match(name).hasMatch() || isPseudoTag(name)) {
            logError(SET_META + QStringLiteral("not a tag that may be written: ") + key);
            return std::nullopt;
        }
        assignments << QLatin1Char('-') + name + QLatin1Char('=') + writes.value(key);
    }
    return assignments;
}

// How ExifTool runs for an edit: its arguments before the tags, its
// options, and for WebP (written in place) the file of its own it makes.
struct ExifToolRun {
    QStringList args;
    ProcOptions opt;
    bool inPlace = false;
    std::unique_ptr<JournaledTemp> exiftoolTemp;
};

// ExifTool only reads the file: it writes the edited copy to a temporary
// file of ours, which then takes the file's place (renamed over it, or
// copied into it with a backup for a file with other links, another owner
// or in a folder the user cannot write). ExifTool writes WebP only in
// place: it then edits a copy of the file in our temporary file, through a
// file of its own beside that copy, listed so that a kill leaves neither
// behind. False, logged, when the temporary files cannot be prepared.
bool prepareRun(InPlaceEdit &edit, const QString &target, ExifToolRun *run)
{
    run->inPlace = isWebp(target);
    run->opt.workingDir = QFileInfo(edit.path()).absolutePath();
    run->opt.timeoutMs = setMetaTimeoutMs(QFileInfo(target).size());
    // Given from its own folder: ExifTool reads "%" in the whole "-o" path
    // as a pattern, and the temporary file's own name has none.
    const QString tempName = QStringLiteral("./") + QFileInfo(edit.path()).fileName();
    if (run->inPlace) {
        if (!edit.copyOriginal()) {
            logError(SET_META + edit.errorString());
            return false;
        }
        run->exiftoolTemp = JournaledTemp::adopt(edit.path() + QStringLiteral("_exiftool_tmp"));
        if (!run->exiftoolTemp->isValid()) {
            logError(SET_META + run->exiftoolTemp->errorString());
            return false;
        }
        run->args << QStringLiteral("-overwrite_original") << tempName;
        run->opt.outputs << run->exiftoolTemp->path();
        return true;
    }
    // "-o" writes a new file only: the empty one made for the name goes.
    if (!QFile::remove(edit.path())) {
        logError(SET_META + QStringLiteral("cannot prepare the temporary file ") + edit.path());
        return false;
    }
    run->args << QStringLiteral("-o") << tempName << target;
    run->opt.outputs << edit.path();
    return true;
}

// ExifTool's own words: its errors and warnings, minor ones left out.
QStringList exifToolSaid(const QByteArray &err)
{
    QStringList said;
    for (const QString &line : QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("[minor]")))
            said << line.trimmed();
    }
    return said;
}

// "1 image files created" (or "updated", in place) when the copy holds the
// edit; "copied" or "unchanged" when ExifTool wrote no tag at all.
bool exifToolWrote(const ProcResult &r, bool inPlace)
{
    static const QRegularExpression updated(QStringLiteral("(^|\\n)\\s*1 image files updated"));
    return inPlace ? updated.match(r.outText()).hasMatch() : r.outText().contains(QLatin1String("image files created"));
}

// Why an edit that wrote no tag failed, with what ExifTool said.
QString noneWrittenReason(const OrderedMapT<QString> &writes, const QStringList &said)
{
    QString why = QStringLiteral("ExifTool wrote none of the tags to this file (") + writes.keys().join(QStringLiteral(", "))
                  + QStringLiteral(")");
    if (!said.isEmpty())
        why += QStringLiteral(": ") + said.join(QStringLiteral("; "));
    return why;
}

} // namespace

bool setMeta(const QString &inPath, const OrderedMapT<QString> &writes)
{
    const QString target = writableFile(inPath);
    if (target.isEmpty())
        return false;
    const auto assignments = tagAssignments(writes);
    if (!assignments)
        return false;
    InPlaceEdit edit(target);
    if (!edit.isValid()) {
        logError(SET_META + edit.errorString());
        return false;
    }
    ExifToolRun run;
    if (!prepareRun(edit, target, &run))
        return false;
    const ProcResult r = runProcess(EXIFTOOL, run.args + *assignments, run.opt);
    if (!r.started || r.timedOut) {
        logError(SET_META + r.describe());
        return false;
    }
    logInfo(QStringLiteral("Set meta return code: ") + QString::number(r.exitCode));
    const QStringList said = exifToolSaid(r.err);
    if (!r.ok()) {
        logError(SET_META + (said.isEmpty() ? r.describe() : said.join(QStringLiteral("; "))));
        return false;
    }
    if (!exifToolWrote(r, run.inPlace) || !QFileInfo(edit.path()).isFile()) {
        logError(SET_META + noneWrittenReason(writes, said) + QStringLiteral(": ") + target);
        return false;
    }
    if (!edit.commit()) {
        logError(SET_META + edit.errorString());
        return false;
    }
    return true;
}
