#pragma once

#include "colourformat.h"
#include "pngbands.h"
#include "progress.h"
#include "safefile.h"

#include "picturelimits.h"
#include "pngreader.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Pictures as QImage: Format_ARGB32 (straight alpha) when they carry alpha, else Format_RGB32.
// Every function that fails throws UserError with a message naming the file.
namespace picture {

using codec::maxBytes;
using codec::maxSide;

// Reads the picture at `path`, by the format its extension names or, without one,
// by recognising the content among the formats we offer. Throws when the file is not a
// regular file, cannot be opened, is not of that format, is damaged, or exceeds the
// size limits; a damaged file never yields pixels that were not in it. A `meter` is told how
// far the decoding has come where the reader can tell.
QImage load(const QString &path, codec::WorkMeter *meter = nullptr);

// A picture as load() gives it, with the way its file stores its pixels.
struct Loaded
{
    QImage picture;
    codec::ColourFormat format;
    std::shared_ptr<codec::PngBands::Reading> bands; // see loadWithFormat()
};
// Reads the picture at `path` as load() does, and the colour format of its file: a PNG's
// colour type, depth, palette and chunks, a BMP's palette, a TIFF's 16 bits. A picture that
// is about to grow to the size `canvasFor` gives for its own may come at that size already,
// as setSize() would make it, read into one buffer instead of held twice while it grows.
// With `compressBands`, a PNG's bands are compressed for save() while it is read, for a
// picture that will be written whole: give them to the encoder with PngBands::adopt().
Loaded loadWithFormat(const QString &path, codec::WorkMeter *meter = nullptr, const codec::CanvasFor &canvasFor = {},
                      bool compressBands = false);
// Reads the picture at `path` as load() does, but as Format_RGBA64 (straight alpha) or
// Format_RGBX64 where its file holds 16 bits a channel, so that pixels compare at the file's
// own depth.
QImage loadAtFileDepth(const QString &path);

// The same for a file's content already in memory; `path` gives the extension and
// the name in messages. Bytes handed over with std::move are read where they lie, without
// a copy of the image data.
QImage decode(QByteArray bytes, const QString &path);

// Sets the picture's height, then its width. A negative value counts as 0. The top-left
// part both sizes share keeps its pixels, new rows and columns are zero in every channel,
// and a smaller size crops at the bottom or right; the present size changes nothing.
// An empty picture that grows gets `emptyFormat` (a QImage with a side of 0 keeps no format).
// Throws past the size limits, the picture unchanged.
// (One call, because a QImage cannot hold a picture that is 0 wide but N high.)
void setSize(QImage &picture, qint64 width, qint64 height, QImage::Format emptyFormat = QImage::Format_ARGB32);

// The grid count of a tileset opened with `count` tiles along a side that its picture
// spans `extent` pixels of: the smallest count not below `count` whose tiles cover the
// extent, and one more whenever the extent is not a whole number of tiles.
qint64 coveringCount(qint64 count, qint64 extent, int tileSize);

// The part of the tileset that stamping `tile` at `target` would change: `target`
// clipped to both pictures.
QRect stampArea(const QImage &tileset, const QImage &tile, const QRect &target);

// Stamps the top-left target.size() pixels of `tile` into `tileset` at target.topLeft(),
// clipped to both pictures. A tile with mixed alpha (some alpha strictly between 0 and
// 255, or both 0 and 255) is composited source-over; any other tile replaces the pixels
// under it. Tile pixels of alpha 0 leave the tileset bit for bit, alpha 255 replaces it
// exactly. Into a tileset without alpha the result is opaque. Returns the changed area.
QRect stamp(QImage &tileset, const QImage &tile, const QRect &target);

// Copies the tile into the tileset as stamp() does, clipped alike, but exactly, whatever its
// alpha: alpha and the colour under alpha 0 included, so that a redrawn tile replaces the old
// one instead of mixing with it. Into a tileset without alpha the result is opaque.
QRect replace(QImage &tileset, const QImage &tile, const QRect &target);

// Copies `pixels` into `picture` with its top-left corner at `at`, exactly, alpha and the
// colour under alpha 0 included (no compositing). Both pictures in the same format (32 bits
// a pixel, or 8-bit planes of palette indices), and the rectangle inside `picture`.
void putPixels(QImage &picture, const QImage &pixels, QPoint at);

// Writes the whole picture to `path` in the format its extension names, compared without
// regard to case (a name without one is written as a Windows bitmap; gif, ico, cur and
// icns are only read), through a
// temporary file beside it that replaces the old file only once it is complete: on any
// failure the old file stays as it was, and the message gives the system's reason. Only a
// regular file (or a link to one) is replaced; the new file keeps the old one's owner and
// group where this process may set them, and the folder is synced after the rename. A PNG
// is written by `bands` when given, so that only what changed since its last write is
// compressed again; a `meter` is told how many of its bands are compressed. A PNG or BMP
// is written in `format` (its palette, grey samples, depth and chunks), which the
// picture's pixels must fit. Returns warnings for the user (an owner that could not be kept).
QStringList save(const QImage &picture, const QString &path, codec::PngBands *bands = nullptr,
                 codec::WorkMeter *meter = nullptr, const codec::ColourFormat &format = {});
// The same write as one file of a set written together (writeTogether()); the picture, the
// bands, the meter and the format must outlive it.
FileWriting pictureWriting(const QImage &picture, const QString &path, codec::PngBands *bands,
                           codec::WorkMeter *meter, const codec::ColourFormat &format);

// Throws, naming `path`, unless save() could write a picture in the format its name asks
// for, to a path that is free or holds a regular file.
void checkSavable(const QString &path);

// Whether save() writes `path` as a PNG.
bool savesAsPng(const QString &path);

// Whether the file's extension names a picture format we read, compared without regard to case.
bool hasPictureExtension(const QString &path);

// Every extension of a picture format we read, in small letters, without the dot.
QStringList pictureExtensions();

} // namespace picture
