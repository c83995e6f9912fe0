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
    // How the threads hand work on. Each flag is written with release after the bytes it
    // speaks of and read with acquire before those bytes are touched, so what one thread
    // wrote is whole when another reads it:
    //   done[y]      how many bytes of row y are unfiltered: the row below reads them as its
    //                "previous" samples only up to there;
    //   isPixels[y]  row y has become pixels: its samples are gone, and the rows whose pixels
    //                lie over them may be written;
    //   pixelRows    every row above it has become pixels (advanced by compare-and-swap, so
    //                either thread may move it on); a row waits for it to pass the rows whose
    //                samples lie under its pixels;
    //   converted    false once any row failed; relaxed, as it is read after the threads join.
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

} // namespace codec
