/*
 * Keeps a sorted list of tile pictures in step with the disk and offers it to Qt views. add(),
 * followDisk() and catchUp() pass paths to read(), which loads them on the thread pool; the
 * workers leave results in m_arrived under a mutex, and takeArrived() turns them into rows on the
 * model's own thread. m_reading holds the paths in flight and m_paths those that have a row, so no
 * path is read twice at once. Rows change only through insert(), remove() and clear(), which keep
 * m_paths equal to the entries and preserve the order that row() searches by.
 */
#include "tiletraymodel.h"

#include "duplicates.h"
#include "usererror.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace document {

TileTrayModel::TileTrayModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_collator(QLocale(QLocale::German)) // the program's language; the C locale knows no numbers
{
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    // settled() reports changes to paths already watched; watching() closes the gap between
    // reading a file and the start of its watch.
    connect(&m_watch, &FileWatch::settled, this, &TileTrayModel::followDisk);
    connect(&m_watch, &FileWatch::watching, this, &TileTrayModel::catchUp);
}

TileTrayModel::~TileTrayModel()
{
    m_readers.clear(); // reads not begun are dropped; m_readers waits for the others
}

int TileTrayModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant TileTrayModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry &entry = m_entries[size_t(index.row())];
    switch (role) {
    case Qt::AccessibleTextRole:
        return entry.name;
    case Qt::DisplayRole:
        return entry.name + data(index, sizeMarkRole).toString();
    case sizeMarkRole:
        return wrongSize(entry) ? QStringLiteral(" (%1 × %2)").arg(entry.picture.width()).arg(entry.picture.height())
                                : QString();
    case Qt::ToolTipRole: {
        QString tip = wrongSize(entry) ? QStringLiteral("%1\n%2 × %3 Pixel: keine Kachel von %4 Pixeln")
                                             .arg(QDir::toNativeSeparators(entry.path))
                                             .arg(entry.picture.width())
                                             .arg(entry.picture.height())
                                             .arg(m_tileSize)
                                       : QDir::toNativeSeparators(entry.path);
        if (entry.standing)
            tip += QStringLiteral("\nSteht schon im Tileset: Spalte %1, Zeile %2").arg(entry.standing->x()).arg(entry.standing->y());
        return tip;
    }
    case Qt::ForegroundRole:
        return wrongSize(entry) ? QVariant(QColor(Qt::darkRed)) : QVariant();
    case standingRole:
        return entry.standing.has_value();
    case Qt::DecorationRole: {
        // The thumbnail's pixels at a whole scale where it fits, made when asked for, so the
        // tray keeps no more than the tiles' own pixels; the view paints what lies under them.
        const QSize size = entry.picture.size();
        const int largest = qMax(size.width(), size.height());
        if (largest <= 0)
            return {};
        // With a side of 64, a 24 pixel tile gets scale 2 and is drawn at 48, a 48 pixel tile
        // stays at 48, and a 100 pixel one gets scale 1, does not fit and is shrunk smoothly to
        // 64.
        const int scale = qMax(1, m_thumbnailSide / largest);
        return largest * scale <= m_thumbnailSide
            ? entry.picture.scaled(size * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            : entry.picture.scaled(m_thumbnailSide, m_thumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    default:
        return {};
    }
}

int TileTrayModel::row(const QString &path) const
{
    if (!m_paths.contains(path))
        return -1;
    // The entries are in order: a search, not a walk, as thousands of paths are looked up at once.
    const Entry probe{path, QFileInfo(path).fileName(), {}, {}, {}, 0, 0};
    // before() settles equal names by path, so no two entries tie and the search lands exactly on
    // the wanted one. The probe's name must be derived from the path just as takeArrived() derives
    // it.
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), probe,
                                     [this](const Entry &a, const Entry &b) { return before(a, b); });
    return at != m_entries.end() && at->path == path ? int(at - m_entries.begin()) : -1;
}

bool TileTrayModel::wrongSize(const Entry &entry) const
{
    // A null picture has no size to complain about and counts as fitting.
    return !entry.picture.isNull() && entry.picture.size() != QSize(m_tileSize, m_tileSize);
}

void TileTrayModel::setTileSize(int pixels)
{
    m_tileSize = pixels;
    // An empty tray has no valid index to report. Without a list of roles every role counts as
    // changed, as name mark, tooltip and colour all depend on the tile size.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

void TileTrayModel::setThumbnailSide(int pixels)
{
    m_thumbnailSide = pixels;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

QStringList TileTrayModel::inTrayOrder(QStringList paths) const
{
    // Relative paths are compared by their absolute form, as the entries are, but come back as
    // they were given.
    auto entry = [](const QString &path) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        return Entry{absolute, QFileInfo(absolute).fileName(), {}, {}, {}, 0, 0};
    };
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const QString &a, const QString &b) { return before(entry(a), entry(b)); });
    return paths;
}

void TileTrayModel::removeTile(int row)
{
    // The path is noted before remove() destroys the entry, and followAll() comes last because it
    // builds its list from the entries that remain.
    m_removed.insert(m_entries[size_t(row)].path);
    remove(row);
    followAll();
}

void TileTrayModel::clear()
{
    // This has to happen before the reset begins, as taking results inserts rows and emits signals
    // of its own.
    finishReading(); // no read begun before arrives afterwards
    beginResetModel();
    m_entries.clear();
    m_paths.clear();
    m_folders.clear();
    m_removed.clear();
    endResetModel();
    followAll();
}

void TileTrayModel::add(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            files << info.absoluteFilePath();
            m_removed.remove(info.absoluteFilePath()); // brought in again by the user
            continue;
        }
        const QString folder = info.absoluteFilePath();
        if (!m_folders.contains(folder))
            m_folders << folder;
        for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files))
            if (picture::hasPictureExtension(file.fileName())) {
                files << file.absoluteFilePath();
                m_removed.remove(file.absoluteFilePath());
            }
    }
    files.removeIf([this](const QString &file) { return m_paths.contains(file) || m_reading.contains(file); });
    // A file can be named directly and come in through its folder as well. Read twice, both
    // results could be taken in one round, neither would find a row yet, and the tile would appear
    // twice.
    files.removeDuplicates();
    // Batches count from 1, as 0 stands for reads that follow the disk. With nothing new to read,
    // allRead() is sent at once, unless reads are still running: then takeArrived() sends it.
    if (!files.isEmpty())
        read(files, ++m_lastBatch);
    else if (m_reading.isEmpty())
        emit allRead();
    followAll(); // the new files follow once they are read
}

void TileTrayModel::followAll()
{
    QStringList files;
    for (const Entry &entry : m_entries)
        files << entry.path;
    // This replaces the whole list of followed paths. It can emit watching() before it returns, so
    // catchUp() may start new reads from within this call.
    m_watch.follow(files, m_folders);
}

void TileTrayModel::read(const QStringList &files, int batch)
{
    m_pendingPerBatch[batch] += int(files.size());
    for (const QString &file : files) {
        // m_reading and the batch counts are touched only on the model's thread, so they need no
        // lock; the workers share nothing but m_arrived.
        m_reading.insert(file);
        m_readers.start([this, batch, file] {
            // The version is taken before loading and compared with the one after it, so a write
            // during the load shows as a difference.
            Read result{batch, file, {}, picture::fileVersion(file), {}, true};
            try {
                result.picture = picture::load(file);
            } catch (const UserError &error) {
                result.error = error.message();
            }
            // A file still being written is read again once it has settled.
            result.settled = picture::fileVersion(file) == result.version;
            const QMutexLocker lock(&m_arrivedMutex);
            m_arrived.push_back(std::move(result));
            // Only the result that makes the list non-empty posts a call. If three arrive before
            // the event loop runs, the sizes are 1, 2 and 3, and one takeArrived() collects them
            // all.
            if (m_arrived.size() == 1)
                QMetaObject::invokeMethod(this, &TileTrayModel::takeArrived, Qt::QueuedConnection);
        });
    }
}

void TileTrayModel::finishReading()
{
    // The results are taken directly, not through the event loop, so they are in place when this
    // returns. The call a worker posted still comes later and finds nothing to do.
    m_readers.waitForDone();
    takeArrived();
}

void TileTrayModel::takeArrived()
{
    std::vector<Read> arrived;
    {
        // The lock is held just for the swap, so workers need not wait while rows are inserted and
        // slots run.
        const QMutexLocker lock(&m_arrivedMutex);
        arrived.swap(m_arrived);
    }
    if (arrived.empty())
        return;
    std::vector<Entry> added;
    QStringList addedPaths;
    for (Read &result : arrived) {
        m_reading.remove(result.path);
        const int known = row(result.path);
        if (result.error.isEmpty() && result.settled) {
            if (known < 0) {
                addedPaths << result.path;
                // New entries are only collected here, so the row numbers looked up in this loop
                // are not shifted by insertions.
                added.push_back({result.path, QFileInfo(result.path).fileName(), std::move(result.picture), result.version,
                                 {}, 0, 0});
            } else {
                // Name and path stay the same, so the row keeps its place. The standing mark
                // remains that of the old picture until the next markStanding().
                m_entries[size_t(known)].picture = std::move(result.picture);
                m_entries[size_t(known)].version = result.version;
                emit dataChanged(index(known), index(known));
                emit pictureChanged(result.path);
            }
        } else if (result.batch != 0 && known < 0) {
            m_failuresPerBatch[result.batch] << result.error;
        }
        // A batch of three counts 3, 2, 1, 0 and reports its failures at 0, even when results of
        // other batches come in between. unreadable() goes out before the new tiles of this round
        // have rows.
        if (result.batch != 0 && --m_pendingPerBatch[result.batch] == 0) {
            m_pendingPerBatch.remove(result.batch);
            const QStringList failures = m_failuresPerBatch.take(result.batch);
            if (!failures.isEmpty())
                emit unreadable(failures);
        }
    }
    // The rows must exist before their watches start: m_watch.add() can emit watching() at once,
    // and catchUp() ignores paths without a row. A read it starts refills m_reading and so
    // postpones allRead().
    insert(std::move(added));
    m_watch.add(addedPaths);
    if (m_reading.isEmpty())
        emit allRead();
}

void TileTrayModel::markStanding(const WhereTileStands &where)
{
    for (size_t row = 0; row < m_entries.size(); ++row) {
        Entry &entry = m_entries[row];
        // The cache key changes with the picture, so a tile is hashed again only after it was
        // reread, however often the tileset changes.
        if (entry.hashedKey != entry.picture.cacheKey()) {
            // A hash of 0 means that `where` is not asked. Only squareness counts here, not the
            // tile size: a 24 × 24 picture is looked up even while tiles are 48 pixels wide.
            const bool square = !entry.picture.isNull() && entry.picture.width() == entry.picture.height();
            entry.hash = square ? tileHash(entry.picture, entry.picture.rect(), false) : 0;
            entry.hashedKey = entry.picture.cacheKey();
        }
        const std::optional<QPoint> standing = entry.hash != 0 ? where(entry.picture, entry.hash) : std::nullopt;
        if (standing != entry.standing) {
            entry.standing = standing;
            const QModelIndex changed = index(int(row));
            emit dataChanged(changed, changed, {standingRole, Qt::ToolTipRole});
        }
    }
}

bool TileTrayModel::before(const Entry &a, const Entry &b) const
{
    // Ignoring case, "Gras.png" and "gras.png" are equal by name, as are files of the same name in
    // two folders; the path then decides, which keeps the order strict and repeatable.
    const int byName = m_collator.compare(a.name, b.name);
    return byName != 0 ? byName < 0 : a.path < b.path;
}

// New entries that go to the same place come in as one block, so the view lays itself out
// once per block, not once per tile.
void TileTrayModel::insert(std::vector<Entry> added)
{
    auto order = [this](const Entry &a, const Entry &b) { return before(a, b); };
    std::sort(added.begin(), added.end(), order);
    for (size_t first = 0; first < added.size();) {
        // With a and d in the tray and b, c, e new, b goes before d, c joins its block and e does
        // not: rows 1 to 2 are inserted, then e as row 4. The position is searched anew for each
        // block because inserting invalidates iterators.
        const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), added[first], order);
        size_t end = first + 1;
        while (end < added.size() && (at == m_entries.end() || !before(*at, added[end])))
            ++end;
        const int row = int(at - m_entries.begin());
        beginInsertRows({}, row, row + int(end - first) - 1);
        for (size_t i = first; i < end; ++i)
            m_paths.insert(added[i].path);
        m_entries.insert(at, std::make_move_iterator(added.begin() + qsizetype(first)),
                         std::make_move_iterator(added.begin() + qsizetype(end)));
        endInsertRows();
        first = end;
    }
}

void TileTrayModel::remove(int row)
{
    // m_removed is left alone here, so a file that vanished from disk comes in again if it
    // reappears in a followed folder. Following is left to the callers, which can remove several
    // rows first.
    beginRemoveRows({}, row, row);
    m_paths.remove(m_entries[size_t(row)].path);
    m_entries.erase(m_entries.begin() + row);
    endRemoveRows();
}

// After a settled burst of changes: files gone leave the tray, changed ones are read again,
// new picture files in followed folders come in.
void TileTrayModel::followDisk()
{
    QStringList changed;
    bool removed = false;
    // Going backwards, a removal does not shift the rows still to be visited. `entry` is a
    // dangling reference once remove() has run.
    for (int row = rowCount() - 1; row >= 0; --row) {
        const Entry &entry = m_entries[size_t(row)];
        const picture::FileVersion onDisk = picture::fileVersion(entry.path);
        if (!onDisk.exists) {
            remove(row);
            removed = true;
        } else if (onDisk != entry.version && !m_reading.contains(entry.path) && !m_watch.isSettling(entry.path)) {
            changed << entry.path;
        }
    }
    if (removed)
        followAll(); // no longer following files that left the tray
    // This also picks up files whose earlier read failed, as they have no row: each settled burst
    // tries them again, without reporting another failure.
    for (const QString &folder : std::as_const(m_folders))
        for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files))
            if (picture::hasPictureExtension(file.fileName()) && !m_paths.contains(file.absoluteFilePath())
                && !m_reading.contains(file.absoluteFilePath()) && !m_removed.contains(file.absoluteFilePath()))
                changed << file.absoluteFilePath();
    if (!changed.isEmpty())
        read(changed, 0);
}

// Files whose watch came after they were read: one changed in between is read again.
void TileTrayModel::catchUp(const QStringList &paths)
{
    QStringList changed;
    for (const QString &path : paths) {
        // The watch reports folders too; they have no row and drop out here.
        const int known = row(path);
        if (known >= 0 && !m_reading.contains(path) && picture::fileVersion(path) != m_entries[size_t(known)].version)
            changed << path;
    }
    if (!changed.isEmpty())
        read(changed, 0);
}

} // namespace document
