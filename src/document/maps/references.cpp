/*
 * Works out which Tiled and Godot files must change when a tileset's tiles are renumbered, and
 * collects their new bytes, notes and warnings. followReferences() runs a Follower over the Tiled
 * tilesets and their maps first, then over the Godot TileSet and its scenes, and both halves add
 * to one result. A file that cannot be read, rewritten or replaced ends the pass as an
 * UnfollowedReference carrying its path. followReferences() then either passes that on or, when
 * maps are not to be changed, adds the path to `leftAlone` and starts over.
 */
#include "references.h"

#include "companionformat.h"
#include "godotmaps.h"
#include "mapsearch.h"
#include "picture.h"
#include "tiledmaps.h"
#include "tiledtileset.h"
#include "tiledtiledata.h"
#include "usererror.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <optional>

namespace document {

namespace {

// Maps and scenes larger than this are not ours to read whole; as the search reads them.
constexpr qint64 maxReferringBytes = 512 << 20;

// A file in the tileset's folder or below is named from there; another is named whole.
QString shownBeside(const QString &tilesetPath, const QString &path)
{
    // From /game/art/tiles.png, the map /game/art/maps/a.tmx becomes "maps/a.tmx", while
    // /game/levels/a.tmx would start with ".." and is shown as it was passed in.
    const QString relative = QFileInfo(tilesetPath).absoluteDir().relativeFilePath(QFileInfo(path).absoluteFilePath());
    return quoted(relative.startsWith(QLatin1String("..")) ? path : relative);
}

// One pass over what refers to the tileset. It keeps references to the renumbering and the
// options, so both must outlive it, and it is used up once result() has moved the findings out.
class Follower
{
public:
    Follower(const QString &tilesetPath, const TileRenumbering &renumbering, const FollowOptions &options)
        : m_tileset(tilesetPath)
        , m_renumbering(renumbering)
        , m_options(options)
    {
    }

    void followTiled();
    void followGodot();
    FollowedReferences result() { return std::move(m_result); }

private:
    QString shown(const QString &path) const { return shownBeside(m_tileset, path); }
    // The file's bytes, checked that its new bytes can replace it; anything else stops the step.
    QByteArray readWritable(const QString &path) const;
    void follow(const QString &path, const QString &kind, const QString &units,
                const std::function<std::optional<MapRewrite>(const QByteArray &)> &rewrite);
    // Whether a Tiled file beside the picture counts its tiles as the renumbering does.
    bool countsAsWeDo(const QString &tiledPath);

    QString m_tileset;
    const TileRenumbering &m_renumbering;
    const FollowOptions &m_options;
    FollowedReferences m_result;
};

// Checks that a file can be replaced before any change to it is recorded. The checks also run for
// maps that will only be counted, so an unwritable map ends the pass even with `maps` off.
QByteArray Follower::readWritable(const QString &path) const
{
    try {
        const QByteArray bytes = picture::readSmallFile(path, maxReferringBytes);
        picture::checkReplaceable(path);
        picture::checkCanCreateIn(QFileInfo(path).absolutePath(), path);
        if (!QFileInfo(path).isWritable())
            throw cannotWrite(path, QStringLiteral("Keine Schreibrechte."));
        return bytes;
    } catch (const UnfollowedReference &) {
        throw;
    } catch (const UserError &error) {
        throw UnfollowedReference(path, error.message());
    }
}

// `kind` names the file ("Karte"), `units` what changed in it ("Kacheln").
void Follower::follow(const QString &path, const QString &kind, const QString &units,
                      const std::function<std::optional<MapRewrite>(const QByteArray &)> &rewrite)
{
    std::optional<MapRewrite> rewritten;
    try {
        rewritten = rewrite(readWritable(path));
    } catch (const UnfollowedReference &) {
        throw;
    } catch (const UserError &error) {
        throw UnfollowedReference(path, error.message());
    }
    if (!rewritten)
        return;
    const int count = rewritten->changed + rewritten->cleared;
    // The rewrite was still done in full, since only it can tell how many tiles are affected; its
    // bytes are dropped here.
    if (!m_options.maps) {
        m_result.notes << QStringLiteral("%1 %2 nicht angepasst: %3 %4 zeigen jetzt andere Bilder.")
                              .arg(kind, shown(path)).arg(count).arg(units);
        return;
    }
    m_result.changes.push_back(FileChange{path, rewritten->bytes});
    QString note = QStringLiteral("%1 %2 angepasst: %3 %4").arg(kind, shown(path)).arg(count).arg(units);
    // The cleared tiles are already part of `count`: 30 renumbered and 7 cleared are reported as
    // 37, of which 7 cleared.
    if (rewritten->cleared > 0)
        note += QStringLiteral(", davon %1 geleert (ihr Bild gibt es nicht mehr)").arg(rewritten->cleared);
    m_result.notes << note;
}

bool Follower::countsAsWeDo(const QString &tiledPath)
{
    const CompanionFormat *format = companionFormatOf(tiledPath);
    const std::optional<TilesetDescription> grid = format ? format->read(tiledPath, m_tileset) : std::nullopt;
    if (!grid)
        return false; // another picture's, or unreadable: said when the companions are kept current
    // A `tileSize` of 0 switches this comparison off. Otherwise all three values must match,
    // because tile 5 of a 16-pixel grid is another part of the picture than tile 5 of a 32-pixel
    // grid.
    if (m_options.tileSize > 0 && (grid->tileSize != m_options.tileSize || grid->margin != m_options.margin
                                   || grid->spacing != m_options.spacing)) {
        m_result.warnings << QStringLiteral("%1 schneidet das Tileset in ein anderes Raster; die Datei und die Karten, "
                                            "die sie benutzen, wurden nicht angepasst.")
                                 .arg(shown(tiledPath));
        return false;
    }
    return true;
}

void Follower::followTiled()
{
    QStringList tiledFiles;
    bool anyTiled = false;
    for (const QString &tiled : tiledTilesetsBeside(m_tileset)) {
        // Counts files of another picture or grid too, so that the fallback below applies only
        // when none of these Tiled files exists.
        anyTiled = anyTiled || QFileInfo::exists(tiled);
        if (QFileInfo::exists(tiled) && countsAsWeDo(tiled))
            tiledFiles << tiled;
    }
    for (const QString &tiled : tiledFiles) {
        // Only the file's own tile data is skipped; it stays in `tiledFiles`, so the maps that use
        // it are still searched for below.
        if (sameFileIn(tiled, m_options.leftAlone))
            continue;
        const QByteArray bytes = readWritable(tiled);
        std::optional<TileDataRewrite> rewritten;
        try {
            rewritten = rewriteTiledTileData(bytes, tiled, m_renumbering);
        } catch (const UserError &error) {
            throw UnfollowedReference(tiled, error.message());
        }
        if (!rewritten)
            continue;
        m_result.changes.push_back(FileChange{tiled, rewritten->bytes});
        m_result.notes << QStringLiteral("Kacheldaten in %1 angepasst.").arg(shown(tiled));
        m_result.warnings += rewritten->warnings;
    }
    // Without a Tiled file of ours, maps may still embed the tileset with its picture.
    if (!anyTiled)
        tiledFiles << besidePicture(m_tileset, QStringLiteral("tsx"));
    // A map that embeds the picture matches each entry of `tiledFiles`, as they share the picture.
    // Rewriting it twice would record two changes for one path, both made from the old bytes.
    QStringList seen;
    for (const QString &tiled : tiledFiles) {
        const TilesetFiles ours{tiled, m_tileset};
        for (const QString &map : tiledMapsUsing(ours, m_options.extraFolders, m_options.leftAlone)) {
            if (sameFileIn(map, seen))
                continue;
            seen << map;
            follow(map, QStringLiteral("Karte"), QStringLiteral("Kacheln"), [&](const QByteArray &bytes) {
                return rewriteTiledMap(bytes, map, ours, m_renumbering);
            });
        }
    }
}

void Follower::followGodot()
{
    const QString tres = besidePicture(m_tileset, QStringLiteral("tres"));
    // A TileSet left alone ends the Godot half: its scenes are not looked at either.
    if (!QFileInfo::exists(tres) || sameFileIn(tres, m_options.leftAlone))
        return;
    const QByteArray bytes = readWritable(tres);
    QList<int> sources;
    try {
        sources = godotSourceIds(bytes, tres, m_tileset);
        if (sources.isEmpty())
            return; // another picture's TileSet
        if (const std::optional<QByteArray> rewritten = rewriteGodotTileSet(bytes, tres, m_tileset, m_renumbering)) {
            m_result.changes.push_back(FileChange{tres, *rewritten});
            m_result.notes << QStringLiteral("Zellen in %1 angepasst.").arg(shown(tres));
        }
    } catch (const UnfollowedReference &) {
        throw;
    } catch (const UserError &error) {
        throw UnfollowedReference(tres, error.message());
    }
    for (const QString &scene : godotScenesUsing(tres, m_options.extraFolders, m_options.leftAlone)) {
        follow(scene, QStringLiteral("Szene"), QStringLiteral("Zellen"), [&](const QByteArray &sceneBytes) {
            return rewriteGodotScene(sceneBytes, scene, tres, sources, m_renumbering);
        });
    }
}

} // namespace

FollowedReferences followReferences(const QString &tilesetPath, const TileRenumbering &renumbering,
                                    const FollowOptions &options)
{
    if (!renumbering.changesTiles() && !renumbering.changesCells())
        return {};
    // Without maps, a file that cannot be followed is only said: the step goes ahead anyway.
    FollowOptions tried = options;
    // Each round returns, throws or makes `leftAlone` one path longer. A file that stops the pass
    // although it is already listed is thrown on, which keeps this from looping forever.
    for (;;) {
        try {
            // A new Follower for each round drops what the stopped one had collected, so no change
            // or note is carried over and doubled.
            Follower follower(tilesetPath, renumbering, tried);
            follower.followTiled();
            follower.followGodot();
            FollowedReferences followed = follower.result();
            for (const QString &file : tried.leftAlone)
                followed.notes << QStringLiteral("%1 bleibt, wie sie ist, und zeigt jetzt womöglich andere Kacheln.").arg(shownBeside(tilesetPath, file));
            return followed;
        } catch (const UnfollowedReference &stop) {
            if (options.maps || sameFileIn(stop.path(), tried.leftAlone))
                throw;
            tried.leftAlone << stop.path();
        }
    }
}

} // namespace document
