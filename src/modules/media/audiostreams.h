// What the audio reader found of a file's streams, and how an audio job
// picks the stream it takes from them.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

// What the audio reader found of a file's streams, for the jobs that map
// them: the audio stream a job takes (the default, else the first), the
// attached pictures and whether any video stream is there. Not `known`:
// nothing was read, and a job asks ffprobe itself.
struct AudioStreams {
    bool known = false;
    int audio = -1;                      // stream index, -1 when there is no audio
    QList<QPair<int, QString>> pictures; // attached pictures: (index, codec name)
    bool hasVideo = false;               // any video stream, a picture or not
    // Of the audio stream taken; 0 or "" when not known.
    int sampleRate = 0;
    int channels = 0;
    QString layout;                      // ffmpeg's name: "mono", "stereo", "5.1(side)"
    qint64 bitRate = 0;                  // bits per second (the file's when the stream does not say)
    bool tagsInStream = false;           // Ogg: the tags are the audio stream's comments
    bool operator==(const AudioStreams &) const = default;
};

// The streams a job maps: those given when known, else one ffprobe run's.
AudioStreams knownOrProbed(const QString &path, const AudioStreams &given);
// The stream a job takes as its audio, as an ffmpeg stream specifier
// without the input number: "<index>", or "a:0" when not known.
QString streamSpecOf(const AudioStreams &choice);
