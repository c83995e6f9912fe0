/*
 * Checks the copy of a tileset picture made for game engines, and the Tiled and Godot descriptions
 * written beside it. Test pictures are built pixel by pixel; tests that write files do so in a
 * temporary folder of their own, run the export or the TileSet update there, and read the results
 * back from disk. What Tiled makes of a description is settled by running `tiled` and
 * `tmxrasterizer`, which must therefore be installed where a plain program name finds them;
 * TileSets are checked as text, partly through a small reader of their atlas grid. Helpers that
 * cannot prepare their input end the whole run with qFatal, so a comparison that fails speaks of
 * the exporter and not of the preparation.
 */
#include "engineexport.h"
#include "godottileset.h"
#include "picturecompare.h"
#include "tiledtileset.h"
#include "tileset.h"
#include "usererror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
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
    // The first row gives the width, so there must be at least one row and no later one may be
    // shorter.
    QImage image(int(rows.first().size()), int(rows.size()), QImage::Format_ARGB32);
    // A letter missing from `colours` reads as 0, the same clear pixel that '.' stands for.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colours.value(rows[y][x]));
    return image;
}

// A file that cannot be opened reads as empty, the same as a missing one; a test that compares two
// contents for "unchanged" has to make sure first that there was something to compare.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Replaces what the file held. The file is closed when the function returns, so programs started
// afterwards see the whole text.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A map of 4 × 2 tiles of 16 pixels in a Tiled tileset, every tile once, out of order.
QString writeMap(const QString &path, const QString &tileset)
{
    // With firstgid 1 a number in the data is the tile's id plus one: 8,7,6,5 shows tiles 7 to 4,
    // and 1,3,2,4 shows tiles 0, 2, 1 and 3. The changed order makes a wrongly cut grid show up as
    // tiles in wrong places. `tileset` is a name relative to the map, so both belong in one
    // folder.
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

// Draws `map` into the picture file `out` and returns it as ARGB32, so that two results share a
// format whatever the file was loaded as. Smoothing is off because the tests compare single
// pixels.
QImage rasterized(const QString &map, const QString &out, const QStringList &options = {})
{
    QProcess rasterizer;
    rasterizer.start(QStringLiteral("tmxrasterizer"), QStringList{QStringLiteral("--no-smoothing")} + options + QStringList{map, out});
    // waitForFinished is false after five minutes and also when the program could not be started,
    // so a missing tmxrasterizer ends here too.
    if (!rasterizer.waitForFinished(300000) || rasterizer.exitCode() != 0)
        qFatal("tmxrasterizer failed: %s", rasterizer.readAllStandardError().constData());
    return QImage(out).convertToFormat(QImage::Format_ARGB32);
}

// The tileset as Tiled itself reads `tiledFile`, in its JSON form.
QJsonObject asTiledReadsIt(const QString &tiledFile, const QString &out)
{
    QProcess tiled;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tiled is a program with windows; the offscreen platform lets it run where there is no
    // display. The rest of the environment is passed on as it is.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tiled.setProcessEnvironment(environment);
    tiled.start(QStringLiteral("tiled"), {QStringLiteral("--export-tileset"), QStringLiteral("json"), tiledFile, out});
    if (!tiled.waitForFinished(300000) || tiled.exitCode() != 0)
        qFatal("tiled --export-tileset failed: %s", tiled.readAllStandardError().constData());
    // Text that is no JSON object becomes an empty object here; the numbers a test then looks up
    // read as 0 and do not match.
    return QJsonDocument::fromJson(contentOf(out)).object();
}

// A tileset of 4 × 2 tiles of 16 pixels, each its own colours, at `path` with a Tiled file beside it.
document::Tileset &openedTileset(document::Tileset &tileset, const QString &path)
{
    // Red and green follow the position, blue the tile: pixel 20,17 lies in tile 1 + 1 * 4 = 5 and
    // gets red 80, green 136, blue 150. The largest values are 252, 248 and 210, so none wraps.
    // The first column of each tile is half transparent, which brings alpha into the comparisons
    // as well.
    QImage tiles(64, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            tiles.setPixel(x, y, qRgba(x * 4, y * 8, (x / 16 + y / 16 * 4) * 30, x % 16 == 0 ? 128 : 255));
    if (!tiles.save(path))
        qFatal("cannot write %s", qPrintable(path));
    // The Tiled file is called set.tsx whatever the picture's name, and the maps of the tests
    // refer to it by that name.
    document::createTiledTileset(QFileInfo(path).path() + QStringLiteral("/set.tsx"), path, tiles.size(), 16);
    qint64 rows = 0, columns = 0;
    tileset.setTileSize(16);
    tileset.open(path, 16, rows, columns);
    return tileset;
}

// The tiles of the first atlas in a TileSet as Godot's atlas source reads them: the cells of
// "X:Y/…" keys, on the grid its region size, margins and separation make of `picture`.
struct GodotAtlas
{
    // These values hold when the text has no such line, as a TileSet may leave out properties that
    // have Godot's default. One number serves both directions, since the grids tested here are
    // square.
    int region = 16, margin = 0, separation = 0;
    QSet<QPoint> tiles;
    // Given the picture's height instead of its width, this counts the rows.
    int columns(int extent) const { return document::cellsAlong(extent, region, margin, separation); }
};

// Reads only what the tests ask about and is no general parser: a property that is not in the
// expression below is passed over, and of a Vector2i just the first number is kept.
GodotAtlas godotAtlas(const QByteArray &text)
{
    GodotAtlas atlas;
    // The first cut takes the text after the first atlas header up to the next atlas header, if
    // there is one; the second stops at the next '[', where another section begins. A '[' inside a
    // property's value would end the atlas early as well.
    const QString atlasText = QString::fromUtf8(text).section(QStringLiteral("[sub_resource type=\"TileSetAtlasSource\""), 1, 1)
                                  .section(QLatin1Char('['), 0, 0);
    // Either a cell key or one of three settings matches at a line's start: "2:1/0 = 0" fills
    // captures 1 and 2 with 2 and 1, "margins = Vector2i(3, 3)" fills captures 3 and 4 with the
    // name and 3. Without the multiline option `^` would match at the start of the text alone.
    static const QRegularExpression line(QStringLiteral("^(?:(\\d+):(\\d+)/|(texture_region_size|margins|separation) = Vector2i\\((\\d+), \\d+\\))"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(atlasText); it.hasNext();) {
        const auto m = it.next();
        // Capture 1 is empty just for the setting lines. A cell with several lines, such as its
        // size or a collision shape, enters the set once, so the set's size counts cells and not
        // lines.
        if (!m.captured(1).isEmpty())
            atlas.tiles.insert(QPoint(m.captured(1).toInt(), m.captured(2).toInt()));
        else if (m.captured(3) == QLatin1String("texture_region_size"))
            atlas.region = m.captured(4).toInt();
        else if (m.captured(3) == QLatin1String("margins"))
            atlas.margin = m.captured(4).toInt();
        else
            atlas.separation = m.captured(4).toInt();
    }
    return atlas;
}

// A TileSet of the picture "set.png" whose atlas is `atlas` (lines with line ends), then `rest`.
QByteArray tresWith(const QByteArray &atlas, const QByteArray &rest = "\n[resource]\nsources/0 = SubResource(\"A\")\n")
{
    // `atlas` follows straight after the texture line and `rest` straight after `atlas`, with
    // nothing put between them; a test can thus decide about the last line end itself, or leave
    // out the resource section by passing an empty `rest`.
    return "[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n[ext_resource type=\"Texture2D\" path=\"set.png\" "
           "id=\"1\"]\n\n[sub_resource type=\"TileSetAtlasSource\" id=\"A\"]\ntexture = ExtResource(\"1\")\n"
        + atlas + rest;
}

} // namespace

// The copy for game engines and the descriptions that go with it.
class TestEngineExport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here. A slot whose name ends in _data
    // is no test of its own: it fills the table for the slot of the same name, which then runs
    // once per row.
    void exportedPixels_data();
    void exportedPixels();
    void aMapLooksTheSameWithTheExport();
    void tiledCutsTheExportsCells_data();
    void tiledCutsTheExportsCells();
    void tileDataComesAlong();
    void godotTilesetNamesEveryTileAndKeepsTheUsersLines();
    void godotTilesetGainsOnlyNewCells_data();
    void godotTilesetGainsOnlyNewCells();
    void godotTilesetWithSizesNotSaneStaysUntouched_data();
    void godotTilesetWithSizesNotSaneStaysUntouched();
    void godotTilesetFollowsTheExportsSettings();
    void godotTilesetGivesAndTakesTheTileSize();
    void godotTilesetNamesAnyPictureName();
    void godotTilesetNeverGrowsPastWhatIsRead();
    void anExportWhoseCompanionCannotBeWrittenLeavesTheOldFiles();
};

// Expected pictures are written in the letters of `colours`, for tiles of 2 pixels.
void TestEngineExport::exportedPixels_data()
{
    QTest::addColumn<int>("extrude");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("as it is") << 0 << 0 << 0 << 1 << QStringList{"abef", "cdgh"};
    QTest::newRow("extrude 1") << 1 << 0 << 0 << 1
                               << QStringList{"aabbeeff", "aabbeeff", "ccddgghh", "ccddgghh"};
    QTest::newRow("extrude 2") << 2 << 0 << 0 << 1
                               << QStringList{"aaabbbeeefff", "aaabbbeeefff", "aaabbbeeefff", "cccdddggghhh",
                                              "cccdddggghhh", "cccdddggghhh"};
    // Across: margin 1, tile 2, spacing 1, tile 2, margin 1, together 7. Spacing stands between
    // tiles only, never after the last.
    QTest::newRow("spacing and margin") << 0 << 1 << 1 << 1
                                        << QStringList{".......", ".ab.ef.", ".cd.gh.", "......."};
    // Extruding by 1 makes a tile 4 pixels wide, and the spacing is added outside that border: 1 +
    // 4 + 2 + 4 + 1 = 12 across, and 1 + 4 + 1 = 6 down.
    QTest::newRow("all three") << 1 << 2 << 1 << 1
                               << QStringList{"............", ".aabb..eeff.", ".aabb..eeff.", ".ccdd..gghh.",
                                              ".ccdd..gghh.", "............"};
    // Only the tile is scaled, not the border: 2 * 2 + 1 + 1 = 6 pixels a tile. If the border grew
    // with the scale, a tile would take 8. The result is the same picture as with extrude 2 at
    // scale 1.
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
    // Called without a Tileset or any file, so a failure here lies in the drawing of the picture
    // and not in reading, writing or the descriptions.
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
    // Only the Godot file is named here; engine.tsx, which the second map below uses, comes
    // without being listed.
    settings.companions << QStringLiteral("tres");
    const QString exported = dir.filePath(QStringLiteral("engine.png"));
    tileset.exportTo(exported, settings);

    const QImage withTileset = rasterized(writeMap(dir.filePath(QStringLiteral("a.tmx")), QStringLiteral("set.tsx")),
                                          dir.filePath(QStringLiteral("a.png")));
    const QImage withExport = rasterized(writeMap(dir.filePath(QStringLiteral("b.tmx")), QStringLiteral("engine.tsx")),
                                         dir.filePath(QStringLiteral("b.png")));
    // 4 × 2 tiles of 16 pixels. This pins down the reference itself, as the next comparison only
    // says that both pictures agree.
    QCOMPARE(withTileset.size(), QSize(64, 32));
    COMPARE_PICTURES(withExport, withTileset);
    // QImage counts pictures of different formats as unequal, so the expected one is brought to
    // the format the file loads in.
    QCOMPARE(QImage(path), tiles.convertToFormat(QImage(path).format())); // the tileset's file untouched

    const QString tres = QString::fromUtf8(contentOf(dir.filePath(QStringLiteral("engine.tres"))));
    // A tile's own pixels begin after the margin and the extruded border, 1 + 1 = 2, and between
    // two tiles lie the spacing and two borders, 2 + 1 + 1 = 4. The region stays at 16, so the
    // border never belongs to a tile.
    QVERIFY2(tres.contains(QLatin1String("texture_region_size = Vector2i(16, 16)\nmargins = Vector2i(2, 2)\n"
                                         "separation = Vector2i(4, 4)\n")),
             qPrintable(tres));
    // The pattern spans the whole line, so a tile's other properties are not counted: one line for
    // each of the 4 * 2 tiles.
    QCOMPARE(tres.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\d+:\\d+/0 = 0$"))).size(), 8);
}

// The rows differ in how the margin compares with the distance from tile to tile. If a margin of
// 16 stood on both sides of four tiles, the picture would be 96 wide, and counting from the left
// margin to the right edge would give (96 - 16) / 16 = 5 columns instead of 4. The last row is the
// plain case, a margin of 7 against a distance of 16 + 2 * 2 + 1 = 21.
void TestEngineExport::tiledCutsTheExportsCells_data()
{
    QTest::addColumn<int>("extrude");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("margin");
    QTest::newRow("margin of a tile") << 0 << 0 << 16;
    QTest::newRow("margin of a tile and its spacing") << 1 << 2 << 21;
    QTest::newRow("margin of two tiles") << 0 << 3 << 40;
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
    settings.companions << QStringLiteral("tres");
    tileset.exportTo(dir.filePath(QStringLiteral("engine.png")), settings);

    // Godot cuts the same way: no tile in the margin.
    const QString tres = QString::fromUtf8(contentOf(dir.filePath(QStringLiteral("engine.tres"))));
    QCOMPARE(tres.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\d+:\\d+/0 = 0$"))).size(), 8);
    const QJsonObject read = asTiledReadsIt(dir.filePath(QStringLiteral("engine.tsx")), dir.filePath(QStringLiteral("engine.tsj")));
    QCOMPARE(read.value(QLatin1String("columns")).toInt(), 4);
    QCOMPARE(read.value(QLatin1String("tilecount")).toInt(), 8);
    // Tiled's margin is where the first tile's own pixels begin, so the extruded border counts
    // into it: 21 + 1 = 22 in the second row of the table.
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
    // The data goes in just before the closing tag. Tile 1 gets a property and an animation, tile
    // 5 a shape, and the Wang set names tiles 2, 3 and 4, so references by tile id are tested
    // along with data that hangs on a tile.
    text.replace("</tileset>",
                 " <tile id=\"1\" type=\"Wasser\">\n  <properties>\n   <property name=\"tief\" type=\"bool\" value=\"true\"/>\n"
                 "  </properties>\n  <animation>\n   <frame tileid=\"1\" duration=\"100\"/>\n"
                 "   <frame tileid=\"6\" duration=\"100\"/>\n  </animation>\n </tile>\n"
                 " <tile id=\"5\">\n  <objectgroup draworder=\"index\" id=\"2\">\n"
                 "   <object id=\"1\" x=\"2\" y=\"3\" width=\"10\" height=\"4\"/>\n  </objectgroup>\n </tile>\n"
                 " <wangsets>\n  <wangset name=\"Ufer\" type=\"corner\" tile=\"2\">\n"
                 "   <wangcolor name=\"Sand\" color=\"#ffff0000\" tile=\"3\" probability=\"1\"/>\n"
                 "   <wangtile tileid=\"4\" wangid=\"0,1,0,1,0,1,0,1\"/>\n  </wangset>\n </wangsets>\n</tileset>");
    writeText(own, text);
    document::ExportSettings settings;
    settings.spacing = 2;
    settings.margin = 1;
    const QString exported = dir.filePath(QStringLiteral("engine.png"));
    // The first call creates engine.tsx, the second meets a file that already holds the copied
    // data.
    tileset.exportTo(exported, settings);
    tileset.exportTo(exported, settings);

    // Both files go through Tiled before they are compared, so differences in spacing or attribute
    // order do not matter, only what Tiled understands.
    const QJsonObject tiled = asTiledReadsIt(own, dir.filePath(QStringLiteral("set.tsj")));
    const QJsonObject exportTiled = asTiledReadsIt(dir.filePath(QStringLiteral("engine.tsx")), dir.filePath(QStringLiteral("engine.tsj")));
    // Tiles 1 and 5 are the ones with data. The count is checked by itself because two empty lists
    // would also be equal.
    QCOMPARE(exportTiled.value(QLatin1String("tiles")).toArray().size(), 2);
    QCOMPARE(exportTiled.value(QLatin1String("tiles")), tiled.value(QLatin1String("tiles")));
    QCOMPARE(exportTiled.value(QLatin1String("wangsets")), tiled.value(QLatin1String("wangsets")));
    // Tile 1 shows its second frame (tile 6) after 150 ms, with the export as with the tileset.
    const QStringList later{QStringLiteral("--advance-animations"), QStringLiteral("150")};
    const QImage withTileset = rasterized(writeMap(dir.filePath(QStringLiteral("a.tmx")), QStringLiteral("set.tsx")),
                                          dir.filePath(QStringLiteral("a.png")), later);
    const QImage withExport = rasterized(writeMap(dir.filePath(QStringLiteral("b.tmx")), QStringLiteral("engine.tsx")),
                                         dir.filePath(QStringLiteral("b.png")), later);
    COMPARE_PICTURES(withExport, withTileset);
    const QImage still = rasterized(writeMap(dir.filePath(QStringLiteral("c.tmx")), QStringLiteral("engine.tsx")),
                                    dir.filePath(QStringLiteral("c.png")));
    // Tile 1 has number 2 in the map, the third cell of its lower row. Without this check the
    // comparison above would also pass if neither drawing had moved on to the second frame.
    QVERIFY(pictureDifference(withExport, still).size() > 0); // the animation did advance
}

// The TileSet beside the tileset gains a tile where a stamp lands in a new row; what the user
// did in Godot stays: lines added, a tile removed, a tile grown over the cell below it.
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
    // Creates the TileSet for the 3 × 2 tiles the picture has at this point; the edits below rely
    // on it having a line for each of them.
    tileset.createCompanion(*document::companionFormatOf(dir.filePath(QStringLiteral("set.tres"))), dir.filePath(QStringLiteral("set.tres")), document::Tileset::Existing::Replace);
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    // What Godot's editor adds: a collision shape on a tile, and a source of its own.
    const QByteArray physics = "0:0/0/physics_layer_0/polygon_0/points = PackedVector2Array(-8, -8, 8, -8, 8, 8)\n";
    // This source also has a line "0:0/0 = 0", so an update that searched the whole file instead
    // of its own atlas would mistake it for a tile of the picture.
    const QByteArray other = "[sub_resource type=\"TileSetAtlasSource\" id=\"Other_7\"]\ntexture_region_size = Vector2i(8, 8)\n"
                             "0:0/0 = 0\n\n";
    // A size of 1 × 2 makes tile 0:1 cover cell 0:2 as well, which lies in the row the picture
    // gains below.
    const QByteArray grown = "0:1/size_in_atlas = Vector2i(1, 2)\n";
    QByteArray text = contentOf(tres);
    text.replace("1:1/0 = 0\n", "1:1/0 = 0\n" + physics);
    text.replace("2:0/0 = 0\n", "");
    text.replace("0:1/0 = 0\n", "0:1/0 = 0\n" + grown);
    text.replace("[resource]", other + "[resource]");
    writeText(tres, text);

    rows = 3; // a row more: the picture grows; a stamp fills the row, the write keeps the TileSet current
    tileset.open(path, 16, rows, columns);
    QImage row(48, 16, QImage::Format_ARGB32);
    row.fill(0xffff0000);
    // The stamp covers the three cells of the new row with opaque red, so each of them has
    // something to show when the TileSet is updated.
    QVERIFY(!tileset.stamp(row, QRect(0, 32, 48, 16), 16).isEmpty());
    QVERIFY(tileset.write());
    const QByteArray after = contentOf(tres);
    QVERIFY2(after.contains(physics) && after.contains(other) && after.contains(grown), after.constData());
    // Cuts off the user's own source, whose tile line would spoil the counts below. The check
    // above has made sure that it is there to be found.
    const QByteArray ours = after.left(after.indexOf("[sub_resource type=\"TileSetAtlasSource\" id=\"Other_7\"]"));
    // The line end in front makes the search match from the start of a line. The picture now has 3
    // * 3 = 9 cells, of which two must stay without a tile, leaving these 7.
    for (const char *cell : {"0:0", "1:0", "0:1", "1:1", "2:1", "1:2", "2:2"})
        QVERIFY2(ours.count("\n" + QByteArray(cell) + "/0 = 0\n") == 1, cell);
    QCOMPARE(ours.count("/0 = 0\n"), 7); // not 2:0, removed; not 0:2, under the grown tile
}

// A write adds a tile only for a cell the picture gained (here the second of two, beyond the
// picture's previous size) that no tile of the atlas covers, where the file's own lines end.
void TestEngineExport::godotTilesetGainsOnlyNewCells_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QSize>("previousSize");
    QTest::addColumn<QByteArray>("after");
    const QByteArray region = "texture_region_size = Vector2i(16, 16)\n";
    const QByteArray resource = "\n[resource]\nsources/0 = SubResource(\"A\")\n";
    // The picture under test is 48 × 16 with pixels in its first two cells only. The previous size
    // of 16 × 16 covers cell 0:0, so 1:0 is the one gained; the third cell is new too but gets no
    // tile, as it shows nothing.
    QTest::newRow("a new cell") << tresWith(region + "0:0/0 = 0\n") << QSize(16, 16)
                                << tresWith(region + "0:0/0 = 0\n1:0/0 = 0\n");
    // An invalid previous size stands for no earlier picture, so cell 0:0 counts as gained as
    // well.
    QTest::newRow("every cell new") << tresWith(region) << QSize() << tresWith(region + "0:0/0 = 0\n1:0/0 = 0\n");
    // Both filled cells lay within the previous 32 × 16, so their missing lines mean that they
    // were taken out on purpose.
    QTest::newRow("removed in Godot") << tresWith(region) << QSize(32, 16) << tresWith(region);
    QTest::newRow("under a larger tile") << tresWith(region + "0:0/0 = 0\n0:0/size_in_atlas = Vector2i(2, 1)\n")
                                         << QSize(16, 16)
                                         << tresWith(region + "0:0/0 = 0\n0:0/size_in_atlas = Vector2i(2, 1)\n");
    // A frame numbered 1 is the second one, and Godot lays frames side by side to the right unless
    // told otherwise: the animation of 0:0 takes cell 1:0.
    QTest::newRow("an animation frame") << tresWith(region + "0:0/animation_frame_1/duration = 1.0\n0:0/0 = 0\n")
                                        << QSize(16, 16)
                                        << tresWith(region + "0:0/animation_frame_1/duration = 1.0\n0:0/0 = 0\n");
    // The parts passed in have CRLF already, the lines of tresWith do not. Replacing every line
    // feed gives "\r\n" for the latter and "\r\r\n" for the former, and the last step shortens the
    // doubled "\r", so all lines end alike. The tile line added by the update has to end in CRLF
    // too.
    QTest::newRow("CRLF lines") << tresWith(QByteArray(region + "0:0/0 = 0\n").replace("\n", "\r\n"),
                                            QByteArray(resource).replace("\n", "\r\n"))
                                       .replace("\n", "\r\n")
                                       .replace("\r\r", "\r")
                                << QSize(16, 16)
                                << tresWith(QByteArray(region + "0:0/0 = 0\n1:0/0 = 0\n").replace("\n", "\r\n"),
                                            QByteArray(resource).replace("\n", "\r\n"))
                                       .replace("\n", "\r\n")
                                       .replace("\r\r", "\r");
    // The file stops right after the last tile. Its line must be ended before the new one is
    // added, or the two would run together.
    QTest::newRow("no last line end") << tresWith(region + "0:0/0 = 0", "") << QSize(16, 16)
                                      << tresWith(region + "0:0/0 = 0\n1:0/0 = 0\n", "");
}

void TestEngineExport::godotTilesetGainsOnlyNewCells()
{
    QFETCH(QByteArray, before);
    QFETCH(QSize, previousSize);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage picture(48, 16, QImage::Format_ARGB32);
    picture.fill(0xff00ff00);
    picture.fill(Qt::transparent); // the third cell shows nothing
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            picture.setPixel(x, y, 0xff00ff00);
    QVERIFY(picture.save(path));
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    writeText(tres, before);
    // The last argument is the function that asks before the tile size is changed. It stays empty,
    // as these atlases are cut at 16 already.
    const QStringList warnings = document::keepGodotTilesetCurrent(path, picture.size(), 16, {previousSize, {}},
                                                                   document::showsPixelsOf(picture), {});
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    // Compares every byte, so a change to the header, the order of lines or the line ends would
    // show as well.
    QCOMPARE(contentOf(tres), after);
}

// An atlas whose sizes cannot be whole tiles of the picture is named and left as it is.
void TestEngineExport::godotTilesetWithSizesNotSaneStaysUntouched_data()
{
    QTest::addColumn<QByteArray>("sizes");
    QTest::newRow("a region of one pixel") << QByteArray("texture_region_size = Vector2i(1, 1)\n");
    QTest::newRow("a region larger than the picture") << QByteArray("texture_region_size = Vector2i(64, 64)\n");
    // The number does not fit into 32 bits; it must be refused and not cut down to some smaller
    // size that looks usable.
    QTest::newRow("a region past 32 bits") << QByteArray("texture_region_size = Vector2i(99999999999, 16)\n");
    // This is the largest signed 32-bit number: adding the region of 16 to get the distance
    // between tiles would overflow an int.
    QTest::newRow("the largest separation") << QByteArray("texture_region_size = Vector2i(16, 16)\n"
                                                           "separation = Vector2i(2147483647, 2147483647)\n");
    QTest::newRow("negative margins") << QByteArray("texture_region_size = Vector2i(16, 16)\nmargins = Vector2i(-16, 0)\n");
}

void TestEngineExport::godotTilesetWithSizesNotSaneStaysUntouched()
{
    QFETCH(QByteArray, sizes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage picture(48, 32, QImage::Format_ARGB32);
    picture.fill(0xff00ff00);
    QVERIFY(picture.save(path));
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    writeText(tres, tresWith(sizes));
    // Nothing is passed about an earlier picture, so its filled cells count as new and there would
    // be tiles to add. That the file stays as it is then comes from its sizes and not from a lack
    // of work.
    const QStringList warnings = document::keepGodotTilesetCurrent(path, picture.size(), 16, {},
                                                                   document::showsPixelsOf(picture), {});
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("set.tres")), qPrintable(warnings.first()));
    QCOMPARE(contentOf(tres), tresWith(sizes));
}

// Exporting again with other settings cuts the TileSet's atlas on the new grid, its tiles kept.
void TestEngineExport::godotTilesetFollowsTheExportsSettings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage tiles(64, 48, QImage::Format_ARGB32);
    tiles.fill(0xff123456);
    QVERIFY(tiles.save(path));
    document::Tileset tileset(document::Tileset::Use::Batch);
    tileset.setTileSize(16);
    qint64 rows = 0, columns = 0;
    tileset.open(path, 16, rows, columns);
    const QString exported = dir.filePath(QStringLiteral("engine.png"));
    document::ExportSettings settings;
    settings.companions << QStringLiteral("tres");
    // Exported with the default settings first, so the second call finds a TileSet cut on another
    // grid and has to change it instead of creating one.
    tileset.exportTo(exported, settings);
    settings.extrude = 2;
    settings.spacing = 3;
    settings.margin = 1;
    settings.scale = 2;
    tileset.exportTo(exported, settings);

    const QByteArray text = contentOf(dir.filePath(QStringLiteral("engine.tres")));
    const GodotAtlas atlas = godotAtlas(text);
    // Only the tile grows with the scale: region 16 * 2 = 32, margin 1 + 2 = 3, separation 3 + 2 *
    // 2 = 7.
    QCOMPARE(atlas.region, 32);
    QCOMPARE(atlas.margin, 3);
    QCOMPARE(atlas.separation, 7);
    QVERIFY2(text.contains("tile_size = Vector2i(32, 32)\n"), text.constData());
    // The grid is laid over the picture as it was really written, so description and pixels are
    // checked against each other.
    const QSize size = QImage(exported).size();
    QCOMPARE(atlas.columns(size.width()), 4);
    QCOMPARE(atlas.columns(size.height()), 3);
    // 64 / 16 = 4 columns by 48 / 16 = 3 rows. The set proves 12 different cells, and the count of
    // lines further down proves that none is listed twice.
    QCOMPARE(atlas.tiles.size(), 12);
    for (const QPoint &tile : atlas.tiles)
        QVERIFY(tile.x() < 4 && tile.y() < 3);
    QCOMPARE(text.count("/0 = 0\n"), 12);
}

// NAME.tres alone gives the tile size; a tileset cut at another size asks before it changes it.
void TestEngineExport::godotTilesetGivesAndTakesTheTileSize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage picture(64, 32, QImage::Format_ARGB32);
    picture.fill(0xff00ff00);
    QVERIFY(picture.save(path));
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    document::createGodotTileset(tres, path, picture.size(), {32}, document::showsPixelsOf(picture));
    // No Tiled file stands in this folder, so the size can only come from the TileSet.
    const std::optional<document::TiledTileSize> size = document::tileSizeBeside(path);
    QVERIFY(size);
    QCOMPARE(size->pixels, 32);
    QCOMPARE(size->file, tres);

    const QByteArray at32 = contentOf(tres);
    QStringList asked;
    // Makes a function that notes the question and gives a fixed answer; the comma operator drops
    // the list and returns `answer`. It holds a reference to `asked`, which must live as long as
    // the function is used.
    auto ask = [&asked](bool answer) {
        return [&asked, answer](const QString &question) { return asked << question, answer; };
    };
    // The atlas is cut at 32 and the call says 16. The previous size equals the present one, so
    // there is no gained cell and the tile size is the only reason for a change. Answered with no,
    // the file stays and the warning names the size it keeps.
    QStringList warnings = document::keepGodotTilesetCurrent(path, picture.size(), 16, {picture.size(), {}},
                                                             document::showsPixelsOf(picture), ask(false));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("32")), qPrintable(warnings.first()));
    QCOMPARE(contentOf(tres), at32);

    warnings = document::keepGodotTilesetCurrent(path, picture.size(), 16, {picture.size(), {}},
                                                 document::showsPixelsOf(picture), ask(true));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    const QByteArray at16 = contentOf(tres);
    const GodotAtlas atlas = godotAtlas(at16);
    QCOMPARE(atlas.region, 16);
    // The new grid has 64 / 16 * 32 / 16 = 8 cells, and all of them get a tile although the
    // picture did not grow: after a change of tile size the old cells say nothing about the new
    // ones.
    QCOMPARE(atlas.tiles.size(), 8);
    QVERIFY2(at16.contains("tile_size = Vector2i(16, 16)\n"), at16.constData());
}

// Quotes and backslashes in the picture's name are escaped as Godot's writer escapes strings,
// and the file is found again by that name; formats Godot does not import are said.
void TestEngineExport::godotTilesetNamesAnyPictureName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a\"b\\c.ppm"));
    QImage picture(32, 16, QImage::Format_RGB32);
    picture.fill(0xff00ff00);
    QVERIFY(picture.save(path, "PPM"));
    const QString tres = dir.filePath(QStringLiteral("a\"b\\c.tres"));
    const QStringList warnings = document::createGodotTileset(tres, path, {16, 16}, {16}, document::showsPixelsOf(picture));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("PPM")), qPrintable(warnings.first()));
    // Without the escapes of C++ the file reads path="a\"b\\c.ppm": a backslash is put before the
    // quote and before the backslash of the name.
    QVERIFY(contentOf(tres).contains("path=\"a\\\"b\\\\c.ppm\""));
    // Finding the size again means undoing the escapes, as the path in the TileSet has to match
    // the picture's real name.
    const std::optional<document::TiledTileSize> size = document::tileSizeBeside(path);
    QVERIFY(size);
    QCOMPARE(size->pixels, 16);
}

// A write that would make the TileSet larger than any read takes is refused, the file kept.
void TestEngineExport::godotTilesetNeverGrowsPastWhatIsRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage picture(256, 256, QImage::Format_ARGB32);
    picture.fill(0xff00ff00);
    QVERIFY(picture.save(path));
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    const QByteArray start = tresWith("texture_region_size = Vector2i(4, 4)\n");
    // Fills the file up to 79 bytes below 64 MiB: 100 are left free, and the text around the
    // filler takes 21 of them. The file can thus still be read, but of the 64 * 64 = 4096 tile
    // lines of at least 10 bytes only a few would fit.
    const QByteArray full = start + "metadata/filler = \"" + QByteArray((64 << 20) - start.size() - 100, 'x') + "\"\n";
    writeText(tres, full);
    const QStringList warnings = document::keepGodotTilesetCurrent(path, picture.size(), 4, {},
                                                                   document::showsPixelsOf(picture), {});
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("64 MiB")), qPrintable(warnings.first()));
    QCOMPARE(contentOf(tres).size(), full.size());
}

// The picture and its companions are written together: a TileSet that cannot be written (a
// folder where it goes) leaves the earlier export and its .tsx as they were.
void TestEngineExport::anExportWhoseCompanionCannotBeWrittenLeavesTheOldFiles()
{
    QTemporaryDir dir;
    document::Tileset tileset(document::Tileset::Use::Batch);
    openedTileset(tileset, dir.filePath(QStringLiteral("set.png")));
    const QString exported = dir.filePath(QStringLiteral("engine.png"));
    const QString exportTiled = dir.filePath(QStringLiteral("engine.tsx"));
    tileset.exportTo(exported, document::ExportSettings());
    const QByteArray picture = contentOf(exported), tiled = contentOf(exportTiled);
    // Missing files would read as empty before and after, and the comparisons at the end would
    // pass without saying anything.
    QVERIFY(!picture.isEmpty());
    QVERIFY(!tiled.isEmpty());
    // A folder of that name makes it impossible to put the TileSet in its place, whatever rights
    // the test runs with.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("engine.tres")));

    document::ExportSettings settings;
    // Other settings than in the first export, so a picture or .tsx that was replaced after all
    // would differ from the bytes kept above.
    settings.spacing = 2;
    settings.margin = 1;
    settings.companions << QStringLiteral("tres");
    QVERIFY_THROWS_EXCEPTION(UserError, tileset.exportTo(exported, settings));
    QCOMPARE(contentOf(exported), picture);
    QCOMPARE(contentOf(exportTiled), tiled);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("engine.tres"))).isDir());
    // Hidden files are listed too, so a temporary file left behind under the export's name would
    // be counted. The two expected are engine.png and engine.tsx; engine.tres is a folder and does
    // not appear among files.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(left.filter(QStringLiteral("engine")).size() == 2, qPrintable(left.join(QLatin1Char(' '))));
}

// Supplies main() with an application object, runs the slots and returns the number of failures.
// The moc output is included below because the class with Q_OBJECT is declared in a source file
// and not in a header.
QTEST_MAIN(TestEngineExport)
#include "tst_engineexport.moc"
