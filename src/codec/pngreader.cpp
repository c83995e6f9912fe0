#include "pngreader.h"

#include "picturelimits.h"
#include "pagesahead.h"
#include "pngformat.h"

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

// --- Undoing the row filters -------------------------------------------------------------
// Each works in place on bytes [begin, end) of a row, `previous` being the row above as
// already unfiltered (zeros above the first); the bytes left of `begin` are done.

void unfilterScalar(int filter, uchar *row, const uchar *previous, size_t begin, size_t end, size_t pixelBytes)
{
    auto left = [&](size_t i) { return i >= pixelBytes ? int(row[i - pixelBytes]) : 0; };
    auto upperLeft = [&](size_t i) { return i >= pixelBytes ? int(previous[i - pixelBytes]) : 0; };
    switch (filter) {
    case 1:
        for (size_t i = begin; i < end; ++i)
            row[i] = uchar(row[i] + left(i));
        break;
    case 3:
        for (size_t i = begin; i < end; ++i)
            row[i] = uchar(row[i] + (left(i) + previous[i]) / 2);
        break;
    case 4:
        for (size_t i = begin; i < end; ++i) {
            const int a = left(i), b = previous[i], c = upperLeft(i);
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            row[i] = uchar(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
        }
        break;
    }
}

// One pixel of 3 or 4 bytes in the low lanes of a register.
template <int pixelBytes>
__m128i loadPixel(const uchar *at)
{
    int value = 0;
    memcpy(&value, at, pixelBytes);
    return _mm_cvtsi32_si128(value);
}

template <int pixelBytes>
void storePixel(uchar *at, __m128i pixel)
{
    const int value = _mm_cvtsi128_si32(pixel);
    memcpy(at, &value, pixelBytes);
}

// One pixel in 16-bit lanes.
template <int pixelBytes>
__m128i loadWide(const uchar *at)
{
    return _mm_unpacklo_epi8(loadPixel<pixelBytes>(at), _mm_setzero_si128());
}

// The Paeth filter undone for one pixel in 16-bit lanes: `filtered` plus whichever of left
// `a`, upper `b` and upper-left `c` lies nearest to a + b - c.
inline __m128i paeth(__m128i filtered, __m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    auto choose = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i pa = absolute(_mm_sub_epi16(b, c));
    const __m128i pb = absolute(_mm_sub_epi16(a, c));
    const __m128i pc = absolute(_mm_add_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(b, c)));
    const __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
    // a on a tie with either, then b, as the filter's definition orders them.
    __m128i nearest = choose(_mm_cmpeq_epi16(pb, smallest), b, c);
    nearest = choose(_mm_cmpeq_epi16(pa, smallest), a, nearest);
    return _mm_and_si128(_mm_add_epi16(filtered, nearest), _mm_set1_epi16(0xff));
}

// Sub, Average and Paeth depend on the pixel to the left, so they go a pixel at a time, all
// of its bytes at once.
template <int pixelBytes>
void unfilterPixels(int filter, uchar *row, const uchar *previous, size_t begin, size_t end)
{
    const __m128i zero = _mm_setzero_si128();
    const bool first = begin == 0;
    switch (filter) {
    case 1: {
        __m128i a = first ? zero : loadPixel<pixelBytes>(row + begin - pixelBytes);
        for (size_t i = begin; i < end; i += pixelBytes) {
            a = _mm_add_epi8(a, loadPixel<pixelBytes>(row + i));
            storePixel<pixelBytes>(row + i, a);
        }
        break;
    }
    case 3: {
        const __m128i one = _mm_set1_epi8(1);
        __m128i a = first ? zero : loadPixel<pixelBytes>(row + begin - pixelBytes);
        for (size_t i = begin; i < end; i += pixelBytes) {
            const __m128i b = loadPixel<pixelBytes>(previous + i);
            // _mm_avg_epu8 rounds up; the filter rounds down.
            const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(loadPixel<pixelBytes>(row + i), average);
            storePixel<pixelBytes>(row + i, a);
        }
        break;
    }
    case 4: {
        // In 16-bit lanes.
        __m128i a = first ? zero : loadWide<pixelBytes>(row + begin - pixelBytes);
        __m128i c = first ? zero : loadWide<pixelBytes>(previous + begin - pixelBytes);
        for (size_t i = begin; i < end; i += pixelBytes) {
            const __m128i b = loadWide<pixelBytes>(previous + i);
            a = paeth(loadWide<pixelBytes>(row + i), a, b, c);
            storePixel<pixelBytes>(row + i, _mm_packus_epi16(a, a));
            c = b;
        }
        break;
    }
    }
}

// Two Paeth rows at once, `next` the row below `row`, in one register: the row's pixel i in
// the low half, the next row's pixel i - 1 in the high half, which needs the row's pixel
// i - 1 from the step before. Each step does the work of one pixel for two.
template <int pixelBytes>
void unpaethTwoRows(uchar *row, const uchar *previous, uchar *next, size_t begin, size_t end)
{
    const __m128i zero = _mm_setzero_si128();
    // The pixel `back` bytes left of byte i, as already undone; zero left of the row.
    auto left = [&](const uchar *line, size_t i, size_t back) {
        return i >= back ? loadWide<pixelBytes>(line + i - back) : zero;
    };
    // The first step's high half is thrown away: the next row's pixel left of the stretch is
    // done already.
    __m128i both = left(row, begin, pixelBytes);
    __m128i rowTwoLeft = zero;
    __m128i c = left(previous, begin, pixelBytes);
    for (size_t i = begin; i < end; i += pixelBytes) {
        const __m128i b = loadWide<pixelBytes>(previous + i);
        const __m128i filtered =
            _mm_unpacklo_epi64(loadWide<pixelBytes>(row + i), i > begin ? loadWide<pixelBytes>(next + i - pixelBytes) : zero);
        const __m128i upper = _mm_unpacklo_epi64(b, both);
        const __m128i upperLeft = _mm_unpacklo_epi64(c, rowTwoLeft);
        rowTwoLeft = both;
        both = paeth(filtered, both, upper, upperLeft);
        const __m128i bytes = _mm_packus_epi16(both, both);
        storePixel<pixelBytes>(row + i, bytes);
        if (i > begin)
            storePixel<pixelBytes>(next + i - pixelBytes, _mm_srli_si128(bytes, 4));
        else
            both = _mm_unpacklo_epi64(both, left(next, begin, pixelBytes));
        c = b;
    }
    // The next row's last pixel of the stretch.
    const __m128i last = paeth(loadWide<pixelBytes>(next + end - pixelBytes), _mm_unpackhi_epi64(both, both), both, rowTwoLeft);
    storePixel<pixelBytes>(next + end - pixelBytes, _mm_packus_epi16(last, last));
}

void unfilter(int filter, uchar *row, const uchar *previous, size_t begin, size_t end, size_t pixelBytes)
{
    if (filter == 0)
        return;
    if (filter == 2) { // no chain along the row: the compiler vectorises it
        for (size_t i = begin; i < end; ++i)
            row[i] = uchar(row[i] + previous[i]);
    } else if (pixelBytes == 4) {
        unfilterPixels<4>(filter, row, previous, begin, end);
    } else if (pixelBytes == 3) {
        unfilterPixels<3>(filter, row, previous, begin, end);
    } else {
        unfilterScalar(filter, row, previous, begin, end, pixelBytes);
    }
}

// How many threads undo the filters: one for small pictures, which are done before more
// threads would have started.
int unfilterThreads(size_t rowBytes, int height)
{
    return rowBytes * size_t(height) < (size_t(1) << 20) ? 1 : qBound(1, QThread::idealThreadCount(), 4);
}

// Undoes the filters of every row in place and hands each row to `convert` once the row
// below no longer needs it. A row needs the row above only as far as it has itself come, so
// the rows go round the `threads` threads, each following the row above a stretch behind:
// the rows' work overlaps though every row depends on the last. The samples lie in the
// memory of the pixels, `offset` bytes on, and a row's pixels of `stride` bytes may lie
// over the samples of rows above it (never below): a row becomes pixels once those have.
// Returns false when a conversion did.
bool unfilterRows(uchar *filtered, size_t rowBytes, int height, size_t pixelBytes, size_t offset, size_t stride,
                  int threads, const std::function<bool(int y, const uchar *samples)> &convert)
{
    const std::vector<uchar> zeros(rowBytes, 0);
    auto row = [&](int y) { return filtered + size_t(y) * (rowBytes + 1); };
    constexpr size_t stretch = 2048; // bytes a thread does before it says how far it has come
    std::unique_ptr<std::atomic<size_t>[]> done(new std::atomic<size_t>[size_t(height)]);
    std::unique_ptr<std::atomic<bool>[]> isPixels(new std::atomic<bool>[size_t(height)]);
    for (int y = 0; y < height; ++y) {
        done[size_t(y)].store(0, std::memory_order_relaxed);
        isPixels[size_t(y)].store(false, std::memory_order_relaxed);
    }
    std::atomic<bool> converted = true;
    // Every row above this one has become pixels.
    std::atomic<int> pixelRows = 0;
    auto advance = [&] {
        for (int rows = pixelRows.load(std::memory_order_acquire);
             rows < height && isPixels[size_t(rows)].load(std::memory_order_acquire);) {
            if (pixelRows.compare_exchange_weak(rows, rows + 1, std::memory_order_acq_rel))
                ++rows;
        }
    };
    // The rows from the top whose samples lie under row y's pixels.
    auto rowsUnder = [&](int y) {
        const size_t end = size_t(y + 1) * stride;
        return end <= offset ? 0 : int(qMin(size_t(y), (end - offset + rowBytes) / (rowBytes + 1)));
    };
    auto convertInTurn = [&](int y) {
        const int under = rowsUnder(y);
        for (int spins = 0; pixelRows.load(std::memory_order_acquire) < under; ++spins) {
            advance();
            if (spins < 64)
                _mm_pause();
            else
                std::this_thread::yield();
        }
        if (!convert(y, row(y) + 1))
            converted = false;
        isPixels[size_t(y)].store(true, std::memory_order_release);
        advance();
    };
    // Rows go round the threads in pairs, whose two rows go a stretch at a time each, so the
    // pair below can follow the lower row at once; two Paeth rows are undone together.
    auto work = [&](int first) {
        for (int y = 2 * first; y < height; y += 2 * threads) {
            const bool pair = y + 1 < height;
            const bool together = pair && row(y)[0] == 4 && row(y + 1)[0] == 4 && (pixelBytes == 3 || pixelBytes == 4);
            const uchar *previous = y == 0 ? zeros.data() : row(y - 1) + 1;
            for (size_t begin = 0; begin < rowBytes;) {
                const size_t end = qMin(rowBytes, begin + stretch - stretch % pixelBytes);
                for (int spins = 0; y > 0 && done[size_t(y - 1)].load(std::memory_order_acquire) < end; ++spins) {
                    if (spins < 64)
                        _mm_pause();
                    else
                        std::this_thread::yield();
                }
                if (together && pixelBytes == 4) {
                    unpaethTwoRows<4>(row(y) + 1, previous, row(y + 1) + 1, begin, end);
                } else if (together) {
                    unpaethTwoRows<3>(row(y) + 1, previous, row(y + 1) + 1, begin, end);
                } else {
                    unfilter(row(y)[0], row(y) + 1, previous, begin, end, pixelBytes);
                    if (pair)
                        unfilter(row(y + 1)[0], row(y + 1) + 1, row(y) + 1, begin, end, pixelBytes);
                }
                done[size_t(y)].store(end, std::memory_order_release);
                if (pair)
                    done[size_t(y + 1)].store(end, std::memory_order_release);
                begin = end;
            }
            // The row above is done with: the pair no longer reads it. So is the pair's upper row.
            if (y > 0)
                convertInTurn(y - 1);
            if (pair)
                convertInTurn(y);
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work, t);
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
    convertInTurn(height - 1);
    return converted;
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

std::optional<QImage> readCommonPng(QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const size_t size = size_t(bytes.size());
    if (size < 8 + 25 || memcmp(data, pngSignature.data(), 8) != 0)
        return std::nullopt;

    Header header;
    std::vector<std::pair<size_t, size_t>> imageData; // offset and length of each IDAT's data
    size_t imageBytes = 0;
    QByteArray colourChunks, paletteChunk;
    std::vector<QRgb> palette;
    std::vector<uchar> alphas;
    bool transparentPalette = false;
    std::optional<std::pair<int, int>> dotsPerMeter;
    bool ended = false;
    enum { BeforeImage, InImage, AfterImage } stage = BeforeImage;
    for (size_t at = 8; !ended;) {
        if (at + 12 > size)
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(data + at);
        if (length > 0x7fffffffu || length > size - at - 12)
            return std::nullopt;
        const uchar *type = data + at + 4;
        const uchar *body = data + at + 8;
        const QByteArrayView name(reinterpret_cast<const char *>(type), 4);
        // The image data's sums are checked once it is known that this reader takes the file.
        if (name != "IDAT" && libdeflate_crc32(0, type, size_t(length) + 4) != qFromBigEndian<quint32>(body + length))
            return std::nullopt;
        const bool first = at == 8;
        at += 12 + length;
        if (first != (name == "IHDR"))
            return std::nullopt;
        if (name == "IHDR") {
            if (length != 13)
                return std::nullopt;
            const quint32 width = qFromBigEndian<quint32>(body), height = qFromBigEndian<quint32>(body + 4);
            header.colourType = body[9];
            static constexpr int channelsOf[] = {1, 0, 3, 1, 2, 0, 4};
            header.channels = header.colourType <= Rgba ? channelsOf[header.colourType] : 0;
            header.depth = body[8];
            const bool packedPalette = header.colourType == Palette && (body[8] == 1 || body[8] == 2 || body[8] == 4);
            if (width == 0 || height == 0 || width > quint32(maxSide) || height > quint32(maxSide)
                || (body[8] != 8 && !packedPalette) || header.channels == 0 || body[10] != 0 || body[11] != 0 || body[12] != 0
                || qint64(width) * height * 4 > maxBytes)
                return std::nullopt;
            header.width = int(width);
            header.height = int(height);
        } else if (name == "IDAT") {
            if (stage == AfterImage)
                return std::nullopt;
            stage = InImage;
            imageData.emplace_back(size_t(body - data), length);
            imageBytes += length;
        } else if (name == "IEND") {
            ended = true;
        } else {
            if (stage == InImage)
                stage = AfterImage;
            const QByteArray whole = QByteArray::fromRawData(reinterpret_cast<const char *>(type) - 4, qsizetype(length) + 12);
            if (name == "PLTE") {
                if (stage != BeforeImage || !palette.empty() || length == 0 || length % 3 != 0 || length > 768
                    || (header.colourType != Palette && header.colourType != Rgb && header.colourType != Rgba))
                    return std::nullopt;
                for (quint32 i = 0; i < length; i += 3)
                    palette.push_back(qRgb(body[i], body[i + 1], body[i + 2]));
                paletteChunk = QByteArray(whole.constData(), whole.size());
            } else if (name == "tRNS") {
                // A colour key on grey or RGB pictures is Qt's to read.
                if (header.colourType != Palette || stage != BeforeImage || palette.empty() || !alphas.empty()
                    || length > palette.size())
                    return std::nullopt;
                alphas.assign(body, body + length);
            } else if (name == "gAMA" || name == "cHRM" || name == "sRGB" || name == "iCCP") {
                if (stage != BeforeImage || !palette.empty())
                    return std::nullopt;
                colourChunks += QByteArray(whole.constData(), whole.size());
            } else if (name == "pHYs") {
                if (length != 9 || stage != BeforeImage)
                    return std::nullopt;
                const quint32 x = qFromBigEndian<quint32>(body), y = qFromBigEndian<quint32>(body + 4);
                if (body[8] == 1) { // per metre
                    if (x > quint32(INT_MAX) || y > quint32(INT_MAX))
                        return std::nullopt;
                    dotsPerMeter = {int(x), int(y)};
                }
            } else if (!(type[0] & 0x20)) {
                return std::nullopt; // an unknown critical chunk
            }
        }
    }
    if (imageData.empty() || (header.colourType == Palette && palette.empty()))
        return std::nullopt;

    const size_t rowBytes = (size_t(header.width) * size_t(header.channels) * size_t(header.depth) + 7) / 8;
    const size_t filteredBytes = (rowBytes + 1) * size_t(header.height);
    const size_t stride = size_t(header.width) * 4;
    const size_t pixelBytes = stride * size_t(header.height);
    // The filtered rows are inflated into the end of the picture's own memory and turned into
    // pixels from the top, each row written only where no later row's samples still lie.
    // With room for some rows between the samples and the pixels, rows on several threads
    // need not become pixels strictly in turn. Small pictures, done on one, keep to their size.
    const int threads = unfilterThreads(rowBytes, header.height);
    const size_t slack = threads > 1 ? size_t(qMin(header.height, 64)) * stride : 0;
    const size_t total = qMax(pixelBytes, filteredBytes) + slack;
    // Several chunks are inflated in one call once their data lies together: moved together
    // in the file's own bytes when no one else holds them, else joined in a copy. For data that
    // compresses poorly that copy would be of much of the picture's size, and Qt's reader
    // streams it in about the time libdeflate would save.
    const bool ownBytes = bytes.isDetached();
    if (imageData.size() > 1 && !ownBytes && imageBytes > total / 8)
        return std::nullopt;
    for (const auto &[offset, length] : imageData)
        if (libdeflate_crc32(0, data + offset - 4, length + 4) != qFromBigEndian<quint32>(data + offset + length))
            return std::nullopt;
    std::unique_ptr<uchar, Freed> memory(static_cast<uchar *>(std::malloc(total)));
    if (!memory)
        return std::nullopt;
    uchar *pixels = memory.get();
    uchar *filtered = pixels + (total - filteredBytes);
    // Mapped from where the inflated rows go first, then where only pixels go.
    const PagesAhead pages(pixels, total, total - filteredBytes);
    std::optional<JoinedInPlace> inPlace;
    std::vector<uchar> joined;
    const uchar *in = data + imageData.front().first;
    if (imageData.size() > 1 && ownBytes) {
        inPlace.emplace(reinterpret_cast<uchar *>(bytes.data()), imageData);
        in = inPlace->data();
    } else if (imageData.size() > 1) {
        joined.reserve(imageBytes);
        for (const auto &[offset, length] : imageData)
            joined.insert(joined.end(), data + offset, data + offset + length);
        in = joined.data();
    }
    const bool inflated = inflateImageData(in, imageBytes, filtered, filteredBytes);
    inPlace.reset(); // the file's bytes as they were
    if (!inflated)
        return std::nullopt;
    for (int y = 0; y < header.height; ++y)
        if (filtered[size_t(y) * (rowBytes + 1)] > 4)
            return std::nullopt;

    QRgb colours[256];
    int highest = 255;
    if (header.colourType == Palette) {
        for (size_t i = 0; i < 256; ++i) {
            const uchar alpha = i < alphas.size() ? alphas[i] : 255;
            transparentPalette = transparentPalette || alpha != 255;
            colours[i] = i < palette.size() ? (palette[i] & 0xffffff) | quint32(alpha) << 24 : 0;
        }
        highest = int(palette.size()) - 1;
    }
    const std::optional<PackedPalette> packed = header.colourType == Palette && header.depth < 8
        ? std::optional<PackedPalette>(std::in_place, header.depth, colours, highest)
        : std::nullopt;
    const bool converted = unfilterRows(
        filtered, rowBytes, header.height, qMax(size_t(1), size_t(header.channels) * size_t(header.depth) / 8),
        total - filteredBytes, stride,
        // A core still mapping the picture's pages is left to it: rows with little to undo (an
        // 8 MiB palette file inflates in a quarter of the time 64 MiB of pixels take to map)
        // are done sooner on the other core alone.
        qMax(1, threads - (pages.busy() ? 1 : 0)), [&](int y, const uchar *samples) {
            return convertRow(header.colourType, header.depth, samples,
                              reinterpret_cast<QRgb *>(pixels + size_t(y) * stride), header.width, colours, highest,
                              packed ? &*packed : nullptr);
        });
    if (!converted)
        return std::nullopt;

    const bool alpha = header.colourType == Rgba || header.colourType == GreyAlpha
        || (header.colourType == Palette && transparentPalette);
    QImage image(pixels, header.width, header.height, qsizetype(stride),
                 alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32, [](void *memory) { std::free(memory); },
                 pixels);
    if (image.isNull())
        return std::nullopt;
    memory.release(); // the picture owns it now
    if (dotsPerMeter) {
        image.setDotsPerMeterX(dotsPerMeter->first);
        image.setDotsPerMeterY(dotsPerMeter->second);
    }
    if (!colourChunks.isEmpty())
        image.setColorSpace(qtColourSpace(header, colourChunks, paletteChunk));
    return image;
}

} // namespace codec
