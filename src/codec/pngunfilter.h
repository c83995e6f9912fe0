#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>

// Undoing PNG's row filters: the scalar code is the reference, the SSE2 code for pixels of 3
// and 4 bytes must give the same bytes, and the row pipeline spreads the rows over threads.
namespace codec {

// Undoes `filter` (0 to 4) in place on bytes [begin, end) of a row, `previous` being the row
// above as already unfiltered (zeros above the first); the bytes left of `begin` are done.
// One byte at a time, as the PNG format defines the filters.
void unfilterScalar(int filter, uchar *row, const uchar *previous, size_t begin, size_t end, size_t pixelBytes);

// The same, a pixel of 3 or 4 bytes at a time in SSE2 registers, any other size as above.
void unfilter(int filter, uchar *row, const uchar *previous, size_t begin, size_t end, size_t pixelBytes);

// Undoes the filters of every row in place and hands each row to `convert` once the row
// below no longer needs it. A row needs the row above only as far as it has itself come, so
// the rows go round the `threads` threads, each following the row above a stretch behind:
// the rows' work overlaps though every row depends on the last. The samples lie in the
// memory of the pixels, `offset` bytes on, and a row's pixels of `stride` bytes may lie
// over the samples of rows above it (never below): a row becomes pixels once those have.
// Returns false when a conversion did.
bool unfilterRows(uchar *filtered, size_t rowBytes, int height, size_t pixelBytes, size_t offset, size_t stride,
                  int threads, const std::function<bool(int y, const uchar *samples)> &convert);

} // namespace codec
