#pragma once

#include "tilerenumbering.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace document {

struct TileDataRewrite
{
    QByteArray bytes;
    // One sentence per tile whose cell is gone, naming the file, the cell and where its data is now.
    QStringList warnings;
};

// A Tiled tileset's own tile data renumbered with its pictures: in a .tsx each <tile id> (with
// everything inside it), animation <frame tileid>, <wangtile tileid> and the wang sets' and
// colours' `tile`; in a .tsj (by suffix) tiles[].id, tiles[].animation[].tileid,
// wangsets[].wangtiles[].tileid, wangsets[].tile and wangsets[].colors[].tile. The tile
// elements stay in ascending id order, each moved whole into the places the elements took.
// Data of a tile whose picture is gone stays in the file under an id past the new picture's
// tiles, never another cell's, with a warning. Ids outside the old picture stay. None when no
// id changes. Throws a UserError naming the file when it cannot be read.
std::optional<TileDataRewrite> rewriteTiledTileData(const QByteArray &bytes, const QString &path,
                                                    const TileRenumbering &renumbering);

} // namespace document
