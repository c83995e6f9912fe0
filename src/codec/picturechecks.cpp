#include "picturechecks.h"

#include "pngformat.h"
#include "usererror.h"

#include <QChar>

#include <algorithm>
#include <cstring>

namespace codec {

namespace {

const QString incomplete = QStringLiteral("Die Datei ist unvollständig oder beschädigt.");

// Fixed-size fields, read byte by byte; callers have checked that they lie in `bytes`.
quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (qsizetype i = at; i < at + 4; ++i)
        value = value << 8 | quint8(bytes.at(i));
    return value;
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (qsizetype i = at + 3; i >= at; --i)
        value = value << 8 | quint8(bytes.at(i));
    return value;
}

quint16 littleEndian16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes.at(at)) | quint8(bytes.at(at + 1)) << 8);
}

} // namespace

// Every chunk must lie within the file: libpng allocates a chunk's declared length
// before it notices that the file is shorter (2 GB for a 60-byte file).
QString pngFault(const QByteArray &bytes)
{
    PngChunks chunks(bytes);
    qsizetype end = 8;
    while (const std::optional<PngChunkView> chunk = chunks.next()) {
        if (chunk->length > 0x7fffffffu || chunk->end() > bytes.size())
            return incomplete;
        if (chunk->type == "IEND")
            return {};
        end = chunk->end();
    }
    return end < bytes.size() ? incomplete : QString(); // bytes left too few for a chunk
}

// Each scan of a progressive JPEG makes the decoder pass over the whole picture again;
// a small file repeating one scan tens of thousands of times takes minutes.
QString jpegFault(const QByteArray &bytes)
{
    constexpr int maxScans = 500;
    int scans = 0;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 2; // SOI
    while (at + 4 <= size) {
        if (data[at] != 0xff)
            return {}; // the decoder reports what follows
        const uchar marker = data[at + 1];
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xd9) // EOI
            return {};
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        at += 2 + ((data[at + 2] << 8) | data[at + 3]);
        if (marker != 0xda)
            continue;
        if (++scans > maxScans)
            return QStringLiteral("Die Datei hat mehr als %1 Durchgänge (Scans).").arg(maxScans);
        // Entropy-coded data ends at the first marker that is not a stuffed byte or a restart.
        while (at + 1 < size
               && !(data[at] == 0xff && data[at + 1] != 0 && !(data[at + 1] >= 0xd0 && data[at + 1] <= 0xd7)))
            ++at;
    }
    return {};
}

// Uncompressed pixel rows must all be in the file: Qt's reader leaves missing rows
// uninitialised instead of failing.
QString bmpFault(const QByteArray &bytes)
{
    if (bytes.size() < 26)
        return incomplete;
    const qint64 offset = littleEndian32(bytes, 10);
    const quint32 headerSize = littleEndian32(bytes, 14);
    qint64 width, height, bitCount, compression = 0;
    if (headerSize == 12) { // OS/2 core header
        width = littleEndian16(bytes, 18);
        height = littleEndian16(bytes, 20);
        bitCount = littleEndian16(bytes, 24);
    } else {
        if (bytes.size() < 34)
            return incomplete;
        width = qint32(littleEndian32(bytes, 18));
        height = qint32(littleEndian32(bytes, 22));
        bitCount = littleEndian16(bytes, 28);
        compression = littleEndian32(bytes, 30);
    }
    if (offset >= bytes.size())
        return incomplete;
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    // Sizes out of range are refused by the reader or by our size limit.
    if (!uncompressed || width <= 0 || width > 0xffff || qAbs(height) > 0xffff || bitCount <= 0 || bitCount > 32)
        return {};
    const qint64 rowBytes = (width * bitCount + 31) / 32 * 4;
    if (offset + rowBytes * qAbs(height) > bytes.size())
        return incomplete;
    return {};
}

// Comments in the header and in the pixels of the plain-text variants, and blank space in
// the header, which Qt's reader skips a character at a time: megabytes of them in a picture
// of four pixels. Counted as Qt's reader reads them: a comment runs to the next line feed.
QString pnmFault(const QByteArray &bytes)
{
    constexpr qsizetype maxFiller = 64 * 1024;
    if (bytes.size() < 2)
        return {};
    const bool plainText = bytes.at(1) >= '1' && bytes.at(1) <= '3';
    const int headerFields = bytes.at(1) == '1' || bytes.at(1) == '4' ? 2 : 3; // bitmaps have no maximum
    qsizetype filler = 0;
    int fields = 0;
    // One notion of blank space for both branches below: with two (Latin-1's no-break space
    // counts as space to QChar), a field starting with such a byte never advanced.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    for (qsizetype at = 2; at < bytes.size() && (plainText || fields < headerFields);) {
        const char c = bytes.at(at);
        if (c == '#') {
            const char *from = bytes.constData() + at;
            const char *lineFeed = static_cast<const char *>(memchr(from, '\n', size_t(bytes.size() - at)));
            const qsizetype span = lineFeed ? qsizetype(lineFeed - from) : bytes.size() - at;
            at += span;
            filler += span;
        } else if (blank(c)) {
            ++at;
            if (fields < headerFields)
                ++filler;
        } else {
            while (at < bytes.size() && !blank(bytes.at(at)) && bytes.at(at) != '#')
                ++at;
            ++fields;
        }
        if (filler > maxFiller)
            return QStringLiteral("Die Datei enthält mehr als %1 KiB Kommentare und Leerraum.").arg(maxFiller >> 10);
    }
    return {};
}

// The run-length coded icon elements must decode to all their pixels: Qt's reader leaves
// the rest uninitialised.
QString icnsFault(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    qsizetype at = 8; // "icns" and the file length
    while (at + 8 <= bytes.size()) {
        const QByteArray type = bytes.mid(at, 4);
        const quint32 length = bigEndian32(bytes, at + 4);
        if (length < 8 || qsizetype(length) > bytes.size() - at)
            return incomplete;
        const int side = type == "is32" ? 16 : type == "il32" ? 32 : type == "ih32" ? 48 : type == "it32" ? 128 : 0;
        if (side > 0) {
            qsizetype from = at + 8 + (type == "it32" ? 4 : 0);
            const qsizetype end = at + length;
            qint64 decoded = 0;
            while (from < end && decoded < 3 * side * side) {
                const uchar n = data[from++];
                if (n & 0x80) {
                    decoded += n - 125;
                    ++from;
                } else {
                    decoded += n + 1;
                    from += n + 1;
                }
            }
            if (from > end || decoded < 3 * side * side)
                return incomplete;
        }
        at += length;
    }
    return {};
}

// Qt's GIF reader makes the canvas of the logical screen size while it is only asked
// whether it can read the file: 27 bytes can make it fill a gigabyte.
QString gifFault(const QByteArray &bytes)
{
    if (bytes.size() < 10)
        return incomplete;
    const qint64 width = littleEndian16(bytes, 6);
    const qint64 height = littleEndian16(bytes, 8);
    if (width > maxSide || height > maxSide || width * height * 4 > maxBytes)
        return QStringLiteral("Das Bild wäre mit %1 × %2 Pixeln zu groß (höchstens %3 Pixel je Seite und 1 GiB "
                              "Bilddaten).")
            .arg(width)
            .arg(height)
            .arg(maxSide);
    return {};
}

std::optional<QByteArray> pngChunkData(const QByteArray &bytes, QByteArrayView type)
{
    PngChunks chunks(bytes);
    while (const std::optional<PngChunkView> chunk = chunks.next())
        if (chunk->type == type)
            return chunk->data.toByteArray();
    return std::nullopt;
}

QByteArray withoutPngText(const QByteArray &bytes)
{
    return withoutPngChunks(bytes, {"tEXt", "zTXt", "iTXt"});
}

QByteArray withoutPngChunks(const QByteArray &bytes, std::initializer_list<QByteArrayView> types)
{
    auto dropped = [&types](const PngChunkView &chunk) {
        return std::find(types.begin(), types.end(), chunk.type) != types.end();
    };
    PngChunks chunks(bytes);
    std::optional<PngChunkView> chunk;
    while ((chunk = chunks.next()) && !dropped(*chunk)) {
    }
    if (!chunk)
        return bytes; // nothing to drop: no copy of a file that may be large
    QByteArray kept = bytes.left(chunk->at);
    for (; chunk; chunk = chunks.next())
        if (!dropped(*chunk))
            kept.append(bytes.constData() + chunk->at, qMin(chunk->end(), bytes.size()) - chunk->at);
    return kept;
}

} // namespace codec
