// Maps, tile data and scenes follow the tiles' pictures when a tileset grows, swaps or moves
// cells: Tiled's own renderer shows every map as before, and every byte outside the ids stays.

#include "godotmaps.h"
#include "mapfixtures.h"
#include "mapsearch.h"
#include "picturecompare.h"
#include "testfiles.h"
#include "tiledmaps.h"
#include "tiledtiledata.h"
#include "tilerenumbering.h"
#include "usererror.h"

#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <libdeflate.h>
#include <zstd.h>

using namespace document;

using namespace mapfixtures;

namespace {

// The file with every number and every block of encoded data taken out.
QByteArray outsideTheNumbers(QByteArray bytes)
{
    QString text = QString::fromUtf8(bytes);
    // A changed id also changes the length and the letters of base64 data, so the whole run after
    // the opening tag or key goes, and group 1 puts the opening back. In csv data the run ends at
    // the first comma, and in a JSON array this pattern finds nothing; the next step turns those
    // ids into zeros.
    text.replace(QRegularExpression(QStringLiteral("(<data[^>]*>|<chunk[^>]*>|\"data\":\")[A-Za-z0-9+/=\\s]+")), QStringLiteral("\\1"));
    // Whole runs of digits become one zero, so an id that grows from 9 to 13 leaves no difference.
    // What remains to compare is tags, attribute names, separators, order and white space; whether
    // the numbers themselves are right is for the rendered pictures or exact comparisons to show.
    text.replace(QRegularExpression(QStringLiteral("[0-9]+")), QStringLiteral("0"));
    return text.toUtf8();
}

} // namespace

// Qt Test runs each private slot as a test of its own; a slot ending in _data first fills the
// table of rows for the slot of the same name. The class has no fields, so nothing passes from one
// slot to the next, and those that need files build them in their own temporary folder. The tests
// that render with tmxrasterizer are skipped where it is not installed.
class TestMaps : public QObject
{
    Q_OBJECT

private slots:
    void renumbering_data();
    void renumbering();
    void mapsShowWhatTheyShowed_data();
    void mapsShowWhatTheyShowed();
    void jsonMapKeepsItsFormatting();
    void otherTilesetsInTheWay();
    void damagedMapThrowsNamingIt_data();
    void damagedMapThrowsNamingIt();
    void mapsAreFound();
    void tileDataFollows();
    void tileDataOfGoneCellsIsKeptAside();
    void jsonTileDataFollows();
    void godotTileSetLinesMove();
    void godotAnimationsFollowOnlyWhole_data();
    void godotAnimationsFollowOnlyWhole();
    void godotScenesFollow_data();
    void godotScenesFollow();
};

// Tiles are numbered row by row, so a tile's number is its row times the columns plus its column.
// The old grid has 4 columns and 3 rows; -1 stands for a tile whose picture no longer exists.
void TestMaps::renumbering_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<QList<CellChange>>("changes");
    QTest::addColumn<QList<qint64>>("expected"); // the new number of each old tile 0..11
    QTest::newRow("unchanged") << "none" << oldCells << QList<CellChange>{} << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Tile 4 is cell (0,1), and with six columns that cell has number 1 * 6 + 0 = 6. The first row
    // keeps its numbers, because the column count plays no part there.
    QTest::newRow("columns grown") << "grown" << QSize(6, 3) << QList<CellChange>{}
                                   << QList<qint64>{0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15};
    QTest::newRow("rows grown") << "rows" << QSize(4, 5) << QList<CellChange>{} << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Three columns and two rows drop column 3 and row 2: tiles 3 and 7 go with the column, 8 to
    // 11 with the row. Tile 4, cell (0,1), becomes 1 * 3 + 0 = 3, the number that the lost tile 3
    // had.
    QTest::newRow("smaller") << "smaller" << QSize(3, 2) << QList<CellChange>{} << QList<qint64>{0, 1, 2, -1, 3, 4, 5, -1, -1, -1, -1, -1};
    QTest::newRow("swap") << "swap" << oldCells << QList<CellChange>{{CellChange::Swap, {0, 0}, {2, 1}}}
                          << QList<qint64>{6, 1, 2, 3, 4, 5, 0, 7, 8, 9, 10, 11};
    // The moved picture is followed; the one it painted over is gone; its old cell is empty.
    QTest::newRow("move") << "move" << oldCells << QList<CellChange>{{CellChange::Move, {1, 0}, {3, 2}}}
                          << QList<qint64>{0, 11, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1};
    // Changes apply in the order of the list, each to the result of the one before. Tile 0 goes to
    // cell (1,0) and the swap brings it back to (0,0), while tile 1 was painted over by the move
    // and does not return with the swap.
    QTest::newRow("move then swap back") << "chain" << oldCells
                                         << QList<CellChange>{{CellChange::Move, {0, 0}, {1, 0}}, {CellChange::Swap, {1, 0}, {0, 0}}}
                                         << QList<qint64>{0, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Cell (4,0) exists only in the grown grid, so the changes speak of cells in the new size.
    // Tile 0 gets number 4, and no old tile gets number 0, as the cell swapped in had no old
    // picture.
    QTest::newRow("swap with a new cell") << "new cell" << QSize(5, 3) << QList<CellChange>{{CellChange::Swap, {0, 0}, {4, 0}}}
                                          << QList<qint64>{4, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13};
}

void TestMaps::renumbering()
{
    QFETCH(QSize, to);
    QFETCH(QList<CellChange>, changes);
    QFETCH(QList<qint64>, expected);
    const TileRenumbering renumbering(oldCells, to, changes);
    for (qint64 tile = 0; tile < expected.size(); ++tile)
        QCOMPARE(renumbering.newTile(tile), expected[tile]);
    QCOMPARE(renumbering.newTile(12), 12); // no picture before: left alone
    // Collects whether any old cell went elsewhere or was lost, worked out from newCell alone, to
    // hold against changesCells below.
    bool moves = false;
    for (qint64 tile = 0; tile < expected.size(); ++tile) {
        const QPoint cell(int(tile % 4), int(tile / 4));
        const auto moved = renumbering.newCell(cell);
        // newCell and newTile must agree on which tiles are gone: an empty optional here goes with
        // -1 there.
        QCOMPARE(bool(moved), expected[tile] >= 0);
        // A lost cell counts as moved too, since an empty optional is unequal to one holding the
        // old cell.
        moves = moves || moved != std::optional<QPoint>(cell);
    }
    // Cells and numbers are asked about separately because a step can change one without the
    // other. With the columns grown from 4 to 6, every old cell stays where it was, so
    // changesCells is false, yet tile 4 becomes 6 and changesTiles is true. Godot's files name
    // cells and Tiled's name numbers, so each kind of file depends on a different answer.
    QCOMPARE(renumbering.changesCells(), moves);
    QCOMPARE(renumbering.changesTiles(), expected != QList<qint64>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Each of the three steps gets twelve rows: one per encoding of a plain map, then six kinds of map
// with an encoding picked for each. That makes 36 rows, and the step is part of the row's name so
// that the names stay distinct.
void TestMaps::mapsShowWhatTheyShowed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("stepName");
    const QList<QByteArray> encodings{"xml", "csv", "base64", "base64-zlib", "base64-gzip", "base64-zstd"};
    for (const QString stepName : {"grown", "swapped", "moved"}) {
        for (const QByteArray &encoding : encodings)
            QTest::addRow("%s %s", encoding.constData(), qPrintable(stepName)) << "plain" << encoding << stepName;
        QTest::addRow("infinite csv %s", qPrintable(stepName)) << "infinite" << QByteArray("csv") << stepName;
        QTest::addRow("infinite zlib %s", qPrintable(stepName)) << "infinite" << QByteArray("base64-zlib") << stepName;
        QTest::addRow("tile objects %s", qPrintable(stepName)) << "objects" << QByteArray("csv") << stepName;
        QTest::addRow("group layer %s", qPrintable(stepName)) << "group" << QByteArray("base64-gzip") << stepName;
        QTest::addRow("two tilesets %s", qPrintable(stepName)) << "two tilesets" << QByteArray("xml") << stepName;
        QTest::addRow("flipped %s", qPrintable(stepName)) << "flipped" << QByteArray("base64-zstd") << stepName;
    }
}

// The map is rendered with the old tileset, rewritten, and rendered again with the new one; both
// pictures must be the same. The tileset's files are overwritten under the same names, so the
// map's own reference to them needs no change.
void TestMaps::mapsShowWhatTheyShowed()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, stepName);
    if (QStandardPaths::findExecutable(QStringLiteral("tmxrasterizer")).isEmpty())
        QSKIP("tmxrasterizer (Debian's tiled) is not installed");
    QTemporaryDir dir;
    const auto [cells, changes] = step(stepName);
    QVERIFY(oldPicture().save(dir.filePath(QStringLiteral("set.png"))));
    writeFile(dir.filePath(QStringLiteral("set.tsx")), tsx(QStringLiteral("set"), QStringLiteral("set.png"), oldCells));
    // The second tileset has two tiles of 8 by 8 pixels, both red. The one blue pixel in the first
    // lets a picture tell them apart, so an id wrongly changed from one to the other shows.
    QImage other(16, 8, QImage::Format_ARGB32);
    other.fill(Qt::red);
    other.setPixel(0, 0, qRgb(0, 0, 255));
    QVERIFY(other.save(dir.filePath(QStringLiteral("other.png"))));
    writeFile(dir.filePath(QStringLiteral("other.tsx")), tsx(QStringLiteral("other"), QStringLiteral("other.png"), QSize(2, 1)));
    const QByteArray map = tmx(kind, encoding);
    const QString mapPath = dir.filePath(QStringLiteral("map.tmx"));
    writeFile(mapPath, map);
    // This has to come before the files are overwritten further down, as the renderer reads the
    // tileset from disk. The check for a null picture keeps two failed renderings from counting as
    // equal.
    const QImage before = render(dir.path(), QStringLiteral("map.tmx"));
    QVERIFY(!before.isNull());

    const TilesetFiles ours{dir.filePath(QStringLiteral("set.tsx")), dir.filePath(QStringLiteral("set.png"))};
    QVERIFY(tiledMapUses(map, mapPath, ours));
    const auto rewritten = rewriteTiledMap(map, mapPath, ours, TileRenumbering(oldCells, cells, changes));
    QVERIFY(rewritten);
    // Each step has to touch some id in each map, or the row would prove nothing. No cell may be
    // cleared either: a cleared cell shows nothing where there was a picture, and the final
    // comparison could not hold.
    QVERIFY(rewritten->changed > 0);
    QCOMPARE(rewritten->cleared, 0);
    QCOMPARE(outsideTheNumbers(rewritten->bytes), outsideTheNumbers(map));
    writeFile(mapPath, rewritten->bytes);
    // Picture and tsx must both be in the new layout before the second rendering. The tsx tells
    // Tiled the number of columns, so with an old one the new ids would be looked up in the wrong
    // cells.
    QVERIFY(newPicture(cells, changes).save(dir.filePath(QStringLiteral("set.png"))));
    writeFile(dir.filePath(QStringLiteral("set.tsx")), tsx(QStringLiteral("set"), QStringLiteral("set.png"), cells));
    COMPARE_PICTURES(render(dir.path(), QStringLiteral("map.tmx")), before);
}

// The JSON map holds its ids in three forms at once: a plain array, a zlib block in a layer inside
// a group, and the gid of a tile object. The text is written by hand with uneven spaces and line
// breaks, so parsing it and writing it out afresh would show up in the comparison outside the
// numbers.
void TestMaps::jsonMapKeepsItsFormatting()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tmxrasterizer")).isEmpty())
        QSKIP("tmxrasterizer (Debian's tiled) is not installed");
    QTemporaryDir dir;
    QVERIFY(oldPicture().save(dir.filePath(QStringLiteral("set.png"))));
    writeFile(dir.filePath(QStringLiteral("set.tsx")), tsx(QStringLiteral("set"), QStringLiteral("set.png"), oldCells));
    QByteArray array;
    // The separator goes in front of every number but the first, so the array has no trailing
    // comma, which JSON does not allow.
    for (quint32 gid : layerGids(true, false))
        array += (array.isEmpty() ? "" : ", ") + QByteArray::number(gid);
    const QByteArray map = "{ \"compressionlevel\":-1, \"height\":3, \"width\":4, \"infinite\":false,\n \"layers\":[\n"
                           "  { \"data\":[" + array + "], \"height\":3, \"id\":1, \"name\":\"A\", \"opacity\":1, \"type\":\"tilelayer\", "
                           "\"visible\":true, \"width\":4, \"x\":0, \"y\":0 },\n"
                           "  { \"id\":3, \"name\":\"G\", \"opacity\":1, \"type\":\"group\", \"visible\":true, \"x\":0, \"y\":0, \"layers\":[\n"
                           "   { \"compression\":\"zlib\", \"data\":\"" + packed(layerGids(false, false), "zlib") + "\", \"encoding\":\"base64\", "
                           "\"height\":3, \"id\":2, \"name\":\"B\", \"opacity\":0.5, \"type\":\"tilelayer\", \"visible\":true, \"width\":4, \"x\":0, \"y\":0 }]},\n"
                           "  { \"draworder\":\"topdown\", \"id\":4, \"name\":\"O\", \"objects\":[ { \"gid\":7, \"height\":8, \"id\":1, \"name\":\"\", "
                           "\"rotation\":0, \"type\":\"\", \"visible\":true, \"width\":8, \"x\":8, \"y\":16 }], \"opacity\":1, \"type\":\"objectgroup\", "
                           "\"visible\":true, \"x\":0, \"y\":0 }],\n \"nextlayerid\":5, \"nextobjectid\":2, \"orientation\":\"orthogonal\", "
                           "\"renderorder\":\"right-down\", \"tiledversion\":\"1.8.2\", \"tileheight\":8,\n \"tilesets\":[ { \"firstgid\":1, "
                           "\"source\":\"set.tsx\" }],\n \"tilewidth\":8, \"type\":\"map\", \"version\":\"1.8\" }\n";
    const QString mapPath = dir.filePath(QStringLiteral("map.tmj"));
    writeFile(mapPath, map);
    const QImage before = render(dir.path(), QStringLiteral("map.tmj"));
    QVERIFY(!before.isNull());
    const auto [cells, changes] = step(QStringLiteral("moved"));
    const TilesetFiles ours{dir.filePath(QStringLiteral("set.tsx")), dir.filePath(QStringLiteral("set.png"))};
    const auto rewritten = rewriteTiledMap(map, mapPath, ours, TileRenumbering(oldCells, cells, changes));
    QVERIFY(rewritten);
    QCOMPARE(outsideTheNumbers(rewritten->bytes), outsideTheNumbers(map));
    writeFile(mapPath, rewritten->bytes);
    QVERIFY(newPicture(cells, changes).save(dir.filePath(QStringLiteral("set.png"))));
    writeFile(dir.filePath(QStringLiteral("set.tsx")), tsx(QStringLiteral("set"), QStringLiteral("set.png"), cells));
    COMPARE_PICTURES(render(dir.path(), QStringLiteral("map.tmj")), before);
}

// No file is written in this test: the rewriting gets the map's bytes and the paths, and has to
// tell whose ids are whose from the source and firstgid attributes.
void TestMaps::otherTilesetsInTheWay()
{
    QTemporaryDir dir;
    QByteArray map = tmx(QStringLiteral("two tilesets"), "csv");
    // Our tileset has ids 1 to 12, so a first id of 13 puts the other one right behind it with no
    // gap. The cells with ids 101 and 102 still belong to the other tileset, now as its tiles 88
    // and 89.
    map.replace("firstgid=\"101\"", "firstgid=\"13\"");
    const TilesetFiles ours{dir.filePath(QStringLiteral("set.tsx")), dir.filePath(QStringLiteral("set.png"))};
    const QString mapPath = dir.filePath(QStringLiteral("level.tmx"));
    // Renumbered within the same count, the other tileset's ids stay as they are.
    const auto swapped = rewriteTiledMap(map, mapPath, ours, TileRenumbering(oldCells, oldCells, {{CellChange::Swap, {0, 0}, {1, 0}}}));
    QVERIFY(swapped);
    // Ids in the map are the tile number plus firstgid 1, so swapping tiles 0 and 1 exchanges ids
    // 1 and 2. The cell with 102 also carries Tiled's flip flag in its top bit; the flag has to be
    // taken off before asking which tileset the id belongs to, and must still be there afterwards.
    QVERIFY(swapped->bytes.contains("6,2,12,3,\n101,10,7,1,\n" + QByteArray::number(102 | 0x80000000u) + ",4,9,5\n"));
    // Grown, tile 12 would take the other tileset's first id.
    try {
        // Six columns by three rows need ids 1 to 18, but 13 and up are taken. Old tile 8, cell
        // (0,2), would become tile 12 with id 13 and show the other tileset's first picture, so
        // the rewriting has to refuse with an error.
        rewriteTiledMap(map, mapPath, ours, TileRenumbering(oldCells, QSize(6, 3)));
        QFAIL("no error");
    } catch (const UserError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("„%1“").arg(mapPath)), qPrintable(error.message()));
    }
    // A map of another tileset only is left alone.
    map.replace("source=\"set.tsx\"", "source=\"elsewhere/set.tsx\"");
    QVERIFY(!tiledMapUses(map, mapPath, ours));
    QVERIFY(!rewriteTiledMap(map, mapPath, ours, TileRenumbering(oldCells, QSize(6, 3))));
}

void TestMaps::damagedMapThrowsNamingIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = tmx(QStringLiteral("plain"), "base64-zlib");
    // The text ends inside the layer's data, before its closing tag.
    QTest::newRow("cut short") << "a.tmx" << good.left(good.indexOf("</data>"));
    QByteArray broken = good;
    // The offset of 10 steps over the line break and the indentation into the data. Four
    // characters replace four, so the length stays right and only the characters themselves give
    // the damage away.
    broken.replace(broken.indexOf("\n   ") + 10, 4, "!!!!");
    QTest::newRow("not base64") << "b.tmx" << broken;
    QByteArray wrongSize = tmx(QStringLiteral("plain"), "base64-zlib");
    // The layer now claims 5 * 3 = 15 cells while its data unpacks to 12. At four bytes a cell
    // that is 48 bytes where 60 are called for.
    wrongSize.replace("width=\"4\" height=\"3\">", "width=\"5\" height=\"3\">");
    QTest::newRow("data of another size") << "c.tmx" << wrongSize;
    QByteArray letters = tmx(QStringLiteral("plain"), "csv");
    letters.replace("6,1,", "6,x,");
    QTest::newRow("letters in csv") << "d.tmx" << letters;
    QByteArray unknown = tmx(QStringLiteral("plain"), "base64-zlib");
    unknown.replace("zlib", "lz4");
    QTest::newRow("unknown compression") << "e.tmx" << unknown;
    // The tileset's entry is whole and names ours; the text breaks off in the middle of the
    // layer's array.
    QTest::newRow("damaged json") << "f.tmj" << QByteArray("{\"tilesets\":[{\"firstgid\":1,\"source\":\"set.tsx\"}], \"layers\":[{\"data\":[1,2,");
}

// The columns grow in every row, so the ids have to be read and the damage cannot be passed over
// as nothing to do. Only a UserError counts, and its message must hold the full path, so that the
// user learns which of several maps is damaged.
void TestMaps::damagedMapThrowsNamingIt()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const TilesetFiles ours{dir.filePath(QStringLiteral("set.tsx")), dir.filePath(QStringLiteral("set.png"))};
    try {
        rewriteTiledMap(bytes, dir.filePath(name), ours, TileRenumbering(oldCells, QSize(6, 3)));
        QFAIL("no error");
    } catch (const UserError &error) {
        QVERIFY2(error.message().contains(dir.filePath(name)), qPrintable(error.message()));
    }
}

// Maps are looked for in three places: below the tileset's own folder, in the folders that a Tiled
// project file further up lists, and in folders handed in by the caller. The map in
// game/art/levels with another tileset is the counterexample: it lies in a searched folder but
// must not be found.
void TestMaps::mapsAreFound()
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    for (const char *folder : {"game/art", "game/art/levels", "game/maps", "elsewhere", "extra"})
        QVERIFY(root.mkpath(QString::fromLatin1(folder)));
    const QString tileset = root.filePath(QStringLiteral("game/art/set.tsx"));
    writeFile(tileset, tsx(QStringLiteral("set"), QStringLiteral("set.png"), oldCells));
    QByteArray map = tmx(QStringLiteral("plain"), "csv");
    // replace changes the array in place, so each file starts from a fresh copy of the map. The
    // reference is written relative to the folder of the map it goes into, as Tiled resolves it.
    writeFile(root.filePath(QStringLiteral("game/art/levels/one.tmx")), QByteArray(map).replace("set.tsx", "../set.tsx"));
    writeFile(root.filePath(QStringLiteral("game/art/levels/unrelated.tmx")), QByteArray(map).replace("set.tsx", "other.tsx"));
    writeFile(root.filePath(QStringLiteral("game/maps/two.tmx")), QByteArray(map).replace("set.tsx", "../art/set.tsx"));
    writeFile(root.filePath(QStringLiteral("elsewhere/three.tmx")), QByteArray(map).replace("set.tsx", "../game/art/set.tsx"));
    writeFile(root.filePath(QStringLiteral("extra/four.tmx")), QByteArray(map).replace("set.tsx", "../game/art/set.tsx"));
    // The project file lies one folder above the tileset's, and its entries count from its own
    // folder: "../elsewhere" is the folder beside game, which is not below the tileset at all.
    writeFile(root.filePath(QStringLiteral("game/game.tiled-project")), "{ \"folders\": [\"maps\", \"../elsewhere\"] }");
    const TilesetFiles ours{tileset, root.filePath(QStringLiteral("game/art/set.png"))};
    QStringList found = tiledMapsUsing(ours, {root.filePath(QStringLiteral("extra"))});
    for (QString &path : found)
        path = root.relativeFilePath(path);
    // Sorted so that the order in which the folders are searched does not matter.
    found.sort();
    QCOMPARE(found, QStringList({"elsewhere/three.tmx", "extra/four.tmx", "game/art/levels/one.tmx", "game/maps/two.tmx"}));
}

// Every place that names a tile has to follow: the tile entries, animation frames, the wangset's
// and the colours' pictures, and the wang tiles. The numbers in wangid name colours and must stay.
void TestMaps::tileDataFollows()
{
    const QByteArray before = "<tileset name=\"set\" tilewidth=\"8\" tileheight=\"8\" tilecount=\"12\" columns=\"4\">\n"
                              " <image source=\"set.png\" width=\"32\" height=\"24\"/>\n"
                              " <tile id=\"0\">\n  <properties><property name=\"kind\" value=\"tree\"/></properties>\n </tile>\n"
                              " <tile id=\"5\">\n  <animation>\n   <frame tileid=\"5\" duration=\"100\"/>\n   <frame tileid=\"0\" duration=\"100\"/>\n"
                              "  </animation>\n </tile>\n"
                              " <tile id=\"9\" type=\"chest\"/>\n"
                              " <wangsets>\n  <wangset name=\"g\" type=\"corner\" tile=\"9\">\n   <wangcolor name=\"a\" color=\"#ff0000\" tile=\"0\" probability=\"1\"/>\n"
                              "   <wangtile tileid=\"0\" wangid=\"0,1,0,1,0,1,0,1\"/>\n  </wangset>\n </wangsets>\n</tileset>\n";
    // Swapped (0,0) with (2,1): tile 0 is now 6 and 6 is now 0; then columns grown to 6.
    const TileRenumbering renumbering(oldCells, QSize(6, 3), {{CellChange::Swap, {0, 0}, {2, 1}}});
    const auto after = rewriteTiledTileData(before, QStringLiteral("set.tsx"), renumbering);
    QVERIFY(after);
    QVERIFY(after->warnings.isEmpty());
    // With six columns, tile 0 at (2,1) becomes 1 * 6 + 2 = 8, tile 5 at (1,1) becomes 7 and tile
    // 9 at (1,2) becomes 13. The entries are put in order of their new ids, so the one for 7 now
    // comes before the one for 8. The tilecount and columns attributes stay at 12 and 4: this step
    // changes references to tiles and nothing else.
    const QByteArray expected = "<tileset name=\"set\" tilewidth=\"8\" tileheight=\"8\" tilecount=\"12\" columns=\"4\">\n"
                                " <image source=\"set.png\" width=\"32\" height=\"24\"/>\n"
                                " <tile id=\"7\">\n  <animation>\n   <frame tileid=\"7\" duration=\"100\"/>\n   <frame tileid=\"8\" duration=\"100\"/>\n"
                                "  </animation>\n </tile>\n"
                                " <tile id=\"8\">\n  <properties><property name=\"kind\" value=\"tree\"/></properties>\n </tile>\n"
                                " <tile id=\"13\" type=\"chest\"/>\n"
                                " <wangsets>\n  <wangset name=\"g\" type=\"corner\" tile=\"13\">\n   <wangcolor name=\"a\" color=\"#ff0000\" tile=\"8\" probability=\"1\"/>\n"
                                "   <wangtile tileid=\"8\" wangid=\"0,1,0,1,0,1,0,1\"/>\n  </wangset>\n </wangsets>\n</tileset>\n";
    QCOMPARE(after->bytes, expected);
    // More rows with the same four columns leave every number as it was, so there is nothing to
    // rewrite and the result is empty.
    QVERIFY(!rewriteTiledTileData(before, QStringLiteral("set.tsx"), TileRenumbering(oldCells, QSize(4, 6))));
}

void TestMaps::tileDataOfGoneCellsIsKeptAside()
{
    const QByteArray before = "<tileset columns=\"4\">\n <tile id=\"3\" type=\"a\"/>\n <tile id=\"4\" type=\"b\"/>\n</tileset>\n";
    // A grid of 3 by 3 has tiles 0 to 8, so 9 is the first number that no picture uses; that is
    // where the data of the lost tile goes.
    const auto after = rewriteTiledTileData(before, QStringLiteral("set.tsx"), TileRenumbering(oldCells, QSize(3, 3)));
    QVERIFY(after);
    // Tile 4 is now 3; tile 3's cell is gone, so its data waits past every tile, not on tile 3.
    QCOMPARE(after->bytes, QByteArray("<tileset columns=\"4\">\n <tile id=\"3\" type=\"b\"/>\n <tile id=\"9\" type=\"a\"/>\n</tileset>\n"));
    QCOMPARE(after->warnings.size(), 1);
    // The user has to hear about the data set aside: the message, in German, names the file and
    // says that a column is concerned.
    QVERIFY2(after->warnings[0].contains(QStringLiteral("„set.tsx“")) && after->warnings[0].contains(QStringLiteral("Spalte")),
             qPrintable(after->warnings[0]));
}

// Tiles 1 and 2 change places, and their entries are put in order of id again while the line
// breaks between them stay put. The frames of the animation get new numbers but keep their order,
// since that is the order they play in. A tile of -1 means no tile and must not be renumbered.
void TestMaps::jsonTileDataFollows()
{
    const QByteArray before = "{ \"columns\":4,\n \"tiles\":[\n  { \"id\":1, \"animation\":[ { \"duration\":100, \"tileid\":1 }, { \"duration\":100, \"tileid\":2 }] },\n"
                              "  { \"id\":2, \"type\":\"x\" }],\n \"wangsets\":[ { \"colors\":[ { \"tile\":-1 }], \"tile\":2, \"wangtiles\":[ { \"tileid\":1, "
                              "\"wangid\":[0,1,0,1,0,1,0,1] }] }] }\n";
    const auto after = rewriteTiledTileData(before, QStringLiteral("set.tsj"), TileRenumbering(oldCells, oldCells, {{CellChange::Swap, {1, 0}, {2, 0}}}));
    QVERIFY(after);
    const QByteArray expected = "{ \"columns\":4,\n \"tiles\":[\n  { \"id\":1, \"type\":\"x\" },\n  { \"id\":2, \"animation\":[ { \"duration\":100, \"tileid\":2 }, "
                                "{ \"duration\":100, \"tileid\":1 }] }],\n \"wangsets\":[ { \"colors\":[ { \"tile\":-1 }], \"tile\":1, \"wangtiles\":[ { \"tileid\":2, "
                                "\"wangid\":[0,1,0,1,0,1,0,1] }] }] }\n";
    QCOMPARE(after->bytes, expected);
}

// A TileSet names tiles by cell, as column:row at the start of each line, so lines are renamed or
// dropped and no numbers are counted. The second atlas has a 0:0 line too, which must stay because
// its texture is another picture.
void TestMaps::godotTileSetLinesMove()
{
    QTemporaryDir dir;
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    const QByteArray before = "[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n"
                              "[ext_resource type=\"Texture2D\" path=\"set.png\" id=\"1_a\"]\n[ext_resource type=\"Texture2D\" path=\"other.png\" id=\"2_b\"]\n\n"
                              "[sub_resource type=\"TileSetAtlasSource\" id=\"A\"]\ntexture = ExtResource(\"1_a\")\ntexture_region_size = Vector2i(8, 8)\n"
                              "0:0/0 = 0\n0:0/0/custom_data_0 = \"tree\"\n1:0/0 = 0\n3:2/0 = 0\n3:2/0/probability = 0.5\n\n"
                              "[sub_resource type=\"TileSetAtlasSource\" id=\"B\"]\ntexture = ExtResource(\"2_b\")\n0:0/0 = 0\n\n"
                              "[resource]\ntile_size = Vector2i(8, 8)\nsources/3 = SubResource(\"B\")\nsources/5 = SubResource(\"A\")\n";
    // The id comes from the sources line that points to the atlas with our texture, here 5, and
    // not from the order of the sections. Scenes store this id in their cells, and
    // rewriteGodotScene is given it to tell our cells from others.
    QCOMPARE(godotSourceIds(before, tres, dir.filePath(QStringLiteral("set.png"))), QList<int>{5});
    // (0,0) moves to (1,0), painting over its picture; (3,2) is outside the smaller picture.
    const TileRenumbering renumbering(oldCells, QSize(4, 2), {{CellChange::Move, {0, 0}, {1, 0}}});
    const auto after = rewriteGodotTileSet(before, tres, dir.filePath(QStringLiteral("set.png")), renumbering);
    QVERIFY(after);
    // Starting from the old text makes every other byte part of the check. The line of the
    // painted-over 1:0 is gone and the lines of 0:0 have taken its name with their custom data;
    // both 3:2 lines are dropped.
    QByteArray expected = before;
    expected.replace("0:0/0 = 0\n0:0/0/custom_data_0 = \"tree\"\n1:0/0 = 0\n3:2/0 = 0\n3:2/0/probability = 0.5\n",
                     "1:0/0 = 0\n1:0/0/custom_data_0 = \"tree\"\n");
    QCOMPARE(*after, expected);
    // Eight columns change tile numbers but no cell of the old picture, so a file that names cells
    // has nothing to change.
    QVERIFY(!rewriteGodotTileSet(before, tres, dir.filePath(QStringLiteral("set.png")), TileRenumbering(oldCells, QSize(8, 3))));
    // The record of the collision polygons Mosaro made follows its cells, so a later write
    // never takes another tile's polygons for its own.
    const QByteArray recorded = before + "metadata/mosaro_polygons = PackedStringArray(\"0:0/0\", \"3:2/1\")\n";
    // The entry 0:0/0 follows its cell to 1:0/0, and 3:2/1 leaves the list because its cell no
    // longer exists.
    const auto followed = rewriteGodotTileSet(recorded, tres, dir.filePath(QStringLiteral("set.png")), renumbering);
    QVERIFY(followed);
    QCOMPARE(*followed, expected + "metadata/mosaro_polygons = PackedStringArray(\"1:0/0\")\n");
}

// With 0 columns the three frames lie in one row: (0,0), (1,0) and (2,0). With 2 columns they wrap
// after the second: (0,0), (1,0) and (0,1). Whether a step can be followed depends on which of
// these cells it touches.
void TestMaps::godotAnimationsFollowOnlyWhole_data()
{
    QTest::addColumn<int>("columns"); // animation_columns of the tile at 0:0, three frames
    QTest::addColumn<QList<CellChange>>("changes");
    QTest::addColumn<QSize>("newCells");
    QTest::addColumn<bool>("follows");
    const QList<CellChange> none;
    QTest::newRow("other cells swapped") << 0 << QList<CellChange>{{CellChange::Swap, {0, 1}, {3, 2}}} << oldCells << true;
    QTest::newRow("tile parted from its frames") << 0 << QList<CellChange>{{CellChange::Swap, {0, 0}, {3, 0}}} << oldCells << false;
    // All three cells are still frames of the animation, but they would play in another order.
    QTest::newRow("two frames swapped") << 0 << QList<CellChange>{{CellChange::Swap, {1, 0}, {2, 0}}} << oldCells << false;
    QTest::newRow("a frame painted over") << 0 << QList<CellChange>{{CellChange::Move, {3, 0}, {1, 0}}} << oldCells << false;
    QTest::newRow("a frame cut off") << 0 << none << QSize(2, 3) << false;
    // With no rows left, the tile and all its frames go together, so the lines can be dropped and
    // no half animation remains.
    QTest::newRow("the tile and its frames cut off") << 0 << none << QSize(4, 0) << true;
    // Cell (2,0) would be the third frame in a single row, but wrapped after two columns it lies
    // outside the animation, so the swap does no harm.
    QTest::newRow("wrapped: past its frames") << 2 << QList<CellChange>{{CellChange::Swap, {2, 0}, {3, 0}}} << oldCells << true;
    // The same swap as in the first row, which could be followed there; here (0,1) is the third
    // frame.
    QTest::newRow("wrapped: its second row") << 2 << QList<CellChange>{{CellChange::Swap, {0, 1}, {3, 2}}} << oldCells << false;
}

// Godot takes an animation's frames from the cells after its tile, so the TileSet follows a
// step only where the step keeps them there; otherwise the file cannot follow, and is said.
void TestMaps::godotAnimationsFollowOnlyWhole()
{
    QFETCH(int, columns);
    QFETCH(QList<CellChange>, changes);
    QFETCH(QSize, newCells);
    QFETCH(bool, follows);
    QTemporaryDir dir;
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    const QByteArray before = "[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n"
                              "[ext_resource type=\"Texture2D\" path=\"set.png\" id=\"1_a\"]\n\n"
                              "[sub_resource type=\"TileSetAtlasSource\" id=\"A\"]\ntexture = ExtResource(\"1_a\")\n"
                              "texture_region_size = Vector2i(8, 8)\n0:0/animation_columns = "
                              + QByteArray::number(columns)
                              + "\n0:0/animation_separation = Vector2i(0, 0)\n0:0/animation_frames_count = 3\n"
                                "0:0/animation_frame_0/duration = 0.1\n0:0/animation_frame_1/duration = 0.1\n"
                                "0:0/animation_frame_2/duration = 0.1\n0:0/0 = 0\n3:0/0 = 0\n3:2/0 = 0\n\n"
                                "[resource]\ntile_size = Vector2i(8, 8)\nsources/0 = SubResource(\"A\")\n";
    const TileRenumbering renumbering(oldCells, newCells, changes);
    // Both outcomes are checked: returning without an error is right only where the animation
    // stays whole, and an error only where it does not. The message must name the tile and the
    // file.
    try {
        rewriteGodotTileSet(before, tres, dir.filePath(QStringLiteral("set.png")), renumbering);
        QVERIFY(follows);
    } catch (const UserError &error) {
        QVERIFY2(!follows, qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("Kachel 0:0 in „%1“").arg(tres)), qPrintable(error.message()));
    }
}

namespace {

// One placed tile of a Godot scene, with the six values that both storage formats hold: position
// in the map, atlas source, cell in the atlas, and alternative. Positions may be negative; the
// others are unsigned 16-bit values in the file.
struct GodotCell
{
    int x, y, source, atlasX, atlasY, alternative;
};

// Packs cells the way a TileMapLayer stores them: two leading bytes, here zero, then twelve bytes
// a cell, six 16-bit values with the low byte first. An x of -2 is written as FE FF.
QByteArray layerBytes(const QList<GodotCell> &cells)
{
    QByteArray bytes(2, '\0');
    for (const GodotCell &c : cells)
        for (int value : {c.x, c.y, c.source, c.atlasX, c.atlasY, c.alternative})
            bytes += char(value & 0xFF), bytes += char((value >> 8) & 0xFF);
    return bytes;
}

// Decoded as TileMapLayer::set_tile_map_data_from_array and TileMap's compatibility reader do.
QList<GodotCell> decodedCells(const QByteArray &scene)
{
    QList<GodotCell> cells;
    for (const QByteArray &line : scene.split('\n')) {
        const qsizetype open = line.indexOf('(');
        // Takes what stands between the first and the last bracket of the line. This relies on a
        // property being written on one line, as the scenes in this test are.
        const QByteArray inner = line.mid(open + 1, line.lastIndexOf(')') - open - 1);
        if (line.startsWith("tile_map_data = PackedByteArray(")) {
            const QByteArray bytes = inner.startsWith('"') ? QByteArray::fromBase64(inner.mid(1, inner.size() - 2)) : [&] {
                QByteArray b;
                // Numbers from 128 to 255 wrap to negative where char is signed; the bits are the
                // same, and the reader below takes them as uchar.
                for (const QByteArray &n : inner.split(','))
                    b += char(n.trimmed().toInt());
                return b;
            }();
            // Without uchar a low byte of 128 or more would be extended with ones and spoil the
            // high byte. The shift binds tighter than the or, so only the second byte is shifted.
            const auto u16 = [&](qsizetype at) { return int(quint16(uchar(bytes[at]) | uchar(bytes[at + 1]) << 8)); };
            // Starts after the two leading bytes and takes whole records of twelve only. The
            // position goes back through qint16, so 65534 is read as -2; the other values stay
            // unsigned.
            for (qsizetype at = 2; at + 12 <= bytes.size(); at += 12)
                cells << GodotCell{qint16(u16(at)), qint16(u16(at + 2)), u16(at + 4), u16(at + 6), u16(at + 8), u16(at + 10)};
        } else if (line.startsWith("layer_0/tile_data = PackedInt32Array(")) {
            const QList<QByteArray> numbers = inner.split(',');
            for (qsizetype i = 0; i + 3 <= numbers.size(); i += 3) {
                // The text holds signed 32-bit numbers; as quint32 their upper half comes down
                // without the sign being dragged along. Each number holds two values, the first in
                // its low half: x and y, source and atlas column, atlas row and alternative.
                const quint32 a = quint32(numbers[i].trimmed().toInt()), b = quint32(numbers[i + 1].trimmed().toInt()),
                              c = quint32(numbers[i + 2].trimmed().toInt());
                cells << GodotCell{qint16(a & 0xFFFF), qint16(a >> 16), int(b & 0xFFFF), int(b >> 16), int(c & 0xFFFF), int(c >> 16)};
            }
        }
    }
    return cells;
}

} // namespace

void TestMaps::godotScenesFollow_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("TileMapLayer, base64") << "base64";
    QTest::newRow("TileMapLayer, numbers") << "numbers";
    QTest::newRow("TileMap, triplets") << "tilemap";
}

// One set of cells is stored in each of the three layouts, rewritten, and decoded again for
// comparison. set.tres is never written: the scene rewriting gets its path and our source id
// instead of reading them from it.
void TestMaps::godotScenesFollow()
{
    QFETCH(QString, layout);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("project.godot")), "config_version=5\n");
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("levels")));
    const QString tres = dir.filePath(QStringLiteral("set.tres"));
    const QString scenePath = dir.filePath(QStringLiteral("levels/level.tscn"));
    // Source 5 is ours; source 3 is another atlas whose cells stay. Cell (-2, 7) is flipped (alternative 4096).
    const QList<GodotCell> cells{{0, 0, 5, 0, 0, 0}, {1, 0, 5, 2, 1, 0}, {-2, 7, 5, 0, 0, 4096}, {3, -1, 3, 0, 0, 0}, {4, 4, 5, 1, 1, 0}, {5, 5, 5, 3, 2, 0}};
    QByteArray data;
    if (layout == "tilemap") {
        // Cell (-2, 7) gives 7 * 65536 + 65534 = 524286 as its first number. For (3, -1) the top
        // bit is set, and the cast to qint32 writes it as -65533, since the array holds signed
        // numbers.
        for (const GodotCell &c : cells)
            data += (data.isEmpty() ? "" : ", ") + QByteArray::number(qint32(quint32(quint16(c.x)) | quint32(quint16(c.y)) << 16)) + ", "
                    + QByteArray::number(qint32(quint32(c.source) | quint32(c.atlasX) << 16)) + ", "
                    + QByteArray::number(qint32(quint32(c.atlasY) | quint32(c.alternative) << 16));
        data = "[node name=\"Map\" type=\"TileMap\" parent=\".\"]\ntile_set = ExtResource(\"1_set\")\nformat = 2\nlayer_0/tile_data = PackedInt32Array(" + data + ")\n";
    } else {
        const QByteArray bytes = layerBytes(cells);
        if (layout == "base64") {
            data = '"' + bytes.toBase64() + '"';
        } else {
            // Written as uchar, so that a byte of FE appears as 254 and not as -2.
            for (char b : bytes)
                data += (data.isEmpty() ? "" : ", ") + QByteArray::number(uchar(b));
        }
        // The cells come before the tile_set line here, and after it in the TileMap layout. Whose
        // cells they are is therefore known only once the whole node has been read.
        data = "[node name=\"Ground\" type=\"TileMapLayer\" parent=\".\"]\ntile_map_data = PackedByteArray(" + data + ")\ntile_set = ExtResource(\"1_set\")\n";
    }
    const QByteArray scene = "[gd_scene load_steps=2 format=3 uid=\"uid://x\"]\n\n[ext_resource type=\"TileSet\" uid=\"uid://y\" path=\"res://set.tres\" id=\"1_set\"]\n\n"
                             "[node name=\"Level\" type=\"Node2D\"]\n\n" + data + "\n[node name=\"Other\" type=\"TileMapLayer\" parent=\".\"]\n"
                             "tile_map_data = PackedByteArray(\"AAAAAAAABQAAAAAAAAA=\")\n";
    QVERIFY(godotSceneUses(scene, scenePath, tres));
    // Swapped (0,0) with (2,1), moved (1,1) to (3,2): the picture at (3,2) is gone.
    const TileRenumbering renumbering(oldCells, oldCells, {{CellChange::Swap, {0, 0}, {2, 1}}, {CellChange::Move, {1, 1}, {3, 2}}});
    const auto after = rewriteGodotScene(scene, scenePath, tres, {5}, renumbering);
    QVERIFY(after);
    // The two cells at atlas (0,0), the one at (2,1) and the one at (1,1) get new places, which
    // makes four. The cell at (3,2) lost its picture and is the one cleared, and the cell of
    // source 3 counts in neither.
    QCOMPARE(after->changed, 4);
    QCOMPARE(after->cleared, 1);
    const QList<GodotCell> decoded = decodedCells(after->bytes);
    // The cells keep their order and their places in the map, and the cleared one is left out
    // altogether. The flipped cell goes to (2,1) with its alternative of 4096 unchanged, so it
    // stays flipped.
    const QList<GodotCell> expected{{0, 0, 5, 2, 1, 0}, {1, 0, 5, 0, 0, 0}, {-2, 7, 5, 2, 1, 4096}, {3, -1, 3, 0, 0, 0}, {4, 4, 5, 3, 2, 0}};
    QCOMPARE(decoded.size(), expected.size() + 1); // and the other node's one cell
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const GodotCell &d = decoded[i], &e = expected[i];
        // GodotCell has no comparison of its own, so the six values are compared as lists.
        QCOMPARE(QList<int>({d.x, d.y, d.source, d.atlasX, d.atlasY, d.alternative}),
                 QList<int>({e.x, e.y, e.source, e.atlasX, e.atlasY, e.alternative}));
    }
    QVERIFY(after->bytes.endsWith("tile_map_data = PackedByteArray(\"AAAAAAAABQAAAAAAAAA=\")\n")); // another TileSet: left alone
    // The one quoted array is that of the other node; a second would mean that our numbers had
    // been turned into base64.
    if (layout == "numbers")
        QCOMPARE(after->bytes.count("PackedByteArray(\""), 1); // written back as numbers, as it was
}

// A core application is enough, as the pictures are QImages, which work without a GUI application.
// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestMaps)
#include "tst_maps.moc"
