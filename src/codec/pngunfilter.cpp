#include "pngunfilter.h"

#include <emmintrin.h>

#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace codec {

void unfilterScalar(int filter, uchar *row, const uchar *previous, size_t begin, size_t end, size_t pixelBytes)
{
    auto left = [&](size_t i) { return i >= pixelBytes ? int(row[i - pixelBytes]) : 0; };
    auto upperLeft = [&](size_t i) { return i >= pixelBytes ? int(previous[i - pixelBytes]) : 0; };
    switch (filter) {
    case 2:
        for (size_t i = begin; i < end; ++i)
            row[i] = uchar(row[i] + previous[i]);
        break;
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

namespace {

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

} // namespace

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

namespace {

// Spins briefly, then yields, until `ready` holds.
template <typename Ready>
void waitUntil(Ready ready)
{
    for (int spins = 0; !ready(); ++spins) {
        if (spins < 64)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

// The rows of one picture on their way from filtered samples to pixels, on several threads.
//
// How the threads hand work on. Each flag is written with release after the bytes it speaks
// of and read with acquire before those bytes are touched, so what one thread wrote is whole
// when another reads it:
//   m_done[y]      how many bytes of row y are unfiltered: the row below reads them as its
//                  "previous" samples only up to there;
//   m_isPixels[y]  row y has become pixels: its samples are gone, and the rows whose pixels
//                  lie over them may be written;
//   m_pixelRows    every row above it has become pixels (moved on by compare-and-swap, so
//                  any thread may advance it); a row waits for it to pass the rows whose
//                  samples lie under its pixels;
//   m_converted    false once any row failed; read only after the threads have joined.
class RowPipeline
{
public:
    RowPipeline(uchar *filtered, size_t rowBytes, int height, size_t pixelBytes, size_t offset, size_t stride,
                int threads, const std::function<bool(int y, const uchar *samples)> &convert)
        : m_filtered(filtered), m_rowBytes(rowBytes), m_height(height), m_pixelBytes(pixelBytes), m_offset(offset),
          m_stride(stride), m_threads(threads), m_convert(convert), m_zeros(rowBytes, 0),
          m_done(new std::atomic<size_t>[size_t(height)]), m_isPixels(new std::atomic<bool>[size_t(height)])
    {
        for (int y = 0; y < height; ++y) {
            m_done[size_t(y)].store(0, std::memory_order_relaxed);
            m_isPixels[size_t(y)].store(false, std::memory_order_relaxed);
        }
    }

    bool run()
    {
        std::vector<std::thread> helpers;
        for (int t = 1; t < m_threads; ++t)
            helpers.emplace_back([this, t] { work(t); });
        work(0);
        for (std::thread &helper : helpers)
            helper.join();
        convertInTurn(m_height - 1);
        return m_converted;
    }

private:
    static constexpr size_t stretch = 2048; // bytes a thread does before it says how far it has come

    uchar *row(int y) const { return m_filtered + size_t(y) * (m_rowBytes + 1); }

    void advance()
    {
        for (int rows = m_pixelRows.load(std::memory_order_acquire);
             rows < m_height && m_isPixels[size_t(rows)].load(std::memory_order_acquire);) {
            if (m_pixelRows.compare_exchange_weak(rows, rows + 1, std::memory_order_acq_rel))
                ++rows;
        }
    }

    // The rows from the top whose samples lie under row y's pixels.
    int rowsUnder(int y) const
    {
        const size_t end = size_t(y + 1) * m_stride;
        return end <= m_offset ? 0 : int(qMin(size_t(y), (end - m_offset + m_rowBytes) / (m_rowBytes + 1)));
    }

    void convertInTurn(int y)
    {
        const int under = rowsUnder(y);
        waitUntil([&] {
            if (m_pixelRows.load(std::memory_order_acquire) >= under)
                return true;
            advance();
            return false;
        });
        if (!m_convert(y, row(y) + 1))
            m_converted = false;
        m_isPixels[size_t(y)].store(true, std::memory_order_release);
        advance();
    }

    // Rows y and y + 1 over bytes [begin, end), once the row above has come that far.
    void unfilterStretch(int y, const uchar *previous, bool pair, bool together, size_t begin, size_t end)
    {
        if (y > 0)
            waitUntil([&] { return m_done[size_t(y - 1)].load(std::memory_order_acquire) >= end; });
        if (together && m_pixelBytes == 4) {
            unpaethTwoRows<4>(row(y) + 1, previous, row(y + 1) + 1, begin, end);
        } else if (together) {
            unpaethTwoRows<3>(row(y) + 1, previous, row(y + 1) + 1, begin, end);
        } else {
            unfilter(row(y)[0], row(y) + 1, previous, begin, end, m_pixelBytes);
            if (pair)
                unfilter(row(y + 1)[0], row(y + 1) + 1, row(y) + 1, begin, end, m_pixelBytes);
        }
        m_done[size_t(y)].store(end, std::memory_order_release);
        if (pair)
            m_done[size_t(y + 1)].store(end, std::memory_order_release);
    }

    // Rows go round the threads in pairs, whose two rows go a stretch at a time each, so the
    // pair below can follow the lower row at once; two Paeth rows are undone together.
    void work(int first)
    {
        for (int y = 2 * first; y < m_height; y += 2 * m_threads) {
            const bool pair = y + 1 < m_height;
            const bool together = pair && row(y)[0] == 4 && row(y + 1)[0] == 4 && (m_pixelBytes == 3 || m_pixelBytes == 4);
            const uchar *previous = y == 0 ? m_zeros.data() : row(y - 1) + 1;
            for (size_t begin = 0; begin < m_rowBytes;) {
                const size_t end = qMin(m_rowBytes, begin + stretch - stretch % m_pixelBytes);
                unfilterStretch(y, previous, pair, together, begin, end);
                begin = end;
            }
            // The row above is done with: the pair no longer reads it. So is the pair's upper row.
            if (y > 0)
                convertInTurn(y - 1);
            if (pair)
                convertInTurn(y);
        }
    }

    uchar *m_filtered;
    size_t m_rowBytes;
    int m_height;
    size_t m_pixelBytes;
    size_t m_offset;
    size_t m_stride;
    int m_threads;
    const std::function<bool(int y, const uchar *samples)> &m_convert;
    const std::vector<uchar> m_zeros;
    std::unique_ptr<std::atomic<size_t>[]> m_done;
    std::unique_ptr<std::atomic<bool>[]> m_isPixels;
    std::atomic<int> m_pixelRows = 0;
    std::atomic<bool> m_converted = true;
};

} // namespace

bool unfilterRows(uchar *filtered, size_t rowBytes, int height, size_t pixelBytes, size_t offset, size_t stride,
                  int threads, const std::function<bool(int y, const uchar *samples)> &convert)
{
    return RowPipeline(filtered, rowBytes, height, pixelBytes, offset, stride, threads, convert).run();
}

} // namespace codec
