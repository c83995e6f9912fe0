#pragma once

#include "tilerenumbering.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace document {

// A file beside the tileset that a step rewrites, with its new bytes: written in the same
// transaction as the picture, and its old bytes kept for undo.
struct FileChange
{
    QString path;
    QByteArray bytes;
};

// Where to look for what refers to the tileset's tiles, and whether to.
struct FollowOptions
{
    QStringList extraFolders = {}; // searched as the tileset's own folder is
    bool maps = true;              // false: maps and scenes are left alone, and said
    QStringList leftAlone = {};    // maps and scenes the user chose to leave as they are
    int tileSize = 0;              // the grid the renumbering counts in; a Tiled file of another is left alone
    int margin = 0, spacing = 0;   // of that grid
};

// What a step that renumbers the tileset's cells changes in the files that refer to its
// tiles: the tile data of its Tiled files, the cell lines of its Godot TileSet, the Tiled maps
// and Godot scenes that use it. `notes` says what changed, one line a file ("Karte „level1.tmx“
// angepasst: 37 Kacheln"), and which maps left alone now show other tiles. Throws an
// UnfollowedReference (mapsearch.h) naming a file that refers to the tileset but cannot be
// read, understood or written back: the step must then stop before anything is written, or
// go ahead with that file in `leftAlone`. Nothing is written here; every file is read through
// the picture layer's safe read.
//
// The Tiled and Godot files beside the picture get their tile ids and cell lines here, as the
// files are now; their grid (columns, image size, new cells) is the companion units' work, done
// on these changes' bytes, so that each file is written once in the step.
struct FollowedReferences
{
    QList<FileChange> changes;
    QStringList notes;
    QStringList warnings;
};
FollowedReferences followReferences(const QString &tilesetPath, const TileRenumbering &renumbering,
                                    const FollowOptions &options);

} // namespace document
