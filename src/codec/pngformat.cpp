/*
 * Builds PNG chunks and walks them in existing bytes; the walk returns views into those bytes,
 * which must outlive them, and checks no CRC.
 */
#include "pngformat.h"

#include <QtEndian>

#include <libdeflate.h>

namespace codec {

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray result(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(data.size()), result.data());
    result.append(type, 4).append(data);
    // Starts past the 4 length bytes, which the CRC leaves out.
    const quint32 crc = libdeflate_crc32(0, result.constData() + 4, size_t(data.size()) + 4);
    result.resize(result.size() + 4);
    qToBigEndian<quint32>(crc, result.data() + result.size() - 4);
    return result;
}

std::optional<PngChunkView> PngChunks::next()
{
    // The -1 left by a chunk that did not fit ends later calls here too.
    if (m_at < 0 || m_bytes.size() - m_at < 8)
        return std::nullopt;
    PngChunkView chunk;
    chunk.at = m_at;
    chunk.length = qFromBigEndian<quint32>(m_bytes.data() + m_at);
    chunk.type = m_bytes.sliced(m_at + 4, 4);
    const qsizetype available = m_bytes.size() - m_at - 8;
    // With 10 bytes left, a stated length of 50 gives a 10-byte view.
    chunk.data = m_bytes.sliced(m_at + 8, qMin<qint64>(qint64(chunk.length), available));
    // Past the end when the chunk does not fit: the walk ends after it.
    m_at = chunk.length > quint32(0x7fffffff) || qint64(chunk.length) + 12 > m_bytes.size() - m_at ? -1 : chunk.end();
    return chunk;
}

} // namespace codec
