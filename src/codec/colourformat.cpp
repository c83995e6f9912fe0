/*
 * Works out how a picture file stores its colours and converts between 32-bit pixels and those
 * stored samples. Reading the bytes of a PNG or a bitmap fills a ColourFormat with kind, depth,
 * palette and, for a PNG, the chunks to carry along. fitOf() then tells whether given areas of a
 * picture still fit that format and, if not, what it needs; extendPalette(), becomeEightBitGrey()
 * and becomeTrueColour() carry out such a change. pixelsToSamples() packs one row at a time, looks
 * palette colours up in a PaletteIndex, and refuses whatever the format cannot hold exactly.
 */
#include "colourformat.h"

#include "pngformat.h"

#include <QIODevice>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace codec {

namespace {

// Chunks that describe the pixels and stay valid as long as their layout does.
bool isColourChunk(QByteArrayView type)
{
    return type == "iCCP" || type == "sRGB" || type == "gAMA" || type == "cHRM" || type == "sBIT";
}

// The PNG rule for an editor: an ancillary chunk it does not understand is copied only when
// the fifth bit of its type's fourth letter marks it safe to copy. Text, physical size and
// the colour chunks are understood, and stay while the pixels' meaning does.
bool isKept(QByteArrayView type)
{
    // Bit 0x20 makes an ASCII letter lower case, and a lower-case first letter marks a chunk as
    // ancillary.
    if (type.size() != 4 || !(type[0] & 0x20))
        return false; // critical chunks are ours to write
    return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "pHYs" || isColourChunk(type)
        || (type[3] & 0x20);
}

// The whole chunks of `chunks` whose type `keep` accepts.
QByteArray chunksWhere(const QByteArray &chunks, bool (*keep)(QByteArrayView))
{
    // The result owns its bytes, even where `chunks` only pointed into a file, because the walk
    // runs over a fresh copy.
    QByteArray kept;
    const QByteArray file = pngSignature.toByteArray() + chunks; // the walker starts after a signature
    PngChunks walk{QByteArrayView(file)};
    while (const std::optional<PngChunkView> chunk = walk.next())
        if (chunk->end() <= file.size() && keep(chunk->type))
            kept += file.mid(chunk->at, chunk->end() - chunk->at);
    return kept;
}

// The largest sample of a depth: 1, 3, 15 and 255 for 1, 2, 4 and 8 bits. Greater depths are held
// at 255.
int sampleMax(int depth)
{
    return (1 << qMin(depth, 8)) - 1;
}

} // namespace

// A single carried chunk is enough to make the format not plain, since a plain writer would lose
// it.
bool ColourFormat::isPlain() const
{
    return kind == Kind::TrueColour && depth == 8 && leadingChunks.isEmpty() && middleChunks.isEmpty()
        && trailingChunks.isEmpty();
}

// `alpha` counts for true colour only; grey answers from its own greyAlpha, and a palette does not
// mention transparency.
QString ColourFormat::description(bool alpha) const
{
    switch (kind) {
    case Kind::Palette:
        return QStringLiteral("Palette mit %1, %2 Bit").arg(colourCount(qsizetype(palette.size()))).arg(depth);
    case Kind::Grey:
        return (greyAlpha ? QStringLiteral("Graustufen mit Alpha, %1 Bit") : QStringLiteral("Graustufen, %1 Bit")).arg(depth);
    case Kind::TrueColour:
        break;
    }
    return (alpha ? QStringLiteral("RGBA, %1 Bit") : QStringLiteral("RGB, %1 Bit")).arg(depth);
}

// The numbers are the colour types of a PNG's IHDR chunk, the same ones pngColourFormat() reads
// back. `alpha` matters for true colour only.
int ColourFormat::pngColourType(bool alpha) const
{
    switch (kind) {
    case Kind::Palette: return 3;
    case Kind::Grey: return greyAlpha ? 4 : 0;
    case Kind::TrueColour: break;
    }
    return alpha ? 6 : 2;
}

QByteArray ColourFormat::pngColourChunks() const
{
    // A PNG stores the transparent grey as a 16-bit big-endian number whatever the depth of its
    // samples.
    if (kind == Kind::Grey && greyKey) {
        QByteArray key(2, Qt::Uninitialized);
        qToBigEndian<quint16>(quint16(*greyKey), key.data());
        return pngChunk("tRNS", key);
    }
    if (kind != Kind::Palette)
        return {};
    QByteArray entries;
    // tRNS may be shorter than the palette, as entries without an alpha are opaque. It keeps at
    // least the length it was read with and grows to the last entry that is not opaque: with 2
    // alphas read and entry 5 translucent, it holds 6.
    int alphas = paletteAlphas;
    for (size_t i = 0; i < palette.size(); ++i) {
        entries.append(char(qRed(palette[i]))).append(char(qGreen(palette[i]))).append(char(qBlue(palette[i])));
        if (qAlpha(palette[i]) != 255)
            alphas = qMax(alphas, int(i) + 1);
    }
    QByteArray chunks = pngChunk("PLTE", entries);
    if (alphas > 0) {
        QByteArray transparency;
        for (int i = 0; i < alphas; ++i)
            transparency.append(char(qAlpha(palette[size_t(i)])));
        // PNG requires tRNS to follow PLTE.
        chunks += pngChunk("tRNS", transparency);
    }
    return chunks;
}

// Appending keeps every existing index valid. The size is not checked against the depth here;
// fitOf() answers ExtendPalette only when the colours fit. A PaletteIndex built earlier does not
// know the new entries and has to be built again.
void ColourFormat::extendPalette(const std::vector<QRgb> &colours)
{
    for (const QRgb colour : colours) {
        palette.push_back(colour);
        if (qAlpha(colour) != 255)
            paletteAlphas = int(palette.size());
    }
}

// Carries a tile's own palette indices into the picture's index plane, so that among entries of
// equal colour the tile's choice survives. Where a condition fails the plane stays as it was,
// which does no harm: pixelsToSamples() uses an index only if its entry still has the pixel's
// colour.
void ColourFormat::takeTileIndices(const QImage &tile, const QImage &tileIndices, const QRect &target)
{
    // The rows below are read as QRgb, hence the demand for 32 bits a pixel.
    if (kind != Kind::Palette || indices.isNull() || tileIndices.format() != QImage::Format_Indexed8 || tile.depth() != 32)
        return;
    const QList<QRgb> tilePalette = tileIndices.colorTable();
    // The tile's palette must be the beginning of the picture's, so that one index means the same
    // colour in both.
    if (tilePalette.size() > qsizetype(palette.size()) || !std::equal(tilePalette.begin(), tilePalette.end(), palette.begin()))
        return;
    // Only entries the depth addresses can be written.
    const int entries = int(qMin<qsizetype>(tilePalette.size(), sampleMax(depth) + 1));
    // Without an alpha channel the top byte of a pixel carries no meaning, so it is set before
    // comparing with opaque entries.
    const QRgb opaqueBits = tile.hasAlphaChannel() ? 0 : 0xff000000u;
    // Clipped to the plane, the tile and its indices, as a target may reach past the picture's
    // edge; subtracting the target's corner then gives valid tile coordinates.
    const QRect area = target.intersected(indices.rect())
                           .intersected(tile.rect().translated(target.topLeft()))
                           .intersected(tileIndices.rect().translated(target.topLeft()));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *own = tileIndices.constScanLine(y - target.top());
        const auto *pixels = reinterpret_cast<const QRgb *>(tile.constScanLine(y - target.top()));
        uchar *plane = indices.scanLine(y);
        for (int x = area.left(); x <= area.right(); ++x) {
            const int entry = own[x - target.left()];
            if (entry < entries && qAlpha(tilePalette[entry]) == 255
                && (pixels[x - target.left()] | opaqueBits) == tilePalette[entry])
                plane[x] = uchar(entry);
        }
    }
}

void ColourFormat::becomeTrueColour()
{
    // The significant bits described the old samples, and a grey profile fits only grey.
    bool (*fits)(QByteArrayView) = [](QByteArrayView type) { return type != "sBIT"; };
    if (kind == Kind::Grey)
        fits = [](QByteArrayView type) { return type != "sBIT" && type != "iCCP"; };
    leadingChunks = chunksWhere(leadingChunks, fits);
    middleChunks = chunksWhere(middleChunks, fits);
    // Changed only now, since the choice of chunks above depends on the old kind.
    kind = Kind::TrueColour;
    depth = 8;
    greyAlpha = false;
    palette.clear();
    paletteAlphas = 0;
    greyKey.reset();
    // The indices pointed into the palette that was just cleared.
    indices = {};
}

void ColourFormat::becomeEightBitGrey()
{
    // The key is scaled like the samples, and before the depth changes: key 7 at 4 bits becomes 7
    // * 255 / 15 = 119.
    if (greyKey)
        greyKey = *greyKey * 255 / sampleMax(depth);
    auto fits = [](QByteArrayView type) { return type != "sBIT"; };
    // Only the leading chunks need the filter: pngColourFormat() fills the middle ones for
    // palettes alone.
    leadingChunks = chunksWhere(leadingChunks, fits);
    depth = 8;
}

namespace {

// Tells by address whether the chunks are a view into the file's buffer rather than a copy of
// their own.
bool liesIn(const QByteArray &chunks, const QByteArray &file)
{
    const char *begin = file.constData();
    return !chunks.isEmpty() && chunks.constData() >= begin && chunks.constData() < begin + file.size();
}

} // namespace

bool ColourFormat::chunksLieIn(const QByteArray &file) const
{
    return liesIn(leadingChunks, file) || liesIn(middleChunks, file) || liesIn(trailingChunks, file);
}

// Must run before the file's bytes are released if the chunks came from pngColourFormatIn(), since
// such views do not keep the bytes alive.
void ColourFormat::keepChunksOf(const std::shared_ptr<const QByteArray> &file)
{
    if (!chunksLieIn(*file))
        return;
    const qsizetype kept = leadingChunks.size() + middleChunks.size() + trailingChunks.size();
    // When the chunks make up half the file or more, sharing the file costs less than copying
    // them. Of a 1000-byte file, 500 bytes of chunks hold on to the file, while 499 are copied and
    // let it go.
    if (kept >= file->size() / 2) {
        chunkSource = file;
        return;
    }
    // The explicit size forces a deep copy; assigning the array itself would still point into the
    // file.
    for (QByteArray *chunks : {&leadingChunks, &middleChunks, &trailingChunks})
        if (liesIn(*chunks, *file))
            *chunks = QByteArray(chunks->constData(), chunks->size());
}

QString colourCount(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 Farbe") : QStringLiteral("%1 Farben").arg(count);
}

// A hash table with linear probing. An empty slot is known by its value -1, not by its key,
// because 0 is a colour too.
PaletteIndex::PaletteIndex(const std::vector<QRgb> &palette)
{
    // A power of two lets the mask replace a division, and four slots an entry leave the table at
    // most a quarter full, so a probe soon meets an empty slot and ends. 256 colours get 1024
    // slots.
    quint32 size = 16;
    while (size < palette.size() * 4)
        size *= 2;
    m_mask = size - 1;
    m_keys.assign(size, 0);
    m_values.assign(size, -1);
    for (size_t i = 0; i < palette.size(); ++i) {
        const QRgb colour = palette[i];
        // Remembers the first fully transparent entry, which find() gives for transparent colours
        // that are not listed.
        if (m_transparent < 0 && qAlpha(colour) == 0)
            m_transparent = int(i);
        // The shift binds before the mask. find() must compute the slot in the same way, or it
        // would miss entries.
        quint32 slot = (colour * 2654435761u) >> 7 & m_mask;
        while (m_values[slot] >= 0 && m_keys[slot] != colour)
            slot = (slot + 1) & m_mask;
        if (m_values[slot] < 0) { // the first entry of a colour wins
            m_keys[slot] = colour;
            m_values[slot] = qint16(i);
        }
    }
}

int PaletteIndex::find(QRgb colour) const
{
    quint32 slot = (colour * 2654435761u) >> 7 & m_mask;
    while (m_values[slot] >= 0) {
        if (m_keys[slot] == colour)
            return m_values[slot];
        slot = (slot + 1) & m_mask;
    }
    // Fully transparent pixels look alike whatever their colour bits, so 0x00123456 may take an
    // entry 0x00000000. The result is -1 if the palette has no such entry.
    return qAlpha(colour) == 0 ? m_transparent : -1;
}

// Turns one row of pixels into packed samples. On false some pixel has no exact sample, and
// `samples` may be partly filled. `reference`, if given, holds one palette index a pixel and is
// preferred over the lookup. `index` must be built from the format's present palette.
bool pixelsToSamples(const ColourFormat &format, const PaletteIndex &index, const QRgb *pixels,
                     const uchar *reference, int width, uchar *samples, bool opaque)
{
    const QRgb opaqueBits = opaque ? 0xff000000u : 0;
    const int depth = format.depth;
    if (depth > 8)
        return false; // 16 bits a sample are never written: the user is asked for 8 first
    const int max = sampleMax(depth);
    if (format.kind == ColourFormat::Kind::Grey && format.greyAlpha) {
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x] | opaqueBits;
            if (qRed(p) != qGreen(p) || qRed(p) != qBlue(p))
                return false;
            samples[2 * x] = uchar(qRed(p));
            samples[2 * x + 1] = uchar(qAlpha(p));
        }
        return true;
    }
    const int perByte = 8 / depth;
    // Samples smaller than a byte are put in with OR, so old bits have to go first.
    if (perByte > 1)
        memset(samples, 0, size_t(format.rowBytes(width)));
    // Runs of one colour are looked up once. lastSample says whether lastPixel is set, as 0 is
    // also a valid pixel.
    QRgb lastPixel = 0;
    int lastSample = -1;
    for (int x = 0; x < width; ++x) {
        const QRgb p = pixels[x] | opaqueBits;
        int sample;
        if (format.kind == ColourFormat::Kind::Palette) {
            // Keeps the index a pixel had as long as its colour is unchanged: with red at entries
            // 0 and 2, a pixel stored as 2 stays 2, while the lookup would give 0.
            if (reference && reference[x] < format.palette.size() && format.palette[reference[x]] == p)
                sample = reference[x];
            else if (p == lastPixel && lastSample >= 0)
                sample = lastSample;
            else if ((sample = index.find(p)) < 0 || sample > max)
                return false; // an entry past what the depth addresses cannot be written
            else
                lastPixel = p, lastSample = sample;
        } else {
            const int alpha = qAlpha(p);
            // A transparent pixel takes the key whatever its colour, as the key is the only
            // transparency this format has.
            if (format.greyKey && alpha == 0) {
                sample = *format.greyKey;
            } else {
                const int v = qRed(p);
                // Only greys that fall exactly on a level of the depth pass. At 2 bits, 85 * 3 =
                // 255 gives sample 1, but 100 * 3 = 300 leaves 45 and is refused, not rounded.
                if (alpha != 255 || qGreen(p) != v || qBlue(p) != v || (v * max) % 255 != 0)
                    return false;
                sample = v * max / 255;
                if (format.greyKey && sample == *format.greyKey)
                    return false; // it would turn transparent
            }
        }
        if (perByte == 1)
            samples[x] = uchar(sample);
        else
            samples[x / perByte] |= uchar(sample << (8 - depth * (x % perByte + 1)));
    }
    return true;
}

// The way back from pixelsToSamples() for one row. On false the samples are deeper than 8 bits or
// name an entry the palette lacks; pixels before that entry are already written.
bool samplesToPixels(const ColourFormat &format, const uchar *samples, int width, QRgb *pixels, uchar *indices)
{
    const int depth = format.depth;
    if (depth > 8)
        return false;
    const int max = sampleMax(depth);
    if (format.kind == ColourFormat::Kind::Grey && format.greyAlpha) {
        // Multiplying by 0x010101 puts the grey value into red, green and blue alike.
        for (int x = 0; x < width; ++x)
            pixels[x] = quint32(samples[2 * x + 1]) << 24 | samples[2 * x] * 0x010101u;
        return true;
    }
    const int perByte = 8 / depth;
    for (int x = 0; x < width; ++x) {
        // At 4 bits the byte 0xA7 gives 10 for the first pixel, shifted by 4, and 7 for the
        // second, cut off by the mask.
        const int sample = perByte == 1 ? samples[x] : samples[x / perByte] >> (8 - depth * (x % perByte + 1)) & max;
        if (format.kind == ColourFormat::Kind::Palette) {
            if (size_t(sample) >= format.palette.size())
                return false;
            pixels[x] = format.palette[size_t(sample)];
            if (indices)
                indices[x] = uchar(sample);
        } else {
            const quint32 alpha = format.greyKey && sample == *format.greyKey ? 0 : 0xff;
            // 255 divides evenly by 1, 3, 15 and 255, so no level is rounded: sample 2 at 2 bits
            // becomes 170, and pixelsToSamples() makes it 2 again.
            pixels[x] = alpha << 24 | quint32(sample * 255 / max) * 0x010101u;
        }
    }
    return true;
}

namespace {

// For a palette, which rows of `area` hold a colour the palette lacks, looked at on every
// core: most writes add no colour, and a grown picture is checked whole after its open. Empty for
// other formats.
std::vector<bool> rowsLackingColours(const ColourFormat &format, const PaletteIndex &index, const QImage &picture,
                                     const QRect &area, bool opaque)
{
    if (format.kind != ColourFormat::Kind::Palette || area.isEmpty())
        return {};
    constexpr int rowsAtOnce = 16;
    std::vector<int> tops;
    for (int top = area.top(); top <= area.bottom(); top += rowsAtOnce)
        tops.push_back(top);
    // One char a row, because vector<bool> packs its flags into shared words, and threads writing
    // neighbouring flags would race.
    std::vector<char> lacking(size_t(area.height()), 0);
    // blockingMap() returns only when all blocks are done, so the lambda may refer to locals.
    QtConcurrent::blockingMap(tops, [&](int top) {
        for (int y = top; y < qMin(top + rowsAtOnce, area.bottom() + 1); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y)) + area.left();
            // A row is left at its first missing colour, and a pixel equal to the one before it is
            // not looked up again.
            for (int x = 0; x < area.width() && !lacking[size_t(y - area.top())]; ++x)
                if (x == 0 || row[x] != row[x - 1])
                    if (const int entry = index.find(opaque ? row[x] | 0xff000000u : row[x]);
                        entry < 0 || entry > sampleMax(format.depth)) // past what the depth addresses
                        lacking[size_t(y - area.top())] = 1;
        }
    });
    return std::vector<bool>(lacking.begin(), lacking.end());
}

} // namespace

// Looks only at the parts of `areas` inside the picture. For a palette, `colours` lists each
// missing colour once, in the order found, even when the palette has no room for them.
FormatFit fitOf(const ColourFormat &format, const QImage &picture, const QList<QRect> &areas)
{
    FormatFit fit;
    // Asked first, as pixelsToSamples() refuses samples deeper than 8 bits and would make any grey
    // look unfit.
    if (format.depth == 16) {
        fit.need = FormatFit::Need::EightBits;
        return fit;
    }
    if (format.kind == ColourFormat::Kind::TrueColour)
        return fit;
    const PaletteIndex index(format.palette);
    const bool opaque = !picture.hasAlphaChannel();
    if (format.kind == ColourFormat::Kind::Grey) {
        // Scratch space with room for two bytes a pixel, as grey with alpha needs; only the answer
        // of pixelsToSamples() counts.
        std::vector<uchar> samples(size_t(picture.width()) * 2 + 2);
        auto greyHolds = [&](const ColourFormat &grey) {
            for (const QRect &area : areas) {
                const QRect inside = area.intersected(picture.rect());
                for (int y = inside.top(); y <= inside.bottom(); ++y)
                    if (!pixelsToSamples(grey, index, reinterpret_cast<const QRgb *>(picture.constScanLine(y)) + inside.left(),
                                         nullptr, inside.width(), samples.data(), opaque))
                        return false;
            }
            return true;
        };
        if (greyHolds(format))
            return fit;
        // Grey between the levels of a small depth fits grey at 8 bits; colour needs true colour.
        ColourFormat eightBits = format;
        eightBits.becomeEightBitGrey();
        // Grey 100 does not fit 4 bits, as 100 * 15 leaves 225 over 255, but it fits 8. At 8 bits
        // there are no more levels to gain, so true colour remains.
        fit.need = format.depth < 8 && greyHolds(eightBits) ? FormatFit::Need::MoreGreyLevels : FormatFit::Need::TrueColour;
        return fit;
    }
    QSet<QRgb> seen;
    for (const QRect &area : areas) {
        const QRect inside = area.intersected(picture.rect());
        const std::vector<bool> lacking = rowsLackingColours(format, index, picture, inside, opaque);
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            if (!lacking.empty() && !lacking[size_t(y - inside.top())])
                continue;
            const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y)) + inside.left();
            for (int x = 0; x < inside.width(); ++x) {
                const QRgb pixel = opaque ? row[x] | 0xff000000u : row[x];
                // Only entries the depth addresses count: a palette may list more.
                const int entry = index.find(pixel);
                if ((entry < 0 || entry > sampleMax(format.depth)) && !seen.contains(pixel)) {
                    seen.insert(pixel);
                    fit.colours.push_back(pixel);
                }
            }
        }
    }
    // At 4 bits a palette of 14 takes 2 new colours, making 16; a third makes it PaletteFull.
    if (!fit.colours.empty())
        fit.need = format.palette.size() + fit.colours.size() <= size_t(1) << format.depth ? FormatFit::Need::ExtendPalette
                                                                                          : FormatFit::Need::PaletteFull;
    return fit;
}

namespace {

// Appends the chunk at `at` to `end` of `bytes` to `kept`; `shared` reads a run of chunks
// that follow each other where it lies in `bytes`, without a copy.
void keepChunk(QByteArray &kept, const QByteArray &bytes, qsizetype at, qsizetype end, bool shared)
{
    const char *chunk = bytes.constData() + at;
    // A neighbouring chunk only lengthens the view. After a gap, the append below copies the run
    // into memory of its own.
    if (shared && (kept.isEmpty() || kept.constData() + kept.size() == chunk))
        kept = QByteArray::fromRawData(kept.isEmpty() ? chunk : kept.constData(), kept.size() + end - at);
    else
        kept += QByteArrayView(chunk, end - at);
}

// Collects the format in one walk over the chunks. Bytes without a PNG signature give the default
// format. With `shared`, the kept chunks may point into `bytes`, which must then outlive them.
ColourFormat pngColourFormat(const QByteArray &bytes, bool shared)
{
    ColourFormat format;
    if (!QByteArrayView(bytes).startsWith(pngSignature))
        return format;
    PngChunks walk(bytes);
    bool seenPalette = false;
    bool seenData = false;
    std::vector<int> alphas;
    while (const std::optional<PngChunkView> chunk = walk.next()) {
        // A chunk cut short ends the walk; what was read before it stays.
        if (chunk->data.size() != qsizetype(chunk->length) || chunk->type == "IEND")
            break;
        const auto *data = reinterpret_cast<const uchar *>(chunk->data.data());
        if (chunk->type == "IHDR" && chunk->length == 13) {
            // IHDR starts with width and height, four bytes each, then come depth and colour type.
            format.depth = data[8];
            switch (data[9]) {
            case 3: format.kind = ColourFormat::Kind::Palette; break;
            case 0: format.kind = ColourFormat::Kind::Grey; break;
            case 4: format.kind = ColourFormat::Kind::Grey, format.greyAlpha = true; break;
            default: break;
            }
        } else if (chunk->type == "PLTE") {
            seenPalette = true;
            // In other kinds PLTE is merely a suggestion for display and is not taken over.
            if (format.kind == ColourFormat::Kind::Palette)
                for (quint32 i = 0; i + 2 < chunk->length; i += 3)
                    format.palette.push_back(qRgb(data[i], data[i + 1], data[i + 2]));
        } else if (chunk->type == "tRNS") {
            if (format.kind == ColourFormat::Kind::Palette) {
                // The alphas wait until the walk is over, when the palette's size is known.
                format.paletteAlphas = int(chunk->length);
                for (quint32 i = 0; i < chunk->length; ++i)
                    alphas.push_back(data[i]);
            } else if (format.kind == ColourFormat::Kind::Grey && !format.greyAlpha && chunk->length == 2) {
                // A key no sample of the depth can take marks nothing, as libpng reads it.
                if (const int key = qFromBigEndian<quint16>(data); key < 1 << qBound(1, format.depth, 16))
                    format.greyKey = key;
            }
        } else if (chunk->type == "IDAT") {
            seenData = true;
        } else if (chunk->type == "acTL" || chunk->type == "fcTL" || chunk->type == "fdAT") {
            format.animated = true;
        } else if (isKept(chunk->type)) {
            // Chunks are sorted by their place, since PNG ties some to the space before PLTE or
            // IDAT. The middle group exists only for palettes, the one kind for which
            // pngColourChunks() writes a PLTE.
            QByteArray &kept = seenData ? format.trailingChunks
                : seenPalette && format.kind == ColourFormat::Kind::Palette ? format.middleChunks
                                                                           : format.leadingChunks;
            keepChunk(kept, bytes, chunk->at, chunk->end(), shared);
        }
    }
    for (size_t i = 0; i < alphas.size() && i < format.palette.size(); ++i)
        format.palette[i] = (format.palette[i] & 0xffffffu) | quint32(alphas[i]) << 24;
    // Surplus alphas are dropped: three for a palette of two count as two.
    format.paletteAlphas = qMin(format.paletteAlphas, int(format.palette.size()));
    return format;
}

} // namespace

ColourFormat pngColourFormat(const QByteArray &bytes)
{
    return pngColourFormat(bytes, false);
}

// Saves copying the chunks, but `bytes` must stay alive and unchanged until keepChunksOf() has
// taken care of them.
ColourFormat pngColourFormatIn(const QByteArray &bytes)
{
    return pngColourFormat(bytes, true);
}

ColourFormat bmpColourFormat(const QByteArray &bytes)
{
    ColourFormat format;
    // 54 bytes are the file header of 14 and the smallest info header accepted here, 40.
    if (bytes.size() < 54 || !bytes.startsWith("BM"))
        return format;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 headerSize = qFromLittleEndian<quint32>(data + 14);
    const int bits = qFromLittleEndian<quint16>(data + 28);
    if (headerSize < 40 || headerSize > 124 || (bits != 1 && bits != 4 && bits != 8))
        return format;
    quint32 used = qFromLittleEndian<quint32>(data + 46);
    // A count of 0 stands for the full palette of the depth; a larger one than the depth can
    // address is cut to that.
    if (used == 0 || used > (1u << bits))
        used = 1u << bits;
    const qsizetype at = 14 + qsizetype(headerSize);
    // A palette that would run past the end is not read at all: 256 entries after a 40-byte header
    // need 54 + 1024 = 1078 bytes.
    if (at + qsizetype(used) * 4 > bytes.size())
        return format;
    format.kind = ColourFormat::Kind::Palette;
    format.depth = bits;
    for (quint32 i = 0; i < used; ++i) {
        const uchar *entry = data + at + 4 * i;
        // Entries are stored blue, green, red and an unused byte; qRgb() makes them opaque.
        format.palette.push_back(qRgb(entry[2], entry[1], entry[0]));
    }
    return format;
}

// Expects 32-bit pixels and a depth of at most 8. On false the device may hold part of the file,
// and `error` is set only for a colour the palette lacks, not when a write fails.
bool writePalettedBmp(const QImage &picture, const ColourFormat &format, QIODevice &device, QString *error)
{
    const int width = picture.width();
    const int height = picture.height();
    // Rows are padded to whole groups of four bytes: 10 pixels at 8 bits take (80 + 31) / 32 * 4 =
    // 12.
    const qsizetype rowBytes = (qsizetype(width) * format.depth + 31) / 32 * 4;
    const qsizetype paletteBytes = qsizetype(format.palette.size()) * 4;
    const qsizetype offset = 14 + 40 + paletteBytes;
    // Fields not set below stay 0, among them the compression, where 0 means uncompressed.
    QByteArray header(offset, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    h[0] = 'B';
    h[1] = 'M';
    qToLittleEndian<quint32>(quint32(offset + rowBytes * height), h + 2);
    qToLittleEndian<quint32>(quint32(offset), h + 10);
    qToLittleEndian<quint32>(40, h + 14);
    qToLittleEndian<qint32>(width, h + 18);
    qToLittleEndian<qint32>(height, h + 22); // positive: rows bottom-up
    qToLittleEndian<quint16>(1, h + 26);
    qToLittleEndian<quint16>(quint16(format.depth), h + 28);
    qToLittleEndian<quint32>(quint32(rowBytes * height), h + 34);
    qToLittleEndian<qint32>(picture.dotsPerMeterX(), h + 38);
    qToLittleEndian<qint32>(picture.dotsPerMeterY(), h + 42);
    qToLittleEndian<quint32>(quint32(format.palette.size()), h + 46);
    for (size_t i = 0; i < format.palette.size(); ++i) {
        uchar *entry = h + 54 + 4 * i;
        entry[0] = uchar(qBlue(format.palette[i]));
        entry[1] = uchar(qGreen(format.palette[i]));
        entry[2] = uchar(qRed(format.palette[i]));
    }
    if (device.write(header) != header.size())
        return false;
    // A bitmap's palette has no alpha: every pixel is taken as opaque.
    const PaletteIndex index(format.palette);
    QByteArray row(rowBytes, '\0');
    // The index plane is of use only if it matches the picture's size; otherwise its rows would
    // belong to other pixels.
    const bool hasReference = format.indices.size() == picture.size();
    // The positive height in the header promises the bottom row first.
    for (int y = height - 1; y >= 0; --y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        row.fill('\0');
        if (!pixelsToSamples(format, index, pixels, hasReference ? format.indices.constScanLine(y) : nullptr, width,
                             reinterpret_cast<uchar *>(row.data()), true)) {
            *error = QStringLiteral("Das Bild hat Farben, die nicht in der Palette der Datei stehen.");
            return false;
        }
        if (device.write(row) != row.size())
            return false;
    }
    return true;
}

} // namespace codec
