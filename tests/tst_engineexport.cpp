/*
 * Checks the copy of a tileset made for game engines, with its repeated edge pixels, gaps, margin
 * and scale, and the Tiled and Godot descriptions beside it. The pixel layout is compared with
 * pictures spelled out in letters. For the rest, small tilesets are written to a temporary folder,
 * exported, and judged by what tiled and tmxrasterizer make of the results: a map drawn with the
 * export has to look like the same map drawn with the tileset. The last test leaves the export
 * aside and follows the Godot TileSet of the tileset itself through a change by the user and a new
 * row.
 */
#include "engineexport.h"
#include "godottileset.h"
#include "picturecompare.h"
#include "tiledtileset.h"
#include "tileset.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Two tiles of 2 × 2: "ab/cd" and "ef/gh"; `a` is transparent with a colour under it.
const QHash<QChar, QRgb> colours{{'a', 0x00ff8000}, {'b', 0xff102030}, {'c', 0x80405060}, {'d', 0xff708090},
                                 {'e', 0xffa0b0c0}, {'f', 0xffd0e0f0}, {'g', 0xff112233}, {'h', 0xff445566},
                                 {'.', 0x00000000}};

// A picture from rows of letters, one a pixel.
QImage lettered(const QStringList &rows)
{
    // The first row sets the width, so there must be at least one row and none may be shorter than
    // the first. A letter missing from `colours` comes out as 0, the same as '.'.
    QImage image(int(rows.first().size()), int(rows.size()), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colours.value(rows[y][x]));
    return image;
}

// A file that cannot be opened reads as empty, so it shows up in the caller's comparison and does
// not end the program as in writeText().
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Replaces the whole file, since WriteOnly alone truncates. The helpers end the program with
// qFatal() because QVERIFY would merely return from the helper and let the test run on.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A map of 4 × 2 tiles of 16 pixels in a Tiled tileset, every tile once, out of order.
QString writeMap(const QString &path, const QString &tileset)
{
    // Map cells hold the tile id plus firstgid, here 1, since 0 stands for an empty cell: the 8 in
    // the top left corner is tile 7, the last of the set. The tileset's name is resolved relative
    // to the map, so both belong in the same folder.
    writeText(path, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<map version=\"1.8\" orientation=\"orthogonal\" renderorder=\"right-down\" width=\"4\" "
                                   "height=\"2\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" "
                                   "nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"%1\"/>\n"
                                   " <layer id=\"1\" name=\"l\" width=\"4\" height=\"2\">\n  <data encoding=\"csv\">\n"
                                   "8,7,6,5,\n1,3,2,4\n</data>\n </layer>\n</map>\n")
                        .arg(tileset)
                        .toUtf8());
    return path;
}

QImage rasterized(const QString &map, const QString &out, const QStringList &options = {})
{
    QProcess rasterizer;
    // Smoothing is off so that pixels are not blended, which would hide or invent differences
    // between two drawings.
    rasterizer.start(QStringLiteral("tmxrasterizer"), QStringList{QStringLiteral("--no-smoothing")} + options + QStringList{map, out});
    if (!rasterizer.waitForFinished(300000) || rasterizer.exitCode() != 0)
        qFatal("tmxrasterizer failed: %s", rasterizer.readAllStandardError().constData());
    // Both drawings of a pair come back in the same format, whatever the PNG reader chose.
    return QImage(out).convertToFormat(QImage::Format_ARGB32);
}

// The tileset as Tiled itself reads `tiledFile`, in its JSON form.
QJsonObject asTiledReadsIt(const QString &tiledFile, const QString &out)
{
    // Going through Tiled and not through the XML shows what Tiled takes from the file, and gives
    // two files a common form in which they can be compared.
    QProcess tiled;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tiled.setProcessEnvironment(environment);
    tiled.start(QStringLiteral("tiled"), {QStringLiteral("--export-tileset"), QStringLiteral("json"), tiledFile, out});
    if (!tiled.waitForFinished(300000) || tiled.exitCode() != 0)
        qFatal("tiled --export-tileset failed: %s", tiled.readAllStandardError().constData());
    return QJsonDocument::fromJson(contentOf(out)).object();
}

// A tileset of 4 × 2 tiles of 16 pixels, each its own colours, at `path` with a Tiled file beside it.
document::Tileset &openedTileset(document::Tileset &tileset, const QString &path)
{
    // Red follows the column and green the row, so a shift by one pixel shows. Blue is the tile
    // number times 30, from 0 to 210. The first column of each tile is half transparent, so that
    // alpha is tested at an edge, where neighbouring tiles or gaps could bleed in.
    QImage tiles(64, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            tiles.setPixel(x, y, qRgba(x * 4, y * 8, (x / 16 + y / 16 * 4) * 30, x % 16 == 0 ? 128 : 255));
    if (!tiles.save(path))
        qFatal("cannot write %s", qPrintable(path));
    // The Tiled file is always named set.tsx, whatever the picture is called; the maps and
    // tileDataComesAlong() refer to it by that name.
    document::createTiledTileset(QFileInfo(path).path() + QStringLiteral("/set.tsx"), path, tiles.size(), 16);
    qint64 rows = 0, columns = 0;
    tileset.setTileSize(16);
    tileset.open(path, 16, rows, columns);
    return tileset;
}

} // namespace

// The copy for game engines and the descriptions that go with it.
class TestEngineExport : public QObject
{
    Q_OBJECT

private slots:
    void exportedPixels_data();
    void exportedPixels();
    void aMapLooksTheSameWithTheExport();
    void tiledCutsTheExportsCells_data();
    void tiledCutsTheExportsCells();
    void tileDataComesAlong();
    void godotTilesetNamesEveryTileAndKeepsTheUsersLines();
};

void TestEngineExport::exportedPixels_data()
{
    QTest::addColumn<int>("extrude");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QStringList>("expected");
    // The size follows from the settings: twice the margin, plus for each tile its scaled size and
    // twice the extrusion, plus the spacing between tiles. For "all three" the width is 2 * 1 + 2
    // * (2 + 2 * 1) + 2 = 12, and the height, with one row of tiles, 2 * 1 + 4 = 6.
    QTest::newRow("as it is") << 0 << 0 << 0 << 1 << QStringList{"abef", "cdgh"};
    QTest::newRow("extrude 1") << 1 << 0 << 0 << 1
                               << QStringList{"aabbeeff", "aabbeeff", "ccddgghh", "ccddgghh"};
    QTest::newRow("extrude 2") << 2 << 0 << 0 << 1
                               << QStringList{"aaabbbeeefff", "aaabbbeeefff", "aaabbbeeefff", "cccdddggghhh",
                                              "cccdddggghhh", "cccdddggghhh"};
    QTest::newRow("spacing and margin") << 0 << 1 << 1 << 1
                                        << QStringList{".......", ".ab.ef.", ".cd.gh.", "......."};
    QTest::newRow("all three") << 1 << 2 << 1 << 1
                               << QStringList{"............", ".aabb..eeff.", ".aabb..eeff.", ".ccdd..gghh.",
                                              ".ccdd..gghh.", "............"};
    // The extrusion counts pixels of the export and is not scaled: a tile becomes 2 * 2 + 2 * 1 =
    // 6 pixels wide. That is why the picture equals the one for "extrude 2" at scale 1, where it
    // is 2 + 2 * 2 = 6.
    QTest::newRow("scale 2, extrude 1") << 1 << 0 << 0 << 2
                                        << QStringList{"aaabbbeeefff", "aaabbbeeefff", "aaabbbeeefff", "cccdddggghhh",
                                                       "cccdddggghhh", "cccdddggghhh"};
}

void TestEngineExport::exportedPixels()
{
    QFETCH(int, extrude);
    QFETCH(int, spacing);
    QFETCH(int, margin);
    QFETCH(int, scale);
    QFETCH(QStringList, expected);
    document::ExportSettings settings;
    settings.extrude = extrude;
    settings.spacing = spacing;
    settings.margin = margin;
    settings.scale = scale;
    // A part column beyond the whole tiles is left out.
    const QImage tileset = lettered({"abefa", "cdghb"});
    COMPARE_PICTURES(document::exportedPicture(tileset, 2, settings), lettered(expected));
}

// Tiled draws a map with the export and its .tsx exactly as with the tileset itself.
void TestEngineExport::aMapLooksTheSameWithTheExport()
{
    QTemporaryDir dir;
    QImage tiles(64, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            tiles.setPixel(x, y, qRgba(x * 4, y * 8, (x / 16 + y / 16 * 4) * 30, x % 16 == 0 ? 128 : 255));
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QVERIFY(tiles.save(path));
    document::createTiledTileset(dir.filePath(QStringLiteral("set.tsx")), path, tiles.size(), 16);
    document::Tileset tileset(document::Tileset::Use::Batch);
    qint64 rows = 0, columns = 0;
    tileset.setTileSize(16);
    tileset.open(path, 16, rows, columns);
    document::ExportSettings settings;
    settings.extrude = 1;
    settings.spacing = 2;
    settings.margin = 1;
    settings.godot = true;
    const QString exported = dir.filePath(QStringLiteral("engine.png"));
    tileset.exportTo(exported, settings);

    // The two maps differ only in the tileset they name; tile order and size are the same, so a
    // difference in the drawings comes from the export or its description.
    const QImage withTileset = rasterized(writeMap(dir.filePath(QStringLiteral("a.tmx")), QStringLiteral("set.tsx")),
                                          dir.filePath(QStringLiteral("a.png")));
    const QImage withExport = rasterized(writeMap(dir.filePath(QStringLiteral("b.tmx")), QStringLiteral("engine.tsx")),
                                         dir.filePath(QStringLiteral("b.png")));
    // Four by two cells of 16 pixels. Without this, two drawings that are wrong in the same way,
    // such as empty ones, could pass as equal.
    QCOMPARE(withTileset.size(), QSize(64, 32));
    COMPARE_PICTURES(withExport, withTileset);
    // The conversion is needed because the PNG reader picks its own format, and QImages of
    // different formats do not compare equal.
    QCOMPARE(QImage(path), tiles.convertToFormat(QImage(path).format())); // the tileset's file untouched

    const QString tres = QString::fromUtf8(contentOf(dir.filePath(QStringLiteral("engine.tres"))));
    // Engines must skip the repeated edges as if they were gaps. The margin is therefore 1 + 1 =
    // 2, margin plus extrusion, and the separation 2 + 2 * 1 = 4, spacing plus an extrusion on
    // either side.
    QVERIFY2(tres.contains(QLatin1String("texture_region_size = Vector2i(16, 16)\nmargins = Vector2i(2, 2)\n"
                                         "separation = Vector2i(4, 4)\n")),
             qPrintable(tres));
    // The pattern is applied to single lines and anchored at both ends, so it counts tile
    // declarations and leaves out lines with further properties of a tile.
    QCOMPARE(tres.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\d+:\\d+/0 = 0$"))).size(), 8);
}

void TestEngineExport::tiledCutsTheExportsCells_data()
{
    QTest::addColumn<int>("extrude");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("margin");
    // The margins are chosen for what could fit into them beyond the last column. With 16 pixels
    // and no gap, one more tile would fit, and a reader that counts cells over the width could
    // find a fifth column.
    QTest::newRow("margin of a tile") << 0 << 0 << 16;
    // Past the last tile come 1 pixel of extrusion and 21 of margin, 22 in all. One more cell
    // needs the gap of 2 + 2 * 1 = 4 and 16 pixels, 20 in all, so it would fit.
    QTest::newRow("margin of a tile and its spacing") << 1 << 2 << 21;
    // Two further cells need 2 * (3 + 16) = 38 pixels, which fit into 40.
    QTest::newRow("margin of two tiles") << 0 << 3 << 40;
    // The counterpart: 2 + 7 = 9 pixels remain, too few for the 5 + 16 = 21 of another cell.
    QTest::newRow("margin under a cell") << 2 << 1 << 7;
}

// However large the margin, Tiled cuts the export into the tileset's own columns and rows,
// and a map drawn with it looks as with the tileset.
void TestEngineExport::tiledCutsTheExportsCells()
{
    QFETCH(int, extrude);
    QFETCH(int, spacing);
    QFETCH(int, margin);
    QTemporaryDir dir;
    document::Tileset tileset(document::Tileset::Use::Batch);
    openedTileset(tileset, dir.filePath(QStringLiteral("set.png")));
    document::ExportSettings settings;
    settings.extrude = extrude;
    settings.spacing = spacing;
    settings.margin = margin;
    settings.godot = true;
    tileset.exportTo(dir.filePath(QStringLiteral("engine.png")), settings);

    // Godot cuts the same way: no tile in the margin.
    const QString tres = QString::fromUtf8(contentOf(dir.filePath(QStringLiteral("engine.tres"))));
    // Eight is the tileset's own 4 * 2; a tile declared in the margin would raise the count.
    QCOMPARE(tres.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\d+:\\d+/0 = 0$"))).size(), 8);
    const QJsonObject read = asTiledReadsIt(dir.filePath(QStringLiteral("engine.tsx")), dir.filePath(QStringLiteral("engine.tsj")));
    QCOMPARE(read.value(QLatin1String("columns")).toInt(), 4);
    QCOMPARE(read.value(QLatin1String("tilecount")).toInt(), 8);
    // The first tile begins behind its extruded edge, so Tiled's margin contains both: 21 + 1 = 22
    // in the second data row.
    QCOMPARE(read.value(QLatin1String("margin")).toInt(), margin + extrude);
    const QImage withTileset = rasterized(writeMap(dir.filePath(QStringLiteral("a.tmx")), QStringLiteral("set.tsx")),
                                          dir.filePath(QStringLiteral("a.png")));
    const QImage withExport = rasterized(writeMap(dir.filePath(QStringLiteral("b.tmx")), QStringLiteral("engine.tsx")),
                                         dir.filePath(QStringLiteral("b.png")));
    COMPARE_PICTURES(withExport, withTileset);
}

// The export's Tiled file has the tiles' properties, animations and shapes and the Wang sets
// of the tileset's own, for the same tiles; exporting again does not add them twice.
void TestEngineExport::tileDataComesAlong()
{
    QTemporaryDir dir;
    document::Tileset tileset(document::Tileset::Use::Batch);
    openedTileset(tileset, dir.filePath(QStringLiteral("set.png")));
    const QString own = dir.filePath(QStringLiteral("set.tsx"));
    QByteArray text = contentOf(own);
    // The new elements go in before the closing tag, which the replacement repeats at its end.
    // Tile 1 gets a type, a property and an animation, tile 5 a shape, and tile 4 a place in a
    // Wang set, so each kind of data has a tile that carries it.
    text.replace("</tileset>",
                 " <tile id=\"1\" type=\"Wasser\">\n  <properties>\n   <property name=\"tief\" type=\"bool\" value=\"true\"/>\n"
                 "  </properties>\n  <animation>\n   <frame tileid=\"1\" duration=\"100\"/>\n"
                 "   <frame tileid=\"6\" duration=\"100\"/>\n  </animation>\n </tile>\n"
                 " <tile id=\"5\">\n  <objectgroup draworder=\"index\" id=\"2\">\n"
                 "   <object id=\"1\" x=\"2\" y=\"3\" width=\"10\" height=\"4\"/>\n  </objectgroup>\n </tile>\n"
                 " <wangsets>\n  <wangset name=\"Ufer\" type=\"corner\" tile=\"2\">\n"
                 "   <wangcolor name=\"Sand\" color=\"#ffff0000\" tile=\"3\" probability=\"1\"/>\n"
                 "   <wangtile tileid=\"4\" wangid=\"0,1,0,1,0,1,0,1\"/>\n  </wangset>\n </wangsets>\n</tileset>");
    // The tileset is already open at this point and is not opened again, so the export has to take
    // the tile data from the file as it is on disk now.
    writeText(own, text);
    document::ExportSettings settings;
    settings.spacing = 2;
    settings.margin = 1;
    const QString exported = dir.filePath(QStringLiteral("engine.png"));
    // Exported twice to the same place: the second run finds an engine.tsx that already holds the
    // data, and the counts and comparisons below would show a doubled entry.
    tileset.exportTo(exported, settings);
    tileset.exportTo(exported, settings);

    const QJsonObject tiled = asTiledReadsIt(own, dir.filePath(QStringLiteral("set.tsj")));
    const QJsonObject exportTiled = asTiledReadsIt(dir.filePath(QStringLiteral("engine.tsx")), dir.filePath(QStringLiteral("engine.tsj")));
    // Tiles 1 and 5. The fixed number makes sure that the comparison after it is not one of two
    // empty lists.
    QCOMPARE(exportTiled.value(QLatin1String("tiles")).toArray().size(), 2);
    QCOMPARE(exportTiled.value(QLatin1String("tiles")), tiled.value(QLatin1String("tiles")));
    QCOMPARE(exportTiled.value(QLatin1String("wangsets")), tiled.value(QLatin1String("wangsets")));
    // Tile 1 shows its second frame (tile 6) after 150 ms, with the export as with the tileset.
    const QStringList later{QStringLiteral("--advance-animations"), QStringLiteral("150")};
    // The frames last 100 ms each, so 150 ms falls into the middle of the second. Tile 1 is the 2
    // in the map, third cell of the lower row, and that cell now shows tile 6.
    const QImage withTileset = rasterized(writeMap(dir.filePath(QStringLiteral("a.tmx")), QStringLiteral("set.tsx")),
                                          dir.filePath(QStringLiteral("a.png")), later);
    const QImage withExport = rasterized(writeMap(dir.filePath(QStringLiteral("b.tmx")), QStringLiteral("engine.tsx")),
                                         dir.filePath(QStringLiteral("b.png")), later);
    COMPARE_PICTURES(withExport, withTileset);
    // The same map without the advance. If both earlier drawings had ignored the option they would
    // still be equal, so this one has to differ.
    const QImage still = rasterized(writeMap(dir.filePath(QStringLiteral("c.tmx")), QStringLiteral("engine.tsx")),
                                    dir.filePath(QStringLiteral("c.png")));
    QVERIFY(pictureDifference(withExport, still).size() > 0); // the animation did advance
}

// The TileSet beside the tileset gains the tiles of a new row; what the user added in Godot stays.
void TestEngineExport::godotTilesetNamesEveryTileAndKeepsTheUsersLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage tiles(48, 32, QImage::Format_ARGB32);
    tiles.fill(0xff336699);
    QVERIFY(tiles.save(path));
    document::Tileset tileset(document::Tileset::Use::Batch);
    tileset.setTileSize(16);
    qint64 rows = 0, columns = 0;
    tileset.open(path, 16, rows, columns);
    // Writes set.tres beside the picture, with 3 * 2 tiles so far; the edits below are made to
    // that text.
    tileset.createGodotTileset();
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    // What Godot's editor adds: a collision shape on a tile, and a source of its own.
    const QByteArray physics = "0:0/0/physics_layer_0/polygon_0/points = PackedVector2Array(-8, -8, 8, -8, 8, 8)\n";
    // This source has a line "0:0/0 = 0" too, which must neither be taken for the tileset's own
    // tile 0:0 nor be removed.
    const QByteArray other = "[sub_resource type=\"TileSetAtlasSource\" id=\"Other_7\"]\ntexture_region_size = Vector2i(8, 8)\n"
                             "0:0/0 = 0\n\n";
    QByteArray text = contentOf(tres);
    // The shape belongs to tile 0:0 but is put behind 1:1, so it has to survive even where it does
    // not follow its own tile. Had a search text not been found, nothing would be inserted and the
    // check of `after` would fail.
    text.replace("1:1/0 = 0\n", "1:1/0 = 0\n" + physics);
    text.replace("[resource]", other + "[resource]");
    writeText(tres, text);

    // The picture has 32 / 16 = 2 rows, so asking for 3 adds one. The TileSet is not created anew;
    // write() alone has to bring it up to date.
    rows = 3; // a row more: the picture grows, the write keeps the TileSet current
    tileset.open(path, 16, rows, columns);
    QVERIFY(tileset.write());
    const QByteArray after = contentOf(tres);
    QVERIFY2(after.contains(physics) && after.contains(other), after.constData());
    // Cut off before the user's source, whose own 0:0 would otherwise be counted as a second one.
    const QByteArray ours = after.left(after.indexOf("[sub_resource type=\"TileSetAtlasSource\" id=\"Other_7\"]"));
    // The line break in front ties the search to the start of a line. A count of exactly 1 catches
    // a missing tile as well as one declared again for the new row.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            QCOMPARE(ours.count(QStringLiteral("\n%1:%2/0 = 0\n").arg(x).arg(y).toUtf8()), 1);
    // Together with the loop this rules out tiles beyond the 3 * 3 grid.
    QCOMPARE(ours.count("/0 = 0\n"), 9);
}

QTEST_MAIN(TestEngineExport)
#include "tst_engineexport.moc"
