#include "terrain.h"
#include "companionformat.h"
#include "tileset.h"
#include "picturecompare.h"
#include "testfiles.h"
#include "usererror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace document;
namespace nb = document::neighbour;

Q_DECLARE_METATYPE(document::TerrainKind)

namespace {

// A template whose every pixel differs, alpha included, so that a quarter taken from the
// wrong place shows.
QImage makeTemplate(int tileSize)
{
    QImage image(2 * tileSize, 3 * tileSize, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 5 % 256, y * 3 % 256, (x * 7 + y) % 256, 64 + (x + y) % 192));
    return image;
}

// The template quarter that the quarter at (qx, qy) of the tile of `mask` shows, as the
// template's layout names them.
QRect expectedQuarter(int tileSize, int mask, TerrainKind kind, int qx, int qy)
{
    const int h = tileSize / 2;
    const bool side = mask & (qx == 0 ? nb::west : nb::east);
    const bool upright = mask & (qy == 0 ? nb::north : nb::south);
    const int corner = qy == 0 ? (qx == 0 ? nb::northWest : nb::northEast) : (qx == 0 ? nb::southWest : nb::southEast);
    auto patch = [&](int column, int row) { return QRect(column * h, tileSize + row * h, h, h); };
    if (!side && !upright)
        return patch(3 * qx, 3 * qy); // outer corner
    if (!side)
        return patch(3 * qx, qy == 0 ? 2 : 1); // the edge along the left or right border
    if (!upright)
        return patch(qx == 0 ? 2 : 1, 3 * qy); // the edge along the top or bottom border
    if (kind == TerrainKind::Blob47 && !(mask & corner))
        return QRect(tileSize + qx * h, qy * h, h, h); // inner corner
    return patch(qx == 0 ? 2 : 1, qy == 0 ? 2 : 1); // fill
}

QString tiledCommand()
{
    return QStandardPaths::findExecutable(QStringLiteral("tiled"));
}

} // namespace

class TestTerrain : public QObject
{
    Q_OBJECT

private slots:
    void quarters_data();
    void quarters();
    void patchComesOutUnchanged_data() { quarters_data(); }
    void patchComesOutUnchanged();
    void templateSizes_data();
    void templateSizes();
    void laidRowByRow();
    void wangIds_data();
    void wangIds();
    void tiledReadsTheWangSet_data();
    void tiledReadsTheWangSet();
    void godotPeeringBits_data();
    void godotPeeringBits();
    void wiringFollowsTheTiles_data();
    void wiringFollowsTheTiles();
    void undoGivesEveryFileBack();
};

void TestTerrain::quarters_data()
{
    QTest::addColumn<TerrainKind>("kind");
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<int>("count");
    QTest::newRow("47 at 8") << TerrainKind::Blob47 << 8 << 47;
    QTest::newRow("47 at 32") << TerrainKind::Blob47 << 32 << 47;
    QTest::newRow("16 at 8") << TerrainKind::Sides16 << 8 << 16;
    QTest::newRow("16 at 32") << TerrainKind::Sides16 << 32 << 16;
}

void TestTerrain::quarters()
{
    QFETCH(TerrainKind, kind);
    QFETCH(int, tileSize);
    QFETCH(int, count);
    const QImage templatePicture = makeTemplate(tileSize);
    const std::vector<TerrainTile> tiles = terrainTiles(templatePicture, kind);
    QCOMPARE(int(tiles.size()), count);
    const int h = tileSize / 2;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const int mask = tiles[i].mask;
        if (i > 0)
            QVERIFY(mask > tiles[i - 1].mask);
        if (mask == 0) { // the single patch, as it is
            COMPARE_PICTURES(tiles[i].picture, templatePicture.copy(0, 0, tileSize, tileSize));
            continue;
        }
        for (int qy = 0; qy < 2; ++qy)
            for (int qx = 0; qx < 2; ++qx) {
                const QString difference =
                    pictureDifference(tiles[i].picture.copy(qx * h, qy * h, h, h),
                                      templatePicture.copy(expectedQuarter(tileSize, mask, kind, qx, qy)));
                QVERIFY2(difference.isEmpty(),
                         qPrintable(QStringLiteral("mask %1, quarter %2,%3: %4").arg(mask).arg(qx).arg(qy).arg(difference)));
            }
    }
}

void TestTerrain::patchComesOutUnchanged()
{
    QFETCH(TerrainKind, kind);
    QFETCH(int, tileSize);
    const QImage templatePicture = makeTemplate(tileSize);
    const std::vector<TerrainTile> tiles = terrainTiles(templatePicture, kind);
    auto tileOf = [&](int mask) {
        for (const TerrainTile &tile : tiles)
            if (tile.mask == mask)
                return tile.picture;
        return QImage();
    };
    const bool blob = kind == TerrainKind::Blob47;
    const struct { QPoint cell; int mask; } patch[] = {
        {{0, 1}, nb::east | nb::south | (blob ? nb::southEast : 0)},
        {{1, 1}, nb::west | nb::south | (blob ? nb::southWest : 0)},
        {{0, 2}, nb::north | nb::east | (blob ? nb::northEast : 0)},
        {{1, 2}, nb::north | nb::west | (blob ? nb::northWest : 0)},
    };
    for (const auto &each : patch)
        COMPARE_PICTURES(tileOf(each.mask), templatePicture.copy(QRect(each.cell * tileSize, QSize(tileSize, tileSize))));
}

void TestTerrain::templateSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tileSize");
    QTest::newRow("2 x 3 of 32") << QSize(64, 96) << 32;
    QTest::newRow("2 x 3 of 4") << QSize(8, 12) << 4;
    QTest::newRow("odd tile size") << QSize(18, 27) << 0;
    QTest::newRow("square") << QSize(64, 64) << 0;
    QTest::newRow("3 x 2") << QSize(96, 64) << 0;
    QTest::newRow("empty") << QSize(0, 0) << 0;
}

void TestTerrain::templateSizes()
{
    QFETCH(QSize, size);
    QFETCH(int, tileSize);
    try {
        QCOMPARE(terrainTileSize(size), tileSize);
        QVERIFY(tileSize != 0);
    } catch (const UserError &error) {
        QCOMPARE(tileSize, 0);
        QVERIFY2(error.message().contains(QStringLiteral("2 × 3 Kacheln")), qPrintable(error.message()));
    }
}

// From a cell in the middle of a row, on at the start of the next rows; what lay elsewhere
// stays, and a set that does not fit draws nothing.
void TestTerrain::laidRowByRow()
{
    const int tileSize = 8;
    QImage picture(10 * tileSize, 6 * tileSize, QImage::Format_ARGB32);
    picture.fill(qRgba(1, 2, 3, 4));
    const QImage before = picture;
    const QImage templatePicture = makeTemplate(tileSize);
    const QList<QPoint> cells = layTerrain(picture, tileSize, {7, 1}, templatePicture, TerrainKind::Sides16);
    QCOMPARE(cells.size(), 16);
    QCOMPARE(cells.first(), QPoint(7, 1));
    QCOMPARE(cells[3], QPoint(0, 2));
    QCOMPARE(cells.last(), QPoint(2, 3));
    const std::vector<TerrainTile> tiles = terrainTiles(templatePicture, TerrainKind::Sides16);
    for (int i = 0; i < 16; ++i)
        COMPARE_PICTURES(picture.copy(QRect(cells[i] * tileSize, QSize(tileSize, tileSize))), tiles[i].picture);
    COMPARE_PICTURES(picture.copy(0, 0, picture.width(), tileSize), before.copy(0, 0, picture.width(), tileSize));

    QImage small = before;
    QVERIFY_THROWS_EXCEPTION(UserError, layTerrain(small, tileSize, {0, 2}, templatePicture, TerrainKind::Blob47));
    COMPARE_PICTURES(small, before);
}

void TestTerrain::wangIds_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QList<int>>("wangId");
    QTest::newRow("none") << 0 << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("north, east and between") << (nb::north | nb::northEast | nb::east) << QList<int>{1, 1, 1, 0, 0, 0, 0, 0};
    QTest::newRow("west and south") << (nb::west | nb::south) << QList<int>{0, 0, 0, 0, 1, 0, 1, 0};
    QTest::newRow("all") << 255 << QList<int>{1, 1, 1, 1, 1, 1, 1, 1};
}

void TestTerrain::wangIds()
{
    QFETCH(int, mask);
    QFETCH(QList<int>, wangId);
    QCOMPARE(tiledWangId(mask), wangId);
}

namespace {

// Tiled's own reading of a tileset file: the JSON export of it.
QJsonObject tiledReads(const QString &path)
{
    const QString json = path + QStringLiteral(".export.json");
    QProcess tiled;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tiled.setProcessEnvironment(environment);
    tiled.start(tiledCommand(), {QStringLiteral("--export-tileset"), QStringLiteral("json"), path, json});
    if (!tiled.waitForFinished(60000) || tiled.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(fileBytes(json)).object();
}

// The wang ids of a set as Tiled reads them, by tile id.
QHash<int, QList<int>> wangIdsOf(const QJsonObject &wangSet)
{
    QHash<int, QList<int>> read;
    for (const QJsonValue &tile : wangSet[u"wangtiles"].toArray()) {
        QList<int> id;
        for (const QJsonValue &value : tile[u"wangid"].toArray())
            id.append(value.toInt());
        read.insert(tile[u"tileid"].toInt(), id);
    }
    return read;
}

// A tileset of `columns` × 10 cells of 16 pixels, written, with the companion `name` beside it.
struct GeneratedSet
{
    QTemporaryDir dir;
    QString png = dir.filePath(QStringLiteral("set.png"));
    document::Tileset tileset;

    explicit GeneratedSet(int columns)
    {
        tileset.setTileSize(16);
        tileset.setPath(png);
        tileset.resize(columns * 16, 10 * 16);
        tileset.write();
    }
    QString create(const QString &name)
    {
        const QString path = dir.filePath(name);
        tileset.createCompanion(*companionFormatOf(path), path, Tileset::Existing::Replace);
        return path;
    }
};

// Someone else's set, as it stands in a file of either form.
QByteArray othersSet(const QString &suffix)
{
    if (suffix == QLatin1String("tsx"))
        return "  <wangset name=\"Wasser\" type=\"corner\" tile=\"-1\">\n"
               "   <wangcolor name=\"Blau\" color=\"#0000ff\" tile=\"-1\" probability=\"1\"/>\n"
               "   <wangtile tileid=\"0\" wangid=\"0,1,0,1,0,1,0,1\"/>\n"
               "  </wangset>\n";
    return "        {\"colors\":[{\"color\":\"#0000ff\", \"name\":\"Blau\", \"probability\":1, \"tile\":-1}],\n"
           "         \"name\":\"Wasser\", \"tile\":-1, \"type\":\"corner\",\n"
           "         \"wangtiles\":[{\"tileid\":0, \"wangid\":[0, 1, 0, 1, 0, 1, 0, 1]}]},\n";
}

// That set and an earlier one of the terrain's name, in either form.
QByteArray tiledWithSets(const QString &suffix)
{
    if (suffix == QLatin1String("tsx"))
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<tileset version=\"1.8\" name=\"set\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"80\" columns=\"8\">\n"
               " <image source=\"set.png\" width=\"128\" height=\"160\"/>\n"
               " <wangsets>\n"
               + othersSet(suffix)
               + "  <wangset name=\"Gras &amp; Weg\" type=\"edge\" tile=\"-1\">\n"
                 "   <wangcolor name=\"Alt\" color=\"#ff0000\" tile=\"-1\" probability=\"1\"/>\n"
                 "   <wangtile tileid=\"79\" wangid=\"1,0,0,0,0,0,0,0\"/>\n"
                 "  </wangset>\n"
                 " </wangsets>\n"
                 "</tileset>\n";
    return "{ \"columns\":8, \"image\":\"set.png\", \"imageheight\":160, \"imagewidth\":128, \"margin\":0,\n"
           " \"name\":\"set\", \"spacing\":0, \"tilecount\":80, \"tileheight\":16, \"tilewidth\":16,\n"
           " \"type\":\"tileset\", \"version\":\"1.8\",\n"
           " \"wangsets\":[\n"
           + othersSet(suffix)
           + "        {\"colors\":[{\"color\":\"#ff0000\", \"name\":\"Alt\", \"probability\":1, \"tile\":-1}],\n"
             "         \"name\":\"Gras & Weg\", \"tile\":-1, \"type\":\"edge\",\n"
             "         \"wangtiles\":[{\"tileid\":79, \"wangid\":[1, 0, 0, 0, 0, 0, 0, 0]}]}]\n"
             "}\n";
}

// The masks Godot reads from a TileSet's tile lines, by cell: every tile with a terrain set.
QHash<QPoint, int> godotMasks(const QByteArray &tres)
{
    const QHash<QString, int> bitOf{{"top_side", nb::north}, {"right_side", nb::east}, {"bottom_side", nb::south},
                                    {"left_side", nb::west}, {"top_right_corner", nb::northEast},
                                    {"bottom_right_corner", nb::southEast}, {"bottom_left_corner", nb::southWest},
                                    {"top_left_corner", nb::northWest}};
    const QRegularExpression line(QStringLiteral(R"(^(\d+):(\d+)/0/(terrain_set|terrains_peering_bit/(\w+)) = )"),
                                  QRegularExpression::MultilineOption);
    QHash<QPoint, int> masks;
    for (auto m = line.globalMatch(QString::fromUtf8(tres)); m.hasNext();) {
        const QRegularExpressionMatch found = m.next();
        const QPoint cell(found.captured(1).toInt(), found.captured(2).toInt());
        masks[cell] |= found.captured(4).isEmpty() ? 0 : bitOf.value(found.captured(4));
    }
    return masks;
}

// The masks Tiled reads from the set `name` of a Tiled file, by cell of `columns`.
QHash<QPoint, int> tiledMasks(const QString &path, const QString &name, int columns, TerrainKind kind)
{
    QHash<QPoint, int> masks;
    for (const QJsonValue &set : tiledReads(path)[u"wangsets"].toArray()) {
        if (set[u"name"].toString() != name)
            continue;
        const QHash<int, QList<int>> ids = wangIdsOf(set.toObject());
        for (auto id = ids.cbegin(); id != ids.cend(); ++id)
            for (int mask : terrainMasks(kind))
                if (tiledWangId(mask) == id.value())
                    masks.insert(QPoint(id.key() % columns, id.key() / columns), mask);
    }
    return masks;
}

// The cells whose pixels are a tile of the generated set, with its mask.
QHash<QPoint, int> cellsHoldingTiles(const QImage &picture, const std::vector<TerrainTile> &tiles)
{
    QHash<QPoint, int> held;
    for (int y = 0; y + 16 <= picture.height(); y += 16)
        for (int x = 0; x + 16 <= picture.width(); x += 16) {
            const QImage cell = picture.copy(x, y, 16, 16).convertToFormat(QImage::Format_ARGB32);
            for (const TerrainTile &tile : tiles)
                if (cell == tile.picture)
                    held.insert(QPoint(x / 16, y / 16), tile.mask);
        }
    return held;
}

} // namespace

void TestTerrain::tiledReadsTheWangSet_data()
{
    QTest::addColumn<TerrainKind>("kind");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("withSets"); // the file holds sets already
    for (const QString suffix : {"tsx", "tsj"})
        for (const bool withSets : {false, true}) {
            const char *sets = withSets ? ", among others" : "";
            QTest::addRow("47, %s%s", qPrintable(suffix), sets) << TerrainKind::Blob47 << "mixed" << suffix << withSets;
            QTest::addRow("16, %s%s", qPrintable(suffix), sets) << TerrainKind::Sides16 << "edge" << suffix << withSets;
        }
}

// The set written into the Tiled file beside the tileset as Tiled reads it: in place of the
// earlier one of its name, someone else's kept byte for byte.
void TestTerrain::tiledReadsTheWangSet()
{
    QFETCH(TerrainKind, kind);
    QFETCH(QString, type);
    QFETCH(QString, suffix);
    QFETCH(bool, withSets);
    if (tiledCommand().isEmpty())
        QSKIP("tiled is not installed");
    const int columns = 8;
    const QList<int> masks = terrainMasks(kind);
    const QString name = QStringLiteral("Gras & Weg");
    GeneratedSet set(columns);
    QString file = set.dir.filePath(QStringLiteral("set.") + suffix);
    if (withSets)
        writeFile(file, tiledWithSets(suffix));
    else
        file = set.create(QStringLiteral("set.") + suffix);
    QVERIFY(set.tileset.generateTerrain(makeTemplate(16), kind, name, {3, 1}));
    const QList<QPoint> cells = terrainCells({3, 1}, columns, int(masks.size()));
    if (withSets)
        QVERIFY(fileBytes(file).contains(othersSet(suffix)));

    const QJsonArray sets = tiledReads(file)[u"wangsets"].toArray();
    QCOMPARE(sets.size(), withSets ? 2 : 1);
    const QJsonObject wangSet = sets.last().toObject();
    QCOMPARE(wangSet[u"type"].toString(), type);
    QCOMPARE(wangSet[u"name"].toString(), name);
    const QJsonObject colour = wangSet[u"colors"].toArray()[0].toObject();
    QCOMPARE(colour[u"color"].toString(), terrainColour(name).name());
    QCOMPARE(colour[u"tile"].toInt(), cells.last().y() * columns + cells.last().x());
    QCOMPARE(colour[u"probability"].toDouble(), 1.0);
    const QHash<int, QList<int>> read = wangIdsOf(wangSet);
    // The single patch has no colour around it, which Tiled takes as no Wang tile at all.
    QCOMPARE(read.size(), masks.size() - 1);
    for (qsizetype i = 1; i < masks.size(); ++i)
        QCOMPARE(read.value(cells[i].y() * columns + cells[i].x()), tiledWangId(masks[i]));
}

void TestTerrain::godotPeeringBits_data()
{
    QTest::addColumn<TerrainKind>("kind");
    QTest::newRow("47") << TerrainKind::Blob47;
    QTest::newRow("16") << TerrainKind::Sides16;
}

// Each tile's lines: its terrain set first (Godot clears terrain and bits when it is set),
// then its terrain, then exactly the bits of its mask, named as Godot names them for the mode.
void TestTerrain::godotPeeringBits()
{
    QFETCH(TerrainKind, kind);
    const bool blob = kind == TerrainKind::Blob47;
    const QHash<QString, int> bitOf{{"top_side", nb::north}, {"right_side", nb::east}, {"bottom_side", nb::south},
                                    {"left_side", nb::west}, {"top_right_corner", nb::northEast},
                                    {"bottom_right_corner", nb::southEast}, {"bottom_left_corner", nb::southWest},
                                    {"top_left_corner", nb::northWest}};
    const QList<int> masks = terrainMasks(kind);
    const PlacedTerrain terrain{kind, QStringLiteral("Weg \"alt\""), QColor(255, 0, 128), terrainCells({0, 4}, 12, int(masks.size()))};

    QCOMPARE(godotTerrainLines(terrain, 1, 2),
             QStringList({QStringLiteral("terrain_set_1/mode = %1").arg(blob ? 0 : 2),
                          QStringLiteral("terrain_set_1/terrain_2/name = \"Weg \\\"alt\\\"\""),
                          QStringLiteral("terrain_set_1/terrain_2/color = Color(1, 0, 0.501961, 1)")}));

    const QRegularExpression line(QStringLiteral(R"(^(\d+):(\d+)/0/([a-z_]+)(?:/([a-z_]+))? = (-?\d+)$)"));
    QHash<QPoint, int> maskOf;
    QPoint current(-1, -1);
    QString expect;
    for (const QString &text : godotTerrainTileLines(terrain, 1, 2)) {
        const QRegularExpressionMatch m = line.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const QPoint cell(m.captured(1).toInt(), m.captured(2).toInt());
        const QString key = m.captured(3);
        if (cell != current) {
            QCOMPARE(key, QStringLiteral("terrain_set"));
            QCOMPARE(m.captured(5), QStringLiteral("1"));
            current = cell;
            maskOf.insert(cell, 0);
            expect = QStringLiteral("terrain");
            continue;
        }
        if (key == QLatin1String("terrain")) {
            QCOMPARE(expect, QStringLiteral("terrain"));
            expect = QStringLiteral("terrains_peering_bit");
        } else {
            QCOMPARE(key, expect);
            QVERIFY2(bitOf.contains(m.captured(4)), qPrintable(text));
            QVERIFY2(blob || m.captured(4).endsWith(QLatin1String("_side")), qPrintable(text));
            maskOf[cell] |= bitOf.value(m.captured(4));
        }
        QCOMPARE(m.captured(5), QStringLiteral("2"));
    }
    QCOMPARE(maskOf.size(), masks.size());
    for (qsizetype i = 0; i < masks.size(); ++i)
        QCOMPARE(maskOf.value(terrain.cells[i], -1), masks[i]);
}

void TestTerrain::wiringFollowsTheTiles_data()
{
    QTest::addColumn<bool>("createdAfter");
    QTest::newRow("files beside") << false;
    QTest::newRow("files created after") << true;
}

// After a swap of two generated cells, a move of one onto an empty cell, a stamp over a fourth
// and another program's paint over a fifth, Tiled and Godot read each tile's wiring where its
// pixels are. A cell painted over keeps what the files beside said of it (the user's now); a
// file created later leaves it out.
void TestTerrain::wiringFollowsTheTiles()
{
    QFETCH(bool, createdAfter);
    if (tiledCommand().isEmpty())
        QSKIP("tiled is not installed");
    const TerrainKind kind = TerrainKind::Sides16;
    const QString name = QStringLiteral("Gras");
    const QImage templatePicture = makeTemplate(16);
    GeneratedSet set(8);
    const QStringList names{QStringLiteral("set.tsx"), QStringLiteral("set.tsj"), QStringLiteral("set.tres")};
    auto createFiles = [&] {
        for (const QString &file : names)
            set.create(file);
    };
    if (!createdAfter)
        createFiles();
    QVERIFY(set.tileset.generateTerrain(templatePicture, kind, name, {0, 0}));
    auto cellRect = [](int x, int y) { return QRect(x * 16, y * 16, 16, 16); };
    QVERIFY(set.tileset.rearrange(cellRect(1, 0), cellRect(2, 1), Tileset::Rearrangement::Swap));
    QVERIFY(set.tileset.rearrange(cellRect(3, 0), cellRect(0, 5), Tileset::Rearrangement::Move));
    QVERIFY(set.tileset.stampAndWrite(filledPicture(16, 0xff336699), cellRect(5, 1), 16));
    // Another program paints over a further one, and the tileset reads its picture again.
    QImage painted(set.png);
    painted.setPixel(6 * 16 + 3, 16 + 3, 0xff00ff00);
    QVERIFY(painted.save(set.png));
    qint64 rows = 0, columns = 0;
    QVERIFY(set.tileset.reload(16, rows, columns));
    if (createdAfter)
        createFiles();

    const QHash<QPoint, int> held = cellsHoldingTiles(set.tileset.picture(), terrainTiles(templatePicture, kind));
    QCOMPARE(held.size(), 14);
    QVERIFY(held.contains({0, 5}) && !held.contains({3, 0}) && !held.contains({5, 1}) && !held.contains({6, 1}));
    QHash<QPoint, int> tiledHeld = held;
    tiledHeld.remove(held.key(0)); // Tiled keeps no single patch
    const QList<std::pair<QHash<QPoint, int>, QHash<QPoint, int>>> readAndHeld{
        {godotMasks(fileBytes(set.dir.filePath(names[2]))), held},
        {tiledMasks(set.dir.filePath(names[0]), name, 8, kind), tiledHeld},
        {tiledMasks(set.dir.filePath(names[1]), name, 8, kind), tiledHeld}};
    for (auto [read, expected] : readAndHeld) {
        // The files beside still say what they said of the cells painted over.
        QVERIFY(createdAfter || (read.remove(QPoint(5, 1)) && read.remove(QPoint(6, 1))));
        QCOMPARE(read, expected);
    }
}

// One undo takes the generated tiles and their wiring back out of the picture and every file
// beside it, byte for byte, and redo gives the generated bytes again; a file created after the
// undo holds no set, one created after the redo does.
void TestTerrain::undoGivesEveryFileBack()
{
    GeneratedSet set(8);
    const QStringList paths{set.png, set.create(QStringLiteral("set.tsx")), set.create(QStringLiteral("set.tsj")),
                            set.create(QStringLiteral("set.tres"))};
    QByteArrayList before, after;
    for (const QString &path : paths)
        before << fileBytes(path);
    QVERIFY(set.tileset.generateTerrain(makeTemplate(16), TerrainKind::Blob47, QStringLiteral("Sand"), {2, 1}));
    for (const QString &path : paths)
        after << fileBytes(path);
    for (qsizetype i = 0; i < paths.size(); ++i)
        QVERIFY2(after[i] != before[i], qPrintable(paths[i]));

    QVERIFY(set.tileset.undo());
    for (qsizetype i = 0; i < paths.size(); ++i)
        QCOMPARE(fileBytes(paths[i]), before[i]);
    QVERIFY(!fileBytes(set.create(QStringLiteral("later.tsx"))).contains("<wangset"));
    QVERIFY(!fileBytes(set.create(QStringLiteral("later.tres"))).contains("terrain_set"));

    QVERIFY(set.tileset.redo());
    for (qsizetype i = 0; i < paths.size(); ++i)
        QCOMPARE(fileBytes(paths[i]), after[i]);
    QVERIFY(fileBytes(set.create(QStringLiteral("again.tsx"))).contains("<wangset name=\"Sand\""));
}

QTEST_MAIN(TestTerrain)
#include "tst_terrain.moc"
