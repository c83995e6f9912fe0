#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include "tilesetdescription.h"

namespace document {

class TileGrid;

// A copy of the tileset for game engines that draw tiles from an atlas with filtering: each
// whole tile, scaled up by whole steps (nearest neighbour), with its edge pixels repeated
// outward so neighbours cannot bleed in, the tiles apart by a spacing and inside a margin.
struct ExportSettings
{
    static constexpr int maxExtrude = 16, maxSpacing = 64, maxMargin = 64, maxScale = 8;
    int extrude = 1; // edge pixels copied outward on each side
    int spacing = 0; // transparent pixels between the extruded tiles
    int margin = 0;  // transparent pixels around them all
    int scale = 1;   // applied before extruding
    // The suffixes of the companion files an export may have beside it that it is to have
    // ("tres"); those it always has are not named.
    QStringList companions;

    // The grid an engine reads from the export: tile size, margin and spacing.
    int tileSize(int tiles) const { return tiles * scale; }
    int gridMargin() const { return margin + extrude; }
    int gridSpacing() const { return spacing + 2 * extrude; }
    // The export's description: the tileset's tiles scaled, in the grid above.
    TilesetDescription describing(const TilesetDescription &tileset) const
    {
        TilesetDescription exported;
        exported.tileSize = tileSize(tileset.tileSize);
        exported.margin = gridMargin();
        exported.spacing = gridSpacing();
        return exported;
    }
    // The margin after the last tile: as asked, but never room for a cell of its own, which
    // Tiled and Godot would count as another column or row.
    int endMargin(int tiles) const { return qMin(margin, tileSize(tiles) + gridSpacing() - extrude - 1); }
};

// How many whole cells Tiled and Godot cut along `extent` pixels of a picture: tiles of
// `tileSize`, the first `margin` pixels in, `spacing` apart; (extent − margin + spacing) /
// (tileSize + spacing) rounded down, as both compute it, and 0 when not one fits. Columns and
// rows alike, so the tile count is the product of the two.
int cellsAlong(qint64 extent, qint64 tileSize, qint64 margin, qint64 spacing);

// The size of the export of a picture cut into tiles of `tileSize` (its whole tiles only): as
// many columns and rows as the picture has, also as Tiled and Godot count them.
QSize exportedSize(QSize picture, int tileSize, const ExportSettings &settings);
// The same for the whole cells of `cells`, which may have a margin and spacing of their own.
QSize exportedSize(const TileGrid &cells, const ExportSettings &settings);

// The export of `picture`'s whole tiles, in the same rows and columns: every pixel copied
// raw (alpha and the colour under alpha 0 included, never blended); corners extruded from
// the corner pixel; the rest transparent (black in a picture without alpha, 0 in an 8-bit
// one). Works on 32-bit pictures and on 8-bit planes of indices alike.
QImage exportedPicture(const QImage &picture, int tileSize, const ExportSettings &settings);
// The same with the tiles cut from `grid`'s whole cells over the picture, so a tileset with
// gaps exports as the same tiles without them would.
QImage exportedPicture(const QImage &picture, const TileGrid &grid, const ExportSettings &settings);

// The settings as a user sees them, "Kantenpixel 1, Abstand 2, Rand 0, Vergrößerung 1".
QString describe(const ExportSettings &settings);

} // namespace document
