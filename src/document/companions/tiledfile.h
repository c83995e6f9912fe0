#pragma once

#include "companionformat.h"
#include "tiledtileset.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// What the two Tiled units share: the file as read, its count of tiles, and the formats'
// common work. Not for use outside the Tiled units.
namespace document::tiled {

constexpr qint64 maxTiledFileBytes = 64 << 20;

// .tsj and .json are Tiled's JSON form; everything else its XML.
bool isJson(const QString &tiledPath);

// What the Tiled file says, and where it says it.
struct TiledFile
{
    QByteArray bytes; // as on disk
    QString imageSource;
    int tileWidth = 0;
    int tileHeight = 0;
    // XML: the text in its declared encoding, and where the start tags of the root element
    // and of its picture lie in it (from the '<' to past the '>').
    QString text;
    QByteArray encoding;
    qsizetype tilesetStart = -1, tilesetEnd = -1, imageStart = -1, imageEnd = -1;
    bool tagsInOwnText = true; // false when a tag to edit comes from a DTD entity
    int margin = 0, spacing = 0, imageWidth = 0, imageHeight = 0;
    // XML: the root's <tile> and <wangsets> elements whole, and where "</tileset>" begins (-1
    // for a root without an end tag of its own).
    QList<std::pair<qsizetype, qsizetype>> tileData;
    qsizetype tilesetClose = -1;
};

struct Description
{
    int width, height, tileSize, columns, tileCount;
    int margin = 0, spacing = 0;
    bool gaps = false; // margin and spacing are to be written
    const TilesetDescription *data = nullptr; // the tiles' data, when it is to be written
};

// The text of a Tiled XML tileset with the tiles' parts Mosaro owns written anew where `d`'s
// data says they were remade (see TilesetDescription::remade), every other character kept.
QString withOwnedParts(const QString &text, const Description &d);
// The text with the terrain sets `d`'s data generated written into its <wangsets> (see
// TilesetDescription::generated), every other character kept.
QString withWangSets(const QString &text, const Description &d);
// The same for the JSON form: its top-level "wangsets"; `path` names the file in errors.
QByteArray withJsonWangSets(const QByteArray &json, const Description &d, const QString &path);
// Whether a tile of the Tiled XML tileset's text has Mosaro's part of that kind.
bool holdsOwnPart(const QString &text, OwnedPart part);
// The same for the JSON form (tiledownedjson.cpp): its tiles[] entries; `path` names the file
// in errors.
QByteArray withOwnedJsonParts(const QByteArray &json, const Description &d, const QString &path);
bool holdsOwnJsonPart(const QByteArray &json, OwnedPart part, const QString &path);

// The animations of the tiles of a Tiled tileset's text (XML) or bytes (JSON) into `tiles`, by
// the first frame's cell, every tile number counted over `columns` of `tileCount` tiles. An
// animation Mosaro cannot play as it is (fewer than two frames, a frame of no tile of the file,
// a duration below 1 ms) is left out; the file keeps it.
void readAnimations(const QString &text, int columns, int tileCount, QHash<QPoint, TileData> &tiles);
// The JSON form counts its tiles over its own grid, as readAnimations() over `columns`.
void readJsonAnimations(const QByteArray &json, QHash<QPoint, TileData> &tiles);
// Tiled's count of a picture's tiles: the columns and tiles of the picture it names, cut as it
// says; the file's "columns" and "tilecount" where it names no picture size.
std::pair<int, int> tiledColumnsAndCount(qint64 imageWidth, qint64 imageHeight, qint64 tileWidth, qint64 tileHeight,
                                         qint64 margin, qint64 spacing, qint64 columns, qint64 tileCount);
// One animation's frames, as tile numbers and milliseconds, in cells; none when it cannot play.
std::optional<QList<TileData::Frame>> framesInCells(const std::vector<std::pair<qint64, qint64>> &frames, int columns,
                                                    int tileCount);

// Tiled's own count: the tiles that fit between the margins, `spacing` apart.
Description describe(QSize picture, int tileSize, const std::optional<TiledGaps> &gaps = std::nullopt);

using Values = QList<std::pair<QString, qint64>>;

// The XML form (tiledxml.cpp): read, edited in place, written new.
TiledFile readXml(const QString &path, const QByteArray *bytes = nullptr);
QByteArray updatedXml(const TiledFile &tiled, const Description &d, bool tileSize, const QString &path);
QByteArray createdXml(const QString &name, const QString &source, const Description &d);

// The JSON form (tiledjson.cpp).
TiledFile readJson(const QString &path, const QByteArray *bytes = nullptr);
QByteArray updatedJson(QByteArray json, const Description &d, bool tileSize);
QByteArray createdJson(const QString &name, const QString &source, const Description &d);

TiledFile readTiled(const QString &path, const QByteArray *bytes = nullptr);
// Whether the Tiled file names the picture at `picturePath`.
bool describesPicture(const TiledFile &tiled, const QString &tiledPath, const QString &picturePath);

// The formats' work, alike for both forms (see CompanionFormat).
std::optional<TilesetDescription> readDescription(const QString &path, const QString &picturePath);
CompanionBytes createdBytes(const QString &path, const DescribedPicture &picture, const TilesetDescription &description);
CompanionBytes updatedBytes(const QString &path, const DescribedPicture &picture, const TilesetDescription &description,
                            bool retile);

// A Tiled form as a companion format; the units name its suffix and option.
class TiledFormat : public CompanionFormat
{
public:
    QString label() const override { return QStringLiteral("Tiled-Tileset"); }
    QString named() const override { return QStringLiteral("die Tiled-Datei"); }
    bool namedByUser() const override { return true; }
    bool optionalBesideExport() const override { return false; }
    std::optional<TilesetDescription> read(const QString &path, const QString &picturePath) const override
    {
        return readDescription(path, picturePath);
    }
    CompanionBytes created(const QString &path, const DescribedPicture &picture,
                           const TilesetDescription &description) const override
    {
        return createdBytes(path, picture, description);
    }
    CompanionBytes updated(const QString &path, const DescribedPicture &picture, const TilesetDescription &description,
                           bool retile) const override
    {
        return updatedBytes(path, picture, description, retile);
    }
    bool holdsOwnPart(const QString &path, OwnedPart part) const override;
};

} // namespace document::tiled
