#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>
#include <optional>

struct libdeflate_decompressor;

namespace codec {

// This thread's libdeflate decompressor, made when first asked for; null when none can be.
libdeflate_decompressor *threadDecompressor();

// Reads the PNG files most programs write, several times faster than Qt's reader: 8 bits per
// sample, not interlaced, grey, grey + alpha, RGB, RGBA or palette (with its tRNS), every
// chunk's CRC right and the image data one zlib stream of exactly the size the header
// declares, inflated in one call. Gives what Qt's reader gives once converted to the
// picture layer's format (ARGB32 with alpha, else RGB32), colour space and resolution
// included. Gives none for every other file, which Qt's reader reads as before: so what
// loads, and what is refused, does not change. Also none past the picture size limits.
// Image data in several chunks is moved together inside `bytes` for the one call when no one
// else holds them, and put back before it returns; otherwise it is joined in a copy, and
// data that compresses poorly is left to Qt's streaming reader, which needs less memory.
// A `canvasFor` that gives, for the picture's size, a size wider or higher (and within the
// limits) makes the picture come at that size, its own pixels at the top left and the rest
// zero in every channel, in the one buffer it was read into: a picture about to grow is
// then never held twice.
using CanvasFor = std::function<QSize(QSize)>;

// Told of every row's samples as the reader undoes the filters, before they become pixels.
class SampleRows
{
public:
    virtual ~SampleRows() = default;
    // The file's header, once the reader has taken the file; false when no rows are wanted.
    // Not called for a picture that comes on a larger canvas.
    virtual bool begin(int width, int height, int colourType, int depth) = 0;
    // The `rowBytes` unfiltered samples of row `y`, valid during the call only. Called from
    // several threads at once, for each row once, in no fixed order.
    virtual void row(int y, const uchar *samples, size_t rowBytes) = 0;
};

// With `rows`, each row's samples are also given to it as they are read.
std::optional<QImage> readCommonPng(QByteArray &bytes, const CanvasFor &canvasFor = {}, SampleRows *rows = nullptr);

// Undoes one PNG row filter (0 to 4) in place; `previous` is the row above, already undone,
// and may be null for filters 0 and 1, which do not look at it.
void unfilterPngRow(int filter, uchar *row, const uchar *previous, size_t length, size_t pixelBytes);

// One row of 8-bit RGB or RGBA samples as the picture layer's pixels.
void pngSamplesToPixels(const uchar *samples, QRgb *pixels, int width, bool alpha);

} // namespace codec
