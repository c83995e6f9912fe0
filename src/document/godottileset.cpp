/*
 * Writes a Godot TileSet as text and later extends it in place by regular expressions rather than
 * a parser for the format. An update takes from the ext_resource headers the ids of textures that
 * lead to the picture, finds the atlas sections using such an id, and reads each one's grid.
 * wholeTiles() on that grid, compared with the tile lines already there, gives the missing ones;
 * these are gathered with their offsets and inserted at the end. keepGodotTilesetCurrent() runs
 * the update on a .tres beside the picture and turns a UserError into a warning.
 */
#include "godottileset.h"

#include "picture.h"
#include "tiledtileset.h"
#include "usererror.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace document {

namespace {

// 64 MiB, 67108864 bytes: the limit handed to readSmallFile() for a .tres.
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

struct Grid
{
    int tileWidth = 16, tileHeight = 16; // Godot's default region size
    int marginX = 0, marginY = 0, separationX = 0, separationY = 0;
};

// The whole tiles of a picture of `size` on `grid`, row by row.
QList<QPoint> wholeTiles(QSize size, const Grid &grid)
{
    // n tiles take n * tile + (n - 1) * separation, so adding one separation to the room makes the
    // division exact. Extent 70, margin 2, tile 16, separation 1: (70 - 2 + 1) / 17 = 4 tiles,
    // which take 67 of the 68 pixels. The margin is taken off once, before the first tile. The
    // test in front keeps a region size of 0, which a file may state, from dividing by zero.
    auto count = [](int extent, int margin, int tile, int separation) {
        return tile <= 0 || extent < margin + tile ? 0 : (extent - margin + separation) / (tile + separation);
    };
    const int columns = count(size.width(), grid.marginX, grid.tileWidth, grid.separationX);
    const int rows = count(size.height(), grid.marginY, grid.tileHeight, grid.separationY);
    QList<QPoint> tiles;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            tiles << QPoint(x, y);
    return tiles;
}

// The tile in column 3 of row 1 becomes "3:1/0 = 0". Each line brings its own line break, so the
// result can be inserted at the start of a line.
QString tileLines(const QList<QPoint> &tiles)
{
    QString lines;
    for (const QPoint &tile : tiles)
        lines += QStringLiteral("%1:%2/0 = 0\n").arg(tile.x()).arg(tile.y());
    return lines;
}

} // namespace

QStringList createGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize, int tileSize,
                               int margin, int separation)
{
    Grid grid;
    grid.tileWidth = grid.tileHeight = tileSize;
    grid.marginX = grid.marginY = margin;
    grid.separationX = grid.separationY = separation;
    // Godot leaves out what is at its default, but the region size must always be written.
    QString text = QStringLiteral("[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n"
                                  "[ext_resource type=\"Texture2D\" path=\"%1\" id=\"1\"]\n\n"
                                  "[sub_resource type=\"TileSetAtlasSource\" id=\"TileSetAtlasSource_1\"]\n"
                                  "texture = ExtResource(\"1\")\n"
                                  "texture_region_size = Vector2i(%2, %2)\n")
                       .arg(sourceFor(tresPath, picturePath), QString::number(tileSize));
    // A line left out here reads back right in updateGodotTileset(), where Grid starts with
    // margins and separation of 0.
    if (margin != 0)
        text += QStringLiteral("margins = Vector2i(%1, %1)\n").arg(margin);
    if (separation != 0)
        text += QStringLiteral("separation = Vector2i(%1, %1)\n").arg(separation);
    text += tileLines(wholeTiles(pictureSize, grid));
    text += QStringLiteral("\n[resource]\ntile_size = Vector2i(%1, %1)\nsources/0 = SubResource(\"TileSetAtlasSource_1\")\n")
                .arg(tileSize);
    return writeBytes(tresPath, text.toUtf8());
}

QStringList updateGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize)
{
    const QByteArray bytes = picture::readSmallFile(tresPath, maxTresBytes);
    QString text = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 decode to replacement characters and would not encode back
    // the same. Such a file is refused here, because the whole text is written again at the end.
    if (text.toUtf8() != bytes || !text.startsWith(QLatin1String("[gd_resource")))
        throw cannotRead(tresPath, QStringLiteral("Das ist keine Godot-Ressource im Textformat."));
    // The textures that are this picture, by their ids.
    QSet<QString> ours;
    static const QRegularExpression extResource(QStringLiteral("^\\[ext_resource ([^\\]\\n]*)\\]"),
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression attribute(QStringLiteral("(\\w+)=\"([^\"]*)\""));
    // Canonical paths compare the files themselves, so a texture reached through a link or "../"
    // still counts as this picture.
    const QString picture = QFileInfo(picturePath).canonicalFilePath();
    for (auto headers = extResource.globalMatch(text); headers.hasNext();) {
        QString path, id;
        // Attributes are picked by name, as their order in the header is not fixed; others, such
        // as type, are passed over.
        for (auto attributes = attribute.globalMatch(headers.next().captured(1)); attributes.hasNext();) {
            const auto match = attributes.next();
            if (match.captured(1) == QLatin1String("path"))
                path = match.captured(2);
            else if (match.captured(1) == QLatin1String("id"))
                id = match.captured(2);
        }
        if (!path.isEmpty() && QFileInfo(resolved(tresPath, path)).canonicalFilePath() == picture)
            ours.insert(id);
    }
    // Each atlas of such a texture gains the lines of its whole tiles it lacks, after its last line.
    static const QRegularExpression section(QStringLiteral("^\\[sub_resource type=\"TileSetAtlasSource\"[^\\n]*\\n"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression texture(QStringLiteral("^texture = ExtResource\\(\"([^\"]*)\"\\)"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression vector(QStringLiteral("^(texture_region_size|margins|separation) = Vector2i\\((\\d+), (\\d+)\\)"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression tile(QStringLiteral("^(\\d+):(\\d+)/0"), QRegularExpression::MultilineOption);
    bool found = false;
    // Offsets into the text as it was read, in ascending order because the sections are found from
    // front to back.
    QList<std::pair<qsizetype, QString>> insertions;
    for (auto sections = section.globalMatch(text); sections.hasNext();) {
        const auto header = sections.next();
        const qsizetype start = header.capturedEnd();
        // The section runs up to the next line that begins with '[', or to the end of the text.
        // The + 1 keeps the line break before that '[' inside the section.
        qsizetype end = text.indexOf(QLatin1String("\n["), start);
        end = end < 0 ? text.size() : end + 1;
        const QString body = text.mid(start, end - start);
        const auto textureMatch = texture.match(body);
        if (!textureMatch.hasMatch() || !ours.contains(textureMatch.captured(1)))
            continue;
        found = true;
        // Starts from the defaults, so an atlas without these lines counts as 16 × 16 with no
        // margins and no separation.
        Grid grid;
        for (auto vectors = vector.globalMatch(body); vectors.hasNext();) {
            const auto match = vectors.next();
            const int x = match.captured(2).toInt(), y = match.captured(3).toInt();
            if (match.captured(1) == QLatin1String("texture_region_size"))
                grid.tileWidth = x, grid.tileHeight = y;
            else if (match.captured(1) == QLatin1String("margins"))
                grid.marginX = x, grid.marginY = y;
            else
                grid.separationX = x, grid.separationY = y;
        }
        // Lines that carry further properties, such as "3:1/0/...", match as well; the set folds
        // them into one tile.
        QSet<QPoint> present;
        for (auto tiles = tile.globalMatch(body); tiles.hasNext();) {
            const auto match = tiles.next();
            present.insert(QPoint(match.captured(1).toInt(), match.captured(2).toInt()));
        }
        // With 16-pixel tiles, a picture grown from 64 × 16 to 64 × 32 lacks 0:1 to 3:1. Tiles
        // that lie outside a picture that shrank keep their lines, as nothing is removed here.
        QList<QPoint> missing;
        for (const QPoint &whole : wholeTiles(pictureSize, grid))
            if (!present.contains(whole))
                missing << whole;
        if (missing.isEmpty())
            continue;
        // After the section's last line that is not blank.
        qsizetype at = end;
        // For "0:0/0 = 0\n\n[resource]" with its first character at 0, end is 11, the '['. The
        // characters at 10 and 9 are both line breaks, so at becomes 10; the one at 8 is not, so
        // it stops. The new lines then follow the last tile, and the blank line stays in front of
        // "[resource]".
        while (at > start && text[at - 1] == QLatin1Char('\n') && at - 2 >= start && text[at - 2] == QLatin1Char('\n'))
            --at;
        insertions.push_back({at, tileLines(missing)});
    }
    if (!found)
        throw UserError(QStringLiteral("%1 hat keinen Atlas des Bildes %2.").arg(quoted(tresPath), quoted(picturePath)));
    // An atlas was found but lacks nothing, so the file is not written at all.
    if (insertions.isEmpty())
        return {};
    // From the back, so the offsets still to come stay right: 40 characters put in at 200 first
    // would move an insertion point at 500 to 540.
    for (auto it = insertions.crbegin(); it != insertions.crend(); ++it)
        text.insert(it->first, it->second);
    return writeBytes(tresPath, text.toUtf8());
}

QStringList keepGodotTilesetCurrent(const QString &picturePath, QSize pictureSize)
{
    const QString tres = besidePicture(picturePath, QStringLiteral("tres"));
    // exists() follows links and is false when the target is gone; such a link is still tried
    // instead of being passed over as no file.
    if (!QFileInfo::exists(tres) && !QFileInfo(tres).isSymLink())
        return {};
    try {
        return updateGodotTileset(tres, picturePath, pictureSize);
    } catch (const UserError &error) {
        return {QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(tres), error.message())};
    }
}

} // namespace document
