#include "pngbands.h"

#include <QIODevice>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <climits>
#include <cstring>
#include <zlib.h>

namespace picture {

namespace {

QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray result(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(data.size()), result.data());
    result.append(type, 4).append(data);
    const quint32 crc = crc32(0, reinterpret_cast<const Bytef *>(result.constData() + 4), uInt(data.size() + 4));
    result.resize(result.size() + 4);
    qToBigEndian<quint32>(crc, result.data() + result.size() - 4);
    return result;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

// One row's pixels as PNG stores them: R, G, B[, A] for each pixel.
void pngPixels(const QRgb *from, int width, bool alpha, uchar *to)
{
    for (int x = 0; x < width; ++x) {
        const QRgb p = from[x];
        *to++ = uchar(qRed(p));
        *to++ = uchar(qGreen(p));
        *to++ = uchar(qBlue(p));
        if (alpha)
            *to++ = uchar(qAlpha(p));
    }
}

// How far a filtered byte is from zero, as libpng's heuristic counts it.
inline unsigned cost(uchar byte)
{
    return byte < 128 ? byte : 256u - byte;
}

// Writes the filter byte and the filtered row to `out`, choosing among None, Sub and Up
// the one whose bytes lie nearest zero (`previous` is null where Up may not be used).
// Measured on pixel-art tilesets, these three compress better than all five filters.
void filterRow(const uchar *row, const uchar *previous, qsizetype length, int pixelBytes, uchar *out)
{
    // Plain loops without branches, so that the compiler vectorises them.
    unsigned none = 0, sub = 0, up = previous ? 0 : UINT_MAX;
    for (qsizetype i = 0; i < pixelBytes; ++i)
        none += cost(row[i]);
    sub = none;
    for (qsizetype i = pixelBytes; i < length; ++i) {
        none += cost(row[i]);
        sub += cost(uchar(row[i] - row[i - pixelBytes]));
    }
    if (previous) {
        for (qsizetype i = 0; i < length; ++i)
            up += cost(uchar(row[i] - previous[i]));
    }
    if (none <= sub && none <= up) {
        out[0] = 0;
        memcpy(out + 1, row, size_t(length));
    } else if (sub <= up) {
        out[0] = 1;
        memcpy(out + 1, row, size_t(pixelBytes));
        for (qsizetype i = pixelBytes; i < length; ++i)
            out[i + 1] = uchar(row[i] - row[i - pixelBytes]);
    } else {
        out[0] = 2;
        for (qsizetype i = 0; i < length; ++i)
            out[i + 1] = uchar(row[i] - previous[i]);
    }
}

} // namespace

void PngBands::changed(const QImage &picture, qint64 keyBefore, int top, int bottom)
{
    if (keyBefore != m_key || picture.size() != m_size) {
        m_key = 0;
        return;
    }
    if (top > bottom)
        return;
    for (int band = qMax(top, 0) / bandHeight; band <= qMin(bottom, m_size.height() - 1) / bandHeight; ++band)
        m_bands[size_t(band)].stale = true;
    m_key = picture.cacheKey();
}

void PngBands::encode(const QImage &picture, int index)
{
    const int top = index * bandHeight;
    const int bottom = qMin(top + bandHeight, picture.height());
    const int width = picture.width();
    const int pixelBytes = m_alpha ? 4 : 3;
    const qsizetype length = qsizetype(width) * pixelBytes;
    std::vector<uchar> rows(size_t(length) * 2);
    uchar *row = rows.data();
    uchar *previous = rows.data() + length;
    std::vector<uchar> filtered(size_t(length) + 1);

    z_stream stream{};
    // Raw deflate: the zlib header and checksum are written once, around all bands.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray data(qsizetype(deflateBound(&stream, uLong((length + 1) * (bottom - top)))) + 64, Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef *>(data.data());
    stream.avail_out = uInt(data.size());
    quint32 adler = adler32(0, nullptr, 0);
    const bool last = bottom == picture.height();
    for (int y = top; y < bottom; ++y) {
        pngPixels(reinterpret_cast<const QRgb *>(picture.constScanLine(y)), width, m_alpha, row);
        // The band's first row never refers to the band above, so bands change independently.
        filterRow(row, y > top ? previous : nullptr, length, pixelBytes, filtered.data());
        std::swap(row, previous);
        adler = adler32(adler, filtered.data(), uInt(filtered.size()));
        stream.next_in = filtered.data();
        stream.avail_in = uInt(filtered.size());
        // Each band ends on a byte boundary; only the last one closes the stream.
        deflate(&stream, y + 1 < bottom ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    }
    data.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);

    Band &band = m_bands[size_t(index)];
    band.chunk = chunk("IDAT", data);
    band.adler = adler;
    band.rawLength = (length + 1) * (bottom - top);
    band.stale = false;
}

void PngBands::reset(const QImage &picture)
{
    const bool alpha = picture.hasAlphaChannel();
    if (picture.size() != m_size || alpha != m_alpha || picture.cacheKey() != m_key) {
        m_size = picture.size();
        m_alpha = alpha;
        m_bands.assign(size_t((m_size.height() + bandHeight - 1) / bandHeight), Band{});
    }
}

std::vector<int> PngBands::staleBands() const
{
    std::vector<int> stale;
    for (size_t i = 0; i < m_bands.size(); ++i)
        if (m_bands[i].stale)
            stale.push_back(int(i));
    return stale;
}

void PngBands::prepare(const QImage &picture)
{
    cancel();
    reset(picture);
    m_key = picture.cacheKey();
    m_preparing = staleBands();
    m_background = QtConcurrent::map(m_preparing, [this, &picture](int index) { encode(picture, index); });
}

void PngBands::finish()
{
    m_background.waitForFinished();
    m_background = {};
}

void PngBands::cancel()
{
    m_background.cancel();
    finish();
}

bool PngBands::write(const QImage &picture, QIODevice &device)
{
    finish();
    reset(picture);
    const bool alpha = m_alpha;
    const std::vector<int> stale = staleBands();
    if (stale.size() > 1)
        QtConcurrent::blockingMap(stale, [&](int index) { encode(picture, index); });
    else if (!stale.empty())
        encode(picture, stale.front());
    m_key = picture.cacheKey();

    quint32 adler = 1;
    for (const Band &band : m_bands)
        adler = quint32(adler32_combine(adler, band.adler, band.rawLength));

    QByteArray header("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr = bigEndian32(quint32(m_size.width())) + bigEndian32(quint32(m_size.height()));
    ihdr.append(char(8)).append(char(alpha ? 6 : 2)).append(3, char(0)); // depth, colour type, methods
    header += chunk("IHDR", ihdr);
    header += chunk("IDAT", QByteArray("\x78\x01", 2)); // zlib header: deflate, 32 KiB window
    if (device.write(header) != header.size())
        return false;
    for (const Band &band : m_bands)
        if (device.write(band.chunk) != band.chunk.size())
            return false;
    const QByteArray trailer = chunk("IDAT", bigEndian32(adler)) + chunk("IEND", {});
    return device.write(trailer) == trailer.size();
}

} // namespace picture
