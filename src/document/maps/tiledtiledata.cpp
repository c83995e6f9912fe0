/*
 * Renumbers the tile ids inside a Tiled tileset file and puts its tile elements in ascending order
 * of the new ids. findInXml() or findInJson() records where the ids and the tile elements lie,
 * IdMap turns old ids into new ones, and renumbered() makes the edits from both. Offsets refer to
 * the old bytes, and the file's new bytes are put together only at the end. IdMap needs the
 * largest id of the file, so the whole file is searched before the first id is mapped.
 */
#include "tiledtiledata.h"

#include "mapbytes.h"
#include "tilegrid.h"
#include "usererror.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <numeric>

namespace document {

using namespace maps;

namespace {

// A tile id in the file and the tile element (by index) it lies in, -1 for none.
struct IdRef
{
    qsizetype start;
    qsizetype end;
    qint64 id;
    int element;
};

// The bytes of one tile entry, which move as a unit when the entries are sorted. Without an id it
// stays at -1 and sorts to the front.
struct Element
{
    qsizetype start;
    qsizetype end;
    qint64 id = -1;
};

struct Found
{
    std::vector<IdRef> refs;
    std::vector<Element> elements;
};

qint64 idValue(std::optional<qint64> value, const QString &path)
{
    if (!value)
        throwDamaged(path, QStringLiteral("Eine Kachel-ID ist keine ganze Zahl."));
    return *value;
}

Found findInXml(QByteArrayView bytes, const QString &path)
{
    Found found;
    XmlScanner scanner(bytes, path);
    int depth = 0;
    int tileDepth = -1; // the depth of the open tile element
    for (XmlToken token = scanner.next(); token.kind != XmlToken::Finished; token = scanner.next()) {
        const bool opens = token.kind == XmlToken::Start || token.kind == XmlToken::Empty;
        if (opens && token.name == "tile" && depth == 1 && tileDepth < 0) {
            // The end is final only for an empty element; one with children gets it when its
            // closing tag is found.
            found.elements.push_back(Element{token.start, token.end});
            if (token.kind == XmlToken::Start)
                tileDepth = depth + 1;
        }
        static const std::pair<QByteArrayView, QByteArrayView> ids[] = {
            {"tile", "id"}, {"frame", "tileid"}, {"wangtile", "tileid"}, {"wangset", "tile"}, {"wangcolor", "tile"}};
        for (const auto &[element, attribute] : ids) {
            const XmlAttribute *a = opens && token.name == element ? token.find(attribute) : nullptr;
            if (!a || (element == "tile" && depth != 1))
                continue;
            const qint64 id = idValue(number(bytes.sliced(a->valueStart, a->valueEnd - a->valueStart)), path);
            // An id inside a tile element, such as an animation frame's, has to move with it. The
            // element was added above, before its ids are looked at, so it is the last one.
            const int inside = tileDepth >= 0 || (element == "tile") ? int(found.elements.size()) - 1 : -1;
            found.refs.push_back(IdRef{a->valueStart, a->valueEnd, id, inside});
            if (element == "tile")
                found.elements.back().id = id;
        }
        depth += token.kind == XmlToken::Start ? 1 : token.kind == XmlToken::End ? -1 : 0;
        // `depth` is already lowered: a tile opened at depth 1 has `tileDepth` 2, and its closing
        // tag brings `depth` back to 1. A direct child's closing tag leaves 2 and does not match.
        if (token.kind == XmlToken::End && depth + 1 == tileDepth) {
            found.elements.back().end = token.end;
            tileDepth = -1;
        }
    }
    return found;
}

void addJsonRef(QByteArrayView bytes, const JsonValue *value, int element, const QString &path, Found &found)
{
    if (value)
        found.refs.push_back(IdRef{value->start, value->end, idValue(number(value->text(bytes)), path), element});
}

Found findInJson(QByteArrayView bytes, const QString &path)
{
    Found found;
    const JsonValue root = parseJson(bytes, path);
    if (const JsonValue *tiles = root.member("tiles")) {
        for (const JsonValue &tile : tiles->items) {
            const int index = int(found.elements.size());
            found.elements.push_back(Element{tile.start, tile.end});
            addJsonRef(bytes, tile.member("id"), index, path, found);
            // A tile without an id adds no reference, and the last one then belongs to an earlier
            // tile. This must come before the frames, which add references of the same element.
            if (!found.refs.empty() && found.refs.back().element == index)
                found.elements.back().id = found.refs.back().id;
            if (const JsonValue *animation = tile.member("animation"))
                for (const JsonValue &frame : animation->items)
                    addJsonRef(bytes, frame.member("tileid"), index, path, found);
        }
    }
    if (const JsonValue *wangsets = root.member("wangsets")) {
        for (const JsonValue &wangset : wangsets->items) {
            addJsonRef(bytes, wangset.member("tile"), -1, path, found);
            if (const JsonValue *colors = wangset.member("colors"))
                for (const JsonValue &color : colors->items)
                    addJsonRef(bytes, color.member("tile"), -1, path, found);
            if (const JsonValue *wangtiles = wangset.member("wangtiles"))
                for (const JsonValue &wangtile : wangtiles->items)
                    addJsonRef(bytes, wangtile.member("tileid"), -1, path, found);
        }
    }
    return found;
}

// New ids: a tile's picture followed, or for a picture that is gone an id past every id in
// the file and every tile of the new picture, with a warning.
class IdMap
{
public:
    // With 64 new tiles and 90 as the largest id, parking starts at 91; with 100 new tiles it
    // starts at 100. Either way a parked id meets no other.
    IdMap(const TileRenumbering &renumbering, qint64 maxId, const QString &path)
        : m_renumbering(renumbering)
        , m_nextParked(std::max(renumbering.newTileCount(), maxId + 1))
        , m_path(path)
    {
    }
    qint64 operator()(qint64 id)
    {
        if (id < 0)
            return id; // -1: a wang set without a tile
        const qint64 mapped = m_renumbering.newTile(id);
        if (mapped >= 0)
            return mapped;
        // The same vanished tile may be named by its element, by frames and by wang sets; they all
        // get one number and one warning.
        auto parked = m_parked.constFind(id);
        if (parked == m_parked.constEnd()) {
            parked = m_parked.insert(id, m_nextParked++);
            const int columns = m_renumbering.oldCells().width();
            m_warnings << QStringLiteral("%1: Kachel %2 (%3) ist nicht mehr im Tileset; ihre Daten stehen jetzt unter der Nummer %4.")
                              .arg(quoted(QFileInfo(m_path).fileName()))
                              .arg(id)
                              .arg(TileGrid::cellName(QPoint(int(id % columns), int(id / columns))))
                              .arg(*parked);
        }
        return *parked;
    }
    const QStringList &warnings() const { return m_warnings; }

private:
    const TileRenumbering &m_renumbering;
    qint64 m_nextParked;
    QString m_path;
    QHash<qint64, qint64> m_parked;
    QStringList m_warnings;
};

std::vector<Edit> renumbered(QByteArrayView bytes, const Found &found, IdMap &ids)
{
    std::vector<Edit> edits;
    // Edits within an element count from its start, as its bytes may end up elsewhere: an id at
    // 210 in an element starting at 200 is noted at 10.
    std::vector<std::vector<Edit>> inside(found.elements.size());
    for (const IdRef &ref : found.refs) {
        const qint64 mapped = ids(ref.id);
        if (mapped == ref.id)
            continue;
        if (ref.element < 0) {
            edits.push_back(Edit{ref.start, ref.end, QByteArray::number(mapped)});
            continue;
        }
        const Element &element = found.elements[size_t(ref.element)];
        inside[size_t(ref.element)].push_back(Edit{ref.start - element.start, ref.end - element.start, QByteArray::number(mapped)});
    }
    std::vector<size_t> order(found.elements.size());
    std::iota(order.begin(), order.end(), 0);
    // The elements' ids were all mapped in the loop above, so sorting parks nothing new; elements
    // with equal ids keep their order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return ids(found.elements[a].id) < ids(found.elements[b].id);
    });
    // Each slot keeps its place in the file and gets the element due there, so the text between
    // elements stays. If ids 3 and 5 become 9 and 2, the first slot receives the former 5.
    for (size_t slot = 0; slot < order.size(); ++slot) {
        const size_t from = order[slot];
        if (from == slot && inside[from].empty())
            continue;
        const Element &source = found.elements[from];
        const Element &target = found.elements[slot];
        edits.push_back(Edit{target.start, target.end,
                             applyEdits(bytes.sliced(source.start, source.end - source.start), std::move(inside[from]))});
    }
    return edits;
}

} // namespace

std::optional<TileDataRewrite> rewriteTiledTileData(const QByteArray &bytes, const QString &path,
                                                    const TileRenumbering &renumbering)
{
    if (!renumbering.changesTiles())
        return std::nullopt;
    const bool json = path.endsWith(QLatin1String(".tsj"), Qt::CaseInsensitive) || path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    const Found found = json ? findInJson(bytes, path) : findInXml(bytes, path);
    qint64 maxId = -1;
    for (const IdRef &ref : found.refs)
        maxId = std::max(maxId, ref.id);
    IdMap ids(renumbering, maxId, path);
    std::vector<Edit> edits = renumbered(bytes, found, ids);
    // No warning is lost here: a parked id is larger than every old one, so it always leads to an
    // edit.
    if (edits.empty())
        return std::nullopt;
    return TileDataRewrite{applyEdits(bytes, std::move(edits)), ids.warnings()};
}

} // namespace document
