#pragma once

#include <QHash>
#include <QList>
#include <QPoint>
#include <QPolygonF>
#include <QString>
#include <QVariantMap>

namespace document {

// What a tile carries beyond its pixels, kept by its cell (column, row). Nothing fills these
// yet: they are where animations, terrains, shapes, properties and a tile's source file go,
// so that every companion format reads and writes them in one place.
struct TileData
{
    struct Frame
    {
        QPoint cell;
        int milliseconds = 0;
    };
    QList<Frame> animation;
    QString terrain;
    QList<QPolygonF> shapes; // collision shapes, in the tile's pixels
    QVariantMap properties;
    QString source; // the file the tile was stamped from
};

// How the tileset's picture is cut into tiles, and what its tiles carry: the one place the
// tile size lives. Companion files are read into it and written from it.
struct TilesetDescription
{
    int tileSize = 48;
    // The grid's margin and spacing, which companion files read and write with the tile size.
    int margin = 0;  // pixels around all the tiles
    int spacing = 0; // pixels between neighbouring tiles
    QHash<QPoint, TileData> tiles;
};

} // namespace document
