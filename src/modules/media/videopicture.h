// The picture rules that video conversion and merge share: depth and colour.
#pragma once

#include "modules/media/videoprops.h"

#include <QString>

// zscale's names for the input's colour; BT.2020 where an HDR stream does
// not say.
QString zscaleInput(const VideoProps &v);
// The encoder keeps 10-bit pictures.
bool takesTenBits(const QString &encoder);
// An HDR picture to SDR BT.709: linear light, BT.709 primaries, then
// Hable's curve.
QString toneMapFilter(const VideoProps &video);
// More than 8 bits, or HDR.
bool deepPicture(const VideoProps &video);
