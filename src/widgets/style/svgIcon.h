// Icons drawn from SVG files, read when first painted.
#pragma once

#include <QIcon>
#include <QString>

// An icon of the SVG file at `path`. Unlike QIcon(path), nothing is read
// until a size is painted, and no icon-engine plugin is looked up: a window
// full of icons is built without parsing each picture first. The pixels are
// the same: the picture scaled to fit the size, aspect kept, with the
// style's disabled and selected looks. Other files give a plain QIcon.
QIcon svgIcon(const QString &path);
