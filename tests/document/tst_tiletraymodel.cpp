#include "picturecompare.h"
#include "testfiles.h"
#include "tiletraymodel.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

// The tray's model without a window: tiles read off the GUI thread, following the disk.
class TestTileTrayModel : public QObject
{
    Q_OBJECT

private slots:
    void trayCatchesUpWithEarlyChanges();
    void busyFileHoldsUpNoOther();
};

// A large tray watches its files a slice at a time, so a tile rewritten after it was read but
// before its watch came sends no change of its own: it is read again all the same.
void TestTileTrayModel::trayCatchesUpWithEarlyChanges()
{
    QTemporaryDir dir;
    const int count = 300;
    for (int i = 0; i < count; ++i)
        QVERIFY(filledPicture(8, 0xff000000 | quint32(i)).save(dir.filePath(QStringLiteral("t%1.png").arg(i, 3, 10, QLatin1Char('0')))));
    document::TileTrayModel tray;
    tray.add({dir.path()});
    tray.finishReading(); // all read, the first slice of watches added, the rest not yet
    QCOMPARE(tray.rowCount(), count);
    const QString last = dir.filePath(QStringLiteral("t299.png"));
    QVERIFY(filledPicture(8, 0xff123456).save(last)); // in place: only a watch would see it
    QTRY_COMPARE_WITH_TIMEOUT(tray.picture(tray.row(last)).pixel(0, 0), 0xff123456u, 30000);
    QCOMPARE(tray.rowCount(), count);
}

// One tile file rewritten without pause: another file's change still shows.
void TestTileTrayModel::busyFileHoldsUpNoOther()
{
    QTemporaryDir dir;
    const QString busy = dir.filePath(QStringLiteral("busy.png"));
    const QString quiet = dir.filePath(QStringLiteral("quiet.png"));
    QVERIFY(filledPicture(8, 0xff000000).save(busy));
    QVERIFY(filledPicture(8, 0xff000000).save(quiet));
    document::TileTrayModel tray;
    tray.add({busy, quiet});
    tray.finishReading();
    QTRY_VERIFY_WITH_TIMEOUT(tray.rowCount() == 2, 30000);
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (quint32 i = 0; !stop; ++i) {
            filledPicture(8, 0xff000000 | i).save(busy);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QTest::qWait(200); // the busy file's changes are coming in
    QVERIFY(filledPicture(8, 0xff00ff00).save(quiet));
    QTRY_COMPARE_WITH_TIMEOUT(tray.picture(tray.row(quiet)).pixel(0, 0), 0xff00ff00u, 30000);
    stop = true;
    writer.join();
}

QTEST_GUILESS_MAIN(TestTileTrayModel)
#include "tst_tiletraymodel.moc"
