#pragma once

#include "tiledmaps.h"

#include <QString>
#include <QStringList>

namespace document {

// The folders whose files may refer to the tileset: the tileset's own folder, the `folders` of
// every Tiled project file (*.tiled-project) in it or a folder above it (relative to the
// project file), and `extraFolders`. Throws a UserError naming a project file that cannot be read.
QStringList mapFolders(const QString &tilesetPath, const QStringList &extraFolders = {});

// Every Tiled map (.tmx, .tmj) in those folders and below that uses our tileset, each once.
// Throws a UserError naming a map that mentions the tileset but cannot be read.
QStringList tiledMapsUsing(const TilesetFiles &ours, const QStringList &extraFolders = {});

// Every Godot scene (.tscn) in the folders of the TileSet (.tres) and below that refers to it.
QStringList godotScenesUsing(const QString &tresPath, const QStringList &extraFolders = {});

} // namespace document
