#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace document {

// The tile grid over a picture: square cells of `tileSize` pixels, the first `margin` pixels
// in from the top-left corner and `spacing` pixels apart, as Tiled and Godot cut a tileset:
// cell (c, r) starts at (margin + c × (tileSize + spacing), margin + r × (tileSize + spacing)).
// Every conversion between cells and pixels, and every cell name the messages show, is here.
class TileGrid
{
public:
    static constexpr int defaultTileSize = 48;
    // The tile sizes offered: any whole number of pixels in this range.
    static constexpr int minTileSize = 4;
    static constexpr int maxTileSize = 1024;
    static constexpr int defaultRows = 16;
    static constexpr int defaultColumns = 12;

    // The margins and spacings offered.
    static constexpr int maxGap = 64;

    TileGrid(int tileSize, QSize picture, int margin = 0, int spacing = 0)
        : m_tileSize(tileSize)
        , m_margin(margin)
        , m_spacing(spacing)
        , m_picture(picture)
    {
    }

    int tileSize() const { return m_tileSize; }
    int margin() const { return m_margin; }
    int spacing() const { return m_spacing; }
    // From one cell's origin to the next one's.
    int pitch() const { return m_tileSize + m_spacing; }
    QSize picture() const { return m_picture; }
    // The same grid over a picture of `size`.
    TileGrid over(QSize size) const { return TileGrid(m_tileSize, size, m_margin, m_spacing); }
    // Whole cells across and down the picture, as Tiled counts them; a partial last column or
    // row does not count.
    int columns() const;
    int rows() const;
    // The pixels a side of `count` whole cells spans: both margins, the tiles and the
    // spacings between them; 0 for no cells.
    qint64 extent(qint64 count) const;
    // The picture of `columns` × `rows` whole cells.
    QSize pictureSize(qint64 columns, qint64 rows) const;
    // The count a tileset opened with `count` cells along a side its picture spans `extent`
    // pixels of takes: raised until the cells cover the extent, as picture::coveringCount()
    // raises it, with cells of tileSize + spacing inside the margins.
    qint64 coveringCount(qint64 count, qint64 extent) const;

    // The cell, counted from 0, that holds pixel coordinate `pixel` (negative ones included).
    static int cellOf(int pixel, int tileSize)
    {
        return pixel >= 0 ? pixel / tileSize : (pixel + 1) / tileSize - 1;
    }
    // The cell whose tile or the spacing after it holds `pixel`; the margin before the first
    // cell belongs to cell -1.
    QPoint cellAt(QPoint pixel) const
    {
        return {cellOf(pixel.x() - m_margin, pitch()), cellOf(pixel.y() - m_margin, pitch())};
    }
    QPoint cellOrigin(QPoint cell) const { return QPoint(m_margin, m_margin) + cell * pitch(); }
    QRect cellRect(QPoint cell) const { return {cellOrigin(cell), QSize(m_tileSize, m_tileSize)}; }
    // Whether a tile with its top-left corner at `pixel` stands on a cell.
    bool isCellOrigin(QPoint pixel) const { return cellOrigin(cellAt(pixel)) == pixel; }

    // Whether the cell lies wholly inside the picture.
    bool isWholeCell(QPoint cell) const;
    // The tile's number, row by row over the whole columns; none for a cell that is not whole.
    std::optional<qint64> tileNumber(QPoint cell) const;
    // The next whole cell row by row, none after the last.
    std::optional<QPoint> nextCell(QPoint cell) const;
    // The cell after `cell` row by row within `columns`, whether in a picture or not.
    static QPoint cellAfter(QPoint cell, int columns);

    // "Spalte 7, Zeile 3", as messages name a cell.
    static QString cellName(QPoint cell);
    // What a pointer over the cell is told: "Spalte 7, Zeile 3 – Kachel 43", or that the cell
    // is only partly or not at all in the picture.
    QString describe(QPoint cell) const;
    // What a stamp that lies wholly outside a picture of `picture` pixels is told: "liegt
    // außerhalb des Tilesets (576 × 768 Pixel), nichts gestempelt."
    static QString outsideThePicture(QSize picture);
    // The name of a stamp whose tile's top-left corner is at `topLeft`: by its cell when it
    // stands on the grid, else by its pixel position.
    QString stampName(QPoint topLeft) const;

private:
    int m_tileSize;
    int m_margin;
    int m_spacing;
    QSize m_picture;
};

} // namespace document
