#include "pngbands.h"

#include "deflatepiece.h"
#include "picturechecks.h"
#include "pngformat.h"
#include "pngreader.h"

#include <QIODevice>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <emmintrin.h>
#include <cstring>
#include <map>
#include <libdeflate.h>
#include <zlib.h>

namespace codec {

namespace {

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

// One row's pixels as PNG stores them: R, G, B[, A] for each pixel.
void pngPixels(const QRgb *from, int width, bool alpha, uchar *to)
{
    if (alpha) {
        for (int x = 0; x < width; ++x) { // red and blue trade places: R, G, B, A in memory
            const QRgb p = from[x];
            const quint32 rgba = qToLittleEndian((p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16));
            memcpy(to + 4 * x, &rgba, 4);
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const QRgb p = from[x];
        *to++ = uchar(qRed(p));
        *to++ = uchar(qGreen(p));
        *to++ = uchar(qBlue(p));
    }
}

// How far a filtered byte is from zero, as libpng's heuristic counts it.
inline unsigned cost(uchar byte)
{
    return byte < 128 ? byte : 256u - byte;
}

// The sum of cost() over `length` bytes of a − b, or of a alone where b is null. With the
// top bit flipped, a byte's distance from 0x80 is its cost, which psadbw sums 16 at a time.
unsigned costOf(const uchar *a, const uchar *b, qsizetype length)
{
    const __m128i flip = _mm_set1_epi8(char(0x80));
    __m128i sums = _mm_setzero_si128();
    qsizetype i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        if (b)
            x = _mm_sub_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_xor_si128(x, flip), flip));
    }
    unsigned total = unsigned(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    for (; i < length; ++i)
        total += cost(uchar(a[i] - (b ? b[i] : 0)));
    return total;
}

// Writes the filter byte and the filtered row to `out`, choosing among None, Sub and Up
// the one whose bytes lie nearest zero (`previous` is null where Up may not be used).
// Measured on pixel-art tilesets, these three compress better than all five filters.
void filterRow(const uchar *row, const uchar *previous, qsizetype length, int pixelBytes, uchar *out)
{
    const unsigned none = costOf(row, nullptr, length);
    const unsigned sub = costOf(row, nullptr, pixelBytes) + costOf(row + pixelBytes, row, length - pixelBytes);
    const unsigned up = previous ? costOf(row, previous, length) : UINT_MAX;
    if (none <= sub && none <= up) {
        out[0] = 0;
        memcpy(out + 1, row, size_t(length));
    } else if (sub <= up) {
        out[0] = 1;
        memcpy(out + 1, row, size_t(pixelBytes));
        for (qsizetype i = pixelBytes; i < length; ++i)
            out[i + 1] = uchar(row[i] - row[i - pixelBytes]);
    } else {
        out[0] = 2;
        for (qsizetype i = 0; i < length; ++i)
            out[i + 1] = uchar(row[i] - previous[i]);
    }
}

struct Chunk
{
    const uchar *type;
    const uchar *data;
    quint32 length;

    bool is(const char *name) const { return memcmp(type, name, 4) == 0; }
};

// The file's chunks in order, their CRCs not yet checked; empty when they do not fit the file.
std::vector<Chunk> chunks(const QByteArray &bytes)
{
    if (!QByteArrayView(bytes).startsWith(pngSignature))
        return {};
    std::vector<Chunk> result;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    PngChunks walk(bytes);
    qsizetype end = 8;
    while (const std::optional<PngChunkView> chunk = walk.next()) {
        if (chunk->end() > bytes.size())
            return {};
        result.push_back({data + chunk->at + 4, data + chunk->at + 8, chunk->length});
        end = chunk->end();
    }
    return end == bytes.size() ? result : std::vector<Chunk>();
}

// The checksums of the bands, so that a band can be replaced without reading the others:
// a private chunk before the image data, which other readers skip and editors drop when
// they change the picture (its name says: ancillary, private, unsafe to copy).
constexpr char bandSums[] = "msBD";

QByteArray bandSumsData(int bandHeight, const std::vector<quint32> &adlers)
{
    QByteArray data = bigEndian32(quint32(bandHeight)) + bigEndian32(quint32(adlers.size()));
    for (const quint32 adler : adlers)
        data += bigEndian32(adler);
    return data;
}

// The band checksums a chunk holds, when it is one of ours for a picture `width` × `height`;
// `bandHeight` is set from it.
std::optional<std::vector<quint32>> readBandSums(const Chunk &chunk, quint32 width, quint32 height, int &bandHeight)
{
    if (!chunk.is(bandSums) || chunk.length < 8)
        return std::nullopt;
    bandHeight = int(qFromBigEndian<quint32>(chunk.data));
    if (bandHeight != PngBands::bandHeightFor(int(width)))
        return std::nullopt;
    const size_t bandCount = (height + quint32(bandHeight) - 1) / quint32(bandHeight);
    if (chunk.length != 8 + 4 * bandCount
        || qFromBigEndian<quint32>(chunk.data + 4) != bandCount)
        return std::nullopt;
    std::vector<quint32> adlers(bandCount);
    for (size_t i = 0; i < bandCount; ++i)
        adlers[i] = qFromBigEndian<quint32>(chunk.data + 8 + 4 * i);
    return adlers;
}

// A file in our own layout, taken apart: its header, the optional band checksums, and one
// chunk a band. Nothing when the file is in any other layout.
struct OwnLayout
{
    quint32 width = 0;
    quint32 height = 0;
    int colourType = 2;
    int depth = 8;
    int bandHeight = PngBands::bandHeight; // files without the checksums have bands of 32 rows
    bool colourChunks = false; // a colour space the general readers give the picture
    std::vector<Chunk> bands;
    std::optional<std::vector<quint32>> sums;
    quint32 adler = 0;

    bool trueColour() const { return colourType == 2 || colourType == 6; }
    bool alpha() const { return colourType == 6; }
};

// The colour types and depths write() gives.
bool ownSamples(int colourType, int depth)
{
    switch (colourType) {
    case 0:
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8;
    default: return false;
    }
}

std::optional<OwnLayout> ownLayout(const QByteArray &bytes)
{
    const std::vector<Chunk> all = chunks(bytes);
    if (all.size() < 5 || !all.front().is("IHDR") || all.front().length != 13 || !all.back().is("IEND"))
        return std::nullopt;
    const uchar *ihdr = all.front().data;
    OwnLayout layout;
    layout.width = qFromBigEndian<quint32>(ihdr);
    layout.height = qFromBigEndian<quint32>(ihdr + 4);
    layout.depth = ihdr[8];
    layout.colourType = ihdr[9];
    if (layout.width == 0 || layout.height == 0 || layout.width > quint32(maxSide) || layout.height > quint32(maxSide)
        || qint64(layout.width) * layout.height * 4 > maxBytes || !ownSamples(layout.colourType, layout.depth)
        || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
        return std::nullopt;
    // The file's own chunks (palette, text, colour) come first; the bands follow.
    size_t first = 1;
    for (; first < all.size() && !all[first].is(bandSums) && !all[first].is("IDAT"); ++first)
        layout.colourChunks = layout.colourChunks || all[first].is("iCCP") || all[first].is("sRGB")
            || all[first].is("gAMA") || all[first].is("cHRM");
    if (first == all.size())
        return std::nullopt;
    if (all[first].is(bandSums)) {
        layout.sums = readBandSums(all[first], layout.width, layout.height, layout.bandHeight);
        if (!layout.sums)
            return std::nullopt;
        ++first; // the zlib header's IDAT
    }
    size_t end = first;
    while (end < all.size() && all[end].is("IDAT"))
        ++end;
    const size_t bandCount = (layout.height + quint32(layout.bandHeight) - 1) / quint32(layout.bandHeight);
    if (end - first != bandCount + 2)
        return std::nullopt;
    for (size_t i = end; i + 1 < all.size(); ++i)
        if (all[i].is("IDAT"))
            return std::nullopt;
    const Chunk &header = all[first];
    const Chunk &checksum = all[end - 1];
    if (header.length != 2 || header.data[0] != 0x78 || header.data[1] != 0x01 || checksum.length != 4)
        return std::nullopt;
    // Only now, so that other programs' files are not summed here as well as by their reader.
    for (const Chunk &chunk : all)
        if (libdeflate_crc32(0, chunk.type, size_t(chunk.length) + 4) != qFromBigEndian<quint32>(chunk.data + chunk.length))
            return std::nullopt;
    layout.bands.assign(all.begin() + qsizetype(first) + 1, all.begin() + qsizetype(end) - 1);
    layout.adler = qFromBigEndian<quint32>(checksum.data);
    return layout;
}

int channelsOf(int colourType)
{
    return colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
}

// The bytes of one row of a layout's samples, and of one pixel for the filters.
qsizetype rowLength(const OwnLayout &layout)
{
    return (qsizetype(layout.width) * channelsOf(layout.colourType) * layout.depth + 7) / 8;
}

int filterBytes(int colourType, int depth)
{
    return qMax(1, channelsOf(colourType) * depth / 8);
}

// Inflates one band as a streaming decoder would read it, or gives nothing.
std::optional<std::vector<uchar>> inflateBand(const Chunk &band, qsizetype rawLength, bool last)
{
    // A band refers to nothing before it and ends exactly at its last row; only the last band
    // ends the stream. Every other band must end on the empty stored block of a sync flush
    // (00 00 FF FF): a final empty stored block after it makes it a whole deflate stream,
    // which libdeflate inflates in one call, and which must use up every byte. A block that
    // ran on into the next band would not, so such a file goes to Qt's reader.
    std::vector<uchar> closed;
    const uchar *in = band.data;
    size_t inLength = band.length;
    if (!last) {
        if (band.length < 4 || memcmp(band.data + band.length - 4, "\0\0\xff\xff", 4) != 0)
            return std::nullopt;
        closed.reserve(band.length + 5);
        closed.assign(band.data, band.data + band.length);
        closed.insert(closed.end(), {0x01, 0x00, 0x00, 0xff, 0xff});
        in = closed.data();
        inLength = closed.size();
    }
    libdeflate_decompressor *inflater = threadDecompressor();
    std::vector<uchar> raw(static_cast<size_t>(rawLength));
    size_t used = 0;
    if (!inflater
        || libdeflate_deflate_decompress_ex(inflater, in, inLength, raw.data(), raw.size(), &used, nullptr)
            != LIBDEFLATE_SUCCESS
        || used != inLength)
        return std::nullopt;
    return raw;
}

// Undoes the filters of a band's `rows` rows of `length` bytes in place, handing each row's
// samples to `take` with its number.
bool unfilterBand(std::vector<uchar> &raw, int rows, qsizetype length, int pixelBytes,
                  const std::function<bool(const uchar *samples, int row)> &take)
{
    const uchar *previous = nullptr;
    for (int y = 0; y < rows; ++y) {
        uchar *row = raw.data() + size_t(y) * size_t(length + 1);
        // A band's first row never refers to the band above.
        if (row[0] > 4 || (row[0] >= 2 && !previous))
            return false;
        unfilterPngRow(row[0], row + 1, previous, size_t(length), size_t(pixelBytes));
        previous = row + 1;
        if (!take(row + 1, y))
            return false;
    }
    return true;
}

// The rows of a band of our own layout.
int rowsOfBand(const OwnLayout &layout, size_t band)
{
    return qMin(layout.bandHeight, int(layout.height) - int(band) * layout.bandHeight);
}

// Whether the bands' sums make the file's own checksum.
bool sumsMakeTheChecksum(const OwnLayout &layout)
{
    const qsizetype length = rowLength(layout);
    quint32 adler = 1;
    for (size_t band = 0; band < layout.bands.size(); ++band)
        adler = quint32(adler32_combine(adler, (*layout.sums)[band], (length + 1) * rowsOfBand(layout, band)));
    return adler == layout.adler;
}

// The stamps each band receives, in their order; a pixel lies in one band only.
std::map<size_t, std::vector<const PngBands::Placed *>> stampsByBand(const std::vector<PngBands::Placed> &stamps,
                                                                      QSize size, int bandHeight)
{
    std::map<size_t, std::vector<const PngBands::Placed *>> touched;
    for (const PngBands::Placed &stamp : stamps) {
        const QRect area = stamp.target.intersected(QRect(QPoint(0, 0), size))
                               .intersected(stamp.tile->rect().translated(stamp.target.topLeft()));
        if (!area.isEmpty())
            for (size_t band = size_t(area.top() / bandHeight); band <= size_t(area.bottom() / bandHeight); ++band)
                touched[band].push_back(&stamp);
    }
    return touched;
}

} // namespace

qint64 PngBands::writeHead(QSize size, bool alpha, const ColourFormat &format, int bandHeight,
                          const std::vector<quint32> &adlers, QIODevice &device)
{
    QByteArray ihdr = bigEndian32(quint32(size.width())) + bigEndian32(quint32(size.height()));
    const int depth = format.kind == ColourFormat::Kind::TrueColour ? 8 : format.depth;
    ihdr.append(char(depth)).append(char(format.pngColourType(alpha))).append(3, char(0)); // then the methods
    // Piece by piece: a kept chunk may be as large as the file, and is written from where it lies.
    auto write = [&device](const QByteArray &piece) { return device.write(piece) == piece.size(); };
    if (!write(pngSignature.toByteArray() + pngChunk("IHDR", ihdr)) || !write(format.leadingChunks)
        || !write(format.pngColourChunks()) || !write(format.middleChunks))
        return -1;
    const qint64 sumsAt = device.pos();
    if (!write(pngChunk(bandSums, bandSumsData(bandHeight, adlers)))
        || !write(pngChunk("IDAT", QByteArray("\x78\x01", 2)))) // zlib header: deflate, 32 KiB window
        return -1;
    return sumsAt;
}

bool PngBands::writeTail(quint32 adler, const ColourFormat &format, QIODevice &device)
{
    auto write = [&device](const QByteArray &piece) { return device.write(piece) == piece.size(); };
    return write(pngChunk("IDAT", bigEndian32(adler))) && write(format.trailingChunks) && write(pngChunk("IEND", {}));
}

bool PngBands::writeFile(QSize size, bool alpha, const ColourFormat &format, int bandHeight,
                         const std::vector<Band> &bands, QIODevice &device)
{
    quint32 adler = 1;
    std::vector<quint32> adlers;
    for (const Band &band : bands) {
        adler = quint32(adler32_combine(adler, band.adler, band.rawLength));
        adlers.push_back(band.adler);
    }
    if (writeHead(size, alpha, format, bandHeight, adlers, device) < 0)
        return false;
    for (const Band &band : bands)
        if (device.write(band.chunk) != band.chunk.size())
            return false;
    return writeTail(adler, format, device);
}

QSize PngBands::ownLayoutSize(const QByteArray &bytes)
{
    const std::optional<OwnLayout> layout = ownLayout(bytes);
    return layout && layout->sums ? QSize(int(layout->width), int(layout->height)) : QSize();
}

std::optional<PngBands::FileWriter> PngBands::restamp(const QByteArray &bytes, const std::vector<Placed> &stamps,
                                                      const StampInto &stampInto)
{
    const std::optional<OwnLayout> layout = ownLayout(bytes);
    if (!layout || !layout->sums)
        return std::nullopt;
    const QSize size(int(layout->width), int(layout->height));
    const qsizetype length = rowLength(*layout);
    const int pixelBytes = filterBytes(layout->colourType, layout->depth);
    const size_t bandCount = layout->bands.size();
    const int bandHeight = layout->bandHeight;
    auto rowsOf = [&](size_t band) { return rowsOfBand(*layout, band); };
    const ColourFormat format = pngColourFormatIn(bytes);
    // The picture the general reader gives: with alpha where the samples can be transparent.
    const bool alpha = layout->alpha() || format.greyAlpha || format.greyKey
        || std::any_of(format.palette.begin(), format.palette.end(), [](QRgb c) { return qAlpha(c) != 255; });

    // Otherwise the sums are not the file's: then it goes the whole way.
    if (!sumsMakeTheChecksum(*layout))
        return std::nullopt;
    const std::map<size_t, std::vector<const Placed *>> touched = stampsByBand(stamps, size, bandHeight);
    std::vector<size_t> work;
    for (const auto &entry : touched)
        work.push_back(entry.first);

    // Each touched band, on every core: read into a picture of its own rows (and, for a
    // palette, its indices), checked against its sum, stamped, and compressed again.
    std::vector<Band> bands(bandCount);
    std::atomic<bool> failed = false;
    QtConcurrent::blockingMap(work, [&](size_t band) {
        const int rows = rowsOf(band);
        std::optional<std::vector<uchar>> raw = inflateBand(layout->bands[band], (length + 1) * rows,
                                                            band + 1 == bandCount);
        QImage rowsImage(size.width(), rows, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        ColourFormat bandFormat = format;
        if (format.kind == ColourFormat::Kind::Palette)
            bandFormat.indices = QImage(size.width(), rows, QImage::Format_Grayscale8);
        auto take = [&](const uchar *samples, int y) {
            auto *pixels = reinterpret_cast<QRgb *>(rowsImage.scanLine(y));
            if (layout->trueColour()) {
                pngSamplesToPixels(samples, pixels, size.width(), layout->alpha());
                return true;
            }
            return samplesToPixels(format, samples, size.width(), pixels,
                                   bandFormat.indices.isNull() ? nullptr : bandFormat.indices.scanLine(y));
        };
        if (!raw || libdeflate_adler32(1, raw->data(), raw->size()) != (*layout->sums)[band] || rowsImage.isNull()
            || !unfilterBand(*raw, rows, length, pixelBytes, take)) {
            failed = true;
            return;
        }
        for (const Placed *stamp : touched.at(band)) {
            const QRect target = stamp->target.translated(0, -int(band) * bandHeight);
            stampInto(rowsImage, *stamp->tile, target);
            if (stamp->indices)
                bandFormat.takeTileIndices(*stamp->tile, *stamp->indices, target);
        }
        bands[band] = encodeRows(rowsImage, 0, rows, alpha, bandFormat, band + 1 == bandCount);
        if (bands[band].failed)
            failed = true;
    });
    if (failed)
        return std::nullopt;
    for (size_t band = 0; band < bandCount; ++band) {
        if (touched.count(band))
            continue;
        const Chunk &kept = layout->bands[band];
        bands[band].chunk = QByteArray::fromRawData(reinterpret_cast<const char *>(kept.data) - 8, qsizetype(kept.length) + 12);
        bands[band].adler = (*layout->sums)[band];
        bands[band].rawLength = (length + 1) * rowsOf(band);
    }
    return [size, alpha, format, bandHeight, bands](QIODevice &device) {
        return writeFile(size, alpha, format, bandHeight, bands, device);
    };
}

std::optional<QImage> PngBands::read(const QByteArray &bytes, WorkMeter *meter)
{
    // Other colour types, and colour spaces, are the general readers' to give.
    const std::optional<OwnLayout> layout = ownLayout(bytes);
    if (!layout || !layout->trueColour() || layout->colourChunks)
        return std::nullopt;
    const bool alpha = layout->alpha();
    QImage image(int(layout->width), int(layout->height), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    const size_t bandCount = layout->bands.size();
    const int bandHeight = layout->bandHeight;
    const qsizetype length = rowLength(*layout);
    std::vector<quint32> adlers(bandCount);
    std::atomic<bool> failed = false;
    std::vector<int> indices(bandCount);
    for (size_t i = 0; i < bandCount; ++i)
        indices[i] = int(i);
    WorkMeter::start(meter, qint64(bandCount));
    QtConcurrent::blockingMap(indices, [&](int index) {
        const auto counted = qScopeGuard([meter] { WorkMeter::add(meter); });
        const int top = index * bandHeight;
        const int rows = qMin<int>(bandHeight, int(layout->height) - top);
        std::optional<std::vector<uchar>> raw = failed ? std::nullopt
                                                       : inflateBand(layout->bands[size_t(index)], (length + 1) * rows,
                                                                     size_t(index) + 1 == bandCount);
        if (!raw) {
            failed = true;
            return;
        }
        adlers[size_t(index)] = libdeflate_adler32(1, raw->data(), raw->size());
        // Where the file carries the bands' sums, they must be the bands'.
        auto take = [&](const uchar *samples, int y) {
            pngSamplesToPixels(samples, reinterpret_cast<QRgb *>(image.scanLine(top + y)), image.width(), alpha);
            return true;
        };
        if ((layout->sums && (*layout->sums)[size_t(index)] != adlers[size_t(index)])
            || !unfilterBand(*raw, rows, length, alpha ? 4 : 3, take))
            failed = true;
    });
    if (failed)
        return std::nullopt;
    quint32 adler = 1;
    for (size_t i = 0; i < bandCount; ++i) {
        const int rows = qMin<int>(bandHeight, int(layout->height) - int(i) * bandHeight);
        adler = quint32(adler32_combine(adler, adlers[i], (length + 1) * rows));
    }
    if (adler != layout->adler)
        return std::nullopt;
    return image;
}

void PngBands::changed(const QImage &picture, qint64 keyBefore, int top, int bottom)
{
    if (keyBefore != m_key || picture.size() != m_size) {
        m_key = 0;
        return;
    }
    if (top > bottom)
        return;
    for (int band = qMax(top, 0) / m_bandHeight; band <= qMin(bottom, m_size.height() - 1) / m_bandHeight; ++band)
        m_bands[size_t(band)].stale = true;
    m_key = picture.cacheKey();
}

namespace {

// Whether bands of `before`'s samples are still right in `after`: a palette may only have
// grown at its end. The plane of indices changes only in rows whose pixels change, which
// changed() is told of.
bool sameSamples(const ColourFormat &before, const ColourFormat &after)
{
    return before.kind == after.kind && before.depth == after.depth && before.greyAlpha == after.greyAlpha
        && before.greyKey == after.greyKey && before.indices.size() == after.indices.size()
        && before.palette.size() <= after.palette.size()
        && std::equal(before.palette.begin(), before.palette.end(), after.palette.begin());
}

} // namespace

PngBands::Band PngBands::encodeRows(const QImage &picture, int top, int bottom, bool alpha, const ColourFormat &format,
                                    bool last)
{
    const int width = picture.width();
    const bool trueColour = format.kind == ColourFormat::Kind::TrueColour;
    const int pixelBytes = trueColour ? (alpha ? 4 : 3) : filterBytes(format.pngColourType(alpha), format.depth);
    const qsizetype length = trueColour ? qsizetype(width) * pixelBytes : format.rowBytes(width);
    static const PaletteIndex noPalette({}); // grey samples look nothing up
    const std::optional<PaletteIndex> index = format.kind == ColourFormat::Kind::Palette
        ? std::optional<PaletteIndex>(format.palette)
        : std::nullopt;
    const bool hasReference = format.indices.size() == picture.size();
    std::vector<uchar> rows(size_t(length) * 2);
    uchar *row = rows.data();
    uchar *previous = rows.data() + length;
    const size_t rawLength = size_t(length + 1) * size_t(bottom - top);
    // Kept from band to band: fresh memory costs more in page faults than the filtering.
    thread_local std::vector<uchar> filtered;
    filtered.resize(rawLength);
    for (int y = top; y < bottom; ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        if (trueColour)
            pngPixels(pixels, width, alpha, row);
        else if (!pixelsToSamples(format, index ? *index : noPalette, pixels,
                                  hasReference ? format.indices.constScanLine(y) : nullptr, width, row, !alpha))
            return {QByteArray(), 1, 0, true, true};
        // The band's first row never refers to the band above, so bands change independently.
        filterRow(row, y > top ? previous : nullptr, length, pixelBytes, filtered.data() + size_t(y - top) * size_t(length + 1));
        std::swap(row, previous);
    }
    return packBand(filtered.data(), rawLength, last);
}

PngBands::Band PngBands::packBand(const uchar *filtered, size_t rawLength, bool last)
{
    // Raw deflate: the zlib header and checksum are written once, around all bands. Each
    // band ends on a byte boundary; only the last one closes the stream.
    const QByteArray data = deflatePiece(filtered, rawLength, level, last);
    return {pngChunk("IDAT", data), quint32(libdeflate_adler32(1, filtered, rawLength)), qint64(rawLength), false};
}

namespace {

// The threads that compress while a file is read: the cores the reader's thread and the one
// mapping its pages leave.
QThreadPool *readingPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 2));
        return made;
    }();
    return pool;
}

} // namespace

PngBands::Reading::Reading(const ColourFormat &format)
    : m_format(format)
{
}

PngBands::Reading::~Reading()
{
    finish();
    // Bands whose rows did not all come, when the reader gave up.
    for (size_t band = 0; band < m_bandCount; ++band)
        delete[] m_samples[band].load(std::memory_order_relaxed);
}

bool PngBands::Reading::begin(int width, int height, int colourType, int depth)
{
    const std::vector<QRgb> &palette = m_format.palette;
    // A palette index is what write() makes of its entry's colour only where no colour comes
    // twice (the first entry of a colour wins) and the file's indices are not kept aside.
    const bool paletteSamples = colourType == 3 && m_format.kind == ColourFormat::Kind::Palette
        && m_format.depth == depth && m_format.indices.isNull() && palette.size() <= size_t(1) << depth
        && [&palette] {
               std::vector<QRgb> sorted = palette;
               std::sort(sorted.begin(), sorted.end());
               return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
           }();
    // True colour is left to the write: its bands, held beside the file's bytes and the
    // picture while reading, would raise the peak of memory more than they save in time.
    if (!paletteSamples)
        return false;
    m_size = QSize(width, height);
    m_alpha = std::any_of(palette.begin(), palette.end(), [](QRgb c) { return qAlpha(c) != 255; });
    m_bandHeight = bandHeightFor(width);
    m_pixelBytes = 1;
    m_length = m_format.rowBytes(width);
    const size_t bands = size_t((height + m_bandHeight - 1) / m_bandHeight);
    m_bands.assign(bands, Band{});
    m_running.assign(bands, {});
    m_samples.reset(new std::atomic<uchar *>[bands]);
    m_rowsIn.reset(new std::atomic<int>[bands]);
    for (size_t band = 0; band < bands; ++band) {
        m_samples[band].store(nullptr, std::memory_order_relaxed);
        m_rowsIn[band].store(0, std::memory_order_relaxed);
    }
    m_bandCount = bands;
    return true;
}

void PngBands::Reading::row(int y, const uchar *samples, size_t rowBytes)
{
    const size_t band = size_t(y / m_bandHeight);
    const int rows = qMin(m_bandHeight, m_size.height() - int(band) * m_bandHeight);
    // The band's rows, made by whichever of its rows comes first.
    uchar *bandRows = m_samples[band].load(std::memory_order_acquire);
    if (!bandRows) {
        auto *made = new uchar[size_t(m_length) * size_t(rows)];
        if (m_samples[band].compare_exchange_strong(bandRows, made, std::memory_order_acq_rel))
            bandRows = made;
        else
            delete[] made;
    }
    uchar *to = bandRows + size_t(y % m_bandHeight) * size_t(m_length);
    memcpy(to, samples, qMin(rowBytes, size_t(m_length)));
    // The bits past the last index are no pixel's: write() leaves them zero.
    if (const int used = int((qint64(m_size.width()) * m_format.depth) % 8); used != 0)
        to[m_length - 1] &= uchar(0xff00u >> used);
    if (m_rowsIn[band].fetch_add(1, std::memory_order_acq_rel) + 1 == rows)
        m_running[band] = QtConcurrent::run(readingPool(), [this, band, rows] { compress(band, rows); });
}

void PngBands::Reading::compress(size_t band, int rows)
{
    const std::unique_ptr<uchar[]> samples(m_samples[band].exchange(nullptr, std::memory_order_acq_rel));
    const size_t rawLength = size_t(m_length + 1) * size_t(rows);
    thread_local std::vector<uchar> filtered;
    filtered.resize(rawLength);
    for (int y = 0; y < rows; ++y)
        filterRow(samples.get() + size_t(y) * size_t(m_length),
                  y > 0 ? samples.get() + size_t(y - 1) * size_t(m_length) : nullptr, m_length, m_pixelBytes,
                  filtered.data() + size_t(y) * size_t(m_length + 1));
    m_bands[band] = packBand(filtered.data(), rawLength, band + 1 == m_bands.size());
    m_compressed.fetch_add(1, std::memory_order_release);
}

bool PngBands::Reading::finish()
{
    // Called once the reader's threads are done: every band that got its rows has its future.
    for (QFuture<void> &future : m_running)
        future.waitForFinished();
    m_running.clear();
    return !m_bands.empty() && m_compressed.load(std::memory_order_acquire) == int(m_bands.size());
}

void PngBands::adopt(Reading &reading, const QImage &picture)
{
    finish();
    if (!reading.finish() || picture.size() != reading.m_size || picture.hasAlphaChannel() != reading.m_alpha
        || !sameSamples(reading.m_format, m_format) || reading.m_format.palette.size() != m_format.palette.size())
        return;
    m_size = reading.m_size;
    m_alpha = reading.m_alpha;
    m_bandHeight = reading.m_bandHeight;
    m_bands = std::move(reading.m_bands);
    reading.m_bands.clear();
    m_key = picture.cacheKey();
}

void PngBands::encode(const QImage &picture, int index)
{
    const int top = index * m_bandHeight;
    const int bottom = qMin(top + m_bandHeight, picture.height());
    m_bands[size_t(index)] = encodeRows(picture, top, bottom, m_alpha, m_format, bottom == picture.height());
}


void PngBands::setFormat(const ColourFormat &format)
{
    finish(); // the background work reads the format
    if (!sameSamples(m_format, format))
        m_key = 0;
    m_format = format;
}

void PngBands::reset(const QImage &picture)
{
    const bool alpha = picture.hasAlphaChannel();
    if (picture.size() != m_size || alpha != m_alpha || picture.cacheKey() != m_key) {
        m_size = picture.size();
        m_alpha = alpha;
        m_bandHeight = bandHeightFor(m_size.width());
        m_bands.assign(size_t((m_size.height() + m_bandHeight - 1) / m_bandHeight), Band{});
    }
}

std::vector<int> PngBands::staleBands() const
{
    std::vector<int> stale;
    for (size_t i = 0; i < m_bands.size(); ++i)
        if (m_bands[i].stale)
            stale.push_back(int(i));
    return stale;
}

void PngBands::prepare(const QImage &picture)
{
    cancel();
    reset(picture);
    m_key = picture.cacheKey();
    m_preparing = staleBands();
    m_background = QtConcurrent::map(m_preparing, [this, &picture](int index) { encode(picture, index); });
}

void PngBands::finish()
{
    m_background.waitForFinished();
    m_background = {};
}

void PngBands::cancel()
{
    m_background.cancel();
    finish();
}

namespace {

// The threads that compress the bands of a write as they are written, this one included.
// Each holds about a megabyte (a band's filtered rows, the compressor's tables); measured on
// 4096 x 4096 tilesets, eight take a few milliseconds longer than fifteen and keep the
// write's peak several megabytes lower, under half the picture's size above the picture.
int writingThreads()
{
    return qBound(1, QThread::idealThreadCount(), 8);
}

} // namespace

bool PngBands::writeAsCompressed(const QImage &picture, const std::vector<int> &stale, QIODevice &device,
                                 WorkMeter *meter, bool &unfit)
{
    const size_t count = m_bands.size();
    std::vector<quint32> adlers(count, 0); // filled in once all bands are written
    const qint64 sumsAt = writeHead(m_size, m_alpha, m_format, m_bandHeight, adlers, device);
    if (sumsAt < 0)
        return false;
    // The stale bands are taken in order, by the helpers and by this thread whenever the next
    // band to write is not ready; each is written as soon as those above it are.
    struct Line
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<char> ready;
        std::atomic<bool> stop = false; // set under the mutex, read by the helpers without it
        std::exception_ptr fault;
        std::atomic<size_t> next = 0;
    } line;
    line.ready.resize(count);
    for (size_t band = 0; band < count; ++band)
        line.ready[band] = !m_bands[band].stale;
    // Compresses the next stale band; false when none is left or the work stopped.
    auto compressNext = [&] {
        const size_t at = line.next.fetch_add(1);
        if (at >= stale.size())
            return false;
        const size_t band = size_t(stale[at]);
        try {
            encode(picture, int(band));
        } catch (...) {
            const std::lock_guard lock(line.mutex);
            line.fault = std::current_exception();
            line.stop = true;
            line.changed.notify_all();
            return false;
        }
        WorkMeter::add(meter);
        {
            const std::lock_guard lock(line.mutex);
            line.ready[band] = 1;
        }
        line.changed.notify_all();
        return true;
    };
    std::vector<QFuture<void>> helpers;
    const int threads = int(qMin(qsizetype(writingThreads()), qsizetype(stale.size())));
    for (int i = 1; i < threads; ++i)
        helpers.push_back(QtConcurrent::run([&] {
            while (!line.stop && compressNext()) {
            }
        }));
    quint32 adler = 1;
    bool fine = true;
    size_t written = 0;
    for (; written < count && fine; ++written) {
        std::unique_lock lock(line.mutex);
        while (!line.stop && !line.ready[written]) {
            if (line.next.load() < stale.size()) {
                lock.unlock();
                compressNext();
                lock.lock();
            } else {
                line.changed.wait(lock);
            }
        }
        if (!line.ready[written])
            break;
        lock.unlock();
        Band &done = m_bands[written];
        unfit = done.failed;
        fine = !unfit && device.write(done.chunk) == done.chunk.size();
        adler = quint32(adler32_combine(adler, done.adler, done.rawLength));
        adlers[written] = done.adler;
        done.chunk = QByteArray();
        done.stale = true;
    }
    {
        const std::lock_guard lock(line.mutex);
        line.stop = true;
    }
    for (QFuture<void> &helper : helpers)
        helper.waitForFinished();
    if (line.fault)
        std::rethrow_exception(line.fault);
    if (!fine || written != count || !writeTail(adler, m_format, device))
        return false;
    const qint64 end = device.pos();
    const QByteArray sums = pngChunk(bandSums, bandSumsData(m_bandHeight, adlers));
    return device.seek(sumsAt) && device.write(sums) == sums.size() && device.seek(end);
}

bool PngBands::write(const QImage &picture, QIODevice &device, WorkMeter *meter, QString *error)
{
    finish();
    reset(picture);
    const bool alpha = m_alpha;
    const std::vector<int> stale = staleBands();
    WorkMeter::start(meter, qint64(stale.size()));
    const QString unfitText = QStringLiteral("Das Bild hat Farben, die das Farbformat der Datei nicht fasst.");
    if (m_writtenOnce) {
        bool unfit = false;
        const bool written = writeAsCompressed(picture, stale, device, meter, unfit);
        m_key = written ? picture.cacheKey() : 0;
        if (unfit && error)
            *error = unfitText;
        return written;
    }
    auto encodeCounted = [&](int index) {
        encode(picture, index);
        WorkMeter::add(meter);
    };
    if (stale.size() > 1)
        QtConcurrent::blockingMap(stale, encodeCounted);
    else if (!stale.empty())
        encodeCounted(stale.front());
    m_key = picture.cacheKey();
    for (const Band &band : m_bands) {
        if (band.failed) {
            m_key = 0;
            if (error)
                *error = unfitText;
            return false;
        }
    }
    return writeFile(m_size, alpha, m_format, m_bandHeight, m_bands, device);
}

} // namespace codec
