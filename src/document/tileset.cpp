/*
 * Keeps one tileset picture in memory and carries its changes to disk together with the files
 * beside it. A local change runs through writeLocalChange(): under the write lock it settles a
 * conflict with another program, changes pixels as a step of the history, fits the colour format
 * and writes picture and companions in one go. undo() and redo() take the same way through
 * writeStep(). changePixels() is where edits inside the picture meet, so history, bands, cell
 * index and the lists of changed areas stay in step. finishWrite() clears those lists, so they
 * hold what the files do not yet show.
 */
#include "tileset.h"

#include "besidefiles.h"
#include "companionformat.h"
#include "mapsearch.h"
#include "sourcelist.h"
#include "tiledtileset.h"
#include "tilegrid.h"
#include "usererror.h"

#include <climits>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QScopeGuard>

#include <utility>

namespace document {

using codec::WorkMeter;
using codec::runReporting;
using picture::checkSavable;
using picture::coveringCount;
using picture::fileVersion;
using picture::loadWithFormat;
using picture::WriteLock;
using picture::putPixels;
using picture::readPictureFile;
using picture::save;
using picture::savesAsPng;
using picture::setSize;
using picture::stampArea;
using picture::writeSafely;

namespace {

// The animations with their cells where `renumbering` takes the cells' pictures; a frame whose
// picture is gone goes, and so does an animation left without its tile or a second frame.
StampHistory::Animations followingCells(const StampHistory::Animations &animations, const TileRenumbering &renumbering)
{
    // Both the key and the frames are cells, so both are translated. After swapping (0, 0) and (3,
    // 0), an animation at (0, 0) with frames (0, 0) and (1, 0) stands at (3, 0) with frames (3, 0)
    // and (1, 0).
    StampHistory::Animations moved;
    for (auto animation = animations.cbegin(); animation != animations.cend(); ++animation) {
        const std::optional<QPoint> first = renumbering.newCell(animation.key());
        QList<TileData::Frame> frames;
        for (const TileData::Frame &frame : animation.value())
            if (const std::optional<QPoint> cell = renumbering.newCell(frame.cell))
                frames.append({*cell, frame.milliseconds});
        if (first && frames.size() > 1)
            moved.insert(*first, frames);
    }
    return moved;
}

} // namespace

// Connects the two watches, one for the tileset file and one for the pictures its cells were
// stamped from. Both judge by the file's version, not by the signal alone, so a notice without a
// real change is not passed on.
Tileset::Tileset(Use use, QObject *parent)
    : QObject(parent)
    , m_use(use)
{
    // The command line writes the picture once: its bands need not stay after the write.
    m_bands.setWrittenOnce(use == Use::Batch);
    // Our own writes are noticed too; they leave the version we know.
    connect(&m_watch, &FileWatch::settled, this, [this] {
        if (!m_path.isEmpty() && fileVersion(m_path) != m_version)
            emit changedOnDisk();
    });
    connect(&m_sourceWatch, &FileWatch::settled, this, [this] {
        QStringList rewritten;
        // A file that is still settling is passed over with its old version kept, so its next
        // signal finds the difference again. The new version is stored before the signal goes out,
        // so one rewrite is reported once, together with the others found in this pass.
        for (auto it = m_sourceVersions.begin(); it != m_sourceVersions.end(); ++it)
            if (const FileVersion now = fileVersion(it.key()); now != it.value() && !m_sourceWatch.isSettling(it.key())) {
                it.value() = now;
                rewritten << it.key();
            }
        if (!rewritten.isEmpty())
            emit sourcesChangedOnDisk(rewritten);
    });
}

Tileset::~Tileset() = default;

// Does the reading inside runReporting() with its arguments copied, and hands back everything as
// one Opened. The caller decides whether to take it; until then the document's picture, format and
// path are as before.
Tileset::Opened Tileset::readExtended(const QString &path, const TileGrid &grid, qint64 rows, qint64 columns,
                                      const Progress &progress, bool compressBands)
{
    // Read and extended apart from the document, so a stopped read changes nothing there.
    auto meter = std::make_shared<WorkMeter>();
    return runReporting<Opened>(
        [path, grid, rows, columns, meter, compressBands] {
            QSize fileSize;
            // The callback learns the file's size before the pixels are read and answers with the
            // size that covers it in whole cells, so a reader that can grow the picture does so
            // while reading.
            picture::Loaded loaded = loadWithFormat(path, meter.get(), [&](QSize size) {
                fileSize = size;
                const auto [coveringRows, coveringColumns] = coveringCounts(size, grid, rows, columns);
                return grid.pictureSize(coveringColumns, coveringRows);
            }, compressBands);
            QImage &picture = loaded.picture;
            if (!fileSize.isValid()) // read at its own size by a reader that does not grow it
                fileSize = picture.size();
            // Reckoned again from the size that finally counts, as not each reader asks the
            // callback. A file of 100 × 60 opened with 3 columns and 2 rows of 32 without gaps
            // takes 4 columns and 2 rows, so the picture becomes 128 × 64.
            const auto [coveringRows, coveringColumns] = coveringCounts(fileSize, grid, rows, columns);
            setSize(picture, grid.extent(coveringColumns), grid.extent(coveringRows));
            // The plane of palette indices has to match the picture pixel for pixel; elsewhere a
            // plane of another size is ignored. The added cells get entry 0.
            if (QImage &indices = loaded.format.indices; !indices.isNull() && indices.size() != picture.size()) {
                QImage grown(picture.size(), indices.format());
                grown.setColorTable(indices.colorTable());
                grown.fill(0);
                putPixels(grown, indices, {0, 0});
                indices = grown;
            }
            const bool grown = picture.size() != fileSize; // before the picture is moved away
            return Opened{std::move(picture), std::move(loaded.format), grown, coveringRows, coveringColumns, fileSize,
                          std::move(loaded.bands)};
        },
        progress, true, meter);
}

// Rows come first, then columns. Both are the same type, so a binding in the other order would
// compile and silently swap them.
std::pair<qint64, qint64> Tileset::coveringCounts(QSize size, const TileGrid &grid, qint64 rows, qint64 columns)
{
    return {grid.coveringCount(rows, size.height()), grid.coveringCount(columns, size.width())};
}

// Put together anew at each call from the description and the picture's present size, so a grid
// kept across a resize is out of date while this one is not.
TileGrid Tileset::grid() const
{
    return gridOfSize(m_description.tileSize).over(m_picture.size());
}

// Made over an empty picture: converting between cells and pixels works at once, but there are no
// whole cells until over() gives it a size.
TileGrid Tileset::gridOfSize(int tileSize) const
{
    return TileGrid(tileSize, {}, m_description.margin, m_description.spacing);
}

// The short way for a PNG with our own band layout: only the stamped parts are made anew, and the
// picture is not loaded into memory. False means the caller has to go the whole way; up to there
// the document still has its former path and state.
bool Tileset::restampOwnPng(const QString &path, qint64 rows, qint64 columns, const PlaceStamps &place)
{
    if (!savesAsPng(path))
        return false;
    finishKilledWrite(path);
    const QByteArray bytes = readPictureFile(path);
    const QSize size = PngBands::ownLayoutSize(bytes);
    if (!size.isValid())
        return false;
    const TileGrid cells = grid();
    const auto [coveringRows, coveringColumns] = coveringCounts(size, cells, rows, columns);
    if (cells.pictureSize(coveringColumns, coveringRows) != size)
        return false; // the picture must grow: only the whole way makes new bands
    // The stamps are placed for the size in the file, which the check above has shown to be whole
    // cells already.
    const std::vector<PngBands::Placed> placed = place(size);
    const std::optional<PngBands::FileWriter> file = PngBands::restamp(
        bytes, placed, [](QImage &rows, const QImage &tile, const QRect &target) { picture::stamp(rows, tile, target); });
    if (!file)
        return false;
    // Taken only once the restamped file is ready, so that a refusal above changes nothing here.
    takePath(path, fileVersion(path));
    // Only the stamps' cells can gain a tile, and they show what their tiles show.
    m_writtenSize = size;
    for (const PngBands::Placed &stamp : placed)
        m_changedSinceWrite << stamp.target;
    // Without a picture in memory, whether an area shows anything is answered from the stamps: the
    // area is cut to the stamp and moved to the tile's own coordinates. For a stamp at (64, 32),
    // the area from (64, 32) is looked up from (0, 0). Following is switched off, so there is
    // always a result to use.
    const std::optional<StepFiles> step = filesBeside(size, [&placed](const QRect &area) {
        return std::any_of(placed.begin(), placed.end(), [&area](const PngBands::Placed &stamp) {
            const QRect inside = area & stamp.target;
            return !inside.isEmpty() && showsPixelsOf(*stamp.tile)(inside.translated(-stamp.target.topLeft()));
        });
    }, {}, false);
    const QStringList warnings = writeFiles([&](WorkMeter *) {
        return picture::FileWriting{path, [&file](QIODevice &device, QString &) { return (*file)(device); }};
    }, step->changes, {}); // the same cells as before: nothing follows
    // Read after the write, so that our own new file does not look like another program's.
    m_version = fileVersion(path);
    finishWrite(size, *step, warnings);
    return true;
}

void Tileset::open(const QString &path, int tileSize, qint64 &rows, qint64 &columns, const Progress &progress)
{
    finishKilledWrite(path);
    // Taken before the reading starts: if the file changes meanwhile, its version differs from
    // this one and the change is noticed later instead of being taken for what was read.
    const FileVersion version = fileVersion(path);
    // The command line writes the picture whole right after: its bands are compressed while
    // it is read, on the cores the reader leaves idle.
    Opened opened = readExtended(path, gridOfSize(tileSize), rows, columns, progress, m_use == Use::Batch);
    // The counts go back to the caller as they were raised to cover the file.
    rows = opened.rows;
    columns = opened.columns;
    m_bands.cancel(); // its background work reads the picture about to go
    m_picture = std::move(opened.picture);
    takeFormat(opened);
    if (opened.bands)
        m_bands.adopt(*opened.bands, m_picture);
    // Has to be taken here, because readSources() below empties the tile descriptions along with
    // their animations. The comparison in takeAnimations() needs the old ones.
    const Animations before = animations();
    takePath(path, version);
    m_terrainsMade.clear(); // made into another picture
    restart();
    readSources();
    // Without a readable companion the animations become none; those of the picture opened before
    // must not stay.
    takeAnimations(animationsBeside().value_or(Animations()), before);
}

// Returns false when there is nothing to take: no path, no file, the version already known, or a
// file that changed again while it was read. In these cases the picture in memory stays untouched.
bool Tileset::reload(int tileSize, qint64 &rows, qint64 &columns, const Progress &progress)
{
    const FileVersion version = fileVersion(m_path);
    if (m_path.isEmpty() || !version.exists || version == m_version)
        return false;
    finishKilledWrite(m_path);
    Opened opened = readExtended(m_path, gridOfSize(tileSize), rows, columns, progress);
    // m_version still holds the old version here, so once the file has settled it again counts as
    // changed and can be read then.
    if (fileVersion(m_path) != version)
        return false; // still being written
    rows = opened.rows;
    columns = opened.columns;
    takeOtherProgramsPicture(std::move(opened), version);
    return true;
}

// Sets format and bookkeeping to what the file holds. The written size is the file's own, not the
// grown one, so the next write sees the added cells as new.
void Tileset::takeFormat(const Opened &opened)
{
    m_format = opened.format;
    m_unwritten.clear();
    m_cellChanges.clear();
    m_writtenSize = opened.fileSize;
    m_changedSinceWrite.clear();
    // The file knows nothing of the added cells, so the whole picture is due for the format check
    // at the next write.
    if (opened.grown)
        m_unwritten << m_picture.rect();
    m_bands.setFormat(m_format);
}

QString Tileset::formatDescription() const
{
    const QString suffix = QFileInfo(m_path).suffix().toUpper();
    const QString colours = m_format.description(m_picture.hasAlphaChannel());
    return suffix.isEmpty() ? colours : QStringLiteral("%1, %2").arg(suffix, colours);
}

// Swaps in what another program wrote and keeps the history where its steps can still be applied.
// Steps store pixels in the picture's format, so another format ends the history, and steps
// outside a smaller picture are dropped.
void Tileset::takeOtherProgramsPicture(Opened opened, const FileVersion &version)
{
    m_bands.cancel();
    // Format and terrains are looked at first, as the move below empties opened.picture.
    const bool sameFormat = opened.picture.format() == m_picture.format();
    keepTerrainsShownIn(opened.picture);
    m_picture = std::move(opened.picture);
    takeFormat(opened);
    m_version = version;
    rereadAnimations(); // the other program may have written the companions too
    if (!sameFormat) {
        // The kept pixels of the steps are in the old format.
        if (m_history.canUndo() || m_history.canRedo())
            emit warning(QStringLiteral("%1 hat jetzt ein anderes Pixelformat; der Verlauf beginnt neu.").arg(quoted(m_path)));
        restart();
        return;
    }
    if (const int gone = m_history.dropStepsOutside(m_picture.rect()))
        emit warning(QStringLiteral("%1 ist jetzt %2 × %3 Pixel groß; %4 Schritte des Verlaufs lagen außerhalb und "
                                    "wurden verworfen.")
                         .arg(quoted(m_path))
                         .arg(m_picture.width())
                         .arg(m_picture.height())
                         .arg(gone));
    // The steps left would undo into the other program's work; mayStepOverOtherChange() asks
    // before the first of them. The two counters start at 0 and from here on count only steps made
    // after this change.
    m_historyBeforeOtherChange = m_history.canUndo() || m_history.canRedo();
    m_ownStepsDone = 0;
    m_ownStepsUndone = 0;
    if (m_use == Use::Interactive && savesAsPng(m_path))
        m_bands.prepare(m_picture);
    m_cellsStale = true;
    emit replaced();
    emit historyChanged();
}

void Tileset::takePath(const QString &path, const FileVersion &version)
{
    m_path = path;
    m_version = version;
    m_remakeAllShapes = false;
    // Shapes found beside the picture switch collision on with default settings. Settings chosen
    // before are kept, and nothing here switches it off.
    if (companionsHoldOwnShapes(path))
        m_collision = m_collision.value_or(CollisionSettings{});
    if (m_use == Use::Interactive)
        m_watch.follow({path});
}

// Points the document at a new file without reading pixels. The version of a file already there is
// taken as known, so the first write over it asks nothing.
void Tileset::setPath(const QString &path)
{
    takePath(path, fileVersion(path));
    // A new file: written as our pictures are.
    m_bands.cancel();
    // An empty Opened resets the format to the default and leaves the written size empty, by which
    // followedReferences() knows that no file refers to earlier cells of this picture.
    takeFormat({});
    m_history.clear();
    m_historyBeforeOtherChange = false;
    emit historyChanged();
    const Animations before = animations();
    readSources();
    takeAnimations(animationsBeside().value_or(Animations()), before);
}

void Tileset::resize(qint64 width, qint64 height)
{
    // Remembered for a picture that is null at a later call, which then comes back in the format
    // it had.
    if (!m_picture.isNull())
        m_emptyFormat = m_picture.format();
    m_bands.cancel(); // its background work reads the picture about to change
    setSize(m_picture, width, height, m_emptyFormat);
    keepTerrainsShownIn(m_picture); // those in cells still inside
    restart();
}

// A new picture or size (the background work on the old one already cancelled): a new
// history, and for a PNG its bands compressed in the background.
void Tileset::restart()
{
    m_history.clear();
    m_historyBeforeOtherChange = false;
    if (m_use == Use::Interactive && savesAsPng(m_path) && !m_picture.isNull())
        m_bands.prepare(m_picture);
    m_cellsStale = true;
    emit replaced();
    emit historyChanged();
}

void Tileset::setTileSize(int pixels)
{
    if (pixels != m_description.tileSize)
        m_terrainsMade.clear(); // their cells were of the other size
    m_description.tileSize = pixels;
    // Only marked here; whereTileStands() rebuilds the index at its next lookup, so several
    // settings in a row cost one rebuild.
    m_cellsStale = true;
}

void Tileset::setGaps(int margin, int spacing)
{
    if (margin != m_description.margin || spacing != m_description.spacing)
        m_terrainsMade.clear(); // their cells lay elsewhere
    m_description.margin = margin;
    m_description.spacing = spacing;
    m_cellsStale = true;
}

// Looks the tile up in an index of the cells that is built on demand, even though the method is
// const. changePixels() keeps a built index current area by area; a new picture, size or grid
// makes it stale as a whole.
std::optional<TileMatch> Tileset::whereTileStands(const QImage &tile, bool turned, quint64 hash) const
{
    if (tile.size() != QSize(m_description.tileSize, m_description.tileSize))
        return std::nullopt; // without hashing the cells of a picture that cannot hold it
    if (m_cellsStale || m_cells.tileSize() != m_description.tileSize) {
        m_cells.rebuild(m_picture, grid());
        m_cellsStale = false;
    }
    return m_cells.find(m_picture, tile, turned, hash);
}

// Edits of single areas, undo and redo included, pass through here. `areas` must cover all pixels
// that `change` touches: bands, index, companions and the format check look at nothing else.
void Tileset::changePixels(const QList<QRect> &areas, const std::function<void()> &change)
{
    m_bands.finish(); // background work reads the pixels about to change
    // The bands recognise the picture by its cacheKey(), which changes with the pixels, so the key
    // has to be read before the change.
    qint64 keyBefore = m_picture.cacheKey();
    change();
    if (m_use == Use::Interactive)
        emit historyChanged();
    for (const QRect &area : areas) {
        if (area.isEmpty())
            continue;
        // Two lists for two purposes: m_unwritten is what the format check looks through,
        // m_changedSinceWrite is what the companions and shapes are renewed from.
        m_unwritten << area;
        m_changedSinceWrite << area;
        // A stale index is skipped, since its rebuild reads the whole picture anyway.
        if (!m_cellsStale)
            m_cells.update(m_picture, area);
        m_bands.changed(m_picture, keyBefore, area.top(), area.bottom());
        // The first area takes the bands from the old key to the present one. The pixels do not
        // change between the areas, so the following ones start from the present key.
        keyBefore = m_picture.cacheKey();
        emit changed(area);
    }
}

void Tileset::stampPixels(const QImage &tile, const QImage &tileIndices, const QRect &target, bool replace)
{
    if (replace)
        picture::replace(m_picture, tile, target);
    else
        picture::stamp(m_picture, tile, target);
    // Indices the tile brings are carried over, so a colour the palette holds twice can keep its
    // entry; without them the format has to find entries by colour.
    if (!tileIndices.isNull())
        m_format.takeTileIndices(tile, tileIndices, target);
}

// A change of some pixels as one step of the history named `name`; a run that stamps and
// writes once keeps no history.
void Tileset::changeAsStep(const QList<QRect> &areas, const QString &name, const std::function<void()> &change,
                           const TerrainsFollow &follow)
{
    // The count tells afterwards whether a step was really recorded. Comparing it is how the
    // callers avoid hanging their notes on an older step.
    const quint64 stepsBefore = m_history.recordedSteps();
    // Two wrappers lie around the change: changePixels() reports the areas, and inside it record()
    // runs the change itself so that it can keep the pixels and indices from before.
    changePixels(areas, [&] {
        if (m_use == Use::Batch)
            change();
        else
            m_history.record(m_picture, areas, name, change, &m_format.indices);
    });
    // Comes after the pixels have changed and gets the earlier count, from which it can tell
    // whether there is a new step.
    followTerrains(areas, follow, stepsBefore);
}

QRect Tileset::stamp(const QImage &tile, const QRect &target, int tileSize, const QImage &tileIndices,
                     const Origin &origin)
{
    const QRect area = stampArea(m_picture, tile, target);
    // A stamp wholly outside the picture leaves source links, pixels and history alone and is told
    // by the empty area.
    if (area.isEmpty())
        return {};
    linkSource(target, tileSize, origin.file);
    auto change = [&] { stampPixels(tile, tileIndices, target, origin.replace); };
    // The name uses the tile size the stamp was made with, which need not be the tileset's own.
    changeAsStep({area}, gridOfSize(tileSize).over(m_picture.size()).stampName(target.topLeft()), change);
    return area;
}

// Gives the palette indices under `area` with the present palette as colour table, so the piece
// can be stamped elsewhere with its entries kept. A null image means there is no plane that fits
// the picture.
QImage Tileset::ownIndices(const QRect &area) const
{
    const QImage &plane = m_format.indices;
    if (plane.format() != QImage::Format_Indexed8 || plane.size() != m_picture.size())
        return {};
    QImage cell = plane.copy(area);
    cell.setColorTable(QList<QRgb>(m_format.palette.begin(), m_format.palette.end()));
    return cell;
}

// Puts all the stamps into one step, so a single undo takes them back together. They are applied
// in list order; where two overlap, the later one lies on top.
QList<QRect> Tileset::stampAll(const QList<Placement> &stamps, const QString &name)
{
    QList<QRect> areas;
    for (const Placement &placed : stamps)
        if (const QRect area = stampArea(m_picture, placed.tile, placed.target); !area.isEmpty())
            areas << area;
    if (areas.isEmpty())
        return {};
    for (const Placement &placed : stamps)
        linkSource(placed.target, m_description.tileSize, placed.origin.file);
    auto change = [&] {
        for (const Placement &placed : stamps)
            stampPixels(placed.tile, placed.indices, placed.target, placed.origin.replace);
    };
    changeAsStep(areas, name, change);
    return areas;
}

// Undo passes the own steps done, redo the own steps undone. With two stamps made after another
// program's write, two undos run without a question and the third asks, since it would reach into
// the work from before.
bool Tileset::mayStepOverOtherChange(int ownSteps)
{
    // A step made after the other program's change touches only our own work.
    if (!m_historyBeforeOtherChange || ownSteps > 0)
        return true;
    if (!askToOverwrite())
        return false;
    m_historyBeforeOtherChange = false; // asked once for the steps made before it
    return true;
}

// A missing file or the version we know needs no question. The answer holds only as long as the
// caller keeps the write lock.
bool Tileset::mayOverwrite()
{
    const FileVersion onDisk = fileVersion(m_path);
    return !onDisk.exists || onDisk == m_version || askToOverwrite();
}

bool Tileset::askToOverwrite()
{
    const std::optional<bool> overwrite = environment().mayOverwrite(
        QStringLiteral("%1 wurde von einem anderen Programm geändert. Soll die Datei trotzdem überschrieben werden?")
            .arg(quoted(m_path)));
    // Three answers come back: yes, no, and none at all because no one can be asked. The last is
    // an error, so a run without a user ends with a message and not with a silent refusal.
    if (!overwrite)
        throw cannotWrite(m_path, QStringLiteral("Ein anderes Programm hat die Datei inzwischen geändert."));
    return *overwrite;
}

TilesetEnvironment &Tileset::environment()
{
    static TilesetEnvironment defaults; // no one to ask
    return m_environment ? *m_environment : defaults;
}

void Tileset::holdWriteLock(const QString &path)
{
    // Kept in the object, so the lock spans all the steps that follow until the document goes or
    // another lock replaces it.
    m_heldLock = std::make_unique<WriteLock>(path, m_lockWaitMs);
}

// Gives null while a lock is held for several steps; the caller just keeps the result to the end
// of its scope. With a lock of its own, the step must keep it from the version check to the last
// write.
std::unique_ptr<WriteLock> Tileset::lockForStep()
{
    return m_heldLock ? nullptr : std::make_unique<WriteLock>(m_path, m_lockWaitMs);
}

void Tileset::finishKilledWrite(const QString &path)
{
    // The journal is looked for without the lock first, so the usual case without one costs no
    // waiting.
    const QString journal = picture::journalBeside(path);
    if (!QFileInfo::exists(journal))
        return;
    // Under the lock, so a writer still between its renames is not finished twice.
    const std::unique_ptr<WriteLock> lock = m_heldLock ? nullptr : std::make_unique<WriteLock>(path, m_lockWaitMs);
    picture::completeJournal(journal);
}

// Writes picture and companions; the caller holds the lock. Returns what each companion held
// before and after, which the history needs to give the files back, or nothing when the user
// declined. `restored` are files an undo or redo gives back byte for byte.
std::optional<QList<StampHistory::FileBytes>> Tileset::writeLocked(const QList<FileChange> &restored)
{
    // Stands before the companions are worked out: a declined format must not leave any of them
    // prepared or written.
    if (!formatTakesChanges())
        return std::nullopt;
    // A new file's companions are read against the picture once it is there.
    const bool pictureThere = fileVersion(m_path).exists;
    // For a new file only the restored ones go along with the picture; the others are made in the
    // second round at the end.
    const std::optional<StepFiles> step = pictureThere ? filesBeside(m_picture.size(), showsPixelsOf(m_picture), restored)
                                                       : StepFiles{restored, {}, {}};
    if (!step)
        return std::nullopt; // the user kept a map that cannot follow
    QList<StampHistory::FileBytes> files;
    // A companion that is not there yet is noted with empty old bytes.
    for (const FileChange &change : step->changes) // what undo gives back, read before anything is written
        files.push_back({change.path, QFileInfo::exists(change.path) ? readPictureFile(change.path) : QByteArray(),
                         change.bytes});
    // The picture, its bands and its format stay untouched while another thread writes them.
    QStringList warnings = writeFiles([this](WorkMeter *meter) {
        return picture::pictureWriting(m_picture, m_path, &m_bands, meter, m_format);
    }, step->changes, environment().writeProgress());
    // Reached only when the write went through. If it throws, the areas stay listed and the next
    // write checks them again.
    m_unwritten.clear();
    m_version = fileVersion(m_path);
    // The flag is dropped together with the warning, so the loss of the animation is told once and
    // not at each save.
    if (std::exchange(m_format.animated, false))
        warnings << QStringLiteral("%1 war ein animiertes PNG; gespeichert wurde nur das Bild, das Programme ohne "
                                   "Animation zeigen. Die Animation ist nicht mehr in der Datei.")
                        .arg(quoted(m_path));
    finishWrite(m_picture.size(), *step, warnings);
    // The picture is on disk now, so the companions can be held against it. They are written on
    // their own, and their bytes are not part of the returned list.
    if (!pictureThere) {
        if (const std::optional<StepFiles> companions = filesBeside(m_picture.size(), showsPixelsOf(m_picture), {}))
            finishWrite(m_picture.size(), *companions, writeFiles({}, companions->changes, {}));
    }
    return files;
}

namespace {

QString notAdjusted(const QString &file, const UserError &error)
{
    return QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(file), error.message());
}

bool changesPath(const QList<FileChange> &changes, const QString &path)
{
    return std::any_of(changes.begin(), changes.end(), [&path](const FileChange &file) { return file.path == path; });
}

// `change` in `changes`: it replaces the one of the same path, so each file is written once.
void putChange(QList<FileChange> &changes, const FileChange &change)
{
    // A second change of a path takes over the first one's place, so the order of the list stays.
    const auto same = std::find_if(changes.begin(), changes.end(),
                                   [&change](const FileChange &file) { return file.path == change.path; });
    if (same != changes.end())
        same->bytes = change.bytes;
    else
        changes << change;
}

} // namespace

// What refers to the tiles is rewritten first, on the files as they are; the companions then
// keep the grid of the Tiled and Godot files beside the picture current on those bytes.
std::optional<Tileset::StepFiles> Tileset::filesBeside(QSize size, const ShowsPixels &shows,
                                                       const QList<FileChange> &restored, bool follow)
{
    // Starts from the restored files, and what is worked out below for the same paths is dropped.
    // An undo would otherwise write bytes that differ from the ones the step had noted.
    StepFiles step{restored, {}, {}};
    // With `follow` off there is always a result; with it on, nothing comes back when the user
    // refuses to leave a file behind.
    const std::optional<FollowedReferences> followed = follow ? followedReferences(size) : FollowedReferences{};
    if (!followed)
        return std::nullopt;
    QList<FileChange> pending; // what the step's files become before the companions are kept current
    for (const FileChange &change : followed->changes)
        if (!changesPath(restored, change.path))
            pending << change;
    step.warnings += followed->warnings;
    step.notes += followed->notes;
    // Has to run before the companions are brought up to date: it fills in the shapes and marks
    // the cells whose shapes they are to take over.
    remakeShapes(size);
    DescribedPicture described{m_path, size, PictureChange{m_writtenSize, m_changedSinceWrite}, shows};
    // The companions are built on these not yet written bytes; read from disk they would lose the
    // renumbering just worked out.
    described.pending = pending;
    const KeptCurrent kept = keepCompanionsCurrent(described, m_description, [this](const QString &question) {
        return environment().mayChangeTileSize(question);
    });
    // A companion that was both renumbered and brought up to date is written once, with the later
    // bytes, which already contain the earlier change.
    for (const FileChange &change : kept.changes)
        putChange(pending, change);
    for (const FileChange &change : std::as_const(pending))
        if (!changesPath(restored, change.path))
            step.changes << change;
    step.warnings += kept.warnings;
    addSourceList(step);
    return step;
}

// Whole cells before and after: what refers to a tile follows it when they differ or moved.
// A reload takes the other program's size, so it follows nothing.
std::optional<FollowedReferences> Tileset::followedReferences(QSize size)
{
    const int tile = m_description.tileSize;
    // An empty written size belongs to a new file, where nothing can refer to tiles yet.
    if (tile <= 0 || m_writtenSize.isEmpty())
        return FollowedReferences{};
    // Whole cells count, not pixels. Widening a picture of 48-pixel tiles without gaps from 384 to
    // 432 makes 9 columns out of 8, so the tile at (0, 1) turns from number 8 into 9 and what
    // names it has to follow.
    const TileGrid before = grid().over(m_writtenSize), now = grid().over(size);
    const QSize oldCells(before.columns(), before.rows());
    const QSize newCells(now.columns(), now.rows());
    if (oldCells == newCells && m_cellChanges.isEmpty())
        return FollowedReferences{};
    const TileRenumbering renumbering(oldCells, newCells, m_cellChanges);
    if (!renumbering.changesTiles() && !renumbering.changesCells())
        return FollowedReferences{};
    FollowOptions options = environment().followOptions();
    options.tileSize = tile;
    options.margin = m_description.margin;
    options.spacing = m_description.spacing;
    // Each round leaves out one more file the user agreed to leave behind. The loop ends when the
    // rest can follow, when the user stops, or when no one answers and the error goes on to the
    // caller.
    for (;;) {
        try {
            return m_follow(m_path, renumbering, options);
        } catch (const UnfollowedReference &stop) {
            const std::optional<bool> leave = environment().mayLeaveUnfollowed(
                QStringLiteral("%1\n\n%2 zeigt danach andere Kacheln. Trotzdem %3?")
                    .arg(stop.message(), quoted(QFileInfo(stop.path()).fileName()), m_stepVerb));
            if (!leave)
                throw;
            if (!*leave)
                return std::nullopt;
            options.leftAlone << stop.path();
        }
    }
}

// Writes the picture, if there is one, and the changes as one group under one journal. With
// nothing to write it returns without making a journal.
QStringList Tileset::writeFiles(const PictureWriting &picture, const QList<FileChange> &changes,
                                const Progress &progress, const QString &journalOf)
{
    auto meter = std::make_shared<WorkMeter>();
    QList<picture::FileWriting> files;
    if (picture)
        files << picture(meter.get());
    // The writers refer to the bytes in `changes` and do not copy them, so the list has to live
    // until the write is over. A write that takes fewer bytes than there are counts as failed.
    for (const FileChange &change : changes)
        files << picture::FileWriting{change.path, [&change](QIODevice &device, QString &) {
                                          return device.write(change.bytes) == change.bytes.size();
                                      }};
    if (files.isEmpty())
        return {};
    // The journal lies beside the file the group belongs to, the export's own path for an export.
    // finishKilledWrite() looks for it there when that path is used again.
    const QString journal = picture::journalBeside(journalOf.isEmpty() ? m_path : journalOf);
    return runReporting<QStringList>([&] { return picture::writeTogether(files, journal); }, progress, false, meter);
}

// Called with the result of a write that went through: from here on the files count as showing the
// present picture. After a failure it is not reached, so the lists stay for the next attempt.
void Tileset::finishWrite(QSize size, const StepFiles &step, const QStringList &warnings)
{
    m_writtenSize = size;
    m_changedSinceWrite.clear();
    m_cellChanges.clear();
    // The marks hold for one write. Left standing, they would make the next write replace parts of
    // the companions that were edited since.
    m_description.remade.clear();
    m_description.generated.clear();
    if (step.sourceList) {
        m_sourcesChanged = false;
        followSources();
    }
    // Messages go out last, when the bookkeeping is finished, so a receiver that reacts with
    // another change finds a settled state.
    for (const QString &message : warnings + step.warnings)
        emit warning(message);
    for (const QString &note : step.notes)
        emit noted(note);
}

namespace {

// The first few colours as #RRGGBB, or #RRGGBBAA where they are not opaque.
QString colourNames(const std::vector<QRgb> &colours)
{
    QStringList names;
    for (size_t i = 0; i < colours.size() && i < 4; ++i) {
        const QRgb c = colours[i];
        // Two hex digits per part, padded with 0. Red 255, green 0, blue 128 with alpha 64 becomes
        // #FF008040, the same colour opaque #FF0080.
        QString name = QStringLiteral("#%1%2%3").arg(qRed(c), 2, 16, QLatin1Char('0')).arg(qGreen(c), 2, 16, QLatin1Char('0')).arg(qBlue(c), 2, 16, QLatin1Char('0'));
        if (qAlpha(c) != 255)
            name += QStringLiteral("%1").arg(qAlpha(c), 2, 16, QLatin1Char('0'));
        names << name.toUpper();
    }
    if (colours.size() > 4)
        names << QStringLiteral("…");
    return names.join(QStringLiteral(", "));
}

// The verb after "1 Farbe, die" or "3 Farben, die".
QString standOrStands(const std::vector<QRgb> &colours)
{
    return colours.size() == 1 ? QStringLiteral("steht") : QStringLiteral("stehen");
}

} // namespace

// Looks only at the areas not yet written, as the rest came from the file or passed at an earlier
// write. False means the user declined; what no format change can solve throws. `changedFormat` is
// set only when the picture fits in the end.
bool Tileset::formatTakesChanges(bool *changedFormat)
{
    const std::optional<bool> changed = fitFormat(m_format, m_picture, m_unwritten, m_path);
    if (!changed)
        return false;
    if (changedFormat)
        *changedFormat = *changed;
    if (*changed)
        emit formatChanged();
    return true;
}

// Works on the format it is given, the tileset's own or an export's copy. The result is false when
// nothing had to change, true when the format was changed, and empty when the user declined; a
// change is made only after the consent.
std::optional<bool> Tileset::fitFormat(codec::ColourFormat &format, const QImage &picture, const QList<QRect> &areas,
                                       const QString &path)
{
    using Need = codec::FormatFit::Need;
    const codec::FormatFit fit = codec::fitOf(format, picture, areas);
    const QString name = quoted(path);
    switch (fit.need) {
    case Need::Nothing:
        return false;
    // No question here, as there is nothing to agree to: with 4 bits a palette holds at most 1 <<
    // 4 = 16 entries.
    case Need::PaletteFull:
        throw cannotWrite(path, QStringLiteral("Die Kachel bringt %1, die nicht in der Palette %2 (%3). Die Palette "
                                               "hat %4 und bräuchte %5, bei %6 Bit fasst sie aber höchstens %7. Es "
                                               "wurde nichts gestempelt.")
                                    .arg(codec::colourCount(qsizetype(fit.colours.size())), standOrStands(fit.colours),
                                         colourNames(fit.colours), codec::colourCount(qsizetype(format.palette.size())))
                                    .arg(format.palette.size() + fit.colours.size())
                                    .arg(format.depth)
                                    .arg(1 << format.depth));
    case Need::ExtendPalette:
        if (!askFormat(FormatChange::ExtendPalette,
                       QStringLiteral("Die Kachel hat %1, die nicht in der Palette des Tilesets %2 %3 (%4).")
                           .arg(codec::colourCount(qsizetype(fit.colours.size())), name, standOrStands(fit.colours),
                                colourNames(fit.colours)),
                       QStringLiteral("Palette erweitern?"), path))
            return std::nullopt;
        format.extendPalette(fit.colours);
        break;
    case Need::MoreGreyLevels:
        if (!askFormat(FormatChange::MoreGreyLevels,
                       QStringLiteral("%1 ist ein Graustufenbild mit %2 Bit; die Kachel bringt Graustufen hinein, die "
                                      "es nicht fasst. Dafür müsste es als Graustufenbild mit 8 Bit gespeichert werden.")
                           .arg(name)
                           .arg(format.depth),
                       QStringLiteral("Mit 8 Bit speichern?"), path))
            return std::nullopt;
        format.becomeEightBitGrey();
        break;
    case Need::TrueColour:
        if (!askFormat(FormatChange::TrueColour,
                       QStringLiteral("%1 ist ein Graustufenbild; die Kachel bringt Farben hinein, die es nicht fasst. "
                                      "Dafür müsste es als Farbbild gespeichert werden.")
                           .arg(name),
                       QStringLiteral("Als Farbbild speichern?"), path))
            return std::nullopt;
        format.becomeTrueColour();
        break;
    case Need::EightBits:
        if (!askFormat(FormatChange::EightBits,
                       QStringLiteral("%1 hat 16 Bit je Kanal; speichern lässt es sich nur mit 8 statt 16 Bit je "
                                      "Kanal.")
                           .arg(name),
                       QStringLiteral("Mit 8 Bit speichern?"), path))
            return std::nullopt;
        format.becomeTrueColour();
        break;
    }
    return true;
}

bool Tileset::askFormat(FormatChange change, const QString &reason, const QString &question, const QString &path)
{
    const std::optional<bool> answer
        = environment().mayChangeFormat(change, reason, QStringLiteral("%1 %2").arg(reason, question));
    // The reason doubles as the error text when no one can be asked, so a run without a user says
    // why the file was not written.
    if (!answer)
        throw cannotWrite(path, reason);
    return *answer;
}

// Does everything for an export short of writing: checks, picture and colour format. An empty
// result means the user declined a format change; whatever else is in the way throws.
std::optional<Tileset::Exported> Tileset::exportFor(const QString &path, const ExportSettings &settings)
{
    checkSavable(path);
    const QFileInfo target(path);
    // The paths are compared as written and with links resolved. canonicalFilePath() is empty for
    // a missing file, so the target has to exist first: two missing files would otherwise seem the
    // same.
    if (target.absoluteFilePath() == QFileInfo(m_path).absoluteFilePath()
        || (target.exists() && target.canonicalFilePath() == QFileInfo(m_path).canonicalFilePath()))
        throw cannotWrite(path, QStringLiteral("Das ist die Tileset-Datei selbst; ein Export schreibt eine Datei "
                                               "neben ihr."));
    // Said now in the system's words, before the tileset is written in the same run.
    picture::checkCanCreateIn(target.absolutePath(), path);
    const TileGrid cells = grid();
    if (cells.columns() == 0 || cells.rows() == 0)
        throw cannotWrite(path, QStringLiteral("Das Tileset hat keine ganze Kachel von %1 Pixeln.").arg(m_description.tileSize));
    const QSize size = exportedSize(cells, settings);
    codec::checkSize(size.width(), size.height(), quoted(path)); // the limits every picture keeps
    Exported exported{exportedPicture(m_picture, cells, settings), {}};
    if (exported.picture.isNull())
        throw cannotWrite(path, QStringLiteral("Für das Bild ist nicht genug Speicher frei."));
    // The tileset's own colour format where the export is of its kind, its indices laid out alike.
    if (QFileInfo(path).suffix().compare(QFileInfo(m_path).suffix(), Qt::CaseInsensitive) == 0) {
        // A copy, so fitting it below does not alter the tileset's own format. The index plane
        // goes through the same layout as the picture, or the entries would belong to other
        // pixels.
        exported.format = m_format;
        if (!exported.format.indices.isNull())
            exported.format.indices = exportedPicture(exported.format.indices, cells, settings);
    }
    // The whole picture is new in its file, so all of it is checked and not just changed areas.
    if (!fitFormat(exported.format, exported.picture, {exported.picture.rect()}, path))
        return std::nullopt;
    return exported;
}

bool Tileset::checkExport(const QString &path, const ExportSettings &settings)
{
    // Prepares the complete export and throws it away, so it can ask the same questions and throw
    // the same errors as exportTo().
    return exportFor(path, settings).has_value();
}

void Tileset::exportTo(const QString &path, const ExportSettings &settings)
{
    const std::optional<Exported> prepared = exportFor(path, settings);
    if (!prepared)
        return;
    const QImage &exported = prepared->picture;
    const codec::ColourFormat &format = prepared->format;
    finishKilledWrite(path);
    // Read before the write replaces the file. Without an earlier export the size is invalid.
    const QSize previousExport = QImageReader(path).size(); // the cells its Godot TileSet knows
    QStringList companionWarnings;
    const QList<FileChange> companions =
        exportCompanions(path, exported, previousExport, settings, companionWarnings);
    // The picture and its companions together: a failure leaves every old file as it was.
    const QStringList written = writeFiles(
        [&](WorkMeter *meter) { return picture::pictureWriting(exported, path, nullptr, meter, format); }, companions,
        environment().writeProgress(), path);
    for (const QString &message : written + companionWarnings)
        emit warning(message);
}

QList<FileChange> Tileset::exportCompanions(const QString &path, const QImage &exported, QSize previousExport,
                                            const ExportSettings &settings, QStringList &warnings)
{
    // The export's cells before, the export itself rewritten: only cells beyond them are new.
    const DescribedPicture picture{path, exported.size(), PictureChange{previousExport, {}}, showsPixelsOf(exported)};
    const TilesetDescription description = settings.describing(m_description);
    // One Tiled file always: the form there is (the JSON form where both are), else the first.
    QString tiled, firstTiled;
    QList<std::pair<const CompanionFormat *, QString>> files;
    for (const CompanionFormat *format : companionFormats()) {
        const QString file = besidePicture(path, format->suffix());
        if (format->optionalBesideExport()) {
            if (settings.companions.contains(format->suffix()))
                files.push_back({format, file});
            continue;
        }
        if (firstTiled.isEmpty())
            firstTiled = file;
        // Existing files overwrite one another here, so the last one in the order of the formats
        // is the one kept up.
        if (QFileInfo::exists(file))
            tiled = file;
    }
    if (tiled.isEmpty())
        tiled = firstTiled;
    files.prepend({companionFormatOf(tiled), tiled});
    QList<FileChange> changes;
    for (const auto &[format, file] : files) {
        // Each companion is tried on its own: one that cannot be read or made becomes a warning,
        // and the picture and the others are still written.
        try {
            // Anything but a file in its place is not read: the write fails, and with it the export.
            const CompanionBytes written = QFileInfo(file).isFile() ? format->updated(file, picture, description, true)
                                                                    : format->created(file, picture, description);
            warnings += written.warnings;
            QByteArray bytes = written.bytes;
            if (file == tiled)
                bytes = withOwnTileData(file, bytes, warnings);
            // Null bytes mean there is nothing to write for this file.
            if (!bytes.isNull())
                changes.push_back({file, bytes});
        } catch (const UserError &error) {
            warnings << notAdjusted(file, error);
        }
    }
    return changes;
}

QByteArray Tileset::withOwnTileData(const QString &exportTiled, const QByteArray &bytes, QStringList &warnings) const
{
    // The tile data of the tileset's own .tsx, renumbered for the export's columns.
    const QString own = besidePicture(m_path, QStringLiteral("tsx"));
    // Without a file of its own beside the tileset there is no tile data to carry, and the
    // export's bytes go out as they are. An error below has the same result plus a warning.
    if (!QFileInfo(own).isFile())
        return bytes;
    try {
        const QByteArray carried = carryTileData(own, m_path, grid(), exportTiled, bytes);
        return carried.isNull() ? bytes : carried;
    } catch (const UserError &error) {
        warnings << notAdjusted(exportTiled, error);
        return bytes;
    }
}

// Withdraws a change that was refused before it was written, so memory matches the file again. In
// a batch run there is no history to take it back from, and the change stays.
void Tileset::takeBackLastStep()
{
    if (m_use == Use::Batch || !m_history.canUndo())
        return;
    // Comes first because it reads the step that historyUndo() then moves past.
    if (const std::optional<Animations> before = m_history.undoAnimations())
        takeAnimations(*before, animations());
    changePixels(m_history.undoAreas(), [this] { historyUndo(); });
    // The user turned this step down, so it must not come back as a redo.
    m_history.forgetRedo();
    emit historyChanged();
}

void Tileset::setCollision(const std::optional<CollisionSettings> &settings)
{
    // Switching collision on makes the shapes of all tiles, unless the companions already hold
    // shapes of ours; those are then renewed only where the picture changes.
    if (settings && !m_collision)
        m_remakeAllShapes = !companionsHoldOwnShapes(m_path);
    m_collision = settings;
}

void Tileset::writeShapes()
{
    if (!m_collision)
        return;
    m_remakeAllShapes = true;
    const std::unique_ptr<WriteLock> lock = lockForStep();
    // The picture is not written here: what refers to its tiles follows at its own write.
    const std::optional<StepFiles> step = filesBeside(m_picture.size(), showsPixelsOf(m_picture), {}, false);
    finishWrite(m_picture.size(), *step, writeFiles({}, step->changes, {}));
}

void Tileset::remakeShapes(QSize pictureSize)
{
    // Shapes are read from pixels, so a restamp without a picture in memory, or with one of
    // another size, leaves them alone.
    if (!m_collision || m_picture.isNull() || m_picture.size() != pictureSize || m_description.tileSize <= 0)
        return;
    const TileGrid grid = this->grid(), written = grid.over(m_writtenSize);
    const int columns = grid.columns(), rows = grid.rows();
    const int oldColumns = written.columns(), oldRows = written.rows();
    QSet<QPoint> cells;
    // Beyond a full remake, only cells the file did not have yet are taken: going from 8 × 4 to 9
    // × 4 cells, these are the four of column 8.
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (m_remakeAllShapes || column >= oldColumns || row >= oldRows)
                cells.insert({column, row});
    for (const QRect &area : std::as_const(m_changedSinceWrite)) {
        // An area can begin in the margin, which cellAt() counts as cell -1, or end in a partial
        // cell at the edge. The limits in the loops keep such cells out.
        const QPoint first = grid.cellAt(area.topLeft()), last = grid.cellAt(area.bottomRight());
        for (int row = std::max(0, first.y()); row <= std::min(rows - 1, last.y()); ++row)
            for (int column = std::max(0, first.x()); column <= std::min(columns - 1, last.x()); ++column)
                cells.insert({column, row});
    }
    for (const QPoint &cell : std::as_const(cells)) {
        std::vector<CollisionShape> shapes = collisionShapes(m_picture, grid.cellRect(cell),
                                                             m_collision->mode, m_collision->threshold);
        if (shapes.empty())
            m_description.tiles[cell].shapes.clear();
        else
            m_description.tiles[cell].shapes = std::move(shapes);
    }
    // Cells without a shape are marked as well; only so does a companion drop the shape an earlier
    // picture had there.
    m_description.remade[OwnedPart::Shapes] = cells;
    m_remakeAllShapes = false;
}

bool Tileset::createCompanion(const CompanionFormat &format, const QString &path, Existing existing)
{
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        throw cannotWrite(path, QStringLiteral("Das Tileset ist noch nicht gespeichert („Neu“ oder „Pfad“, "
                                               "dann „Save“)."));
    // exists() follows links and is false for one whose target is missing, so the link itself is
    // asked for too. It is somebody's file name and must not be replaced.
    if (existing == Existing::Keep && (QFileInfo::exists(path) || QFileInfo(path).isSymLink()))
        return false;
    // After a restamp of bands alone no picture is in memory, but the file's size is known.
    const QSize size = m_picture.isNull() ? m_writtenSize : m_picture.size();
    // A new file gets the shapes of every tile; the others keep theirs.
    const bool remakeAll = std::exchange(m_remakeAllShapes, true);
    const QList<QRect> changed = std::exchange(m_changedSinceWrite, {});
    remakeShapes(size);
    m_remakeAllShapes = remakeAll && m_collision;
    m_changedSinceWrite = changed;
    // And every animation.
    for (auto tile = m_description.tiles.cbegin(); tile != m_description.tiles.cend(); ++tile)
        if (!tile->animation.isEmpty())
            m_description.remade[OwnedPart::Animation].insert(tile.key());
    m_description.generated = m_terrainsMade; // a new file gets every set made here
    // The terrains, animations and shapes marked above go into this file alone; the marks are
    // cleared afterwards so that the next write does not force them into the others.
    const CompanionBytes created = format.created(path, DescribedPicture{m_path, size, {}, showsPixelsOf(m_picture)}, m_description);
    m_description.remade.clear();
    m_description.generated.clear();
    for (const QString &message : writeBytes(path, created.bytes) + created.warnings)
        emit warning(message);
    return true;
}

std::optional<CompanionTileSize> Tileset::tileSizeBeside(const QString &picturePath)
{
    // The qualified name reaches the free function; without it the method would call itself.
    return document::tileSizeBeside(picturePath);
}

// The picture in memory is written whole, whatever happened to the file before: a failed or
// declined write leaves it behind, and the next one catches up.
bool Tileset::write()
{
    checkSavable(m_path);
    // Checked under the lock, so no other writer can land between the check and the rename.
    const std::unique_ptr<WriteLock> lock = lockForStep();
    if (!mayOverwrite())
        return false;
    return writeLocked().has_value();
}

// Nothing comes back when the user declined. An empty area means the tile lay outside the picture,
// though the file was written.
std::optional<QRect> Tileset::stampAndWrite(const QImage &tile, const QRect &target, int tileSize,
                                            const QImage &tileIndices, const Origin &origin)
{
    QRect area;
    if (!writeLocalChange(QStringLiteral("Neu einlesen und dann stempeln"),
                          [&] { area = stamp(tile, target, tileSize, tileIndices, origin); }))
        return std::nullopt;
    return area;
}

bool Tileset::stampAllAndWrite(const QList<Placement> &stamps, const QString &name)
{
    return writeLocalChange(QStringLiteral("Neu einlesen und dann stempeln"), [&] { stampAll(stamps, name); });
}

// Lays each group out as a row of cells from `start` on, stamps all frames as one step and records
// the animations in the descriptions. The returned cells are those of the first frames, in the
// order of the groups.
std::vector<QPoint> Tileset::stampAnimations(const std::vector<AnimatedTile> &groups, QPoint start, const QString &name)
{
    const Animations before = animations();
    const quint64 stepsBefore = m_history.recordedSteps();
    const int size = m_description.tileSize;
    const int columns = size > 0 ? m_picture.width() / size : 0, rows = size > 0 ? m_picture.height() / size : 0;
    std::vector<Animation> laidOut;
    for (const AnimatedTile &group : groups) {
        Animation animation{group.name, {}};
        // Only the number of frames matters for the layout, so they go in without a file.
        for (const Frame &frame : group.frames)
            animation.frames.push_back({QString(), 0, frame.milliseconds});
        laidOut.push_back(animation);
    }
    const std::vector<QPoint> cells = layOutAnimations(columns, start, laidOut);
    QList<Placement> placements;
    for (size_t i = 0; i < groups.size(); ++i) {
        // Thrown while the placements are still being collected, so a group without room leaves
        // pixels and animations as they were.
        if (cells[i].y() >= rows)
            throw UserError(QStringLiteral("%1 hat keinen Platz mehr für %2: Die Zeile %3 liegt unter den %4 Zeilen des "
                                           "Tilesets.")
                                .arg(quoted(m_path), quoted(groups[i].name))
                                .arg(cells[i].y())
                                .arg(rows));
        for (qsizetype k = 0; k < groups[i].frames.size(); ++k) {
            const Frame &frame = groups[i].frames[k];
            placements.append({frame.tile, QRect((cells[i] + QPoint(int(k), 0)) * size, QSize(size, size)), frame.indices});
        }
    }
    stampAll(placements, name);
    QSet<QPoint> &remade = m_description.remade[OwnedPart::Animation];
    for (size_t i = 0; i < groups.size(); ++i) {
        QList<TileData::Frame> animation;
        // A group with a single frame gets an empty list: it is stamped as a plain tile without an
        // animation.
        for (qsizetype k = 0; groups[i].frames.size() > 1 && k < groups[i].frames.size(); ++k)
            animation.append({cells[i] + QPoint(int(k), 0), groups[i].frames[k].milliseconds});
        // A frame's cell is no animation of its own any more.
        for (qsizetype k = 1; k < groups[i].frames.size(); ++k)
            if (const QPoint cell = cells[i] + QPoint(int(k), 0); !m_description.tiles.value(cell).animation.isEmpty()) {
                m_description.tiles[cell].animation.clear();
                remade.insert(cell);
            }
        // The second condition is for a plain tile put where an animation began: the old one has
        // to be emptied and its cell marked, or the companions would keep it.
        if (!animation.isEmpty() || !m_description.tiles.value(cells[i]).animation.isEmpty()) {
            m_description.tiles[cells[i]].animation = animation;
            remade.insert(cells[i]);
        }
    }
    // Only a newly recorded step takes the animations along. Without one, as in a batch run, the
    // note would end up on an older step or on none.
    if (m_history.recordedSteps() != stepsBefore)
        m_history.noteAnimations(before, animations());
    emit tileDataChanged();
    return cells;
}

namespace {

using PictureOf = std::function<std::pair<QImage, QImage>(const QString &path)>;

// An animation's frames with their pixels, a strip's tiles cut out.
Tileset::AnimatedTile framePictures(const Animation &animation, int tileSize, const PictureOf &pictureOf)
{
    Tileset::AnimatedTile group{animation.name, {}};
    for (const AnimationFrame &frame : animation.frames) {
        const auto [picture, indices] = pictureOf(frame.path);
        // A picture longer than one tile is a strip with its tiles side by side. Its tile 2 with a
        // size of 48 is cut from x = 96; any other picture is taken whole.
        if (stripLength(picture.size(), tileSize) > 1) {
            const QRect cell(frame.tile * tileSize, 0, tileSize, tileSize);
            group.frames.append({picture.copy(cell), indices.isNull() ? QImage() : indices.copy(cell), frame.duration});
        } else {
            group.frames.append({picture, indices, frame.duration});
        }
    }
    return group;
}

} // namespace

std::vector<Tileset::AnimatedTile> Tileset::animatedTiles(const QStringList &paths, int duration, int tileSize,
                                                          const std::function<std::pair<QImage, QImage>(const QString &path)> &pictureOf)
{
    // Asks for the picture just to learn its length, and framePictures() asks again for each
    // frame, so pictureOf runs several times for one path and pays off when it remembers what it
    // loaded.
    const auto strip = [&](const QString &path) { return stripLength(pictureOf(path).first.size(), tileSize); };
    std::vector<AnimatedTile> groups;
    for (const Animation &animation : groupFrames(paths, duration, strip))
        groups.push_back(framePictures(animation, tileSize, pictureOf));
    return groups;
}

Tileset::AnimatedTile Tileset::animatedTileInOrder(const QStringList &paths, int duration, int tileSize,
                                                   const std::function<std::pair<QImage, QImage>(const QString &path)> &pictureOf)
{
    const auto strip = [&](const QString &path) { return stripLength(pictureOf(path).first.size(), tileSize); };
    return framePictures(framesInOrder(paths, duration, strip), tileSize, pictureOf);
}

std::optional<std::vector<QPoint>> Tileset::stampAnimationsAndWrite(const std::vector<AnimatedTile> &groups, QPoint start,
                                                                    const QString &name)
{
    std::vector<QPoint> cells;
    if (!writeLocalChange(QStringLiteral("Neu einlesen und dann stempeln"),
                          [&] { cells = stampAnimations(groups, start, name); }))
        return std::nullopt;
    return cells;
}

// Runs `change` and writes the result as one step. False means the user stopped it, and where
// there is a history the change is taken back. An error while preparing or writing throws but
// leaves the change in memory, except when the format cannot take it.
bool Tileset::writeLocalChange(const QString &rereadAnswer, const std::function<void()> &change)
{
    bool made = false;
    // The flag makes the change run once, whichever path gets there first: the regular call below
    // or the one in the catch block.
    auto make = [&] {
        if (!std::exchange(made, true))
            change();
    };
    try {
        checkSavable(m_path);
        // Checked under the lock, so no other writer can land between the check and the rename.
        const std::unique_ptr<WriteLock> lock = lockForStep();
        const FileVersion onDisk = fileVersion(m_path);
        if (onDisk.exists && onDisk != m_version) {
            const QString question = QStringLiteral("%1 wurde von einem anderen Programm geändert.").arg(quoted(m_path));
            // Without an answer about the conflict the plain overwrite question is put, which
            // throws if no one answers that either.
            const std::optional<Conflict> asked = environment().conflict(question, rereadAnswer);
            const Conflict answer = asked ? *asked : askToOverwrite() ? Conflict::Overwrite : Conflict::Cancel;
            if (answer == Conflict::Cancel)
                return false;
            if (answer == Conflict::Reread) {
                // The counts that cover our picture now, so it only grows.
                const TileGrid cells = grid();
                Opened opened = readExtended(m_path, cells, cells.rows(), cells.columns(), environment().writeProgress());
                const qint64 rows = opened.rows, columns = opened.columns;
                // Only the picture is exchanged here; the change has not run yet and is then made
                // on the other program's pixels. The known version becomes the one on disk, so the
                // write does not ask again.
                takeOtherProgramsPicture(std::move(opened), onDisk);
                emit reread(rows, columns);
            }
        }
        // Counted after the possible reread, since that may shorten or clear the history.
        const quint64 stepsBefore = m_history.recordedSteps();
        const qsizetype cellChangesBefore = m_cellChanges.size();
        // Besides the pixels, the cell change noted by a move has to go, or the next write would
        // renumber references for a move that did not happen.
        auto takeBack = [&] {
            takeBackLastStep();
            if (m_use == Use::Interactive)
                m_cellChanges.resize(cellChangesBefore);
        };
        make();
        // A change the file's format cannot take, or that the user does not let change it,
        // is not made at all; a write that fails leaves it in memory.
        bool fits = false;
        bool formatChanged = false;
        // Copied before the check, which changes the format in place once the user agrees.
        const codec::ColourFormat formatBefore = m_format;
        try {
            fits = formatTakesChanges(&formatChanged);
        } catch (const UserError &) {
            // Takes the change back before the error goes on. As `made` is already true, the catch
            // block below does not make it again.
            takeBack();
            throw;
        }
        if (!fits) {
            takeBack();
            return false;
        }
        // Undo gives the file back the format it had before the step.
        if (formatChanged && m_history.recordedSteps() != stepsBefore)
            m_history.noteFormatChange(formatBefore, m_format);
        // Checks the format a second time, but it was fitted just above, so no further question
        // comes from it.
        const std::optional<QList<StampHistory::FileBytes>> files = writeLocked();
        if (!files) { // the user kept a map that cannot follow
            takeBack();
            return false;
        }
        if (m_history.recordedSteps() != stepsBefore) {
            // The companions' old and new bytes go with the step, so an undo gives those files
            // back as they were.
            m_history.noteFiles(*files);
            ++m_ownStepsDone;
            m_ownStepsUndone = 0; // a new step ends what could be redone
        }
    } catch (const UserError &) {
        make(); // in memory all the same: the next write catches up
        throw;
    }
    return true;
}

// Steps back in memory and on disk together. If the write is declined, writeStep() runs the
// opposite closure and the history stands where it was.
bool Tileset::undo()
{
    if (!m_history.canUndo() || !mayStepOverOtherChange(m_ownStepsDone))
        return false;
    // Prepared before the step runs: the undo getters describe the step on top, and historyUndo()
    // moves the history past it.
    const AnimationsStep animationsBack = animationsStep(m_history.undoAnimations());
    if (!writeStep(m_history.undoAreas(), m_history.undoFormat(), m_history.undoFiles(),
                   [&] {
                       historyUndo();
                       animationsBack.make();
                   },
                   [&] {
                       historyRedo();
                       animationsBack.back();
                   }))
        return false;
    // The step moves from one counter to the other, so a redo of it counts as our own work and
    // asks no question.
    if (m_ownStepsDone > 0) {
        --m_ownStepsDone;
        ++m_ownStepsUndone;
    }
    return true;
}

bool Tileset::redo()
{
    if (!m_history.canRedo() || !mayStepOverOtherChange(m_ownStepsUndone))
        return false;
    // The mirror of undo(): here the redo getters have to be read before historyRedo() moves on,
    // and the closures change places.
    const AnimationsStep animationsAgain = animationsStep(m_history.redoAnimations());
    if (!writeStep(m_history.redoAreas(), m_history.redoFormat(), m_history.redoFiles(),
                   [&] {
                       historyRedo();
                       animationsAgain.make();
                   },
                   [&] {
                       historyUndo();
                       animationsAgain.back();
                   }))
        return false;
    if (m_ownStepsUndone > 0) {
        --m_ownStepsUndone;
        ++m_ownStepsDone;
    }
    return true;
}

// Swaps or moves a tile and writes it. The cell change is noted in memory by rearrangePixels();
// maps and other files that refer to the tiles follow during the write.
bool Tileset::rearrange(const QRect &from, const QRect &to, Rearrangement how)
{
    const QString rereadAnswer = how == Rearrangement::Swap ? QStringLiteral("Neu einlesen und dann tauschen")
                                                            : QStringLiteral("Neu einlesen und dann verschieben");
    // The verb ends up in the question followedReferences() asks during the write. The guard puts
    // the usual one back on each way out, exceptions included.
    m_stepVerb = how == Rearrangement::Swap ? QStringLiteral("tauschen") : QStringLiteral("verschieben");
    const auto plainVerb = qScopeGuard([this] { m_stepVerb = QStringLiteral("speichern"); });
    const quint64 stepsBefore = m_history.recordedSteps();
    if (!writeLocalChange(rereadAnswer, [&] { rearrangePixels(from, to, how); }))
        return false;
    rereadAnimations(); // as the companions renumbered their frames
    // rearrangePixels() noted the animations as renumbered in memory. The step keeps its old
    // state, but the new one is replaced by what was read from the files, so a redo brings back
    // just that.
    if (const std::optional<Animations> before = m_history.undoAnimations(); before && m_history.recordedSteps() != stepsBefore)
        m_history.noteAnimations(*before, animations());
    return true;
}

void Tileset::rearrangePixels(const QRect &from, const QRect &to, Rearrangement how)
{
    const TileGrid grid = gridOfSize(from.width()).over(m_picture.size());
    const QString name = (how == Rearrangement::Swap ? QStringLiteral("Zellen tauschen: %1 ↔ %2")
                                                     : QStringLiteral("Zelle verschieben: %1 → %2"))
                             .arg(TileGrid::cellName(grid.cellAt(from.topLeft())),
                                  TileGrid::cellName(grid.cellAt(to.topLeft())));
    auto change = [&] {
        // The file's own indices go with the pixels, so colours the palette holds twice keep
        // their entries; a cleared cell's take the colour rule.
        QImage &indices = m_format.indices;
        // A plane of another size does not describe this picture, so it is left alone.
        const bool withIndices = indices.size() == m_picture.size();
        // Copied out before anything is written: the first putPixels() already overwrites these
        // pixels.
        const QImage moving = m_picture.copy(from);
        const QImage movingIndices = withIndices ? indices.copy(from) : QImage();
        if (how == Rearrangement::Swap) {
            putPixels(m_picture, m_picture.copy(to), from.topLeft());
            if (withIndices)
                putPixels(indices, indices.copy(to), from.topLeft());
        } else {
            QImage cleared(from.size(), m_picture.format());
            // Transparent where the picture has alpha, otherwise opaque black.
            cleared.fill(m_picture.hasAlphaChannel() ? 0u : 0xff000000u);
            putPixels(m_picture, cleared, from.topLeft());
        }
        putPixels(m_picture, moving, to.topLeft());
        if (withIndices)
            putPixels(indices, movingIndices, to.topLeft());
    };
    const QPoint fromCell = grid.cellAt(from.topLeft()), toCell = grid.cellAt(to.topLeft());
    // Read before the links change; the first linkCell() already overwrites the source of this
    // cell.
    const QString moving = m_description.tiles.value(fromCell).source;
    linkCell(fromCell, how == Rearrangement::Swap ? m_description.tiles.value(toCell).source : QString());
    linkCell(toCell, moving);
    const quint64 stepsBefore = m_history.recordedSteps();
    // What refers to the cells follows them at the next write, in the tileset's own grid.
    const bool onGrid = from.width() == m_description.tileSize;
    const CellChange cellChange{how == Rearrangement::Swap ? CellChange::Swap : CellChange::Move, fromCell, toCell};
    changeAsStep({from, to}, name, change,
                 onGrid ? TerrainsFollow([&](std::vector<PlacedTerrain> &t) { followCellChange(t, cellChange); })
                        : TerrainsFollow());
    if (!onGrid)
        return;
    // Collected until a write goes through: followedReferences() reads the list, and finishWrite()
    // empties it.
    m_cellChanges << cellChange;
    // The animations in memory follow too, for where no file beside the tileset holds them.
    const Animations before = animations();
    const QSize counts(grid.columns(), grid.rows());
    // The counts are equal before and after, so the renumbering consists of this one move or swap.
    takeAnimations(followingCells(before, TileRenumbering(counts, counts, {cellChange})), before);
    if (m_history.recordedSteps() != stepsBefore)
        m_history.noteAnimations(before, animations());
}

// Carries out one undo or redo with its write. `step` and `back` have to be exact opposites: a
// refusal by the format check or by the user runs `back` and restores the old format, so memory is
// as if nothing had happened.
bool Tileset::writeStep(const QList<QRect> &areas, const codec::ColourFormat *format, const QList<FileChange> &files,
                        const std::function<void()> &step, const std::function<void()> &back)
{
    const std::unique_ptr<WriteLock> lock = lockForStep();
    if (!mayOverwrite())
        return false;
    const codec::ColourFormat formatBefore = m_format;
    if (format)
        m_format = *format; // copied before the step moves the history on
    auto stepBack = [&] {
        changePixels(areas, back);
        m_format = formatBefore;
    };
    changePixels(areas, step);
    bool fits = false;
    try {
        fits = formatTakesChanges();
    } catch (const UserError &) {
        stepBack();
        throw;
    }
    if (!fits) {
        stepBack();
        return false;
    }
    if (format)
        emit formatChanged();
    if (!writeLocked(files)) { // the user kept a map that cannot follow
        stepBack();
        return false;
    }
    // The step gave the source list back as bytes; the links in memory have to be read from it
    // again.
    if (changesPath(files, sourceListBeside(m_path)))
        rereadSourceLinks();
    // The same for companions that were given back: their animations replace the ones in memory.
    if (std::any_of(files.begin(), files.end(), [this](const FileChange &file) {
            return companionFormatOf(file.path) && file.path == besidePicture(m_path, companionFormatOf(file.path)->suffix());
        }))
        rereadAnimations();
    return true;
}

// Starts the tile descriptions from nothing, animations and shapes included, and fills in only the
// sources. A caller that still needs the animations takes them beforehand.
void Tileset::readSources()
{
    m_description.tiles.clear();
    m_sourcesChanged = false;
    const QString list = sourceListBeside(m_path);
    if (!m_path.isEmpty() && QFileInfo::exists(list)) {
        try {
            for (const auto &[cell, source] : readSourceList(list).asKeyValueRange())
                m_description.tiles[cell].source = source;
        } catch (const UserError &error) {
            // A list that cannot be read costs the links but does not stop the tileset from
            // opening.
            emit warning(error.message());
        }
    }
    followSources();
}

void Tileset::followSources()
{
    if (m_use != Use::Interactive)
        return;
    QHash<QString, FileVersion> versions;
    // Files already watched keep the version they were known by; a fresh one would hide a rewrite
    // that has not been reported yet.
    for (const QString &file : sourceCells().keys())
        versions.insert(file, m_sourceVersions.value(file, fileVersion(file)));
    m_sourceVersions = versions;
    m_sourceWatch.follow(versions.keys());
}

namespace {

StampHistory::Animations animationsIn(const TilesetDescription &description)
{
    StampHistory::Animations animations;
    for (auto tile = description.tiles.cbegin(); tile != description.tiles.cend(); ++tile)
        if (!tile->animation.isEmpty())
            animations.insert(tile.key(), tile->animation);
    return animations;
}

} // namespace

Tileset::Animations Tileset::animations() const
{
    return animationsIn(m_description);
}

void Tileset::takeAnimations(const Animations &now, const Animations &before)
{
    // Only the animation is emptied and the entry stays, since it may hold a source or shapes as
    // well.
    for (TileData &tile : m_description.tiles)
        tile.animation.clear();
    for (auto animation = now.cbegin(); animation != now.cend(); ++animation)
        m_description.tiles[animation.key()].animation = animation.value();
    // The old state comes from the caller because the descriptions may have been emptied before
    // this call, as when a file is opened.
    if (now != before)
        emit tileDataChanged();
}

// The first companion that can be read decides, in the order of the formats. No result means there
// was none to read, which differs from one that holds no animations: rereadAnimations() then keeps
// those in memory.
std::optional<Tileset::Animations> Tileset::animationsBeside() const
{
    if (m_path.isEmpty())
        return std::nullopt;
    for (const CompanionFormat *format : companionFormats())
        if (const std::optional<TilesetDescription> read = format->read(besidePicture(m_path, format->suffix()), m_path))
            return animationsIn(*read);
    return std::nullopt;
}

// Returns a pair of actions, one that sets the animations of the step and one that restores the
// present ones. Both do nothing when the step did not touch animations.
Tileset::AnimationsStep Tileset::animationsStep(const std::optional<Animations> &next)
{
    if (!next)
        return {[] {}, [] {}};
    const Animations now = animations();
    const std::map<OwnedPart, QSet<QPoint>> remade = m_description.remade;
    auto make = [this, now, next = *next] {
        // Written into every companion file the step does not give back byte for byte (one
        // made since, say).
        QSet<QPoint> &cells = m_description.remade[OwnedPart::Animation];
        // Goes through the cells of both states, so an animation that exists in only one of them
        // is found too. A cell is marked only when its animation differs.
        for (const Animations *one : {&now, &next})
            for (auto animation = one->cbegin(); animation != one->cend(); ++animation)
                if (now.value(animation.key()) != next.value(animation.key()))
                    cells.insert(animation.key());
        takeAnimations(next, now);
    };
    auto back = [this, now, remade] {
        // The marks go back along with the animations; otherwise a declined undo would still
        // rewrite them at the next write.
        m_description.remade = remade;
        takeAnimations(now, animations());
    };
    return {make, back};
}

void Tileset::rereadAnimations()
{
    if (const std::optional<Animations> beside = animationsBeside())
        takeAnimations(*beside, animations());
}

void Tileset::linkSource(const QRect &target, int tileSize, const QString &file)
{
    const TileGrid cells = gridOfSize(tileSize);
    if (tileSize <= 0 || !cells.isCellOrigin(target.topLeft()))
        return; // at a pixel offset: no cell of its own
    // An empty file name clears the link, as for a tile that came from no file. Otherwise the path
    // is kept in the form the list beside the tileset uses.
    linkCell(cells.cellAt(target.topLeft()),
             file.isEmpty() || m_path.isEmpty() ? QString() : sourceInList(sourceListBeside(m_path), file));
}

void Tileset::linkCell(QPoint cell, const QString &source)
{
    // value() makes no entry for an unknown cell, and neither does the find() below. Equal links
    // return early, so the list does not count as changed.
    if (m_description.tiles.value(cell).source == source)
        return;
    if (source.isEmpty()) {
        if (auto it = m_description.tiles.find(cell); it != m_description.tiles.end())
            it->source.clear();
    } else {
        m_description.tiles[cell].source = source;
    }
    m_sourcesChanged = true;
}

void Tileset::setRememberSources(bool remember)
{
    m_rememberSources = remember;
}

bool Tileset::remembersSources() const
{
    // A list already lying beside the tileset is kept up even when remembering is not switched on.
    return m_rememberSources || (!m_path.isEmpty() && QFileInfo::exists(sourceListBeside(m_path)));
}

// Turns the links round, from cell to source into source to cells, with the file paths resolved
// against the list. Each file appears once, with its cells row by row.
QMap<QString, QList<QPoint>> Tileset::sourceCells() const
{
    QMap<QString, QList<QPoint>> cells;
    const QString list = sourceListBeside(m_path);
    for (const auto &[cell, data] : m_description.tiles.asKeyValueRange())
        if (!data.source.isEmpty())
            cells[sourceFile(list, data.source)] << cell;
    for (QList<QPoint> &each : cells)
        std::sort(each.begin(), each.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    return cells;
}

// Written once it exists or remembering is asked for; a failure is said, the picture stands.
void Tileset::addSourceList(StepFiles &step)
{
    // Returning here leaves m_sourcesChanged set, so links changed now are written once
    // remembering is switched on.
    if (!m_sourcesChanged || !remembersSources())
        return;
    const QString list = sourceListBeside(m_path);
    // Set even where an undo's own list is used below: finishWrite() then knows that links and
    // file agree.
    step.sourceList = true;
    if (changesPath(step.changes, list))
        return; // an undo's or redo's list, given back as it was
    SourceLines lines;
    for (const auto &[cell, data] : m_description.tiles.asKeyValueRange())
        if (!data.source.isEmpty())
            lines.insert(cell, data.source);
    try {
        // At most 1 << 20 = 1048576 bytes are accepted as a list; an error from reading becomes
        // the warning below.
        const QByteArray previous = QFileInfo::exists(list) ? picture::readSmallFile(list, 1 << 20) : QByteArray();
        const QByteArray bytes = sourceListBytes(lines, previous);
        // An unchanged list is not written again, which keeps its time stamp. A missing one is
        // written even if its bytes come out empty.
        if (bytes != previous || !QFileInfo::exists(list))
            step.changes << FileChange{list, bytes};
    } catch (const UserError &error) {
        step.warnings << QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(list), error.message());
    }
}

void Tileset::rereadSourceLinks()
{
    // Only the sources are emptied here, unlike in readSources(), since animations and shapes in
    // memory are still valid.
    for (TileData &data : m_description.tiles)
        data.source.clear();
    const QString list = sourceListBeside(m_path);
    if (QFileInfo::exists(list)) {
        try {
            for (const auto &[cell, source] : readSourceList(list).asKeyValueRange())
                m_description.tiles[cell].source = source;
        } catch (const UserError &error) {
            emit warning(error.message());
        }
    }
    m_sourcesChanged = false;
    followSources();
}

void Tileset::clearPixels(const QList<QRect> &areas)
{
    // Without an alpha channel a cleared cell becomes opaque black, unless the palette below
    // decides otherwise.
    QRgb colour = m_picture.hasAlphaChannel() ? 0u : 0xff000000u;
    int entry = -1;
    const std::vector<QRgb> &palette = m_format.palette;
    if (m_format.kind == codec::ColourFormat::Kind::Palette && !palette.empty()) {
        // The first fully transparent entry is preferred, entry 0 is the fallback. In a palette
        // whose third colour is transparent, the cell gets entry 2 and that entry's colour, so
        // pixels and indices agree.
        const auto transparent = std::find_if(palette.begin(), palette.end(), [](QRgb c) { return qAlpha(c) == 0; });
        entry = transparent == palette.end() ? 0 : int(transparent - palette.begin());
        colour = palette[size_t(entry)] | (m_picture.hasAlphaChannel() ? 0u : 0xff000000u);
    }
    QImage &indices = m_format.indices;
    // Needs both an entry to write and a plane that fits the picture; otherwise only the pixels
    // are cleared.
    const bool withIndices = entry >= 0 && indices.size() == m_picture.size();
    for (const QRect &area : areas) {
        QImage cleared(area.size(), m_picture.format());
        cleared.fill(colour);
        putPixels(m_picture, cleared, area.topLeft());
        if (withIndices) {
            QImage entries(area.size(), indices.format());
            entries.fill(uint(entry));
            putPixels(indices, entries, area.topLeft());
        }
    }
}

void Tileset::clear(const QList<QPoint> &cells)
{
    const int size = m_description.tileSize;
    const TileGrid grid = this->grid();
    QList<QRect> areas;
    QStringList names;
    for (const QPoint cell : cells) {
        // Cells outside the picture or cut by its edge are passed over, and if none is left no
        // step is made.
        if (!grid.isWholeCell(cell))
            continue;
        areas << grid.cellRect(cell);
        names << TileGrid::cellName(cell);
        // A cleared cell shows its source no longer; a link left behind would bring the tile back
        // at the next restamp.
        linkSource(areas.last(), size, {});
    }
    if (areas.isEmpty())
        return;
    const QString name = QStringLiteral("%1: %2").arg(names.size() == 1 ? QStringLiteral("Zelle leeren") : QStringLiteral("Zellen leeren"),
                                                      names.join(QStringLiteral(", ")));
    changeAsStep(areas, name, [&] { clearPixels(areas); });
}

bool Tileset::clearAndWrite(const QList<QPoint> &cells)
{
    return writeLocalChange(QStringLiteral("Neu einlesen und dann leeren"), [&] { clear(cells); });
}

// Stamps the linked pictures again where they look different now, as one step. An empty `files`
// stands for all sources. The result names only files and cells that really changed.
QList<Tileset::Restamped> Tileset::restampSources(const QStringList &files)
{
    const TileGrid grid = this->grid();
    QList<Placement> stamps;
    QList<Restamped> restamped;
    QStringList names;
    for (const auto &[file, cells] : sourceCells().asKeyValueRange()) {
        if (!files.isEmpty() && !files.contains(file))
            continue;
        picture::Loaded loaded;
        try {
            loaded = loadWithFormat(file);
        } catch (const UserError &error) {
            emit warning(QStringLiteral("%1 Die Zellen bleiben, wie sie sind.").arg(error.message()));
            // One unreadable source does not hold up the others.
            continue;
        }
        Restamped done{file, {}};
        for (const QPoint cell : cells) {
            // The target has the size of the picture as it is now, so a source that has grown
            // reaches beyond its cell.
            const QRect target(grid.cellOrigin(cell), loaded.picture.size());
            const QRect area = stampArea(m_picture, loaded.picture, target);
            if (area.isEmpty())
                continue;
            // Judged by content: only a cell that would change is stamped.
            QImage replaced = m_picture.copy(area);
            // Tried on a copy of the area, so the target is moved into the copy's coordinates. The
            // real stamp replaces as well, which makes the comparison show exactly what would come
            // out.
            picture::replace(replaced, loaded.picture, target.translated(-area.topLeft()));
            if (replaced == m_picture.copy(area))
                continue;
            stamps << Placement{loaded.picture, target, loaded.format.indices, Origin{true, file}};
            done.cells << cell;
        }
        if (!done.cells.isEmpty()) {
            restamped << done;
            names << QFileInfo(file).fileName();
        }
    }
    if (!stamps.isEmpty())
        stampAll(stamps, QStringLiteral("Neu gestempelt: %1").arg(names.join(QStringLiteral(", "))));
    return restamped;
}

std::optional<QList<Tileset::Restamped>> Tileset::restampSourcesAndWrite(const QStringList &files)
{
    QList<Restamped> restamped;
    // Nothing comes back when the user declined; an empty list means the write went through
    // without a cell that had to change.
    if (!writeLocalChange(QStringLiteral("Neu einlesen und dann neu stempeln"), [&] { restamped = restampSources(files); }))
        return std::nullopt;
    return restamped;
}

} // namespace document
