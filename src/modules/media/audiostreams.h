// How an audio job picks the stream it takes from a file's streams.
#pragma once

#include "modules/core/item.h"

#include <QString>

// The streams a job maps: those given when known, else one ffprobe run's.
AudioStreams knownOrProbed(const QString &path, const AudioStreams &given);
// The stream a job takes as its audio, as an ffmpeg stream specifier
// without the input number: "<index>", or "a:0" when not known.
QString streamSpecOf(const AudioStreams &choice);
