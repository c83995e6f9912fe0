// mosaro-stamp: stamps tiles into a tileset from the command line, with the same picture
// layer as the window's "Save", and writes the tileset once, at the end. The command line is
// parsed into a job first (usage errors, exit 2); running the job reads every input before
// it writes anything, so any error leaves the tileset file untouched.

#include "duplicates.h"
#include "job.h"
#include "mapsearch.h"
#include "packing.h"
#include "picture.h"
#include "pngbands.h"
#include "progressline.h"
#include "besidefiles.h"
#include "sourcelist.h"
#include "tilegrid.h"
#include "tileset.h"
#include "usererror.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTextStream>
#include <QThreadPool>
#include <QTranslator>
#include <QtConcurrent/QtConcurrentMap>

#include <atomic>
#include <functional>
#include <numeric>
#include <vector>

namespace stamp {

namespace {

enum ExitStatus { Success = 0, FileFailed = 1, UsageFailed = 2 };

// How long a run waits for another program that is writing the same tileset.
constexpr int lockWaitMs = 60000;

// The cell a stamp names, or the one that holds its top-left pixel.
QPoint cellOf(const Job &job, const Stamp &stamp)
{
    if (stamp.cell)
        return {stamp.x, stamp.y};
    return job.grid({}).cellAt(QPoint(stamp.x, stamp.y));
}

// Gives every bare TILE its cell: the cell after the previous stamp's, row by row within the
// tileset's columns; --start's (0,0 unless given) when no stamp comes before it. One past the
// last cell is stamped there all the same, and said as every stamp outside the tileset is.
void placeBareStamps(Job &job, const std::vector<QImage> &tiles, QSize tileset)
{
    document::Packing packing(job.grid(tileset), job.start);
    for (Stamp &stamp : job.stamps) {
        const QImage &tile = tiles[size_t(stamp.tile)];
        if (!stamp.next) {
            packing.at(tile, cellOf(job, stamp));
            continue;
        }
        const QPoint cell = packing.next(tile).cell;
        stamp.x = cell.x();
        stamp.y = cell.y();
    }
}

// Where a stamp's tile goes in the tileset, computed without overflow; none when it lies
// wholly outside.
std::optional<QRect> target(const Job &job, const Stamp &stamp, QSize tile, QSize tileset)
{
    // A cell's origin: the margin, then a tile and a spacing for each cell before it.
    const qint64 pitch = stamp.cell ? job.tileSize + job.tileSpacing : 1;
    const qint64 offset = stamp.cell ? job.tileMargin : 0;
    const qint64 left = offset + stamp.x * pitch;
    const qint64 top = offset + stamp.y * pitch;
    if (left >= tileset.width() || top >= tileset.height() || left + tile.width() <= 0 || top + tile.height() <= 0)
        return std::nullopt;
    return QRect(int(left), int(top), tile.width(), tile.height()); // within a tile of the picture
}

// The tiles the stamps name, and each one's own palette indices where its file keeps them
// (the document decides whether they count).
struct Tiles
{
    std::vector<QImage> pictures;
    std::vector<QImage> indices;
};

// Every tile the stamps name, read once each, on every core; a failure names the first stamp
// that wants it.
Tiles readTiles(const Job &job)
{
    const qint64 count = qint64(job.tilePaths.size());
    Tiles tiles{std::vector<QImage>(job.tilePaths.size()), std::vector<QImage>(job.tilePaths.size())};
    std::vector<QString> errors(job.tilePaths.size());
    std::vector<qint32> indices(job.tilePaths.size());
    std::iota(indices.begin(), indices.end(), 0);
    std::atomic<qint64> read = 0;
    // A pool of their own: reading a picture may itself wait for work on the global pool.
    QThreadPool readers;
    QtConcurrent::blockingMap(&readers, indices, [&](qint32 index) {
        try {
            picture::Loaded loaded = picture::loadWithFormat(job.tilePaths[size_t(index)]);
            tiles.pictures[size_t(index)] = std::move(loaded.picture);
            tiles.indices[size_t(index)] = std::move(loaded.format.indices);
        } catch (const UserError &error) {
            errors[size_t(index)] = error.message();
        }
        progressLine.set(QStringLiteral("Kacheln lesen:"), ++read, count);
    });
    for (const Stamp &stamp : job.stamps)
        if (const QString &error = errors[size_t(stamp.tile)]; !error.isEmpty())
            throw UserError(QStringLiteral("%1: %2").arg(job.origin(stamp), error));
    return tiles;
}

QString outsideWarning(const Job &job, const Stamp &stamp, QSize tileset)
{
    return QStringLiteral("%1: %2").arg(job.origin(stamp), document::TileGrid::outsideThePicture(tileset));
}

// --unique skips a tile that stands in the tileset already.
QString skippedWarning(const Job &job, const Stamp &stamp, const document::TileMatch &same)
{
    return QStringLiteral("%1 übersprungen: gleich Spalte %2, Zeile %3%4")
        .arg(job.origin(stamp))
        .arg(same.cell.x())
        .arg(same.cell.y())
        .arg(same.orientation == 0 ? QString() : QStringLiteral(" (%1)").arg(document::orientationName(same.orientation)));
}

// How a stamp lays its tile, and its file for the source list.
document::StampOrigin originOf(const Job &job, const Stamp &stamp)
{
    return {job.replace, job.tilePaths[size_t(stamp.tile)]};
}

// How many stamps changed the picture, and how many lay wholly outside it.
struct Landing
{
    qint64 stamped = 0;
    qint64 outside = 0;
};

// A run whose stamps all miss the tileset (often the wrong tile size) writes nothing: a write
// would only grow the file to whole tiles.
void refuseWhenNothingLands(const Job &job, const Landing &landing, QSize tileset)
{
    if (landing.stamped == 0 && landing.outside > 0)
        throw UserError(QStringLiteral("Kein Stempel liegt im Tileset %1 (%2 × %3 Pixel bei Kacheln von %4 Pixeln); "
                                       "nichts wurde geschrieben.")
                            .arg(quoted(job.tileset))
                            .arg(tileset.width())
                            .arg(tileset.height())
                            .arg(job.tileSize));
}

// What fails once the tileset is written says so, since the run's other errors leave it untouched.
void afterTheTilesetIsWritten(const Job &job, const std::function<void()> &step)
{
    try {
        step();
    } catch (const UserError &error) {
        QString message = error.message();
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
        throw UserError(QStringLiteral("%1; das Tileset %2 ist schon geschrieben.").arg(message, quoted(job.tileset)));
    }
}

// The Tiled tileset --tiled asks for, where the write did not already keep one current.
void createTiledTileset(const Job &job, document::Tileset &tileset)
{
    if (job.tiledSuffix.isEmpty())
        return;
    const QString tiled = document::besidePicture(job.tileset, job.tiledSuffix);
    tileset.createCompanion(*document::companionFormatOf(tiled), tiled, document::Tileset::Existing::Keep);
}

// A tile picture of another size is stamped all the same, as the window does; often it is
// the wrong file, so it is said.
void warnOfOtherSizes(const Job &job, const std::vector<QImage> &tiles)
{
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].size() != QSize(job.tileSize, job.tileSize)
            && !(job.animate && document::stripLength(tiles[i].size(), job.tileSize) > 1))
            printWarning(QStringLiteral("%1 ist %2 × %3 Pixel groß, keine Kachel von %4 Pixeln; sie wird so gestempelt.")
                             .arg(quoted(job.tilePaths[i]))
                             .arg(tiles[i].width())
                             .arg(tiles[i].height())
                             .arg(job.tileSize));
}

// Without --tile-size, a Tiled tileset or Godot TileSet beside the picture that describes it gives the size;
// without --tile-margin and --tile-spacing, its margin and spacing where it cuts tiles of that size.
void takeTileSizeFromTiledFile(Job &job)
{
    if (job.startNew)
        return;
    const std::optional<document::CompanionTileSize> tiled = document::Tileset::tileSizeBeside(job.tileset);
    if (!tiled)
        return;
    if (!job.tileSizeGiven) {
        if (tiled->pixels != job.tileSize)
            printWarning(QStringLiteral("Kachelgröße %1 Pixel, wie %2 sie angibt.").arg(tiled->pixels).arg(quoted(tiled->file)));
        job.tileSize = tiled->pixels;
    }
    if (!job.gapsGiven && tiled->pixels == job.tileSize && (tiled->margin != 0 || tiled->spacing != 0)) {
        printWarning(QStringLiteral("Rand %1 und Abstand %2 Pixel, wie %3 sie angibt.")
                         .arg(tiled->margin)
                         .arg(tiled->spacing)
                         .arg(quoted(tiled->file)));
        job.tileMargin = tiled->margin;
        job.tileSpacing = tiled->spacing;
    }
}

// --export writes the copy for engines from the tileset as it is now; a companion asked for alone
// is written beside the tileset, where there is none yet (one there is kept current).
void finishWithCompanions(const Job &job, document::Tileset &tileset)
{
    if (!job.exportPath.isEmpty()) {
        progressLine.set(QStringLiteral("Export schreiben"));
        tileset.exportTo(job.exportPath, job.exportSettings);
    } else {
        for (const QString &suffix : job.besideSuffixes) {
            const QString file = document::besidePicture(job.tileset, suffix);
            tileset.createCompanion(*document::companionFormatOf(file), file, document::Tileset::Existing::Keep);
        }
    }
}

// --list-duplicates: the groups of equal whole cells, one a line, as stamps name cells.
void listDuplicates(Job &job)
{
    takeTileSizeFromTiledFile(job);
    const QImage picture = picture::loadAtFileDepth(job.tileset);
    // No output would read as "no duplicates".
    if (job.grid(picture.size()).columns() == 0 || job.grid(picture.size()).rows() == 0)
        throw UserError(QStringLiteral("%1 (%2 × %3 Pixel) hat keine ganze Zelle von %4 Pixeln; es gibt nichts zu "
                                       "vergleichen.")
                            .arg(quoted(job.tileset))
                            .arg(picture.width())
                            .arg(picture.height())
                            .arg(job.tileSize));
    QTextStream out(stdout);
    bool first = true;
    document::visitEqualCells(picture, job.grid(picture.size()), job.turned, [&](const QPoint &cell, bool startsGroup) {
        if (!first)
            out << (startsGroup ? '\n' : ' ');
        out << cell.x() << ',' << cell.y();
        first = false;
    });
    if (!first)
        out << '\n';
}

// The stamps with --unique: a tile whose pixels already stand in a whole cell of the tileset,
// or equal a tile stamped earlier in the run, is skipped and said; a bare one takes no cell.
// Bare tiles take the first cells after the previous stamp's that show nothing, so they never
// cover pixels already there.
Landing stampUnique(Job &job, const Tiles &tiles, document::Tileset &tileset)
{
    Landing landing;
    QSet<QPoint> linked;
    for (const QList<QPoint> &cells : tileset.sourceCells())
        linked.unite(QSet<QPoint>(cells.begin(), cells.end()));
    document::Packing packing(tileset.picture(), job.grid(tileset.picture().size()), job.start,
                              {.unique = true, .turned = job.turned, .freeCells = true, .taken = linked});
    qint64 done = 0;
    for (Stamp &stamp : job.stamps) {
        progressLine.set(QStringLiteral("Stempeln:"), ++done, qint64(job.stamps.size()));
        const QImage &tile = tiles.pictures[size_t(stamp.tile)];
        const document::Packing::Place place = stamp.next ? packing.next(tile) : packing.at(tile, cellOf(job, stamp));
        if (place.outcome == document::Packing::Place::SameAsCell
            || place.outcome == document::Packing::Place::SameAsEarlierTile) {
            printWarning(skippedWarning(job, stamp, place.same));
            continue;
        }
        if (stamp.next) {
            stamp.x = place.cell.x();
            stamp.y = place.cell.y();
        }
        if (place.outcome == document::Packing::Place::PastTheLastCell) {
            printWarning(QStringLiteral("%1: keine ganz durchsichtige Zelle mehr frei, nicht gestempelt.").arg(job.origin(stamp)));
            ++landing.outside; // it misses the tileset as one outside does
            continue;
        }
        const std::optional<QRect> rect = target(job, stamp, tile.size(), tileset.picture().size());
        const QRect area = rect ? tileset.stamp(tile, *rect, job.tileSize, tiles.indices[size_t(stamp.tile)], originOf(job, stamp))
                                : QRect();
        if (area.isEmpty()) {
            printWarning(outsideWarning(job, stamp, tileset.picture().size()));
            ++landing.outside;
            continue;
        }
        ++landing.stamped;
        packing.stamped(area);
    }
    return landing;
}

// The progress of `doing` on the progress line, when it is shown.
codec::Progress shownProgress(const QString &doing)
{
    if (!progressLine.active())
        return {};
    return [doing](qint64 done, qint64 total) {
        progressLine.setShare(doing, done, total);
        return true;
    };
}

// The tileset's questions answered as the command line says.
struct CommandLineAnswers : document::TilesetEnvironment
{
    explicit CommandLineAnswers(const Job &job)
        : job(job)
    {
    }
    bool mayChangeTileSize(const QString &) override { return !job.tiledSuffix.isEmpty(); }
    document::FollowOptions followOptions() override { return {.extraFolders = job.mapFolders, .maps = !job.noMaps}; }
    // A change of the file's format only when the command line allows it.
    std::optional<bool> mayChangeFormat(document::Tileset::FormatChange change, const QString &reason,
                                        const QString &) override
    {
        const bool palette = change == document::Tileset::FormatChange::ExtendPalette;
        if (palette ? job.extendPalette : job.convert)
            return true;
        throw UserError(QStringLiteral("%1 Nichts wurde geschrieben; mit %2 geht es.")
                            .arg(reason, palette ? QStringLiteral("--extend-palette") : QStringLiteral("--convert")));
    }
    codec::Progress writeProgress() override { return shownProgress(QStringLiteral("Tileset schreiben:")); }
    const Job &job;
};

// The tileset's questions answered as the command line says, its warnings printed.
void answerAsTheCommandLineSays(const Job &job, document::Tileset &tileset, CommandLineAnswers &answers)
{
    QObject::connect(&tileset, &document::Tileset::warning, &printWarning);
    QObject::connect(&tileset, &document::Tileset::noted, &printWarning);
    tileset.setTileSize(job.tileSize);
    tileset.setGaps(job.tileMargin, job.tileSpacing);
    tileset.setEnvironment(&answers);
    QObject::connect(&tileset, &document::Tileset::formatChanged, [&tileset, &job] {
        printWarning(QStringLiteral("%1 wird gespeichert als %2.").arg(quoted(job.tileset), tileset.formatDescription()));
    });
}

// Our own PNG files carry their bands' checksums: then only the bands the stamps touch are
// decoded and compressed again. False, with nothing written, where the whole way is needed.
bool restampOwnFile(Job &job, const Tiles &tiles, document::Tileset &tileset, qint64 rows, qint64 columns)
{
    // An export, a Godot TileSet or collision shapes are made from the picture in memory; swaps,
    // moves, replacing, clearing and the source list work there too: the whole way.
    if (job.startNew || job.unique || !job.exportPath.isEmpty() || !job.besideSuffixes.isEmpty() || job.collision
        || !job.rearrangements.empty() || job.replace || job.rebuild || !job.clears.empty() || job.rememberSources
        || job.animate
        || QFileInfo::exists(document::sourceListBeside(job.tileset)) || !job.terrainTemplate.isEmpty())
        return false;
    std::vector<const Stamp *> outside;
    QSize ownSize;
    const bool restamped = tileset.restampOwnPng(job.tileset, rows, columns, [&](QSize size) {
        ownSize = size;
        progressLine.set(QStringLiteral("Stempeln"));
        placeBareStamps(job, tiles.pictures, size);
        std::vector<codec::PngBands::Placed> placed;
        for (const Stamp &stamp : job.stamps) {
            const QImage &tile = tiles.pictures[size_t(stamp.tile)];
            if (const std::optional<QRect> rect = target(job, stamp, tile.size(), size))
                placed.push_back({&tile, *rect, &tiles.indices[size_t(stamp.tile)]});
            else
                outside.push_back(&stamp);
        }
        if (placed.empty()) {
            for (const Stamp *stamp : outside)
                printWarning(outsideWarning(job, *stamp, size));
            refuseWhenNothingLands(job, {0, qint64(outside.size())}, size);
        }
        return placed;
    });
    if (!restamped)
        return false;
    for (const Stamp *stamp : outside)
        printWarning(outsideWarning(job, *stamp, ownSize));
    afterTheTilesetIsWritten(job, [&] { createTiledTileset(job, tileset); });
    return true;
}

// The tileset in memory: read from its file, or new with --new. On a terminal, reading and
// writing it say how far they are.
void readTileset(const Job &job, document::Tileset &tileset, qint64 rows, qint64 columns)
{
    if (job.startNew) {
        tileset.setPath(job.tileset);
        const QSize size = job.grid({}).pictureSize(columns, rows);
        tileset.resize(size.width(), size.height());
    } else {
        tileset.open(job.tileset, job.tileSize, rows, columns, shownProgress(QStringLiteral("Tileset lesen:")));
    }
}

// The stamps in the order given, each said that lies wholly outside.
Landing stampInOrder(Job &job, const Tiles &tiles, document::Tileset &tileset)
{
    placeBareStamps(job, tiles.pictures, tileset.picture().size());
    Landing landing;
    qint64 done = 0;
    for (const Stamp &stamp : job.stamps) {
        progressLine.set(QStringLiteral("Stempeln:"), ++done, qint64(job.stamps.size()));
        const QImage &tile = tiles.pictures[size_t(stamp.tile)];
        const std::optional<QRect> rect = target(job, stamp, tile.size(), tileset.picture().size());
        if (rect && !tileset.stamp(tile, *rect, job.tileSize, tiles.indices[size_t(stamp.tile)], originOf(job, stamp)).isEmpty()) {
            ++landing.stamped;
        } else {
            printWarning(outsideWarning(job, stamp, tileset.picture().size()));
            ++landing.outside;
        }
    }
    return landing;
}

// The bare tiles as animated tiles (see --animate), laid out from --start.
Landing stampAnimations(const Job &job, const Tiles &tiles, document::Tileset &tileset)
{
    QStringList paths;
    QHash<QString, size_t> tileOf;
    for (const Stamp &stamp : job.stamps) {
        const QString &path = job.tilePaths[size_t(stamp.tile)];
        paths << path;
        tileOf.insert(path, size_t(stamp.tile));
    }
    const auto groups = document::Tileset::animatedTiles(paths, *job.animate, job.tileSize, [&](const QString &path) {
        const size_t tile = tileOf.value(path);
        return std::pair(tiles.pictures[tile], tiles.indices[tile]);
    });
    progressLine.set(QStringLiteral("Stempeln"));
    tileset.stampAnimations(groups, job.start, QStringLiteral("Animationen stempeln"));
    return {qint64(job.stamps.size()), 0};
}

// --terrain: the template, read and checked before anything is written; without --tile-size
// and a file beside the tileset that gives one, its tiles give the tile size.
QImage terrainTemplate(Job &job)
{
    const QImage templatePicture = picture::loadAtFileDepth(job.terrainTemplate);
    int tileSize = 0;
    try {
        tileSize = document::terrainTileSize(templatePicture.size());
    } catch (const UserError &error) {
        throw UsageError(QStringLiteral("--terrain %1: %2").arg(quoted(job.terrainTemplate), error.message()));
    }
    if (!job.tileSizeGiven && !document::Tileset::tileSizeBeside(job.tileset))
        job.tileSize = tileSize, job.tileSizeGiven = true;
    return templatePicture;
}

// Generates the terrain set, names the cells whose pixels it replaced, and writes the files.
void generateTerrain(const Job &job, const QImage &templatePicture, document::Tileset &tileset)
{
    using document::TerrainKind;
    const QList<QPoint> cells = document::terrainPlace(job.grid(tileset.picture().size()), job.start,
                                                       templatePicture.size(), job.terrainKind);
    QStringList filled;
    for (const QPoint &cell : tileset.filledCells(cells))
        filled << document::TileGrid::cellName(cell);
    if (!filled.isEmpty())
        printWarning(QStringLiteral("Das Terrain ersetzt, was in %1 stand.").arg(filled.join(QStringLiteral("; "))));
    progressLine.set(QStringLiteral("Terrain erzeugen"));
    tileset.generateTerrain(templatePicture, job.terrainKind, job.terrainName, job.start);
    afterTheTilesetIsWritten(job, [&] {
        createTiledTileset(job, tileset);
        finishWithCompanions(job, tileset);
    });
}

// --swap and --move in the order given, each as the window's swap and move.
void rearrange(const Job &job, document::Tileset &tileset)
{
    const document::TileGrid grid = job.grid(tileset.picture().size());
    for (const Rearrangement &step : job.rearrangements) {
        for (const QPoint &cell : {step.from, step.to})
            if (!grid.isWholeCell(cell))
                throw UserError(QStringLiteral("%1: Die Zelle %2,%3 liegt nicht im Tileset %4 (%5 × %6 Zellen); nichts "
                                               "wurde geschrieben.")
                                    .arg(quotedShort(step.typed))
                                    .arg(cell.x())
                                    .arg(cell.y())
                                    .arg(quoted(job.tileset))
                                    .arg(grid.columns())
                                    .arg(grid.rows()));
        if (step.from != step.to) // a move onto itself would only clear the cell
            tileset.rearrangePixels(grid.cellRect(step.from), grid.cellRect(step.to),
                                    step.move ? document::Tileset::Rearrangement::Move
                                              : document::Tileset::Rearrangement::Swap);
    }
}

// The write, which a map or scene that cannot follow stops with nothing written.
void writeTileset(document::Tileset &tileset)
{
    try {
        tileset.write();
    } catch (const document::UnfollowedReference &stop) {
        throw UserError(QStringLiteral("%1 Das Tileset und jede Karte bleiben, wie sie sind; mit --no-maps bleiben die "
                                       "Karten und Szenen unverändert, und das Tileset wird geschrieben.")
                            .arg(stop.message()));
    }
}

// --rebuild: every linked file whose cell no longer shows it is stamped again, and said on
// standard output, a line a file. False when every cell shows its file.
bool rebuildSources(document::Tileset &tileset)
{
    progressLine.set(QStringLiteral("Quellen vergleichen"));
    const QList<document::Tileset::Restamped> restamped = tileset.restampSources();
    QTextStream out(stdout);
    for (const document::Tileset::Restamped &each : restamped) {
        QStringList cells;
        for (const QPoint cell : each.cells)
            cells << QStringLiteral("%1,%2").arg(cell.x()).arg(cell.y());
        out << QStringLiteral("%1: %2\n").arg(document::sourceInList(document::sourceListBeside(tileset.path()), each.file),
                                              cells.join(QLatin1Char(' ')));
    }
    return !restamped.isEmpty();
}

void run(Job &job)
{
    if (job.listDuplicates) {
        listDuplicates(job);
        return;
    }
    const QImage templatePicture = job.terrainTemplate.isEmpty() ? QImage() : terrainTemplate(job);
    takeTileSizeFromTiledFile(job);
    const Tiles tiles = readTiles(job);
    warnOfOtherSizes(job, tiles.pictures);
    picture::checkSavable(job.tileset);
    // From before the tileset is read until after it is written, so no other writer's
    // stamps get lost in between.
    CommandLineAnswers answers(job);
    document::Tileset tileset(document::Tileset::Use::Batch);
    tileset.setLockWait(lockWaitMs);
    tileset.holdWriteLock(job.tileset);
    progressLine.set(QStringLiteral("Tileset lesen"));
    answerAsTheCommandLineSays(job, tileset, answers);
    // An existing tileset only grows to whole tiles unless --grid asks for more.
    const qint64 rows = job.startNew || job.gridGiven ? job.rows : 0;
    const qint64 columns = job.startNew || job.gridGiven ? job.columns : 0;
    if (restampOwnFile(job, tiles, tileset, rows, columns))
        return;
    readTileset(job, tileset, rows, columns);
    if (job.collision)
        tileset.setCollision(document::Tileset::CollisionSettings{*job.collision, job.alphaThreshold});
    // Everything is read: from here on the tileset is only written.
    // The file's bytes went once its picture was read; given back now, they are not held on
    // top of what the write needs.
    picture::returnFreedMemory();
    if (!templatePicture.isNull()) {
        generateTerrain(job, templatePicture, tileset);
        return;
    }
    tileset.setRememberSources(job.rememberSources);
    rearrange(job, tileset); // before the stamps, as given
    if (!job.clears.empty())
        tileset.clear(QList<QPoint>(job.clears.begin(), job.clears.end()));
    if (!job.stamps.empty()) {
        const Landing landing = job.animate ? stampAnimations(job, tiles, tileset)
                                : job.unique ? stampUnique(job, tiles, tileset)
                                             : stampInOrder(job, tiles, tileset);
        refuseWhenNothingLands(job, landing, tileset.picture().size());
    }
    const bool restamped = job.rebuild && rebuildSources(tileset);
    if (job.stamps.empty() && job.clears.empty() && job.rearrangements.empty() && !restamped) {
        // An export, a Godot TileSet or shapes alone, or a rebuild that found every cell
        // current: the tileset stays as it is.
        tileset.writeShapes();
        createTiledTileset(job, tileset);
        finishWithCompanions(job, tileset);
        return;
    }
    // The export is made after the tileset is written: whatever can stop it is found first.
    if (!job.exportPath.isEmpty())
        tileset.checkExport(job.exportPath, job.exportSettings);
    progressLine.set(QStringLiteral("Tileset schreiben"));
    writeTileset(tileset);
    afterTheTilesetIsWritten(job, [&] {
        createTiledTileset(job, tileset);
        finishWithCompanions(job, tileset);
    });
}

} // namespace

} // namespace stamp

int main(int argc, char *argv[])
{
    using namespace stamp;
    // Standard input closed by the caller: keep its descriptor from being reused by a file we
    // open, and let "@-" say so instead of reading something else.
    const bool inputClosed = picture::coverClosedStandardInput();
    picture::failWritesPastSizeLimit();

    // Help and messages name the program, not the path it was started by.
    std::vector<char *> programArguments(argv, argv + argc);
    char programName[] = "mosaro-stamp";
    if (!programArguments.empty())
        programArguments[0] = programName;
    int programArgc = argc;
    QCoreApplication app(programArgc, programArguments.data());
    QCoreApplication::setApplicationName(QStringLiteral("mosaro-stamp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOSARO_VERSION));
    // Qt's own texts (the parser's, the system's) in the language of ours.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    try {
        const QStringList arguments = app.arguments();
        if (inputClosed && arguments.contains(QStringLiteral("@-")))
            throw UserError(QStringLiteral("Die Standardeingabe kann nicht gelesen werden: Sie ist geschlossen."));
        // Known before the lists are read, which may be the long part (a pipe, a FIFO).
        const QStringList options = arguments.mid(0, arguments.indexOf(QStringLiteral("--")));
        if (!options.contains(QStringLiteral("--quiet")) && !options.contains(QStringLiteral("-q"))
            && !options.contains(QStringLiteral("-h")) && !options.contains(QStringLiteral("--help"))
            && picture::standardErrorIsTerminal()) {
            progressLine.set(QStringLiteral("Stempellisten lesen"));
            progressLine.start();
        }
        Job job = parse(arguments);
        run(job);
        progressLine.stop();
        return Success;
    } catch (const UsageError &error) {
        progressLine.stop();
        printMessage(error.message());
        return UsageFailed;
    } catch (const UserError &error) {
        progressLine.stop();
        printMessage(error.message());
        return FileFailed;
    }
}
