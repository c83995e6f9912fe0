#include "pngreader.h"

#include "picturelimits.h"
#include "pagesahead.h"
#include "pngformat.h"
#include "pngunfilter.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QThread>
#include <QtEndian>

#include <libdeflate.h>
#include <zlib.h> // compress(), for the one-pixel probe

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace codec {

namespace {

// How many threads undo the filters: one for small pictures, which are done before more
// threads would have started.
int unfilterThreads(size_t rowBytes, int height)
{
    return rowBytes * size_t(height) < (size_t(1) << 20) ? 1 : qBound(1, QThread::idealThreadCount(), 4);
}

// --- One row of PNG samples to the picture's pixels ---------------------------------------

enum ColourType { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

// The pixels of every byte of packed palette indices (1, 2 or 4 bits each), so that a row
// takes one look-up a byte; and which bytes hold an index past the palette.
struct PackedPalette
{
    PackedPalette(int depth, const QRgb *palette, int highest)
        : perByte(8 / depth)
        , highest(highest)
        , pixels(size_t(256 * perByte))
    {
        for (int byte = 0; byte < 256; ++byte) {
            pastPalette[size_t(byte)] = false;
            for (int k = 0; k < perByte; ++k) {
                const int index = byte >> (8 - depth * (k + 1)) & ((1 << depth) - 1);
                pixels[size_t(byte * perByte + k)] = palette[index];
                pastPalette[size_t(byte)] = pastPalette[size_t(byte)] || index > highest;
            }
        }
    }

    // One row of `width` pixels; false for an index past the palette.
    template <int perByte>
    bool convert(const uchar *samples, QRgb *out, int width) const
    {
        bool past = false;
        const int whole = width / perByte;
        for (int i = 0; i < whole; ++i) {
            past = past || pastPalette[samples[i]];
            memcpy(out + i * perByte, pixels.data() + samples[i] * perByte, sizeof(QRgb) * perByte);
        }
        // The last byte's padding bits are no pixels, so not judged. Read before its pixels are
        // written, which may lie over it.
        constexpr int depth = 8 / perByte;
        const uchar last = whole * perByte < width ? samples[whole] : 0;
        for (int k = 0; k < width - whole * perByte; ++k) {
            out[whole * perByte + k] = pixels[size_t(last * perByte + k)];
            past = past || (last >> (8 - depth * (k + 1)) & ((1 << depth) - 1)) > highest;
        }
        return !past;
    }

    int perByte;
    int highest;
    std::vector<QRgb> pixels;
    std::array<bool, 256> pastPalette;
};

// Converts one row; false for a palette index past `highest`, which libpng reports its own way.
bool convertRow(int colourType, int depth, const uchar *samples, QRgb *pixels, int width, const QRgb *palette,
                int highest = 255, const PackedPalette *packed = nullptr)
{
    switch (colourType) {
    case Grey:
        for (int x = 0; x < width; ++x)
            pixels[x] = 0xff000000u | samples[x] * 0x010101u;
        break;
    case GreyAlpha:
        for (int x = 0; x < width; ++x)
            pixels[x] = quint32(samples[2 * x + 1]) << 24 | samples[2 * x] * 0x010101u;
        break;
    case Rgb:
        for (int x = 0; x < width; ++x)
            pixels[x] = 0xff000000u | quint32(samples[3 * x]) << 16 | quint32(samples[3 * x + 1]) << 8 | samples[3 * x + 2];
        break;
    case Rgba:
        for (int x = 0; x < width; ++x) {
            quint32 rgba;
            memcpy(&rgba, samples + 4 * x, 4); // little endian: A B G R from the top byte down
            pixels[x] = (rgba & 0xff00ff00u) | (rgba & 0xffu) << 16 | (rgba >> 16 & 0xffu);
        }
        break;
    case Palette: {
        int largest = 0;
        // Each sample is read before its pixel is written: the pixels may lie over the samples.
        if (depth == 8) {
            for (int x = 0; x < width; ++x) {
                const uchar index = samples[x];
                largest = qMax<int>(largest, index);
                pixels[x] = palette[index];
            }
        } else { // packed indices, the leftmost in the high bits
            switch (packed->perByte) {
            case 2: return packed->convert<2>(samples, pixels, width);
            case 4: return packed->convert<4>(samples, pixels, width);
            default: return packed->convert<8>(samples, pixels, width);
            }
        }
        return largest <= highest;
    }
    }
    return true;
}

struct Header
{
    int width = 0;
    int height = 0;
    int depth = 8;
    int colourType = 0;
    int channels = 0;
};

// The colour space Qt's reader records for these colour chunks: read from a one-pixel PNG
// with the same header and chunks, so it is Qt's own answer.
QColorSpace qtColourSpace(const Header &header, const QByteArray &colourChunks, const QByteArray &paletteChunk)
{
    QByteArray ihdr(8, Qt::Uninitialized);
    qToBigEndian<quint32>(1, ihdr.data()); // 1 x 1
    qToBigEndian<quint32>(1, ihdr.data() + 4);
    ihdr.append(char(header.depth)).append(char(header.colourType)).append(3, char(0));
    const QByteArray row(1 + header.channels, char(0));
    QByteArray compressed(64, Qt::Uninitialized);
    uLongf size = uLongf(compressed.size());
    compress(reinterpret_cast<Bytef *>(compressed.data()), &size, reinterpret_cast<const Bytef *>(row.constData()),
             uLong(row.size()));
    compressed.resize(qsizetype(size));
    const QByteArray probe = pngSignature.toByteArray() + pngChunk("IHDR", ihdr) + colourChunks
        + paletteChunk + pngChunk("IDAT", compressed) + pngChunk("IEND", {});
    QBuffer buffer;
    buffer.setData(probe);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read().colorSpace();
}

struct Freed
{
    void operator()(void *memory) const { std::free(memory); }
};

// The image data of a file whose bytes are ours alone, moved together at the place of the
// first chunk's, so that one call of libdeflate can inflate it without a copy of the file's
// size; the bytes between the chunks (checksum, length and type) are kept aside. Puts
// everything back where it was when destroyed.
class JoinedInPlace
{
public:
    JoinedInPlace(uchar *file, const std::vector<std::pair<size_t, size_t>> &chunks)
        : m_file(file)
        , m_chunks(chunks)
    {
        size_t to = chunks.front().first;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const auto &[offset, length] = chunks[i];
            if (i > 0) {
                const size_t gapStart = chunks[i - 1].first + chunks[i - 1].second;
                m_gaps.insert(m_gaps.end(), file + gapStart, file + offset);
            }
            memmove(file + to, file + offset, length);
            to += length;
        }
    }
    ~JoinedInPlace()
    {
        size_t joined = 0;
        for (const auto &[offset, length] : m_chunks)
            joined += length;
        size_t gapEnd = m_gaps.size();
        // From the last chunk back: each moves up, over where no chunk before it lies.
        for (size_t i = m_chunks.size(); i-- > 0;) {
            const auto &[offset, length] = m_chunks[i];
            joined -= length;
            memmove(m_file + offset, m_file + m_chunks.front().first + joined, length);
            if (i > 0) {
                const size_t gapStart = m_chunks[i - 1].first + m_chunks[i - 1].second;
                const size_t gap = offset - gapStart;
                memcpy(m_file + gapStart, m_gaps.data() + gapEnd - gap, gap);
                gapEnd -= gap;
            }
        }
    }
    JoinedInPlace(const JoinedInPlace &) = delete;
    JoinedInPlace &operator=(const JoinedInPlace &) = delete;

    const uchar *data() const { return m_file + m_chunks.front().first; }

private:
    uchar *m_file;
    const std::vector<std::pair<size_t, size_t>> &m_chunks;
    std::vector<uchar> m_gaps;
};

// Inflates `in`, which must fill `out` exactly, in one call of libdeflate.
bool inflateImageData(const uchar *in, size_t inBytes, uchar *out, size_t outBytes)
{
    libdeflate_decompressor *inflater = threadDecompressor();
    size_t used = 0;
    return inflater
        && libdeflate_zlib_decompress_ex(inflater, in, inBytes, out, outBytes, &used, nullptr) == LIBDEFLATE_SUCCESS
        && used == inBytes;
}

} // namespace

libdeflate_decompressor *threadDecompressor()
{
    struct Free
    {
        void operator()(libdeflate_decompressor *decompressor) const { libdeflate_free_decompressor(decompressor); }
    };
    thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
    return decompressor.get();
}

void unfilterPngRow(int filter, uchar *row, const uchar *previous, size_t length, size_t pixelBytes)
{
    unfilter(filter, row, previous, 0, length, pixelBytes);
}

void pngSamplesToPixels(const uchar *samples, QRgb *pixels, int width, bool alpha)
{
    convertRow(alpha ? Rgba : Rgb, 8, samples, pixels, width, nullptr);
}

namespace {

// What the chunks of a file this reader takes say, and where its image data lies.
struct Parsed
{
    Header header;
    std::vector<std::pair<size_t, size_t>> imageData; // offset and length of each IDAT's data
    size_t imageBytes = 0;
    QByteArray colourChunks, paletteChunk;
    std::vector<QRgb> palette;
    std::vector<uchar> alphas;
    std::optional<std::pair<int, int>> dotsPerMeter;
};

enum class Stage { BeforeImage, InImage, AfterImage };

// The header: only the sizes, depths and colour types this reader takes.
bool takeHeader(Parsed &parsed, const uchar *body, quint32 length)
{
    if (length != 13)
        return false;
    Header &header = parsed.header;
    const quint32 width = qFromBigEndian<quint32>(body), height = qFromBigEndian<quint32>(body + 4);
    header.colourType = body[9];
    static constexpr int channelsOf[] = {1, 0, 3, 1, 2, 0, 4};
    header.channels = header.colourType <= Rgba ? channelsOf[header.colourType] : 0;
    header.depth = body[8];
    const bool packedPalette = header.colourType == Palette && (body[8] == 1 || body[8] == 2 || body[8] == 4);
    if (width == 0 || height == 0 || width > quint32(maxSide) || height > quint32(maxSide)
        || (body[8] != 8 && !packedPalette) || header.channels == 0 || body[10] != 0 || body[11] != 0 || body[12] != 0
        || qint64(width) * height * 4 > maxBytes)
        return false;
    header.width = int(width);
    header.height = int(height);
    return true;
}

// A chunk other than IHDR, IDAT and IEND: the palette, its transparency, the colour space
// and the resolution are taken; other ancillary chunks are skipped, critical ones refused.
bool takeOtherChunk(Parsed &parsed, const PngChunkView &chunk, Stage stage)
{
    const auto *body = reinterpret_cast<const uchar *>(chunk.data.data());
    const quint32 length = chunk.length;
    // Copied only where kept: a chunk skipped here may be as large as the file.
    auto whole = [&chunk, length] { return QByteArray(chunk.type.data() - 4, qsizetype(length) + 12); };
    const Header &header = parsed.header;
    if (chunk.type == "PLTE") {
        if (stage != Stage::BeforeImage || !parsed.palette.empty() || length == 0 || length % 3 != 0 || length > 768
            || (header.colourType != Palette && header.colourType != Rgb && header.colourType != Rgba))
            return false;
        for (quint32 i = 0; i < length; i += 3)
            parsed.palette.push_back(qRgb(body[i], body[i + 1], body[i + 2]));
        parsed.paletteChunk = whole();
    } else if (chunk.type == "tRNS") {
        // A colour key on grey or RGB pictures is Qt's to read.
        if (header.colourType != Palette || stage != Stage::BeforeImage || parsed.palette.empty()
            || !parsed.alphas.empty() || length > parsed.palette.size())
            return false;
        parsed.alphas.assign(body, body + length);
    } else if (chunk.type == "gAMA" || chunk.type == "cHRM" || chunk.type == "sRGB" || chunk.type == "iCCP") {
        if (stage != Stage::BeforeImage || !parsed.palette.empty())
            return false;
        parsed.colourChunks += whole();
    } else if (chunk.type == "pHYs") {
        if (length != 9 || stage != Stage::BeforeImage)
            return false;
        const quint32 x = qFromBigEndian<quint32>(body), y = qFromBigEndian<quint32>(body + 4);
        if (body[8] == 1) { // per metre
            if (x > quint32(INT_MAX) || y > quint32(INT_MAX))
                return false;
            parsed.dotsPerMeter = {int(x), int(y)};
        }
    } else if (!(chunk.type[0] & 0x20)) {
        return false; // an unknown critical chunk
    }
    return true;
}

// Walks the chunks up to IEND: each whole and, but for the image data's (checked once it is
// known that this reader takes the file), with its CRC right; IHDR first, the image data in
// one run.
std::optional<Parsed> parseChunks(const QByteArray &bytes)
{
    if (bytes.size() < 8 + 25 || !QByteArrayView(bytes).startsWith(pngSignature))
        return std::nullopt;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    Parsed parsed;
    Stage stage = Stage::BeforeImage;
    PngChunks chunks(bytes);
    for (;;) {
        const std::optional<PngChunkView> chunk = chunks.next();
        if (!chunk || chunk->length > 0x7fffffffu || chunk->end() > bytes.size())
            return std::nullopt;
        const uchar *type = data + chunk->at + 4;
        const uchar *body = type + 4;
        if (chunk->type != "IDAT"
            && libdeflate_crc32(0, type, size_t(chunk->length) + 4) != qFromBigEndian<quint32>(body + chunk->length))
            return std::nullopt;
        if ((chunk->at == 8) != (chunk->type == "IHDR"))
            return std::nullopt;
        if (chunk->type == "IHDR") {
            if (!takeHeader(parsed, body, chunk->length))
                return std::nullopt;
        } else if (chunk->type == "IDAT") {
            if (stage == Stage::AfterImage)
                return std::nullopt;
            stage = Stage::InImage;
            parsed.imageData.emplace_back(size_t(body - data), chunk->length);
            parsed.imageBytes += chunk->length;
        } else if (chunk->type == "IEND") {
            break;
        } else {
            if (stage == Stage::InImage)
                stage = Stage::AfterImage;
            if (!takeOtherChunk(parsed, *chunk, stage))
                return std::nullopt;
        }
    }
    if (parsed.imageData.empty() || (parsed.header.colourType == Palette && parsed.palette.empty()))
        return std::nullopt;
    return parsed;
}

// Where the rows go in the picture's one buffer. The filtered rows are inflated into the end
// of the picture's own memory and turned into pixels from the top, each row written only
// where no later row's samples still lie (unfilterRows() waits for that). Within a row the
// pixels are written from the left while its samples are read from the left, so a row's
// samples must never start before its pixels: the sample offset of every row stays at or
// ahead of its pixel offset. For RGB (3 sample bytes to 4 pixel bytes) the margin at the
// last row is the slack alone. With room for some rows between the samples and the pixels,
// rows on several threads need not become pixels strictly in turn. Small pictures, done on
// one, keep to their size.
struct Plan
{
    size_t rowBytes, filteredBytes, stride, pixelBytes, total;
    int threads;
    size_t filteredAt() const { return total - filteredBytes; }
    size_t sampleOffset(int y) const { return filteredAt() + size_t(y) * (rowBytes + 1) + 1; }
    size_t pixelOffset(int y) const { return size_t(y) * stride; }
};

Plan planLayout(const Header &header)
{
    Plan plan;
    plan.rowBytes = (size_t(header.width) * size_t(header.channels) * size_t(header.depth) + 7) / 8;
    plan.filteredBytes = (plan.rowBytes + 1) * size_t(header.height);
    plan.stride = size_t(header.width) * 4;
    plan.pixelBytes = plan.stride * size_t(header.height);
    plan.threads = unfilterThreads(plan.rowBytes, header.height);
    const size_t slack = plan.threads > 1 ? size_t(qMin(header.height, 64)) * plan.stride : 0;
    plan.total = qMax(plan.pixelBytes, plan.filteredBytes) + slack;
#if defined(MOSARO_SANITIZED) || !defined(NDEBUG)
    // Both offsets grow linearly with the row: the first and the last row bound them all.
    // AddressSanitizer cannot see an overlap inside one buffer, so it is checked here.
    for (const int y : {0, header.height - 1})
        if (plan.sampleOffset(y) < plan.pixelOffset(y))
            qFatal("PNG reader: row %d's pixels would overwrite its own samples", y);
#endif
    return plan;
}

// Inflates the image data into `filtered`: several chunks in one call once their data lies
// together, moved together in the file's own bytes when no one else holds them (and put back
// at once), else joined in a copy.
bool inflateRows(QByteArray &bytes, const Parsed &parsed, uchar *filtered, size_t filteredBytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    std::optional<JoinedInPlace> inPlace;
    std::vector<uchar> joined;
    const uchar *in = data + parsed.imageData.front().first;
    if (parsed.imageData.size() > 1 && bytes.isDetached()) {
        inPlace.emplace(reinterpret_cast<uchar *>(bytes.data()), parsed.imageData);
        in = inPlace->data();
    } else if (parsed.imageData.size() > 1) {
        joined.reserve(parsed.imageBytes);
        for (const auto &[offset, length] : parsed.imageData)
            joined.insert(joined.end(), data + offset, data + offset + length);
        in = joined.data();
    }
    return inflateImageData(in, parsed.imageBytes, filtered, filteredBytes);
}

// The palette with its alphas as pixels, all 256 entries (the missing ones 0); whether any
// is transparent; the highest index a row may hold.
struct Colours
{
    QRgb table[256];
    int highest = 255;
    bool transparent = false;
};

Colours paletteColours(const Parsed &parsed)
{
    Colours colours;
    if (parsed.header.colourType != Palette)
        return colours;
    for (size_t i = 0; i < 256; ++i) {
        const uchar alpha = i < parsed.alphas.size() ? parsed.alphas[i] : 255;
        colours.transparent = colours.transparent || alpha != 255;
        colours.table[i] = i < parsed.palette.size() ? (parsed.palette[i] & 0xffffff) | quint32(alpha) << 24 : 0;
    }
    colours.highest = int(parsed.palette.size()) - 1;
    return colours;
}

// Moves the rows of a picture of `height` rows of `stride` bytes at `pixels` apart to rows of
// `canvasStride` bytes, and zeroes what lies beside and below them up to `canvasHeight` rows.
// From the last row up: each row's new place lies at or after its old one.
void spreadRows(uchar *pixels, size_t stride, int height, size_t canvasStride, int canvasHeight)
{
    for (int y = height - 1; y >= 0; --y) {
        uchar *to = pixels + size_t(y) * canvasStride;
        if (canvasStride != stride) {
            memmove(to, pixels + size_t(y) * stride, stride);
            memset(to + stride, 0, canvasStride - stride);
        }
    }
    memset(pixels + size_t(height) * canvasStride, 0, size_t(canvasHeight - height) * canvasStride);
}

// The picture's size and layout: the file's own, or the larger canvas it is to grow to.
struct Canvas
{
    int width, height;
    bool spread;
    size_t stride, bytes;
};

Canvas canvasLayout(const Header &header, const Plan &plan, const CanvasFor &canvasFor)
{
    const QSize canvas = canvasFor ? canvasFor(QSize(header.width, header.height)) : QSize();
    Canvas layout;
    layout.width = qMax(canvas.width(), header.width);
    layout.height = qMax(canvas.height(), header.height);
    layout.spread = (layout.width != header.width || layout.height != header.height) && layout.width <= maxSide
        && layout.height <= maxSide && qint64(layout.width) * layout.height * 4 <= maxBytes;
    if (!layout.spread) {
        layout.width = header.width;
        layout.height = header.height;
    }
    layout.stride = layout.spread ? size_t(layout.width) * 4 : plan.stride;
    layout.bytes = layout.spread ? layout.stride * size_t(layout.height) : plan.pixelBytes;
    return layout;
}

// Whether this reader takes the image data: worth inflating in one call, and its CRCs right.
bool takesImageData(const QByteArray &bytes, const Parsed &parsed, const Plan &plan)
{
    // For data that compresses poorly a joined copy would be of much of the picture's size,
    // and Qt's reader streams it in about the time libdeflate would save.
    if (parsed.imageData.size() > 1 && !bytes.isDetached() && parsed.imageBytes > plan.total / 8)
        return false;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    for (const auto &[offset, length] : parsed.imageData)
        if (libdeflate_crc32(0, data + offset - 4, length + 4) != qFromBigEndian<quint32>(data + offset + length))
            return false;
    return true;
}

// Undoes the row filters and turns the rows into pixels from the top, handing the samples
// to `rows` where given.
bool convertRows(const Parsed &parsed, const Plan &plan, uchar *pixels, const Colours &colours, bool pagesBusy,
                 SampleRows *rows)
{
    const Header &header = parsed.header;
    uchar *filtered = pixels + plan.filteredAt();
    const std::optional<PackedPalette> packed = header.colourType == Palette && header.depth < 8
        ? std::optional<PackedPalette>(std::in_place, header.depth, colours.table, colours.highest)
        : std::nullopt;
    return unfilterRows(
        filtered, plan.rowBytes, header.height, qMax(size_t(1), size_t(header.channels) * size_t(header.depth) / 8),
        plan.filteredAt(), plan.stride,
        // A core still mapping the picture's pages is left to it: rows with little to undo (an
        // 8 MiB palette file inflates in a quarter of the time 64 MiB of pixels take to map)
        // are done sooner on the other core alone.
        // Rows given on compress on the other cores: threads of this pipeline, which wait for
        // each other's rows, would wait for those cores too.
        rows ? 1 : qMax(1, plan.threads - (pagesBusy ? 1 : 0)), [&](int y, const uchar *samples) {
            if (rows)
                rows->row(y, samples, plan.rowBytes);
            return convertRow(header.colourType, header.depth, samples,
                              reinterpret_cast<QRgb *>(pixels + size_t(y) * plan.stride), header.width, colours.table,
                              colours.highest, packed ? &*packed : nullptr);
        });
}

// The picture over the pixels, which it then owns, with the file's resolution and colour space.
std::optional<QImage> pictureOver(std::unique_ptr<uchar, Freed> &memory, const Parsed &parsed, const Canvas &canvas,
                                  bool transparentPalette)
{
    const Header &header = parsed.header;
    const bool alpha = header.colourType == Rgba || header.colourType == GreyAlpha
        || (header.colourType == Palette && transparentPalette);
    uchar *pixels = memory.get();
    QImage image(pixels, canvas.width, canvas.height, qsizetype(canvas.stride),
                 alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32, [](void *memory) { std::free(memory); },
                 pixels);
    if (image.isNull())
        return std::nullopt;
    memory.release(); // the picture owns it now
    if (parsed.dotsPerMeter) {
        image.setDotsPerMeterX(parsed.dotsPerMeter->first);
        image.setDotsPerMeterY(parsed.dotsPerMeter->second);
    }
    if (!parsed.colourChunks.isEmpty())
        image.setColorSpace(qtColourSpace(header, parsed.colourChunks, parsed.paletteChunk));
    return image;
}

} // namespace

std::optional<QImage> readCommonPng(QByteArray &bytes, const CanvasFor &canvasFor, SampleRows *rows)
{
    const std::optional<Parsed> parsed = parseChunks(bytes);
    if (!parsed)
        return std::nullopt;
    const Header &header = parsed->header;
    const Plan plan = planLayout(header);
    const Canvas canvas = canvasLayout(header, plan, canvasFor);
    if (!takesImageData(bytes, *parsed, plan))
        return std::nullopt;

    // The rows are read as the file lays them out, then spread to the canvas's.
    const size_t allocated = qMax(plan.total, canvas.bytes);
    std::unique_ptr<uchar, Freed> memory(static_cast<uchar *>(std::malloc(allocated)));
    if (!memory)
        return std::nullopt;
    uchar *pixels = memory.get();
    uchar *filtered = pixels + plan.filteredAt();
    // Mapped from where the inflated rows go first, then where only pixels go.
    std::optional<PagesAhead> pages(std::in_place, pixels, plan.total, plan.filteredAt());
    if (!inflateRows(bytes, *parsed, filtered, plan.filteredBytes))
        return std::nullopt;
    for (int y = 0; y < header.height; ++y)
        if (filtered[size_t(y) * (plan.rowBytes + 1)] > 4)
            return std::nullopt;

    const Colours colours = paletteColours(*parsed);
    const bool giveRows = rows && !canvas.spread && rows->begin(header.width, header.height, header.colourType, header.depth);
    if (!convertRows(*parsed, plan, pixels, colours, pages->busy(), giveRows ? rows : nullptr))
        return std::nullopt;
    pages.reset(); // done with the pages before they move or go
    if (canvas.spread)
        spreadRows(pixels, plan.stride, header.height, canvas.stride, canvas.height);
    // What lay past the pixels held the inflated rows: given back, the picture holds no more
    // than its pixels (shrinking a large block in place, without a copy).
    if (allocated > canvas.bytes) {
        if (auto *shrunk = static_cast<uchar *>(std::realloc(memory.get(), canvas.bytes))) {
            (void)memory.release();
            memory.reset(shrunk);
        }
    }
    return pictureOver(memory, *parsed, canvas, colours.transparent);
}

} // namespace codec
