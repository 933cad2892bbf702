// Animated GIFs of a range of a video: a palette run, then the GIF's run.
#include "modules/media/videoEdit.h"
#include "modules/media/videoEdit_p.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

GifPasses gifPasses(const QString &inFile, const QString &palette, const QString &out, const QString &start,
                    const QString &end, const QString &fps, const QString &width, const QString &height)
{
    // A side of -1 follows the picture as it is shown (its sample aspect
    // ratio applied): a GIF's pixels are square.
    QString w = width, h = height;
    if (h.toInt() < 0 && w.toInt() > 0)
        h = QStringLiteral("round(ow/dar)");
    else if (w.toInt() < 0 && h.toInt() > 0)
        w = QStringLiteral("round(oh*dar)");
    const QString scale = QStringLiteral("fps=") + fps + QStringLiteral(",scale=") + w + ':' + h
                          + QStringLiteral(":flags=lanczos,setsar=1");
    // The seek and the end stand before the input, so only the range is
    // decoded. The palette is written and read as one plain PNG file
    // ("-update", "png_pipe"), never as a numbered sequence.
    const QStringList input{QStringLiteral("-nostdin"), QStringLiteral("-ss"), start, QStringLiteral("-to"), end,
                            QStringLiteral("-i"), argPath(inFile)};
    GifPasses p;
    p.palette = input
                + QStringList{QStringLiteral("-vf"), scale + QStringLiteral(",palettegen"), QStringLiteral("-update"),
                              QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-y"),
                              argPath(palette)};
    p.gif = input
            + QStringList{QStringLiteral("-f"), QStringLiteral("png_pipe"), QStringLiteral("-i"), argPath(palette),
                          QStringLiteral("-lavfi"), QStringLiteral("[0:v]") + scale + QStringLiteral("[x];[x][1:v]paletteuse"),
                          QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("gif"),
                          QStringLiteral("-y"), argPath(out)};
    return p;
}

bool gifHasPicture(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(13); // signature and screen descriptor
    if (head.size() < 13 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return false;
    const uchar flags = uchar(head[10]);
    qint64 pos = 13 + ((flags & 0x80) ? 3 * (qint64(1) << ((flags & 7) + 1)) : 0);
    const qint64 size = f.size();
    // Extension blocks up to the first image descriptor.
    while (pos < size && f.seek(pos)) {
        char c = 0, label = 0;
        if (!f.getChar(&c))
            return false;
        if (uchar(c) == 0x2C)
            return pos + 10 <= size;
        if (uchar(c) != 0x21 || !f.getChar(&label))
            return false;
        pos += 2;
        for (;;) {
            char len = 0;
            if (!f.seek(pos) || !f.getChar(&len))
                return false;
            pos += 1 + uchar(len);
            if (len == 0)
                break;
        }
    }
    return false;
}

namespace {

// Why a GIF run found nothing to write: the input cannot be read, has no
// video track, or the range starts after its end; "" when none of these.
QString gifInputProblem(const QString &inFile, const QString &start, qint64 from)
{
    const MediaProbe probe = probeMedia(inFile);
    if (!probe.ok)
        return QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + probe.error;
    if (!probe.hasVideoTrack())
        return QStringLiteral("no video track in ") + inFile;
    if (probe.duration > 0 && double(from) >= probe.duration)
        return QStringLiteral("the range starts at ") + start + QStringLiteral(", after the end of ") + inFile
               + QStringLiteral(" (%1 s)").arg(probe.duration);
    return {};
}

// The range start..end in seconds; nothing (and logged why) when a time
// cannot be read, inFile cannot be read or the range has no length.
std::optional<QPair<qint64, qint64>> gifRange(const QString &prefix, const QString &inFile, const QString &start,
                                              const QString &end)
{
    qint64 from = 0, to = 0;
    try {
        from = time2second(start);
        to = time2second(end);
    } catch (const std::exception &e) {
        logError(prefix + QStringLiteral("bad time range ") + start + QStringLiteral(" - ") + end + QStringLiteral(": ")
                 + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    // A file that cannot be read says so before the range is judged.
    if (const QString why = unreadableReason(inFile); !why.isEmpty()) {
        logError(prefix + QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    if (to <= from) {
        const QString why = mediaUnreadable(inFile);
        logError(prefix
                 + (why.isEmpty() ? QStringLiteral("the range ") + start + QStringLiteral(" - ") + end
                                        + QStringLiteral(" has no length")
                                  : QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + why));
        return std::nullopt;
    }
    return QPair<qint64, qint64>{from, to};
}

// Growing percentages over both runs of a GIF, each run mapped to its part.
class GifProgress {
public:
    explicit GifProgress(const PercentFunc &func) : m_func(func) {}
    // A run's percentages as base + p * span / 100.
    PercentFunc part(int base, int span)
    {
        return PercentFunc([this, base, span](int p) {
            const int v = base + int(qint64(p) * span / 100);
            if (v > m_last && m_func) {
                m_last = v;
                m_func(v);
            }
        });
    }

private:
    const PercentFunc &m_func;
    int m_last = 0;
};

// The palette's run; the lines of its report that are not status lines go
// to *lines.
ProcResult runPalettePass(const QString &name, const QStringList &args, const QString &palette, double seconds,
                          const PercentFunc &report, QStringList *lines)
{
    FFmpegProgress progress(seconds, false);
    ProcOptions opts;
    opts.lines = ProcOptions::Lines::Stderr;
    opts.onLine = ffmpegLineSink(name, progress, report, lines);
    opts.outputs = {palette};
    return runProcess(FFMPEG, args, opts);
}

// Why the palette's run made no palette: the input's problem when it has
// one, else what ffmpeg said.
QString paletteFailure(const ProcResult &first, const QStringList &report, const QString &inFile,
                       const QString &start, qint64 from)
{
    QString why = gifInputProblem(inFile, start, from);
    if (why.isEmpty()) {
        const QString reason = failureReason(report.join('\n'));
        why = (first.ok() ? QStringLiteral("ffmpeg made no palette for ") + inFile
                          : QStringLiteral("the palette of ") + inFile + QStringLiteral(" failed (") + first.describe()
                                + ')')
              + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    return why;
}

// The last line of a GIF run, with its outcome.
bool gifFinished(const ProcResult &r, bool ok, const QString &outFile)
{
    logInfo(QStringLiteral("Video to gif return code: ") + QString::number(r.exitCode)
            + QStringLiteral(", out file exist: ") + boolText(ok && QFileInfo::exists(outFile)));
    return ok;
}

// What every step of one GIF job knows of it.
struct GifJob {
    QString name;
    QString prefix;     // of its log lines
    QString inFile;
    QString outFile;
    QString start;      // as given
    qint64 from = 0;    // start and length of the range, seconds
    double seconds = 0;
};

// The palette's run; false (logged why) when it made no palette.
bool makePalette(const GifJob &job, const QStringList &args, const QString &palette, const PercentFunc &report)
{
    QStringList lines;
    const ProcResult first = runPalettePass(job.name, args, palette, job.seconds, report, &lines);
    if (!first.started) {
        logError(job.prefix + QStringLiteral("cannot start ") + FFMPEG + QStringLiteral(": ") + first.describe());
        return false;
    }
    if (!first.ok() || QFileInfo(palette).size() <= 0) {
        logError(job.prefix + paletteFailure(first, lines, job.inFile, job.start, job.from));
        return gifFinished(first, false, job.outFile);
    }
    return true;
}

// The GIF's run into tmp, which takes outFile's name once it holds a
// picture.
bool writeGif(const GifJob &job, const QStringList &args, SideFile &tmp, const PercentFunc &report)
{
    // A GIF counts once it holds a picture. The input is probed only when a
    // run fails, to say why: a good run costs no more than its two runs.
    const OutputCheck hasPicture = [&](const QString &written) {
        if (gifHasPicture(written))
            return true;
        logError(job.prefix + QStringLiteral("ffmpeg wrote no picture for ") + job.inFile);
        if (const QString why = gifInputProblem(job.inFile, job.start, job.from); !why.isEmpty())
            logError(job.prefix + why);
        return false;
    };
    FFmpegProgress gifProgress(job.seconds, false);
    ProcResult r;
    bool ok = runFFmpegJob(job.name, args, tmp.path(), gifProgress, report, &r, hasPicture);
    if (!r.started)
        return false;
    if (ok && !tmp.commit()) {
        logError(job.prefix + tmp.errorString());
        ok = false;
    }
    return gifFinished(r, ok, job.outFile);
}

} // namespace

bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height, const PercentFunc &func)
{
    GifJob job{QStringLiteral("Video to gif"), {}, inFile, outFile, start};
    job.prefix = job.name + QStringLiteral(": ");
    const std::optional<QPair<qint64, qint64>> range = gifRange(job.prefix, inFile, start, end);
    if (!range)
        return false;
    job.from = range->first;
    job.seconds = double(range->second - range->first);

    // Written aside and renamed over outFile once complete; the palette is
    // a journaled temporary file beside it.
    SideFile tmp(outFile);
    const QFileInfo outInfo(outFile);
    JournaledTemp palette(outInfo.absolutePath(), py::stem(outInfo.fileName()) + QStringLiteral(".png"),
                          QStringLiteral("katmp"));
    if (!tmp.isValid() || !palette.isValid()) {
        logError(job.prefix + (tmp.isValid() ? palette.errorString() : tmp.errorString()));
        return false;
    }
    const GifPasses passes = gifPasses(inFile, palette.path(), tmp.path(), start, end, fps, width, height);
    // The palette's run counts to 40, the GIF's from there to 100.
    GifProgress progress(func);
    return makePalette(job, passes.palette, palette.path(), progress.part(0, 40))
           && writeGif(job, passes.gif, tmp, progress.part(40, 60));
}
