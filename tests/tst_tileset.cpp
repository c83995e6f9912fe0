#include "picturecompare.h"
#include "testfiles.h"
#include "tilegrid.h"
#include "tileset.h"
#include "tiletray.h"
#include "usererror.h"

#include <QTemporaryDir>
#include <QTest>

using picture::TileGrid;

// The tile grid's arithmetic, and the tileset document's commands, without a window.
class TestTileset : public QObject
{
    Q_OBJECT

private slots:
    void grid_data();
    void grid();
    void nextCellRowByRow();
    void undoWritesTheFileBack();
    void declinedQuestionChangesNothing();
    void trayCatchesUpWithEarlyChanges();
};

void TestTileset::grid_data()
{
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QString>("described"); // what a pointer over that pixel is told
    QTest::addColumn<QString>("stampName"); // a stamp whose top-left corner is that pixel

    QTest::newRow("first cell") << 48 << QSize(576, 768) << QPoint(0, 0) << "Spalte 0, Zeile 0 – Kachel 0"
                                << "Kachel bei Spalte 0, Zeile 0";
    QTest::newRow("row by row over the columns") << 48 << QSize(576, 768) << QPoint(2 * 48 + 5, 48 + 40)
                                                 << "Spalte 2, Zeile 1 – Kachel 14" << "Kachel bei Pixel 101, 88";
    QTest::newRow("last whole cell") << 48 << QSize(576, 768) << QPoint(575, 767) << "Spalte 11, Zeile 15 – Kachel 191"
                                     << "Kachel bei Pixel 575, 767";
    QTest::newRow("beyond the picture") << 48 << QSize(576, 768) << QPoint(600, 0)
                                        << "Spalte 12, Zeile 0 – außerhalb des Bildes" << "Kachel bei Pixel 600, 0";
    // 432 x 336 is 13.5 x 10.5 cells of 32: the half cells have no number.
    QTest::newRow("partial column") << 32 << QSize(432, 336) << QPoint(13 * 32, 0)
                                    << "Spalte 13, Zeile 0 – keine ganze Kachel" << "Kachel bei Spalte 13, Zeile 0";
    QTest::newRow("partial row") << 32 << QSize(432, 336) << QPoint(0, 10 * 32 + 3)
                                 << "Spalte 0, Zeile 10 – keine ganze Kachel" << "Kachel bei Pixel 0, 323";
    QTest::newRow("next row after the partial column") << 32 << QSize(432, 336) << QPoint(0, 32)
                                                       << "Spalte 0, Zeile 1 – Kachel 13" << "Kachel bei Spalte 0, Zeile 1";
    QTest::newRow("left of the picture") << 32 << QSize(432, 336) << QPoint(-16, 0)
                                         << "Spalte -1, Zeile 0 – außerhalb des Bildes" << "Kachel bei Pixel -16, 0";
    QTest::newRow("one pixel left") << 32 << QSize(432, 336) << QPoint(-1, -1)
                                    << "Spalte -1, Zeile -1 – außerhalb des Bildes" << "Kachel bei Pixel -1, -1";
}

void TestTileset::grid()
{
    QFETCH(int, tileSize);
    QFETCH(QSize, picture);
    QFETCH(QPoint, pixel);
    QFETCH(QString, described);
    QFETCH(QString, stampName);
    const TileGrid grid(tileSize, picture);
    const QPoint cell = grid.cellAt(pixel);
    QVERIFY(grid.cellRect(cell).contains(pixel));
    QCOMPARE(grid.describe(cell), described);
    QCOMPARE(grid.stampName(pixel), stampName);
}

void TestTileset::nextCellRowByRow()
{
    const TileGrid grid(32, QSize(100, 64)); // 3 whole columns, 2 rows
    QCOMPARE(grid.nextCell({1, 0}), std::optional(QPoint(2, 0)));
    QCOMPARE(grid.nextCell({2, 0}), std::optional(QPoint(0, 1))); // past the last whole column
    QCOMPARE(grid.nextCell({2, 1}), std::nullopt);                // the last cell
    QCOMPARE(grid.nextCell({3, 0}), std::nullopt);                // not a whole cell
}

// After an undo the PNG is byte for byte what it was before the stamp, with the bands
// compressed in the background after the open or not.
void TestTileset::undoWritesTheFileBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    picture::save(busyPicture(300, 200, QImage::Format_ARGB32), path);
    for (const auto use : {picture::Tileset::Use::Interactive, picture::Tileset::Use::Batch}) {
        picture::Tileset tileset(use);
        qint64 rows = 0, columns = 0;
        tileset.open(path, 4, rows, columns); // 300 x 200 is whole cells of 4: nothing added
        QCOMPARE(tileset.picture().size(), QSize(300, 200));
        QVERIFY(tileset.write());
        const QByteArray before = fileBytes(path);
        tileset.stamp(filledPicture(48, 0x80ff0000), QRect(100, 60, 48, 48), 4);
        QVERIFY(tileset.write());
        const QByteArray after = fileBytes(path);
        QVERIFY(after != before);
        if (use == picture::Tileset::Use::Batch)
            continue; // no history
        QVERIFY(tileset.undo());
        QCOMPARE(fileBytes(path), before);
        QVERIFY(tileset.redo());
        QCOMPARE(fileBytes(path), after);
    }
}

void TestTileset::declinedQuestionChangesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    picture::Tileset tileset;
    tileset.setPath(path);
    tileset.resize(96, 96);
    tileset.stamp(filledPicture(48, 0xff0000ff), QRect(0, 0, 48, 48), 48);
    QVERIFY(tileset.write());
    const QImage stamped = tileset.picture().copy();
    picture::save(filledPicture(20, 0xff00ff00), path); // another program's work
    const QByteArray theirs = fileBytes(path);

    // Without a question to ask, the other program's change is not overwritten.
    QVERIFY_THROWS_EXCEPTION(UserError, tileset.undo());
    QStringList asked;
    tileset.setOverwriteQuestion([&asked](const QString &question) {
        asked << question;
        return false;
    });
    QVERIFY(!tileset.undo());
    QVERIFY(!tileset.write());
    QCOMPARE(asked.size(), 2);
    QCOMPARE(fileBytes(path), theirs);
    COMPARE_PICTURES(tileset.picture(), stamped);
    QVERIFY(tileset.history().canUndo());
}

// A large tray watches its files a slice at a time, so a tile rewritten after it was read but
// before its watch came sends no change of its own: it is read again all the same.
void TestTileset::trayCatchesUpWithEarlyChanges()
{
    QTemporaryDir dir;
    const int count = 300;
    for (int i = 0; i < count; ++i)
        QVERIFY(filledPicture(8, 0xff000000 | quint32(i)).save(dir.filePath(QStringLiteral("t%1.png").arg(i, 3, 10, QLatin1Char('0')))));
    TileTrayModel tray;
    tray.add({dir.path()});
    tray.finishReading(); // all read, the first slice of watches added, the rest not yet
    QCOMPARE(tray.rowCount(), count);
    const QString last = dir.filePath(QStringLiteral("t299.png"));
    QVERIFY(filledPicture(8, 0xff123456).save(last)); // in place: only a watch would see it
    QTRY_COMPARE_WITH_TIMEOUT(tray.picture(tray.row(last)).pixel(0, 0), 0xff123456u, 30000);
    QCOMPARE(tray.rowCount(), count);
}

QTEST_GUILESS_MAIN(TestTileset)
#include "tst_tileset.moc"
