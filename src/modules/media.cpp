/*
 * Runs ffprobe and ffmpeg as child processes and turns their text output into stream lists,
 * durations and argument lists. probeMedia() is the base: mediaUnreadable() judges its result, and
 * throwIfUnreadable() turns that verdict into an exception. streamCopyArgs() takes a probe made
 * earlier and prepares arguments for a later ffmpeg run, so the probe must describe the same input
 * file. For play time, mediaSeconds() takes the container's figure and turns to the slower
 * measureDuration() when ffprobe's warnings call that figure an estimate.
 */
#include "modules/media.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/jsontext.h"
#include "modules/core/journal.h"
#include "modules/media/probe.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <stdexcept>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

// Lets ffmpeg write to a temporary file and moves it over `target` after a good run, so a failed
// run leaves an existing target as it was. `argsBeforeOutput` must be complete except for the
// output path, which is appended last. `result` must not be null.
void writePictureAside(const QStringList &argsBeforeOutput, const QString &target, ProcResult *result)
{
    SideFile side(target);
    // Without a temporary file (a folder we cannot write), ffmpeg gets the
    // target itself and fails or writes it as it would.
    const QString out = side.isValid() ? side.path() : target;
    ProcOptions opts;
    opts.outputs = {out};
    *result = runProcess(FFMPEG, argsBeforeOutput + QStringList{argPath(out)}, opts);
    // The size is checked as well as the exit state, because ffmpeg can end with success without
    // having written a picture; an empty file must not replace the target.
    if (side.isValid() && result->ok() && QFileInfo(side.path()).size() > 0 && !side.commit(IfTaken::Replace))
        logError(QStringLiteral("Write picture: ") + side.errorString());
}

bool hasMediaContent(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        return false;
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.started)
        return true; // no way to look inside: its size has to do
    bool ok = false;
    // ffprobe prints "N/A" when it knows no duration. That fails to parse, so such a file counts
    // as having no content.
    const double seconds = reportText(r.out).trimmed().toDouble(&ok);
    return r.ok() && ok && seconds > 0;
}

// ---- probing ----------------------------------------------------------------

int MediaProbe::count(const QString &type) const
{
    // Streams that isPicture() accepts are left out here and counted by pictures(), so no stream
    // is counted by both.
    int n = 0;
    for (const MediaStream &s : streams)
        if (s.type == type && !s.isPicture())
            ++n;
    return n;
}

int MediaProbe::pictures() const
{
    int n = 0;
    for (const MediaStream &s : streams)
        n += s.isPicture() ? 1 : 0;
    return n;
}

// Reads ffprobe's JSON into a MediaProbe. Check `ok` before using the rest: if reading stops
// halfway, the fields filled so far stay in the result next to `error`.
MediaProbe probeMedia(const QString &path)
{
    MediaProbe p;
    const auto doc = probeFormatAndStreams(path, &p.error);
    if (!doc)
        return p;
    try {
        const auto format = doc->value("format", nlohmann::ordered_json::object());
        if (format.is_object()) {
            bool ok = false;
            // Goes through text because ffprobe writes the duration as a JSON string, such as
            // "12.345". A missing, unparsable, infinite or negative value becomes 0, which stands
            // for unknown.
            const double d = jsonText(format.value("duration", nlohmann::ordered_json())).toDouble(&ok);
            p.duration = ok && std::isfinite(d) && d > 0 ? d : 0;
            const auto tags = format.value("tags", nlohmann::ordered_json::object());
            if (tags.is_object())
                for (const auto &[k, v] : tags.items())
                    p.tags.append({QString::fromStdString(k), jsonText(v)});
        }
        const auto streams = doc->value("streams", nlohmann::ordered_json::array());
        for (const auto &s : streams) {
            if (!s.is_object())
                continue;
            MediaStream m;
            // A missing index gives 0, but one that is not a number makes value() throw, which
            // ends the whole probe through the catch below.
            m.index = s.value("index", 0);
            m.type = jsonText(s.value("codec_type", nlohmann::ordered_json()));
            m.codec = jsonText(s.value("codec_name", nlohmann::ordered_json()));
            const auto disp = s.value("disposition", nlohmann::ordered_json::object());
            m.attachedPic = disp.is_object() && disp.value("attached_pic", 0) == 1;
            m.sampleRate = jsonText(s.value("sample_rate", nlohmann::ordered_json())).toInt();
            const auto tags = s.value("tags", nlohmann::ordered_json::object());
            if (tags.is_object())
                for (const auto &[k, v] : tags.items()) {
                    // Containers differ in the case of tag names, so "FILENAME" and "filename"
                    // must both match. The container's own tags above keep their case.
                    const QString key = QString::fromStdString(k).toLower();
                    if (key == QLatin1String("filename"))
                        m.filename = jsonText(v);
                    else if (key == QLatin1String("mimetype"))
                        m.mimetype = jsonText(v);
                }
            p.streams.append(m);
        }
        // Set last, so that an exception anywhere above cannot leave a half-read probe marked as
        // good.
        p.ok = true;
    } catch (const std::exception &e) {
        p.error = QStringLiteral("unreadable probe output: ") + QString::fromUtf8(e.what());
    }
    return p;
}

// Returns the reason why `path` cannot be used, or an empty string when it can. A file that probes
// well but holds no stream is refused too.
QString mediaUnreadable(const QString &path)
{
    // Checked before ffprobe opens it: a pipe would keep ffprobe waiting.
    const QString refusal = unreadableReason(path);
    if (!refusal.isEmpty())
        return refusal;
    const MediaProbe probe = probeMedia(path);
    if (!probe.ok)
        return probe.error.isEmpty() ? QStringLiteral("ffprobe could not read it") : probe.error;
    if (probe.streams.isEmpty())
        return QStringLiteral("ffprobe found no stream in it");
    return {};
}

void throwIfUnreadable(const QString &path)
{
    if (const QString why = mediaUnreadable(path); !why.isEmpty())
        throw std::runtime_error(why.toStdString());
}

// Tells tags that the muxer writes by itself from tags that describe the content. Case is ignored,
// so "ENCODER" matches.
bool containerOwnTag(const QString &key)
{
    static const QStringList own{QStringLiteral("encoder"), QStringLiteral("major_brand"),
                                 QStringLiteral("minor_version"), QStringLiteral("compatible_brands")};
    return own.contains(key.toLower());
}

// Goes by the extension alone, in any case, so it also works for an output file that does not
// exist yet.
bool isMatroska(const QString &path)
{
    const QString ext = py::splitext(path).second.toLower();
    return ext == QLatin1String(".mkv") || ext == QLatin1String(".mka") || ext == QLatin1String(".webm");
}

namespace {
// Picks the extension for a picture copied out of a container. A known extension in the stream's
// own file name wins, so "cover.PNG" gives ".png"; otherwise the codec decides, and anything
// unlisted becomes ".jpg".
QString pictureExt(const MediaStream &s)
{
    const QString fromName = py::splitext(s.filename).second.toLower();
    static const QStringList known{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                   QStringLiteral(".webp"), QStringLiteral(".gif"), QStringLiteral(".bmp")};
    if (known.contains(fromName))
        return fromName;
    if (s.codec == QLatin1String("png"))
        return QStringLiteral(".png");
    if (s.codec == QLatin1String("webp"))
        return QStringLiteral(".webp");
    if (s.codec == QLatin1String("gif"))
        return QStringLiteral(".gif");
    if (s.codec == QLatin1String("bmp"))
        return QStringLiteral(".bmp");
    return QStringLiteral(".jpg");
}
} // namespace

// Builds the mapping arguments for a stream copy; `drop` holds input stream indexes. Matroska
// keeps pictures as attachments, so they are taken out of the mapping and attached again from
// files. With video 0, audio 1 and cover 2 going to .mkv, the result is "-map 0 -map -0:2" plus
// one -attach, and outStreams ends at 3.
StreamCopy streamCopyArgs(const QString &inPath, const MediaProbe &probe, const QString &outPath,
                          const QString &workDir, const QList<int> &drop)
{
    StreamCopy c;
    const bool mkv = isMatroska(outPath);
    // Has to come first: it selects all streams, and the negative maps that follow take single
    // ones away again.
    c.args << QStringLiteral("-map") << QStringLiteral("0");
    QList<MediaStream> reattach;
    for (const MediaStream &s : probe.streams) {
        const bool dropped = s.type == QLatin1String("data") || drop.contains(s.index);
        const bool asAttachment = !dropped && mkv && s.isPicture();
        if (dropped || asAttachment)
            c.args << QStringLiteral("-map") << QStringLiteral("-0:%1").arg(s.index);
        else
            ++c.outStreams;
        if (asAttachment)
            reattach.append(s);
    }
    // A second pass, because ffmpeg numbers attachments after the mapped streams: outStreams must
    // be final for those before an attachment can get its index.
    for (const MediaStream &s : reattach) {
        // The returned arguments name this file, so `workDir` must last until the final ffmpeg run
        // is over. The stream index keeps several pictures apart.
        const QString file = QDir(workDir).filePath(QStringLiteral("picture%1%2").arg(s.index).arg(pictureExt(s)));
        // The picture's bytes are copied, not encoded again. "-update 1" makes image2 write to one
        // plain file name instead of expecting a numbered series.
        const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                                 QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath),
                                                 QStringLiteral("-map"), QStringLiteral("0:%1").arg(s.index),
                                                 QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                                                 QStringLiteral("image2"), QStringLiteral("-update"),
                                                 QStringLiteral("1"), file});
        if (!r.ok() || QFileInfo(file).size() <= 0) {
            // The arguments are incomplete at this point, so callers must look at `error` before
            // using them.
            c.error = QStringLiteral("cannot copy out the picture of stream %1 (%2)").arg(s.index).arg(r.describe());
            return c;
        }
        // Addresses the attachment by its output index. In the example above that is 2, the count
        // of streams kept so far.
        const QString spec = QStringLiteral("-metadata:s:%1").arg(c.outStreams);
        c.args << QStringLiteral("-attach") << file << spec
               << QStringLiteral("mimetype=") + (s.mimetype.isEmpty() ? QStringLiteral("image/jpeg") : s.mimetype)
               << spec << QStringLiteral("filename=") + (s.filename.isEmpty() ? py::name(file) : s.filename);
        ++c.outStreams;
    }
    return c;
}

// Writes seconds with at most three decimals and no trailing zeros: 1.5004 gives "1.5" and 90
// gives "90".
QString secondsText(double seconds)
{
    QString t = QString::number(std::round(seconds * 1000) / 1000, 'f', 3);
    // The text always has a point and three decimals here, so the loop stops at the point at the
    // latest and the zeros of "100" survive.
    while (t.endsWith('0'))
        t.chop(1);
    if (t.endsWith('.'))
        t.chop(1);
    // A tiny negative value such as -0.0001 rounds to "-0.000", which the trimming turns into
    // "-0".
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

// Gives the play time as the latest packet end minus the container's start time, or 0 when it
// cannot be told. With a start of 0.5 and a last packet at 10.48 lasting 0.02, the result is 10.
double measureDuration(const QString &path)
{
    // Every packet's time and length, read without decoding; the play time
    // ends where the last packet of any stream ends.
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("packet=pts_time,dts_time,duration_time:format=start_time"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.ok())
        return 0;
    double end = 0;
    bool any = false;
    double start = 0;
    const QStringList lines = reportText(r.out).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList f = line.trimmed().split(',');
        // Packet lines have several fields, so a line with a single one is the start time. If it
        // reads "N/A", start stays 0.
        if (f.size() == 1) {
            // the format section's start time comes last
            bool ok = false;
            const double v = f[0].toDouble(&ok);
            if (ok && std::isfinite(v))
                start = v;
            continue;
        }
        bool okPts = false, okDts = false, okDur = false;
        const double pts = f.value(0).toDouble(&okPts);
        const double dts = f.value(1).toDouble(&okDts);
        const double len = f.value(2).toDouble(&okDur);
        // Presentation time is preferred and decoding time stands in for it. A packet with neither
        // becomes NAN and is skipped below.
        const double at = okPts ? pts : okDts ? dts : NAN;
        if (!std::isfinite(at))
            continue;
        // Packets arrive in file order, with streams interleaved and frames possibly reordered, so
        // the last line need not end last. The first usable packet sets the end directly instead
        // of competing with the initial 0.
        end = any ? std::max(end, at + (okDur ? len : 0)) : at + (okDur ? len : 0);
        any = true;
    }
    const double seconds = end - start;
    return any && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

double mediaSeconds(const QString &path)
{
    // Asks for warnings, not just errors, because estimatesDuration() reads them from the error
    // output.
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.ok())
        return 0;
    if (estimatesDuration(reportText(r.err))) {
        // Slow on long files, since every packet is read, hence done only for estimates. If it
        // yields 0, the estimate is still used below.
        const double measured = measureDuration(path);
        if (measured > 0)
            return measured;
    }
    bool ok = false;
    const double seconds = reportText(r.out).trimmed().toDouble(&ok);
    return ok && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}
