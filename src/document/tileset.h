#pragma once

#include "animation.h"
#include "duplicates.h"
#include "engineexport.h"
#include "filewatch.h"
#include "companionformat.h"
#include "picture.h"
#include "pngbands.h"
#include "progress.h"
#include "references.h"
#include "stamphistory.h"
#include "tilegrid.h"
#include "tilesetenvironment.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace document {

using codec::PngBands;
using codec::Progress;
using picture::FileVersion;

// How a stamp lays its tile, and the file the tile came from (see Tileset::stamp()).
struct StampOrigin
{
    bool replace = false;
    QString file;
};

// The tileset being assembled: its picture, the file it belongs to, the version of that file
// we last read or wrote (to notice other programs' changes), the pixel format kept through a
// side of 0, the PNG encoding kept so that a stamp compresses only the rows it changed, and
// the history of stamps. Its operations are the tileset's commands; the window and
// mosaro-stamp both work through it. No widget: it asks its questions through a callback and
// announces what changed through signals.
class Tileset : public QObject
{
    Q_OBJECT

public:
    // Interactive: stamps are recorded for undo, and a PNG's bands are compressed in the
    // background after an open, so the first stamp is as quick as later ones. Batch: neither,
    // for a run that stamps and writes once.
    enum class Use { Interactive, Batch };

    explicit Tileset(Use use = Use::Interactive, QObject *parent = nullptr);
    ~Tileset() override;

    const QImage &picture() const { return m_picture; }
    QString path() const { return m_path; }
    const StampHistory &history() const { return m_history; }

    // Who answers the questions of a write and shows its progress (not owned; null: the
    // environment's defaults).
    void setEnvironment(TilesetEnvironment *environment) { m_environment = environment; }
    using Conflict = TilesetEnvironment::Conflict;
    using FormatChange = TilesetEnvironment::FormatChange;
    // Finds what refers to the tileset's tiles when a step renumbers them (followReferences()
    // unless replaced, as a test does).
    using ReferenceFollower = std::function<FollowedReferences(const QString &tilesetPath, const TileRenumbering &,
                                                               const FollowOptions &)>;
    void setReferenceFollower(ReferenceFollower follow) { m_follow = std::move(follow); }
    // Takes the writers' lock of the file at `path` now and holds it as long as the tileset
    // lives: a run that reads, changes and writes once. Otherwise every step takes it itself.
    void holdWriteLock(const QString &path);
    // The tile size the tileset is cut into, for the Tiled tileset files beside it and the
    // cells tiles are compared with.
    void setTileSize(int pixels);
    // The pixels around all the tiles and between neighbouring ones, for everything
    // setTileSize() is for; the next open() and reload() cut the picture on them too.
    void setGaps(int margin, int spacing);
    // The tileset's grid over its picture: tile size, margin and spacing.
    TileGrid grid() const;
    // The first whole cell whose pixels `tile` equals as it is, or with `turned` also
    // mirrored or turned; none for a tile not of the tile size or fully transparent.
    // `hash`, when not 0, is tileHash() of the tile as it is, to spare computing it.
    std::optional<TileMatch> whereTileStands(const QImage &tile, bool turned, quint64 hash = 0) const;
    // How the file stores its pixels, as the next write will store them.
    const codec::ColourFormat &colourFormat() const { return m_format; }
    // The same in a few words: "PNG, Palette mit 16 Farben, 4 Bit".
    QString formatDescription() const;
    // How long a write waits for another program writing the same file.
    void setLockWait(int milliseconds) { m_lockWaitMs = milliseconds; }

    // Opens the picture at `path` as the tileset: `rows` and `columns` rise until their cells
    // of `tileSize` cover it (one more where a side is not a whole number of tiles), and the
    // picture is extended to that many tiles, new pixels zero. Throws, with nothing changed,
    // when the file cannot be read; only a tileset read completely takes over the path.
    // With `progress`, the file is read on another thread while it reports, and the user
    // may stop it (Cancelled), which leaves everything as it was.
    void open(const QString &path, int tileSize, qint64 &rows, qint64 &columns, const Progress &progress = {});
    // Reads the tileset's file again when another program has changed it since we last read
    // or wrote it, as open() reads it (counts raised, extended to whole tiles). Nothing of ours
    // is lost: every step is on disk already. The history stays (steps that no longer lie
    // inside the picture are dropped and said; a new pixel format starts it anew), and the
    // next undo or redo asks first, as it would overwrite the other program's pixels.
    // Returns false, changing nothing, when the file is as we know it or changes while it is
    // read (the next change notice reads it again); throws as open() does.
    bool reload(int tileSize, qint64 &rows, qint64 &columns, const Progress &progress = {});
    // Batch use, for a PNG file this program wrote: stamps into the file at `path` by decoding
    // and compressing again only the bands the stamps touch, when opening it with `rows` ×
    // `columns` cells would not grow it; the file comes out byte for byte as open(), stamp()
    // and write() would write it, and the Tiled files beside it are kept current as write()
    // keeps them. `place` gives the stamps for the picture's size, each inside it. Returns
    // false, having written nothing, for a file that needs the whole way (another program's
    // file, one that must grow, checksums that do not match).
    using PlaceStamps = std::function<std::vector<PngBands::Placed>(QSize picture)>;
    bool restampOwnPng(const QString &path, qint64 rows, qint64 columns, const PlaceStamps &place);
    // Makes `path` the tileset's file, which the next write replaces without asking;
    // a history belongs to its file, so it starts anew.
    void setPath(const QString &path);
    // Sets the picture's size as picture::setSize() does; an empty picture that grows takes
    // the pixel format the picture had before it became empty. Starts a new history.
    void resize(qint64 width, qint64 height);

    // Stamps `tile` at `target` as picture::stamp() does, on a grid of `tileSize` for the
    // step's name, and records the step. Returns the changed area, empty when the tile lies
    // wholly outside the picture. `tileIndices` are a paletted tile's own indices as
    // picture::loadWithFormat() gives them (their colour table its palette), or null: a tile
    // drawn with the file's palette (the same entries in the same order, the file's perhaps
    // longer) keeps its own entries where it replaces pixels, so colours the palette holds
    // twice stay apart; any other tile's colours take their first entry.
    // With `origin.replace` the tile's pixels are copied as picture::replace() copies them.
    // A stamp at a cell's corner links the cell to `origin.file` in the source list (none
    // unlinks it: a cell taken from the tileset has no file).
    using Origin = StampOrigin;
    QRect stamp(const QImage &tile, const QRect &target, int tileSize, const QImage &tileIndices = {},
                const Origin &origin = {});
    // Stamps each tile at its target as stamp() does, in order, as one step of the history
    // named `name`. Returns the changed areas.
    struct Placement
    {
        QImage tile;
        QRect target;
        QImage indices = {}; // the tile's own, as stamp() takes them
        Origin origin = {};
    };
    QList<QRect> stampAll(const QList<Placement> &stamps, const QString &name);
    // Writes the whole picture to the file, under the writers' lock. Returns false when the
    // overwrite question was declined.
    bool write();
    // stamp() and write() as one command, the conflict question asked before the stamp is
    // made: none when the user cancels, else the changed area (empty when the tile lies wholly
    // outside the picture, the file written all the same). When the file cannot be written,
    // the stamp stays in memory and the error is thrown.
    std::optional<QRect> stampAndWrite(const QImage &tile, const QRect &target, int tileSize,
                                       const QImage &tileIndices = {}, const Origin &origin = {});
    // The file's own palette indices of `area` (a cell taken as a tile), as stamp() takes a
    // tile's; null where the file keeps none.
    QImage ownIndices(const QRect &area) const;
    // stampAll() and write() as one command, as stampAndWrite(); false when cancelled.
    bool stampAllAndWrite(const QList<Placement> &stamps, const QString &name);
    // Animated tiles (animation.h): each group's frames stamped into consecutive cells of one
    // row, as stampAll() stamps, laid out from the cell `start` over the picture's whole
    // columns (a group that does not fit the rest of its row starts on the next), and the
    // animations kept in the companion files from the next write on. One step of the history
    // named `name`. Returns the first frame's cell of each group; throws, with nothing
    // changed, when a group is wider than a row or comes below the picture.
    struct Frame
    {
        QImage tile;
        QImage indices = {}; // the tile's own, as stamp() takes them
        int milliseconds = defaultFrameDuration;
    };
    struct AnimatedTile
    {
        QString name; // for messages
        QList<Frame> frames;
    };
    std::vector<QPoint> stampAnimations(const std::vector<AnimatedTile> &groups, QPoint start, const QString &name);
    // The tile files at `paths` grouped as groupFrames() groups them, a strip's tiles cut out
    // at `tileSize`; `pictureOf` gives a file's picture and its own indices (or none).
    static std::vector<AnimatedTile> animatedTiles(const QStringList &paths, int duration, int tileSize,
                                                   const std::function<std::pair<QImage, QImage>(const QString &path)> &pictureOf);
    // The tile files at `paths` as the frames of one animation in that order, as
    // framesInOrder() takes them, cut as animatedTiles() cuts them.
    static AnimatedTile animatedTileInOrder(const QStringList &paths, int duration, int tileSize,
                                            const std::function<std::pair<QImage, QImage>(const QString &path)> &pictureOf);
    // stampAnimations() and write() as one command, as stampAndWrite(); none when cancelled.
    std::optional<std::vector<QPoint>> stampAnimationsAndWrite(const std::vector<AnimatedTile> &groups, QPoint start,
                                                               const QString &name);
    // The companion file a user may create: kept as it is when there is one already, unless
    // replacing it was asked (never silently).
    enum class Existing { Keep, Replace };
    // Writes a new companion file `path` in `format` that describes the tileset's file as the
    // tileset's description says; from then on every write keeps it current. False when the
    // file was there and is kept.
    bool createCompanion(const CompanionFormat &format, const QString &path, Existing existing);
    // How the picture is cut into tiles and what the tiles carry.
    const TilesetDescription &description() const { return m_description; }
    // Collision shapes made from the pixels (collision.h) and kept current in the companion
    // files: while set, every write remakes the shapes of the whole tiles whose pixels changed
    // since the last one, and the first write after it is set those of every whole tile
    // (unless the files already hold Mosaro's shapes). Shapes someone else drew stay.
    // Opening a tileset whose companions hold Mosaro's shapes sets it, in automatic mode.
    struct CollisionSettings
    {
        CollisionMode mode = CollisionMode::Automatic;
        int threshold = defaultAlphaThreshold;
    };
    void setCollision(const std::optional<CollisionSettings> &settings);
    const std::optional<CollisionSettings> &collision() const { return m_collision; }
    // Remakes the shapes of every whole tile in the companion files now, the picture as it is.
    void writeShapes();
    // The tile size a companion file beside the picture at `picturePath` gives, to open it with.
    static std::optional<CompanionTileSize> tileSizeBeside(const QString &picturePath);
    // Writes a copy for game engines to `path` (see engineexport.h) in the format its name
    // asks for, and, where that is the tileset's own kind of file, in its colour format
    // (asking as a write does); beside it a Tiled tileset that describes it (the NAME.tsj
    // there, else NAME.tsx, kept as the tileset's own are) and, with `settings.godot`, a Godot
    // TileSet NAME.tres. The tileset's own file is never written.
    void exportTo(const QString &path, const ExportSettings &settings);
    // What exportTo() checks before it writes (the target, the size, the colour format, asking
    // as it would), with nothing written: throws as exportTo() would; false when a question
    // was declined.
    bool checkExport(const QString &path, const ExportSettings &settings);
    // Takes the last step back, or makes it again, and writes the file: the question, when
    // another program changed the file, comes first, and declining changes nothing.
    bool undo();
    bool redo();

    // Swaps the pixels of two cells of the picture exactly, alpha included; or moves the
    // first onto the second and clears the first (transparent, or black without alpha).
    // One step of the history, written at once as undo() writes. Both cells whole and
    // inside the picture.
    enum class Rearrangement { Swap, Move };
    bool rearrange(const QRect &from, const QRect &to, Rearrangement how);
    // Generates a terrain set from `templatePicture` (terrain.h) from the cell `start` on, row
    // by row within the picture's whole columns: its tiles replace what their cells held,
    // alpha included, as one step written at once, and the companion files beside it get the
    // set's wiring (and so do those created later). Throws a UserError, nothing changed, for a
    // template that is not valid or a set that does not fit; false when cancelled.
    bool generateTerrain(const QImage &templatePicture, TerrainKind kind, const QString &name, QPoint start);
    // Those of `cells` that show something, which a generation would replace.
    QList<QPoint> filledCells(const QList<QPoint> &cells) const;
    // The same without the write, as stamp() is to stampAndWrite(): the next write follows it.
    void rearrangePixels(const QRect &from, const QRect &to, Rearrangement how);

    // Makes the whole cells transparent (black in a picture without alpha; in a paletted
    // file the palette's first transparent entry, else its first entry) and unlinks them
    // from their sources, as one step. clear() changes the picture only; clearAndWrite()
    // writes as stampAndWrite() does, false when cancelled.
    void clear(const QList<QPoint> &cells);
    bool clearAndWrite(const QList<QPoint> &cells);

    // The source list NAME.tiles beside the tileset (see sourcelist.h): the file each cell
    // was stamped from. It is written with the picture when it exists, or once remembering
    // is asked for; swaps and moves carry its lines along.
    void setRememberSources(bool remember);
    bool remembersSources() const;
    // Every cell linked to a file, by the file's path.
    QMap<QString, QList<QPoint>> sourceCells() const;
    // Stamps the files again (every linked one when `files` is empty) into their cells, each
    // replacing its cell, where the cell's pixels differ from what that would write; one step
    // for all. A file that cannot be read is named in a warning and its cells are left.
    // Returns the cells stamped, by file; restampSources() changes the picture only,
    // restampSourcesAndWrite() writes as stampAndWrite() does (none when cancelled).
    struct Restamped
    {
        QString file;
        QList<QPoint> cells;
    };
    QList<Restamped> restampSources(const QStringList &files = {});
    std::optional<QList<Restamped>> restampSourcesAndWrite(const QStringList &files = {});

signals:
    // A change read the file again first (another program had changed it): the counts that
    // cover the picture now.
    void reread(qint64 rows, qint64 columns);
    // The history gained, lost or took a step (for the menus that name the next one).
    void historyChanged();
    // Pixels of `area` changed in place.
    void changed(const QRect &area);
    // The picture was replaced or resized.
    void replaced();
    // Something the user should know that did not stop the command.
    void warning(const QString &message);
    // What the tiles carry beyond their pixels changed (their animations): description() anew.
    void tileDataChanged();
    // Interactive use: another program changed the file (the change has settled); reload().
    void changedOnDisk();
    // The file stores its pixels another way from this write on (the user agreed).
    void formatChanged();
    // What a step changed beside the tileset, one line a file ("Karte „level1.tmx“ angepasst").
    void noted(const QString &note);
    // Interactive use: another program rewrote these linked source files (their writing has
    // settled); restampSourcesAndWrite() them.
    void sourcesChangedOnDisk(const QStringList &files);

private:
    bool mayOverwrite();
    // The export's picture and colour format, every check made; none when a question was declined.
    struct Exported
    {
        QImage picture;
        codec::ColourFormat format;
    };
    std::optional<Exported> exportFor(const QString &path, const ExportSettings &settings);
    bool askToOverwrite();
    // Before an undo or redo over another program's change: the same question as a write's.
    // `ownSteps`: how many steps that way were made after another program's change.
    bool mayStepOverOtherChange(int ownSteps);
    struct Opened
    {
        QImage picture;
        codec::ColourFormat format;
        bool grown; // extended past the file's own pixels
        qint64 rows, columns;
        QSize fileSize; // the file's own pixels
        std::shared_ptr<codec::PngBands::Reading> bands; // compressed while reading, for a write of it all
    };
    // The counts that cover a picture of `size` when it is opened with `rows` × `columns`.
    static std::pair<qint64, qint64> coveringCounts(QSize size, const TileGrid &grid, qint64 rows, qint64 columns);
    // The tileset's margin and spacing with tiles of `tileSize`, over no picture yet.
    TileGrid gridOfSize(int tileSize) const;
    static Opened readExtended(const QString &path, const TileGrid &grid, qint64 rows, qint64 columns,
                               const Progress &progress, bool compressBands = false);
    void takePath(const QString &path, const FileVersion &version);
    // The picture another program wrote replaces ours, the history kept as reload() says.
    void takeOtherProgramsPicture(Opened opened, const FileVersion &version);
    // The file's format as read, its own pixels checked no further; a grown picture's new ones are.
    void takeFormat(const Opened &opened);
    // Before a write: the pixels changed since the last one must fit the file's format, or the
    // user agrees to the change of format the write needs. False when declined; throws when
    // the palette is full. `changedFormat`, when given, tells whether the format changed.
    bool formatTakesChanges(bool *changedFormat = nullptr);
    // Makes `format` hold the pixels of `areas` of `picture`, to be written to `path`, asking
    // first: whether it changed, none when declined; throws when the palette is full.
    std::optional<bool> fitFormat(codec::ColourFormat &format, const QImage &picture, const QList<QRect> &areas,
                                  const QString &path);
    bool askFormat(FormatChange change, const QString &reason, const QString &question, const QString &path);
    // Takes the step just made back out of the picture and the history (a declined write).
    void takeBackLastStep();
    // Makes `change`, a change of some pixels, and writes it, asking first when another
    // program changed the file; `rereadAnswer` names the answer that reads it first. False
    // when cancelled.
    bool writeLocalChange(const QString &rereadAnswer, const std::function<void()> &change);
    // Writes the picture and every other file the step changes as one transaction, `restored`
    // (an undo's or redo's files) byte for byte. None, having written nothing, when the user
    // declined a change of format; else the other files written, with their bytes before.
    std::optional<QList<StampHistory::FileBytes>> writeLocked(const QList<FileChange> &restored = {});
    // The other files a write of a picture of `size` changes beside it: `restored`, the
    // companions kept current (`shows` tells which areas show something), and what refers to
    // the tiles when the step renumbered them, the source list. None, having written nothing,
    // when the user keeps a map that cannot follow as it is; throws when one cannot follow and
    // no one is asked.
    struct StepFiles
    {
        QList<FileChange> changes;
        QStringList warnings, notes;
        bool sourceList = false; // the source list is among them, or stays as it is
    };
    // Without `follow`, what refers to the tiles is left for the picture's own write.
    std::optional<StepFiles> filesBeside(QSize size, const ShowsPixels &shows, const QList<FileChange> &restored,
                                         bool follow = true);
    // What refers to the tiles, rewritten for the cells the step renumbered; none when the
    // user keeps a file that cannot follow (asked until every other one can).
    std::optional<FollowedReferences> followedReferences(QSize size);
    // The source list's new bytes, when it changed; a failure is said, the picture stands.
    void addSourceList(StepFiles &step);
    // The source links read again from the list an undo or redo gave back.
    void rereadSourceLinks();
    // Writes the picture (`picture`, given the meter of its progress; none for no picture) and
    // `changes` together under one journal beside the tileset (or beside `journalOf` when given),
    // reporting through `progress`.
    using PictureWriting = std::function<picture::FileWriting(codec::WorkMeter *meter)>;
    QStringList writeFiles(const PictureWriting &picture, const QList<FileChange> &changes, const Progress &progress,
                           const QString &journalOf = {});
    // The step's files and warnings said, the state of a completed write taken.
    void finishWrite(QSize size, const StepFiles &step, const QStringList &warnings);
    // The writers' lock for one step, null when the tileset holds it already.
    std::unique_ptr<picture::WriteLock> lockForStep();
    // Completes a write that was killed between its renames, before the file at `path` is read.
    void finishKilledWrite(const QString &path);
    TilesetEnvironment &environment();
    // The description's shapes made anew, as collision() asks, for the whole cells that changed.
    void remakeShapes(QSize pictureSize);
    // The new bytes of the companion files that describe the export at `path`, nothing written;
    // a file that cannot be made is left out and said in `warnings`.
    QList<FileChange> exportCompanions(const QString &path, const QImage &exported, QSize previousExport,
                                       const ExportSettings &settings, QStringList &warnings);
    // The export's Tiled file `exportTiled` (its new `bytes`, null for the file as it is) given
    // the tile data of the tileset's own .tsx; null when nothing changes; a failure said.
    QByteArray withOwnTileData(const QString &exportTiled, const QByteArray &bytes, QStringList &warnings) const;
    // Takes one step of the history, under the lock and after the question, and writes it.
    // `back` takes the step back again when the write is declined.
    // `format`, when not null, is the colour format the step gives the file back.
    // `files` are the other files the step gives back byte for byte.
    bool writeStep(const QList<QRect> &areas, const codec::ColourFormat *format, const QList<FileChange> &files,
                   const std::function<void()> &step, const std::function<void()> &back);
    // Stamps as picture::stamp() does, the tile's own indices kept as stamp() says.
    void stampPixels(const QImage &tile, const QImage &tileIndices, const QRect &target, bool replace = false);
    // Runs `change`, which changes `areas` of the picture, and tells the PNG encoding which
    // rows changed and the views which pixels.
    // Makes `change` of `areas` as changePixels() does, recorded as one step named `name`.
    // The generated terrain sets follow as `follow` says; without it the cells the change
    // touches no longer hold their generated tiles.
    using TerrainsFollow = std::function<void(std::vector<PlacedTerrain> &terrains)>;
    void changeAsStep(const QList<QRect> &areas, const QString &name, const std::function<void()> &change,
                      const TerrainsFollow &follow = {});
    // The sets' tiles in cells touching `areas` taken out, and a set with none left.
    void forgetTerrainCells(std::vector<PlacedTerrain> &terrains, const QList<QRect> &areas) const;
    // The step's history entry keeps the sets before and after it.
    void followTerrains(const QList<QRect> &areas, const TerrainsFollow &follow, quint64 stepsBefore);
    // The sets' tiles that `next`, about to be the picture, no longer shows in their cells
    // (outside it, or other pixels there) taken out.
    void keepTerrainsShownIn(const QImage &next);
    // The sets' tiles where a swap or move of whole cells takes them.
    static void followCellChange(std::vector<PlacedTerrain> &terrains, const CellChange &change);
    // Takes a step of the history back or makes it again: its pixels and generated sets.
    void historyUndo();
    void historyRedo();
    void changePixels(const QList<QRect> &areas, const std::function<void()> &change);
    void restart();
    // Reads the source list beside the tileset, or says why not; follows its files.
    void readSources();
    // The tiles' animations, by their first frame's cell.
    using Animations = StampHistory::Animations;
    Animations animations() const;
    // Puts `now` in place of the animations in memory (`before` those it had), and says so
    // when they differ.
    void takeAnimations(const Animations &now, const Animations &before);
    // The animations the companion files beside the picture hold: those of the first file that
    // describes it, in the order of companionFormats() (as tileSizeBeside() finds its file);
    // none when no file does.
    std::optional<Animations> animationsBeside() const;
    // The animations read again from the companion files, where one describes the picture (a
    // step gave their bytes back or renumbered their tiles); else memory is their only record.
    void rereadAnimations();
    // What an undo or redo does to the animations in memory when the step changed them (to
    // `next`), and how that is taken back when its write is declined.
    struct AnimationsStep
    {
        std::function<void()> make, back;
    };
    AnimationsStep animationsStep(const std::optional<Animations> &next);
    // The cell whose corner `target` is at, when it starts a cell, linked to `file` (none unlinks it).
    void linkSource(const QRect &target, int tileSize, const QString &file);
    // The cell linked to `source` as the list names it (none unlinks it).
    void linkCell(QPoint cell, const QString &source);
    void followSources();
    void clearPixels(const QList<QRect> &areas);

    Use m_use;
    QImage m_picture;
    QString m_path;
    FileVersion m_version;
    QImage::Format m_emptyFormat = QImage::Format_ARGB32;
    PngBands m_bands;
    StampHistory m_history;
    TilesetEnvironment *m_environment = nullptr;
    ReferenceFollower m_follow = followReferences;
    std::unique_ptr<picture::WriteLock> m_heldLock;
    codec::ColourFormat m_format;
    QList<QRect> m_unwritten; // changed since the last write
    // The file's size and the areas stamped, swapped or moved since the Godot TileSet was last
    // kept current: the cells it may gain.
    QSize m_writtenSize;
    QList<QRect> m_changedSinceWrite;
    QList<CellChange> m_cellChanges; // swaps and moves since the last write, in order
    TilesetDescription m_description;
    std::optional<CollisionSettings> m_collision;
    std::vector<PlacedTerrain> m_terrainsMade; // generated here, for companion files created later
    bool m_remakeAllShapes = false;
    int m_lockWaitMs = 10000;
    FileWatch m_watch;
    bool m_historyBeforeOtherChange = false;
    // How the question for a map that cannot follow names the step.
    QString m_stepVerb = QStringLiteral("speichern");
    // Steps made since that change, which are ours alone: in the picture, and taken back.
    int m_ownStepsDone = 0;
    int m_ownStepsUndone = 0;
    // The hashes of the whole cells, made when first asked for and kept up to date after.
    mutable CellIndex m_cells;
    mutable bool m_cellsStale = true;
    bool m_rememberSources = false;
    bool m_sourcesChanged = false;
    FileWatch m_sourceWatch;
    QHash<QString, FileVersion> m_sourceVersions;
};

} // namespace document
