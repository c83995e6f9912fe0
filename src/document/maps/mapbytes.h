#pragma once

// What the map and tile-data rewriters share: Tiled's global ids, the encodings of layer data,
// and scanners for XML and JSON that give the byte range of everything they read, so that a
// rewrite can replace a number and keep every other byte.

#include "tilerenumbering.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace document::maps {

// Where the tiles of the map's tilesets start, and which tilesets are ours.
class GidMapper
{
public:
    GidMapper(const TileRenumbering &renumbering, const QString &mapPath)
        : m_renumbering(renumbering)
        , m_path(mapPath)
    {
    }
    void addTileset(quint32 firstGid, bool ours);
    // For a map's own tileset whose image turns out to be our picture.
    void markLastOurs()
    {
        if (!m_ranges.empty())
            m_ranges.back().ours = true;
    }
    bool usesOurs() const;
    // Gives a tile's new global id with its flip flags; 0 for a picture that is gone.
    // Throws a UserError when the new number runs into the next tileset's ids.
    quint32 map(quint32 gid);
    int changed() const { return m_changed; }
    int cleared() const { return m_cleared; }
    const QString &path() const { return m_path; }

private:
    struct Range
    {
        quint32 first;
        quint32 end; // the next tileset's first id, or 0 for none
        bool ours;
    };
    const TileRenumbering &m_renumbering;
    QString m_path;
    std::vector<Range> m_ranges;
    bool m_sorted = false;
    size_t m_last = 0; // the range of the previous id: neighbours mostly share one
    int m_changed = 0;
    int m_cleared = 0;
};

enum class Compression { None, Zlib, Gzip, Zstd };
// The compression named by Tiled's attribute or key; throws naming the map for one unknown.
Compression compressionNamed(QByteArrayView name, const QString &path);

// Layer data as base64 of little-endian 32-bit ids, `cells` of them: the new text, or none when
// no id changes. Throws a UserError naming the map when the data cannot be read.
std::optional<QByteArray> rewriteBase64(QByteArrayView text, Compression compression, qint64 cells, GidMapper &gids);
// Layer data as numbers separated by commas and white space: only the numbers are replaced.
std::optional<QByteArray> rewriteNumberList(QByteArrayView text, GidMapper &gids);

// A replacement of the bytes [start, end) of a file; applied in order of `start`.
struct Edit
{
    qsizetype start;
    qsizetype end;
    QByteArray bytes;
};
QByteArray applyEdits(QByteArrayView bytes, std::vector<Edit> edits);

// XML, far enough for Tiled's files: tags with their attributes' byte ranges, text between.
struct XmlAttribute
{
    QByteArrayView name;
    qsizetype valueStart;
    qsizetype valueEnd;
};
struct XmlToken
{
    enum Kind { Start, Empty, End, Text, Other, Finished } kind = Finished;
    QByteArrayView name;
    qsizetype start = 0;
    qsizetype end = 0;
    std::vector<XmlAttribute> attributes;
    // An attribute's value with its entities resolved, or none.
    std::optional<QByteArray> value(QByteArrayView bytes, QByteArrayView attribute) const;
    const XmlAttribute *find(QByteArrayView attribute) const;
};
class XmlScanner
{
public:
    XmlScanner(QByteArrayView bytes, const QString &path)
        : m_bytes(bytes)
        , m_path(path)
    {
    }
    // The next token; throws a UserError naming the file when the XML is damaged.
    XmlToken next();

private:
    [[noreturn]] void damaged() const;
    void skipTo(QByteArrayView end);
    void skipSpace();
    QByteArrayView name();
    XmlAttribute attribute();
    void readTag(XmlToken &token);
    QByteArrayView m_bytes;
    QString m_path;
    qsizetype m_pos = 0;
    int m_depth = 0;
};
// A number in an attribute; none when it is not a whole number.
std::optional<qint64> number(QByteArrayView text);

struct JsonMember;
// A JSON value with the byte range it takes in the file.
struct JsonValue
{
    char type = 0; // '{', '[', '"', '0' (number), 'l' (true, false, null)
    qsizetype start = 0;
    qsizetype end = 0;
    std::vector<JsonMember> members;
    std::vector<JsonValue> items;
    const JsonValue *member(QByteArrayView name) const;
    // A string's text with its escapes resolved; a number as written.
    QByteArray text(QByteArrayView bytes) const;
};
struct JsonMember
{
    QByteArray key;
    JsonValue value;
};
// Throws a UserError naming the file when the JSON is damaged or nested too deeply.
JsonValue parseJson(QByteArrayView bytes, const QString &path);

// Whether `reference`, relative to `folder`'s file, leads to `target` (both compared canonically,
// or as clean absolute paths when one does not exist).
bool leadsTo(const QString &folder, const QString &reference, const QString &target);

[[noreturn]] void throwDamaged(const QString &path, const QString &reason);

} // namespace document::maps
