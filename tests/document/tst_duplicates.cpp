#include "duplicates.h"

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
    void uniquePackingAndListing();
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

QTEST_MAIN(TestDuplicates)
#include "tst_duplicates.moc"
