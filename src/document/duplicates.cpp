#include "duplicates.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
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

// Whether pictures of this format are compared as they are: 8 bits a channel in one 32-bit
// word a pixel, or 16 bits in one 64-bit word, alpha in the top bits.
bool comparableFormat(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_RGB32 || format == QImage::Format_RGBA64
           || format == QImage::Format_RGBX64;
}

// `picture` in a format compared as it is, at its own depth; like `other` where given, so
// that the two compare word by word.
QImage comparable(const QImage &picture, const QImage *other = nullptr)
{
    const bool wide = other ? other->depth() == 64 : picture.depth() == 64;
    if (comparableFormat(picture.format()) && (picture.depth() == 64) == wide)
        return picture;
    return picture.convertToFormat(wide ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
}

// A square of a picture read in the order of one orientation: the words of the pixels as
// they are shown, so that pixels of alpha 0 are equal whatever colour they hide and a
// picture without alpha counts as opaque whatever its top bits hold.
template <typename Word>
struct Walk
{
    static constexpr Word alphaBits = Word(sizeof(Word) == 8 ? 0xffffull << 48 : 0xffu << 24);

    Walk(const QImage &picture, const QRect &cell, int orientation)
        : side(cell.width())
        , opaque(picture.hasAlphaChannel() ? Word(0) : alphaBits)
    {
        const QPoint first = source(orientation, 0, 0, side);
        const QPoint alongX = source(orientation, 1, 0, side) - first;
        const QPoint alongY = source(orientation, 0, 1, side) - first;
        const qsizetype stride = picture.bytesPerLine();
        start = picture.constBits() + qsizetype(cell.top() + first.y()) * stride
                + qsizetype(cell.left() + first.x()) * qsizetype(sizeof(Word));
        stepX = alongX.y() * stride + alongX.x() * qsizetype(sizeof(Word));
        stepY = alongY.y() * stride + alongY.x() * qsizetype(sizeof(Word));
    }
    Word at(int x, int y) const
    {
        const Word word = *reinterpret_cast<const Word *>(start + y * stepY + x * stepX) | opaque;
        return (word & alphaBits) == 0 ? Word(0) : word;
    }

    const uchar *start;
    qsizetype stepX, stepY;
    int side;
    Word opaque;
};

// The exact hash of what a walk shows, never 0 (which marks a transparent cell). Four lanes,
// so that their multiplications overlap.
template <typename Word>
quint64 hashOf(const Walk<Word> &walk)
{
    quint64 lanes[4] = {1, 2, 3, 4};
    for (int y = 0; y < walk.side; ++y)
        for (int x = 0; x < walk.side; ++x)
            lanes[x & 3] = mix(lanes[x & 3] ^ walk.at(x, y));
    const quint64 hash = mix(mix(mix(lanes[0] ^ quint64(walk.side)) ^ lanes[1]) ^ lanes[2]) ^ lanes[3];
    return hash == 0 ? 1 : hash;
}

// What two walks show, compared pixel by pixel in reading order: below 0, 0 or above 0.
template <typename Word>
int compareShown(const Walk<Word> &a, const Walk<Word> &b)
{
    const bool rowsInMemory = a.stepX == qsizetype(sizeof(Word)) && b.stepX == qsizetype(sizeof(Word));
    for (int y = 0; y < a.side; ++y) {
        // Rows of equal bytes show the same: only rows that differ need a closer look.
        if (rowsInMemory && std::memcmp(a.start + y * a.stepY, b.start + y * b.stepY, size_t(a.side) * sizeof(Word)) == 0)
            continue;
        for (int x = 0; x < a.side; ++x)
            if (const Word wa = a.at(x, y), wb = b.at(x, y); wa != wb)
                return wa < wb ? -1 : 1;
    }
    return 0;
}

template <typename Word>
bool isTransparent(const QImage &picture, const QRect &area)
{
    if (!picture.hasAlphaChannel())
        return false;
    constexpr Word alphaBits = Walk<Word>::alphaBits;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *row = reinterpret_cast<const Word *>(picture.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            if ((row[x] & alphaBits) != 0)
                return false;
    }
    return true;
}

bool isTransparent(const QImage &picture, const QRect &area)
{
    return picture.depth() == 64 ? isTransparent<quint64>(picture, area) : isTransparent<quint32>(picture, area);
}

// A cell's hash and the orientation that gives it: as it lies, or, with `turned`, its
// canonical form, the least of its eight orientations by hash and then by pixels, so that
// cells equal under some orientation have the same one.
struct Canonical
{
    quint64 hash = 0;
    int orientation = 0;
};

template <typename Word>
Canonical canonical(const QImage &picture, const QRect &cell, bool turned)
{
    Canonical least{hashOf(Walk<Word>(picture, cell, 0)), 0};
    for (int orientation = 1; turned && orientation < orientations; ++orientation) {
        const Walk<Word> walk(picture, cell, orientation);
        const quint64 hash = hashOf(walk);
        if (hash < least.hash
            || (hash == least.hash && compareShown(walk, Walk<Word>(picture, cell, least.orientation)) < 0))
            least = {hash, orientation};
    }
    return least;
}

Canonical canonical(const QImage &picture, const QRect &cell, bool turned)
{
    return picture.depth() == 64 ? canonical<quint64>(picture, cell, turned) : canonical<quint32>(picture, cell, turned);
}

// The exact hash of a whole cell of a comparable picture, 0 for a transparent one.
quint64 cellHash(const QImage &picture, const QRect &cell)
{
    if (isTransparent(picture, cell))
        return 0;
    return canonical(picture, cell, false).hash;
}

// The exact hash of a comparable square tile laid as `orientation`.
quint64 orientedHash(const QImage &tile, int orientation)
{
    if (tile.depth() == 64)
        return hashOf(Walk<quint64>(tile, tile.rect(), orientation));
    return hashOf(Walk<quint32>(tile, tile.rect(), orientation));
}

// Whether `cell` of `picture` shows what `tile` laid as `orientation` shows; both comparable
// and of one depth.
bool sameShown(const QImage &picture, const QRect &cell, const QImage &tile, int orientation)
{
    if (picture.depth() == 64)
        return compareShown(Walk<quint64>(picture, cell, 0), Walk<quint64>(tile, tile.rect(), orientation)) == 0;
    return compareShown(Walk<quint32>(picture, cell, 0), Walk<quint32>(tile, tile.rect(), orientation)) == 0;
}

// Calls `each(row)` for every row of cells on every core; false when `keepGoing` stopped it.
bool forEachCellRow(int rows, const std::function<bool()> &keepGoing, const std::function<void(int)> &each)
{
    std::vector<int> cellRows(size_t(qMax(rows, 0)));
    std::iota(cellRows.begin(), cellRows.end(), 0);
    std::atomic<bool> stopped = false;
    QtConcurrent::blockingMap(cellRows, [&](int row) {
        if (stopped || (keepGoing && !keepGoing())) {
            stopped = true;
            return;
        }
        each(row);
    });
    return !stopped;
}

// The search for equal cells keeps one 64-bit word per cell and nothing else: first the
// top bits of its hash, its index and its orientation, sorted so that candidates stand
// together; then the index of its group's first cell and its own, sorted so that groups
// come in the order of their first cells.
constexpr quint64 noCell = ~quint64(0);

// The layout of the words: which bits hold a cell's index, and where the cell lies.
struct CellWords
{
    TileGrid grid;
    int columns, rows, indexBits;
    quint64 indexMask;
    QRect rect(quint64 index) const
    {
        return grid.cellRect(QPoint(int(index % quint64(columns)), int(index / quint64(columns))));
    }
};

using CellRun = std::pair<std::vector<quint64>::iterator, std::vector<quint64>::iterator>;

// A word per cell that shows pixels: its hash's top bits, index and orientation, sorted.
template <typename Word>
bool hashedCells(const QImage &picture, const CellWords &words, bool turned, const std::function<bool()> &keepGoing,
                 std::vector<quint64> &cells)
{
    const int indexBits = words.indexBits;
    cells.assign(quint64(words.columns) * quint64(qMax(words.rows, 0)), 0);
    const bool whole = forEachCellRow(words.rows, keepGoing, [&](int row) {
        for (int column = 0; column < words.columns; ++column) {
            const quint64 index = quint64(row) * quint64(words.columns) + quint64(column);
            const QRect rect = words.rect(index);
            const Canonical form = isTransparent<Word>(picture, rect) ? Canonical{} : canonical<Word>(picture, rect, turned);
            cells[index] = form.hash == 0 ? noCell
                                          : (form.hash >> (indexBits + 3) << (indexBits + 3)) | index << 3
                                                | quint64(form.orientation);
        }
    });
    if (!whole)
        return false;
    cells.erase(std::remove(cells.begin(), cells.end(), noCell), cells.end());
    std::sort(cells.begin(), cells.end());
    return true;
}

// The runs of two or more cells of equal hash bits; a cell alone becomes noCell.
std::vector<CellRun> candidateRuns(std::vector<quint64> &cells, int indexBits)
{
    std::vector<CellRun> runs;
    for (auto run = cells.begin(); run != cells.end();) {
        const quint64 hashBits = *run >> (indexBits + 3);
        const auto end = std::find_if(run, cells.end(), [&](quint64 cell) { return cell >> (indexBits + 3) != hashBits; });
        if (end - run < 2)
            *run = noCell;
        else
            runs.emplace_back(run, end);
        run = end;
    }
    return runs;
}

// Equal hashes are only candidates: the pixels decide, compared in each cell's canonical
// orientation. A run of equal hashes holds one kind of cell but for a collision; only then
// is it sorted by pixels. Each cell's word becomes its group's first index and its own, or
// noCell for a cell of a kind of its own.
template <typename Word>
bool groupRuns(const QImage &picture, const CellWords &words, const std::vector<CellRun> &runs,
               const std::function<bool()> &keepGoing)
{
    const quint64 indexMask = words.indexMask;
    auto walk = [&](quint64 cell) { return Walk<Word>(picture, words.rect(cell >> 3 & indexMask), int(cell & 7)); };
    auto less = [&](quint64 a, quint64 b) { return compareShown(walk(a), walk(b)) < 0; };
    using Cells = std::vector<quint64>::iterator;
    auto oneKind = [&](Cells begin, Cells end) {
        const quint64 firstIndex = *begin >> 3 & indexMask;
        for (Cells cell = begin; cell != end; ++cell)
            *cell = end - begin < 2 ? noCell : firstIndex << words.indexBits | (*cell >> 3 & indexMask);
    };
    std::atomic<bool> stopped = false;
    QtConcurrent::blockingMap(runs, [&](const CellRun &run) {
        if (stopped || (keepGoing && !keepGoing())) {
            stopped = true;
            return;
        }
        const auto [begin, end] = run;
        const Walk<Word> first = walk(*begin);
        if (std::all_of(begin + 1, end, [&](quint64 cell) { return compareShown(first, walk(cell)) == 0; })) {
            oneKind(begin, end);
            return;
        }
        std::stable_sort(begin, end, less); // cells of a kind stay in cell order
        for (Cells kind = begin; kind != end;) {
            const Cells kindEnd = std::find_if(kind + 1, end, [&](quint64 cell) { return less(*kind, cell); });
            oneKind(kind, kindEnd);
            kind = kindEnd;
        }
    });
    return !stopped;
}

template <typename Word>
bool groupEqualCells(const QImage &picture, const TileGrid &grid, bool turned, const std::function<bool()> &keepGoing,
                     const CellVisitor &visit)
{
    CellWords words{grid, grid.columns(), grid.rows(), 0, 0};
    const quint64 count = quint64(words.columns) * quint64(qMax(words.rows, 0));
    words.indexBits = std::bit_width(count); // an index never has all of them set
    words.indexMask = (quint64(1) << words.indexBits) - 1;
    std::vector<quint64> cells;
    if (!hashedCells<Word>(picture, words, turned, keepGoing, cells))
        return false;
    const std::vector<CellRun> runs = candidateRuns(cells, words.indexBits);
    if (!groupRuns<Word>(picture, words, runs, keepGoing))
        return false;
    cells.erase(std::remove(cells.begin(), cells.end(), noCell), cells.end());
    std::sort(cells.begin(), cells.end());

    for (auto cell = cells.begin(); cell != cells.end(); ++cell) {
        const quint64 index = *cell & words.indexMask;
        visit(QPoint(int(index % quint64(words.columns)), int(index / quint64(words.columns))),
              cell == cells.begin() || (cell[-1] >> words.indexBits) != (*cell >> words.indexBits));
    }
    return true;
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
    return canonical(comparable(picture), cell, turned).hash;
}

bool equalUnder(const QImage &a, const QImage &b, int orientation)
{
    const QImage first = comparable(a), second = comparable(b, &first);
    if (first.depth() == 64)
        return compareShown(Walk<quint64>(first, first.rect(), orientation), Walk<quint64>(second, second.rect(), 0)) == 0;
    return compareShown(Walk<quint32>(first, first.rect(), orientation), Walk<quint32>(second, second.rect(), 0)) == 0;
}

bool showsNothing(const QImage &picture, const QRect &area)
{
    const QRect inside = area.intersected(picture.rect());
    if (inside.isEmpty())
        return false;
    if (picture.hasAlphaChannel())
        return isTransparent(comparable(picture), inside);
    // Without alpha a picture grows black, so a black cell holds nothing yet.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qRgb(0, 0, 0) != (picture.pixel(x, y) | 0xff000000u))
                return false;
    return true;
}

void CellIndex::rebuild(const QImage &picture, const TileGrid &grid)
{
    m_grid = grid.over(picture.size());
    m_size = picture.size();
    m_columns = m_grid.columns();
    const int rows = m_grid.rows();
    const QImage pixels = comparable(picture);
    m_hashes.assign(size_t(m_columns) * size_t(qMax(rows, 0)), 0);
    forEachCellRow(rows, {}, [&](int row) {
        for (int column = 0; column < m_columns; ++column)
            m_hashes[size_t(row) * size_t(m_columns) + size_t(column)] =
                cellHash(pixels, m_grid.cellRect(QPoint(column, row)));
    });
    m_cells.clear();
    for (size_t index = 0; index < m_hashes.size(); ++index)
        if (m_hashes[index] != 0)
            m_cells.insert(m_hashes[index], int(index));
}

void CellIndex::update(const QImage &picture, const QRect &area)
{
    if (picture.size() != m_size || m_grid.tileSize() <= 0) {
        if (m_grid.tileSize() > 0 && picture.size() != m_size)
            rebuild(picture, m_grid);
        return;
    }
    const int rows = int(m_hashes.size()) / qMax(m_columns, 1);
    if (area.isEmpty() || rows == 0 || m_columns == 0)
        return;
    // The cells whose tile or spacing the area touches, within the whole cells.
    const QPoint first = m_grid.cellAt(area.topLeft()), last = m_grid.cellAt(area.bottomRight());
    const QImage pixels = comparable(picture);
    for (int row = qMax(0, first.y()); row <= qMin(rows - 1, last.y()); ++row) {
        for (int column = qMax(0, first.x()); column <= qMin(m_columns - 1, last.x()); ++column) {
            const int index = row * m_columns + column;
            quint64 &hash = m_hashes[size_t(index)];
            if (hash != 0)
                m_cells.remove(hash, index);
            hash = cellHash(pixels, m_grid.cellRect(QPoint(column, row)));
            if (hash != 0)
                m_cells.insert(hash, index);
        }
    }
}

std::optional<TileMatch> CellIndex::find(const QImage &picture, const QImage &tile, bool turned, quint64 hash) const
{
    if (tile.size() != QSize(m_grid.tileSize(), m_grid.tileSize()) || picture.size() != m_size)
        return std::nullopt;
    // Most tiles stand nowhere: their hash alone says so.
    if (!turned && hash != 0 && !m_cells.contains(hash))
        return std::nullopt;
    const QImage pixels = comparable(picture);
    const QImage laid = comparable(tile, &pixels);
    if (isTransparent(laid, laid.rect()))
        return std::nullopt;
    for (int orientation = 0; orientation < (turned ? orientations : 1); ++orientation) {
        QList<int> candidates = m_cells.values(orientedHash(laid, orientation));
        std::sort(candidates.begin(), candidates.end());
        for (const int index : std::as_const(candidates)) {
            const QPoint cell(index % m_columns, index / m_columns);
            if (sameShown(pixels, m_grid.cellRect(cell), laid, orientation))
                return TileMatch{cell, orientation};
        }
    }
    return std::nullopt;
}

bool visitEqualCells(const QImage &picture, const TileGrid &grid, bool turned, const CellVisitor &visit,
                     const std::function<bool()> &keepGoing)
{
    if (grid.tileSize() <= 0)
        return true;
    const QImage pixels = comparable(picture);
    const TileGrid cells = grid.over(picture.size());
    return pixels.depth() == 64 ? groupEqualCells<quint64>(pixels, cells, turned, keepGoing, visit)
                                : groupEqualCells<quint32>(pixels, cells, turned, keepGoing, visit);
}

std::vector<std::vector<QPoint>> equalCells(const QImage &picture, const TileGrid &grid, bool turned,
                                            const std::function<bool()> &keepGoing)
{
    std::vector<std::vector<QPoint>> groups;
    const bool whole = visitEqualCells(
        picture, grid, turned,
        [&groups](const QPoint &cell, bool startsGroup) {
            if (startsGroup)
                groups.emplace_back();
            groups.back().push_back(cell);
        },
        keepGoing);
    return whole ? groups : std::vector<std::vector<QPoint>>{};
}

} // namespace document
