/*
 * Converts between tile cells and their numbers and words the German messages that name them. The
 * methods rest on isWholeCell(), so a partial last column or row gets no tile number and ends the
 * walk through the cells.
 */
#include "tilegrid.h"

#include <climits>

namespace document {

bool TileGrid::isWholeCell(QPoint cell) const
{
    return cell.x() >= 0 && cell.y() >= 0 && cell.x() < columns() && cell.y() < rows();
}

std::optional<qint64> TileGrid::tileNumber(QPoint cell) const
{
    if (!isWholeCell(cell))
        return std::nullopt;
    // With 12 columns, column 7 of row 3 gives 3 * 12 + 7 = 43; widened first so that the product
    // cannot overflow int.
    return qint64(cell.y()) * columns() + cell.x();
}

std::optional<QPoint> TileGrid::nextCell(QPoint cell) const
{
    if (!isWholeCell(cell))
        return std::nullopt;
    const QPoint next = cellAfter(cell, columns());
    return isWholeCell(next) ? std::optional(next) : std::nullopt;
}

QPoint TileGrid::cellAfter(QPoint cell, int columns)
{
    if (cell.x() + 1 < columns)
        return {cell.x() + 1, cell.y()};
    // The row stops at INT_MAX, since adding to it would overflow.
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
    // In a picture 100 pixels wide with tiles of 48, column 2 starts at 96 and is partly inside,
    // column 3 starts at 144 and is outside.
    const bool partly = cellRect(cell).intersects(QRect(QPoint(0, 0), m_picture));
    return QStringLiteral("%1 – %2").arg(cellName(cell), partly ? QStringLiteral("keine ganze Kachel")
                                                                : QStringLiteral("außerhalb des Bildes"));
}

QString TileGrid::stampName(QPoint topLeft) const
{
    if (topLeft.x() % m_tileSize == 0 && topLeft.y() % m_tileSize == 0)
        return QStringLiteral("Kachel bei %1").arg(cellName(cellAt(topLeft)));
    return QStringLiteral("Kachel bei Pixel %1, %2").arg(topLeft.x()).arg(topLeft.y());
}

} // namespace document
