/*
 * Writes, removes and finds the tile members Mosaro owns in a JSON tileset, and reads the
 * animations back into cells. Writing first turns the remade cells into finished JSON values by
 * tile id, then walks the parsed tiles array and collects edits against the untouched bytes; these
 * are applied together at the end, from back to front. The parsed tree serves only for offsets and
 * lookups and is never written out, which keeps the rest of the text as it was. Tile ids count row
 * by row, so the conversion to and from cells depends on the column count.
 */
#include "tiledfile.h"

#include "animation.h"
#include "collision.h"
#include "maps/mapbytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

// The parts of a tile in Tiled's JSON form that Mosaro owns: members of a tiles[] entry it
// recognises by name and writes anew whenever the description says they were remade; every
// other byte stays. A further kind is a row of ownedMembers().
namespace document::tiled {

namespace {

using maps::JsonValue;

// One row for each kind of part. writtenIn is used where it is set and `written` otherwise, so a
// row must fill at least one of them.
struct OwnedMember
{
    OwnedPart part;
    QByteArrayView key;
    // Whether a member of this name with this value is Mosaro's.
    bool (*isOurs)(const JsonValue &value, QByteArrayView json);
    // The member's value for a tile's data; empty for none.
    QByteArray (*written)(const TileData &tile);
    // The same for a part that names other tiles by their ids, so needs the columns.
    QByteArray (*writtenIn)(const TileData &tile, int columns) = nullptr;
};

// With 8 columns the cell (3, 2) becomes tile 2 * 8 + 3 = 19. No frames give empty bytes and not
// "[]", because empty is what tells the callers to take the member out.
QByteArray animationJson(const TileData &tile, int columns)
{
    std::vector<TiledFrame> frames;
    for (const TileData::Frame &frame : tile.animation)
        frames.push_back({qint64(frame.cell.y()) * columns + frame.cell.x(), frame.milliseconds});
    const QJsonArray animation = tiledAnimationJson(frames);
    return animation.isEmpty() ? QByteArray() : QJsonDocument(animation).toJson(QJsonDocument::Compact);
}

// Polygon points are stored relative to the first one, which becomes the object's position: (4,2),
// (8,2), (8,6) gives x 4, y 2 and the points (0,0), (4,0), (4,4). A polygon must therefore have at
// least one point. Object ids start at 1.
QByteArray objectGroup(const std::vector<CollisionShape> &shapes)
{
    QJsonArray objects;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const CollisionShape &shape = shapes[i];
        QJsonObject object{{QStringLiteral("id"), int(i + 1)}};
        if (!shape.isPolygon()) {
            object[QStringLiteral("x")] = shape.rect.x();
            object[QStringLiteral("y")] = shape.rect.y();
            object[QStringLiteral("width")] = shape.rect.width();
            object[QStringLiteral("height")] = shape.rect.height();
        } else {
            const QPoint origin = shape.points.first();
            QJsonArray points;
            for (const QPoint &p : shape.points)
                points.append(QJsonObject{{QStringLiteral("x"), p.x() - origin.x()}, {QStringLiteral("y"), p.y() - origin.y()}});
            object[QStringLiteral("x")] = origin.x();
            object[QStringLiteral("y")] = origin.y();
            object[QStringLiteral("polygon")] = points;
        }
        objects.append(object);
    }
    // The name is the mark by which ownedMembers() knows the group again. Change it in one place
    // only and groups already written count as someone else's.
    const QJsonObject group{{QStringLiteral("type"), QStringLiteral("objectgroup")},
                            {QStringLiteral("draworder"), QStringLiteral("index")},
                            {QStringLiteral("name"), QStringLiteral("mosaro")},
                            {QStringLiteral("objects"), objects}};
    return QJsonDocument(group).toJson(QJsonDocument::Compact);
}

// Built once and never changed, since Parts keeps pointers to its rows.
const std::vector<OwnedMember> &ownedMembers()
{
    static const std::vector<OwnedMember> members = {
        {OwnedPart::Shapes, "objectgroup",
         [](const JsonValue &value, QByteArrayView json) {
             // A group without a name, or whose name is not a string, belongs to someone else.
             const JsonValue *name = value.member("name");
             return name && name->type == '"' && name->text(json) == "mosaro";
         },
         [](const TileData &tile) { return tile.shapes.empty() ? QByteArray() : objectGroup(tile.shapes); }},
        // A tile has one animation: the one of a tile Mosaro remade is Mosaro's.
        {OwnedPart::Animation, "animation", [](const JsonValue &, QByteArrayView) { return true; }, nullptr, animationJson},
    };
    return members;
}

// Replaces the bytes from start up to end. Equal offsets insert, and an empty text removes.
// Offsets refer to the JSON before any edit.
struct Edit
{
    qsizetype start, end;
    QByteArray text;
};

qsizetype skipped(QByteArrayView json, qsizetype at, QByteArrayView what)
{
    while (at < json.size() && what.contains(json[at]))
        ++at;
    return at;
}

// Where each member (from its key) or item of an object or array begins and ends.
std::vector<std::pair<qsizetype, qsizetype>> spans(const JsonValue &value, QByteArrayView json)
{
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    if (value.type == '[') {
        for (const JsonValue &item : value.items)
            spans.emplace_back(item.start, item.end);
        return spans;
    }
    // A member gives the offsets of its value but not of its key, so key starts are found by
    // stepping over blanks and commas from the end of the value before. In {"id": 3, "a": 1} the
    // spans start at 1 and 10. This needs the members in text order.
    qsizetype at = skipped(json, value.start + 1, " \t\r\n");
    for (const auto &member : value.members) {
        spans.emplace_back(at, member.value.end);
        at = skipped(json, member.value.end, " \t\r\n,");
    }
    return spans;
}

// The edits that take the elements `gone` out of an object or array, with their separators.
void removeElements(const JsonValue &value, QByteArrayView json, const std::vector<bool> &gone, std::vector<Edit> &edits)
{
    const auto at = spans(value, json);
    const qsizetype n = qsizetype(at.size());
    qsizetype kept = n - 1; // the last one that stays
    while (kept >= 0 && gone[size_t(kept)])
        --kept;
    // An element before the last one kept goes up to the start of its successor, taking the comma
    // after it. In [1,2,3] without 1 and 3, this cuts "1," and the step below cuts ",3", which
    // leaves [2].
    for (qsizetype i = 0; i < kept; ++i)
        if (gone[size_t(i)])
            edits.push_back({at[size_t(i)].first, at[size_t(i + 1)].first, {}});
    // The run at the end has no successor, so it goes together with the comma before it. If
    // nothing is kept, the cut starts right after the opening bracket and leaves the container
    // empty.
    if (kept < n - 1)
        edits.push_back({kept >= 0 ? at[size_t(kept)].second : value.start + 1, at[size_t(n - 1)].second, {}});
}

using Parts = std::vector<std::pair<const OwnedMember *, QByteArray>>;

// The edits of one tiles[] entry; true when it goes whole, having nothing left but its id.
bool editEntry(const JsonValue &entry, QByteArrayView json, const Parts &parts, std::vector<Edit> &edits)
{
    std::vector<bool> gone(entry.members.size(), false);
    QByteArray added;
    for (const auto &[owned, written] : parts) {
        const auto found = std::find_if(entry.members.begin(), entry.members.end(),
                                        [owned = owned](const maps::JsonMember &m) { return m.key == owned->key; });
        if (found == entry.members.end()) {
            if (!written.isEmpty())
                added += ", \"" + owned->key.toByteArray() + "\": " + written;
        } else if (owned->isOurs(found->value, json)) {
            if (written.isEmpty())
                gone[size_t(found - entry.members.begin())] = true;
            else
                edits.push_back({found->value.start, found->value.end, written});
        } // someone else's member of that name stays, and Mosaro's part waits
    }
    // Counts what stays besides the id. A replaced member counts too, so when this is 0 no edit
    // has been made inside the entry, and the caller can cut it whole without overlapping edits.
    qsizetype left = 0;
    for (size_t i = 0; i < entry.members.size(); ++i)
        left += !gone[i] && entry.members[i].key != "id";
    // The count of removed members keeps an entry that held nothing but its id from the start.
    if (left == 0 && added.isEmpty() && std::count(gone.begin(), gone.end(), true) > 0)
        return true;
    removeElements(entry, json, gone, edits);
    // The leading comma in `added` is right even if the last members are removed, because the id
    // by which the entry was found stays in front. The insertion lies behind that removal and is
    // applied before it.
    if (!added.isEmpty() && !entry.members.empty())
        edits.push_back({entry.members.back().value.end, entry.members.back().value.end, added});
    return false;
}

// An id written as 1.5 or as a string, or a negative one, gives none, and withOwnedJsonParts()
// then leaves the entry's members alone.
std::optional<int> entryId(const JsonValue &entry, QByteArrayView json)
{
    const JsonValue *id = entry.type == '{' ? entry.member("id") : nullptr;
    bool ok = false;
    const int value = id && id->type == '0' ? id->text(json).toInt(&ok) : -1;
    return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

QByteArray applied(QByteArray json, std::vector<Edit> edits)
{
    // With edits at 5 and 20, the one at 20 goes first, so that offset 5 still points to the same
    // byte.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.start > b.start; });
    for (const Edit &edit : edits)
        json.replace(edit.start, edit.end - edit.start, edit.text);
    return json;
}

} // namespace

QByteArray withOwnedJsonParts(const QByteArray &json, const Description &d, const QString &path)
{
    if (!d.data || d.data->remade.empty())
        return json;
    // Ordered by id, so new entries come out in ascending order.
    std::map<int, Parts> tiles;
    for (const OwnedMember &owned : ownedMembers()) {
        const auto remade = d.data->remade.find(owned.part);
        if (remade == d.data->remade.end())
            continue;
        for (const QPoint &cell : remade->second) {
            const int id = cell.y() * d.columns + cell.x();
            // The column has to be checked by itself: with 4 columns, cell (5, 0) would give id 5,
            // which is cell (1, 1).
            if (cell.x() < 0 || cell.y() < 0 || cell.x() >= d.columns || id >= d.tileCount)
                continue;
            // A remade cell without data gives a default TileData, whose empty parts take the old
            // members out.
            const TileData tile = d.data->tiles.value(cell);
            tiles[id].push_back({&owned, owned.writtenIn ? owned.writtenIn(tile, d.columns) : owned.written(tile)});
        }
    }
    const JsonValue root = maps::parseJson(json, path);
    if (root.type != '{')
        return json;
    const JsonValue *list = root.member("tiles");
    std::vector<Edit> edits;
    std::vector<bool> gone(list && list->type == '[' ? list->items.size() : 0, false);
    for (size_t i = 0; i < gone.size(); ++i) {
        const std::optional<int> id = entryId(list->items[i], json);
        const auto parts = id ? tiles.find(*id) : tiles.end();
        if (parts == tiles.end())
            continue;
        gone[i] = editEntry(list->items[i], json, parts->second, edits);
        // What remains in the map afterwards are the tiles without an entry. A second entry with
        // the same id finds no parts and stays as it is.
        tiles.erase(parts);
    }
    if (list && list->type == '[')
        removeElements(*list, json, gone, edits);
    // New entries for the tiles that had none, after the others.
    QByteArrayList entries;
    for (const auto &[id, parts] : tiles) {
        QByteArray entry = "{\"id\": " + QByteArray::number(id);
        for (const auto &[owned, written] : parts)
            if (!written.isEmpty())
                entry += ", \"" + owned->key.toByteArray() + "\": " + written;
        // The id alone has no comma, so one shows that a part was written. A tile whose parts are
        // all empty gets no entry.
        if (entry.contains(','))
            entries << entry + '}';
    }
    if (entries.isEmpty())
        return applied(json, edits);
    // A comma goes in front of the new entries only if an old one stays; an emptied or empty list
    // starts with them directly.
    const bool anyLeft = std::count(gone.begin(), gone.end(), false) > 0;
    if (list && list->type == '[')
        edits.push_back({list->end - 1, list->end - 1, (anyLeft ? ", " : "") + entries.join(", ")});
    else if (!list) {
        // Before the first member, with the blank that stands before it.
        const qsizetype first = skipped(json, root.start + 1, " \t\r\n");
        // Repeating the blank after the comma puts the old first member back on a line of its own
        // with its old indent, if it had one.
        const QByteArray blank = json.mid(root.start + 1, first - root.start - 1);
        edits.push_back({first, first, "\"tiles\": [" + entries.join(", ") + "]" + (root.members.empty() ? "" : "," + blank)});
    }
    return applied(json, edits);
}

// JSON that does not parse gives an empty object and so no animations. Only the animation of a
// tile is set; other data already in `tiles` stays.
void readJsonAnimations(const QByteArray &json, QHash<QPoint, TileData> &tiles)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    auto number = [&root](const char *key) { return root.value(QLatin1String(key)).toInteger(0); };
    const auto [columns, tileCount] = tiledColumnsAndCount(number("imagewidth"), number("imageheight"), number("tilewidth"),
                                                           number("tileheight"), number("margin"), number("spacing"),
                                                           number("columns"), number("tilecount"));
    const QJsonArray list = root.value(QLatin1String("tiles")).toArray();
    for (const QJsonValue &entry : list) {
        const QJsonObject tile = entry.toObject();
        const qint64 id = tile.value(QLatin1String("id")).toInteger(-1);
        std::vector<std::pair<qint64, qint64>> frames;
        // A missing or unusable number becomes -1, which framesInCells() refuses, and with it the
        // whole animation.
        for (const QJsonValue &frame : tile.value(QLatin1String("animation")).toArray())
            frames.emplace_back(frame[QLatin1String("tileid")].toInteger(-1), frame[QLatin1String("duration")].toInteger(-1));
        const std::optional<QList<TileData::Frame>> cells = framesInCells(frames, columns, tileCount);
        // framesInCells() gives nothing for 0 or fewer columns, so the division below has a
        // positive divisor.
        if (cells && id >= 0 && id < tileCount)
            tiles[QPoint(int(id % columns), int(id / columns))].animation = *cells;
    }
}

// Entries are searched whatever their id. Since every animation counts as Mosaro's, asking for
// that part is true as soon as any entry has an animation member.
bool holdsOwnJsonPart(const QByteArray &json, OwnedPart part, const QString &path)
{
    const JsonValue root = maps::parseJson(json, path);
    const JsonValue *list = root.type == '{' ? root.member("tiles") : nullptr;
    if (!list || list->type != '[')
        return false;
    for (const OwnedMember &owned : ownedMembers())
        if (owned.part == part)
            for (const JsonValue &entry : list->items)
                if (const JsonValue *member = entry.type == '{' ? entry.member(owned.key) : nullptr)
                    if (owned.isOurs(*member, json))
                        return true;
    return false;
}

} // namespace document::tiled
