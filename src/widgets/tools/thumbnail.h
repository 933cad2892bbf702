#pragma once

// Thumbnail maker used by the file readers of the list and icon pages until
// the image back-end provides its own `createThumbnail`.

#include <QSize>
#include <QString>

namespace kathumb {

// Writes a picture of `inPath` no larger than `maxSize`, keeping its
// proportions, to `outPath`: JPEG and PNG keep their format, anything else is
// written as PNG. The file is written beside its target and renamed over it.
// True when a file exists at `outPath` afterwards. Errors are logged.
bool createThumbnail(const QString &inPath, const QString &outPath, QSize maxSize = QSize(200, 200),
                     int quality = 85);

} // namespace kathumb
