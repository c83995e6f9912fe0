/*
 * Finds the Tiled maps and Godot scenes that use a given tileset. mapFolders gathers where to
 * look, filesUsing walks those folders, and tiledMapUses or godotSceneUses decides on each
 * candidate that mentions the wanted file name. A file that cannot be read or understood stops the
 * whole search with an UnfollowedReference, so a returned list never silently leaves one out.
 */
#include "mapsearch.h"

#include "godotmaps.h"
#include "picture.h"
#include "usererror.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace document {

namespace {

// Maps and scenes larger than this are not ours to read whole.
constexpr qint64 maxMapBytes = 512 << 20;

// Entries are relative to the project file: "../maps" in /a/b/x.tiled-project gives /a/maps. A
// project without folders gives an empty list, and entries that are not strings are passed over.
QStringList projectFolders(const QString &projectPath)
{
    const QByteArray bytes = picture::readSmallFile(projectPath, 16 << 20);
    QJsonParseError error;
    const QJsonDocument project = QJsonDocument::fromJson(bytes, &error);
    if (!project.isObject())
        throw cannotRead(projectPath, error.errorString());
    QStringList folders;
    const QDir base = QFileInfo(projectPath).absoluteDir();
    for (const QJsonValue &folder : project.object().value(QLatin1String("folders")).toArray())
        if (folder.isString())
            folders << QDir::cleanPath(base.absoluteFilePath(folder.toString()));
    return folders;
}

// The files with these suffixes in the folders and below, each once, for `uses` to choose from.
template<typename Uses>
QStringList filesUsing(const QStringList &folders, const QStringList &suffixes, QByteArrayView mention,
                       const QStringList &leftAlone, Uses uses)
{
    QStringList found;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        QDirIterator files(folder, suffixes, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // Folders may contain one another or be reached through links, so files are told apart
            // by their real path.
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (seen.contains(canonical) || sameFileIn(path, leftAlone))
                continue;
            seen.insert(canonical);
            try {
                const QByteArray bytes = picture::readSmallFile(path, maxMapBytes);
                // The plain byte search is cheap and spares most files the full parse in `uses`.
                if (bytes.contains(mention) && uses(bytes, path))
                    found << path;
            } catch (const UnfollowedReference &) {
                // Already names its file, so it goes on as it is instead of being wrapped again
                // below.
                throw;
            } catch (const UserError &error) {
                throw UnfollowedReference(path, error.message());
            }
        }
    }
    return found;
}

} // namespace

QStringList mapFolders(const QString &tilesetPath, const QStringList &extraFolders)
{
    const QString own = QFileInfo(tilesetPath).absolutePath();
    QStringList folders{own};
    // Climbs from the tileset's folder to the root, since a project file in any folder above may
    // list further map folders. From /a/b it looks in /a/b, /a and /.
    for (QDir folder(own);;) {
        for (const QString &project : folder.entryList({QStringLiteral("*.tiled-project")}, QDir::Files))
            folders << projectFolders(folder.absoluteFilePath(project));
        if (!folder.cdUp())
            break;
    }
    for (const QString &extra : extraFolders)
        folders << QDir::cleanPath(QFileInfo(extra).absoluteFilePath());
    // Removes only equal paths; nested folders stay and are sorted out in filesUsing.
    folders.removeDuplicates();
    return folders;
}

bool sameFileIn(const QString &path, const QStringList &files)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return std::any_of(files.begin(), files.end(), [&](const QString &file) {
        // Files that do not exist have an empty canonical path, so without the check two different
        // missing files would count as the same.
        return file == path || (!canonical.isEmpty() && QFileInfo(file).canonicalFilePath() == canonical);
    });
}

QStringList tiledMapsUsing(const TilesetFiles &ours, const QStringList &extraFolders, const QStringList &leftAlone)
{
    // A map names our tileset's file or, embedding it, our picture's.
    const QByteArray tilesetName = QFileInfo(ours.tileset).fileName().toUtf8();
    const QByteArray pictureName = QFileInfo(ours.picture).fileName().toUtf8();
    QStringList maps;
    for (const QByteArray &name : {tilesetName, pictureName}) {
        // Every file contains an empty name, so the byte search would let all of them through to
        // the parser.
        if (name.isEmpty())
            continue;
        for (const QString &map : filesUsing(mapFolders(ours.tileset, extraFolders), {QStringLiteral("*.tmx"), QStringLiteral("*.tmj")}, name, leftAlone,
                                             [&](const QByteArray &bytes, const QString &path) { return tiledMapUses(bytes, path, ours); }))
            if (!maps.contains(map))
                maps << map;
    }
    return maps;
}

QStringList godotScenesUsing(const QString &tresPath, const QStringList &extraFolders, const QStringList &leftAlone)
{
    // A scene must mention the TileSet's file name before its references are compared with the
    // path.
    return filesUsing(mapFolders(tresPath, extraFolders), {QStringLiteral("*.tscn")}, QFileInfo(tresPath).fileName().toUtf8(), leftAlone,
                      [&](const QByteArray &bytes, const QString &path) { return godotSceneUses(bytes, path, tresPath); });
}

} // namespace document
