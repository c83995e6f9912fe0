#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// How a file stores its pixels, beyond what the picture in memory (ARGB32 or RGB32) shows:
// a palette in the file's order, grey samples, a bit depth, and the chunks a PNG carries
// besides its pixels. A save in the same format gives the file back its own kind of pixels.
namespace codec {

struct ColourFormat
{
    enum class Kind { TrueColour, Palette, Grey };
    Kind kind = Kind::TrueColour;
    // Bits of one sample or index as the file stores them. 16 is never written: such a file
    // is written with 8 once the user agrees.
    int depth = 8;
    bool greyAlpha = false;             // grey with an alpha channel
    std::vector<QRgb> palette;          // in file order, alpha from the transparency entries
    int paletteAlphas = 0;              // how many entries the file's transparency chunk lists
    std::optional<int> greyKey;         // the grey sample the file marks transparent
    // The file's own indices (one byte a pixel), kept only where the palette holds a colour
    // twice: a pixel still of its entry's colour keeps that entry.
    QImage indices;
    // Whole PNG chunks (length, type, data, CRC) kept in their place: before the palette,
    // between it and the image data, and after the image data.
    QByteArray leadingChunks, middleChunks, trailingChunks;
    // The file the kept chunks still lie in, where they were not copied out of it.
    std::shared_ptr<const QByteArray> chunkSource;
    // The file was an animated PNG; a write keeps only its still picture.
    bool animated = false;

    // Whether a save must do more than write the picture's own pixels as true colour.
    bool isPlain() const;
    // "Palette mit 16 Farben, 4 Bit", "Graustufen, 8 Bit", "RGBA, 8 Bit".
    QString description(bool alpha) const;
    // The samples of one pixel: 1 for indices and grey, 2 for grey with alpha.
    int channels() const { return kind == Kind::Grey && greyAlpha ? 2 : 1; }
    // Bytes of one row of `width` pixels when stored as this format's samples (not for true colour).
    qsizetype rowBytes(int width) const { return (qsizetype(width) * channels() * depth + 7) / 8; }
    // The PNG colour type for a picture with or without alpha.
    int pngColourType(bool alpha) const;
    // The palette chunks (PLTE and tRNS) or the grey key (tRNS) of a PNG in this format.
    QByteArray pngColourChunks() const;

    // Where a paletted tile was drawn with this palette, the pixels a stamp of it at `target`
    // replaces take the tile's own entries into `indices`, so that a colour the palette holds
    // twice keeps the entry the artist chose. `tileIndices` are the tile's indices, their
    // colour table the tile's palette: it must list our entries in our order (ours may have
    // more after them). Only pixels the stamp replaces exactly, opaque ones of their entry's
    // colour in `tile`, take their entry; the others are left to the colour rule.
    void takeTileIndices(const QImage &tile, const QImage &tileIndices, const QRect &target);
    // Appends `colours` to the palette; each stays at its new index from then on.
    void extendPalette(const std::vector<QRgb> &colours);
    // The true-colour format at 8 bits: the kept chunks stay, except those that only fit
    // the old layout.
    void becomeTrueColour();
    // Grey at 8 bits, from a smaller depth: the transparent grey stays, scaled to 8 bits; the
    // significant bits, which described the old samples, go.
    void becomeEightBitGrey();
    // Makes the kept chunks, read where they lie in `*file`, last beyond the caller's use of
    // it: where they are most of the file, by holding the file (no copy of a large chunk);
    // else by copying them out, so a file of large pixel data is not held for small chunks.
    void keepChunksOf(const std::shared_ptr<const QByteArray> &file);
    // Whether the kept chunks lie in `file` rather than in memory of their own.
    bool chunksLieIn(const QByteArray &file) const;
};

// "1 Farbe", "12 Farben".
QString colourCount(qsizetype count);

// What a write of some changed pixels needs of the file's format.
struct FormatFit
{
    enum class Need { Nothing, ExtendPalette, PaletteFull, MoreGreyLevels, TrueColour, EightBits };
    Need need = Need::Nothing;
    std::vector<QRgb> colours; // for the palette: the colours it lacks, in order of appearance
};

// Whether the pixels of `areas` fit the format, and what it needs where they do not.
FormatFit fitOf(const ColourFormat &format, const QImage &picture, const QList<QRect> &areas);

// The format of a PNG file: its header, palette, transparency and the chunks to keep (text,
// physical size, colour chunks, and others the PNG rules mark safe to copy).
ColourFormat pngColourFormat(const QByteArray &bytes);
// The same, with the kept chunks read where they lie in `bytes`, not copied: valid only while
// `bytes` lives unchanged.
ColourFormat pngColourFormatIn(const QByteArray &bytes);
// The format of a BMP file: its palette at 1, 4 or 8 bits, else true colour.
ColourFormat bmpColourFormat(const QByteArray &bytes);

// Exact colour to index look-up: a colour's first entry; a pixel of alpha 0 not in the
// palette takes its first fully transparent entry.
class PaletteIndex
{
public:
    explicit PaletteIndex(const std::vector<QRgb> &palette);
    // The index for `colour`, -1 when the palette has none.
    int find(QRgb colour) const;

private:
    std::vector<QRgb> m_keys;
    std::vector<qint16> m_values;
    int m_transparent = -1;
    quint32 m_mask = 0;
};

// One row of pixels as the format's samples (palette indices, or grey with or without
// alpha), packed at its depth, the leftmost in the high bits; `reference` is the row of the
// file's own indices or null. Pixels of a picture without alpha (`opaque`) count as opaque
// whatever their top byte holds. False when a pixel cannot be stored.
bool pixelsToSamples(const ColourFormat &format, const PaletteIndex &index, const QRgb *pixels,
                     const uchar *reference, int width, uchar *samples, bool opaque);
// The other way: the samples of a row as pixels, and, for a palette, the indices one byte
// each into `indices` when it is not null. False for an index past the palette.
bool samplesToPixels(const ColourFormat &format, const uchar *samples, int width, QRgb *pixels, uchar *indices);

// A paletted BMP (1, 4 or 8 bits, the format's palette) of the picture. False when the
// device refuses the bytes, or when a pixel is not in the palette, which `error` then says.
bool writePalettedBmp(const QImage &picture, const ColourFormat &format, QIODevice &device, QString *error);

} // namespace codec
