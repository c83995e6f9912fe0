/*
 * Exercises a stamp history against in-memory pictures: each test stamps tiles into a tileset
 * image, then undoes or redoes and compares pixels, step names and byte counts. The image stays
 * with the test and is handed to every stamp, undo and redo call, so a history only makes sense
 * with the one picture it has been stamping. The first test runs once per data row; the other two
 * build their own pictures.
 */
#include "picturecompare.h"
#include "stamphistory.h"
#include "testfiles.h"

#include <QTest>

class TestStampHistory : public QObject
{
    Q_OBJECT

private slots:
    void undoAndRedoAreExact_data();
    void undoAndRedoAreExact();
    void newStampClearsRedo();
    void memoryBoundDropsTheOldest();
};

void TestStampHistory::undoAndRedoAreExact_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QImage>("tile");
    QTest::addColumn<QRect>("target");

    for (const auto format : {QImage::Format_ARGB32, QImage::Format_RGB32}) {
        const QString tileset = format == QImage::Format_ARGB32 ? "with alpha" : "without alpha";
        // Streams the format first, so the caller adds only tile and target, in the order of the
        // columns above.
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(tileset + ": " + name)) << format;
        };
        row("opaque") << filledPicture(48, 0xff336699) << QRect(48, 48, 48, 48);
        row("half-transparent") << filledPicture(48, 0x80ff0000) << QRect(0, 48, 48, 48);
        // Only 32 × 16 pixels of this tile land in the 144 × 144 tileset; the second stamp,
        // shifted by 8, lands 40 × 24.
        row("clipped at the top left") << busyPicture(48, 48, QImage::Format_ARGB32) << QRect(-16, -32, 48, 48);
        row("clipped at the bottom right") << busyPicture(48, 48, QImage::Format_ARGB32) << QRect(120, 130, 48, 48);
    }
}

void TestStampHistory::undoAndRedoAreExact()
{
    QFETCH(QImage::Format, format);
    QFETCH(QImage, tile);
    QFETCH(QRect, target);

    QImage tileset = busyPicture(144, 144, format);
    // A deep copy, so stamping into the tileset leaves it alone.
    const QImage original = tileset.copy();
    document::StampHistory history;
    QVERIFY(!history.canUndo());
    history.stamp(tileset, tile, target, QStringLiteral("first"));
    // A second stamp over the first, so undo must restore the stamped pixels, not the original.
    history.stamp(tileset, tile, target.translated(8, 8), QStringLiteral("second"));
    const QImage stamped = tileset.copy();
    QCOMPARE(history.undoName(), QStringLiteral("second"));

    history.undo(tileset);
    history.undo(tileset);
    COMPARE_PICTURES(tileset, original);
    QVERIFY(!history.canUndo());
    QCOMPARE(history.redoName(), QStringLiteral("first"));
    QCOMPARE(history.undo(tileset), QRect()); // nothing left: nothing happens

    // Redo runs oldest first; the stamps overlap, so the other order would give different pixels.
    history.redo(tileset);
    history.redo(tileset);
    COMPARE_PICTURES(tileset, stamped);
    QVERIFY(!history.canRedo());
}

void TestStampHistory::newStampClearsRedo()
{
    QImage tileset = busyPicture(96, 96, QImage::Format_ARGB32);
    document::StampHistory history;
    history.stamp(tileset, filledPicture(48, 0xff000000), QRect(0, 0, 48, 48), QStringLiteral("a"));
    history.stamp(tileset, filledPicture(48, 0xffffffff), QRect(48, 0, 48, 48), QStringLiteral("b"));
    history.undo(tileset);
    QVERIFY(history.canRedo());
    history.stamp(tileset, filledPicture(48, 0xff00ff00), QRect(0, 48, 48, 48), QStringLiteral("c"));
    QVERIFY(!history.canRedo());
    QCOMPARE(history.undoName(), QStringLiteral("c"));
    // The steps are a and c: the undone b no longer counts once c is stamped.
    QCOMPARE(history.keptBytes(), 2 * 2 * 48 * 48 * 4); // two steps, before and after each
    // A stamp wholly outside the tileset changes nothing and is no step.
    QCOMPARE(history.stamp(tileset, filledPicture(48, 0xff000000), QRect(200, 0, 48, 48), QStringLiteral("d")), QRect());
    QCOMPARE(history.undoName(), QStringLiteral("c"));
}

void TestStampHistory::memoryBoundDropsTheOldest()
{
    const qint64 step = 2 * 48 * 48 * 4;
    // Room for exactly three steps, 3 × 18432 = 55296 bytes, so the fourth stamp pushes out the
    // first.
    document::StampHistory history(3 * step);
    QImage tileset = busyPicture(192, 48, QImage::Format_ARGB32);
    const QImage original = tileset.copy();
    // The stamps lie side by side at x = 0, 48, 96 and 144, so each column of pixels belongs to
    // one step.
    for (int i = 0; i < 4; ++i)
        history.stamp(tileset, filledPicture(48, 0xff000000), QRect(48 * i, 0, 48, 48), QString::number(i));
    QCOMPARE(history.droppedSteps(), 1);
    QCOMPARE(history.keptBytes(), 3 * step);
    while (history.canUndo())
        history.undo(tileset);
    // The first stamp could not be taken back; the other three were.
    COMPARE_PICTURES(tileset.copy(48, 0, 144, 48), original.copy(48, 0, 144, 48));
    QCOMPARE(tileset.pixel(0, 0), 0xff000000);
    // Three undone steps are still waiting for redo here, which gives the last check something to
    // see removed.
    history.clear();
    QCOMPARE(history.droppedSteps(), 0);
    QVERIFY(!history.canRedo());
}

QTEST_GUILESS_MAIN(TestStampHistory)
#include "tst_stamphistory.moc"
