// mosaro-stamp's swaps, moves and growth carry the maps, scenes and tile data that use the
// tileset along: Tiled's own renderer shows every map as before; a map that cannot follow
// stops the run with nothing written.

#include "mapfixtures.h"
#include "picturecompare.h"
#include "testfiles.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace mapfixtures;

namespace {

// Outcome of one run of the command-line tool: what a caller can judge without looking at the
// files it wrote.
struct Run
{
    // -1 stands for a run that did not exit normally, so a crash passes neither the tests that
    // expect 0 nor the one that expects 1.
    int status = -1;
    QString errors;
};

// Runs the tool to its end with `folder` as working directory, so arguments such as set.png and
// the paths in its messages are relative to the test's own folder.
Run stampCommand(const QString &folder, const QStringList &arguments)
{
    QProcess command;
    command.setWorkingDirectory(folder);
    command.start(QStringLiteral(MOSARO_STAMP), arguments);
    // The limit is 300000 ms, five minutes. A program that cannot be started also ends up here,
    // and qFatal aborts the whole test program, not just the current test.
    if (!command.waitForFinished(300000))
        qFatal("mosaro-stamp did not end");
    return {command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1,
            QString::fromLocal8Bit(command.readAllStandardError())};
}

// The tileset set.png with its set.tsx, the tileset other.png that maps may use beside it.
void makeTilesets(const QTemporaryDir &dir)
{
    QVERIFY(oldPicture().save(dir.filePath(QStringLiteral("set.png"))));
    writeFile(dir.filePath(QStringLiteral("set.tsx")), tsx(QStringLiteral("set"), QStringLiteral("set.png"), oldCells));
    // Two cells of 8x8 side by side. The blue corner pixel sets the first apart from the plain red
    // second, and shows when a tile is flipped.
    QImage other(16, 8, QImage::Format_ARGB32);
    other.fill(Qt::red);
    other.setPixel(0, 0, qRgb(0, 0, 255));
    QVERIFY(other.save(dir.filePath(QStringLiteral("other.png"))));
    writeFile(dir.filePath(QStringLiteral("other.tsx")), tsx(QStringLiteral("other"), QStringLiteral("other.png"), QSize(2, 1)));
}

// The run of each step: a growth by --grid (with a stamp in a new cell), swaps, a move and a swap with growth.
QStringList stepArguments(const QString &name)
{
    // --grid takes rows by columns, while cells are given as column,row: 3x6 has six columns, and
    // 5,2 is its last cell. As the old sheet has four columns, growing in width renumbers tiles
    // from the second row on: cell 0,1 goes from id 4 to id 6.
    if (name == "grown")
        return {"--tile-size", "8", "--grid", "3x6", "set.png", "5,2=new.png"};
    if (name == "swapped")
        return {"--tile-size", "8", "--swap", "0,0:2,1", "--swap", "3,0:1,2", "set.png"};
    // Any other name ends here; the data rows use "moved". Column 4 exists only after the growth,
    // so both targets are new cells: 1,1 goes from id 5 to id 4, and 0,2 from id 8 to 2*5+4 = 14.
    return {"--tile-size", "8", "--grid", "3x5", "--move", "1,1:4,0", "--swap", "0,2:4,2", "set.png"};
}

// With firstgid 1, the numbers 1,2,3,4 are the ids 0 to 3, the top row of set.png. Tests that swap
// 0,0 with 1,0 therefore touch exactly the first two.
const QByteArray layerMap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" orientation=\"orthogonal\" "
                            "renderorder=\"right-down\" width=\"4\" height=\"1\" tilewidth=\"8\" tileheight=\"8\" infinite=\"0\" "
                            "nextlayerid=\"2\" nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"set.tsx\"/>\n"
                            " <layer id=\"1\" name=\"A\" width=\"4\" height=\"1\">\n  <data encoding=\"csv\">\n1,2,3,4\n</data>\n"
                            " </layer>\n</map>\n";

} // namespace

// Qt Test runs each private slot as a test, and calls the one ending in _data first to fill the
// table for its namesake. Every test builds its own temporary folder, so none depends on another's
// files.
class TestStampMaps : public QObject
{
    Q_OBJECT

private slots:
    void mapsShowWhatTheyShowed_data();
    void mapsShowWhatTheyShowed();
    void tileDataFollows();
    void damagedMapStopsTheRun();
    void withoutMapsTheMapsStay();
    void godotSceneFollowsASwap();
};

void TestStampMaps::mapsShowWhatTheyShowed_data()
{
    // The types and order here must match what each row streams in. A bare literal goes in as a
    // QString, which is why the encoding is wrapped in QByteArray.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("stepName");
    // Three steps by six kinds of map give 18 rows.
    for (const QString stepName : {"grown", "swapped", "moved"}) {
        QTest::addRow("csv %s", qPrintable(stepName)) << "plain" << QByteArray("csv") << stepName;
        QTest::addRow("zlib %s", qPrintable(stepName)) << "plain" << QByteArray("base64-zlib") << stepName;
        QTest::addRow("infinite %s", qPrintable(stepName)) << "infinite" << QByteArray("csv") << stepName;
        QTest::addRow("tile objects %s", qPrintable(stepName)) << "objects" << QByteArray("csv") << stepName;
        QTest::addRow("two tilesets %s", qPrintable(stepName)) << "two tilesets" << QByteArray("xml") << stepName;
        QTest::addRow("flipped %s", qPrintable(stepName)) << "flipped" << QByteArray("base64-zstd") << stepName;
    }
}

// Renders the map, runs the tool, renders again and expects the same picture, although the tileset
// picture has changed in between.
void TestStampMaps::mapsShowWhatTheyShowed()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, stepName);
    if (QStandardPaths::findExecutable(QStringLiteral("tmxrasterizer")).isEmpty())
        QSKIP("tmxrasterizer (Debian's tiled) is not installed");
    QTemporaryDir dir;
    makeTilesets(dir);
    // Only the "grown" step stamps this picture; the other steps leave it unused.
    QVERIFY(filledPicture(side, qRgb(1, 2, 3)).save(dir.filePath(QStringLiteral("new.png"))));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("levels")));
    // In a folder below, naming the tileset relatively.
    QByteArray map = tmx(kind, encoding);
    // Maps that don't name other.tsx pass through the second replacement unchanged.
    map.replace("source=\"set.tsx\"", "source=\"../set.tsx\"").replace("source=\"other.tsx\"", "source=\"../other.tsx\"");
    writeFile(dir.filePath(QStringLiteral("levels/map.tmx")), map);
    // Must be taken before the run, which rewrites both the map and the tileset picture.
    const QImage before = render(dir.path(), QStringLiteral("levels/map.tmx"));
    QVERIFY(!before.isNull());

    const Run run = stampCommand(dir.path(), stepArguments(stepName));
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    // Equal pictures alone would also result from a run that changed nothing, so the message must
    // confirm that the map was adapted.
    QVERIFY2(run.errors.contains(QStringLiteral("Karte „levels/map.tmx“ angepasst: ")), qPrintable(run.errors));
    COMPARE_PICTURES(render(dir.path(), QStringLiteral("levels/map.tmx")), before);
}

// The tile data in the .tsx follows a swap, its elements kept in ascending id order.
void TestStampMaps::tileDataFollows()
{
    QTemporaryDir dir;
    makeTilesets(dir);
    const QByteArray two = " <tile id=\"2\">\n  <properties>\n   <property name=\"what\" value=\"tree\"/>\n  </properties>\n </tile>\n";
    const QByteArray five = " <tile id=\"5\">\n  <animation>\n   <frame tileid=\"5\" duration=\"100\"/>\n"
                            "   <frame tileid=\"2\" duration=\"100\"/>\n  </animation>\n </tile>\n";
    // Overwrites the plain set.tsx from makeTilesets with one that carries data for two tiles.
    QByteArray tiled = tsx(QStringLiteral("set"), QStringLiteral("set.png"), oldCells);
    tiled.replace("</tileset>", two + five + "</tileset>");
    writeFile(dir.filePath(QStringLiteral("set.tsx")), tiled);
    // With four columns, cell 1,1 is id 1*4+1 = 5 and cell 2,0 is id 2.
    const Run run = stampCommand(dir.path(), {"--tile-size", "8", "--swap", "1,1:2,0", "set.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QByteArray fiveNow = five, twoNow = two;
    // The X keeps the two frame ids apart: replacing 5 by 2 and then 2 by 5 directly would turn
    // both frames into 5.
    fiveNow.replace("tile id=\"5\"", "tile id=\"2\"").replace("tileid=\"5\"", "tileid=\"X\"").replace("tileid=\"2\"", "tileid=\"5\"").replace("tileid=\"X\"", "tileid=\"2\"");
    twoNow.replace("tile id=\"2\"", "tile id=\"5\"");
    // The former tile 5 now has id 2 and so comes first.
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.tsx"))), QByteArray(tiled).replace(two + five, fiveNow + twoNow));
    QCOMPARE(run.errors, QStringLiteral("mosaro-stamp: Kacheldaten in „set.tsx“ angepasst.\n"));
    // --quiet says nothing.
    QCOMPARE(stampCommand(dir.path(), {"--quiet", "--tile-size", "8", "--swap", "1,1:2,0", "set.png"}).errors, QString());
    // The same swap a second time undoes the first, so the file must be back to its starting
    // bytes.
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.tsx"))), tiled);
}

// One readable map and one with a broken cell use the same tileset. The run must fail as a whole:
// even the readable map, the picture and the tile data keep their bytes.
void TestStampMaps::damagedMapStopsTheRun()
{
    QTemporaryDir dir;
    makeTilesets(dir);
    writeFile(dir.filePath(QStringLiteral("good.tmx")), layerMap);
    const QByteArray damaged = QByteArray(layerMap).replace("1,2,3,4", "1,2,x,4");
    writeFile(dir.filePath(QStringLiteral("damaged.tmx")), damaged);
    const QByteArray picture = fileBytes(dir.filePath(QStringLiteral("set.png")));
    const QByteArray tiled = fileBytes(dir.filePath(QStringLiteral("set.tsx")));
    const Run run = stampCommand(dir.path(), {"--tile-size", "8", "--swap", "0,0:1,0", "set.png"});
    // Exactly 1, an orderly refusal; a crash would give -1.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("damaged.tmx")) && run.errors.contains(QStringLiteral("--no-maps")),
             qPrintable(run.errors));
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.png"))), picture);
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.tsx"))), tiled);
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("good.tmx"))), layerMap);
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("damaged.tmx"))), damaged);
}

// --no-maps leaves the map as it is and says that it now shows other tiles.
void TestStampMaps::withoutMapsTheMapsStay()
{
    QTemporaryDir dir;
    makeTilesets(dir);
    writeFile(dir.filePath(QStringLiteral("good.tmx")), layerMap);
    const Run run = stampCommand(dir.path(), {"--no-maps", "--tile-size", "8", "--swap", "0,0:1,0", "set.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("good.tmx"))), layerMap);
    // Two tiles, because only the numbers 1 and 2 of the map's four point at the swapped cells.
    QVERIFY2(run.errors.contains(QStringLiteral("Karte „good.tmx“ nicht angepasst: 2 Kacheln zeigen jetzt andere Bilder.")),
             qPrintable(run.errors));
    // The swap itself must still have happened. The loaded PNG may come in another pixel format,
    // hence the conversion before comparing.
    COMPARE_PICTURES(QImage(dir.filePath(QStringLiteral("set.png"))).convertToFormat(QImage::Format_ARGB32),
                     newPicture(oldCells, {{CellChange::Swap, {0, 0}, {1, 0}}}));
}

// A TileMapLayer's cells (Godot 4.3 on: u16 format, then per cell i16 x, i16 y, u16 source,
// u16 atlas x, u16 atlas y, u16 alternative) follow a swap; so does a Tiled map in a --maps folder.
void TestStampMaps::godotSceneFollowsASwap()
{
    QTemporaryDir dir, elsewhere;
    makeTilesets(dir);
    writeFile(dir.filePath(QStringLiteral("project.godot")), "config_version=5\n");
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("levels")));
    // The map lies in a different temporary folder, so it names the tileset by its absolute path.
    const QByteArray outsideMap = QByteArray(layerMap).replace("source=\"set.tsx\"", "source=\"" + dir.filePath(QStringLiteral("set.tsx")).toUtf8() + "\"");
    writeFile(elsewhere.filePath(QStringLiteral("outside.tmx")), outsideMap);
    // Ties source 0 of the TileSet to set.png in 8x8 regions, with the two tiles that get swapped,
    // 0:0 and 1:0.
    writeFile(dir.filePath(QStringLiteral("set.tres")),
              "[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n[ext_resource type=\"Texture2D\" path=\"set.png\" id=\"1\"]\n\n"
              "[sub_resource type=\"TileSetAtlasSource\" id=\"A\"]\ntexture = ExtResource(\"1\")\ntexture_region_size = Vector2i(8, 8)\n"
              "0:0/0 = 0\n1:0/0 = 0\n\n[resource]\ntile_size = Vector2i(8, 8)\nsources/0 = SubResource(\"A\")\n");
    // Encodes cells as described above, low byte first, behind a format word of zero. Two cells
    // give 2 + 2*12 = 26 bytes before base64.
    auto cells = [](const QList<QList<int>> &list) {
        QByteArray bytes(2, '\0');
        for (const QList<int> &cell : list)
            for (int value : cell)
                bytes += char(value & 0xFF), bytes += char((value >> 8) & 0xFF);
        return bytes.toBase64();
    };
    const QByteArray scene = "[gd_scene load_steps=2 format=3]\n\n[ext_resource type=\"TileSet\" path=\"res://set.tres\" id=\"1_set\"]\n\n"
                             "[node name=\"Level\" type=\"Node2D\"]\n\n[node name=\"Ground\" type=\"TileMapLayer\" parent=\".\"]\n"
                             "tile_map_data = PackedByteArray(\"" + cells({{0, 0, 0, 0, 0, 0}, {5, 1, 0, 1, 0, 0}}) + "\")\n"
                             "tile_set = ExtResource(\"1_set\")\n";
    writeFile(dir.filePath(QStringLiteral("levels/level.tscn")), scene);
    const Run run = stampCommand(dir.path(), {"--tile-size", "8", "--maps", elsewhere.path(), "--swap", "0,0:1,0", "set.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("Szene „levels/level.tscn“ angepasst: 2 Zellen")), qPrintable(run.errors));
    // Only atlas x changes, 0 to 1 and 1 to 0; the cells stay at their places 0,0 and 5,1.
    const QByteArray expected = QByteArray(scene).replace(cells({{0, 0, 0, 0, 0, 0}, {5, 1, 0, 1, 0, 0}}),
                                                          cells({{0, 0, 0, 1, 0, 0}, {5, 1, 0, 0, 0, 0}}));
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("levels/level.tscn"))), expected);
    QCOMPARE(fileBytes(elsewhere.filePath(QStringLiteral("outside.tmx"))), QByteArray(outsideMap).replace("1,2,3,4", "2,1,3,4"));
}

// Q_OBJECT in a .cpp file needs the moc output included after the class, as on the next line.
QTEST_MAIN(TestStampMaps)
#include "tst_stampmaps.moc"
