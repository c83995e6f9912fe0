/*
 * Drives the window with clicks, drags and shortcuts, then compares the picture in memory, the
 * picture file and neighbouring files with expectations built from the same source pixels. Qt Test
 * calls init and cleanup around each test function and each data row, so no row sees the files or
 * history of another. The two `_data` slots fill the tables that the slots of the same name read
 * with QFETCH. Every test ends by going back: through undo, through redo, or by loading the tile
 * file again.
 */
#include "windowtest.h"

// Taking cells, swapping and moving them, mirroring and turning the tile.
class TestWindowRearranging : public WindowTest
{
    Q_OBJECT

private slots:
    void init() { initWindow(); }
    void cleanup() { cleanupWindow(); }
    void rearrangeInsideTheTileset_data();
    void rearrangeInsideTheTileset();
    void mirrorAndTurnTheTile_data();
    void mirrorAndTurnTheTile();
    void swapRewritesAMapBeside();
};

void TestWindowRearranging::rearrangeInsideTheTileset_data()
{
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QString>("operation");
    // Two sizes, two pixel formats and five operations give 20 rows. The words of an operation are
    // also searched for in the test, so renaming one here can send it into another branch there.
    for (const int size : {32, 48})
        for (const bool alpha : {true, false})
            for (const char *operation : {"swap", "move", "take and stamp", "take by Ctrl and stamp",
                                          "take by middle click and stamp"})
                QTest::addRow("%s, %d pixels, %s", operation, size, alpha ? "with alpha" : "without alpha")
                    << size << alpha << QString::fromLatin1(operation);
}

// Swaps, moves and taken cells keep every pixel value, alpha 0 colours included, and each
// is one step that undo takes back to the same file bytes.
void TestWindowRearranging::rearrangeInsideTheTileset()
{
    QFETCH(int, tileSize);
    QFETCH(bool, alpha);
    QFETCH(QString, operation);
    // The 48 pixel rows rely on the size the window starts with, so only the 32 pixel rows press a
    // size button.
    if (tileSize == 32)
        click("rb32");
    // An opened picture is grown to the row and column counts when it is smaller. With both at 1
    // the 4 by 3 cells stay as they are, which the comparison with the original right after
    // opening needs.
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    const QImage original = busyPicture(4 * tileSize, 3 * tileSize, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QString path = m_dir.filePath(QStringLiteral("cells.png"));
    picture::save(original, path);
    const QByteArray before = fileBytes(path);
    openTileset(path);
    COMPARE_PICTURES(tilesetPicture(), original);

    // At 32 pixels `from` covers x 32 to 63 and y 0 to 31, and `to` covers x 64 to 95 and y 32 to
    // 63. The two cells never overlap, so the order in which they are written below does not
    // matter.
    const QRect from(QPoint(1, 0) * tileSize, QSize(tileSize, tileSize));
    const QRect to(QPoint(2, 1) * tileSize, QSize(tileSize, tileSize));
    QImage expected = original;
    // Copies raw pixel values one at a time. Painting would blend by alpha and lose the colour
    // under alpha 0, which these rows have to see preserved.
    auto put = [&](const QImage &pixels, QPoint at) {
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                expected.setPixel(at + QPoint(x, y), pixels.pixel(x, y));
    };
    if (operation.startsWith(QLatin1String("take"))) {
        // Alt + click, and the gestures no window manager takes for itself.
        if (operation.contains(QLatin1String("middle")))
            QTest::mouseClick(canvas(), Qt::MiddleButton, {}, onCanvas(from.center()));
        else
            QTest::mouseClick(canvas(), Qt::LeftButton,
                              operation.contains(QLatin1String("Ctrl")) ? Qt::ControlModifier : Qt::AltModifier,
                              onCanvas(from.center()));
        // A taken tile is named by the tileset's path with the cell's column and row after the
        // hash sign, here column 1, row 0.
        QCOMPARE(text("edPfadLittle"), path + QStringLiteral("#1,0"));
        COMPARE_PICTURES(control<ImageView>("iBildLittle")->picture(), original.copy(from));
        QCOMPARE(tileGeometry(), from);
        COMPARE_PICTURES(tilesetPicture(), original); // taking changes nothing
        QCOMPARE(fileBytes(path), before);
        // Over its own cell the tile lets the tileset show through, so a later swap shows.
        QCOMPARE(control<ImageView>("iBildLittle")->opacity(), 0.5);
        // The first step leaves the tile's own cell, so it turns opaque again. One step right and
        // one down lead from cell 1,0 to 2,1, the cell that `to` describes.
        click("btnRichtungRechts");
        QCOMPARE(control<ImageView>("iBildLittle")->opacity(), 1.0);
        click("btnRichtungRunter");
        click("btnTilesetSave");
        // A taken tile reaches the picture by being stamped, so the expectation goes through
        // picture::stamp. Swaps and moves are checked as plain pixel copies with `put` instead.
        picture::stamp(expected, original.copy(from), to);
    } else {
        const bool move = operation == QLatin1String("move");
        // Shift alone swaps the two cells; Shift with Ctrl moves the first onto the second and
        // leaves the first empty.
        const Qt::KeyboardModifiers keys = move ? Qt::ShiftModifier | Qt::ControlModifier : Qt::ShiftModifier;
        QTest::mousePress(canvas(), Qt::LeftButton, keys, onCanvas(from.center()));
        // QTest::mouseMove accepts neither buttons nor modifiers, so the move event is built by
        // hand with the left button held and the same keys as the press and release.
        QMouseEvent drag(QEvent::MouseMove, onCanvas(to.center()), canvas()->mapToGlobal(onCanvas(to.center())),
                         Qt::NoButton, Qt::LeftButton, keys);
        QApplication::sendEvent(canvas(), &drag);
        QTest::mouseRelease(canvas(), Qt::LeftButton, keys, onCanvas(to.center()));
        idle();
        QImage cleared(from.size(), original.format());
        // An emptied cell holds value 0 where the picture has alpha and opaque black where it has
        // none.
        cleared.fill(alpha ? 0u : 0xff000000u);
        put(move ? cleared : original.copy(to), from.topLeft());
        put(original.copy(from), to.topLeft());
    }
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    COMPARE_PICTURES(tilesetPicture(), expected);
    COMPARE_PICTURES(picture::load(path), expected);

    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(fileBytes(path), before);
    COMPARE_PICTURES(tilesetPicture(), original);
    // Undo being disabled after one use shows that the whole operation was a single entry, not one
    // entry for each of the two cells.
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
}

void TestWindowRearranging::mirrorAndTurnTheTile_data()
{
    // The command texts serve twice: they find the menu action, and the test looks for "drehen"
    // and "waagrecht" in them to choose the expected pixels. A reworded menu entry has to keep
    // those words or the test must change with it.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("mirror horizontally") << "Kachel waagrecht spiegeln" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H);
    QTest::newRow("mirror vertically") << "Kachel senkrecht spiegeln" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V);
    QTest::newRow("turn right") << "Kachel nach rechts drehen" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
}

// The tile changes in memory only, exactly, alpha 0 colours included; a tile that is not
// square swaps its sides; "Save" stamps the changed pixels; loading it again starts anew.
void TestWindowRearranging::mirrorAndTurnTheTile()
{
    QFETCH(QString, command);
    QFETCH(QKeySequence, keys);
    const QImage tile = busyPicture(32, 16, QImage::Format_ARGB32);
    const QString tilePath = m_dir.filePath(QStringLiteral("tile.png"));
    picture::save(tile, tilePath);
    const QByteArray tileBytes = fileBytes(tilePath);
    m_window->chosenFiles = {m_dir.filePath(QStringLiteral("set.png"))};
    click("btnTilesetNeu");
    loadTile(tilePath);
    QCOMPARE(workAreaAction(command)->shortcut(), keys);
    m_window->activateWindow();
    // Qt delivers shortcuts only in an active window, so the key sequence must wait for
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    control<QLineEdit>("edX")->setFocus(); // the keys work while a count field has the focus
    QTest::keySequence(control<QLineEdit>("edX"), keys);

    const bool turn = command.contains(QStringLiteral("drehen"));
    QImage expected(turn ? tile.size().transposed() : tile.size(), tile.format());
    // For a turn to the right, target x,y comes from source y, height - 1 - x. The 32 by 16 tile
    // becomes 16 by 32: target 15,0 reads source 0,0, so the top left corner ends at the top
    // right.
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            expected.setPixel(x, y, turn ? tile.pixel(y, tile.height() - 1 - x)
                                  : command.contains(QStringLiteral("waagrecht")) ? tile.pixel(tile.width() - 1 - x, y)
                                                                                   : tile.pixel(x, tile.height() - 1 - y));
    COMPARE_PICTURES(control<ImageView>("iBildLittle")->picture(), expected);
    QCOMPARE(tileGeometry(), QRect(QPoint(0, 0), expected.size()));
    // The count is still 16, so the shortcut neither typed into the focused field nor changed the
    // number of rows.
    QCOMPARE(text("edX"), QStringLiteral("16"));
    QCOMPARE(fileBytes(tilePath), tileBytes); // never written
    click("btnTilesetSave");
    // A new tileset at the starting counts has 12 columns and 16 rows of 48 pixels, hence 576 by
    // 768, all clear.
    QImage stamped(576, 768, QImage::Format_ARGB32);
    stamped.fill(0);
    picture::stamp(stamped, expected, QRect(QPoint(0, 0), expected.size()));
    COMPARE_PICTURES(tilesetPicture(), stamped);
    loadTile(tilePath);
    COMPARE_PICTURES(control<ImageView>("iBildLittle")->picture(), tile);
}

// A map beside the tileset follows a swap: its numbers of the two cells change places, and a
// passing note says so.
void TestWindowRearranging::swapRewritesAMapBeside()
{
    click("rb32");
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    const QString path = m_dir.filePath(QStringLiteral("cells.png"));
    picture::save(busyPicture(128, 96, QImage::Format_ARGB32), path);
    writeFile(m_dir.filePath(QStringLiteral("cells.tsx")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.8\" name=\"cells\" tilewidth=\"32\" "
              "tileheight=\"32\" tilecount=\"12\" columns=\"4\">\n <image source=\"cells.png\" width=\"128\" height=\"96\"/>\n"
              "</tileset>\n");
    // With firstgid 1 and four columns, a cell's number is 1 + row * 4 + column. Cell 1,0 is
    // therefore 2 and cell 2,1 is 7, the first two entries of the layer. The map reaches the
    // picture through cells.tsx.
    const QByteArray map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" orientation=\"orthogonal\" "
                           "renderorder=\"right-down\" width=\"4\" height=\"1\" tilewidth=\"32\" tileheight=\"32\" infinite=\"0\" "
                           "nextlayerid=\"2\" nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"cells.tsx\"/>\n"
                           " <layer id=\"1\" name=\"A\" width=\"4\" height=\"1\">\n  <data encoding=\"csv\">\n2,7,1,3\n</data>\n"
                           " </layer>\n</map>\n";
    const QString mapPath = m_dir.filePath(QStringLiteral("map.tmx"));
    writeFile(mapPath, map);
    openTileset(path);

    const QPoint from = QPoint(1, 0) * 32 + QPoint(16, 16), to = QPoint(2, 1) * 32 + QPoint(16, 16);
    QTest::mousePress(canvas(), Qt::LeftButton, Qt::ShiftModifier, onCanvas(from));
    QMouseEvent drag(QEvent::MouseMove, onCanvas(to), canvas()->mapToGlobal(onCanvas(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::ShiftModifier);
    QApplication::sendEvent(canvas(), &drag);
    QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::ShiftModifier, onCanvas(to));
    idle();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    // Comparing the whole file, not just the numbers, also requires the rest of the map's text to
    // stay untouched.
    QCOMPARE(fileBytes(mapPath), QByteArray(map).replace("2,7,1,3", "7,2,1,3"));
    QCOMPARE(QToolTip::text(), QStringLiteral("Karte „map.tmx“ angepasst: 2 Kacheln"));

    // Undo gives the map back with the picture, byte for byte, and redo the swapped one.
    const QByteArray swapped = fileBytes(mapPath);
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    idle();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    QCOMPARE(fileBytes(mapPath), map);
    workAreaAction(QStringLiteral("Wiederholen"))->trigger();
    idle();
    QCOMPARE(fileBytes(mapPath), swapped);
}

// The test class is declared in a .cpp file, so its moc output has to be included after it;
// without that the Q_OBJECT members would have no definition.
QTEST_MAIN(TestWindowRearranging)
#include "tst_window_rearranging.moc"
