// Writers of our own for icon files and PDF documents, over decoded images.
// Each throws std::runtime_error on input it cannot store.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

class QIODevice;

// An ICO file: one 32-bit PNG entry per distinct square size, ascending.
// Every entry must be at most 256 pixels a side; of two images of one size
// the last is kept. dpi goes into each entry's PNG (0: none).
QByteArray icoFile(const QList<QImage> &images, int dpi = 0);

// The ICNS entry types of a square side ("ic07" for 128 ...); empty when
// ICNS has no PNG entry of that side.
QList<QByteArray> icnsTypes(int side);
// An ICNS icon family: every image stored as PNG under each entry type of
// its side, in ascending size; sides without a type are left out. At least
// one image must have a type.
QByteArray icnsFile(const QList<QImage> &images, int dpi = 0);

// PNG bytes of an image as 32-bit RGBA (with dpi in its header when > 0).
QByteArray pngBytes(const QImage &image, int dpi = 0);

// What a JPEG's headers say, for passing it into a PDF unchanged.
struct JpegInfo
{
    int width = 0;
    int height = 0;
    int components = 0;   // 1 grey, 3 colour, 4 CMYK/YCCK
    int precision = 8;
    bool adobe = false;   // has an Adobe marker: CMYK data stored inverted
};
// Nothing when the bytes are not a JPEG a PDF reader can show as it is.
std::optional<JpegInfo> jpegInfo(const QByteArray &data);

// Where an image goes on its page: the page is as large as the image at its
// resolution (dots per inch across and down), and shows it turned as its
// EXIF orientation says (1 to 8), so that it looks upright.
struct PdfPlacement
{
    double dpiX = 96;
    double dpiY = 96;
    int orientation = 1;
    QByteArray icc;   // ICC profile of the colour data; empty: none
};

// The page size in points of a `width` x `height` image placed so.
QSizeF pdfPageSize(int width, int height, const PdfPlacement &place);

// Writes a PDF to `out`, one page per added image.
class PdfWriter
{
public:
    explicit PdfWriter(QIODevice *out);
    // A JPEG stored as it is (DCTDecode): `length` bytes read from `jpeg`
    // in pieces. `alpha` (one byte per pixel or empty) becomes a soft mask.
    void addJpegPage(QIODevice *jpeg, qint64 length, const JpegInfo &info, const PdfPlacement &place = {},
                     const QByteArray &alpha = {});
    void addJpegPage(const QByteArray &jpeg, const JpegInfo &info, const PdfPlacement &place = {},
                     const QByteArray &alpha = {});
    // 8-bit pixels, rows packed: 1 band (grey) or 3 bands (RGB); alpha is
    // one byte per pixel or empty. Stored with Flate, alpha as a soft mask.
    void addRasterPage(int width, int height, int bands, const QByteArray &pixels, const QByteArray &alpha = {},
                       const PdfPlacement &place = {});
    // Writes the page tree, cross references and trailer.
    void finish();
    int pageCount() const { return int(m_pages.size()); }

private:
    int newObject();
    void beginObject(int id);
    void write(const QByteArray &bytes);
    void writeStream(int id, const QByteArray &dict, const QByteArray &data);
    QByteArray colourSpace(int components, const QByteArray &icc);
    int maskObject(int width, int height, const QByteArray &alpha);
    void addPage(int imageId, int width, int height, const PdfPlacement &place);

    QIODevice *m_out;
    qint64 m_pos = 0;
    QList<qint64> m_offsets;   // by object number - 1
    QList<int> m_pages;
};
