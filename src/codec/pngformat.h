#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The pieces of the PNG format that every PNG reader and writer here shares.
namespace codec {

// The eight bytes every PNG file begins with.
inline constexpr QByteArrayView pngSignature("\x89PNG\r\n\x1a\n", 8);

// A PNG chunk: its data's length, the type, the data and the CRC of type and data.
QByteArray pngChunk(const char *type, const QByteArray &data);

// One chunk of a PNG file as it lies in the file's bytes.
struct PngChunkView
{
    qsizetype at = 0;        // where its length field starts
    quint32 length = 0;      // of its data
    QByteArrayView type;     // four letters
    QByteArrayView data;     // `length` bytes, when they lie within the file
    qsizetype end() const { return at + 12 + qsizetype(length); }
};

// Walks the chunks of a PNG file after its signature, in order; stops at the end of the
// bytes or at a chunk header that does not fit in them. A chunk's data may be cut short
// where the file is; callers that need whole chunks check `data.size()`.
class PngChunks
{
public:
    explicit PngChunks(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    // The next chunk, none at the end.
    std::optional<PngChunkView> next();

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 8;
};

} // namespace codec
