/*
 * Finds square tiles with equal pixels, either as groups over a whole picture with equalCells() or
 * one tile at a time through CellIndex. Both hash the whole cells first, 0 standing for a fully
 * transparent one, and then compare the pixels of cells whose hashes agree, so a collision costs
 * time but makes no false match. CellIndex needs rebuild() first, and update() after each change
 * to the picture, or find() looks up outdated hashes. Strips at the right and bottom too narrow
 * for a tile drop out by integer division.
 */
#include "duplicates.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>

namespace document {

namespace {

// Every step can be undone in 64 bits (adding a constant, multiplying by an odd number, xor with
// the value's own right shift), so two different inputs never give the same output.
inline quint64 mix(quint64 value)
{
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

// Where pixel (x, y) of a tile of side `s` laid as `orientation` comes from.
inline QPoint source(int orientation, int x, int y, int s)
{
    // Maps a target position back to the one it is read from. With s = 4 and orientation 1, target
    // (0, 0) reads (0, 3): the bottom left pixel comes to the top left, a quarter turn to the
    // right.
    switch (orientation) {
    case 1: return {y, s - 1 - x};
    case 2: return {s - 1 - x, s - 1 - y};
    case 3: return {s - 1 - y, x};
    case 4: return {s - 1 - x, y};
    case 5: return {x, s - 1 - y};
    case 6: return {y, x};
    case 7: return {s - 1 - y, s - 1 - x};
    default: return {x, y};
    }
}

// The pixels as compared: a picture without alpha counts as opaque whatever its top byte holds.
inline QRgb opaqueBits(const QImage &picture)
{
    return picture.hasAlphaChannel() ? 0 : 0xff000000u;
}

// A cell's pixels as a picture of their own, in the comparable format.
QImage cellPixels(const QImage &picture, const QRect &cell)
{
    QImage pixels = picture.copy(cell);
    // Converting a picture without alpha sets the top byte to 255, the same value tileHash()
    // forces with opaqueBits(). Otherwise equalUnder() would compare bytes that carry no meaning.
    if (pixels.format() != QImage::Format_ARGB32)
        pixels.convertTo(QImage::Format_ARGB32);
    return pixels;
}

// Reads the rows as QRgb, so a picture with alpha must have 32 bits per pixel, and the cell must
// lie inside it. The first pixel that is not clear ends the search.
bool isTransparent(const QImage &picture, const QRect &cell)
{
    if (!picture.hasAlphaChannel())
        return false;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (qAlpha(row[x]) != 0)
                return false;
    }
    return true;
}

// The hash of a whole cell, 0 for a clear one.
quint64 cellHash(const QImage &picture, const QRect &cell, bool turned)
{
    return isTransparent(picture, cell) ? 0 : tileHash(picture, cell, turned);
}

// Every whole cell's hash, row by row, a row of cells at a time on every core; none when
// `keepGoing` stopped it.
std::optional<std::vector<quint64>> cellHashes(const QImage &picture, int tileSize, bool turned,
                                               const std::function<bool()> &keepGoing)
{
    const int columns = picture.width() / tileSize;
    const int rows = picture.height() / tileSize;
    std::vector<quint64> hashes(size_t(columns) * size_t(qMax(rows, 0)));
    std::vector<int> cellRows(size_t(qMax(rows, 0)));
    std::iota(cellRows.begin(), cellRows.end(), 0);
    std::atomic<bool> stopped = false;
    // Each call writes only the slots of its own row in a vector already at full size, so no lock
    // is needed. `keepGoing` may be called from several threads at once.
    QtConcurrent::blockingMap(cellRows, [&](int row) {
        if (stopped || (keepGoing && !keepGoing())) {
            stopped = true;
            return;
        }
        for (int column = 0; column < columns; ++column)
            hashes[size_t(row) * size_t(columns) + size_t(column)] =
                cellHash(picture, QRect(column * tileSize, row * tileSize, tileSize, tileSize), turned);
    });
    // Rows that were skipped still hold 0 and would pass for transparent cells, so a partial
    // result is dropped whole.
    if (stopped)
        return std::nullopt;
    return hashes;
}

} // namespace

// The side is taken from the width, so the tile must be square. Going through the target pixels
// and fetching each through source() fills the uninitialised `laid` completely.
QImage oriented(const QImage &tile, int orientation)
{
    const QImage from = tile.format() == QImage::Format_ARGB32 ? tile : tile.convertToFormat(QImage::Format_ARGB32);
    const int s = from.width();
    QImage laid(s, s, QImage::Format_ARGB32);
    for (int y = 0; y < s; ++y) {
        auto *row = reinterpret_cast<QRgb *>(laid.scanLine(y));
        for (int x = 0; x < s; ++x) {
            const QPoint at = source(orientation, x, y, s);
            row[x] = reinterpret_cast<const QRgb *>(from.constScanLine(at.y()))[at.x()];
        }
    }
    return laid;
}

// Whatever is not 1 to 3 gets the word for mirrored, 0 included, so the name means something only
// for a tile that does not lie as it is.
QString orientationName(int orientation)
{
    return orientation >= 1 && orientation <= 3 ? QStringLiteral("gedreht") : QStringLiteral("gespiegelt");
}

quint64 tileHash(const QImage &picture, const QRect &cell, bool turned)
{
    const QRgb opaque = opaqueBits(picture);
    const int s = cell.width();
    quint64 hash = 0;
    for (int y = 0; y < s; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(cell.top() + y)) + cell.left();
        if (!turned) {
            // Each pixel is mixed with the hash of those before it, so the order of the pixels
            // counts.
            for (int x = 0; x < s; ++x)
                hash = mix(hash ^ (row[x] | opaque));
            continue;
        }
        // Summed over rings that every orientation maps onto themselves: the same for all eight.
        const int dy = qMin(y, s - 1 - y);
        for (int x = 0; x < s; ++x) {
            const int dx = qMin(x, s - 1 - x);
            // The distances to the nearest edges, smaller first, name the ring. With s = 4, (1,
            // 0), (0, 1) and (3, 2) all give the pair 0 and 1, and orientations only move pixels
            // among such positions. The sum ignores the order in which they come. The pair is
            // shifted above the 32 bits of the pixel, so the two do not overlap.
            const quint64 ring = quint64(qMin(dx, dy)) << 16 | quint64(qMax(dx, dy));
            hash += mix(ring << 32 ^ (row[x] | opaque));
        }
    }
    return hash == 0 ? 1 : hash; // 0 marks a transparent cell
}

// Whole 32-bit values are compared, without the opaque mask of tileHash(). The callers here
// therefore bring both sides to ARGB32 first, through cellPixels() or oriented().
bool equalUnder(const QImage &a, const QImage &b, int orientation)
{
    const int s = b.width();
    for (int y = 0; y < s; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < s; ++x) {
            const QPoint at = source(orientation, x, y, s);
            if (reinterpret_cast<const QRgb *>(a.constScanLine(at.y()))[at.x()] != row[x])
                return false;
        }
    }
    return true;
}

void CellIndex::rebuild(const QImage &picture, int tileSize)
{
    m_tileSize = tileSize;
    m_size = picture.size();
    m_columns = picture.width() / tileSize;
    // Without a `keepGoing` nothing can stop the hashing, so the optional holds a value here.
    m_hashes = *cellHashes(picture, tileSize, false, {});
    m_cells.clear();
    for (size_t index = 0; index < m_hashes.size(); ++index)
        if (m_hashes[index] != 0)
            m_cells.insert(m_hashes[index], int(index));
}

void CellIndex::update(const QImage &picture, const QRect &area)
{
    // A picture of another size shifts the cell numbers, so everything is hashed anew. An index
    // that was never built has tile size 0 and stays empty.
    if (picture.size() != m_size || m_tileSize <= 0) {
        if (m_tileSize > 0 && picture.size() != m_size)
            rebuild(picture, m_tileSize);
        return;
    }
    const int rows = int(m_hashes.size()) / qMax(m_columns, 1);
    // Cuts the area down to whole cells. With tiles of 16 in a picture 40 wide there are 2
    // columns, so an area from x = 30 to 35 shrinks to 30 to 31 and touches column 1 alone.
    const QRect inside = area.intersected(QRect(0, 0, m_columns * m_tileSize, rows * m_tileSize));
    if (inside.isEmpty())
        return;
    for (int row = inside.top() / m_tileSize; row <= inside.bottom() / m_tileSize; ++row) {
        for (int column = inside.left() / m_tileSize; column <= inside.right() / m_tileSize; ++column) {
            const int index = row * m_columns + column;
            const QRect cell(column * m_tileSize, row * m_tileSize, m_tileSize, m_tileSize);
            quint64 &hash = m_hashes[size_t(index)];
            // The old hash is the key of the entry in m_cells, so the entry has to go before
            // `hash`, a reference into m_hashes, is overwritten.
            if (hash != 0)
                m_cells.remove(hash, index);
            hash = cellHash(picture, cell, false);
            if (hash != 0)
                m_cells.insert(hash, index);
        }
    }
}

std::optional<TileMatch> CellIndex::find(const QImage &picture, const QImage &tile, bool turned, quint64 hash) const
{
    if (tile.size() != QSize(m_tileSize, m_tileSize) || picture.size() != m_size)
        return std::nullopt;
    // Most tiles stand nowhere: their hash alone says so.
    if (!turned && hash != 0 && !m_cells.contains(hash))
        return std::nullopt;
    if (isTransparent(tile, tile.rect()))
        return std::nullopt;
    // The index holds hashes of cells as they lie, so the tile is turned instead, with one lookup
    // per orientation. A match under a lower orientation wins even when a cell further up matches
    // under a later one.
    for (int orientation = 0; orientation < (turned ? orientations : 1); ++orientation) {
        const QImage laid = oriented(tile, orientation);
        QList<int> candidates = m_cells.values(tileHash(laid, laid.rect(), false));
        // The multi-hash returns its values in no cell order; sorting makes the first match the
        // first cell row by row.
        std::sort(candidates.begin(), candidates.end());
        for (const int index : std::as_const(candidates)) {
            const QPoint cell(index % m_columns, index / m_columns);
            if (equalUnder(cellPixels(picture, QRect(cell * m_tileSize, QSize(m_tileSize, m_tileSize))), laid, 0))
                return TileMatch{cell, orientation};
        }
    }
    return std::nullopt;
}

std::vector<std::vector<QPoint>> equalCells(const QImage &picture, int tileSize, bool turned,
                                            const std::function<bool()> &keepGoing)
{
    if (tileSize <= 0)
        return {};
    const int columns = picture.width() / tileSize;
    const int rows = picture.height() / tileSize;
    const std::optional<std::vector<quint64>> hashes = cellHashes(picture, tileSize, turned, keepGoing);
    if (!hashes)
        return {};
    // Cells by hash, in cell order.
    std::map<quint64, std::vector<int>> buckets;
    // Cells enter in rising order, which keeps every bucket, and later every group, in cell order.
    for (int index = 0; index < columns * rows; ++index)
        if ((*hashes)[size_t(index)] != 0)
            buckets[(*hashes)[size_t(index)]].push_back(index);
    std::vector<std::vector<int>> groups;
    for (const auto &[hash, cells] : buckets) {
        if (cells.size() < 2)
            continue;
        // Equal hashes are only candidates: the bytes decide.
        std::vector<std::pair<QImage, std::vector<int>>> equal;
        // Each cell is compared with the first cell of each group only. That is enough because
        // orientations can be undone and combined into one another: two cells that both match the
        // first also match each other.
        for (const int index : cells) {
            const QImage pixels = cellPixels(picture, QRect(index % columns * tileSize, index / columns * tileSize,
                                                            tileSize, tileSize));
            auto sameAs = [&](const QImage &first) {
                for (int orientation = 0; orientation < (turned ? orientations : 1); ++orientation)
                    if (equalUnder(first, pixels, orientation))
                        return true;
                return false;
            };
            auto group = std::find_if(equal.begin(), equal.end(), [&](const auto &g) { return sameAs(g.first); });
            if (group == equal.end())
                equal.push_back({pixels, {index}});
            else
                group->second.push_back(index);
        }
        // A cell left alone here shared its hash with others but not its pixels.
        for (auto &group : equal)
            if (group.second.size() > 1)
                groups.push_back(std::move(group.second));
        if (keepGoing && !keepGoing())
            return {};
    }
    // The buckets came in hash order. No cell is in two groups, so the first cells differ and the
    // order is unambiguous.
    std::sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) { return a.front() < b.front(); });
    std::vector<std::vector<QPoint>> result;
    for (const std::vector<int> &group : groups) {
        std::vector<QPoint> cells;
        for (const int index : group)
            cells.emplace_back(index % columns, index / columns);
        result.push_back(std::move(cells));
    }
    return result;
}

} // namespace document
