#include "godottileset.h"

#include "animation.h"
#include "collision.h"
#include "engineexport.h"
#include "picture.h"
#include "terrain.h"
#include "tilegrid.h"
#include "usererror.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <vector>

namespace document {

namespace {

constexpr qint64 maxTresBytes = 64 << 20;

// Where a resource path leads: "res://" from the project's folder (the nearest one above
// holding project.godot), anything else from the .tres file's folder.
QString resolved(const QString &tresPath, const QString &path)
{
    QDir folder = QFileInfo(tresPath).absoluteDir();
    if (!path.startsWith(QLatin1String("res://")))
        return folder.absoluteFilePath(path);
    for (QDir project = folder;; ) {
        if (project.exists(QStringLiteral("project.godot")))
            return project.absoluteFilePath(path.mid(6));
        if (!project.cdUp())
            return folder.absoluteFilePath(path.mid(6));
    }
}

// A string as Godot's writer stores it between quotes (String::c_escape_multiline).
QString escaped(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
}

// The quoted string that starts at `from` (just past its opening quote), as Godot's parser
// reads it: a backslash takes the next character, \n, \t and \r their control characters.
QString unescaped(QByteArrayView text, qsizetype from)
{
    QByteArray value;
    for (qsizetype i = from; i < text.size() && text[i] != '"'; ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            c = text[++i];
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        value += c;
    }
    return QString::fromUtf8(value);
}

// The value of `name="…"` in a section's header line; empty when it has none.
QString attribute(QByteArrayView header, QByteArrayView name)
{
    for (qsizetype at = header.indexOf(name); at >= 0; at = header.indexOf(name, at + 1)) {
        const qsizetype quote = at + name.size();
        if (at > 0 && header[at - 1] == ' ' && quote + 1 < header.size() && header[quote] == '='
            && header[quote + 1] == '"')
            return unescaped(header, quote + 2);
    }
    return {};
}

struct Vector
{
    qint64 x = 0, y = 0;
};

// "Vector2i(a, b)"; none for anything else, or numbers past 32 bits.
std::optional<Vector> vectorValue(QByteArrayView value)
{
    value = value.trimmed();
    if (!value.startsWith("Vector2i(") || !value.endsWith(")"))
        return std::nullopt;
    const QByteArrayView inner = value.sliced(9, value.size() - 10);
    const qsizetype comma = inner.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    bool okX = false, okY = false;
    const Vector v{inner.first(comma).trimmed().toInt(&okX), inner.sliced(comma + 1).trimmed().toInt(&okY)};
    if (!okX || !okY)
        return std::nullopt;
    return v;
}

// A line "key = value" split; the key empty for any other line.
std::pair<QByteArrayView, QByteArrayView> property(QByteArrayView line)
{
    const qsizetype equals = line.indexOf(" = ");
    if (equals <= 0)
        return {};
    return {line.first(equals), line.sliced(equals + 3)};
}

bool isBlank(QByteArrayView line)
{
    return line.trimmed().isEmpty();
}

// A tile's own key: "X:Y/…" with X and Y not negative.
std::optional<QPoint> tileKey(QByteArrayView key, QByteArrayView &rest)
{
    const qsizetype colon = key.indexOf(':'), slash = key.indexOf('/');
    if (colon <= 0 || slash < colon)
        return std::nullopt;
    bool okX = false, okY = false;
    const int x = key.first(colon).toInt(&okX), y = key.sliced(colon + 1, slash - colon - 1).toInt(&okY);
    if (!okX || !okY || x < 0 || y < 0)
        return std::nullopt;
    rest = key.sliced(slash + 1);
    return QPoint(x, y);
}

// What Godot reads of a tile for the cells it covers: its size in cells and its frames.
struct TileShape
{
    Vector size{1, 1};
    qint64 animationColumns = 0;
    Vector animationSeparation;
    qint64 frames = 1;
    // What plays: the frames' durations the file gives, in seconds, and the speed they play at.
    std::map<qint64, double> durations;
    double speed = 1.0;
};

// An atlas of the picture as the file has it: where it lies (lines), its grid, its tiles.
struct Atlas
{
    qsizetype header = -1, end = -1, lastFilled = -1;
    qsizetype regionLine = -1, marginsLine = -1, separationLine = -1;
    std::optional<Vector> region = Vector{16, 16}, margins = Vector{}, separation = Vector{};
    QHash<QPoint, TileShape> tiles;
    QHash<QPoint, QList<qsizetype>> tileLines;
};

// The TileSet as lines (each with its line end), the atlases of the picture and the
// resource's tile size.
struct Tres
{
    QByteArray bytes;
    std::vector<QByteArrayView> lines;
    QByteArray newline = "\n";
    std::vector<Atlas> atlases;
    qsizetype resourceHeader = -1, tileSizeLine = -1;
    // The TileSet's first physics layer line and first source, and the record of the
    // polygons Mosaro made ("X:Y/K", polygon K of tile X:Y on physics layer 0).
    qsizetype physicsLine = -1, sourcesLine = -1, recordLine = -1;
    QSet<QString> record;
};

// Godot keeps an object's metadata as "metadata/NAME" properties through its own saves.
constexpr QByteArrayView recordKey = "metadata/mosaro_polygons";

void readTile(Atlas &atlas, QPoint cell, QByteArrayView rest, QByteArrayView value)
{
    TileShape &tile = atlas.tiles[cell];
    bool ok = false;
    if (rest == "size_in_atlas") {
        tile.size = vectorValue(value).value_or(Vector{1, 1});
    } else if (rest == "animation_columns") {
        tile.animationColumns = std::max(0, value.trimmed().toInt(&ok));
    } else if (rest == "animation_separation") {
        tile.animationSeparation = vectorValue(value).value_or(Vector{});
    } else if (rest == "animation_frames_count") {
        tile.frames = std::max<qint64>(tile.frames, value.trimmed().toInt(&ok));
    } else if (rest.startsWith("animation_frame_")) {
        const qsizetype slash = rest.indexOf('/');
        const int frame = rest.sliced(16, slash < 0 ? rest.size() - 16 : slash - 16).toInt(&ok);
        if (ok && frame >= 0)
            tile.frames = std::max<qint64>(tile.frames, qint64(frame) + 1);
        if (ok && frame >= 0 && frame < maxAnimationFrames && slash >= 0 && rest.sliced(slash) == "/duration")
            tile.durations[frame] = value.trimmed().toDouble();
    } else if (rest == "animation_speed") {
        tile.speed = value.trimmed().toDouble(&ok);
        if (!ok)
            tile.speed = 0; // plays nothing Mosaro can show
    }
}

void readResourceLine(Tres &tres, qsizetype i, QByteArrayView key, QByteArrayView value)
{
    if (key.startsWith("physics_layer_") && tres.physicsLine < 0)
        tres.physicsLine = i;
    else if (key.startsWith("sources/") && tres.sourcesLine < 0)
        tres.sourcesLine = i;
    else if (key == recordKey) {
        tres.recordLine = i;
        const QString text = QString::fromUtf8(value);
        for (qsizetype quote = text.indexOf(QLatin1Char('"')); quote >= 0;) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), quote + 1);
            if (close < 0)
                break;
            tres.record.insert(text.mid(quote + 1, close - quote - 1));
            quote = text.indexOf(QLatin1Char('"'), close + 1);
        }
    }
}

Tres parsedTres(QByteArray fileBytes, const QString &tresPath, const QString &picturePath);
QByteArray withTerrains(const QString &tresPath, const QString &picturePath, QByteArray bytes,
                        const TilesetDescription &data);

// The file's bytes, or `current` when the step has rewritten it already.
Tres readTres(const QString &tresPath, const QString &picturePath, const QByteArray *current = nullptr)
{
    return parsedTres(current ? *current : picture::readSmallFile(tresPath, maxTresBytes), tresPath, picturePath);
}

// The TileSet's text `fileBytes` as readTres() reads the file `tresPath`.
Tres parsedTres(QByteArray fileBytes, const QString &tresPath, const QString &picturePath)
{
    Tres tres;
    tres.bytes = std::move(fileBytes);
    const QByteArrayView bytes(tres.bytes);
    if (QString::fromUtf8(bytes).toUtf8() != bytes || !bytes.startsWith("[gd_resource"))
        throw cannotRead(tresPath, QStringLiteral("Das ist keine Godot-Ressource im Textformat."));
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype end = newline < 0 ? bytes.size() : newline + 1;
        tres.lines.push_back(bytes.sliced(start, end - start));
        start = end;
    }
    if (tres.lines.front().endsWith("\r\n"))
        tres.newline = "\r\n";

    const QString picture = QFileInfo(picturePath).canonicalFilePath();
    QSet<QString> ours; // the ids of the textures that are this picture
    Atlas *atlas = nullptr;
    for (qsizetype i = 0; i < qsizetype(tres.lines.size()); ++i) {
        const QByteArrayView line = tres.lines[size_t(i)];
        if (line.startsWith('[')) {
            if (atlas)
                atlas->end = i;
            atlas = nullptr;
            if (line.startsWith("[ext_resource ")) {
                const QString path = attribute(line, "path");
                if (!path.isEmpty() && QFileInfo(resolved(tresPath, path)).canonicalFilePath() == picture)
                    ours.insert(attribute(line, "id"));
            } else if (line.startsWith("[sub_resource type=\"TileSetAtlasSource\"")) {
                tres.atlases.push_back(Atlas{});
                atlas = &tres.atlases.back();
                atlas->header = atlas->lastFilled = i;
            } else if (line.startsWith("[resource]")) {
                tres.resourceHeader = i;
            }
            continue;
        }
        const auto [key, value] = property(line.trimmed());
        if (tres.resourceHeader >= 0 && key == "tile_size")
            tres.tileSizeLine = i;
        if (tres.resourceHeader >= 0 && !atlas)
            readResourceLine(tres, i, key, value);
        if (!atlas)
            continue;
        if (!isBlank(line))
            atlas->lastFilled = i;
        QByteArrayView rest;
        if (key == "texture") {
            const qsizetype quote = value.indexOf('"');
            if (!value.startsWith("ExtResource(") || quote < 0 || !ours.contains(unescaped(value, quote + 1)))
                tres.atlases.pop_back(), atlas = nullptr; // an atlas of another picture
        } else if (key == "texture_region_size") {
            atlas->region = vectorValue(value), atlas->regionLine = i;
        } else if (key == "margins") {
            atlas->margins = vectorValue(value), atlas->marginsLine = i;
        } else if (key == "separation") {
            atlas->separation = vectorValue(value), atlas->separationLine = i;
        } else if (const std::optional<QPoint> cell = tileKey(key, rest)) {
            readTile(*atlas, *cell, rest, value);
            atlas->tileLines[*cell] << i;
        }
    }
    if (atlas)
        atlas->end = qsizetype(tres.lines.size());
    // An atlas without a texture line is of no picture.
    std::erase_if(tres.atlases, [&](const Atlas &a) {
        for (qsizetype i = a.header + 1; i < a.end; ++i)
            if (property(tres.lines[size_t(i)].trimmed()).first == "texture")
                return false;
        return true;
    });
    return tres;
}

// The atlas's grid when its sizes describe whole tiles of the picture: tiles of at least
// the smallest tile size, none larger than the picture, margins and separation not negative
// and inside it.
std::optional<std::pair<Vector, std::pair<Vector, Vector>>> saneGrid(const Atlas &atlas, QSize picture)
{
    if (!atlas.region || !atlas.margins || !atlas.separation)
        return std::nullopt;
    const Vector r = *atlas.region, m = *atlas.margins, s = *atlas.separation;
    const bool sane = r.x >= TileGrid::minTileSize && r.y >= TileGrid::minTileSize && r.x <= picture.width()
        && r.y <= picture.height() && m.x >= 0 && m.y >= 0 && m.x <= picture.width() && m.y <= picture.height()
        && s.x >= 0 && s.y >= 0 && s.x <= picture.width() && s.y <= picture.height();
    if (!sane)
        return std::nullopt;
    return std::pair{r, std::pair{m, s}};
}

// The cells of a grid over a picture, with the cells that are taken marked.
struct Cells
{
    qint64 columns = 0, rows = 0;
    std::vector<char> taken;
    bool isTaken(qint64 x, qint64 y) const { return taken[size_t(y * columns + x)]; }
    void take(qint64 x, qint64 y) { taken[size_t(y * columns + x)] = 1; }
};

// Marks the cells the atlas's tiles cover, as Godot's atlas places a tile's size and its
// animation frames. Throws for tiles that would make this take far longer than the cells.
void markCovered(Cells &cells, const Atlas &atlas, const QString &tresPath)
{
    if (cells.columns == 0 || cells.rows == 0)
        return;
    qint64 budget = 16 * cells.columns * cells.rows + (1 << 20);
    for (auto it = atlas.tiles.cbegin(); it != atlas.tiles.cend(); ++it) {
        const TileShape &t = it.value();
        const qint64 w = std::clamp<qint64>(t.size.x, 1, cells.columns), h = std::clamp<qint64>(t.size.y, 1, cells.rows);
        const CellOffset step{t.size.x + t.animationSeparation.x, t.size.y + t.animationSeparation.y};
        for (qint64 frame = 0; frame < t.frames; ++frame) {
            const CellOffset offset = godotFrameOffset(frame, t.animationColumns, step);
            const qint64 x0 = it.key().x() + offset.x, y0 = it.key().y() + offset.y;
            if (y0 >= cells.rows || y0 < 0 || (t.animationColumns == 0 && x0 >= cells.columns))
                break; // every later frame lies further out
            for (qint64 y = y0; y < std::min(y0 + h, cells.rows); ++y)
                for (qint64 x = std::max<qint64>(x0, 0); x < std::min(x0 + w, cells.columns); ++x)
                    cells.take(x, y);
            if ((budget -= w * h + 1) < 0)
                throw cannotRead(tresPath, QStringLiteral("Die Kacheln des Atlas decken weit mehr Zellen ab, als das "
                                                          "Bild hat."));
        }
    }
}

// The line of every tile a cell of `cells` gains: not taken, gained, showing something.
void appendNewTiles(QByteArray &lines, Cells &cells, const GodotGrid &grid, const std::function<bool(qint64, qint64)> &gained,
                    const ShowsPixels &shows, const QByteArray &newline)
{
    const qint64 pitch = qint64(grid.tileSize) + grid.separation;
    for (qint64 y = 0; y < cells.rows; ++y)
        for (qint64 x = 0; x < cells.columns; ++x)
            if (!cells.isTaken(x, y) && gained(x, y)
                && shows(QRect(int(grid.margin + x * pitch), int(grid.margin + y * pitch), grid.tileSize, grid.tileSize)))
                lines += QByteArray::number(x) + ':' + QByteArray::number(y) + "/0 = 0" + newline;
}

// The polygon a tile's line "X:Y/0/physics_layer_0/polygon_K/…" (its `rest` after "X:Y/") is of.
std::optional<int> ownLayerPolygon(QByteArrayView rest)
{
    constexpr QByteArrayView prefix = "0/physics_layer_0/polygon_";
    if (!rest.startsWith(prefix))
        return std::nullopt;
    const QByteArrayView tail = rest.sliced(prefix.size());
    const qsizetype slash = tail.indexOf('/');
    bool ok = false;
    const int k = tail.first(slash < 0 ? tail.size() : slash).toInt(&ok);
    return ok && k >= 0 ? std::optional<int>(k) : std::nullopt;
}

QString recordEntry(QPoint cell, int polygon)
{
    return QStringLiteral("%1:%2/%3").arg(cell.x()).arg(cell.y()).arg(polygon);
}

// The lines of the tile's shapes, numbered from `first`, each added to `record`.
QByteArray shapeLines(QPoint cell, int tileSize, const std::vector<CollisionShape> &shapes, int first,
                      QSet<QString> &record, const QByteArray &newline)
{
    static const QRegularExpression number(QStringLiteral("/polygon_(\\d+)/"));
    QByteArray lines;
    for (QString line : godotCollisionLines(cell, tileSize, shapes)) {
        const QRegularExpressionMatch match = number.match(line);
        const int k = first + match.captured(1).toInt();
        line.replace(match.capturedStart(1), match.capturedLength(1), QString::number(k));
        lines += line.toUtf8() + newline;
        record.insert(recordEntry(cell, k));
    }
    return lines;
}

// The TileSet's lines before its sources: its physics layer where it has none and Mosaro's
// record of its polygons.
QByteArray resourceLines(bool physicsLayer, const QSet<QString> &record, const QByteArray &newline)
{
    QByteArray lines;
    if (physicsLayer)
        lines += "physics_layer_0/collision_layer = 1" + newline;
    if (record.isEmpty())
        return lines;
    QStringList entries(record.begin(), record.end());
    std::sort(entries.begin(), entries.end());
    return lines + recordKey.toByteArray() + " = PackedStringArray(\"" + entries.join(QStringLiteral("\", \"")).toUtf8()
        + "\")" + newline;
}

QByteArray vectorLine(QByteArrayView name, qint64 value, const QByteArray &newline)
{
    return name.toByteArray() + " = Vector2i(" + QByteArray::number(value) + ", " + QByteArray::number(value) + ')' + newline;
}

// The remade cells that are the first frame of an animation, with their frames' durations.
std::vector<std::pair<QPoint, std::vector<int>>> ownAnimations(const TilesetDescription *data)
{
    std::vector<std::pair<QPoint, std::vector<int>>> animations;
    const auto remade = data ? data->remade.find(OwnedPart::Animation) : std::map<OwnedPart, QSet<QPoint>>::const_iterator();
    if (!data || remade == data->remade.end())
        return animations;
    for (const QPoint &cell : remade->second) {
        std::vector<int> durations;
        for (const TileData::Frame &frame : data->tiles.value(cell).animation)
            durations.push_back(frame.milliseconds);
        // Godot takes the frames from the cells after the tile; an animation read from a Tiled
        // file whose frames lie elsewhere is not one it can play.
        const QList<TileData::Frame> &frames = data->tiles.value(cell).animation;
        for (qsizetype k = 0; k < frames.size(); ++k)
            if (frames[k].cell != cell + QPoint(int(k), 0)) {
                durations.clear();
                break;
            }
        animations.push_back({cell, durations});
    }
    std::sort(animations.begin(), animations.end(),
              [](const auto &a, const auto &b) { return std::pair(a.first.y(), a.first.x()) < std::pair(b.first.y(), b.first.x()); });
    return animations;
}

// Godot refuses tiles inside an animation: its frames' cells gain none.
void takeFrameCells(Cells &cells, const TilesetDescription *data)
{
    for (const auto &[cell, durations] : ownAnimations(data))
        for (const QPoint &frame : godotFrameCells(cell, int(durations.size())))
            if (frame.x() < cells.columns && frame.y() < cells.rows)
                cells.take(frame.x(), frame.y());
}

QByteArray joinedLines(const QList<QByteArray> &lines, const QByteArray &newline)
{
    QByteArray joined;
    for (const QByteArray &line : lines)
        joined += line + newline;
    return joined;
}

// The animation lines of the tile at `cell` in `newTiles` (lines of tiles new to the atlas),
// before its "X:Y/0 = 0" line; the tile added where it has none.
void animateNewTile(QByteArray &newTiles, QPoint cell, const QList<QByteArray> &lines, const QByteArray &newline)
{
    const QByteArray tileLine = QByteArray::number(cell.x()) + ':' + QByteArray::number(cell.y()) + "/0 = 0" + newline;
    const qsizetype at = newTiles.startsWith(tileLine) ? 0 : newTiles.indexOf('\n' + tileLine);
    if (at < 0)
        newTiles += joinedLines(lines, newline) + tileLine;
    else
        newTiles.insert(at == 0 ? 0 : at + 1, joinedLines(lines, newline));
}

// Mosaro's animations of the remade cells written anew on the first frame's tile, and the
// lines of the cells its frames cover left out.
void remakeOwnAnimations(const Tres &tres, const Atlas &atlas, const Cells &cells, const TilesetDescription &data,
                         QByteArray &newTiles, QHash<qsizetype, QByteArray> &replaced, QHash<qsizetype, QByteArray> &after)
{
    for (const auto &[cell, durations] : ownAnimations(&data)) {
        if (cell.x() >= cells.columns || cell.y() >= cells.rows)
            continue;
        for (const QPoint &frame : godotFrameCells(cell, int(durations.size())))
            for (qsizetype line : atlas.tileLines.value(frame)) {
                replaced[line] = QByteArray();
                after.remove(line);
            }
        const QList<QByteArray> lines = godotAnimationLines(cell, durations);
        qsizetype tileLine = -1;
        for (qsizetype line : atlas.tileLines.value(cell)) {
            QByteArrayView rest;
            tileKey(property(tres.lines[size_t(line)].trimmed()).first, rest);
            if (rest.startsWith("animation_"))
                replaced[line] = QByteArray();
            else if (rest == "0" && tileLine < 0)
                tileLine = line;
        }
        if (lines.isEmpty())
            continue;
        if (tileLine >= 0)
            after[tileLine - 1] += joinedLines(lines, tres.newline);
        else
            animateNewTile(newTiles, cell, lines, tres.newline);
    }
}

// Refuses a file that we would refuse to read back.
const QByteArray &checkedTres(const QString &tresPath, const QByteArray &bytes)
{
    if (bytes.size() > maxTresBytes)
        throw cannotWrite(tresPath, QStringLiteral("Die Datei würde %1 MiB groß, mehr als die %2 MiB, die Mosaro "
                                                   "wieder liest.")
                                        .arg((bytes.size() + (1 << 20) - 1) >> 20)
                                        .arg(maxTresBytes >> 20));
    return bytes;
}

// Godot imports these as textures; for other pictures the TileSet names a file it cannot load.
QStringList importedByGodot(const QString &tresPath, const QString &picturePath)
{
    static const QStringList imported{"png", "jpg", "jpeg", "webp", "svg", "bmp", "tga", "exr", "hdr", "dds", "ktx"};
    const QString suffix = QFileInfo(picturePath).suffix().toLower();
    if (imported.contains(suffix))
        return {};
    return {QStringLiteral("%1: Godot importiert keine Bilder im Format %2; dort braucht das Tileset eine Kopie als PNG.")
                .arg(quoted(tresPath), suffix.isEmpty() ? QStringLiteral("ohne Endung") : suffix.toUpper())};
}

} // namespace

namespace {

CompanionBytes createdTres(const QString &tresPath, const QString &picturePath, QSize pictureSize,
                               const GodotGrid &grid, const ShowsPixels &shows, const TilesetDescription *data = nullptr)
{
    // Godot leaves out what is at its default, but the region size must always be written.
    QByteArray text = "[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n"
                      "[ext_resource type=\"Texture2D\" path=\""
        + escaped(sourceFor(tresPath, picturePath)).toUtf8()
        + "\" id=\"1\"]\n\n"
          "[sub_resource type=\"TileSetAtlasSource\" id=\"TileSetAtlasSource_1\"]\n"
          "texture = ExtResource(\"1\")\n";
    text += vectorLine("texture_region_size", grid.tileSize, "\n");
    if (grid.margin != 0)
        text += vectorLine("margins", grid.margin, "\n");
    if (grid.separation != 0)
        text += vectorLine("separation", grid.separation, "\n");
    Cells cells;
    cells.columns = cellsAlong(pictureSize.width(), grid.tileSize, grid.margin, grid.separation);
    cells.rows = cellsAlong(pictureSize.height(), grid.tileSize, grid.margin, grid.separation);
    cells.taken.assign(size_t(cells.columns * cells.rows), 0);
    takeFrameCells(cells, data);
    QByteArray tiles;
    appendNewTiles(tiles, cells, grid, [](qint64, qint64) { return true; }, shows, "\n");
    for (const auto &[cell, durations] : ownAnimations(data))
        if (cell.x() < cells.columns && cell.y() < cells.rows)
            animateNewTile(tiles, cell, godotAnimationLines(cell, durations), "\n");
    text += tiles;
    QSet<QString> record;
    if (data && data->remade.contains(OwnedPart::Shapes)) {
        QList<QPoint> remade(data->remade.at(OwnedPart::Shapes).begin(), data->remade.at(OwnedPart::Shapes).end());
        std::sort(remade.begin(), remade.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
        for (const QPoint &cell : remade)
            if (cell.x() < cells.columns && cell.y() < cells.rows && !cells.isTaken(cell.x(), cell.y()))
                text += shapeLines(cell, grid.tileSize, data->tiles.value(cell).shapes, 0, record, "\n");
    }
    text += "\n[resource]\n" + vectorLine("tile_size", grid.tileSize, "\n") + resourceLines(!record.isEmpty(), record, "\n")
        + "sources/0 = SubResource(\"TileSetAtlasSource_1\")\n";
    if (data)
        text = withTerrains(tresPath, picturePath, text, *data);
    return {checkedTres(tresPath, text), importedByGodot(tresPath, picturePath)};
}


// The terrain sets the TileSet has: each set's mode and its terrains' names, by index.
struct TerrainSets
{
    std::map<int, int> modes;
    std::map<int, std::map<int, QString>> names;
    // Where the set and terrain of `terrain` are, or go: a terrain of the same name in a set
    // of its mode, else the next terrain of the first set of that mode, else a new set.
    std::pair<int, int> placeOf(const PlacedTerrain &terrain, bool &newSet, bool &newTerrain)
    {
        const int mode = godotTerrainMode(terrain.kind);
        newSet = newTerrain = false;
        for (const auto &[set, setMode] : modes)
            if (setMode == mode)
                for (const auto &[index, name] : names[set])
                    if (name == terrain.name)
                        return {set, index};
        newTerrain = true;
        for (const auto &[set, setMode] : modes)
            if (setMode == mode) {
                const int index = names[set].empty() ? 0 : names[set].rbegin()->first + 1;
                names[set][index] = terrain.name;
                return {set, index};
            }
        newSet = true;
        int set = modes.empty() ? 0 : modes.rbegin()->first + 1;
        if (!names.empty())
            set = std::max(set, names.rbegin()->first + 1);
        modes[set] = mode;
        names[set][0] = terrain.name;
        return {set, 0};
    }
};

// "terrain_set_N/mode" and "terrain_set_N/terrain_M/name" of the resource's lines.
TerrainSets terrainSetsOf(const Tres &tres, qsizetype resourceEnd)
{
    static const QRegularExpression pattern(QStringLiteral("^terrain_set_(\\d+)/(?:mode|terrain_(\\d+)/name)$"));
    TerrainSets sets;
    for (qsizetype i = tres.resourceHeader + 1; i < resourceEnd; ++i) {
        const auto [key, value] = property(tres.lines[size_t(i)].trimmed());
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(key));
        if (!match.hasMatch())
            continue;
        const int set = match.captured(1).toInt();
        if (match.captured(2).isEmpty()) {
            sets.modes[set] = value.trimmed().toInt();
        } else {
            const qsizetype quote = value.indexOf('"');
            sets.names[set][match.captured(2).toInt()] = quote < 0 ? QString() : unescaped(value, quote + 1);
        }
    }
    return sets;
}

// A tile's line of terrain data, which the generation writes anew.
bool isTerrainLine(QByteArrayView rest)
{
    return rest == "0/terrain_set" || rest == "0/terrain" || rest.startsWith("0/terrains_peering_bit/");
}

QByteArray joinedLines(const QStringList &lines, const QByteArray &newline)
{
    QByteArray text;
    for (const QString &line : lines)
        text += line.toUtf8() + newline;
    return text;
}

// The TileSet's text with the wiring of the generated terrain sets: the sets' lines before the
// sources, each tile's terrain lines in place of those it had, after its other lines.
QByteArray withTerrains(const QString &tresPath, const QString &picturePath, QByteArray bytes,
                        const TilesetDescription &data)
{
    if (data.generated.empty())
        return bytes;
    const Tres tres = parsedTres(std::move(bytes), tresPath, picturePath);
    if (tres.atlases.empty() || tres.resourceHeader < 0)
        return tres.bytes;
    const Atlas &atlas = tres.atlases.front();
    const QByteArray &nl = tres.newline;
    qsizetype resourceEnd = tres.resourceHeader + 1;
    while (resourceEnd < qsizetype(tres.lines.size()) && !tres.lines[size_t(resourceEnd)].startsWith('['))
        ++resourceEnd;
    TerrainSets sets = terrainSetsOf(tres, resourceEnd);
    QByteArray setLines;
    QList<QPoint> order;
    QHash<QPoint, QByteArray> tileLines;
    for (const PlacedTerrain &terrain : data.generated) {
        bool newSet = false, newTerrain = false;
        const auto [set, index] = sets.placeOf(terrain, newSet, newTerrain);
        const QStringList lines = godotTerrainLines(terrain, set, index);
        if (newTerrain)
            setLines += joinedLines(newSet ? lines : lines.mid(1), nl);
        const QStringList perTile = godotTerrainTileLines(terrain, set, index);
        for (const QPoint &cell : terrain.cells) {
            if (cell == PlacedTerrain::goneCell)
                continue;
            const QString key = QStringLiteral("%1:%2/0/").arg(cell.x()).arg(cell.y());
            if (!tileLines.contains(cell))
                order << cell;
            tileLines[cell] = joinedLines(perTile.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(key))), nl);
        }
    }
    QHash<qsizetype, QByteArray> replaced, after;
    for (const QPoint &cell : std::as_const(order)) {
        const QList<qsizetype> lines = atlas.tileLines.value(cell);
        for (qsizetype line : lines) {
            QByteArrayView rest;
            tileKey(property(tres.lines[size_t(line)].trimmed()).first, rest);
            if (isTerrainLine(rest))
                replaced[line] = QByteArray();
        }
        if (lines.isEmpty())
            after[atlas.lastFilled] += QByteArray::number(cell.x()) + ':' + QByteArray::number(cell.y()) + "/0 = 0" + nl
                + tileLines[cell];
        else
            after[*std::max_element(lines.begin(), lines.end())] += tileLines[cell];
    }
    // Godot makes a set when it reads its mode, before the sources' tiles name it.
    if (!setLines.isEmpty())
        after[tres.sourcesLine >= 0 ? tres.sourcesLine - 1 : resourceEnd - 1] += setLines;
    QByteArray text;
    for (qsizetype i = 0; i < qsizetype(tres.lines.size()); ++i) {
        const auto replacement = replaced.constFind(i);
        text += replacement == replaced.cend() ? tres.lines[size_t(i)].toByteArray() : *replacement;
        if (const auto lines = after.constFind(i); lines != after.cend()) {
            if (!text.endsWith('\n'))
                text += nl;
            text += *lines;
        }
    }
    return text;
}

} // namespace

QStringList createGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize,
                               const GodotGrid &grid, const ShowsPixels &shows)
{
    const CompanionBytes created = createdTres(tresPath, picturePath, pictureSize, grid, shows);
    return writeBytes(tresPath, created.bytes) + created.warnings;
}

namespace {

// Mosaro's polygons of the remade cells of `atlas` made anew, after the user's polygons of
// each tile: lines to leave out, to add after a line, or after the tiles new in `newTiles`.
void remakeOwnShapes(const Tres &tres, const Atlas &atlas, const Cells &cells, int tileSize, const TilesetDescription &data,
                     QByteArray &newTiles, QHash<qsizetype, QByteArray> &replaced, QHash<qsizetype, QByteArray> &after,
                     QSet<QString> &record)
{
    const auto remade = data.remade.find(OwnedPart::Shapes);
    if (remade == data.remade.end())
        return;
    for (const QPoint &cell : remade->second) {
        if (cell.x() >= cells.columns || cell.y() >= cells.rows)
            continue;
        int userPolygons = 0;
        const QList<qsizetype> lines = atlas.tileLines.value(cell);
        for (qsizetype line : lines) {
            QByteArrayView rest;
            tileKey(property(tres.lines[size_t(line)].trimmed()).first, rest);
            const std::optional<int> k = ownLayerPolygon(rest);
            if (k && tres.record.contains(recordEntry(cell, *k)))
                replaced[line] = QByteArray();
            else if (k)
                userPolygons = std::max(userPolygons, *k + 1);
        }
        const QString ofCell = QStringLiteral("%1:%2/").arg(cell.x()).arg(cell.y());
        record.removeIf([&ofCell](const QString &entry) { return entry.startsWith(ofCell); });
        const std::vector<CollisionShape> &shapes = data.tiles.value(cell).shapes;
        const QByteArray tileLine = QByteArray::number(cell.x()) + ':' + QByteArray::number(cell.y()) + "/0 = 0";
        if (shapes.empty())
            continue;
        if (!lines.isEmpty())
            after[*std::max_element(lines.begin(), lines.end())] +=
                shapeLines(cell, tileSize, shapes, userPolygons, record, tres.newline);
        else if (newTiles.startsWith(tileLine) || newTiles.contains('\n' + tileLine))
            newTiles += shapeLines(cell, tileSize, shapes, 0, record, tres.newline);
    }
}

// The TileSet's physics layer and Mosaro's record as `record` now is.
void writeRecord(const Tres &tres, const QSet<QString> &record, QHash<qsizetype, QByteArray> &replaced,
                 QHash<qsizetype, QByteArray> &after)
{
    if (record == tres.record || tres.resourceHeader < 0)
        return;
    // Godot cuts a tile's polygons to the physics layers there are when its source is added.
    const qsizetype beforeSources = tres.sourcesLine >= 0 ? tres.sourcesLine - 1 : tres.resourceHeader;
    after[beforeSources] += resourceLines(tres.physicsLine < 0 && !record.isEmpty(), tres.recordLine >= 0 ? QSet<QString>() : record, tres.newline);
    if (tres.recordLine >= 0)
        replaced[tres.recordLine] = resourceLines(false, record, tres.newline);
}

using AtlasGrid = std::pair<Vector, std::pair<Vector, Vector>>; // region, margins, separation

struct CellCount
{
    qint64 columns = 0, rows = 0;
};

// The edits of an update, applied in one pass over the lines.
struct LineEdits
{
    QHash<qsizetype, QByteArray> replaced; // a line's new text; empty to leave it out
    QHash<qsizetype, QByteArray> after;    // lines to add after a line
};

// Throws unless the atlas cuts the picture into whole tiles of the tile size, where the
// update keeps its grid.
void checkAtlasGrid(const std::optional<AtlasGrid> &own, const QString &tresPath, const QString &picturePath,
                    QSize pictureSize, const GodotGrid &grid)
{
    if (!own)
        throw UserError(QStringLiteral("Der Atlas von %1 in %2 beschreibt keine ganzen Kacheln des Bildes "
                                       "(Bereich, Ränder oder Abstand passen nicht zu %3 × %4 Pixeln).")
                            .arg(quoted(picturePath), quoted(tresPath))
                            .arg(pictureSize.width())
                            .arg(pictureSize.height()));
    if (own->first.x != grid.tileSize || own->first.y != grid.tileSize)
        throw OtherTileSize(QStringLiteral("%1 beschreibt Kacheln von %2 × %3 Pixeln, nicht von %4.")
                                .arg(quoted(tresPath))
                                .arg(own->first.x)
                                .arg(own->first.y)
                                .arg(grid.tileSize));
}

// Puts the new grid's lines into the atlas; whether the grid differs from the one it had.
bool setAtlasGrid(const Atlas &atlas, const std::optional<AtlasGrid> &own, const GodotGrid &grid,
                  const QByteArray &nl, LineEdits &edits)
{
    auto set = [&](qsizetype line, const std::optional<Vector> &was, QByteArrayView name, int value, bool always) {
        if (was && was->x == value && was->y == value)
            return;
        if (line >= 0)
            edits.replaced[line] = vectorLine(name, value, nl);
        else if (always || value != 0)
            edits.after[atlas.header] += vectorLine(name, value, nl);
    };
    // Inserted right after the header, so the tiles below are cut on the new grid.
    set(atlas.regionLine, atlas.regionLine >= 0 ? atlas.region : std::optional<Vector>(), "texture_region_size",
        grid.tileSize, true);
    set(atlas.marginsLine, atlas.margins, "margins", grid.margin, false);
    set(atlas.separationLine, atlas.separation, "separation", grid.separation, false);
    return !own || own->first.x != grid.tileSize || own->first.y != grid.tileSize
        || own->second.first.x != grid.margin || own->second.first.y != grid.margin
        || own->second.second.x != grid.separation || own->second.second.y != grid.separation;
}

// The cells that the changed areas, in the picture's pixels, touch on the atlas's grid.
Cells changedCells(const Cells &cells, const GodotGrid &cut, const QList<QRect> &changedAreas)
{
    Cells changed{cells.columns, cells.rows, std::vector<char>(cells.taken.size(), 0)};
    const qint64 pitch = qint64(cut.tileSize) + cut.separation;
    for (const QRect &area : changedAreas) {
        if (area.isEmpty() || cells.columns == 0 || cells.rows == 0)
            continue;
        const qint64 x0 = std::max<qint64>(0, (area.left() - cut.margin) / pitch);
        const qint64 y0 = std::max<qint64>(0, (area.top() - cut.margin) / pitch);
        const qint64 x1 = std::min<qint64>(cells.columns - 1, std::max<qint64>(0, area.right() - cut.margin) / pitch);
        const qint64 y1 = std::min<qint64>(cells.rows - 1, std::max<qint64>(0, area.bottom() - cut.margin) / pitch);
        for (qint64 y = y0; y <= y1; ++y)
            for (qint64 x = x0; x <= x1; ++x)
                changed.take(x, y);
    }
    return changed;
}

// Adds tiles for the atlas's cells that the picture gained or changed since, and takes
// away those that no longer fit a changed grid; remakes Mosaro's shapes of remade cells.
void addAtlasTiles(const Tres &tres, const Atlas &atlas, const GodotGrid &cut, bool gridChanged, QSize pictureSize,
                   CellCount previous, const PictureChange &since, const ShowsPixels &shows, const QString &tresPath,
                   const TilesetDescription *data, QSet<QString> &record, LineEdits &edits)
{
    Cells cells;
    cells.columns = cellsAlong(pictureSize.width(), cut.tileSize, cut.margin, cut.separation);
    cells.rows = cellsAlong(pictureSize.height(), cut.tileSize, cut.margin, cut.separation);
    cells.taken.assign(size_t(cells.columns * cells.rows), 0);
    // Tiles that no longer fit the new grid go, as Godot's editor takes them away.
    for (auto it = atlas.tileLines.cbegin(); it != atlas.tileLines.cend(); ++it)
        if (it.key().x() >= cells.columns || it.key().y() >= cells.rows)
            for (qsizetype line : it.value())
                if (gridChanged)
                    edits.replaced[line] = QByteArray();
    markCovered(cells, atlas, tresPath);
    const Cells changed = changedCells(cells, cut, since.changedAreas);
    auto gained = [&](qint64 x, qint64 y) {
        return x >= previous.columns || y >= previous.rows || changed.isTaken(x, y);
    };
    takeFrameCells(cells, data);
    QByteArray tiles;
    appendNewTiles(tiles, cells, cut, gained, shows, tres.newline);
    if (data)
        remakeOwnShapes(tres, atlas, cells, cut.tileSize, *data, tiles, edits.replaced, edits.after, record);
    if (data)
        remakeOwnAnimations(tres, atlas, cells, *data, tiles, edits.replaced, edits.after);
    if (!tiles.isEmpty())
        edits.after[atlas.lastFilled] += tiles;
}

// The file's text with the edits, in one pass over its lines.
QByteArray editedText(const Tres &tres, const LineEdits &edits)
{
    const QByteArray &nl = tres.newline;
    QByteArray text;
    qsizetype added = 0;
    for (const QByteArray &lines : edits.after)
        added += lines.size() + nl.size();
    text.reserve(tres.bytes.size() + added);
    for (qsizetype i = 0; i < qsizetype(tres.lines.size()); ++i) {
        const QByteArrayView line = tres.lines[size_t(i)];
        const auto replacement = edits.replaced.constFind(i);
        if (replacement == edits.replaced.cend())
            text += line;
        else
            text += *replacement;
        if (const auto lines = edits.after.constFind(i); lines != edits.after.cend()) {
            if (!text.endsWith('\n'))
                text += nl; // a last line without its line end
            text += *lines;
        }
    }
    return text;
}

QByteArray updatedTres(const QString &tresPath, const QString &picturePath, QSize pictureSize, const GodotGrid &grid,
                       bool changeGrid, const PictureChange &since, const ShowsPixels &shows,
                       const TilesetDescription *data = nullptr, const QByteArray *current = nullptr)
{
    const Tres tres = readTres(tresPath, picturePath, current);
    if (tres.atlases.empty())
        throw UserError(QStringLiteral("%1 hat keinen Atlas des Bildes %2.").arg(quoted(tresPath), quoted(picturePath)));
    LineEdits edits;
    QSet<QString> record = tres.record;
    bool anyGridChanged = false;
    for (const Atlas &atlas : tres.atlases) {
        const std::optional<AtlasGrid> own = saneGrid(atlas, pictureSize);
        if (!changeGrid)
            checkAtlasGrid(own, tresPath, picturePath, pictureSize, grid);
        // The cells before: on the grid the file had, over the picture's previous size.
        CellCount previous;
        if (own) {
            const auto &[r, gaps] = *own;
            previous.columns = cellsAlong(since.previousSize.width(), r.x, gaps.first.x, gaps.second.x);
            previous.rows = cellsAlong(since.previousSize.height(), r.y, gaps.first.y, gaps.second.y);
        }
        GodotGrid cut = grid;
        bool gridChanged = false;
        if (changeGrid) {
            gridChanged = setAtlasGrid(atlas, own, grid, tres.newline, edits);
            anyGridChanged = anyGridChanged || gridChanged;
        } else {
            const auto &[r, gaps] = *own;
            cut = GodotGrid{int(r.x), int(gaps.first.x), int(gaps.second.x)};
            if (r.x != r.y || gaps.first.x != gaps.first.y || gaps.second.x != gaps.second.y)
                continue; // a grid that is not square: not ours to extend
        }
        addAtlasTiles(tres, atlas, cut, gridChanged, pictureSize, previous, since, shows, tresPath, data, record, edits);
    }
    if (anyGridChanged) {
        if (tres.tileSizeLine >= 0)
            edits.replaced[tres.tileSizeLine] = vectorLine("tile_size", grid.tileSize, tres.newline);
        else if (tres.resourceHeader >= 0)
            edits.after[tres.resourceHeader] += vectorLine("tile_size", grid.tileSize, tres.newline);
    }
    writeRecord(tres, record, edits.replaced, edits.after);
    if (edits.replaced.isEmpty() && edits.after.isEmpty())
        return QByteArray();
    return checkedTres(tresPath, editedText(tres, edits));
}

} // namespace

QStringList updateGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize,
                               const GodotGrid &grid, bool changeGrid, const PictureChange &since,
                               const ShowsPixels &shows)
{
    const QByteArray bytes = updatedTres(tresPath, picturePath, pictureSize, grid, changeGrid, since, shows);
    return bytes.isNull() ? QStringList() : writeBytes(tresPath, bytes);
}

QStringList keepGodotTilesetCurrent(const QString &picturePath, QSize pictureSize, int tileSize,
                                    const PictureChange &since, const ShowsPixels &shows,
                                    const std::function<bool(const QString &question)> &askTileSize)
{
    const QString tres = besidePicture(picturePath, QStringLiteral("tres"));
    if (!QFileInfo::exists(tres) && !QFileInfo(tres).isSymLink())
        return {};
    const GodotGrid grid{tileSize, 0, 0};
    try {
        try {
            return updateGodotTileset(tres, picturePath, pictureSize, grid, false, since, shows);
        } catch (const OtherTileSize &difference) {
            const QString question = QStringLiteral("%1 Soll das Godot-TileSet auf %2 Pixel umgestellt werden?")
                                         .arg(difference.message())
                                         .arg(tileSize);
            if (!askTileSize || !askTileSize(question))
                throw;
            // Cut anew: every cell is new to it.
            return updateGodotTileset(tres, picturePath, pictureSize, grid, true, PictureChange{}, shows);
        }
    } catch (const UserError &error) {
        return {QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(tres), error.message())};
    }
}

namespace {

// The animation a tile of one cell plays, its frames in the cells Godot takes them from (after
// the tile, `animation_columns` to a row, `animation_separation` cells apart) and their
// durations at the tile's speed; none for one Mosaro cannot show as it plays.
std::optional<QList<TileData::Frame>> playedFrames(QPoint cell, const TileShape &tile)
{
    if (tile.frames < 2 || tile.frames > maxAnimationFrames || tile.size.x != 1 || tile.size.y != 1 || tile.speed <= 0
        || tile.animationSeparation.x < 0 || tile.animationSeparation.y < 0)
        return std::nullopt;
    QList<TileData::Frame> frames;
    for (qint64 k = 0; k < tile.frames; ++k) {
        const CellOffset offset = godotFrameOffset(
            k, tile.animationColumns, {1 + tile.animationSeparation.x, 1 + tile.animationSeparation.y});
        const qint64 x = cell.x() + offset.x, y = cell.y() + offset.y;
        const auto seconds = tile.durations.find(k);
        // Godot's default duration of a frame is one second.
        const double milliseconds = std::round((seconds == tile.durations.end() ? 1.0 : seconds->second) * 1000 / tile.speed);
        if (x > INT_MAX || y > INT_MAX || !(milliseconds >= 1 && milliseconds <= INT_MAX))
            return std::nullopt;
        frames.append({QPoint(int(x), int(y)), int(milliseconds)});
    }
    return frames;
}

// The tile size an atlas of the TileSet `tresPath` cuts the picture into, when square and of a size offered.
// The grid of the first atlas of the picture with square tiles of a size offered; its margins
// and separation too where they are alike both ways and offered.
std::optional<TilesetDescription> gridOfTres(const QString &tresPath, const QString &picturePath)
{
    if (!QFileInfo(tresPath).isFile())
        return std::nullopt;
    try {
        // Only the grid matters here, which the next write checks against the picture.
        const QSize anySize(TileGrid::maxTileSize, TileGrid::maxTileSize);
        for (const Atlas &atlas : readTres(tresPath, picturePath).atlases) {
            const auto own = saneGrid(atlas, anySize);
            if (!own || own->first.x != own->first.y || own->first.x > TileGrid::maxTileSize)
                continue;
            TilesetDescription description;
            description.tileSize = int(own->first.x);
            const auto &[margins, separation] = own->second;
            if (margins.x == margins.y && separation.x == separation.y && margins.x <= TileGrid::maxGap
                && separation.x <= TileGrid::maxGap) {
                description.margin = int(margins.x);
                description.spacing = int(separation.x);
            }
            for (auto tile = atlas.tiles.cbegin(); tile != atlas.tiles.cend(); ++tile)
                if (const std::optional<QList<TileData::Frame>> frames = playedFrames(tile.key(), tile.value()))
                    description.tiles[tile.key()].animation = *frames;
            return description;
        }
    } catch (const UserError &) {
        // Said when the next write tries to keep it current.
    }
    return std::nullopt;
}

} // namespace

std::optional<TiledTileSize> godotTileSize(const QString &picturePath)
{
    const QString tresPath = besidePicture(picturePath, QStringLiteral("tres"));
    if (const std::optional<TilesetDescription> grid = gridOfTres(tresPath, picturePath))
        return TiledTileSize{grid->tileSize, tresPath, grid->margin, grid->spacing};
    return std::nullopt;
}

namespace {

class GodotFormat : public CompanionFormat
{
public:
    QString suffix() const override { return QStringLiteral("tres"); }
    QString label() const override { return QStringLiteral("Godot-TileSet"); }
    QString named() const override { return QStringLiteral("das Godot-TileSet"); }
    QString option() const override { return QStringLiteral("godot"); }
    QString optionHelp() const override
    {
        return QStringLiteral("Ein Godot-TileSet NAME.tres neben dem Export, ohne --export neben dem "
                              "Tileset (von da an bei jedem Schreiben angepasst).");
    }
    bool namedByUser() const override { return false; }
    bool optionalBesideExport() const override { return true; }
    std::optional<TilesetDescription> read(const QString &path, const QString &picturePath) const override
    {
        return gridOfTres(path, picturePath);
    }
    CompanionBytes created(const QString &path, const DescribedPicture &picture,
                           const TilesetDescription &description) const override
    {
        return createdTres(path, picture.path, picture.size, gridOf(description), picture.shows, &description);
    }
    CompanionBytes updated(const QString &path, const DescribedPicture &picture, const TilesetDescription &description,
                           bool retile) const override
    {
        const QByteArray *pending = pendingBytes(picture, path);
        QByteArray bytes = updatedTres(path, picture.path, picture.size, gridOf(description), retile, picture.since,
                                       picture.shows, &description, pending);
        if (!description.generated.empty()) {
            QByteArray current = bytes;
            if (current.isNull())
                current = pending ? *pending : picture::readSmallFile(path, maxTresBytes);
            bytes = checkedTres(path, withTerrains(path, picture.path, current, description));
        }
        return {bytes, {}};
    }
    bool holdsOwnPart(const QString &path, OwnedPart part) const override
    {
        if (part != OwnedPart::Shapes)
            return false;
        try {
            return !readTres(path, QString()).record.isEmpty();
        } catch (const UserError &) {
            return false;
        }
    }

private:
    static GodotGrid gridOf(const TilesetDescription &description)
    {
        return {description.tileSize, description.margin, description.spacing};
    }
};

} // namespace

const CompanionFormat &godotFormat()
{
    static const GodotFormat format;
    return format;
}

} // namespace document
