/*
 * Counts whole cells in a picture, turns counts of cells into pixels and words the positions that
 * messages show. isWholeCell() rests on columns() and rows(), and tileNumber(), nextCell() and
 * describe() build on it. Sizes are reckoned in 64 bits and limited to int at the end.
 */
#include "tilegrid.h"

#include "engineexport.h"
#include "picture.h"

#include <climits>

namespace document {

int TileGrid::columns() const
{
    return cellsAlong(m_picture.width(), m_tileSize, m_margin, m_spacing);
}

int TileGrid::rows() const
{
    return cellsAlong(m_picture.height(), m_tileSize, m_margin, m_spacing);
}

qint64 TileGrid::extent(qint64 count) const
{
    // Three tiles of 32 with margin 2 and spacing 1 span 4 + 96 + 2 = 102 pixels.
    return count > 0 ? 2 * qint64(m_margin) + count * m_tileSize + (count - 1) * m_spacing : 0;
}

QSize TileGrid::pictureSize(qint64 columns, qint64 rows) const
{
    // Oversized results stop at INT_MAX instead of wrapping to a negative size.
    return QSize(int(qMin<qint64>(extent(columns), INT_MAX)), int(qMin<qint64>(extent(rows), INT_MAX)));
}

qint64 TileGrid::coveringCount(qint64 count, qint64 extent) const
{
    // Inside the margins, with a spacing after the last tile too, every cell is one pitch.
    // A picture no wider than its margins still needs a cell, or it would be cut.
    const qint64 cells = extent > 0 ? qMax<qint64>(1, extent - 2 * qint64(m_margin) + m_spacing) : 0;
    return picture::coveringCount(count, cells, pitch());
}

bool TileGrid::isWholeCell(QPoint cell) const
{
    return cell.x() >= 0 && cell.y() >= 0 && cell.x() < columns() && cell.y() < rows();
}

std::optional<qint64> TileGrid::tileNumber(QPoint cell) const
{
    if (!isWholeCell(cell))
        return std::nullopt;
    return qint64(cell.y()) * columns() + cell.x();
}

std::optional<QPoint> TileGrid::nextCell(QPoint cell) const
{
    if (!isWholeCell(cell))
        return std::nullopt;
    const QPoint next = cellAfter(cell, columns());
    // Below the last row cellAfter() still names a cell; the second test turns it into none.
    return isWholeCell(next) ? std::optional(next) : std::nullopt;
}

QPoint TileGrid::cellAfter(QPoint cell, int columns)
{
    if (cell.x() + 1 < columns)
        return {cell.x() + 1, cell.y()};
    return {0, cell.y() < INT_MAX ? cell.y() + 1 : INT_MAX};
}

QString TileGrid::outsideThePicture(QSize picture)
{
    return QStringLiteral("liegt außerhalb des Tilesets (%1 × %2 Pixel), nichts gestempelt.")
        .arg(picture.width())
        .arg(picture.height());
}

QString TileGrid::cellName(QPoint cell)
{
    return QStringLiteral("Spalte %1, Zeile %2").arg(cell.x()).arg(cell.y());
}

QString TileGrid::describe(QPoint cell) const
{
    if (const std::optional<qint64> number = tileNumber(cell))
        return QStringLiteral("%1 – Kachel %2").arg(cellName(cell)).arg(*number);
    // The cell is not whole here, so touching the picture means being cut by its edge.
    const bool partly = cellRect(cell).intersects(QRect(QPoint(0, 0), m_picture));
    return QStringLiteral("%1 – %2").arg(cellName(cell), partly ? QStringLiteral("keine ganze Kachel")
                                                                : QStringLiteral("außerhalb des Bildes"));
}

QString TileGrid::stampName(QPoint topLeft) const
{
    if (isCellOrigin(topLeft))
        return QStringLiteral("Kachel bei %1").arg(cellName(cellAt(topLeft)));
    return QStringLiteral("Kachel bei Pixel %1, %2").arg(topLeft.x()).arg(topLeft.y());
}

} // namespace document
