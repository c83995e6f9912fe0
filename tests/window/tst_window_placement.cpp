/*
 * Drives the window by clicks, wheel events, shortcuts and menu entries, then checks where the
 * tile stands and what is drawn. A typical test writes a picture to m_dir, opens it, acts on it,
 * and reads the result from a widget's state or from grabbed pixels. Tests begin with 48-pixel
 * tiles, the tile at 0, 0 and a tileset control of 768 x 576, unless they open or create something
 * else. Three coordinate systems meet here: picture pixels, canvas positions (picture pixels times
 * zoom, divided by the device pixel ratio) and viewport positions (canvas minus scrolling). Grid
 * checks grab the view with the grid off and on, so whatever else is visible cancels out.
 */
#include "windowtest.h"

// Placing and moving the tile, the grid, zoom and scrolling.
class TestWindowPlacement : public WindowTest
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before every test function and every data row, and cleanup() after it,
    // so no zoom, tile size or position carries over from one row to the next.
    void init() { initWindow(); }
    void cleanup() { cleanupWindow(); }
    void anyTileSize_data();
    void anyTileSize();
    void tiledFileGivesTheTileSize();
    void moveRightUntilTheLastColumn();
    void switchingTileSizeKeepsTheOffset();
    void loadTileKeepsPosition();
    void failedTileLoadEnablesSave();
    void movesFollowTheControlNotThePicture();
    void tileIsDrawnWhereItStamps();
    void clickPlacesTheTile_data();
    void clickPlacesTheTile();
    void dragEndsOnTheReleaseCell();
    void pointerNamesTheCell();
    void wheelZoomsAboutThePointer();
    void keysZoomAboutTheTile();
    void smallWheelDeltasMakeOneStep();
    void gridToggles();
    void moveScrollsTheTileIntoView();
    void tileNumbersCountWholeCellsOfThePicture_data();
    void tileNumbersCountWholeCellsOfThePicture();
    void gridLinesMeetTheTile();
    void smallerTilesetLeavesNoOldGrid();
};

// The start control is 768 / 48 = 16 columns wide, so the tile makes 15 moves and stops at 15 * 48
// = 720, where its right edge meets the control's.
void TestWindowPlacement::moveRightUntilTheLastColumn()
{
    int moves = 0;
    // The limit of 100 ends the loop if the action never becomes disabled; the count below then
    // fails instead of the test hanging.
    while (enabled("aBildRechts") && moves < 100) {
        click("btnRichtungRechts");
        ++moves;
    }
    QCOMPARE(moves, 15);
    QCOMPARE(tileGeometry().left(), 720);
    QVERIFY(!control<QToolButton>("btnRichtungRechts")->isEnabled());
    QVERIFY(enabled("aBildLinks"));

    click("btnRichtungRechts"); // a disabled button does not move the tile
    QCOMPARE(tileGeometry().left(), 720);
}

// Changing the tile size does not snap the tile to the new grid: Left stays 48, and moves then
// step by 32 from there, to 16 and to -16. A move left needs only Left > 0, so from 16 the tile
// may pass the edge once, and at -16 the action is disabled.
void TestWindowPlacement::switchingTileSizeKeepsTheOffset()
{
    click("btnRichtungRechts");
    click("rb32");
    QCOMPARE(m_window->tileSize(), 32);
    QCOMPARE(tileGeometry().left(), 48);
    click("btnRichtungLinks");
    QCOMPARE(tileGeometry().left(), 16);
    QVERIFY(enabled("aBildLinks"));
    click("btnRichtungLinks");
    QCOMPARE(tileGeometry().left(), -16);
    QVERIFY(!enabled("aBildLinks"));
}

// The tile control takes the size of the loaded picture, here 32 x 64, even though the tile size
// is 48, while its top left corner stays where the moves put it.
void TestWindowPlacement::loadTileKeepsPosition()
{
    click("btnRichtungRechts");
    click("btnRichtungRunter");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(32, 64)));
    QCOMPARE(tileGeometry(), QRect(48, 48, 32, 64));
    QCOMPARE(text("edPfadLittle"), m_dir.filePath(QStringLiteral("tile.png")));
    QVERIFY(enabled("aTilesetSave"));
}

// A tile that cannot be loaded gives one report, leaves the tile control at its size with a null
// picture, and still enables saving. So the enabled state does not tell whether a tile picture is
// present; it goes with the path field, as the second half shows.
void TestWindowPlacement::failedTileLoadEnablesSave()
{
    loadTile(m_dir.filePath(QStringLiteral("no such tile.png")));
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(tileGeometry(), QRect(0, 0, 48, 48));
    QVERIFY(control<ImageView>("iBildLittle")->picture().isNull());
    QVERIFY(enabled("aTilesetSave"));

    // Spaces, a tab and a control character count as no path at all, so saving is disabled again.
    // The escape \x01 ends at the blank after it, which is no hexadecimal digit.
    control<QLineEdit>("edPfadLittle")->setText(QStringLiteral(" \t\x01 "));
    idle();
    QVERIFY(!enabled("aTilesetSave"));
}

// Move limits come from the control's pixelGeometry(), not from the picture's size. A 960 x 96
// picture sits in a 960 x 768 control, so 19 moves of 48 reach 912, where 912 + 48 = 960 leaves no
// further step.
void TestWindowPlacement::movesFollowTheControlNotThePicture()
{
    openTileset(writePicture(QStringLiteral("wide.png"), pattern(960, 96)));
    QCOMPARE(control<ImageView>("iBildTileset")->pixelGeometry(), QRect(0, 0, 960, 768));
    for (int i = 0; i < 19; ++i)
        click("btnRichtungRechts");
    QCOMPARE(tileGeometry().left(), 912);
    QVERIFY(!enabled("aBildRechts"));

    // A smaller picture from "Neu" leaves the control, and so the moves, as they were.
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    m_window->chosenFiles = {m_dir.filePath(QStringLiteral("small.png"))};
    click("btnTilesetNeu");
    // The picture is now a single cell, yet the limits are those of the 960 x 768 control: down is
    // possible since 0 + 48 < 768, and right is not since 912 + 48 is not below 960.
    QCOMPARE(tilesetPicture().size(), QSize(48, 48));
    QVERIFY(enabled("aBildRunter"));
    QVERIFY(!enabled("aBildRechts"));
}

// Run at the scale factors of tests/CMakeLists.txt: at each, the tile covers exactly the
// screen pixels that show the tileset pixels it will stamp.
void TestWindowPlacement::tileIsDrawnWhereItStamps()
{
    QImage tileset(768, 576, QImage::Format_RGB32); // every column its own colour
    // Red and green together hold the column number, for example column 300 is 44, 1, so a screen
    // pixel identifies its tileset column. The constant blue of 200 keeps every column different
    // from the pure red tile.
    for (int y = 0; y < tileset.height(); ++y)
        for (int x = 0; x < tileset.width(); ++x)
            tileset.setPixel(x, y, qRgb(x % 256, x / 256, 200));
    openTileset(writePicture(QStringLiteral("columns.png"), tileset));
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    loadTile(writePicture(QStringLiteral("red.png"), red));
    click("rb32");
    // One move down puts the tile on rows 32 to 63, so that the row 48 sampled below runs through
    // its middle.
    click("btnRichtungRunter");
    workAreaAction(QStringLiteral("Raster anzeigen"))->trigger(); // the grid would cover columns 64 and 96
    // Left 32 and 64: off by one at the scales 1.25 and 1.5 when positions were rounded.
    for (const int left : {32, 64}) {
        click("btnRichtungRechts");
        QCOMPARE(tileGeometry(), QRect(left, 32, 32, 32));
        const QImage screen = control<QWidget>("Panel3")->grab().toImage();
        const int row = 48; // the grab has a pixel for each device pixel, as the tileset has
        // Gives the first screen column that shows tileset column x, or -1 if none does. Searching
        // for the colour avoids computing the position with the same scaling that is under test.
        auto columnShowing = [&](int x) {
            for (int c = 0; c < screen.width(); ++c)
                if (screen.pixel(c, row) == tileset.pixel(x, row))
                    return c;
            return -1;
        };
        // The tileset columns just outside the tile frame it. For left = 32 they are 31 and 64,
        // which must be 33 screen pixels apart, with the 32 pixels between them all red: no gap,
        // no overlap and no shift.
        const int before = columnShowing(left - 1);
        const int after = columnShowing(left + 32);
        QVERIFY(before >= 0 && after >= 0);
        QCOMPARE(after - before, 33);
        for (int c = before + 1; c < after; ++c)
            QVERIFY2(screen.pixel(c, row) == qRgb(255, 0, 0), qPrintable(QStringLiteral("Left %1, column %2").arg(left).arg(c)));
    }
}

// Expected positions are the clicked pixel rounded down to a whole cell: at 48 pixels, 100 / 48
// gives column 2 and Left 96, and 60 / 48 gives row 1 and Top 48. The zoom must not change that
// result, which is why the 100 % and 200 % rows expect the same cell.
void TestWindowPlacement::clickPlacesTheTile_data()
{
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<bool>("smallTiles");
    QTest::addColumn<QSize>("tileset"); // opened first; empty: the start control, 768 x 576
    QTest::addColumn<QPoint>("scroll");
    QTest::addColumn<QPoint>("pixel"); // clicked
    QTest::addColumn<QPoint>("tile");  // Left, Top afterwards

    QTest::newRow("100 %") << 1.0 << false << QSize() << QPoint() << QPoint(100, 60) << QPoint(96, 48);
    QTest::newRow("200 %") << 2.0 << false << QSize() << QPoint() << QPoint(100, 60) << QPoint(96, 48);
    QTest::newRow("25 %") << 0.25 << false << QSize() << QPoint() << QPoint(500, 300) << QPoint(480, 288);
    QTest::newRow("32 pixels") << 1.0 << true << QSize() << QPoint() << QPoint(100, 60) << QPoint(96, 32);
    QTest::newRow("scrolled view") << 1.0 << false << QSize(1920, 1920) << QPoint(600, 500) << QPoint(700, 560)
                                   << QPoint(672, 528);
    // 816 / 32 is 25.5, so column 25, starting at 800, is only half there. A click at 810 falls
    // into it and is taken back to the last whole column, 24 * 32 = 768.
    QTest::newRow("right of the last whole cell") << 1.0 << true << QSize(816, 96) << QPoint() << QPoint(810, 10)
                                                  << QPoint(768, 0);
    // Pixel 769 lies beyond the 768-pixel control, so the click counts for the last column, 15 *
    // 48 = 720.
    QTest::newRow("beside the tileset") << 1.0 << false << QSize() << QPoint() << QPoint(769, 575)
                                        << QPoint(720, 528);
}

void TestWindowPlacement::clickPlacesTheTile()
{
    QFETCH(qreal, zoom);
    QFETCH(bool, smallTiles);
    QFETCH(QSize, tileset);
    QFETCH(QPoint, scroll);
    QFETCH(QPoint, pixel);
    QFETCH(QPoint, tile);

    // A default QSize() is -1 x -1, which isEmpty() reports as empty, so those rows stay on the
    // start control.
    if (!tileset.isEmpty())
        openTileset(writePicture(QStringLiteral("big.png"), pattern(tileset.width(), tileset.height())));
    if (smallTiles)
        click("rb32");
    // The zoom has to be set before the scroll bars: a scroll bar clamps its value to its range,
    // and that range follows from the size of the canvas.
    zoomTo(zoom);
    workArea()->horizontalScrollBar()->setValue(scroll.x());
    workArea()->verticalScrollBar()->setValue(scroll.y());
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(pixel));
    idle();
    QCOMPARE(tileGeometry().topLeft(), tile);
    // The Part's rules hold after a placement as after a move.
    const QRect bounds = control<ImageView>("iBildTileset")->pixelGeometry();
    // The limits are computed afresh from the control. In the 816-pixel row, 768 + 32 = 800 is
    // still below 816, so a move right stays enabled although a click does not go to that partial
    // column.
    QCOMPARE(enabled("aBildLinks"), tile.x() > 0);
    QCOMPARE(enabled("aBildRechts"), tile.x() + m_window->tileSize() < bounds.width());
    QCOMPARE(enabled("aBildRunter"), tile.y() + m_window->tileSize() < bounds.height());
    QVERIFY(m_reports.isEmpty());
}

// The tile follows the pointer during the drag, cell by cell: 300, 200 lies in column 6 and row 4,
// so the tile stands at 288, 192. Positions outside the canvas are clamped to the first cell, and
// the drag goes on when the pointer returns, ending at 250, 110 in column 5, row 2.
void TestWindowPlacement::dragEndsOnTheReleaseCell()
{
    QTest::mousePress(canvas(), Qt::LeftButton, {}, onCanvas({100, 60}));
    pointerTo(onCanvas({300, 200}), Qt::LeftButton);
    QCOMPARE(tileGeometry().topLeft(), QPoint(288, 192)); // it follows the pointer
    pointerTo(QPoint(-30, -30), Qt::LeftButton); // past the left and top edges
    QCOMPARE(tileGeometry().topLeft(), QPoint(0, 0));
    pointerTo(onCanvas({250, 110}), Qt::LeftButton);
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, onCanvas({250, 110}));
    QCOMPARE(tileGeometry().topLeft(), QPoint(240, 96));
    QVERIFY(!QFile::exists(text("edPfadTileset"))); // a click never stamps
}

// A tile number is row * columns + column, counted from 0: 3 * 16 + 7 = 55. With 32-pixel tiles
// nearly the same point, 342, 184, lies in column 10 and row 5 of 24 columns, so the number is 5 *
// 24 + 10 = 130.
void TestWindowPlacement::pointerNamesTheCell()
{
    pointerTo(onCanvas({7 * 48 + 5, 3 * 48 + 40}));
    QCOMPARE(canvas()->toolTip(), QStringLiteral("Spalte 7, Zeile 3 – Kachel 55")); // 16 columns
    QCOMPARE(canvas()->accessibleDescription(), canvas()->toolTip());
    click("rb32");
    pointerTo(onCanvas({7 * 48 + 6, 3 * 48 + 40}));
    QCOMPARE(canvas()->toolTip(), QStringLiteral("Spalte 10, Zeile 5 – Kachel 130")); // 24 columns
}

// Zooming with Ctrl and the wheel has to keep the picture pixel under the pointer in place, which
// means the scroll bars must change along with the zoom. The large picture matters: without room
// to scroll, the view could not make up for the changed scale.
void TestWindowPlacement::wheelZoomsAboutThePointer()
{
    openTileset(writePicture(QStringLiteral("large.png"), pattern(1920, 1920))); // room to scroll
    QWidget *viewport = workArea()->viewport();
    // Turns a viewport position into a picture pixel: adding the scroll values gives the canvas
    // position, and the device pixel ratio divided by the zoom brings that back to picture pixels.
    auto pixelUnder = [&](QPointF at) {
        const QPointF onCanvas = at + QPointF(workArea()->horizontalScrollBar()->value(),
                                              workArea()->verticalScrollBar()->value());
        return onCanvas * canvas()->devicePixelRatioF() / workArea()->zoom();
    };
    const QPointF pointer(300.5, 200.5);
    // An angle delta of 120 is one notch of an ordinary wheel, so the zoom goes 1, 2, 3, 4 and
    // back to 3.
    for (const int delta : {120, 120, 120, -120}) {
        const QPointF before = pixelUnder(pointer);
        const qreal zoom = workArea()->zoom();
        QWheelEvent wheel(pointer, viewport->mapToGlobal(pointer), {}, QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QVERIFY(workArea()->zoom() != zoom);
        const QPointF after = pixelUnder(pointer);
        // One picture pixel of tolerance is needed because scroll bars hold whole numbers, so the
        // exact point cannot always be met.
        QVERIFY2(qAbs(after.x() - before.x()) <= 1 && qAbs(after.y() - before.y()) <= 1,
                 qPrintable(QStringLiteral("%1, %2 became %3, %4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    }
    QCOMPARE(workArea()->zoom(), 3.0); // 100 % up three steps, down one
}

// Ctrl + Plus and Minus keep the tile where it is on the screen while it is in view.
void TestWindowPlacement::keysZoomAboutTheTile()
{
    openTileset(writePicture(QStringLiteral("large.png"), pattern(1920, 1920)));
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    // Three moves each way put the tile at 144, 144, away from the corner, so a zoom that ignored
    // the tile would visibly shift it. At a device pixel ratio of 1 its centre goes from 168 to
    // 336 at 200 %, and scrolling has to take up those 168.
    for (int i = 0; i < 3; ++i) {
        click("btnRichtungRechts");
        click("btnRichtungRunter");
    }
    auto tileOnScreen = [&] {
        return QRectF(control<ImageView>("iBildLittle")->geometry()).center()
            - QPointF(workArea()->horizontalScrollBar()->value(), workArea()->verticalScrollBar()->value());
    };
    for (const char *action : {"Vergrößern", "Vergrößern", "Verkleinern"}) {
        const QPointF before = tileOnScreen();
        workAreaAction(QString::fromUtf8(action))->trigger();
        const QPointF after = tileOnScreen();
        QVERIFY2(qAbs(after.x() - before.x()) <= 1 && qAbs(after.y() - before.y()) <= 1,
                 qPrintable(QStringLiteral("%1, %2 became %3, %4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    }
    QCOMPARE(workArea()->zoom(), 2.0);
}

// Touchpads send many small deltas, which are added up until they make a full 120. Seven events of
// 15 give 105 and change nothing; the eighth reaches 120 and zooms one step.
void TestWindowPlacement::smallWheelDeltasMakeOneStep()
{
    QWidget *viewport = workArea()->viewport();
    auto swipe = [&](int events) {
        for (int i = 0; i < events; ++i) {
            QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 15),
                              Qt::NoButton, Qt::ControlModifier, Qt::ScrollUpdate, false);
            QApplication::sendEvent(viewport, &wheel);
        }
    };
    swipe(7);
    QCOMPARE(workArea()->zoom(), 1.0);
    swipe(1); // the eighth small delta completes one step
    QCOMPARE(workArea()->zoom(), 2.0);
    // 100 events add up to 1500, enough for 12 steps; the zoom stops at its largest value, 16, and
    // ignores the rest.
    swipe(100); // a long swipe climbs step by step, to the last
    QCOMPARE(workArea()->zoom(), 16.0);
    workAreaAction(QStringLiteral("Originalgröße"))->trigger();
    QCOMPARE(workArea()->zoom(), 1.0);
    // On many keyboards Plus is Shift and the equals key, so Ctrl and the equals key must zoom in
    // as well.
    QVERIFY(workAreaAction(QStringLiteral("Vergrößern"))->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Equal)));
    QCOMPARE(workAreaAction(QStringLiteral("Originalgröße"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
}

void TestWindowPlacement::gridToggles()
{
    QImage black(96, 96, QImage::Format_RGB32);
    black.fill(Qt::black);
    openTileset(writePicture(QStringLiteral("black.png"), black));
    // Column 48 is the first of the second cell column. Row 90 lies below the 48-pixel tile at the
    // top left, so on the black tileset only the grid can colour this point.
    auto onLine = [this] { // a point on the line between the first two columns, low down
        const QImage screen = canvas()->grab().toImage();
        return screen.pixel(48, 90);
    };
    QVERIFY(workArea()->gridShown());
    QVERIFY(onLine() != qRgb(0, 0, 0));
    QAction *grid = workAreaAction(QStringLiteral("Raster anzeigen"));
    QCOMPARE(grid->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    // Window shortcuts work only in the active window, so Ctrl + G would be lost without this
    // wait. The 60000 milliseconds are an upper limit; the call returns as soon as the window is
    // active.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    QTest::keyClick(m_window, Qt::Key_G, Qt::ControlModifier);
    QVERIFY(!workArea()->gridShown());
    QCOMPARE(onLine(), qRgb(0, 0, 0));
}

// 25 moves of 48 take the tile to 1200, far down a 1920-pixel tileset. The view must then have
// scrolled by itself until the whole tile, not just its corner, lies inside the viewport.
void TestWindowPlacement::moveScrollsTheTileIntoView()
{
    openTileset(writePicture(QStringLiteral("large.png"), pattern(1920, 1920)));
    for (int i = 0; i < 25; ++i)
        click("btnRichtungRunter");
    QCOMPARE(tileGeometry().top(), 1200);
    const QRect tileOnScreen(control<QWidget>("iBildLittle")->mapTo(workArea()->viewport(), QPoint(0, 0)),
                             control<QWidget>("iBildLittle")->size());
    QVERIFY(workArea()->verticalScrollBar()->value() > 0);
    QVERIFY(workArea()->viewport()->rect().contains(tileOnScreen));
}

// Numbers count whole cells of the picture, not of the control. After "Neu" the cell 2, 1 is 1 *
// 12 + 2 = 14, and column 13 starts at 624, beyond the 576-pixel picture but still on the control.
// At 432 pixels and tiles of 32, column 13 starts at 416 and is cut off, so a row counts 13 tiles
// and the second one starts with number 13.
void TestWindowPlacement::tileNumbersCountWholeCellsOfThePicture_data()
{
    QTest::addColumn<QSize>("opened");     // a tileset opened at 48 pixels; empty: "Neu" at the start counts
    QTest::addColumn<bool>("smallTiles");  // then switched to 32 pixels
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<QString>("tooltip");

    // "Neu" leaves the control 768 x 576 while the picture becomes 576 x 768, 12 columns.
    QTest::newRow("after Neu") << QSize() << false << QPoint(2, 1) << "Spalte 2, Zeile 1 – Kachel 14";
    QTest::newRow("control outside the picture") << QSize() << false << QPoint(13, 0)
                                                 << "Spalte 13, Zeile 0 – außerhalb des Bildes";
    // 9 x 7 cells of 48 are 13.5 x 10.5 cells of 32.
    QTest::newRow("partial column") << QSize(432, 336) << true << QPoint(13, 0)
                                    << "Spalte 13, Zeile 0 – keine ganze Kachel";
    QTest::newRow("partial row") << QSize(432, 336) << true << QPoint(0, 10) << "Spalte 0, Zeile 10 – keine ganze Kachel";
    QTest::newRow("next row") << QSize(432, 336) << true << QPoint(0, 1) << "Spalte 0, Zeile 1 – Kachel 13";
}

void TestWindowPlacement::tileNumbersCountWholeCellsOfThePicture()
{
    QFETCH(QSize, opened);
    QFETCH(bool, smallTiles);
    QFETCH(QPoint, cell);
    QFETCH(QString, tooltip);
    if (opened.isEmpty()) {
        m_window->chosenFiles = {m_dir.filePath(QStringLiteral("new.png"))};
        click("btnTilesetNeu");
    } else {
        control<QLineEdit>("edX")->setText(QStringLiteral("1"));
        control<QLineEdit>("edY")->setText(QStringLiteral("1"));
        openTileset(writePicture(QStringLiteral("odd.png"), pattern(opened.width(), opened.height())));
    }
    if (smallTiles)
        click("rb32");
    const int size = m_window->tileSize();
    // Two pixels into the cell, so that rounding at a fractional screen scale cannot move the
    // pointer into the neighbouring cell.
    pointerTo(onCanvas(QPointF(cell.x() * size + 2, cell.y() * size + 2)));
    QCOMPARE(canvas()->toolTip(), tooltip);
}

// At every zoom and screen scale the grid line lies on the first screen column and row of
// the tile drawn on that cell, not beside it.
void TestWindowPlacement::gridLinesMeetTheTile()
{
    QImage black(1200, 1200, QImage::Format_RGB32); // room to scroll
    black.fill(Qt::black);
    openTileset(writePicture(QStringLiteral("black.png"), black));
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    loadTile(writePicture(QStringLiteral("red.png"), red));
    QAction *grid = workAreaAction(QStringLiteral("Raster anzeigen"));
    for (const char *size : {"rb48", "rb32"}) {
        click(size);
        const int step = m_window->tileSize();
        // Clicking exactly on a cell's corner must choose that cell and not the one before it, as
        // the comparison below checks.
        for (const QPoint cell : {QPoint(1, 1), QPoint(2, 1), QPoint(1, 3)}) {
            QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(cell) * step));
            QCOMPARE(tileGeometry().topLeft(), cell * step);
            pointerTo(QPoint(-30, -30)); // no cell outlined
            for (const qreal zoom : {1.0, 2.0, 3.0, 4.0, 8.0}) {
                zoomTo(zoom);
                // Scrolled by an odd amount, which is no whole screen pixel at a fractional scale.
                workArea()->horizontalScrollBar()->setValue(1);
                workArea()->verticalScrollBar()->setValue(1);
                grid->setChecked(false);
                const QImage bare = workArea()->viewport()->grab().toImage();
                grid->setChecked(true);
                const QImage lined = workArea()->viewport()->grab().toImage();
                // The tile's first red screen column and row, along lines through its middle.
                const QPoint middle = ((QPointF(cell) * step + QPointF(16, 16)) * zoom).toPoint() - QPoint(2, 2);
                if (middle.x() >= bare.width() - 4 || middle.y() >= bare.height() - 4)
                    continue; // not in view
                // With the grid off and a black tileset, the first red pixel along this row is the
                // tile's left edge as it is really drawn, whatever rounding the screen scale
                // brought.
                int left = 0;
                while (left < bare.width() && bare.pixel(left, middle.y()) != qRgb(255, 0, 0))
                    ++left;
                int top = 0;
                while (top < bare.height() && bare.pixel(middle.x(), top) != qRgb(255, 0, 0))
                    ++top;
                const QString where = QStringLiteral("%1 pixels, cell %2, %3, zoom %4, tile from %5, %6")
                                          .arg(step).arg(cell.x()).arg(cell.y()).arg(zoom).arg(left).arg(top);
                QVERIFY2(left < bare.width() && top < bare.height(), qPrintable(where));
                // Dashes of dark and light: along the edge, some pixel differs from the bare tile.
                auto lineAt = [&](bool vertical, int at) {
                    // The walk starts one pixel past the corner, because the crossing grid line
                    // would otherwise count as a difference on the column or row beside the tile
                    // too. Its length of 24 * zoom ends before the next grid line, at least 32 *
                    // zoom away, and still covers several dashes.
                    for (int i = 0; i < int(24 * zoom); ++i) {
                        const QPoint p = vertical ? QPoint(at, top + 1 + i) : QPoint(left + 1 + i, at);
                        if (lined.pixel(p) != bare.pixel(p))
                            return true;
                    }
                    return false;
                };
                // The line must be on the tile's first column and absent from the one before it;
                // testing only the first half would accept a line that is too thick or doubled.
                QVERIFY2(lineAt(true, left) && !lineAt(true, left - 1), qPrintable(where));
                QVERIFY2(lineAt(false, top) && !lineAt(false, top - 1), qPrintable(where));
            }
            // Back to 100 %, so that the click on the next cell starts under the same conditions
            // as the first.
            zoomTo(1);
        }
    }
}

// The canvas keeps its size when a smaller tileset is opened inside the view: what the
// old grid covered must be painted again, or its lines stay on screen.
void TestWindowPlacement::smallerTilesetLeavesNoOldGrid()
{
    QImage black(480, 480, QImage::Format_RGB32);
    black.fill(Qt::black);
    openTileset(writePicture(QStringLiteral("large.png"), black));
    QWidget *overlay = control<QWidget>("gridOverlay");
    struct PaintedRegion : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Regions are added up over several paint events, since one update may arrive in
            // pieces.
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            // Returning false passes the event on, so the overlay still paints as usual while it
            // is being watched.
            return false;
        }
    } watcher;
    // Paints still waiting from the large tileset are handled before the filter is installed;
    // recorded later, they would cover the old lines and the check would pass without any
    // repainting.
    QApplication::processEvents();
    overlay->installEventFilter(&watcher);
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    openTileset(writePicture(QStringLiteral("small.png"), black.copy(0, 0, 96, 96)));
    QApplication::processEvents();
    // The closing lines lie just past the old tileset's right and bottom edges.
    for (const QPointF closing : {QPointF(480.5, 200.5), QPointF(200.5, 480.5)}) {
        const QPoint at = (closing / overlay->devicePixelRatioF()).toPoint();
        QVERIFY2(watcher.painted.contains(at), qPrintable(QStringLiteral("%1, %2 was not painted again").arg(at.x()).arg(at.y())));
    }
}

void TestWindowPlacement::anyTileSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fromMenu"); // else typed into "Andere …"
    for (const int size : {8, 16, 24, 64, 128})
        QTest::addRow("%d", size) << size << true;
    // 100 has no menu entry of its own and goes through "Andere …". The sizes 32 and 48 are left
    // out of these rows because the test expects neither radio button to be checked.
    QTest::newRow("100, typed") << 100 << false;
}

// Every size of the "Kachelgröße" menu, or one typed in: "Neu", the moves and the stamp
// follow it, and neither radio button stands for it until one is clicked.
void TestWindowPlacement::anyTileSize()
{
    QFETCH(int, size);
    QFETCH(bool, fromMenu);
    QMenu *sizes = workAreaAction(QStringLiteral("Kachelgröße"))->menu();
    QVERIFY(sizes);
    QAction *chosen = nullptr;
    for (QAction *action : sizes->actions())
        if (action->text() == (fromMenu ? QStringLiteral("%1 Pixel").arg(size) : QStringLiteral("Andere …")))
            chosen = action;
    QVERIFY(chosen);
    // Has to be set before the trigger, since the new tile size is checked directly after it.
    m_window->typedTileSize = size;
    chosen->trigger();
    QCOMPARE(m_window->tileSize(), size);
    QVERIFY(!control<QRadioButton>("rb32")->isChecked() && !control<QRadioButton>("rb48")->isChecked());

    control<QLineEdit>("edX")->setText(QStringLiteral("2"));
    control<QLineEdit>("edY")->setText(QStringLiteral("3"));
    const QString path = m_dir.filePath(QStringLiteral("sized%1.png").arg(size));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    // edX holds the rows and edY the columns, so 2 and 3 give a picture 3 tiles wide and 2 high:
    // 300 x 200 for a size of 100.
    QCOMPARE(tilesetPicture().size(), QSize(3, 2) * size);
    if (canvas()->devicePixelRatioF() == 1) { // at 100 % a screen pixel is a picture pixel
        // The grid draws a line at every cell's edge, none through a cell's middle.
        pointerTo(QPoint(-30, -30));
        QAction *grid = workAreaAction(QStringLiteral("Raster anzeigen"));
        grid->setChecked(false);
        const QImage bare = workArea()->viewport()->grab().toImage();
        grid->setChecked(true);
        const QImage lined = workArea()->viewport()->grab().toImage();
        // Looked for in the first row of cells, away from the lines along its top and bottom.
        auto lineNear = [&](int x) {
            for (int column = qMax(0, x - 1); column <= x; ++column)
                for (int y = 2; y < size - 2; ++y)
                    if (lined.pixel(column, y) != bare.pixel(column, y))
                        return true;
            return false;
        };
        for (int k = 1; k <= 2; ++k) {
            QVERIFY2(lineNear(k * size), qPrintable(QStringLiteral("no line at %1").arg(k * size)));
            QVERIFY2(!lineNear(k * size - size / 2), qPrintable(QStringLiteral("a line at %1").arg(k * size - size / 2)));
        }
    }
    QImage tile(size, size, QImage::Format_ARGB32);
    tile.fill(0xffff0000);
    loadTile(writePicture(QStringLiteral("tile%1.png").arg(size), tile));
    click("btnRichtungRechts");
    click("btnRichtungRunter");
    QCOMPARE(tileGeometry().topLeft(), QPoint(size, size));
    click("btnTilesetSave");
    const QImage written = picture::load(path);
    // The stamp covers the cell that starts at size, size and nothing before it: the pixel
    // diagonally above its corner is still 0, the transparent fill of a new tileset. The suffix u
    // makes the literals unsigned like QRgb, as QCOMPARE needs both sides to have one type.
    QCOMPARE(written.pixel(size, size), 0xffff0000u);
    QCOMPARE(written.pixel(size - 1, size - 1), 0u);

    click("rb32");
    QCOMPARE(m_window->tileSize(), 32);
    QVERIFY(control<QRadioButton>("rb32")->isChecked());
    // The menu follows the radio button: "32 Pixel" is the one entry checked, so the size chosen
    // earlier must have lost its mark.
    for (QAction *action : sizes->actions())
        QCOMPARE(action->isChecked(), action->text() == QStringLiteral("32 Pixel"));
}

// A Tiled file beside the picture that describes it sets the tile size as it is opened.
void TestWindowPlacement::tiledFileGivesTheTileSize()
{
    const QString path = writePicture(QStringLiteral("sixteen.png"), pattern(64, 32));
    // The Tiled file has to exist before the picture is opened, as it is read at that moment. It
    // describes 64 / 16 = 4 columns and 32 / 16 = 2 rows, 8 tiles in all.
    writeFile(m_dir.filePath(QStringLiteral("sixteen.tsx")),
              "<?xml version=\"1.0\"?>\n<tileset name=\"s\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"8\" "
              "columns=\"4\">\n <image source=\"sixteen.png\" width=\"64\" height=\"32\"/>\n</tileset>\n");
    // Both fields start at 1, so the 2 rows and 4 columns found below can only have been written
    // by opening the tileset.
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    openTileset(path);
    QCOMPARE(m_window->tileSize(), 16);
    QCOMPARE(text("edX"), QStringLiteral("2"));
    QCOMPARE(text("edY"), QStringLiteral("4"));
    QVERIFY(control<QLineEdit>("edPfadTileset")->toolTip().contains(QStringLiteral("16 Pixel")));
    QCOMPARE(tilesetPicture().size(), QSize(64, 32));
}

// The class is declared in a source file, so the meta-object code that Qt generates for it has to
// be included at the end, after the declaration it refers to.
QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
