/*
 * Works out what a Tiled file has to say about a picture's grid and leaves it to the XML and JSON
 * helpers to put that into text. Creating and updating both take their numbers from describe() and
 * the form from isJson(); createdText() starts from nothing, updatedText() from the bytes it has
 * read. The functions inside namespace tiled hand bytes back to their caller, while
 * createTiledTileset() and updateTiledTileset() write them at once. Refusals travel as UserError,
 * which readDescription() turns into no description and keepTiledTilesetsCurrent() into a warning.
 */
#include "tiledtileset.h"

#include "engineexport.h"
#include "tiledfile.h"
#include "tilegrid.h"
#include "usererror.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <climits>

// What Tiled's two forms share: the count of tiles, whether a file names the picture, and
// the formats' work of reading, creating and updating.
namespace document {

namespace tiled {

bool isJson(const QString &tiledPath)
{
    // Only the last suffix counts, so "map.tsx.JSON" is JSON; any other name, one without a suffix
    // too, is handled as XML.
    return QFileInfo(tiledPath).suffix().compare(QLatin1String("tsj"), Qt::CaseInsensitive) == 0
        || QFileInfo(tiledPath).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
}

TiledFile readTiled(const QString &path, const QByteArray *bytes)
{
    return isJson(path) ? readJson(path, bytes) : readXml(path, bytes);
}

// Counts whole tiles only: a picture of 70 × 32 pixels at tile size 16 without gaps gives 4
// columns and 2 rows, so 8 tiles. The last value records whether gaps were given at all, which
// tells a margin of 0 that was asked for from one nobody mentioned.
Description describe(QSize picture, int tileSize, const std::optional<TiledGaps> &gaps)
{
    const int margin = gaps ? gaps->margin : 0, spacing = gaps ? gaps->spacing : 0;
    const int columns = cellsAlong(picture.width(), tileSize, margin, spacing);
    const int rows = cellsAlong(picture.height(), tileSize, margin, spacing);
    return {picture.width(), picture.height(), tileSize, columns, columns * rows, margin, spacing, gaps.has_value()};
}

bool describesPicture(const TiledFile &tiled, const QString &tiledPath, const QString &picturePath)
{
    // The picture's name is resolved from the Tiled file's folder, not the working directory;
    // comparing canonical paths then lets "../art/a.png" or a symbolic link match the same
    // picture.
    const QString named = QFileInfo(tiledPath).absoluteDir().absoluteFilePath(tiled.imageSource);
    return !tiled.imageSource.isEmpty()
        && QFileInfo(named).canonicalFilePath() == QFileInfo(picturePath).canonicalFilePath();
}

namespace {

std::optional<TiledGaps> gapsOf(const TilesetDescription &description)
{
    // Holds a value even when both gaps are 0, so an update can also bring a file with gaps back
    // to none.
    return TiledGaps{description.margin, description.spacing};
}

QByteArray createdText(const QString &tiledPath, const QString &picturePath, QSize pictureSize, int tileSize,
                       const std::optional<TiledGaps> &gaps, const TilesetDescription *data = nullptr)
{
    Description d = describe(pictureSize, tileSize, gaps);
    // Borrowed, not copied: the description must outlive this call. Null adds no Wang sets.
    d.data = data;
    // Only the part before the first slash could pass for a scheme, so "art/co:lon.png" is left
    // alone by the test below.
    QString source = sourceFor(tiledPath, picturePath);
    // Tiled reads "co:lon.png" as a URL of the scheme "co"; "./co:lon.png" is a file.
    if (source.section(QLatin1Char('/'), 0, 0).contains(QLatin1Char(':')))
        source.prepend(QLatin1String("./"));
    // Cut at the last dot only: "forest.v2.png" gives the name "forest.v2".
    const QString name = QFileInfo(picturePath).completeBaseName();
    if (!isJson(tiledPath))
        return createdXml(name, source, d);
    // A new file holds no one else's bytes: laid out again as Tiled lays out its own.
    const QByteArray created = withOwnedJsonParts(createdJson(name, source, d), d, tiledPath);
    return QJsonDocument::fromJson(withJsonWangSets(created, d, tiledPath)).toJson();
}

// The file's new bytes, the same bytes when nothing changes.
QByteArray updatedText(const QString &tiledPath, const QString &picturePath, QSize pictureSize, int tileSize,
                       bool changeTileSize, const std::optional<TiledGaps> &gaps, QByteArray &before,
                       const TilesetDescription *data = nullptr, const QByteArray *current = nullptr)
{
    const TiledFile tiled = readTiled(tiledPath, current);
    // Set before the checks below, and from the very bytes the edit starts from, so the callers
    // can compare the result with it to find out whether anything changed.
    before = tiled.bytes;
    if (!describesPicture(tiled, tiledPath, picturePath))
        throw UserError(QStringLiteral("%1 beschreibt ein anderes Bild (%2).")
                            .arg(quoted(tiledPath), quoted(tiled.imageSource)));
    // One differing side is enough: a file with tiles of 16 × 32 counts as another size for tile
    // size 16.
    const bool otherTileSize = tiled.tileWidth != tileSize || tiled.tileHeight != tileSize;
    // A type of its own, so that keepTiledTilesetsCurrent() can ask about this case and only
    // report the others.
    if (otherTileSize && !changeTileSize)
        throw OtherTileSize(QStringLiteral("%1 beschreibt Kacheln von %2 × %3 Pixeln, nicht von %4.")
                                .arg(quoted(tiledPath))
                                .arg(tiled.tileWidth)
                                .arg(tiled.tileHeight)
                                .arg(tileSize));
    Description d = describe(pictureSize, tileSize, gaps);
    // Written only where they change, so a file that has them right keeps its bytes.
    d.gaps = d.gaps && (tiled.margin != d.margin || tiled.spacing != d.spacing);
    d.data = data;
    if (!isJson(tiledPath))
        return updatedXml(tiled, d, otherTileSize, tiledPath);
    const QByteArray updated = withOwnedJsonParts(updatedJson(tiled.bytes, d, otherTileSize), d, tiledPath);
    return withJsonWangSets(updated, d, tiledPath);
}

} // namespace

// Takes 64-bit numbers so that a file's values can be range-checked before they are narrowed to
// int. {0, 0} means there is no usable grid.
std::pair<int, int> tiledColumnsAndCount(qint64 imageWidth, qint64 imageHeight, qint64 tileWidth, qint64 tileHeight,
                                         qint64 margin, qint64 spacing, qint64 columns, qint64 tileCount)
{
    if (tileWidth <= 0 || tileHeight <= 0 || margin < 0 || spacing < 0)
        return {0, 0};
    if (imageWidth <= 0 || imageHeight <= 0) // as the file counts them, within reason
        return columns > 0 && columns <= INT_MAX && tileCount >= 0 && tileCount <= INT_MAX ? std::pair(int(columns), int(tileCount))
                                                                                           : std::pair(0, 0);
    const int across = cellsAlong(imageWidth, tileWidth, margin, spacing);
    // Multiplied in 64 bits and capped: 50000 × 50000 tiles would be 2500000000, more than an int
    // holds, and come out as INT_MAX.
    return {across, int(std::min<qint64>(qint64(across) * cellsAlong(imageHeight, tileHeight, margin, spacing), INT_MAX))};
}

namespace {

// A negative margin or spacing cuts no grid; a large one is refused with the picture's size.
bool gapCuts(int pixels)
{
    return pixels >= 0;
}

} // namespace

std::optional<TilesetDescription> readDescription(const QString &path, const QString &picturePath)
{
    // Keeps a FIFO or a device from being opened just to look for a description.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    try {
        const TiledFile tiled = readTiled(path);
        if (describesPicture(tiled, path, picturePath) && tiled.tileWidth == tiled.tileHeight
            && tiled.tileWidth >= TileGrid::minTileSize && tiled.tileWidth <= TileGrid::maxTileSize
            && gapCuts(tiled.margin) && gapCuts(tiled.spacing)) {
            TilesetDescription description;
            description.tileSize = tiled.tileWidth;
            description.margin = tiled.margin;
            description.spacing = tiled.spacing;
            if (isJson(path)) {
                readJsonAnimations(tiled.bytes, description.tiles);
            } else {
                // The columns follow the image size the file itself states, even if the picture
                // has changed since. The two zeros stand in for the file's own counts, so without
                // an image size the result is {0, 0}.
                const auto [columns, tileCount] = tiledColumnsAndCount(tiled.imageWidth, tiled.imageHeight, tiled.tileWidth,
                                                                       tiled.tileHeight, tiled.margin, tiled.spacing, 0, 0);
                readAnimations(tiled.text, columns, tileCount, description.tiles);
            }
            return description;
        }
    } catch (const UserError &) {
        // Said when the next write tries to keep it current.
    }
    return std::nullopt;
}

CompanionBytes createdBytes(const QString &path, const DescribedPicture &picture, const TilesetDescription &description)
{
    return {createdText(path, picture.path, picture.size, description.tileSize, gapsOf(description), &description), {}};
}

// Without `retile`, a file with another tile size makes updatedText() throw OtherTileSize, which
// passes through to the caller.
CompanionBytes updatedBytes(const QString &path, const DescribedPicture &picture, const TilesetDescription &description,
                            bool retile)
{
    QByteArray before;
    const QByteArray bytes =
        updatedText(path, picture.path, picture.size, description.tileSize, retile, gapsOf(description), before, &description,
                    pendingBytes(picture, path));
    // Null bytes say that nothing changes, so an unchanged file need not be written.
    return {bytes == before ? QByteArray() : bytes, {}};
}

bool TiledFormat::holdsOwnPart(const QString &path, OwnedPart part) const
{
    try {
        // The free function needs its namespace spelled out, since inside the class the bare name
        // finds this member. A file that cannot be read counts as holding no such part.
        return isJson(path) ? holdsOwnJsonPart(readJson(path).bytes, part, path)
                            : tiled::holdsOwnPart(readXml(path).text, part);
    } catch (const UserError &) {
        return false;
    }
}

} // namespace tiled

using namespace tiled;

QStringList tiledTilesetsBeside(const QString &picturePath)
{
    // The order matters to tiledTileSize(), which takes the first match: with both files present
    // and fitting, the .tsx decides.
    return {besidePicture(picturePath, QStringLiteral("tsx")), besidePicture(picturePath, QStringLiteral("tsj"))};
}

QStringList createTiledTileset(const QString &tiledPath, const QString &picturePath, QSize pictureSize,
                               int tileSize, const std::optional<TiledGaps> &gaps)
{
    return writeBytes(tiledPath, createdText(tiledPath, picturePath, pictureSize, tileSize, gaps));
}

std::optional<TiledTileSize> tiledTileSize(const QString &picturePath)
{
    for (const QString &tiledPath : tiledTilesetsBeside(picturePath))
        if (const std::optional<TilesetDescription> description = readDescription(tiledPath, picturePath))
            return TiledTileSize{description->tileSize, tiledPath};
    return std::nullopt;
}

QStringList updateTiledTileset(const QString &tiledPath, const QString &picturePath, QSize pictureSize, int tileSize,
                               bool changeTileSize, const std::optional<TiledGaps> &gaps)
{
    QByteArray before;
    const QByteArray bytes = updatedText(tiledPath, picturePath, pictureSize, tileSize, changeTileSize, gaps, before);
    if (bytes == before)
        return {};
    return writeBytes(tiledPath, bytes);
}

QStringList keepTiledTilesetsCurrent(const QString &picturePath, QSize pictureSize, int tileSize,
                                     const std::function<bool(const QString &question)> &askTileSize)
{
    QStringList warnings;
    // exists() follows links and is false for a dangling one, so the isSymLink() test is what lets
    // such a link be tried and reported.
    for (const QString &tiled : tiledTilesetsBeside(picturePath)) {
        // A name that is there in any form (a FIFO, a device) is tried, so it is named in a warning.
        if (!QFileInfo::exists(tiled) && !QFileInfo(tiled).isSymLink())
            continue;
        try {
            // Two levels, since a handler cannot catch what it throws itself: the inner one deals
            // with the tile size, and its rethrow, or a failure of the second attempt, reaches the
            // outer one and becomes a warning.
            try {
                warnings += updateTiledTileset(tiled, picturePath, pictureSize, tileSize, false);
            } catch (const OtherTileSize &difference) {
                const QString question = QStringLiteral("%1 Soll die Tiled-Datei auf %2 Pixel umgestellt werden?")
                                             .arg(difference.message())
                                             .arg(tileSize);
                // Without a callback the answer is no, so a file's tile size is not changed
                // unasked.
                if (!askTileSize || !askTileSize(question))
                    throw;
                warnings += updateTiledTileset(tiled, picturePath, pictureSize, tileSize, true);
            }
        } catch (const UserError &error) {
            warnings << QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(tiled), error.message());
        }
    }
    return warnings;
}

} // namespace document
