#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace document {

// The tile grid over a picture: square cells of `tileSize` pixels from the top-left corner.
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

    TileGrid(int tileSize, QSize picture)
        : m_tileSize(tileSize)
        , m_picture(picture)
    {
    }

    int tileSize() const { return m_tileSize; }
    // Whole cells across and down the picture; a partial last column or row does not count.
    int columns() const { return m_picture.width() / m_tileSize; }
    int rows() const { return m_picture.height() / m_tileSize; }

    // The cell, counted from 0, that holds pixel coordinate `pixel` (negative ones included).
    static int cellOf(int pixel, int tileSize)
    {
        return pixel >= 0 ? pixel / tileSize : (pixel + 1) / tileSize - 1;
    }
    QPoint cellAt(QPoint pixel) const { return {cellOf(pixel.x(), m_tileSize), cellOf(pixel.y(), m_tileSize)}; }
    QRect cellRect(QPoint cell) const { return {cell * m_tileSize, QSize(m_tileSize, m_tileSize)}; }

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
    QSize m_picture;
};

} // namespace document
