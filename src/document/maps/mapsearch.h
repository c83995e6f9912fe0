#pragma once

#include "tiledmaps.h"
#include "usererror.h"

#include <QString>
#include <QStringList>

namespace document {

// A file that refers to the tileset's tiles but cannot be read, understood or written back:
// the step stops, or goes ahead with the file left as it is when the user says so.
class UnfollowedReference : public UserError
{
public:
    UnfollowedReference(const QString &path, const QString &message)
        : UserError(message)
        , m_path(path)
    {
    }
    QString path() const { return m_path; }

private:
    QString m_path;
};

// The folders whose files may refer to the tileset: the tileset's own folder, the `folders` of
// every Tiled project file (*.tiled-project) in it or a folder above it (relative to the
// project file), and `extraFolders`. Throws a UserError naming a project file that cannot be read.
QStringList mapFolders(const QString &tilesetPath, const QStringList &extraFolders = {});

// Every Tiled map (.tmx, .tmj) in those folders and below that uses our tileset, each once,
// but those of `leftAlone`. Throws an UnfollowedReference naming a map that mentions the
// tileset but cannot be read.
QStringList tiledMapsUsing(const TilesetFiles &ours, const QStringList &extraFolders = {},
                           const QStringList &leftAlone = {});

// Every Godot scene (.tscn) in the folders of the TileSet (.tres) and below that refers to it,
// but those of `leftAlone`; throws as tiledMapsUsing() does.
QStringList godotScenesUsing(const QString &tresPath, const QStringList &extraFolders = {},
                             const QStringList &leftAlone = {});

// Whether `path` is one of `files`, by the file it leads to.
bool sameFileIn(const QString &path, const QStringList &files);

} // namespace document
