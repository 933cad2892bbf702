/*
 * Builds ICO, ICNS and PDF data byte by byte. The icon writers sort their images by side, encode
 * them as PNG and wrap them in headers that carry sizes or offsets. PdfWriter streams to a device:
 * an object takes a number, records the byte position where it starts and goes out at once, so
 * that only positions and page numbers are kept. An image's profile and mask are written before
 * the image that refers to them, and its content stream and page follow. finish() comes last,
 * since it turns the recorded positions into the cross-reference table.
 */
#include "modules/image/imagewriters.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <map>
#include <stdexcept>

namespace {

void putLE16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void putLE32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

void putBE32(QByteArray &b, quint32 v)
{
    char c[4];
    qToBigEndian(v, c);
    b.append(c, 4);
}

// Square images by side, the last image of a side kept.
std::map<int, QImage> bySide(const QList<QImage> &images)
{
    std::map<int, QImage> sides;
    for (const QImage &img : images) {
        // A null image is 0 by 0 and would pass as square, so it needs a test of its own.
        if (img.isNull() || img.width() != img.height())
            throw std::runtime_error("icon images must be square and not empty");
        sides[img.width()] = img;
    }
    return sides;
}

} // namespace

QByteArray pngBytes(const QImage &image, int dpi)
{
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    if (dpi > 0) {
        // PNG stores pixels per metre: 72 dpi is 72 / 0.0254 = 2834.6, rounded to 2835.
        const int dpm = qRound(dpi / 0.0254);
        img.setDotsPerMeterX(dpm);
        img.setDotsPerMeterY(dpm);
    }
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG"))
        throw std::runtime_error("cannot encode PNG data");
    return bytes;
}

QByteArray icoFile(const QList<QImage> &images, int dpi)
{
    const std::map<int, QImage> sides = bySide(images);
    if (sides.empty())
        throw std::runtime_error("no icon image");
    QList<QByteArray> data;
    for (const auto &[side, img] : sides) {
        if (side > 256)
            throw std::runtime_error("an ICO entry holds at most 256 pixels a side, not " + std::to_string(side));
        data.append(pngBytes(img, dpi));
    }
    QByteArray out;
    putLE16(out, 0);
    putLE16(out, 1);
    putLE16(out, quint16(data.size()));
    // Picture data starts after the 6-byte header and one 16-byte entry per image: with two images
    // at 6 + 2 * 16 = 38.
    quint32 offset = 6 + 16 * quint32(data.size());
    int i = 0;
    for (const auto &[side, img] : sides) {
        // A side has a single byte in the entry, so 256 is stored as 0.
        const char s = char(side == 256 ? 0 : side);
        out.append(s).append(s).append('\0').append('\0');
        putLE16(out, 1);
        putLE16(out, 32);
        // data was filled from the same map in the same ascending order, so data[i] is the PNG of
        // this side.
        putLE32(out, quint32(data[i].size()));
        putLE32(out, offset);
        offset += quint32(data[i].size());
        ++i;
    }
    for (const QByteArray &d : data)
        out += d;
    return out;
}

QList<QByteArray> icnsTypes(int side)
{
    switch (side) {
    case 16: return {"icp4"};
    case 32: return {"ic11"};
    case 64: return {"ic12"};
    case 128: return {"ic07"};
    // ic08 is the plain 256-pixel icon and ic13 the 128-point icon at double density, so one
    // picture serves both.
    case 256: return {"ic08", "ic13"};
    case 512: return {"ic09", "ic14"};
    case 1024: return {"ic10"};
    default: return {};
    }
}

QByteArray icnsFile(const QList<QImage> &images, int dpi)
{
    QByteArray body;
    for (const auto &[side, img] : bySide(images)) {
        const QList<QByteArray> types = icnsTypes(side);
        if (types.isEmpty())
            continue;
        const QByteArray png = pngBytes(img, dpi);
        for (const QByteArray &type : types) {
            body += type;
            // The length counts the 4 bytes of the type and its own 4 besides the PNG: 1000 bytes
            // of PNG are announced as 1008.
            putBE32(body, quint32(8 + png.size()));
            body += png;
        }
    }
    if (body.isEmpty())
        throw std::runtime_error("no image of a size that ICNS holds (32, 64, 128, 256, 512 or 1024)");
    QByteArray out("icns");
    putBE32(out, quint32(8 + body.size()));
    return out + body;
}

namespace {

// Takes what a PDF needs from the JPEG segment `marker` whose `len` bytes
// of data start at `seg`: false for a frame a PDF reader cannot show.
bool readSegment(JpegInfo &info, const QByteArray &d, quint8 marker, qsizetype seg, int len)
{
    auto at = [&](qsizetype i) { return quint8(d[i]); };
    if (marker == 0xEE && len >= 7 && d.mid(seg, 5) == "Adobe")
        info.adobe = true;
    // Baseline, extended and progressive Huffman frames; lossless,
    // hierarchical and arithmetic ones are not for a PDF reader.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
        // len includes the two bytes of the length field, so 8 leaves the six read here:
        // precision, height, width and component count.
        if (len < 8)
            return false;
        info.precision = at(seg);
        info.height = (at(seg + 1) << 8) | at(seg + 2);
        info.width = (at(seg + 3) << 8) | at(seg + 4);
        info.components = at(seg + 5);
    } else if ((marker >= 0xC3 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        // C4, C8 and CC lie in the same range but start no frame: Huffman tables, a reserved code
        // and arithmetic conditioning.
        return false;
    }
    return true;
}

// 8-bit pictures of one, three or four components.
bool pdfHolds(const JpegInfo &info)
{
    // Width and height are still 0 when no frame header came before the scan, so that case is
    // refused here too.
    return info.width > 0 && info.height > 0 && info.precision == 8
           && (info.components == 1 || info.components == 3 || info.components == 4);
}

} // namespace

// Walks the segments from the start marker to the start of scan and hands each one with a length
// to readSegment, so compressed picture data is not looked at. Data that ends before a scan begins
// gives nothing.
std::optional<JpegInfo> jpegInfo(const QByteArray &d)
{
    auto at = [&](qsizetype i) { return quint8(d[i]); };
    if (d.size() < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return std::nullopt;
    JpegInfo info;
    qsizetype i = 2;
    while (i + 4 <= d.size()) {
        if (at(i) != 0xFF)
            return std::nullopt;
        const quint8 marker = at(i + 1);
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const int len = (at(i + 2) << 8) | at(i + 3);
        // The segment must lie wholly inside the data before readSegment indexes into it, and a
        // length under 2 would not cover its own field.
        if (len < 2 || i + 2 + len > d.size() || !readSegment(info, d, marker, i + 4, len))
            return std::nullopt;
        if (marker == 0xDA) // start of scan: the headers are over
            return pdfHolds(info) ? std::optional<JpegInfo>(info) : std::nullopt;
        // Two marker bytes plus the length, which includes its own field: a length of 17 moves on
        // by 19.
        i += 2 + len;
    }
    return std::nullopt;
}

// ---- PDF --------------------------------------------------------------------

namespace {

QByteArray flate(const QByteArray &data)
{
    // qCompress gives a 4-byte length and then a zlib stream.
    return qCompress(data, 6).mid(4);
}

QByteArray num(qint64 v)
{
    return QByteArray::number(v);
}

} // namespace

PdfWriter::PdfWriter(QIODevice *out) : m_out(out)
{
    // Objects 1 and 2: the catalogue and the page tree, written at the end.
    newObject();
    newObject();
    // Soft masks came with PDF 1.4, hence the version. The bytes above 127 mark the file as binary
    // for tools that would treat it as text. The header takes 15 bytes, so the first object starts
    // at offset 15.
    write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

int PdfWriter::newObject()
{
    // -1 stands until beginObject stores the real position. A number once taken must be written
    // before finish(), which lists every entry.
    m_offsets.append(-1);
    return int(m_offsets.size());
}

void PdfWriter::beginObject(int id)
{
    m_offsets[id - 1] = m_pos;
    write(num(id) + " 0 obj\n");
}

void PdfWriter::write(const QByteArray &bytes)
{
    if (m_out->write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the PDF: " + m_out->errorString().toStdString());
    // Counts the bytes sent through here, not the device's own position, so the output must begin
    // with this writer's header and nothing else may write in between.
    m_pos += bytes.size();
}

void PdfWriter::writeStream(int id, const QByteArray &dict, const QByteArray &data)
{
    beginObject(id);
    write("<< " + dict + " /Length " + num(data.size()) + " >>\nstream\n");
    write(data);
    write("\nendstream\nendobj\n");
}

namespace {

// A number of points with up to three decimals, as PDF writes reals.
QByteArray real(double v)
{
    // Fixed notation, because PDF reals have no exponent. 595.500 becomes 595.5 and 100.000
    // becomes 100: the loop stops once the point is gone, so the zeros of a whole number stay.
    QByteArray t = QByteArray::number(v, 'f', 3);
    while (t.contains('.') && (t.endsWith('0') || t.endsWith('.')))
        t.chop(1);
    return t == "-0" ? QByteArray("0") : t;
}

// The colour space an ICC profile's header names: 1, 3 or 4 components
// (grey, RGB, CMYK), 0 for any other.
int iccComponents(const QByteArray &icc)
{
    if (icc.size() < 128)
        return 0;
    const QByteArray space = icc.mid(16, 4);
    if (space == "GRAY")
        return 1;
    if (space == "RGB ")
        return 3;
    if (space == "CMYK")
        return 4;
    return 0;
}

} // namespace

QSizeF pdfPageSize(int width, int height, const PdfPlacement &place)
{
    const double w = width * 72.0 / (place.dpiX > 0 ? place.dpiX : 96);
    const double h = height * 72.0 / (place.dpiY > 0 ? place.dpiY : 96);
    // Orientations 5 to 8 swap the axes. Swapping after the scaling keeps each resolution with the
    // stored side it belongs to.
    return place.orientation >= 5 && place.orientation <= 8 ? QSizeF(h, w) : QSizeF(w, h);
}

QByteArray PdfWriter::colourSpace(int components, const QByteArray &icc)
{
    const QByteArray device = components == 1 ? "/DeviceGray" : components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
    // A profile that does not describe these components is left out.
    if (icc.isEmpty() || iccComponents(icc) != components)
        return device;
    // The profile becomes an object of its own, so callers must ask for the colour space before
    // they begin the image object.
    const int id = newObject();
    writeStream(id, "/N " + num(components) + " /Alternate " + device + " /Filter /FlateDecode", flate(icc));
    return "[/ICCBased " + num(id) + " 0 R]";
}

int PdfWriter::maskObject(int width, int height, const QByteArray &alpha)
{
    // 0 can stand for "no mask" because object numbers start at 1.
    if (alpha.isEmpty())
        return 0;
    if (alpha.size() != qint64(width) * height)
        throw std::runtime_error("alpha data of the wrong size for a PDF page");
    const int id = newObject();
    writeStream(id, "/Type /XObject /Subtype /Image /Width " + num(width) + " /Height " + num(height)
                        + " /BitsPerComponent 8 /Filter /FlateDecode /ColorSpace /DeviceGray",
                flate(alpha));
    return id;
}

void PdfWriter::addPage(int imageId, int width, int height, const PdfPlacement &place)
{
    const QSizeF page = pdfPageSize(width, height, place);
    const QByteArray W = real(page.width());
    const QByteArray H = real(page.height());
    // The image's unit square onto the page, turned and mirrored as the
    // orientation says (a b c d e f of the "cm" operator).
    QByteArray m;
    // W and H belong to the page as turned. A matrix takes (x, y) to (ax + cy + e, bx + dy + f).
    // With orientation 6 the stored top left corner (0, 1) lands on (W, H), the top right of the
    // page: a quarter turn clockwise.
    switch (place.orientation) {
    case 2: m = "-" + W + " 0 0 " + H + ' ' + W + " 0"; break;
    case 3: m = "-" + W + " 0 0 -" + H + ' ' + W + ' ' + H; break;
    case 4: m = W + " 0 0 -" + H + " 0 " + H; break;
    case 5: m = "0 -" + H + " -" + W + " 0 " + W + ' ' + H; break;
    case 6: m = "0 -" + H + ' ' + W + " 0 0 " + H; break;
    case 7: m = "0 " + H + ' ' + W + " 0 0 0"; break;
    case 8: m = "0 " + H + " -" + W + " 0 " + W + " 0"; break;
    default: m = W + " 0 0 " + H + " 0 0"; break;
    }
    const int contentId = newObject();
    writeStream(contentId, {}, "q " + m + " cm /Im0 Do Q");
    const int pageId = newObject();
    beginObject(pageId);
    write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + W + ' ' + H + "] /Resources << /XObject << /Im0 "
          + num(imageId) + " 0 R >> >> /Contents " + num(contentId) + " 0 R >>\nendobj\n");
    m_pages.append(pageId);
}

void PdfWriter::addJpegPage(QIODevice *jpeg, qint64 length, const JpegInfo &info, const PdfPlacement &place,
                            const QByteArray &alpha)
{
    // Profile and mask are whole objects and must be out before beginObject below, since one PDF
    // object cannot be written inside another.
    const QByteArray space = colourSpace(info.components, place.icc);
    const int maskId = maskObject(info.width, info.height, alpha);
    QByteArray dict = "/Type /XObject /Subtype /Image /Width " + num(info.width) + " /Height " + num(info.height)
                      + " /ColorSpace " + space + " /BitsPerComponent 8 /Filter /DCTDecode";
    if (info.components == 4 && info.adobe)
        dict += " /Decode [1 0 1 0 1 0 1 0]";
    if (maskId)
        dict += " /SMask " + num(maskId) + " 0 R";
    const int id = newObject();
    beginObject(id);
    write("<< " + dict + " /Length " + num(length) + " >>\nstream\n");
    // In pieces: a document of many large photos never holds them all.
    qint64 left = length;
    // The /Length is already written, so exactly that many bytes have to follow, and a source that
    // runs dry early is an error. 2.5 MiB take at least three reads: 1, 1 and 0.5 MiB.
    while (left > 0) {
        const QByteArray piece = jpeg->read(std::min<qint64>(left, 1 << 20));
        if (piece.isEmpty())
            throw std::runtime_error("cannot read the JPEG data: " + jpeg->errorString().toStdString());
        write(piece);
        left -= piece.size();
    }
    write("\nendstream\nendobj\n");
    addPage(id, info.width, info.height, place);
}

void PdfWriter::addJpegPage(const QByteArray &jpeg, const JpegInfo &info, const PdfPlacement &place,
                            const QByteArray &alpha)
{
    QByteArray copy = jpeg;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    addJpegPage(&buf, copy.size(), info, place, alpha);
}

void PdfWriter::addRasterPage(int width, int height, int bands, const QByteArray &pixels, const QByteArray &alpha,
                              const PdfPlacement &place)
{
    // Checked before the page writes anything: 4 by 3 RGB pixels need 36 bytes, and 12 bytes of
    // alpha if there is one.
    if (width <= 0 || height <= 0 || (bands != 1 && bands != 3)
        || pixels.size() != qint64(width) * height * bands
        || (!alpha.isEmpty() && alpha.size() != qint64(width) * height))
        throw std::runtime_error("image data of the wrong size for a PDF page");
    const QByteArray space = colourSpace(bands, place.icc);
    const int maskId = maskObject(width, height, alpha);
    const int id = newObject();
    QByteArray dict = "/Type /XObject /Subtype /Image /Width " + num(width) + " /Height " + num(height)
                      + " /BitsPerComponent 8 /Filter /FlateDecode /ColorSpace " + space;
    if (maskId)
        dict += " /SMask " + num(maskId) + " 0 R";
    writeStream(id, dict, flate(pixels));
    addPage(id, width, height, place);
}

void PdfWriter::finish()
{
    if (m_pages.isEmpty())
        throw std::runtime_error("a PDF needs at least one page");
    beginObject(1);
    write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    beginObject(2);
    QByteArray kids;
    for (int p : std::as_const(m_pages))
        kids += num(p) + " 0 R ";
    write("<< /Type /Pages /Kids [" + kids + "] /Count " + num(m_pages.size()) + " >>\nendobj\n");
    // Taken before the table goes out, because startxref must give the position of its first byte.
    const qint64 xref = m_pos;
    QByteArray table = "xref\n0 " + num(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
    // The format wants rows of exactly 20 bytes, hence the ten padded digits and the space before
    // the line break: offset 15 becomes 0000000015. The list is in object order, as the table must
    // be.
    for (qint64 off : std::as_const(m_offsets))
        table += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    write(table);
    write("trailer\n<< /Size " + num(m_offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + num(xref) + "\n%%EOF\n");
}
