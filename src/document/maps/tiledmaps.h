#pragma once

#include "tilerenumbering.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace document {

// Our tileset's files: the Tiled tileset (.tsx or .tsj) maps refer to, and the picture that
// maps embedding the tileset name in their own <image>.
struct TilesetFiles
{
    QString tileset;
    QString picture;
};

// A map's new bytes and how many of its tiles changed: `changed` now name another number,
// `cleared` showed a picture that is gone and are now empty (gid 0).
struct MapRewrite
{
    QByteArray bytes;
    int changed = 0;
    int cleared = 0;
};

// Whether a Tiled map (.tmx, or .tmj by its suffix) uses our tileset: one of its tilesets'
// `source` leads to `ours.tileset`, or it embeds a tileset whose image is `ours.picture`.
// Throws a UserError naming the map when it cannot be read.
bool tiledMapUses(const QByteArray &bytes, const QString &mapPath, const TilesetFiles &ours);

// The map with every global id of our tileset renumbered, flip flags kept; every other byte,
// and every id of the map's other tilesets, stays. Covers layer data as XML tiles, CSV and
// base64 (plain, zlib, gzip, zstd), chunks of infinite maps, tile objects and group layers; in
// .tmj data as an array or a base64 string. None when the map does not use the tileset or no
// id changes. Throws a UserError naming the map when it uses the tileset but cannot be read,
// or when a new number would run into the next tileset's ids.
std::optional<MapRewrite> rewriteTiledMap(const QByteArray &bytes, const QString &mapPath, const TilesetFiles &ours,
                                          const TileRenumbering &renumbering);

} // namespace document
