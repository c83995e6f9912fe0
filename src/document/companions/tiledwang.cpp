#include "tiledfile.h"

#include "maps/mapbytes.h"
#include "terrain.h"

#include <QJsonDocument>
#include <QXmlStreamReader>

// The terrain sets Mosaro generates, as <wangset> elements in the root's <wangsets> (in the
// JSON form: items of the top-level "wangsets"): a set is recognised as Mosaro's by its name
// and replaced when that terrain is generated again; every other set stays as it is.
namespace document::tiled {

namespace {

// Where the root's <wangsets> and its sets lie in the text (from the '<' to past the end).
struct WangScan
{
    qsizetype start = -1, startTagEnd = -1, end = -1, tilesetClose = -1;
    std::vector<std::pair<QString, std::pair<qsizetype, qsizetype>>> sets;
};

WangScan scannedWangSets(const QString &text)
{
    WangScan scan;
    const qsizetype bom = text.startsWith(QChar(0xfeff)) ? 1 : 0;
    QXmlStreamReader xml(text.mid(bom));
    int depth = 0;
    bool inSets = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        const qsizetype end = xml.characterOffset() + bom;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const qsizetype start = text.lastIndexOf(QLatin1Char('<'), end - 1);
            if (depth == 2 && xml.name() == QLatin1String("wangsets") && scan.start < 0) {
                scan.start = start, scan.startTagEnd = end, inSets = true;
            } else if (depth == 3 && inSets && xml.name() == QLatin1String("wangset")) {
                scan.sets.push_back({xml.attributes().value(QLatin1String("name")).toString(), {start, end}});
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 3 && inSets && xml.name() == QLatin1String("wangset"))
                scan.sets.back().second.second = end;
            if (depth == 2 && inSets)
                scan.end = end, inSets = false;
            if (depth == 1)
                scan.tilesetClose = text.lastIndexOf(QLatin1String("</"), end - 1);
            --depth;
        }
    }
    return scan;
}

qsizetype lineStart(const QString &text, qsizetype at)
{
    while (at > 0 && (text[at - 1] == QLatin1Char(' ') || text[at - 1] == QLatin1Char('\t')))
        --at;
    return at;
}

// The text with one set written in.
QString withWangSet(const QString &text, const PlacedTerrain &terrain, int columns)
{
    const WangScan scan = scannedWangSets(text);
    if (scan.tilesetClose < 0)
        return text;
    QString out = text;
    if (scan.start < 0) {
        // Tiled writes its sets after the tiles, last in the tileset.
        qsizetype at = lineStart(text, scan.tilesetClose);
        const QString before = at > 0 && text[at - 1] != QLatin1Char('\n') ? QStringLiteral("\n") : QString();
        out.insert(at, before + QStringLiteral(" <wangsets>\n") + tiledWangSet(terrain, columns, QStringLiteral("  "))
                           + QStringLiteral(" </wangsets>\n"));
        return out;
    }
    for (const auto &[name, where] : scan.sets)
        if (name == terrain.name) {
            const QString written = tiledWangSet(terrain, columns, QStringLiteral("  ")).trimmed();
            out.replace(where.first, where.second - where.first, written);
            return out;
        }
    if (scan.end == scan.startTagEnd) { // <wangsets/>
        out.replace(scan.start, scan.end - scan.start,
                    QStringLiteral("<wangsets>\n") + tiledWangSet(terrain, columns, QStringLiteral("  "))
                        + QStringLiteral(" </wangsets>"));
        return out;
    }
    const qsizetype close = lineStart(text, text.lastIndexOf(QLatin1String("</"), scan.end - 1));
    const QString before = close > 0 && text[close - 1] != QLatin1Char('\n') ? QStringLiteral("\n") : QString();
    out.insert(close, before + tiledWangSet(terrain, columns, QStringLiteral("  ")));
    return out;
}

// The set's text in the place of the item at `at`: laid out as Qt lays out a nested value,
// from that item's column, where the item starts its own line; else on one line.
QByteArray jsonSetLike(const QByteArray &json, qsizetype at, const QByteArray &set)
{
    qsizetype lineStart = at;
    while (lineStart > 0 && (json[lineStart - 1] == ' ' || json[lineStart - 1] == '\t'))
        --lineStart;
    if (lineStart > 0 && json[lineStart - 1] != '\n')
        return set;
    const QByteArray indent = json.mid(lineStart, at - lineStart);
    return QJsonDocument::fromJson(set).toJson(QJsonDocument::Indented).trimmed().replace("\n", "\n" + indent);
}

// The JSON text with one set written in.
QByteArray withJsonWangSet(QByteArray json, const PlacedTerrain &terrain, int columns, const QString &path)
{
    const maps::JsonValue root = maps::parseJson(json, path);
    if (root.type != '{')
        return json;
    const QByteArray written = tiledWangSetJson(terrain, columns);
    const maps::JsonValue *sets = root.member("wangsets");
    if (!sets) {
        // Tiled writes its sets last in the tileset.
        const bool first = root.members.empty();
        return json.insert(first ? root.start + 1 : root.members.back().value.end,
                           (first ? "" : ", ") + QByteArray("\"wangsets\": [") + written + ']');
    }
    if (sets->type != '[')
        return json; // not a list of sets: no reader takes it as one, and it is not Mosaro's
    const QByteArray name = terrain.name.toUtf8();
    for (const maps::JsonValue &set : sets->items) {
        const maps::JsonValue *named = set.type == '{' ? set.member("name") : nullptr;
        if (named && named->type == '"' && named->text(json) == name)
            return json.replace(set.start, set.end - set.start, jsonSetLike(json, set.start, written));
    }
    if (sets->items.empty())
        return json.insert(sets->start + 1, written);
    return json.insert(sets->items.back().end, ", " + written);
}

} // namespace

QByteArray withJsonWangSets(const QByteArray &json, const Description &d, const QString &path)
{
    if (!d.data)
        return json;
    QByteArray out = json;
    for (const PlacedTerrain &terrain : d.data->generated)
        out = withJsonWangSet(out, terrain, d.columns, path);
    return out;
}

QString withWangSets(const QString &text, const Description &d)
{
    if (!d.data)
        return text;
    QString out = text;
    for (const PlacedTerrain &terrain : d.data->generated)
        out = withWangSet(out, terrain, d.columns);
    return out;
}

} // namespace document::tiled
