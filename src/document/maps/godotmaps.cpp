/*
 * Carries a renumbering of a picture's tiles into Godot's text files: the TileSet that names the
 * cells and the scenes whose maps refer to them. Files are split into lines that remember their
 * byte offsets, and changes are gathered as edits on such ranges, so text outside them is left
 * alone. godotSourceIds() finds the numbers under which a TileSet offers the picture, and
 * rewriteGodotScene() takes such numbers to tell which map cells to touch. Both rewrites need the
 * same renumbering, or maps and TileSet would disagree.
 */
#include "godotmaps.h"

#include "animation.h"
#include "mapbytes.h"
#include "usererror.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <vector>

namespace document {

using namespace maps;

namespace {

// A view into the file's bytes, which must outlive it. The offsets count in those same bytes, so
// they can serve as the ends of an Edit.
struct Line
{
    qsizetype start;
    qsizetype end; // past its line break
    QByteArrayView text; // without the line break
};

std::vector<Line> linesOf(QByteArrayView bytes)
{
    std::vector<Line> lines;
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        QByteArrayView text = bytes.sliced(start, end - start);
        // A CRLF file loses both characters here, so the tests for a closing bracket work on it
        // too; start and end still count them.
        while (!text.isEmpty() && (text.back() == '\n' || text.back() == '\r'))
            text.chop(1);
        lines.push_back(Line{start, end, text});
        start = end;
    }
    return lines;
}

// The value of `name="…"` (or name=… unquoted) in a section header; empty when missing.
QByteArray headerValue(QByteArrayView header, QByteArrayView name)
{
    for (qsizetype at = header.indexOf(name); at >= 0; at = header.indexOf(name, at + 1)) {
        // The name must begin a word: a search for id may meet the end of uid first and has to go
        // on from there.
        if (at > 0 && header[at - 1] != ' ' && header[at - 1] != '[')
            continue;
        qsizetype value = at + name.size();
        if (value >= header.size() || header[value] != '=')
            continue;
        ++value;
        const bool quoted = value < header.size() && header[value] == '"';
        qsizetype end = quoted ? header.indexOf('"', value + 1) : header.indexOf(' ', value);
        // An unquoted value that comes last has no space after it and ends at the closing bracket,
        // as in id=1].
        if (end < 0)
            end = quoted ? header.size() : header.lastIndexOf(']');
        return header.sliced(value + (quoted ? 1 : 0), end - value - (quoted ? 1 : 0)).toByteArray();
    }
    return {};
}

// A property line `key = value`: its key and value, or none for other lines.
std::optional<std::pair<QByteArrayView, QByteArrayView>> property(QByteArrayView line)
{
    // Only the first separator counts, so a value may hold another. Both results are views into
    // the line, which editNode() relies on to work out where the value stands in the file.
    const qsizetype equals = line.indexOf(" = ");
    if (equals <= 0 || line.startsWith('['))
        return std::nullopt;
    return std::pair(line.first(equals), line.sliced(equals + 3));
}

// The id inside ExtResource("…") or SubResource("…").
QByteArray referenceId(QByteArrayView value, QByteArrayView kind)
{
    if (!value.startsWith(kind) || !value.endsWith(")"))
        return {};
    // Cuts off the kind and both brackets: ExtResource("1_ab") has 19 characters, and the 6 from
    // position 12 are the quoted id.
    QByteArrayView id = value.sliced(kind.size() + 1, value.size() - kind.size() - 2).trimmed();
    if (id.startsWith('"') && id.endsWith('"') && id.size() >= 2)
        id = id.sliced(1, id.size() - 2);
    return id.toByteArray();
}

// Where a resource path leads: "res://" from the nearest folder above holding project.godot,
// anything else from the file's own folder.
QString godotPath(const QString &from, const QString &path)
{
    const QDir folder = QFileInfo(from).absoluteDir();
    if (!path.startsWith(QLatin1String("res://")))
        return folder.absoluteFilePath(path);
    for (QDir project = folder;;) {
        if (project.exists(QStringLiteral("project.godot")))
            return project.absoluteFilePath(path.mid(6));
        if (!project.cdUp())
            return folder.absoluteFilePath(path.mid(6));
    }
}

bool isExtResourceOf(QByteArrayView header, const QString &file, const QString &target)
{
    return header.startsWith("[ext_resource")
           && leadsTo(QFileInfo(file).absolutePath(), godotPath(file, QString::fromUtf8(headerValue(header, "path"))), target);
}

// ---- The TileSet ----

struct Atlases
{
    QSet<QByteArray> ours; // sub_resource ids
    // Kept for every atlas, since a section's texture line may come after its cells;
    // rewriteGodotTileSet() filters by `ours`. The pointers lead into the vector given to
    // readTres(), which must stay unchanged meanwhile.
    std::vector<std::pair<QByteArray, const Line *>> cellLines; // X:Y/ lines by atlas id
    std::vector<std::pair<int, QByteArray>> sources; // sources/N = SubResource(id)
};

// Reads in one pass, so a texture is recognised only if its ext_resource header comes before the
// sub_resource that uses it.
Atlases readTres(const std::vector<Line> &lines, const QString &tresPath, const QString &picturePath)
{
    Atlases atlases;
    QSet<QByteArray> textures;
    QByteArray section;
    for (const Line &line : lines) {
        if (line.text.startsWith('[')) {
            if (isExtResourceOf(line.text, tresPath, picturePath))
                textures.insert(headerValue(line.text, "id"));
            section = line.text.startsWith("[sub_resource") ? headerValue(line.text, "id") : QByteArray();
            continue;
        }
        const auto kv = property(line.text);
        if (!kv)
            continue;
        if (!section.isEmpty() && kv->first == "texture" && textures.contains(referenceId(kv->second, "ExtResource")))
            atlases.ours.insert(section);
        else if (!section.isEmpty() && kv->first.contains(':') && kv->first.contains('/'))
            atlases.cellLines.emplace_back(section, &line);
        else if (kv->first.startsWith("sources/"))
            if (const auto id = number(kv->first.sliced(8)))
                atlases.sources.emplace_back(int(*id), referenceId(kv->second, "SubResource"));
    }
    return atlases;
}

} // namespace

QList<int> godotSourceIds(const QByteArray &tres, const QString &tresPath, const QString &picturePath)
{
    const std::vector<Line> lines = linesOf(tres);
    const Atlases atlases = readTres(lines, tresPath, picturePath);
    QList<int> ids;
    for (const auto &[id, atlas] : atlases.sources)
        if (atlases.ours.contains(atlas))
            ids << id;
    return ids;
}

namespace {

// The record of the collision polygons Mosaro made ("X:Y/K" entries) follows the cells too,
// or the next write would take another tile's polygons, a user's among them, for its own.
std::optional<Edit> renumberedShapeRecord(const std::vector<Line> &lines, const TileRenumbering &renumbering)
{
    static const QRegularExpression entry(QStringLiteral("\"(\\d+):(\\d+)/(\\d+)\""));
    for (const Line &line : lines) {
        if (!line.text.startsWith("metadata/mosaro_polygons"))
            continue;
        const QString text = QString::fromUtf8(line.text);
        QStringList kept;
        // Each entry moves with its cell and keeps its last number: with 3:1 going to 5:1, "3:1/0"
        // becomes "5:1/0". Entries of cells without a new place are dropped.
        for (const QRegularExpressionMatch &match : entry.globalMatch(text)) {
            const std::optional<QPoint> cell = renumbering.newCell(QPoint(match.captured(1).toInt(), match.captured(2).toInt()));
            if (cell)
                kept << QStringLiteral("\"%1:%2/%3\"").arg(cell->x()).arg(cell->y()).arg(match.captured(3));
        }
        const QByteArray renumbered = QStringLiteral("metadata/mosaro_polygons = PackedStringArray(%1)")
                                          .arg(kept.join(QStringLiteral(", ")))
                                          .toUtf8();
        if (renumbered == line.text)
            return std::nullopt;
        return Edit{line.start, line.start + line.text.size(), renumbered};
    }
    return std::nullopt;
}

// How a tile of an atlas plays its animation: Godot takes the frames from the cells after the
// tile, `columns` to a row (0: one row), `separation` cells apart.
struct GodotAnimation
{
    qint64 frames = 0;
    qint64 columns = 0;
    QPoint separation;
};

// The frame cells of an animation at `cell`, as Godot lays them out; none past the cells' range.
std::optional<std::vector<QPoint>> godotFramesAt(QPoint cell, const GodotAnimation &animation)
{
    std::vector<QPoint> cells;
    for (qint64 k = 0; k < animation.frames; ++k) {
        // A separation of 1 means a step of 2 cells: three frames in one row from 4:2 stand at
        // 4:2, 6:2 and 8:2. The sums are 64 bits wide so that a large separation cannot overflow
        // before the range test.
        const CellOffset offset = godotFrameOffset(
            k, animation.columns, {1 + qint64(animation.separation.x()), 1 + qint64(animation.separation.y())});
        const qint64 x = cell.x() + offset.x, y = cell.y() + offset.y;
        if (x > INT_MAX || y > INT_MAX)
            return std::nullopt;
        cells.emplace_back(int(x), int(y));
    }
    return cells;
}

// Godot finds an animation's frames only in the cells after its tile: a swap or move that
// parts them (or moves the tile from its frames) cannot be followed in the TileSet, whose map
// would then play other pixels.
void checkAnimationsFollow(const QHash<QPoint, GodotAnimation> &animations, const TileRenumbering &renumbering,
                           const QString &tresPath)
{
    for (auto tile = animations.cbegin(); tile != animations.cend(); ++tile) {
        // Tested before the frames are laid out: the limit bounds the list that godotFramesAt()
        // builds, and negative separations are kept out because it tests only the upper end of the
        // range.
        if (tile->frames < 2 || tile->frames > maxAnimationFrames || tile->separation.x() < 0 || tile->separation.y() < 0)
            continue;
        const std::optional<std::vector<QPoint>> frames = godotFramesAt(tile.key(), *tile);
        const std::optional<QPoint> first = renumbering.newCell(tile.key());
        if (!frames || !first)
            continue; // not a tile Godot plays, or one that goes with its cell
        // A frame must keep its distance from the tile: if 2:0 goes to 5:0, its frame at 3:0 has
        // to go to 6:0. A frame without a new cell compares unequal and so throws too.
        for (const QPoint &frame : *frames)
            if (renumbering.newCell(frame) != *first + (frame - tile.key()))
                throw UserError(QStringLiteral("Die Animation der Kachel %1:%2 in %3 kann nicht folgen: Godot nimmt "
                                               "ihre Bilder aus den Zellen nach der Kachel, und die werden getrennt.")
                                    .arg(tile.key().x())
                                    .arg(tile.key().y())
                                    .arg(quoted(tresPath)));
    }
}

// What a cell line `rest` (after "X:Y/") says of its tile's animation.
void readAnimationLine(GodotAnimation &animation, QByteArrayView rest, QByteArrayView value)
{
    bool ok = false;
    if (rest == "animation_frames_count") {
        // The larger of the stated count and the highest frame number plus one wins, so the order
        // of the lines does not matter.
        if (const int count = value.trimmed().toInt(&ok); ok)
            animation.frames = std::max<qint64>(animation.frames, count);
    } else if (rest == "animation_columns") {
        animation.columns = std::max(0, value.trimmed().toInt(&ok));
    } else if (rest == "animation_separation") {
        static const QRegularExpression vector(QStringLiteral("^Vector2i\\(\\s*(-?\\d+)\\s*,\\s*(-?\\d+)\\s*\\)$"));
        if (const QRegularExpressionMatch match = vector.match(QString::fromUtf8(value.trimmed())); match.hasMatch())
            animation.separation = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    } else if (rest.startsWith("animation_frame_")) {
        const qsizetype slash = rest.indexOf('/');
        // 16 is the length of the prefix: animation_frame_3/duration gives 3, hence at least 4
        // frames.
        const int frame = rest.sliced(16, slash < 0 ? rest.size() - 16 : slash - 16).toInt(&ok);
        if (ok && frame >= 0)
            animation.frames = std::max<qint64>(animation.frames, qint64(frame) + 1);
    }
}

} // namespace

// Gives the TileSet's new bytes, or none when nothing changes. Each line is edited by its old
// cell, so tiles that swap places need no intermediate step. The animation check throws before the
// edits are applied, so no partly changed text comes out.
std::optional<QByteArray> rewriteGodotTileSet(const QByteArray &tres, const QString &tresPath, const QString &picturePath,
                                              const TileRenumbering &renumbering)
{
    if (!renumbering.changesCells())
        return std::nullopt;
    const std::vector<Line> lines = linesOf(tres);
    const Atlases atlases = readTres(lines, tresPath, picturePath);
    std::vector<Edit> edits;
    QHash<QByteArray, QHash<QPoint, GodotAnimation>> animations; // by atlas
    for (const auto &[atlas, line] : atlases.cellLines) {
        if (!atlases.ours.contains(atlas))
            continue;
        const qsizetype colon = line->text.indexOf(':');
        const qsizetype slash = line->text.indexOf('/');
        const auto x = number(line->text.first(colon));
        const auto y = colon < slash ? number(line->text.sliced(colon + 1, slash - colon - 1)) : std::nullopt;
        if (!x || !y || *x > INT_MAX || *y > INT_MAX)
            continue;
        if (const auto kv = property(line->text.sliced(slash + 1)))
            readAnimationLine(animations[atlas][QPoint(int(*x), int(*y))], kv->first, kv->second);
        const auto cell = renumbering.newCell(QPoint(int(*x), int(*y)));
        // A dropped tile loses the whole line with its break. A moved one has only the text before
        // the slash replaced, in 3:1/0 = 0 just the 3:1, so the rest of the key and the value
        // stay.
        if (!cell)
            edits.push_back(Edit{line->start, line->end, {}});
        else if (*cell != QPoint(int(*x), int(*y)))
            edits.push_back(Edit{line->start, line->start + slash, QByteArray::number(cell->x()) + ':' + QByteArray::number(cell->y())});
    }
    // Needs all cell lines read first, since a tile's frame count, columns and separation are
    // spread over several.
    for (const QHash<QPoint, GodotAnimation> &tiles : std::as_const(animations))
        checkAnimationsFollow(tiles, renumbering, tresPath);
    if (const std::optional<Edit> record = renumberedShapeRecord(lines, renumbering))
        edits.push_back(*record);
    if (edits.empty())
        return std::nullopt;
    return applyEdits(tres, std::move(edits));
}

// ---- Scenes ----

namespace {

struct CellCounts
{
    int changed = 0;
    int cleared = 0;
};

// The numbers or base64 inside `Packed…Array(…)`: the bytes, and whether it was base64.
std::optional<std::pair<QByteArray, bool>> packedBytes(QByteArrayView inner, const QString &path)
{
    inner = inner.trimmed();
    if (inner.isEmpty())
        return std::pair(QByteArray(), false);
    // Text in quotes is base64, anything else a list of decimal numbers. The flag lets layerData()
    // write its result in the form it was read.
    if (inner.startsWith('"')) {
        auto decoded = QByteArray::fromBase64Encoding(inner.sliced(1, inner.size() - 2).toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
        if (!inner.endsWith('"') || !decoded)
            throwDamaged(path, QStringLiteral("Die Kacheldaten sind kein gültiges Base64."));
        return std::pair(*decoded, true);
    }
    QByteArray bytes;
    for (QByteArrayView item : QByteArrayView(inner).toByteArray().split(',')) {
        const auto value = number(item.trimmed());
        if (!value || *value < 0 || *value > 255)
            throwDamaged(path, QStringLiteral("Die Kacheldaten einer TileMapLayer sind ungültig."));
        bytes += char(*value);
    }
    return std::pair(bytes, false);
}

// Low byte first, whatever the machine's own byte order: 0x34 0x12 reads as 0x1234.
quint16 u16(const uchar *p)
{
    return quint16(p[0] | p[1] << 8);
}

void put16(uchar *p, int value)
{
    p[0] = uchar(value);
    p[1] = uchar(value >> 8);
}

// Rewrites the data of a TileMapLayer: a two-byte header that must be 0, then 12 bytes per cell
// with the source at byte 4 and the atlas cell at 6 and 8. A cell's other bytes are carried over
// as read. None means that nothing changed or the layer is empty.
std::optional<QByteArray> layerData(QByteArrayView inner, const QString &path, const QSet<int> &sources,
                                    const TileRenumbering &renumbering, CellCounts &counts)
{
    const auto [bytes, base64] = *packedBytes(inner, path);
    if (bytes.isEmpty())
        return std::nullopt;
    if (bytes.size() < 2 || (bytes.size() - 2) % 12 != 0 || u16(reinterpret_cast<const uchar *>(bytes.data())) != 0)
        throwDamaged(path, QStringLiteral("Die Kacheldaten einer TileMapLayer haben ein unbekanntes Format."));
    QByteArray out = bytes.first(2);
    bool changed = false;
    for (qsizetype at = 2; at < bytes.size(); at += 12) {
        QByteArray cell = bytes.sliced(at, 12);
        auto *p = reinterpret_cast<uchar *>(cell.data());
        if (sources.contains(u16(p + 4))) {
            const QPoint atlas(u16(p + 6), u16(p + 8));
            const auto moved = renumbering.newCell(atlas);
            if (!moved) {
                // Leaving the record out of the result empties that place of the map, as the data
                // lists only filled cells.
                ++counts.cleared;
                changed = true;
                continue;
            }
            if (*moved != atlas) {
                put16(p + 6, moved->x());
                put16(p + 8, moved->y());
                ++counts.changed;
                changed = true;
            }
        }
        out += cell;
    }
    if (!changed)
        return std::nullopt;
    if (base64)
        return '"' + out.toBase64() + '"';
    // The cast keeps bytes above 127 from being written as negative numbers, which packedBytes()
    // would refuse.
    QByteArray list;
    for (qsizetype i = 0; i < out.size(); ++i)
        list += (i ? ", " : "") + QByteArray::number(uchar(out[i]));
    return list;
}

// Does the same for a layer of a TileMap, where a cell takes three 32-bit numbers. The second
// holds the source in its low half and the atlas column in its high half, the third the atlas row
// in its low half; the rest is kept.
std::optional<QByteArray> tileMapData(QByteArrayView inner, const QString &path, const QSet<int> &sources,
                                      const TileRenumbering &renumbering, CellCounts &counts)
{
    std::vector<qint32> values;
    for (QByteArrayView item : inner.toByteArray().split(',')) {
        // Splitting an empty list still gives one empty item, which must not count as a damaged
        // number.
        if (item.trimmed().isEmpty() && inner.trimmed().isEmpty())
            break;
        const auto value = number(item.trimmed());
        if (!value || *value < INT32_MIN || *value > INT32_MAX)
            throwDamaged(path, QStringLiteral("Die Kacheldaten einer TileMap sind ungültig."));
        values.push_back(qint32(*value));
    }
    if (values.size() % 3 != 0)
        throwDamaged(path, QStringLiteral("Die Kacheldaten einer TileMap sind nicht in Dreiergruppen."));
    std::vector<qint32> out;
    bool changed = false;
    for (size_t i = 0; i < values.size(); i += 3) {
        // Unsigned, so that shifting down a column of 32768 or more, stored as a negative number,
        // brings in no sign bits.
        const quint32 second = quint32(values[i + 1]);
        const quint32 third = quint32(values[i + 2]);
        if (sources.contains(int(second & 0xFFFF))) {
            const QPoint atlas(int(second >> 16), int(third & 0xFFFF));
            const auto moved = renumbering.newCell(atlas);
            if (!moved) {
                ++counts.cleared;
                changed = true;
                continue;
            }
            if (*moved != atlas) {
                // With source 1 and column 3 the number is 196609; moved to column 5 it becomes
                // 327681.
                values[i + 1] = qint32((second & 0xFFFF) | quint32(moved->x()) << 16);
                values[i + 2] = qint32((third & 0xFFFF0000u) | quint32(moved->y()));
                ++counts.changed;
                changed = true;
            }
        }
        out.insert(out.end(), values.begin() + qsizetype(i), values.begin() + qsizetype(i) + 3);
    }
    if (!changed)
        return std::nullopt;
    QByteArray list;
    for (size_t i = 0; i < out.size(); ++i)
        list += (i ? ", " : "") + QByteArray::number(out[i]);
    return list;
}

// What has been read of one node so far. Its properties may come in any order, so nothing is
// judged until its section ends. A node without a format line counts as format 2.
struct SceneNode
{
    bool ours = false;
    QByteArray format = "2";
    std::vector<const Line *> data;
};

// Runs once a node's section is over. Nodes without the TileSet in question return before their
// data is parsed, so damage in them does not stop the rewrite.
void editNode(const SceneNode &node, const QString &path, const QSet<int> &sources, const TileRenumbering &renumbering,
              CellCounts &counts, std::vector<Edit> &edits)
{
    if (!node.ours)
        return;
    for (const Line *line : node.data) {
        const auto [key, value] = *property(line->text);
        const bool layer = key == "tile_map_data";
        const QByteArrayView kind = layer ? "PackedByteArray(" : "PackedInt32Array(";
        if (!value.startsWith(kind) || !value.endsWith(")"))
            throwDamaged(path, QStringLiteral("„%1“ ist keine Liste von Kacheldaten.").arg(QString::fromUtf8(key)));
        if (!layer && node.format != "2")
            throwDamaged(path, QStringLiteral("Die TileMap hat das alte Format %1.").arg(QString::fromUtf8(node.format)));
        const QByteArrayView inner = value.sliced(kind.size(), value.size() - kind.size() - 1);
        const auto rewritten = layer ? layerData(inner, path, sources, renumbering, counts)
                                     : tileMapData(inner, path, sources, renumbering, counts);
        if (rewritten) {
            // The value is a view into the line, so the pointer difference is its place there. For
            // tile_map_data that is 16, and the 16 characters of PackedByteArray( put the edit 32
            // bytes after the line's start.
            const qsizetype at = value.data() - line->text.data() + line->start + kind.size();
            edits.push_back(Edit{at, at + inner.size(), *rewritten});
        }
    }
}

} // namespace

bool godotSceneUses(const QByteArray &scene, const QString &scenePath, const QString &tresPath)
{
    for (const Line &line : linesOf(scene))
        if (isExtResourceOf(line.text, scenePath, tresPath))
            return true;
    return false;
}

// Gives the renumbered scene with its counts, or none when no cell needed a change. `sourceIds`
// are numbers as godotSourceIds() finds them in this TileSet; cells of other sources are kept.
std::optional<MapRewrite> rewriteGodotScene(const QByteArray &scene, const QString &scenePath, const QString &tresPath,
                                            const QList<int> &sourceIds, const TileRenumbering &renumbering)
{
    if (!renumbering.changesCells() || sourceIds.isEmpty())
        return std::nullopt;
    const std::vector<Line> lines = linesOf(scene);
    const QSet<int> sources(sourceIds.begin(), sourceIds.end());
    // Filled as the headers pass, so the external resource has to stand before the nodes that use
    // it.
    QSet<QByteArray> tileSets;
    std::vector<Edit> edits;
    CellCounts counts;
    SceneNode node;
    for (const Line &line : lines) {
        if (line.text.startsWith('[')) {
            // A header ends the node before it, whose lines are now complete. At the first header
            // `node` is still empty and nothing happens.
            editNode(node, scenePath, sources, renumbering, counts, edits);
            // Without the reset, a node that has no tile_set line would inherit the answer of the
            // one before.
            node = SceneNode{};
            if (isExtResourceOf(line.text, scenePath, tresPath))
                tileSets.insert(headerValue(line.text, "id"));
            continue;
        }
        const auto kv = property(line.text);
        if (!kv)
            continue;
        if (kv->first == "tile_set")
            node.ours = tileSets.contains(referenceId(kv->second, "ExtResource"));
        else if (kv->first == "format")
            node.format = kv->second.toByteArray();
        else if (kv->first == "tile_map_data" || (kv->first.startsWith("layer_") && kv->first.endsWith("/tile_data")))
            node.data.push_back(&line);
    }
    // No header follows the last node, so it is handled here.
    editNode(node, scenePath, sources, renumbering, counts, edits);
    if (edits.empty())
        return std::nullopt;
    return MapRewrite{applyEdits(scene, std::move(edits)), counts.changed, counts.cleared};
}

} // namespace document
