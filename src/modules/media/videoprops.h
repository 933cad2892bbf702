// What the video reader found of a file, as the video jobs use it.
#pragma once

#include <QSize>
#include <QString>

#include <cmath>

// What the video reader found of a file: the picture size as stored, the
// rotation a player applies (0, 90, 180 or 270 degrees), the play time and
// which kinds of stream it holds.
struct VideoProps {
    int width = 0;
    int height = 0;
    int rotation = 0;
    double duration = 0;  // seconds, 0 when unknown
    double frameRate = 0; // average frames per second, 0 when unknown
    bool hasVideo = false;
    bool hasAudio = false;
    // The picture's samples and colour as ffprobe names them ("" when the
    // stream does not say).
    int bitDepth = 0; // bits per sample, 0 when unknown
    QString transfer{}; // color_transfer: "bt709", "smpte2084", ...
    QString primaries{};
    QString matrix{}; // color_space
    QString range{};  // color_range: "tv" or "pc"

    // A PQ or HLG picture.
    bool hdr() const { return transfer == QLatin1String("smpte2084") || transfer == QLatin1String("arib-std-b67"); }
    // Seconds the video and audio streams last, less the file's start time
    // (subtitles that end later do not count); 0 when no stream says.
    double avDuration = 0;
    // Seconds the video stream itself lasts, less the file's start time
    // (sound or subtitles that go on after it do not count); 0 when unknown.
    double pictureDuration = 0;
    // The shape of a stored pixel (sample aspect ratio); 1:1 when the
    // stream does not say.
    int sarNum = 1;
    int sarDen = 1;

    // The size a player shows: the width stretched by the sample aspect
    // ratio, then width and height swapped for 90 and 270.
    QSize shownSize() const
    {
        const int w = sarNum > 0 && sarDen > 0 && sarNum != sarDen
                          ? int(std::lround(double(width) * sarNum / sarDen))
                          : width;
        return rotation == 90 || rotation == 270 ? QSize(height, w) : QSize(w, height);
    }
    bool operator==(const VideoProps &) const = default;
};
