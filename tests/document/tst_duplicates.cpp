#include "duplicates.h"
#include "packing.h"
#include "picture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int side = 8;

// A tile of its own pixels, no two alike and no symmetry, so each orientation differs.
QImage tileOf(int seed)
{
    QImage tile(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            tile.setPixel(x, y, qRgba((seed * 53 + x * 31 + y * 7) % 256, (x * y * 13 + seed) % 256, (y * 29 + seed * 3) % 256, 255));
    return tile;
}

// Cells, row by row over 4 columns: 0 a, 1 b, 2 a, 3 clear, 4 b mirrored, 5 c, 6 c turned,
// 7 clear, 8 a, 9 a with one pixel changed, 10 clear with colour under alpha 0, 11 d.
QImage testTileset()
{
    QImage picture(4 * side, 3 * side, QImage::Format_ARGB32);
    picture.fill(0);
    const QImage a = tileOf(1), b = tileOf(2), c = tileOf(3), d = tileOf(4);
    QImage changed = a;
    changed.setPixel(3, 3, 0xff000000);
    QImage clearColoured(side, side, QImage::Format_ARGB32);
    clearColoured.fill(0x00ff0000);
    const QImage cells[] = {a, b, a, {}, document::oriented(b, 4), c, document::oriented(c, 1), {}, a, changed,
                            clearColoured, d};
    for (int i = 0; i < 12; ++i)
        if (!cells[i].isNull())
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    picture.setPixel(i % 4 * side + x, i / 4 * side + y, cells[i].pixel(x, y));
    return picture;
}

QString groupsText(const std::vector<std::vector<QPoint>> &groups)
{
    QStringList lines;
    for (const auto &group : groups) {
        QStringList cells;
        for (const QPoint &cell : group)
            cells << QStringLiteral("%1,%2").arg(cell.x()).arg(cell.y());
        lines << cells.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('|'));
}

// Two square tiles of `format` filled with `first` and `second`, but for one pixel each
// (`mark`, the same in both) so that they are no clear cells.
QImage pairOf(QImage::Format format, QRgba64 first, QRgba64 second)
{
    QImage pair(2 * side, side, format);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < 2 * side; ++x)
            pair.setPixelColor(x, y, QColor::fromRgba64(x < side ? first : second));
    pair.setPixelColor(1, 2, Qt::red);
    pair.setPixelColor(side + 1, 2, Qt::red);
    return pair;
}

struct Run
{
    int status = -1;
    QString out, errors;
};

Run stampCommand(const QStringList &arguments)
{
    QProcess command;
    command.start(QStringLiteral(MOSARO_STAMP), arguments);
    if (!command.waitForFinished(300000))
        qFatal("mosaro-stamp did not end");
    return {command.exitCode(), QString::fromLocal8Bit(command.readAllStandardOutput()),
            QString::fromLocal8Bit(command.readAllStandardError())};
}

} // namespace

// Equal tiles, found by hash and bytes, as they lie or under mirrorings and turns.
class TestDuplicates : public QObject
{
    Q_OBJECT

private slots:
    void groupsOfEqualCells_data();
    void groupsOfEqualCells();
    void whereATileStandsFollowsChanges();
    void cellsCompareByWhatTheyShow_data();
    void cellsCompareByWhatTheyShow();
    void reorderedPixelsStayApart();
    void packing_data();
    void packing();
    void uniquePackingAndListing();
    void uniqueRepackingKeepsFilledCells();
    void uniqueTakesBlackCellsWithoutAlpha();
    void listingComparesAtTheFilesDepth();
};

void TestDuplicates::groupsOfEqualCells_data()
{
    QTest::addColumn<bool>("turned");
    QTest::addColumn<QString>("groups");
    // Clear cells never group, not even with each other; a changed pixel parts two cells.
    QTest::newRow("exactly") << false << "0,0 2,0 0,2";
    QTest::newRow("also mirrored and turned") << true << "0,0 2,0 0,2|1,0 0,1|1,1 2,1";
}

void TestDuplicates::groupsOfEqualCells()
{
    QFETCH(bool, turned);
    QFETCH(QString, groups);
    QCOMPARE(groupsText(document::equalCells(testTileset(), side, turned)), groups);
    // The same picture without alpha: the clear cells are black, and so equal.
    const QImage opaque = testTileset().convertToFormat(QImage::Format_RGB32);
    QVERIFY(groupsText(document::equalCells(opaque, side, turned)).contains(QLatin1String("3,0 3,1")));
}

void TestDuplicates::whereATileStandsFollowsChanges()
{
    QImage picture = testTileset();
    document::CellIndex cells;
    cells.rebuild(picture, side);
    const QImage c = tileOf(3);
    std::optional<document::TileMatch> found = cells.find(picture, c, false);
    QVERIFY(found);
    QCOMPARE(found->cell, QPoint(1, 1));
    found = cells.find(picture, document::oriented(c, 2), true); // turned by 180: equals cell 1,1 laid so
    QVERIFY(found);
    QCOMPARE(found->cell, QPoint(1, 1));
    QVERIFY(found->orientation != 0);
    QVERIFY(!cells.find(picture, document::oriented(c, 2), false));
    QVERIFY(!cells.find(picture, QImage(side, side, QImage::Format_ARGB32), true)); // nothing, for a clear tile

    // A stamp over the cell: the index follows.
    const QImage d = tileOf(4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.setPixel(side + x, side + y, d.pixel(x, y));
    cells.update(picture, QRect(side, side, side, side));
    QVERIFY(!cells.find(picture, c, false));
    QCOMPARE(cells.find(picture, d, false)->cell, QPoint(1, 1)); // the first of the two
}

// Pixels of alpha 0 are equal whatever colour they hide, at 8 bits and at 16; every other
// difference, the least 16-bit step included, parts two cells; as they lie and turned alike.
void TestDuplicates::cellsCompareByWhatTheyShow_data()
{
    QTest::addColumn<QImage>("pair");
    QTest::addColumn<bool>("equal");
    const auto argb = QImage::Format_ARGB32, wide = QImage::Format_RGBA64;
    QTest::newRow("hidden colours") << pairOf(argb, QRgba64::fromRgba(0, 255, 0, 0), QRgba64::fromRgba(9, 9, 9, 0)) << true;
    QTest::newRow("hidden colours, 16 bits")
        << pairOf(wide, QRgba64::fromRgba64(0x1000, 0, 0, 0), QRgba64::fromRgba64(0, 0xffff, 0x1001, 0)) << true;
    QTest::newRow("almost transparent") << pairOf(argb, QRgba64::fromRgba(0, 255, 0, 1), QRgba64::fromRgba(9, 9, 9, 1)) << false;
    QTest::newRow("16-bit step")
        << pairOf(wide, QRgba64::fromRgba64(0x1000, 0, 0, 0xffff), QRgba64::fromRgba64(0x1001, 0, 0, 0xffff)) << false;
    QTest::newRow("equal 16-bit")
        << pairOf(wide, QRgba64::fromRgba64(0x1001, 7, 0, 0xffff), QRgba64::fromRgba64(0x1001, 7, 0, 0xffff)) << true;
}

void TestDuplicates::cellsCompareByWhatTheyShow()
{
    QFETCH(QImage, pair);
    QFETCH(bool, equal);
    const QImage first = pair.copy(0, 0, side, side), second = pair.copy(side, 0, side, side);
    for (const bool turned : {false, true}) {
        QCOMPARE(groupsText(document::equalCells(pair, side, turned)), equal ? QStringLiteral("0,0 1,0") : QString());
        // Where a tile stands (the tray's marks, --unique): the first tile in a tileset of the second.
        QImage tileset = pair;
        tileset.fill(Qt::transparent);
        tileset.setPixelColor(side + 1, 2, Qt::red); // cell 1,0: the second tile
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                tileset.setPixelColor(side + x, y, second.pixelColor(x, y));
        document::CellIndex cells;
        cells.rebuild(tileset, side);
        QCOMPARE(cells.find(tileset, first, turned).has_value(), equal);
        if (!turned) // the tray hands over the tile's hash
            QCOMPARE(cells.find(tileset, first, false, document::tileHash(first, first.rect(), false)).has_value(), equal);
        QCOMPARE(document::equalUnder(first, second, 0), equal);
        QCOMPARE(document::tileHash(first, first.rect(), turned) == document::tileHash(second, second.rect(), turned),
                 equal);
    }
}

// Cells whose pixels are the same colours in other places (here, every order of four colours
// along the outer ring of a 4-pixel tile, a few of them twice): exactly the repeats group,
// and with turns exactly the cells that are turns or mirrorings of each other.
void TestDuplicates::reorderedPixelsStayApart()
{
    constexpr int small = 4;
    const QRgb colours[] = {0xff102030, 0xff405060, 0xff708090, 0xffa0b0c0};
    int order[] = {0, 1, 2, 3};
    std::vector<QImage> tiles;
    do {
        QImage tile(small, small, QImage::Format_ARGB32);
        tile.fill(0xff000000);
        // Four corners of the ring: every orientation moves corners onto corners.
        const QPoint corners[] = {{0, 0}, {small - 1, 0}, {small - 1, small - 1}, {0, small - 1}};
        for (int i = 0; i < 4; ++i)
            tile.setPixel(corners[i], colours[order[i]]);
        tiles.push_back(tile);
    } while (std::next_permutation(std::begin(order), std::end(order)));
    const int count = int(tiles.size()) + 3; // 24 orders, and the first three again
    QImage picture(count * small, small, QImage::Format_ARGB32);
    for (int i = 0; i < count; ++i)
        for (int y = 0; y < small; ++y)
            for (int x = 0; x < small; ++x)
                picture.setPixel(i * small + x, y, tiles[size_t(i % 24)].pixel(x, y));
    QCOMPARE(groupsText(document::equalCells(picture, small, false)), QStringLiteral("0,0 24,0|1,0 25,0|2,0 26,0"));
    // Turned: the 24 orders of four corners fall into 3 classes of 8 (the square's symmetries).
    const std::vector<std::vector<QPoint>> turned = document::equalCells(picture, small, true);
    QCOMPARE(turned.size(), size_t(3));
    size_t grouped = 0;
    for (const std::vector<QPoint> &group : turned) {
        grouped += group.size();
        const QImage first = picture.copy(group.front().x() * small, 0, small, small);
        for (const QPoint &cell : group) {
            const QImage other = picture.copy(cell.x() * small, 0, small, small);
            int way = 0;
            while (way < document::orientations && !document::equalUnder(first, other, way))
                ++way;
            QVERIFY2(way < document::orientations, qPrintable(QStringLiteral("cell %1").arg(cell.x())));
        }
    }
    QCOMPARE(grouped, size_t(count));
}

void TestDuplicates::packing_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<bool>("unique");
    QTest::addColumn<bool>("turned");
    QTest::addColumn<bool>("freeCells");
    QTest::addColumn<QList<QImage>>("tiles");
    QTest::addColumn<QString>("places");
    const QImage a = tileOf(1), b = tileOf(2), c = tileOf(3), e = tileOf(5), f = tileOf(6), g = tileOf(7);
    // Row by row over the whole cells; nothing after the last, nor after a start off them.
    QTest::newRow("from the start cell") << testTileset() << QPoint(1, 1) << false << false << false
                                         << QList{e, f, g} << "1,1 2,1 3,1";
    QTest::newRow("past the last cell") << testTileset() << QPoint(2, 2) << false << false << false << QList{e, f, g}
                                        << "2,2 3,2 none";
    QTest::newRow("start off the whole cells") << testTileset() << QPoint(4, 0) << false << false << false
                                               << QList{e, f} << "none none";
    // A repeat keeps its cell for the next tile; a tile just stamped is found in its cell.
    QTest::newRow("unique as they lie") << testTileset() << QPoint(3, 0) << true << false << false
                                        << QList{a, document::oriented(b, 4), e, e} << "=0,0 =0,1 3,0 =3,0";
    QTest::newRow("unique also turned") << testTileset() << QPoint(3, 0) << true << true << false
                                        << QList{document::oriented(c, 2), e, document::oriented(e, 1)}
                                        << "=1,1 gedreht 3,0 =3,0 gedreht";
    // The colour under alpha 0 in cell 2,2 does not make it taken.
    QTest::newRow("next free cell") << testTileset() << QPoint(0, 0) << false << false << true << QList{e, f, g, e}
                                    << "3,0 3,1 2,2 none";
    // Black cells are free; a half-transparent tile stamped there no longer shows as it is,
    // so its repeat is found among the tiles stamped before.
    QImage opaque(3 * side, side, QImage::Format_RGB32);
    opaque.fill(Qt::black);
    picture::stamp(opaque, e, QRect(0, 0, side, side));
    QImage shadow(side, side, QImage::Format_ARGB32);
    shadow.fill(qRgba(200, 100, 50, 128));
    QTest::newRow("tileset without alpha") << opaque << QPoint(0, 0) << true << false << true
                                           << QList{shadow, e, shadow, f, g} << "1,0 =0,0 earlier 1,0 2,0 none";
}

// Where each tile goes, or why it gets no cell; every tile given a cell is stamped there.
void TestDuplicates::packing()
{
    QFETCH(QImage, picture);
    QFETCH(QPoint, start);
    QFETCH(bool, unique);
    QFETCH(bool, turned);
    QFETCH(bool, freeCells);
    QFETCH(QList<QImage>, tiles);
    QFETCH(QString, places);
    using Place = document::Packing::Place;
    document::Packing packing(picture, side, start, {.unique = unique, .turned = turned, .freeCells = freeCells});
    QStringList given;
    for (const QImage &tile : tiles) {
        const Place place = packing.next(tile);
        const QString cell = QStringLiteral("%1,%2").arg(place.cell.x()).arg(place.cell.y());
        const QString same = QStringLiteral("%1,%2%3")
                                 .arg(place.same.cell.x())
                                 .arg(place.same.cell.y())
                                 .arg(place.same.orientation == 0
                                          ? QString()
                                          : QLatin1Char(' ') + document::orientationName(place.same.orientation));
        switch (place.outcome) {
        case Place::Placed:
            given << cell;
            packing.stamped(picture::stamp(picture, tile, QRect(place.cell * side, tile.size())));
            break;
        case Place::PastTheLastCell:
            given << QStringLiteral("none");
            break;
        case Place::SameAsCell:
            given << QLatin1Char('=') + same;
            break;
        case Place::SameAsEarlierTile:
            given << QStringLiteral("earlier ") + same;
            break;
        }
    }
    QCOMPARE(given.join(QLatin1Char(' ')), places);
}

// A folder with repeats, a mirrored copy and a turned one: --unique packs each distinct tile
// once, in order, and names the skipped; --list-duplicates finds the groups.
void TestDuplicates::uniquePackingAndListing()
{
    QTemporaryDir dir;
    const QImage tiles[] = {tileOf(1), tileOf(2), tileOf(1), tileOf(3), document::oriented(tileOf(2), 4),
                            document::oriented(tileOf(3), 3), tileOf(1)};
    QStringList paths;
    for (int i = 0; i < 7; ++i) {
        paths << dir.filePath(QStringLiteral("t%1.png").arg(i));
        QVERIFY(tiles[i].save(paths.last()));
    }
    const QString exact = dir.filePath(QStringLiteral("exact.png"));
    Run run = stampCommand(QStringList{QStringLiteral("--new"), QStringLiteral("--grid"), QStringLiteral("2x3"),
                                       QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--unique"),
                                       exact}
                           + paths);
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("„%1“ übersprungen: gleich Spalte 0, Zeile 0").arg(paths[2])), qPrintable(run.errors));
    QCOMPARE(run.errors.count(QStringLiteral("übersprungen")), 2);
    const QImage packed(exact);
    const QImage expected[] = {tileOf(1), tileOf(2), tileOf(3), tiles[4], tiles[5]};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(packed.copy(i % 3 * side, i / 3 * side, side, side).convertToFormat(QImage::Format_ARGB32), expected[i]);

    const QString turned = dir.filePath(QStringLiteral("turned.png"));
    run = stampCommand(QStringList{QStringLiteral("--new"), QStringLiteral("--grid"), QStringLiteral("2x3"),
                                   QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--unique"),
                                   QStringLiteral("--turned"), turned}
                       + paths);
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("gleich Spalte 1, Zeile 0 (gespiegelt)")), qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("gleich Spalte 2, Zeile 0 (gedreht)")), qPrintable(run.errors));

    // The plain packing holds every repeat; listing names them and changes nothing.
    const QString all = dir.filePath(QStringLiteral("all.png"));
    QCOMPARE(stampCommand(QStringList{QStringLiteral("--new"), QStringLiteral("--grid"), QStringLiteral("3x3"),
                                      QStringLiteral("--tile-size"), QString::number(side), all}
                          + paths)
                 .status,
             0);
    const QByteArray before = [&] { QFile file(all); file.open(QIODevice::ReadOnly); return file.readAll(); }();
    run = stampCommand({QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--list-duplicates"), all});
    QCOMPARE(run.out, QStringLiteral("0,0 2,0 0,2\n"));
    run = stampCommand({QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--turned"),
                        QStringLiteral("--list-duplicates"), all});
    QCOMPARE(run.out, QStringLiteral("0,0 2,0 0,2\n1,0 1,1\n0,1 2,1\n"));
    QFile file(all);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// Packing a folder again into the tileset it filled: its tiles are found, a tile file's
// colour under alpha 0 included, and new ones take the wholly transparent cells; cells that
// hold pixels are never stamped over.
void TestDuplicates::uniqueRepackingKeepsFilledCells()
{
    QTemporaryDir dir;
    QImage hidden = tileOf(1);
    hidden.setPixel(0, 0, 0x0000ff00); // green under alpha 0, as painting programs keep it
    const QImage tiles[] = {hidden, tileOf(2), tileOf(3), tileOf(4), tileOf(5)};
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths << dir.filePath(QStringLiteral("t%1.png").arg(i));
        QVERIFY(tiles[i].save(paths.last()));
    }
    const QString set = dir.filePath(QStringLiteral("set.png"));
    const QStringList grid{QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--unique")};
    Run run = stampCommand(QStringList{QStringLiteral("--new"), QStringLiteral("--grid"), QStringLiteral("2x2")} + grid
                           + QStringList{set, paths[0], paths[1]});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    run = stampCommand(grid + QStringList{set} + paths);
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QCOMPARE(run.errors.count(QStringLiteral("übersprungen: gleich")), 2);
    QVERIFY2(run.errors.contains(QStringLiteral("„%1“: keine ganz durchsichtige Zelle mehr frei").arg(paths[4])),
             qPrintable(run.errors));
    const QImage packed = QImage(set).convertToFormat(QImage::Format_ARGB32);
    const QImage expected[] = {hidden, tileOf(2), tileOf(3), tileOf(4)};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(document::equalUnder(packed.copy(i % 2 * side, i / 2 * side, side, side), expected[i], 0),
                 qPrintable(QStringLiteral("cell %1").arg(i)));
}

// A picture without alpha grows black: a black cell is free for a bare tile, a cell with
// pixels is not.
void TestDuplicates::uniqueTakesBlackCellsWithoutAlpha()
{
    QTemporaryDir dir;
    const QImage first = tileOf(1).convertToFormat(QImage::Format_RGB32);
    const QImage second = tileOf(2).convertToFormat(QImage::Format_RGB32);
    QImage picture(3 * side, side, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.setPixel(x, y, first.pixel(x, y));
    const QString set = dir.filePath(QStringLiteral("set.bmp"));
    const QString tile = dir.filePath(QStringLiteral("t.png"));
    QVERIFY(picture.save(set));
    QVERIFY(second.save(tile));
    const Run run = stampCommand({QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--unique"), set, tile});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    const QImage packed = QImage(set).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(packed.copy(0, 0, side, side), first);
    QCOMPARE(packed.copy(side, 0, side, side), second);
}

// A 16-bit tileset: cells a 16-bit step apart are not equal, though 8 bits would make them so.
void TestDuplicates::listingComparesAtTheFilesDepth()
{
    QTemporaryDir dir;
    QImage picture(3 * side, side, QImage::Format_RGBA64);
    picture.fill(QColor::fromRgba64(0x1000, 0x2000, 0x3000, 0xffff));
    for (int y = 0; y < side; ++y)
        picture.setPixelColor(side + 2, y, QColor::fromRgba64(0x1001, 0x2000, 0x3000, 0xffff));
    picture.setPixelColor(3, 3, Qt::red);
    picture.setPixelColor(side + 3, 3, Qt::red);
    picture.setPixelColor(2 * side + 3, 3, Qt::red);
    const QString path = dir.filePath(QStringLiteral("deep.png"));
    QVERIFY(picture.save(path));
    QCOMPARE(QImage(path).depth(), 64); // written with 16 bits a channel
    const Run run = stampCommand({QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--list-duplicates"), path});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QCOMPARE(run.out, QStringLiteral("0,0 2,0\n"));
}

QTEST_MAIN(TestDuplicates)
#include "tst_duplicates.moc"
