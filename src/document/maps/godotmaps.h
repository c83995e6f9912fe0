#pragma once

#include "tiledmaps.h"
#include "tilerenumbering.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace document {

// The source ids (`sources/N` of the TileSet) of the atlases in a Godot TileSet (.tres) whose
// texture is our picture.
QList<int> godotSourceIds(const QByteArray &tres, const QString &tresPath, const QString &picturePath);

// The TileSet with the `X:Y/…` lines of the atlases using our picture moved with their cell's
// picture; lines of a picture that is gone are removed. None when nothing changes (a column
// growth changes no atlas coordinate). Throws a UserError naming the file when it cannot be read.
std::optional<QByteArray> rewriteGodotTileSet(const QByteArray &tres, const QString &tresPath, const QString &picturePath,
                                              const TileRenumbering &renumbering);

// Whether a scene (.tscn) refers to the TileSet by an ext_resource.
bool godotSceneUses(const QByteArray &scene, const QString &scenePath, const QString &tresPath);

// The scene with the atlas coordinates of cells of `sourceIds` following their pictures, in
// TileMapLayer's `tile_map_data = PackedByteArray(…)` (a list of numbers or base64, format 0:
// u16 format, then per cell i16 x, i16 y, u16 source, u16 atlas x, u16 atlas y, u16 alternative)
// and TileMap's `layer_N/tile_data = PackedInt32Array(…)` (format 2: triplets of x | y << 16,
// source | atlas x << 16, atlas y | alternative << 16), for nodes whose tile_set is the TileSet.
// A cell whose picture is gone is removed. None when nothing changes. Throws a UserError naming
// the scene when data of such a node cannot be read.
std::optional<MapRewrite> rewriteGodotScene(const QByteArray &scene, const QString &scenePath, const QString &tresPath,
                                            const QList<int> &sourceIds, const TileRenumbering &renumbering);

} // namespace document
