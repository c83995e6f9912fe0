#include "windowtest.h"

#include <QInputDialog>

// The tile tray: bringing tiles in, stamping them, following the disk.
class TestWindowTray : public WindowTest
{
    Q_OBJECT

private slots:
    void init() { initWindow(); }
    void cleanup() { cleanupWindow(); }
    void severalTilesFillTheTray();
    void trayIsAGridOfThumbnails();
    void namesKeepTheirSizeMark_data();
    void namesKeepTheirSizeMark();
    void dropsBringTilesAndTilesets();
    void cellAfterCell();
    void wholeTrayIsOneStep();
    void trayCanBeTidied();
    void trayAnimationIsOneStep();
    void selectedTilesAreOneAnimation();
    void trayCommandsFollowThePictureAfterNew();
    void trayAndTilesetFollowTheDisk();

private:
    // Triggers the tray's "Als Animation stempeln", its duration dialog answered `duration`
    // (0 cancels it).
    void stampTrayAnimation(int duration);
    void clickTray(const QString &path, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(tray()->viewport(), Qt::LeftButton, modifiers,
                          tray()->visualRect(tray()->tiles()->index(tray()->tiles()->row(path))).center());
    }
};

void TestWindowTray::stampTrayAnimation(int duration)
{
    QTimer::singleShot(0, m_window, [duration] {
        if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            dialog->setIntValue(duration);
            duration > 0 ? dialog->accept() : dialog->reject();
        }
    });
    const QList<QAction *> trayCommands = tray()->actions();
    const auto animate = std::find_if(trayCommands.begin(), trayCommands.end(), [](QAction *command) {
        return command->text() == QStringLiteral("Als Animation stempeln");
    });
    QVERIFY(animate != trayCommands.end());
    (*animate)->trigger();
}

// Several files chosen at once go into the tray, shown beside the work area in natural order;
// the first chosen becomes the tile, and a click or Page Down chooses another as "Pfad" would.
void TestWindowTray::severalTilesFillTheTray()
{
    const int width = m_window->width();
    QVERIFY(!tray()->isVisible());
    const QString gras10 = writePicture(QStringLiteral("gras10.png"), filledPicture(48, 0xffff0000));
    const QString gras2 = writePicture(QStringLiteral("gras2.png"), filledPicture(32, 0xff00ff00));
    const QString gras1 = writePicture(QStringLiteral("Gras1.png"), filledPicture(48, 0xff0000ff));
    m_window->chosenFileLists = {{gras10, gras2, gras1}};
    click("btnPfadLittle");
    QCOMPARE(text("edPfadLittle"), gras1);
    QTRY_COMPARE_WITH_TIMEOUT(tray()->tiles()->rowCount(), 3, 30000);
    QVERIFY(tray()->isVisible());
    QCOMPARE(m_window->width(), width + tray()->width());
    QStringList names;
    for (int row = 0; row < 3; ++row)
        names << tray()->tiles()->index(row).data(Qt::AccessibleTextRole).toString();
    QCOMPARE(names, QStringList({"Gras1.png", "gras2.png", "gras10.png"}));
    QCOMPARE(tray()->currentRow(), 0);

    QTest::mouseClick(tray()->viewport(), Qt::LeftButton, {},
                      tray()->visualRect(tray()->tiles()->index(1)).center());
    QCOMPARE(text("edPfadLittle"), gras2);
    QCOMPARE(tileGeometry(), QRect(0, 0, 32, 32));
    COMPARE_PICTURES(control<ImageView>("iBildLittle")->picture(), picture::load(gras2));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    QTest::keyClick(m_window, Qt::Key_PageUp);
    QCOMPARE(text("edPfadLittle"), gras1);
    QCOMPARE(tray()->currentRow(), 0);

    workAreaAction(QStringLiteral("Kachelvorrat anzeigen"))->trigger();
    QVERIFY(!tray()->isVisible());
    QCOMPARE(m_window->width(), width);
    QVERIFY(m_reports.isEmpty());
}

// The thumbnails fill the tray's width in rows; Ctrl + wheel over it sets their size.
void TestWindowTray::trayIsAGridOfThumbnails()
{
    fillTray(7);
    QVERIFY(tray()->isVisible());
    auto columns = [&] {
        int count = 1;
        while (count < tray()->tiles()->rowCount()
               && tray()->visualRect(tray()->tiles()->index(count)).top() == tray()->visualRect(tray()->tiles()->index(0)).top())
            ++count;
        return count;
    };
    QCOMPARE(columns(), 3);
    auto wheel = [&](int delta) {
        QWidget *viewport = tray()->viewport();
        QWheelEvent event(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        idle();
    };
    wheel(-120);
    QCOMPARE(tray()->iconSize(), QSize(48, 48));
    wheel(-120);
    QCOMPARE(tray()->tiles()->thumbnailSide(), 32);
    QVERIFY2(columns() > 3, qPrintable(QString::number(columns())));
    for (int i = 0; i < 6; ++i)
        wheel(120);
    QCOMPARE(tray()->iconSize(), QSize(128, 128)); // the largest
    QCOMPARE(columns(), 1);
    // The grid fills the width: the last column ends near the tray's right edge.
    QVERIFY(tray()->gridSize().width() * columns() <= tray()->viewport()->width());
    QVERIFY(tray()->gridSize().width() * columns() > tray()->viewport()->width() - 128 - 24);
}

void TestWindowTray::namesKeepTheirSizeMark_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("shownStart"); // what the name shows from its start
    QTest::newRow("short") << "gras.png" << "" << "gras.png";
    QTest::newRow("short, other size") << "gras.png" << " (24 × 24)" << "gras.png";
    QTest::newRow("long") << "dupbase-left-foot.png" << "" << "dupbase";
    QTest::newRow("long, other size") << "flower-bed-corner.png" << " (24 × 24)" << "flower";
}

// Long names are cut at their end, and a tile of another size keeps its mark whole.
void TestWindowTray::namesKeepTheirSizeMark()
{
    QFETCH(QString, name);
    QFETCH(QString, mark);
    QFETCH(QString, shownStart);
    const QFontMetrics metrics(tray()->font());
    const int width = metrics.horizontalAdvance(QStringLiteral("gras.png (24 × 24)")) + 2;
    const QString shown = TileTray::shownName(name, mark, metrics, width);
    QVERIFY2(shown.startsWith(shownStart) && shown.endsWith(mark), qPrintable(shown));
    QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
    QCOMPARE(shown == name + mark, name.startsWith(QLatin1String("gras")));
    if (shown != name + mark)
        QVERIFY2(shown.chopped(mark.size()).endsWith(QChar(0x2026)), qPrintable(shown));
}

// Files from a file manager: readable ones onto the tray, unreadable ones named in one report;
// a folder brings its pictures, not its subfolders'; one file onto a cell becomes the tile
// there; one onto the first bar opens as the tileset.
void TestWindowTray::dropsBringTilesAndTilesets()
{
    const QString a = writePicture(QStringLiteral("a.png"), filledPicture(48, 0xffff0000));
    const QString b = writePicture(QStringLiteral("b.png"), filledPicture(48, 0xff00ff00));
    const QString broken = m_dir.filePath(QStringLiteral("broken.png"));
    writeFile(broken, QByteArray("\x89PNG\r\n\x1a\n garbage"));
    drop(control<QWidget>("Panel2"), {a, b, broken});
    tray()->tiles()->finishReading();
    QCOMPARE(tray()->tiles()->rowCount(), 2);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports.first().contains(QStringLiteral("broken.png")), qPrintable(m_reports.first()));

    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder/sub")));
    picture::save(filledPicture(48, 0xff0000ff), m_dir.filePath(QStringLiteral("folder/c.png")));
    picture::save(filledPicture(48, 0xff0000ff), m_dir.filePath(QStringLiteral("folder/sub/d.png")));
    writeFile(m_dir.filePath(QStringLiteral("folder/notes.txt")), "not a picture");
    drop(tray()->viewport(), {m_dir.filePath(QStringLiteral("folder"))});
    tray()->tiles()->finishReading();
    QCOMPARE(tray()->tiles()->rowCount(), 3);
    QCOMPARE(m_reports.size(), 1);

    drop(canvas(), {b}, onCanvas(QPointF(100, 60)));
    QCOMPARE(text("edPfadLittle"), b);
    QCOMPARE(tileGeometry(), QRect(96, 48, 48, 48));

    const QString tileset = writePicture(QStringLiteral("dropped.png"), filledPicture(96, 0xff102030));
    drop(control<QWidget>("edPfadTileset"), {tileset});
    QCOMPARE(text("edPfadTileset"), tileset);
    QCOMPARE(tilesetPicture().pixel(5, 5), 0xff102030);
    QCOMPARE(m_reports.size(), 1);
}

// "Nach dem Stempeln weiter": each Save (Ctrl+S too) moves the tile on row by row over the
// control's whole cells with the tray's next tile, and stays at the last cell.
void TestWindowTray::cellAfterCell()
{
    const QString path = writePicture(QStringLiteral("cells.png"), filledPicture(96, 0x00000000));
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    openTileset(path);
    const QStringList tiles = fillTray(5);
    workAreaAction(QStringLiteral("Nach dem Stempeln weiter"))->trigger();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    const QList<QPoint> places{{48, 0}, {0, 48}, {48, 48}, {48, 48}};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(m_window, Qt::Key_S, Qt::ControlModifier);
        idle();
        QCOMPARE(tileGeometry().topLeft(), places[i]);
        QCOMPARE(text("edPfadLittle"), tiles[qMin(i + 1, 3)]);
    }
    const QImage written = picture::load(path);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(written.pixel((i % 2) * 48 + 5, (i / 2) * 48 + 5), picture::load(tiles[i]).pixel(0, 0));
    // Alt + arrows move the tile as the buttons do.
    QTest::keyClick(m_window, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(tileGeometry().topLeft(), QPoint(0, 48));
    QVERIFY(m_reports.isEmpty());
}

// "Vorrat ab hier stempeln" gives the pixels of single stamps, row by row from the tile's
// cell, in one write and one step of the history; tiles past the last cell are named.
void TestWindowTray::wholeTrayIsOneStep()
{
    const QString path = writePicture(QStringLiteral("whole.png"), busyPicture(96, 96, QImage::Format_ARGB32));
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    openTileset(path);
    const QImage before = tilesetPicture();
    const QStringList tiles = fillTray(5);
    m_window->chooseTrayTile(1);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(60, 5)));
    workAreaAction(QStringLiteral("Vorrat ab hier stempeln"))->trigger();
    idle();

    QImage expected = before;
    const QList<QPoint> places{{48, 0}, {0, 48}, {48, 48}};
    for (int i = 0; i < 3; ++i)
        picture::stamp(expected, picture::load(tiles[i + 1]), QRect(places[i], QSize(48, 48)));
    COMPARE_PICTURES(picture::load(path), expected);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports.first().contains(QStringLiteral("t5.png")), qPrintable(m_reports.first()));

    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    COMPARE_PICTURES(picture::load(path), before);
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
}

// "Als Animation stempeln" lays out the frames of the current tray tile's animation (the
// files numbered like it) from the tile's cell, their duration asked once, as one step that
// the Tiled file beside the tileset plays.
void TestWindowTray::trayAnimationIsOneStep()
{
    const QString path = writePicture(QStringLiteral("set.png"), pattern(192, 96)); // 4 × 2 cells of 48
    writeFile(m_dir.filePath(QStringLiteral("set.tsx")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.10\" name=\"set\" tilewidth=\"48\" "
              "tileheight=\"48\" tilecount=\"8\" columns=\"4\">\n <image source=\"set.png\" width=\"192\" height=\"96\"/>\n"
              "</tileset>\n");
    openTileset(path);
    const QImage before = picture::load(path);
    const QByteArray tsxBefore = fileBytes(m_dir.filePath(QStringLiteral("set.tsx")));
    QStringList paths;
    for (const int i : {0, 1, 2})
        paths << writePicture(QStringLiteral("w_%1.png").arg(i), filledPicture(48, qRgb(60 * i + 40, 0, 0)));
    paths << writePicture(QStringLiteral("other.png"), filledPicture(48, qRgb(0, 0, 200)));
    m_window->chosenFileLists = {paths};
    click("btnPfadLittle");
    tray()->tiles()->finishReading();
    m_window->chooseTrayTile(tray()->tiles()->row(paths[1]));
    stampTrayAnimation(150);
    const QImage after = picture::load(path);
    for (const int i : {0, 1, 2})
        QCOMPARE(after.pixel(48 * i + 5, 5), qRgb(60 * i + 40, 0, 0));
    COMPARE_PICTURES(after.copy(144, 0, 48, 96), before.copy(144, 0, 48, 96));
    QVERIFY(fileBytes(m_dir.filePath(QStringLiteral("set.tsx")))
                .contains(" <tile id=\"0\">\n  <animation>\n   <frame tileid=\"0\" duration=\"150\"/>\n"
                          "   <frame tileid=\"1\" duration=\"150\"/>\n   <frame tileid=\"2\" duration=\"150\"/>\n"));
    // Played, the first frame's cell shows the frame that runs: the second after 150 ms.
    workAreaAction(QStringLiteral("Animationen abspielen"))->setChecked(true);
    for (const auto &[milliseconds, frame] : {std::pair{0, 0}, std::pair{160, 1}, std::pair{320, 2}, std::pair{460, 0}}) {
        workArea()->showAnimationsAt(milliseconds);
        const QImage shown = canvas()->grab().toImage();
        const QPoint middle = (QPointF(onCanvas(QPointF(24, 24))) * canvas()->devicePixelRatioF()).toPoint();
        QCOMPARE(shown.pixel(middle), qRgb(60 * frame + 40, 0, 0));
    }
    workAreaAction(QStringLiteral("Animationen abspielen"))->setChecked(false);

    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    COMPARE_PICTURES(picture::load(path).copy(before.rect()), before); // the window keeps its grown grid
    QCOMPARE(fileBytes(m_dir.filePath(QStringLiteral("set.tsx"))), tsxBefore);
}

// Tiles selected with Shift and Ctrl are the frames of one animation in the tray's order,
// whatever their names, laid out from the tile's cell; a frame named "@MS" keeps its time.
// A cancelled duration changes nothing; one undo gives every file back.
void TestWindowTray::selectedTilesAreOneAnimation()
{
    control<QLineEdit>("edX")->setText(QStringLiteral("2")); // rows
    control<QLineEdit>("edY")->setText(QStringLiteral("4"));
    const QString path = writePicture(QStringLiteral("set.png"), pattern(192, 96));
    const QString tsx = m_dir.filePath(QStringLiteral("set.tsx"));
    writeFile(tsx, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.10\" name=\"set\" tilewidth=\"48\" "
                   "tileheight=\"48\" tilecount=\"8\" columns=\"4\">\n <image source=\"set.png\" width=\"192\" "
                   "height=\"96\"/>\n</tileset>\n");
    openTileset(path);
    const QList<QRgb> colours{qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(200, 200, 0), qRgb(0, 0, 200)};
    QStringList paths;
    for (const QString &name : QStringList{"d.png", "b@40.png", "c.png", "a.png"})
        paths << writePicture(name, filledPicture(48, colours[name.front().unicode() - 'a']));
    m_window->chosenFileLists = {paths};
    click("btnPfadLittle");
    tray()->tiles()->finishReading();
    const QString a = paths[3], b = paths[1], c = paths[2], d = paths[0];
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(60, 5))); // the tile to cell 1, 0
    click("btnTilesetSave"); // the files as the window writes them
    const QByteArray pictureBefore = fileBytes(path), tsxBefore = fileBytes(tsx);
    const QString undoBefore = workAreaAction(QStringLiteral("Rückgängig"))->text();

    clickTray(a);
    clickTray(c, Qt::ShiftModifier);
    QCOMPARE(tray()->selectedRows(), QList<int>({0, 1, 2}));
    QCOMPARE(text("edPfadLittle"), c);
    stampTrayAnimation(0);
    QCOMPARE(fileBytes(path), pictureBefore);
    QCOMPARE(fileBytes(tsx), tsxBefore);
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), undoBefore);

    clickTray(c, Qt::ControlModifier); // out again
    clickTray(d, Qt::ControlModifier);
    QCOMPARE(tray()->selectedRows(), QList<int>({0, 1, 3}));
    // The right click that opens the menu keeps the selection.
    QTimer::singleShot(0, m_window, [] {
        if (QWidget *menu = QApplication::activePopupWidget())
            menu->close();
    });
    QTest::mouseClick(tray()->viewport(), Qt::RightButton, {}, tray()->visualRect(tray()->tiles()->index(1)).center());
    QCOMPARE(tray()->selectedRows(), QList<int>({0, 1, 3}));
    QCOMPARE(tileGeometry().topLeft(), QPoint(48, 0));
    stampTrayAnimation(150);
    const QImage after = picture::load(path);
    for (const auto &[cell, colour] : {std::pair{1, colours[0]}, std::pair{2, colours[1]}, std::pair{3, colours[3]}})
        QCOMPARE(after.pixel(48 * cell + 5, 5), colour);
    QVERIFY2(fileBytes(tsx).contains(" <tile id=\"1\">\n  <animation>\n   <frame tileid=\"1\" duration=\"150\"/>\n"
                                     "   <frame tileid=\"2\" duration=\"40\"/>\n"
                                     "   <frame tileid=\"3\" duration=\"150\"/>\n  </animation>\n"),
             fileBytes(tsx).constData());
    // Played, the first frame's cell shows the running frame: 150 ms of a, 40 of b, 150 of d.
    workAreaAction(QStringLiteral("Animationen abspielen"))->setChecked(true);
    for (const auto &[milliseconds, colour] : {std::pair{0, colours[0]}, std::pair{160, colours[1]},
                                               std::pair{200, colours[3]}, std::pair{350, colours[0]}}) {
        workArea()->showAnimationsAt(milliseconds);
        const QImage shown = canvas()->grab().toImage();
        QCOMPARE(shown.pixel((QPointF(onCanvas(QPointF(72, 24))) * canvas()->devicePixelRatioF()).toPoint()), colour);
    }
    workAreaAction(QStringLiteral("Animationen abspielen"))->setChecked(false);

    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(fileBytes(path), pictureBefore);
    QCOMPARE(fileBytes(tsx), tsxBefore);
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), undoBefore);
    // Undone, the cell plays nothing any more: the tile standing on it shows (a would at 0 ms).
    workAreaAction(QStringLiteral("Animationen abspielen"))->setChecked(true);
    workArea()->showAnimationsAt(0);
    const QImage shown = canvas()->grab().toImage();
    QCOMPARE(shown.pixel((QPointF(onCanvas(QPointF(72, 24))) * canvas()->devicePixelRatioF()).toPoint()),
             control<ImageView>("iBildLittle")->picture().pixel(24, 24));
    workAreaAction(QStringLiteral("Animationen abspielen"))->setChecked(false);
    QVERIFY(m_reports.isEmpty());
}

// Several files chosen in any order: the first in the tray becomes the tile. Entries can be
// taken out one by one, the selected ones together, or all at once; tiles of another size
// are marked.
void TestWindowTray::trayCanBeTidied()
{
    openTileset(writePicture(QStringLiteral("set.png"), pattern(96, 96)));
    QStringList paths;
    for (const int i : {10, 2, 1})
        paths << writePicture(QStringLiteral("t%1.png").arg(i), filledPicture(48, qRgb(i * 20, 0, 0)));
    paths << writePicture(QStringLiteral("tall.png"), pattern(32, 64));
    m_window->chosenFileLists = {paths};
    click("btnPfadLittle");
    tray()->tiles()->finishReading();
    QCOMPARE(text("edPfadLittle"), paths[2]); // t1, before t2 and t10
    QCOMPARE(tray()->currentRow(), 0);
    document::TileTrayModel *tiles = tray()->tiles();
    const QString tall = tiles->data(tiles->index(tiles->row(paths[3])), Qt::DisplayRole).toString();
    QCOMPARE(tall, QStringLiteral("tall.png (32 × 64)"));
    QCOMPARE(tiles->data(tiles->index(0), Qt::DisplayRole).toString(), QStringLiteral("t1.png"));

    workAreaAction(QStringLiteral("Aus dem Vorrat entfernen"))->trigger();
    QCOMPARE(tiles->rowCount(), 3);
    QCOMPARE(tiles->row(paths[2]), -1);
    QCOMPARE(text("edPfadLittle"), paths[2]); // still the tile

    m_window->chooseTrayTile(0);
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::ControlModifier, onCanvas(QPointF(10, 10)));
    QCOMPARE(tray()->currentRow(), -1); // a cell is the tile now

    clickTray(paths[1]);
    clickTray(paths[3], Qt::ControlModifier);
    workAreaAction(QStringLiteral("Aus dem Vorrat entfernen"))->trigger(); // the two selected
    QCOMPARE(tiles->rowCount(), 1);
    QCOMPARE(tiles->path(0), paths[0]);

    workAreaAction(QStringLiteral("Vorrat leeren"))->trigger();
    QCOMPARE(tiles->rowCount(), 0);
    QVERIFY(!tray()->isVisible());
    QVERIFY(m_reports.isEmpty());
}

// "Neu" leaves the tileset control at its old size: cell after cell and the whole tray still
// walk the picture's cells, row by row, and name what did not fit.
void TestWindowTray::trayCommandsFollowThePictureAfterNew()
{
    control<QLineEdit>("edX")->setText(QStringLiteral("2"));
    control<QLineEdit>("edY")->setText(QStringLiteral("3"));
    const QString path = m_dir.filePath(QStringLiteral("fresh.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu"); // 144 x 96 pixels, the control still 768 x 576
    const QStringList tiles = fillTray(5);
    m_window->chooseTrayTile(0);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(100, 5))); // cell 2, 0
    workAreaAction(QStringLiteral("Nach dem Stempeln weiter"))->trigger();
    click("btnTilesetSave");
    QCOMPARE(tileGeometry().topLeft(), QPoint(0, 48));
    QCOMPARE(text("edPfadLittle"), tiles[1]);
    workAreaAction(QStringLiteral("Nach dem Stempeln weiter"))->trigger();

    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(60, 60))); // cell 1, 1
    workAreaAction(QStringLiteral("Vorrat ab hier stempeln"))->trigger();
    idle();
    const QImage written = picture::load(path);
    QCOMPARE(written.size(), QSize(144, 96));
    QCOMPARE(written.pixel(100, 5), picture::load(tiles[0]).pixel(0, 0));
    QCOMPARE(written.pixel(60, 60), picture::load(tiles[1]).pixel(0, 0));
    QCOMPARE(written.pixel(100, 60), picture::load(tiles[2]).pixel(0, 0));
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports.first().contains(QStringLiteral("2 Kacheln")) && m_reports.first().contains(QStringLiteral("t4.png, t5.png")),
             qPrintable(m_reports.first()));
}

// A tile file rewritten on disk shows its new pixels, one removed leaves the tray; a tileset
// changed by another program is shown at once, and an undo over that change asks first.
void TestWindowTray::trayAndTilesetFollowTheDisk()
{
    const QString path = m_dir.filePath(QStringLiteral("followed.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    m_window->questions.clear();
    const QStringList tiles = fillTray(2);
    click("btnTilesetSave");
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());

    writePicture(QStringLiteral("t1.png"), filledPicture(48, 0xff123456)); // in place, as many editors write
    QTRY_COMPARE_WITH_TIMEOUT(control<ImageView>("iBildLittle")->picture().pixel(0, 0), 0xff123456, 30000);
    QFile::remove(tiles[1]);
    QTRY_COMPARE_WITH_TIMEOUT(tray()->tiles()->rowCount(), 1, 30000);

    QImage changed = picture::load(path);
    changed.setPixel(500, 700, 0xffabcdef);
    picture::save(changed, path); // replaced by a rename, as safe writers do
    QTRY_COMPARE_WITH_TIMEOUT(tilesetPicture().pixel(500, 700), 0xffabcdef, 30000);
    QVERIFY2(m_window->questions.isEmpty(), qPrintable(m_window->questions.join('\n')));
    m_window->answer = false;
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(picture::load(path).pixel(500, 700), 0xffabcdef);
    QVERIFY(m_reports.isEmpty());
}

QTEST_MAIN(TestWindowTray)
#include "tst_window_tray.moc"
