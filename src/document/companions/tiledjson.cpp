/*
 * Reads, updates and creates tilesets in JSON. Reading goes through Qt's parser, since only the
 * values are wanted, while updating works on the raw bytes, because parsing and writing back would
 * lose the file's key order and spacing. An update first records where each top-level value begins
 * and ends, then swaps values from the last offset to the first and puts missing fields right
 * after the opening brace. Its scanner does not check the syntax, so it needs bytes that already
 * parse as a JSON object.
 */
#include "tiledfile.h"

#include "picture.h"
#include "usererror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

// Tiled's JSON form, NAME.tsj: its top-level numbers set in place, every other byte kept.
namespace document {

using picture::readSmallFile;

namespace tiled {

// When `bytes` is given it is taken as the content and the disk is not read; `path` then serves
// only the error message.
TiledFile readJson(const QString &path, const QByteArray *bytes)
{
    TiledFile tiled;
    tiled.bytes = bytes ? *bytes : readSmallFile(path, maxTiledFileBytes);
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(tiled.bytes, &error);
    // False both for broken JSON and for sound JSON of another kind, such as an array. The
    // parser's error tells the two apart and picks the message.
    if (!json.isObject())
        throw cannotRead(path, error.error != QJsonParseError::NoError ? error.errorString()
                                                                       : QStringLiteral("Das ist kein Tiled-Tileset."));
    const QJsonObject tileset = json.object();
    tiled.imageSource = tileset.value(QLatin1String("image")).toString();
    // toInt() gives 0 for a field that is missing or not a whole number, so a 0 in these fields
    // can also mean that the file says nothing.
    tiled.tileWidth = tileset.value(QLatin1String("tilewidth")).toInt();
    tiled.tileHeight = tileset.value(QLatin1String("tileheight")).toInt();
    tiled.margin = tileset.value(QLatin1String("margin")).toInt();
    tiled.spacing = tileset.value(QLatin1String("spacing")).toInt();
    tiled.imageWidth = tileset.value(QLatin1String("imagewidth")).toInt();
    tiled.imageHeight = tileset.value(QLatin1String("imageheight")).toInt();
    return tiled;
}

namespace {

// Past the JSON value that starts at `at` in well-formed JSON.
qsizetype jsonValueEnd(const QByteArray &json, qsizetype at)
{
    // Counts the open brackets, 0 being the level of the value itself. For [1,[2]] it runs 1, 2,
    // 1, 0, and the value ends past the last bracket; the comma inside does not end it because
    // depth is 1 there.
    int depth = 0;
    bool inString = false;
    for (; at < json.size(); ++at) {
        const char c = json[at];
        // Brackets and commas in a string do not count. The character after a backslash is stepped
        // over, so that an escaped quote does not close the string.
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
            // A string at depth 0 is the whole value and ends with its closing quote; within an
            // object or array the scan goes on.
            if (!inString && depth == 0)
                return at + 1;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            if (depth == 0)
                return at; // the end of a number or word before the enclosing object's end
            if (--depth == 0)
                return at + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
            return at;
    }
    return at;
}

// The number fields of the top-level object of a JSON tileset, each set in place, every

} // namespace

// other byte kept; keys of nested objects (per-tile data) are left alone.
QByteArray updatedJson(QByteArray json, const Description &d, bool tileSize)
{
    Values fields{{QStringLiteral("imagewidth"), d.width},
                  {QStringLiteral("imageheight"), d.height},
                  {QStringLiteral("columns"), d.columns},
                  {QStringLiteral("tilecount"), d.tileCount}};
    // Without this flag the file's own tile size stays as it is, and a missing one is not added.
    // The same goes for margin and spacing without d.gaps.
    if (tileSize)
        fields << std::pair(QStringLiteral("tilewidth"), qint64(d.tileSize))
               << std::pair(QStringLiteral("tileheight"), qint64(d.tileSize));
    if (d.gaps)
        fields << std::pair(QStringLiteral("margin"), qint64(d.margin)) << std::pair(QStringLiteral("spacing"), qint64(d.spacing));
    struct Member
    {
        QString key;
        qsizetype valueStart, valueEnd;
    };
    QList<Member> members;
    const qsizetype open = json.indexOf('{');
    auto skipSpace = [&json](qsizetype at) {
        while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\n' || json[at] == '\r'))
            ++at;
        return at;
    };
    // Each round starts on a key's opening quote and stops at the closing brace. In {"margin": 0,
    // "x": 1} the key starts at 1 and ends at 9, the value spans 11 to 12, and the next round
    // starts at 14.
    for (qsizetype at = skipSpace(open + 1); at < json.size() && json[at] == '"';) {
        const qsizetype keyEnd = jsonValueEnd(json, at);
        // Keys may hold escapes ("\u0063olumns" is "columns"): read as JSON reads them.
        const QString key = QJsonDocument::fromJson("[" + json.mid(at, keyEnd - at) + "]").array().first().toString();
        const qsizetype valueStart = skipSpace(skipSpace(keyEnd) + 1); // past the ':'
        const qsizetype valueEnd = jsonValueEnd(json, valueStart);
        members.push_back({key, valueStart, valueEnd});
        at = skipSpace(valueEnd);
        if (at < json.size() && json[at] == ',')
            at = skipSpace(at + 1);
    }
    QByteArray added;
    QList<std::pair<Member, QByteArray>> replaced;
    for (const auto &field : fields) {
        // Every member of the name: a reader may take the first or the last.
        bool found = false;
        for (const Member &member : members) {
            if (member.key == field.first) {
                replaced.push_back({member, QByteArray::number(field.second)});
                found = true;
            }
        }
        if (!found)
            added += "\"" + field.first.toLatin1() + "\": " + QByteArray::number(field.second) + ", ";
    }
    // Last value first: a new number may be longer or shorter than the old one, which shifts only
    // what comes after it, so the offsets still to be used hold.
    std::sort(replaced.begin(), replaced.end(),
              [](const auto &a, const auto &b) { return a.first.valueStart > b.first.valueStart; });
    for (const auto &[member, value] : replaced)
        json.replace(member.valueStart, member.valueEnd - member.valueStart, value);
    // This offset still holds after the replacements, since every replaced value lies behind the
    // opening brace.
    return json.insert(open + 1, added);
}

// QJsonObject keeps its keys sorted, so the fields come out in alphabetical order and not in the
// order listed here. Tiles are square: both sides come from d.tileSize.
QByteArray createdJson(const QString &name, const QString &source, const Description &d)
{
    const QJsonObject tileset{{QStringLiteral("type"), QStringLiteral("tileset")},
                              {QStringLiteral("version"), QStringLiteral("1.8")},
                              {QStringLiteral("name"), name},
                              {QStringLiteral("tilewidth"), d.tileSize},
                              {QStringLiteral("tileheight"), d.tileSize},
                              {QStringLiteral("tilecount"), d.tileCount},
                              {QStringLiteral("columns"), d.columns},
                              {QStringLiteral("margin"), d.margin},
                              {QStringLiteral("spacing"), d.spacing},
                              {QStringLiteral("image"), source},
                              {QStringLiteral("imagewidth"), d.width},
                              {QStringLiteral("imageheight"), d.height}};
    return QJsonDocument(tileset).toJson();
}

namespace {

class JsonFormat : public TiledFormat
{
public:
    QString suffix() const override { return QStringLiteral("tsj"); }
    QString option() const override { return QStringLiteral("tiled-json"); }
    QString optionHelp() const override { return QStringLiteral("Wie --tiled, im JSON-Format von Tiled: NAME.tsj."); }
};

} // namespace

} // namespace tiled

// The one instance is built on the first call and lives until the program ends, so callers may
// keep the reference.
const CompanionFormat &tiledJsonFormat()
{
    static const tiled::JsonFormat format;
    return format;
}

} // namespace document
