#include "tiledfile.h"

#include "animation.h"
#include "collision.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>
#include <set>

// The parts of a Tiled tile that Mosaro owns: each a child element of <tile id> it recognises
// by name and writes anew whenever the description says it was remade. A further kind
// (<animation>, say) is a row of ownedChildren().
namespace document::tiled {

namespace {

struct OwnedChild
{
    OwnedPart part;
    QLatin1String element;
    // Whether a child of this name with these attributes is Mosaro's.
    bool (*isOurs)(const QXmlStreamAttributes &attributes);
    // The child for a tile's data, each line after `indent` and ended; empty for none.
    QString (*written)(const TileData &tile, const QString &indent);
    // The same for a part that names other tiles by their ids, so needs the columns.
    QString (*writtenIn)(const TileData &tile, const QString &indent, int columns) = nullptr;
};

// A tile has one animation: the one of a tile Mosaro remade is Mosaro's.
bool anyAnimation(const QXmlStreamAttributes &)
{
    return true;
}

QString animationXml(const TileData &tile, const QString &indent, int columns)
{
    std::vector<TiledFrame> frames;
    for (const TileData::Frame &frame : tile.animation)
        frames.push_back({qint64(frame.cell.y()) * columns + frame.cell.x(), frame.milliseconds});
    return QString::fromUtf8(tiledAnimationXml(frames, indent.toUtf8()));
}

const std::vector<OwnedChild> &ownedChildren()
{
    static const std::vector<OwnedChild> children = {
        {OwnedPart::Shapes, QLatin1String("objectgroup"),
         [](const QXmlStreamAttributes &attributes) { return attributes.value(QLatin1String("name")) == QLatin1String("mosaro"); },
         [](const TileData &tile, const QString &indent) {
             return tile.shapes.empty() ? QString() : tiledObjectGroup(tile.shapes, indent);
         }},
        {OwnedPart::Animation, QLatin1String("animation"), anyAnimation, nullptr, animationXml},
    };
    return children;
}

// A root-level <tile> as it stands in the text: from its '<' to past its end, past its
// start tag, and where Mosaro's children lie in it (from the '<' to past the end).
struct TileElement
{
    int id = -1;
    qsizetype start = 0, startTagEnd = 0, end = 0;
    std::map<OwnedPart, std::pair<qsizetype, qsizetype>> owned;
    // The kinds of which the tile holds someone else's child: Tiled reads one of each, so
    // Mosaro's waits.
    std::set<OwnedPart> taken;
};

struct Scan
{
    std::vector<TileElement> tiles;
    qsizetype tilesetClose = -1;
};

Scan scanned(const QString &text)
{
    Scan scan;
    const qsizetype bom = text.startsWith(QChar(0xfeff)) ? 1 : 0;
    QXmlStreamReader xml(text.mid(bom));
    int depth = 0;
    bool inTile = false;
    const OwnedChild *open = nullptr;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        const qsizetype end = xml.characterOffset() + bom;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const qsizetype start = text.lastIndexOf(QLatin1Char('<'), end - 1);
            if (depth == 2 && xml.name() == QLatin1String("tile")) {
                bool isNumber = false;
                const int id = xml.attributes().value(QLatin1String("id")).toInt(&isNumber);
                scan.tiles.push_back({isNumber ? id : -1, start, end, end, {}, {}});
                inTile = true;
            } else if (depth == 3 && inTile) {
                for (const OwnedChild &child : ownedChildren()) {
                    if (xml.name() != child.element)
                        continue;
                    if (!child.isOurs(xml.attributes())) {
                        scan.tiles.back().taken.insert(child.part);
                    } else if (!scan.tiles.back().owned.contains(child.part)) {
                        scan.tiles.back().owned[child.part] = {start, end};
                        open = &child;
                    }
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 3 && open)
                scan.tiles.back().owned[open->part].second = end;
            if (depth == 3)
                open = nullptr;
            if (depth == 2 && inTile)
                scan.tiles.back().end = end;
            if (depth == 2)
                inTile = false;
            if (depth == 1)
                scan.tilesetClose = text.lastIndexOf(QLatin1String("</"), end - 1);
            --depth;
        }
    }
    return scan;
}

// Where the blank before `at` on its line begins.
qsizetype blankBefore(const QString &text, qsizetype at)
{
    while (at > 0 && (text[at - 1] == QLatin1Char(' ') || text[at - 1] == QLatin1Char('\t')))
        --at;
    return at;
}

// Past the last character before `at` that is not blank.
qsizetype afterLastChild(const QString &text, qsizetype at)
{
    while (at > 0 && text[at - 1].isSpace())
        --at;
    return at;
}

QString indentOf(const QString &text, qsizetype at)
{
    const qsizetype from = blankBefore(text, at);
    return from > 0 && text[from - 1] == QLatin1Char('\n') ? text.mid(from, at - from) : QStringLiteral(" ");
}

struct Edit
{
    qsizetype start, end;
    QString text;
};

// Whether the element holds nothing but Mosaro's parts, each of which goes, and names no
// more than its id: Mosaro made it for them, and it goes with them.
bool goesWhole(const QString &text, const TileElement &element, const std::vector<std::pair<const OwnedChild *, QString>> &parts)
{
    static const QRegularExpression bareTag(QStringLiteral("^<tile\\s+id=\"\\d+\"\\s*>$"));
    if (element.end == element.startTagEnd
        || !bareTag.match(QStringView(text).sliced(element.start, element.startTagEnd - element.start)).hasMatch())
        return false;
    for (const auto &[part, range] : element.owned)
        if (std::none_of(parts.begin(), parts.end(), [part = part](const auto &p) { return p.first->part == part && p.second.isEmpty(); }))
            return false;
    // What stands between the tags besides Mosaro's parts.
    qsizetype at = element.startTagEnd;
    const qsizetype close = text.lastIndexOf(QLatin1String("</"), element.end - 1);
    std::vector<std::pair<qsizetype, qsizetype>> owned;
    for (const auto &[part, range] : element.owned)
        owned.push_back(range);
    std::sort(owned.begin(), owned.end());
    owned.emplace_back(close, close);
    for (const auto &[from, to] : owned) {
        if (!QStringView(text).sliced(at, from - at).trimmed().isEmpty())
            return false;
        at = to;
    }
    return true;
}

// The edits that give the tile `id` (its element `element`, or none) the parts `parts`.
void editTile(const QString &text, const Scan &scan, const TileElement *element, int id,
              const std::vector<std::pair<const OwnedChild *, QString>> &parts, std::vector<Edit> &edits)
{
    if (!element) {
        QString children;
        for (const auto &[child, written] : parts)
            children += written;
        if (children.isEmpty())
            return;
        const auto later = std::find_if(scan.tiles.begin(), scan.tiles.end(), [id](const TileElement &t) { return t.id > id; });
        const qsizetype at = later != scan.tiles.end() ? later->start
            : scan.tiles.empty()                       ? afterLastChild(text, scan.tilesetClose)
                                                       : scan.tiles.back().end;
        const QString indent = later != scan.tiles.end() || !scan.tiles.empty() ? indentOf(text, scan.tiles.front().start)
                                                                                 : QStringLiteral(" ");
        const QString tile = QStringLiteral("<tile id=\"%1\">\n").arg(id) + children.replace(QLatin1String("\x01"), indent)
            + indent + QStringLiteral("</tile>");
        edits.push_back(later != scan.tiles.end() ? Edit{at, at, tile + QLatin1Char('\n') + indent}
                                                  : Edit{at, at, QLatin1Char('\n') + indent + tile});
        return;
    }
    if (goesWhole(text, *element, parts)) {
        const qsizetype from = blankBefore(text, element->start);
        edits.push_back({from > 0 && text[from - 1] == QLatin1Char('\n') ? from - 1 : from, element->end, QString()});
        return;
    }
    const QString indent = indentOf(text, element->start);
    const bool selfClosed = element->end == element->startTagEnd;
    QString added;
    for (const auto &[child, written] : parts) {
        QString own = written;
        own.replace(QLatin1String("\x01"), indent);
        const auto found = element->owned.find(child->part);
        if (found == element->owned.end()) {
            if (!element->taken.contains(child->part))
                added += own;
        } else if (own.isEmpty()) {
            edits.push_back({blankBefore(text, found->second.first), found->second.second, QString()});
        } else {
            edits.push_back({found->second.first, found->second.second, own.trimmed()});
        }
    }
    if (added.isEmpty())
        return;
    if (selfClosed) {
        QString tag = text.mid(element->start, element->end - element->start);
        tag.replace(tag.lastIndexOf(QLatin1String("/>")), 2, QLatin1String(">"));
        edits.push_back({element->start, element->end, tag + QLatin1Char('\n') + added + indent + QStringLiteral("</tile>")});
    } else {
        const qsizetype at = afterLastChild(text, text.lastIndexOf(QLatin1String("</"), element->end - 1));
        edits.push_back({at, at, QLatin1Char('\n') + added.chopped(1)});
    }
}

} // namespace

std::optional<QList<TileData::Frame>> framesInCells(const std::vector<std::pair<qint64, qint64>> &frames, int columns,
                                                    int tileCount)
{
    if (frames.size() < 2 || frames.size() > size_t(maxAnimationFrames) || columns <= 0)
        return std::nullopt;
    QList<TileData::Frame> cells;
    for (const auto &[tile, duration] : frames) {
        if (tile < 0 || tile >= tileCount || duration < 1 || duration > INT_MAX)
            return std::nullopt;
        cells.append({QPoint(int(tile % columns), int(tile / columns)), int(duration)});
    }
    return cells;
}

void readAnimations(const QString &text, int columns, int tileCount, QHash<QPoint, TileData> &tiles)
{
    const qsizetype bom = text.startsWith(QChar(0xfeff)) ? 1 : 0;
    QXmlStreamReader xml(text.mid(bom));
    int depth = 0;
    qint64 tile = -1; // the root-level <tile> being read
    std::vector<std::pair<qint64, qint64>> frames;
    bool inAnimation = false, animationRead = false;
    auto number = [&xml](QLatin1String name) {
        bool ok = false;
        const qint64 value = xml.attributes().value(name).toLongLong(&ok);
        return ok ? value : -1;
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2 && xml.name() == QLatin1String("tile"))
                tile = number(QLatin1String("id")), animationRead = false;
            else if (depth == 3 && tile >= 0 && xml.name() == QLatin1String("animation") && !animationRead)
                inAnimation = true, frames.clear();
            else if (depth == 4 && inAnimation && xml.name() == QLatin1String("frame"))
                frames.emplace_back(number(QLatin1String("tileid")), number(QLatin1String("duration")));
        } else if (token == QXmlStreamReader::EndElement) {
            // Tiled reads a tile's first animation.
            if (depth == 3 && inAnimation) {
                inAnimation = false, animationRead = true;
                const std::optional<QList<TileData::Frame>> cells = framesInCells(frames, columns, tileCount);
                if (cells && tile < tileCount)
                    tiles[QPoint(int(tile % columns), int(tile / columns))].animation = *cells;
            }
            if (depth == 2)
                tile = -1;
            --depth;
        }
    }
}

bool holdsOwnPart(const QString &text, OwnedPart part)
{
    const Scan scan = scanned(text);
    return std::any_of(scan.tiles.begin(), scan.tiles.end(), [part](const TileElement &t) { return t.owned.contains(part); });
}

QString withOwnedParts(const QString &text, const Description &d)
{
    if (!d.data || d.data->remade.empty())
        return text;
    const Scan scan = scanned(text);
    if (scan.tilesetClose < 0)
        return text; // a root without an end tag: nowhere to put tiles
    // The tiles to write, by id, and what each is to get.
    std::map<int, std::vector<std::pair<const OwnedChild *, QString>>> tiles;
    for (const OwnedChild &child : ownedChildren()) {
        const auto remade = d.data->remade.find(child.part);
        if (remade == d.data->remade.end())
            continue;
        for (const QPoint &cell : remade->second) {
            const int id = cell.y() * d.columns + cell.x();
            if (cell.x() < 0 || cell.y() < 0 || cell.x() >= d.columns || id >= d.tileCount)
                continue;
            // Written with a placeholder for the tile's own indent, known only where it goes.
            const TileData tile = d.data->tiles.value(cell);
            const QString written = child.writtenIn ? child.writtenIn(tile, QStringLiteral("\x01 "), d.columns)
                                                    : child.written(tile, QStringLiteral("\x01 "));
            tiles[id].push_back({&child, written});
        }
    }
    std::vector<Edit> edits;
    for (const auto &[id, parts] : tiles) {
        const auto element = std::find_if(scan.tiles.begin(), scan.tiles.end(), [id = id](const TileElement &t) { return t.id == id; });
        editTile(text, scan, element != scan.tiles.end() ? &*element : nullptr, id, parts, edits);
    }
    // From the end, so that every offset still holds; insertions at one place in id order.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.start > b.start; });
    QString out = text;
    for (auto it = edits.begin(); it != edits.end();) {
        auto same = it;
        QString inserted;
        while (same != edits.end() && same->start == it->start && same->end == same->start)
            inserted += same->text, ++same;
        if (same != it) {
            out.insert(it->start, inserted);
            it = same;
        } else {
            out.replace(it->start, it->end - it->start, it->text);
            ++it;
        }
    }
    return out;
}

} // namespace document::tiled
