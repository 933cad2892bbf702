/*
 * Shrinks a picture to fit a box and writes it through a temporary file, so a failed run leaves an
 * earlier thumbnail in place. The size is reduced while decoding where the reader knows it, then
 * checked again on the decoded image.
 */
#include "widgets/tools/thumbnail.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include "modules/functions.h"

namespace kathumb {

bool createThumbnail(const QString &inPath, const QString &outPath, QSize maxSize, int quality)
{
    QImageReader reader(inPath);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format().toLower();
    const QSize full = reader.size();
    // Decoding at reduced size saves memory: 4000x3000 in a 200x200 box is read as 200x150. An
    // unknown size is invalid and skips this.
    if (full.isValid() && (full.width() > maxSize.width() || full.height() > maxSize.height()))
        reader.setScaledSize(full.scaled(maxSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) {
        logError(QStringLiteral("Create thumbnail: ") + reader.errorString() + QStringLiteral(" - ") + inPath);
        return false;
    }
    // Still needed when the size was unknown, or when the automatic rotation swapped the sides and
    // the box is not square.
    if (image.width() > maxSize.width() || image.height() > maxSize.height())
        image = image.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    const QByteArray outFormat = (format == "jpeg" || format == "jpg") ? QByteArray("jpeg") : QByteArray("png");
    // JPEG cannot store transparency, so the alpha channel is dropped first.
    if (outFormat == "jpeg" && image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);

    QSaveFile file(outPath);
    if (!file.open(QIODevice::WriteOnly)) {
        logError(QStringLiteral("Create thumbnail: ") + file.errorString() + QStringLiteral(" - ") + outPath);
        return false;
    }
    QImageWriter writer(&file, outFormat);
    if (outFormat == "jpeg")
        writer.setQuality(quality);
    if (!writer.write(image)) {
        logError(QStringLiteral("Create thumbnail: ") + writer.errorString() + QStringLiteral(" - ") + outPath);
        // Discards the temporary file, leaving the target untouched.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        logError(QStringLiteral("Create thumbnail: ") + file.errorString() + QStringLiteral(" - ") + outPath);
        return false;
    }
    return QFileInfo::exists(outPath);
}

} // namespace kathumb
