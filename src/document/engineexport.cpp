/*
 * Lays a picture's whole tiles out again as an atlas, with each tile scaled, given repeated edge
 * pixels and set apart. exportedSize() works out the room from a TileGrid's columns and rows, and
 * exportedPicture() makes an image of that size and copies pixels into it row by row. Both build
 * on the same margin, extrusion and spacing terms, so a change to the layout in one has to be made
 * in the other.
 */
#include "engineexport.h"

#include "tilegrid.h"

#include <climits>
#include <cstring>

namespace document {

int cellsAlong(qint64 extent, qint64 tileSize, qint64 margin, qint64 spacing)
{
    if (tileSize <= 0 || spacing < 0 || margin < 0 || extent - margin < tileSize)
        return 0;
    // The first tile needs only its own length, each further one a spacing as well: 70 pixels,
    // margin 2, tiles of 16 and spacing 2 give 1 + 52 / 18 = 3.
    return int(qMin<qint64>(1 + (extent - margin - tileSize) / (tileSize + spacing), INT_MAX));
}

QSize exportedSize(QSize picture, int tileSize, const ExportSettings &settings)
{
    return exportedSize(TileGrid(tileSize, picture), settings);
}

QSize exportedSize(const TileGrid &cells, const ExportSettings &s)
{
    const int tileSize = cells.tileSize();
    auto along = [&](int tiles) {
        if (tiles == 0)
            return 0;
        return s.margin + tiles * (tileSize * s.scale + 2 * s.extrude) + (tiles - 1) * s.spacing + s.endMargin(tileSize);
    };
    return {along(cells.columns()), along(cells.rows())};
}

QImage exportedPicture(const QImage &picture, int tileSize, const ExportSettings &settings)
{
    return exportedPicture(picture, TileGrid(tileSize, picture.size()), settings);
}

QImage exportedPicture(const QImage &picture, const TileGrid &grid, const ExportSettings &s)
{
    const TileGrid cells = grid.over(picture.size());
    const int tileSize = cells.tileSize();
    const QSize size = exportedSize(cells, s);
    QImage out(size, picture.format());
    if (out.isNull())
        return out;
    out.setColorTable(picture.colorTable());
    out.setDotsPerMeterX(picture.dotsPerMeterX());
    out.setDotsPerMeterY(picture.dotsPerMeterY());
    const int bytes = picture.depth() / 8; // 4, or 1 for a plane of indices
    // Format_RGB32 keeps its unused alpha byte at 0xff, so black there is not 0.
    out.fill(picture.format() == QImage::Format_RGB32 ? 0xff000000u : 0u);
    const int scaled = tileSize * s.scale;
    const int pitch = scaled + 2 * s.extrude + s.spacing;
    const int columns = cells.columns();
    const int rows = cells.rows();
    for (int row = 0; row < rows; ++row) {
        for (int y = -s.extrude; y < scaled + s.extrude; ++y) {
            // The source row: the edge row for the extruded ones, each row `scale` times.
            const int sourceY = cells.cellOrigin(QPoint(0, row)).y() + qBound(0, y, scaled - 1) / s.scale;
            const uchar *from = picture.constScanLine(sourceY);
            uchar *to = out.scanLine(s.margin + s.extrude + row * pitch + y);
            for (int column = 0; column < columns; ++column) {
                uchar *at = to + size_t(s.margin + s.extrude + column * pitch - s.extrude) * size_t(bytes);
                const uchar *tile = from + size_t(cells.cellOrigin(QPoint(column, 0)).x()) * size_t(bytes);
                // Clamping before dividing repeats the edge pixel: with tiles of 16, scale 2 and
                // extrusion 1, x runs from -1 to 32 and reads source pixels 0 to 15.
                for (int x = -s.extrude; x < scaled + s.extrude; ++x, at += bytes)
                    memcpy(at, tile + size_t(qBound(0, x, scaled - 1) / s.scale) * size_t(bytes), size_t(bytes));
            }
        }
    }
    return out;
}

QString describe(const ExportSettings &s)
{
    return QStringLiteral("Kantenpixel %1, Abstand %2, Rand %3, Vergrößerung %4")
        .arg(s.extrude)
        .arg(s.spacing)
        .arg(s.margin)
        .arg(s.scale);
}

} // namespace document
