// Joining video clips into one: the frame, rate and depth they share, the
// filter graph that fits each clip to it, and the check that every clip
// reached the output.
#include "modules/videos.h"
#include "modules/media/videopicture.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/core/jsontext.h"
#include "modules/media.h"
#include "modules/media/probe.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

QSize mergeFrameSize(const ItemList &items)
{
    int width = 0, height = 0;
    for (const ItemPtr &it : items) {
        const QSize shown = it->video->shownSize();
        if (shown.width() > width) {
            width = shown.width();
            height = shown.height();
        }
    }
    if (width <= 0 || height <= 0)
        return {1920, 1080};
    return {(width + 1) / 2 * 2, (height + 1) / 2 * 2};
}

QString mergeFrameRate(const ItemList &items)
{
    double rate = 0;
    for (const ItemPtr &it : items)
        if (it->video->frameRate > rate && it->video->frameRate <= 1000)
            rate = it->video->frameRate;
    if (rate <= 0)
        return QStringLiteral("30");
    rate = std::min(rate, 60.0);
    return QString::number(rate, 'f', 3);
}

QString mergeFilter(const ItemList &items, QSize size, const QString &rate, const QString &encoder)
{
    const QString w = QString::number(size.width()), h = QString::number(size.height());
    // One depth for every clip: 10 bits when one has more than 8 and the
    // encoder takes them. HDR clips keep their curve only when every clip
    // has the same one; else they are tone-mapped to BT.709 like the rest.
    bool deep = false, oneHdr = !items.isEmpty();
    for (const ItemPtr &it : items) {
        deep = deep || deepPicture(*it->video);
        oneHdr = oneHdr && it->video->hdr() && it->video->transfer == items.first()->video->transfer;
    }
    deep = deep && takesTenBits(encoder);
    const QString depth = deep ? QStringLiteral("format=yuv420p10le") : QStringLiteral("format=yuv420p");
    QString graph, joins;
    for (int i = 0; i < items.size(); ++i) {
        const QString n = QString::number(i);
        const VideoProps &v = *items[i]->video;
        const QString format = v.hdr() && !(deep && oneHdr) ? toneMapFilter(v) + ',' + depth : depth;
        // Fitted to the frame as it is shown (its sample aspect ratio
        // applied), from the clip's start: a picture that starts late
        // holds its first frame until then.
        graph += QStringLiteral("[%1:V:0]fps=%2:start_time=0,scale='round(min(%3,%4*dar)/2)*2':'round(min(%4,%3/dar)/2)*2',"
                                "pad=%3:%4:(ow-iw)/2:(oh-ih)/2,setsar=1,%5[v%1];")
                     .arg(n, rate, w, h, format);
        // One sample rate and layout for every branch; a clip without sound
        // gets one sample of silence, which the concat filter pads to the
        // end of the picture (so the clip lasts as long as its picture
        // really does), and sound that starts late silence before it.
        if (items[i]->video->hasAudio)
            graph += QStringLiteral("[%1:a:0]aresample=48000:async=1:first_pts=0,"
                                    "aformat=sample_fmts=fltp:channel_layouts=stereo[a%1];")
                         .arg(n);
        else
            graph += QStringLiteral("anullsrc=r=48000:cl=stereo,atrim=end_sample=1,aformat=sample_fmts=fltp[a%1];")
                         .arg(n);
        joins += QStringLiteral("[v%1][a%1]").arg(n);
    }
    return graph + joins + QStringLiteral("concat=n=%1:v=1:a=1[v][a]").arg(items.size());
}

namespace {

// Every clip of a merge can be read and has a picture, and one without
// sound a known length; false, logged, at the first that does not.
bool mergeInputsUsable(const ItemList &items)
{
    if (items.isEmpty()) {
        logError(QStringLiteral("Merge video: no input files"));
        return false;
    }
    for (const ItemPtr &it : items) {
        // A clip that cannot be read says so before any other check.
        if (const QString why = mediaUnreadable(it->inPath); !why.isEmpty()) {
            logError(QStringLiteral("Merge video: cannot read ") + it->inPath + QStringLiteral(": ") + why);
            return false;
        }
        if (!it->video->hasVideo) {
            logError(QStringLiteral("Merge video: no video stream in ") + it->inPath);
            return false;
        }
        if (!it->video->hasAudio && it->video->duration <= 0) {
            logError(QStringLiteral("Merge video: the length of a clip without sound is unknown: ") + it->inPath);
            return false;
        }
    }
    return true;
}

// The merge's ffmpeg arguments, logged.
QStringList mergeArgs(const ItemList &items, const QString &outPath)
{
    // The verbose level makes the concat filter say where each clip ends.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("verbose")};
    for (const ItemPtr &it : items)
        args << QStringLiteral("-i") << argPath(it->inPath);
    const QSize size = mergeFrameSize(items);
    logInfo(QStringLiteral("Merge video scale width: %1, height: %2").arg(size.width()).arg(size.height()));
    const QStringList encoder = videoEncoderArgs(outPath);
    args << QStringLiteral("-filter_complex") << mergeFilter(items, size, mergeFrameRate(items), encoder.value(1))
         << QStringLiteral("-map") << QStringLiteral("[v]") << QStringLiteral("-map") << QStringLiteral("[a]") << encoder;
    args << argPath(outPath) << QStringLiteral("-hide_banner");
    logInfo(QStringLiteral("Merge video command: ") + (QStringList{FFMPEG} + args).join(' '));
    return args;
}

} // namespace

bool mergeVideo(const ItemList &items, const QString &outPath, const PercentFunc &func)
{
    const QString name = QStringLiteral("Merge video");
    logInfo(QStringLiteral("Start merge video files"));
    if (!mergeInputsUsable(items))
        return false;
    const QStringList args = mergeArgs(items, outPath);

    qint64 allDuration = 0;
    QStringList paths;
    QList<double> wants;
    for (const ItemPtr &it : items) {
        allDuration += qint64(it->video->duration);
        paths << it->inPath;
        // What the merge takes of a clip: its picture and sound.
        wants << (it->video->avDuration > 0 ? it->video->avDuration : it->video->duration);
    }
    logInfo(QStringLiteral("Merge video all duration: ") + QString::number(allDuration));
    FFmpegProgress progress(double(allDuration), false);
    ProcResult r;
    const bool ok = runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        return mergeHoldsEveryInput(name, paths, wants, {}, reportText(r.err), written, progress.written());
    });
    if (r.started)
        logInfo(QStringLiteral("Merge video return code: ") + QString::number(r.exitCode)
                + QStringLiteral(", out file exist: ") + (QFileInfo::exists(outPath) ? QStringLiteral("True") : QStringLiteral("False")));
    return ok;
}
