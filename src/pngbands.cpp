#include "pngbands.h"

#include <QIODevice>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <numeric>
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

// One row as PNG wants it: the filter byte (0, none) and R, G, B[, A] for each pixel.
void pngRow(const QRgb *from, int width, bool alpha, uchar *to)
{
    *to++ = 0;
    for (int x = 0; x < width; ++x) {
        const QRgb p = from[x];
        *to++ = uchar(qRed(p));
        *to++ = uchar(qGreen(p));
        *to++ = uchar(qBlue(p));
        if (alpha)
            *to++ = uchar(qAlpha(p));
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
    const qsizetype rowLength = 1 + qsizetype(width) * (m_alpha ? 4 : 3);
    QByteArray row(rowLength, Qt::Uninitialized);
    auto *rowBytes = reinterpret_cast<Bytef *>(row.data());

    z_stream stream{};
    // Raw deflate: the zlib header and checksum are written once, around all bands.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray data(qsizetype(deflateBound(&stream, uLong(rowLength * (bottom - top)))) + 64, Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef *>(data.data());
    stream.avail_out = uInt(data.size());
    quint32 adler = adler32(0, nullptr, 0);
    const bool last = bottom == picture.height();
    for (int y = top; y < bottom; ++y) {
        pngRow(reinterpret_cast<const QRgb *>(picture.constScanLine(y)), width, m_alpha, rowBytes);
        adler = adler32(adler, rowBytes, uInt(rowLength));
        stream.next_in = rowBytes;
        stream.avail_in = uInt(rowLength);
        // Each band ends on a byte boundary; only the last one closes the stream.
        const int flush = y + 1 < bottom ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        deflate(&stream, flush);
    }
    data.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);

    Band &band = m_bands[size_t(index)];
    band.chunk = chunk("IDAT", data);
    band.adler = adler;
    band.rawLength = rowLength * (bottom - top);
    band.stale = false;
}

bool PngBands::write(const QImage &picture, QIODevice &device)
{
    const bool alpha = picture.hasAlphaChannel();
    if (picture.size() != m_size || alpha != m_alpha || picture.cacheKey() != m_key) {
        m_size = picture.size();
        m_alpha = alpha;
        m_bands.assign(size_t((m_size.height() + bandHeight - 1) / bandHeight), Band{});
    }
    std::vector<int> stale;
    for (size_t i = 0; i < m_bands.size(); ++i)
        if (m_bands[i].stale)
            stale.push_back(int(i));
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
