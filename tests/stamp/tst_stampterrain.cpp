/*
 * Runs mosaro-stamp as a separate process in a temporary folder and checks the files it leaves
 * there. The expected values come from functions of the document namespace: terrainTiles() gives
 * the pictures and masks, terrainCells() their places, tiledWangId() and godotPeeringBits() the
 * wiring. The tests thus hold the program to those functions and not to stored files. The Tiled
 * file is read back through Tiled's own command line, the Godot file as text. One test takes a
 * good template through three variants, the other a template that must be refused.
 */
#include "picture.h"
#include "terrain.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using document::TerrainKind;

namespace {

// Returns the exit code, or -1 after a crash, which is neither of the codes the tests expect (0
// and 2). A command that cannot be started, or that runs past five minutes, ends the whole test
// program through qFatal(). File names in the arguments may be relative, since `folder` is the
// working directory.
int run(const QString &program, const QString &folder, const QStringList &arguments, QString *errors = nullptr)
{
    QProcess command;
    command.setWorkingDirectory(folder);
    command.start(program, arguments);
    if (!command.waitForFinished(300000))
        qFatal("the command did not end");
    if (errors)
        *errors = QString::fromLocal8Bit(command.readAllStandardError());
    return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
}

// A template of 2 × 3 tiles whose every pixel differs, so each quarter is told apart.
QImage templateOf(int tileSize)
{
    // Red tells the columns apart and green the rows, without wrapping at the sizes used: with
    // tiles of 16 pixels, x ends at 31 and gives 155, y ends at 47 and gives 141.
    QImage picture(2 * tileSize, 3 * tileSize, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 5 % 256, y * 3 % 256, (x + y) % 256, 255));
    return picture;
}

} // namespace

// mosaro-stamp --terrain: the tiles as the template gives them, the wiring as Tiled and Godot read it.
class TestStampTerrain : public QObject
{
    Q_OBJECT

private slots:
    void generatesTilesAndWiring_data();
    void generatesTilesAndWiring();
    void badTemplateWritesNothing();
};

void TestStampTerrain::generatesTilesAndWiring_data()
{
    QTest::addColumn<TerrainKind>("kind");
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<QString>("tiledOption");
    QTest::addColumn<QString>("tiledFile");
    QTest::newRow("47, 16 pixels") << TerrainKind::Blob47 << 16 << "--tiled" << "set.tsx";
    QTest::newRow("16, 8 pixels") << TerrainKind::Sides16 << 8 << "--tiled" << "set.tsx";
    QTest::newRow("47, 16 pixels, JSON") << TerrainKind::Blob47 << 16 << "--tiled-json" << "set.tsj";
}

void TestStampTerrain::generatesTilesAndWiring()
{
    QFETCH(TerrainKind, kind);
    QFETCH(int, tileSize);
    QFETCH(QString, tiledOption);
    QFETCH(QString, tiledFile);
    QTemporaryDir dir;
    const QImage templatePicture = templateOf(tileSize);
    picture::save(templatePicture, dir.filePath(QStringLiteral("vorlage.png")));
    const QString kindText = kind == TerrainKind::Blob47 ? QStringLiteral("47") : QStringLiteral("16");
    // The template is first stamped as ordinary tiles over columns 0 to 1 and rows 0 to 2, so that
    // the terrain has something to replace.
    QCOMPARE(run(QStringLiteral(MOSARO_STAMP), dir.path(),
                 {"--new", "--grid", "8x8", "--tile-size", QString::number(tileSize), "set.png", "0,0=vorlage.png"}), 0);
    // Starting at 1,1 makes the terrain run over a row's end: columns 1 to 7 of row 1, then on
    // from column 0 of row 2. It meets three of the six stamped cells, the ones the expected
    // message names.
    const QStringList generate = {"--terrain", "vorlage.png", "--terrain-kind", kindText, "--terrain-name", "Gras",
                                  "--start", "1,1", tiledOption, "--godot", "set.png"};
    QString errors;
    QCOMPARE(run(QStringLiteral(MOSARO_STAMP), dir.path(), generate, &errors), 0);
    // The template stamped at 0,0 is named where the set goes over it.
    QVERIFY2(errors.contains(QStringLiteral("Das Terrain ersetzt, was in Spalte 1, Zeile 1; Spalte 0, Zeile 2; "
                                            "Spalte 1, Zeile 2 stand.")),
             qPrintable(errors));

    // The pixels: each cell as terrainTiles() makes it.
    const QImage tileset = picture::load(dir.filePath(QStringLiteral("set.png"))).convertToFormat(QImage::Format_ARGB32);
    const std::vector<document::TerrainTile> tiles = document::terrainTiles(templatePicture, kind);
    const QList<QPoint> cells = document::terrainCells({1, 1}, 8, int(tiles.size()));
    for (size_t i = 0; i < tiles.size(); ++i)
        QCOMPARE(tileset.copy(QRect(cells[qsizetype(i)] * tileSize, QSize(tileSize, tileSize))), tiles[i].picture);

    // Tiled reads the Wang ids as written.
    const QString tiled = QStandardPaths::findExecutable(QStringLiteral("tiled"));
    QVERIFY2(!tiled.isEmpty(), "Tiled's command line is a test dependency (scripts/install-deps)");
    {
        QProcess export_;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets Tiled, a program with windows, run where there is no display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        export_.setProcessEnvironment(environment);
        export_.setWorkingDirectory(dir.path());
        export_.start(tiled, {"--export-tileset", "json", tiledFile, "out.json"});
        QVERIFY(export_.waitForFinished(120000));
        const QJsonObject set = QJsonDocument::fromJson(fileBytes(dir.filePath(QStringLiteral("out.json"))))
                                    .object()[QStringLiteral("wangsets")].toArray()[0].toObject();
        QCOMPARE(set[QStringLiteral("type")].toString(), kind == TerrainKind::Blob47 ? QStringLiteral("mixed") : QStringLiteral("edge"));
        // Keyed by tile id, so the order of the entries in the export does not matter.
        QHash<int, QList<int>> read;
        for (const QJsonValue &tile : set[QStringLiteral("wangtiles")].toArray()) {
            QList<int> id;
            for (const QJsonValue &value : tile[QStringLiteral("wangid")].toArray())
                id << value.toInt();
            read[tile[QStringLiteral("tileid")].toInt()] = id;
        }
        // Tile ids count row by row over the 8 columns: cell 1,1 is 1 * 8 + 1 = 9. Tiles with mask
        // 0 are passed over; a tile the export lacks reads as an empty list.
        for (size_t i = 0; i < tiles.size(); ++i)
            if (tiles[i].mask != 0)
                QCOMPARE(read.value(cells[qsizetype(i)].y() * 8 + cells[qsizetype(i)].x()), document::tiledWangId(tiles[i].mask));
    }

    // Godot: every peering bit of a tile is one its mask sets, and all of them are there.
    const QString tres = QString::fromUtf8(fileBytes(dir.filePath(QStringLiteral("set.tres"))));
    QVERIFY(tres.contains(QStringLiteral("terrain_set_0/mode = %1\n").arg(document::godotTerrainMode(kind))));
    QVERIFY(tres.indexOf(QStringLiteral("terrain_set_0/mode")) < tres.indexOf(QStringLiteral("sources/0")));
    for (size_t i = 0; i < tiles.size(); ++i) {
        const QPoint cell = cells[qsizetype(i)];
        const QRegularExpression bit(QStringLiteral("^%1:%2/0/terrains_peering_bit/(\\w+) = 0$").arg(cell.x()).arg(cell.y()),
                                     QRegularExpression::MultilineOption);
        QStringList bits;
        for (auto match = bit.globalMatch(tres); match.hasNext();)
            bits << match.next().captured(1);
        // The names were collected in file order, so this holds their order as well as the set of
        // them.
        QCOMPARE(bits, document::godotPeeringBits(tiles[i].mask));
        QVERIFY(tres.contains(QStringLiteral("%1:%2/0/terrain_set = 0\n%1:%2/0/terrain = 0\n").arg(cell.x()).arg(cell.y())));
    }

    // Generated again: the same bytes.
    const QByteArray tiledBytes = fileBytes(dir.filePath(tiledFile));
    // This time the command meets its own set.png, Tiled file and set.tres, so anything appended
    // twice or reordered would show below.
    QCOMPARE(run(QStringLiteral(MOSARO_STAMP), dir.path(), generate), 0);
    QCOMPARE(fileBytes(dir.filePath(tiledFile)), tiledBytes);
    QCOMPARE(QString::fromUtf8(fileBytes(dir.filePath(QStringLiteral("set.tres")))), tres);
}

void TestStampTerrain::badTemplateWritesNothing()
{
    QTemporaryDir dir;
    // At 16 pixels a tile this is two tiles high, a row short of what templateOf() makes. It can
    // still be stamped as ordinary tiles, which gives the set.png to compare with.
    picture::save(QImage(32, 32, QImage::Format_ARGB32), dir.filePath(QStringLiteral("vorlage.png")));
    QCOMPARE(run(QStringLiteral(MOSARO_STAMP), dir.path(), {"--new", "--grid", "8x8", "--tile-size", "16", "set.png",
                                                            "0,0=vorlage.png"}), 0);
    const QByteArray before = fileBytes(dir.filePath(QStringLiteral("set.png")));
    // A Tiled file is asked for here, so its absence afterwards shows that the refusal came before
    // any description was written.
    QCOMPARE(run(QStringLiteral(MOSARO_STAMP), dir.path(), {"--terrain", "vorlage.png", "--tiled", "set.png"}), 2);
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.png"))), before);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("set.tsx"))));
}

QTEST_MAIN(TestStampTerrain)
#include "tst_stampterrain.moc"
