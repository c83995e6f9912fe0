/*
 * Drives the window through its own buttons, fields and menu actions, then reads back texts,
 * pictures, enabled states and messages. A test first puts the answers that dialogs and questions
 * will get on m_window (chosenFiles, answer, answers, stopWork), then makes the click that asks
 * for them, so the order of those two steps matters. Messages to the user gather in m_reports,
 * while progress steps gather in m_window->reports. Two tests call Qt's real dialogs instead;
 * those calls block, so their key presses are queued on a zero timer beforehand.
 */
#include "windowtest.h"

// The window as it starts and lays out, opening a tileset, "Neu", and the dialogs.
class TestWindowStart : public WindowTest
{
    Q_OBJECT

private slots:
    // QtTest calls init() before each test function and each data row and cleanup() after it, also
    // when the test failed, so settings made on m_window need no undoing inside a test.
    void init() { initWindow(); }
    void cleanup() { cleanupWindow(); }
    void startState();
    void commandsExplainAndWaitForATileset();
    // QtTest pairs a slot with its rows by the _data suffix: open_data() fills the table, then
    // open() runs once per row. Renaming one of the two without the other separates them.
    void open_data();
    void open();
    void failedOpenKeepsTheTileset();
    void newTileset_data();
    void newTileset();
    void newTilesetAsksBeforeCreating();
    void idleWindowDoesNotSpin();
    void picturesKeepTheirPixelSize();
    void layoutMatchesTheDesign();
    void countsAndCaptionsAreShownWhole();
    void keyboardReachesEveryControl();
    void saveDialogShowsTheDescription();
    void decliningToCreateLeadsBackToTheDialog();
    void countsAreWrittenOnlyWhenRaised();
    void emptyTilesetKeepsItsPixelFormat();
    void argumentsAreIgnored();
    void acceptedDialogClosesItsCompletion();
    void enterInAQuestionKeepsTheFile();
    void openReportsProgressAndCanStop();
    void quickWorkShowsNoProgressDialog();
    void lateStopStillHolds();
    void openDialogKeepsAPlaceForEachUse();
};

// Pins the state that the other tests start from: tile size 48, counts 16 and 12, no paths, and
// the tile in the top left cell.
void TestWindowStart::startState()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("HauptForm"));
    QVERIFY(control<QRadioButton>("rb48")->isChecked());
    QCOMPARE(m_window->tileSize(), 48);
    QCOMPARE(text("edX"), QStringLiteral("16"));
    QCOMPARE(text("edY"), QStringLiteral("12"));
    QVERIFY(text("edPfadTileset").isEmpty());
    QVERIFY(text("edPfadLittle").isEmpty());
    QVERIFY(!control<QLineEdit>("edPfadTileset")->isEnabled());
    // At 48 pixels a tile, 768 × 576 is 16 × 12 cells. This is the control's size before any
    // picture is open; a tileset made from the same counts is 576 × 768, as newTileset() shows.
    QCOMPARE(control<ImageView>("iBildTileset")->pixelGeometry(), QRect(0, 0, 768, 576));
    QCOMPARE(tileGeometry(), QRect(0, 0, 48, 48));

    // Captions and button names are matched by index, so both lists must keep the same order and
    // length as the loop's bound of 5.
    const QStringList captions{"^", "v", "<", ">", "Save"};
    const char *buttons[] = {"btnRichtungHoch", "btnRichtungRunter", "btnRichtungLinks", "btnRichtungRechts",
                             "btnTilesetSave"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(control<QToolButton>(buttons[i])->text(), captions[i]);
    // The tile sits at 0,0, so up and left would leave the tileset and must be off, while right
    // and down have room.
    QVERIFY(!enabled("aBildHoch"));
    QVERIFY(!enabled("aBildLinks"));
    QVERIFY(enabled("aBildRechts"));
    QVERIFY(enabled("aBildRunter"));
    // Saving needs a tile, and none is loaded yet. The action and its button are checked
    // separately because the button must follow the action's state.
    QVERIFY(!enabled("aTilesetSave"));
    QVERIFY(!control<QToolButton>("btnTilesetSave")->isEnabled());

    // Each widget of the window needs a name for screen readers. Widgets whose names begin with
    // qt_ are Qt's own inner parts, and dialogs are children of the window as objects but have
    // their own window(), so they and their contents are left out.
    for (const QWidget *widget : m_window->findChildren<QWidget *>()) {
        if (!widget->objectName().startsWith(QLatin1String("qt_")) && !qobject_cast<const QDialog *>(widget)
            && !qobject_cast<const QDialog *>(widget->window()))
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }
}

// Every button and field says what it does (with its key); before a tileset is open the
// work area says how to begin, and what needs a tileset or a tray waits for one; files the
// commands make are named.
void TestWindowStart::commandsExplainAndWaitForATileset()
{
    for (QWidget *control : m_window->findChildren<QWidget *>())
        if ((qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)) && control->isVisible())
            QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));
    QCOMPARE(control<QAction>("aBildRechts")->toolTip(), QStringLiteral("Kachel eine Zelle nach rechts (Alt+Right)"));
    // Separators and hidden actions may have no text; a visible action without one would show as a
    // blank line in the menu.
    for (QAction *action : workArea()->actions())
        QVERIFY2(action->isSeparator() || !action->isVisible() || !action->text().isEmpty(), "an empty menu line");
    QVERIFY2(workArea()->hint().contains(QStringLiteral("Rechtsklick")), qPrintable(workArea()->hint()));
    // The order matters: the first four entries need just an open tileset, while the last one also
    // needs tiles in the tray. The mid(0, 4) below relies on that.
    const QStringList needATileset{QStringLiteral("Tiled-Tileset"), QStringLiteral("Godot-TileSet"),
                                   QStringLiteral("Für Spiel-Engine"), QStringLiteral("Doppelte Kacheln"),
                                   QStringLiteral("Vorrat ab hier")};
    const QStringList needTrayTiles{QStringLiteral("Aus dem Vorrat"), QStringLiteral("Vorrat leeren")};
    for (const QString &command : needATileset + needTrayTiles)
        QVERIFY2(!workAreaAction(command)->isEnabled(), qPrintable(command));

    // The size has to be set before the action is triggered, since the action asks for it at that
    // moment. Afterwards both the tooltip of "rb32" and the hint must name 16 pixels, so the user
    // can see a size that has no button of its own.
    m_window->typedTileSize = 16; // a size neither button offers
    workAreaAction(QStringLiteral("Kachelgröße"))->menu()->actions().last()->trigger();
    QVERIFY2(control<QRadioButton>("rb32")->toolTip().contains(QStringLiteral("16 Pixel")), qPrintable(control<QRadioButton>("rb32")->toolTip()));
    QVERIFY2(workArea()->hint().contains(QStringLiteral("16 Pixel")), qPrintable(workArea()->hint()));

    const QString path = writePicture(QStringLiteral("set.png"), pattern(64, 64));
    openTileset(path);
    // The hint tells how to begin, so it must vanish as soon as a tileset is open.
    QVERIFY(workArea()->hint().isEmpty());
    for (const QString &command : needATileset.mid(0, 4))
        QVERIFY2(workAreaAction(command)->isEnabled(), qPrintable(command));
    // This is the name the Tiled command gets from its file dialog. The Godot command below is
    // given no name here, yet its message must name "set.tres".
    m_window->chosenFiles = {m_dir.filePath(QStringLiteral("set.tsx"))};
    workAreaAction(QStringLiteral("Tiled-Tileset"))->trigger();
    QVERIFY2(QToolTip::text().contains(QStringLiteral("„set.tsx“ angelegt")), qPrintable(QToolTip::text()));
    workAreaAction(QStringLiteral("Godot-TileSet"))->trigger();
    QVERIFY2(QToolTip::text().contains(QStringLiteral("„set.tres“ angelegt")), qPrintable(QToolTip::text()));
    // The tooltips carry the good news; a message in m_reports here would mean that one of the two
    // exports had failed.
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));

    m_window->addToTray({writePicture(QStringLiteral("t.png"), pattern(16, 16))});
    // The tray's tiles must be read to the end first, otherwise the checks below could run before
    // the commands are switched on.
    tray()->tiles()->finishReading();
    for (const QString &command : needTrayTiles + QStringList{QStringLiteral("Vorrat ab hier")})
        QVERIFY2(workAreaAction(command)->isEnabled(), qPrintable(command));
}

// The expected counts follow one pattern: the larger of the entered count and the whole tiles in
// the picture, plus one if a partial tile is left over. The tileset is then columns × tile size
// wide and rows × tile size high.
void TestWindowStart::open_data()
{
    QTest::addColumn<bool>("smallTiles");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("newRows");
    QTest::addColumn<QString>("newColumns");
    QTest::addColumn<QSize>("tileset");

    // 100 pixels are 2 whole tiles and 4 pixels, so columns become max(12, 2) + 1 = 13; 130 pixels
    // leave 34, so rows become max(16, 2) + 1 = 17. That gives 13 × 48 = 624 by 17 × 48 = 816. The
    // extra tile is added although the old counts would already have covered the picture.
    QTest::newRow("partial tiles grow both counts")
        << false << "16" << "12" << QSize(100, 130) << "17" << "13" << QSize(624, 816);
    // 960 / 48 = 20 columns exceed the entered 12, while 480 / 48 = 10 rows stay below 16, so just
    // one count grows.
    QTest::newRow("wide picture") << false << "16" << "12" << QSize(960, 480) << "16" << "20" << QSize(960, 768);
    QTest::newRow("one tile grows to the counts")
        << false << "16" << "12" << QSize(48, 48) << "16" << "12" << QSize(576, 768);
    // At 32 pixels the picture is exactly 3 × 2 tiles, so nothing is padded and the tileset keeps
    // the picture's size.
    QTest::newRow("32-pixel tiles") << true << "2" << "2" << QSize(96, 64) << "2" << "3" << QSize(96, 64);
    // With rows read as 0 the picture alone decides: 100 pixels are 2 whole tiles and a rest,
    // giving 3 rows and a height of 3 × 48 = 144.
    QTest::newRow("letters read as 0") << false << "ab" << "12" << QSize(48, 100) << "3" << "12" << QSize(576, 144);
}

// Opens one picture per row of the table and compares the whole result pixel by pixel, including
// the area the picture does not cover.
void TestWindowStart::open()
{
    QFETCH(bool, smallTiles);
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QSize, picture);
    QFETCH(QString, newRows);
    QFETCH(QString, newColumns);
    QFETCH(QSize, tileset);

    // The tile size must be chosen before opening, because the counts are worked out from it
    // during the open.
    if (smallTiles)
        click("rb32");
    // "edX" holds the rows and "edY" the columns, so "edX" decides the height of the tileset and
    // "edY" its width.
    control<QLineEdit>("edX")->setText(rows);
    control<QLineEdit>("edY")->setText(columns);
    const QImage original = pattern(picture.width(), picture.height());
    const QString path = writePicture(QStringLiteral("tileset.png"), original);
    openTileset(path);

    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    QCOMPARE(text("edPfadTileset"), path);
    QCOMPARE(text("edX"), newRows);
    QCOMPARE(text("edY"), newColumns);
    // Opening resizes the control to the tileset, unlike "Neu", which leaves it alone.
    QCOMPARE(control<ImageView>("iBildTileset")->pixelGeometry(), QRect(QPoint(0, 0), tileset));
    // The picture belongs in the top left corner at its own size, unscaled, and the padding to the
    // right and below is black.
    QImage expected(tileset, QImage::Format_RGB32);
    expected.fill(Qt::black);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            expected.setPixel(x, y, original.pixel(x, y));
    COMPARE_PICTURES(tilesetPicture(), expected);
}

// A failed open must change nothing but report once: path, count and picture are all compared with
// their state after the good open.
void TestWindowStart::failedOpenKeepsTheTileset()
{
    const QString good = writePicture(QStringLiteral("good.png"), pattern(96, 96));
    openTileset(good);
    const QImage before = tilesetPicture();
    const QString damaged = m_dir.filePath(QStringLiteral("damaged.png"));
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file begins with the PNG signature and then breaks off into plain text, so it looks like
    // a PNG by its first bytes but cannot be decoded.
    file.write("\x89PNG\r\n\x1a\nnot really");
    file.close();

    openTileset(damaged);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(damaged), qPrintable(m_reports[0]));
    // The old path stays, so the next stamp cannot overwrite the file that failed to open.
    QCOMPARE(text("edPfadTileset"), good);
    QCOMPARE(text("edX"), QStringLiteral("16"));
    COMPARE_PICTURES(tilesetPicture(), before);
}

// A size of 0 × 0 stands for a null picture, which is what remains when there are no rows or when
// the counts are refused. An empty error means that no message may appear.
void TestWindowStart::newTileset_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("error");

    QTest::newRow("start counts") << "16" << "12" << QSize(576, 768) << "";
    // Zero is a valid number: it yields an empty tileset without a message, whereas an empty field
    // is reported as not being a number.
    QTest::newRow("no rows") << "0" << "12" << QSize(0, 0) << "";
    QTest::newRow("empty count") << "" << "12" << QSize(0, 0) << "keine gültige Ganzzahl";
    QTest::newRow("bad second count") << "16" << "x" << QSize(0, 0) << "keine gültige Ganzzahl";
    // 1000 × 48 is 48000 pixels on each side, about 2.3 thousand million pixels, which must end in
    // a message and a null picture.
    QTest::newRow("too large") << "1000" << "1000" << QSize(0, 0) << "zu groß";
}

void TestWindowStart::newTileset()
{
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QSize, picture);
    QFETCH(QString, error);

    control<QLineEdit>("edX")->setText(rows);
    control<QLineEdit>("edY")->setText(columns);
    const QString path = m_dir.filePath(QStringLiteral("new.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");

    // The path is taken over even in the rows where the counts are refused; just the picture stays
    // null there.
    QCOMPARE(text("edPfadTileset"), path);
    QVERIFY(!QFile::exists(path)); // written by the first stamp, not now
    // Any text contains an empty string, so for rows without an error this line alone proves
    // nothing. The next line adds that there is no message at all.
    QCOMPARE(m_reports.join('\n').contains(error), true);
    QCOMPARE(m_reports.isEmpty(), error.isEmpty());
    QCOMPARE(tilesetPicture().size(), picture);
    if (!tilesetPicture().isNull()) {
        // With no opaque tileset opened before, a new one starts out fully transparent.
        QImage clear(picture, QImage::Format_ARGB32);
        clear.fill(0);
        COMPARE_PICTURES(tilesetPicture(), clear);
    }
    // "Neu" leaves the control's size: the moves stay bounded by it.
    QCOMPARE(control<ImageView>("iBildTileset")->pixelGeometry(), QRect(0, 0, 768, 576));
}

// Declining the question must leave path and picture untouched, and a cancelled file dialog must
// not lead to a question at all.
void TestWindowStart::newTilesetAsksBeforeCreating()
{
    const QString path = m_dir.filePath(QStringLiteral("asked.png"));
    m_window->answer = false;
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY(m_window->questions[0].contains(path));
    QVERIFY(text("edPfadTileset").isEmpty());
    QVERIFY(tilesetPicture().isNull());

    // The single chosen file was used up by the first click, so the dialog now returns nothing.
    // The count of questions staying at 1 shows that the window stopped there.
    click("btnTilesetNeu"); // cancelled dialog
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY(tilesetPicture().isNull());
}

// Counts how often the event loop is about to wait for events while nothing happens. A timer or
// repaint that keeps triggering itself would push the number far up.
void TestWindowStart::idleWindowDoesNotSpin()
{
    int passes = 0;
    const auto counter = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                 this, [&passes] { ++passes; });
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    // The lambda holds a reference to the local passes, so the connection must end before the
    // function returns.
    disconnect(counter);
    qInfo("%d idle passes in 300 ms", passes);
    // Fewer than 20 passes in 300 ms leaves room for a blinking cursor or a few late events, but
    // not for a loop that wakes up every few milliseconds.
    QVERIFY2(passes < 20, qPrintable(QString::number(passes)));
}

// Run again at other scale factors (see tests/CMakeLists.txt): the window grows,
// a picture pixel stays one device pixel.
void TestWindowStart::picturesKeepTheirPixelSize()
{
    const auto *tileset = control<ImageView>("iBildTileset");
    const qreal ratio = tileset->devicePixelRatioF();
    // At a fractional scale the control covers its pixels to the next whole unit.
    QVERIFY(tileset->width() * ratio >= 768 && (tileset->width() - 1) * ratio < 768);
    // One step to the right moves the tile by 48 picture pixels, which the check below converts to
    // the screen's scale.
    click("btnRichtungRechts");
    const auto *tile = control<ImageView>("iBildLittle");
    // Positions round down where sizes round up. At a scale of 1.25, 48 pixels are 38.4 units, so
    // x must be 38: 38 × 1.25 = 47.5 is not past 48, while 39 × 1.25 = 48.75 is. The control's
    // width of 768 pixels becomes 615 units, up from 614.4.
    QVERIFY(tile->x() * ratio <= 48 && (tile->x() + 1) * ratio > 48);
    // In device-independent pixels it grows with the screen, as far as the screen has room.
    const QRect room = m_window->screen()->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    // The window frame takes room as well, so its width is added to 772 before comparing. On a
    // screen too small for that, the width is free and the window just has to stay within the
    // screen.
    if (772 + frame.width() - m_window->width() <= room.width())
        QCOMPARE(m_window->width(), 772);
    QVERIFY2(room.contains(frame), qPrintable(QStringLiteral("window %1,%2 %3 × %4, screen %5,%6 %7 × %8")
                                                  .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                                  .arg(room.x()).arg(room.y()).arg(room.width()).arg(room.height())));
}

// The three panels fill the window inside a border of one pixel: 35 + 35 + 576 = 646 high plus 2
// makes 648, and 770 plus 2 makes 772.
void TestWindowStart::layoutMatchesTheDesign()
{
    if (m_window->devicePixelRatioF() != 1)
        QSKIP("the design's sizes are for a scale of 1");
    // Positions are mapped to the window, since geometry() alone is relative to the direct parent.
    auto geometryIn = [this](const char *name) {
        const QWidget *widget = control<QWidget>(name);
        return QRect(widget->mapTo(m_window, QPoint(0, 0)), widget->size());
    };
    QCOMPARE(m_window->size(), QSize(772, 648));
    QCOMPARE(geometryIn("Panel1"), QRect(1, 1, 770, 35));
    QCOMPARE(geometryIn("Panel2"), QRect(1, 36, 770, 35));
    QCOMPARE(geometryIn("Panel3"), QRect(1, 71, 770, 576));
    // The path field gives the room the counts and captions need in the font in use.
    const int wider = control<QWidget>("edX")->width() - 18 + control<QWidget>("edY")->width() - 18
        + control<QWidget>("Label1")->width() - 11 + control<QWidget>("Label2")->width() - 48;
    QCOMPARE(control<QWidget>("edPfadTileset")->width(), 477 - wider);
    QCOMPARE(control<QWidget>("edPfadLittle")->width(), 518);
    // QRect::right() is the last column inside the rectangle, so in a panel 770 wide the outermost
    // column is 769.
    QCOMPARE(control<QWidget>("btnPfadTileset")->geometry().right(), 769 - 6); // frame and inner border
    // The start tileset control fits the work area whole, with no scroll bar.
    QVERIFY(control<QWidget>("Panel3")->rect().contains(control<QWidget>("iBildTileset")->geometry()));
    QCOMPARE(control<QWidget>("iBildTileset")->mapTo(m_window, QPoint(0, 0)), QPoint(1, 71));
    QVERIFY(!workArea()->horizontalScrollBar()->isVisible());
    QVERIFY(!workArea()->verticalScrollBar()->isVisible());
}

// Three- and four-digit counts and the captions fit their controls in the font in use, at
// every scale the suite runs at.
void TestWindowStart::countsAndCaptionsAreShownWhole()
{
    const int frame = m_window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    for (const char *name : {"edX", "edY"}) {
        auto *count = control<QLineEdit>(name);
        // 18 is the least width, which a narrow font must not undercut.
        QVERIFY(count->width() >= 18);
        for (const QString &digits : {QStringLiteral("256"), QStringLiteral("682"), QStringLiteral("8192")}) {
            count->setText(digits);
            // The text needs its own width, the frame on both sides and 4 more pixels. With digits
            // 28 wide and a frame of 2, that is 28 + 4 + 4 = 36.
            QVERIFY2(count->width() >= count->fontMetrics().horizontalAdvance(digits) + 2 * frame + 4,
                     qPrintable(QStringLiteral("%1 is %2 pixels wide for %3").arg(QLatin1String(name)).arg(count->width()).arg(digits)));
        }
    }
    for (const char *name : {"Label1", "Label2"}) {
        auto *label = control<QLabel>(name);
        QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                 qPrintable(QStringLiteral("%1 is %2 pixels wide").arg(QLatin1String(name)).arg(label->width())));
    }
}

// Walks the Tab order once around and back to its start. Disabled controls are skipped by Tab, so
// the first steps bring the window into a state where all buttons of the chain are enabled.
void TestWindowStart::keyboardReachesEveryControl()
{
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48))); // "Save" takes part
    click("btnRichtungRunter");
    click("btnRichtungRechts"); // "^" and "<" too
    control<QWidget>("btnPfadTileset")->setFocus();
    QStringList chain{QApplication::focusWidget()->objectName()};
    // The start plus 11 Tab presses give 12 names; the last must equal the first, which proves
    // that the chain closes.
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    // The path fields show a path and take no input; the radio buttons are one stop.
    QCOMPARE(chain, QStringList({"btnPfadTileset", "edX", "edY", "rb48", "btnTilesetNeu", "btnRichtungHoch",
                                 "btnRichtungRechts", "btnRichtungLinks", "btnRichtungRunter", "btnPfadLittle",
                                 "btnTilesetSave", "btnPfadTileset"}));

    control<QWidget>("rb48")->setFocus();
    // Arrow keys move within a group of radio buttons and check the button they reach, so the tile
    // size changes along with the focus.
    QTest::keyClick(control<QWidget>("rb48"), Qt::Key_Left);
    idle();
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("rb32"));
    QVERIFY(control<QRadioButton>("rb32")->isChecked());
    QCOMPARE(m_window->tileSize(), 32);
    // Tab enters a radio group at its checked button, so the same step from "edY" that led to
    // "rb48" before must now lead to "rb32".
    control<QWidget>("edY")->setFocus();
    QTest::keyClick(control<QWidget>("edY"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("rb32"));
}

// The file type list of the save dialog must begin with the plain description, without the pattern
// in brackets.
void TestWindowStart::saveDialogShowsTheDescription()
{
    auto *dialog = m_window->findChild<QFileDialog *>();
    // The window owns more than one file dialog, so the one for saving is picked by its accept
    // mode.
    for (QFileDialog *candidate : m_window->findChildren<QFileDialog *>())
        if (candidate->acceptMode() == QFileDialog::AcceptSave)
            dialog = candidate;
    // "fileTypeCombo" is the object name inside Qt's own widget dialog. A native dialog would have
    // no such child, and the QVERIFY below would stop the test.
    const auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    QCOMPARE(types->itemText(0), QStringLiteral("PNG-Dateien"));
}

// One click has to ask for both files: after the "no" for the first, the dialog comes back by
// itself, and the second answer applies to the second file.
void TestWindowStart::decliningToCreateLeadsBackToTheDialog()
{
    const QString first = m_dir.filePath(QStringLiteral("declined.png"));
    const QString second = m_dir.filePath(QStringLiteral("accepted.png"));
    m_window->chosenFiles = {first, second};
    m_window->answers = {false, true};
    click("btnTilesetNeu");
    QCOMPARE(m_window->questions.size(), 2);
    QVERIFY(m_window->questions[1].contains(second));
    QCOMPARE(text("edPfadTileset"), second);
    QCOMPARE(tilesetPicture().size(), QSize(576, 768));
}

// A leading zero shows whether a field was rewritten, since "016" and "16" are the same number. 48
// pixels are one row, below 16, so "edX" keeps its text; 960 / 48 = 20 columns exceed 12, so "edY"
// is written anew.
void TestWindowStart::countsAreWrittenOnlyWhenRaised()
{
    control<QLineEdit>("edX")->setText(QStringLiteral("016"));
    control<QLineEdit>("edY")->setText(QStringLiteral("012"));
    openTileset(writePicture(QStringLiteral("wide.png"), pattern(960, 48)));
    QCOMPARE(text("edX"), QStringLiteral("016"));
    QCOMPARE(text("edY"), QStringLiteral("20"));
}

void TestWindowStart::emptyTilesetKeepsItsPixelFormat()
{
    openTileset(writePicture(QStringLiteral("opaque.png"), pattern(96, 96)));
    control<QLineEdit>("edY")->setText(QStringLiteral("2"));
    // Zero rows first reduce the tileset to an empty one, and 2 rows then make it 96 × 96 again.
    // The opaque format of the opened picture has to survive the empty step in between.
    for (const char *rows : {"0", "2"}) {
        control<QLineEdit>("edX")->setText(QLatin1String(rows));
        m_window->chosenFiles = {m_dir.filePath(QStringLiteral("opaque.png"))};
        click("btnTilesetNeu");
    }
    QCOMPARE(tilesetPicture().size(), QSize(96, 96));
    QCOMPARE(tilesetPicture().pixel(0, 0), qRgb(0, 0, 0)); // the opened picture's first pixel is black too
    QCOMPARE(tilesetPicture().pixel(95, 95), qRgb(0, 0, 0));
    QVERIFY(!tilesetPicture().hasAlphaChannel());
}

// Starts the built program with an option that Qt itself would act on: given an unknown platform,
// a Qt application ends at startup.
void TestWindowStart::argumentsAreIgnored()
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The platform comes from the environment instead, so the program can run without a screen.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MOSARO_EXECUTABLE), {QStringLiteral("-platform"), QStringLiteral("nonsense")});
    QVERIFY(program.waitForStarted());
    // A program that honoured the option would stop at once; ours runs until it is closed.
    // (A slow machine can only make this pass wrongly, never fail wrongly.)
    const bool ended = program.waitForFinished(3000);
    // The program is expected to be still running, so it is ended here. Waiting for it afterwards
    // keeps QProcess from being destroyed with a live child.
    program.kill();
    program.waitForFinished();
    QVERIFY2(!ended, program.readAllStandardError().constData());
}

// The window calls the real dialog here: the completion list of its name field must not
// outlive the dialog, or it keeps the pointer and the work area's tooltips from then on.
void TestWindowStart::acceptedDialogClosesItsCompletion()
{
    // Two names with the same beginning give the completion list something to offer once
    // "tileset-" is typed.
    writePicture(QStringLiteral("tileset-one.png"), pattern(48, 48));
    writePicture(QStringLiteral("tileset-two.png"), pattern(48, 48));
    QFileDialog *dialog = m_window->findChildren<QFileDialog *>().value(0);
    QVERIFY(dialog);
    dialog->setDirectory(m_dir.path());
    QCompleter *completer = nullptr;
    // The zero timer fires inside the event loop that realFileDialog() runs below. The captured
    // locals stay valid, because that call does not return before the dialog closes.
    QTimer::singleShot(0, dialog, [&] {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        completer = name ? name->completer() : nullptr;
        if (!name || !completer) {
            // Without this the dialog would stay open and the test would hang; completer is still
            // null then, and the QVERIFY after the call reports it.
            dialog->reject();
            return;
        }
        QTest::keyClicks(name, QStringLiteral("tileset-"));
        completer->complete(); // as typing shows it, whatever the model has loaded yet
        QTest::keyClicks(name, QStringLiteral("one.png"));
        QTest::keyClick(name, Qt::Key_Return); // where the keyboard is while the list shows
        // The open list may take the Return key for itself and leave the dialog up. accept() is
        // protected in QFileDialog, so it is called by name through the meta-object.
        if (dialog->isVisible())
            QMetaObject::invokeMethod(dialog, "accept");
    });
    const QString chosen = m_window->realFileDialog(dialog);
    QVERIFY(completer);
    QCOMPARE(QFileInfo(chosen).fileName(), QStringLiteral("tileset-one.png"));
    QVERIFY(!completer->popup()->isVisible());
}

// Overwriting another program's work must never be what Enter does.
void TestWindowStart::enterInAQuestionKeepsTheFile()
{
    bool defaultIsNo = false;
    // Queued before realConfirm() blocks, so that it runs while the question is on screen.
    QTimer::singleShot(0, m_window, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Read before the key press, since Return closes the box. It shows that the refusal comes
        // from the default button and not from some other way of closing.
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        QTest::keyClick(box, Qt::Key_Return);
    });
    QVERIFY(!m_window->realConfirm(QStringLiteral("Überschreiben?")));
    QVERIFY(defaultIsNo);
}

// Opening a large tileset reports its progress from 0 to the whole; stopping it leaves
// picture, path, counts and history as they were.
void TestWindowStart::openReportsProgressAndCanStop()
{
    const QString small = writePicture(QStringLiteral("small.png"), pattern(96, 96));
    openTileset(small);
    // The mirrored pattern differs from the tileset beneath it, so the stamp changes the picture
    // and leaves a step to undo.
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48).mirrored()));
    click("btnTilesetSave");
    const QImage before = tilesetPicture().copy();
    const QString large = writePicture(QStringLiteral("large.png"), pattern(4096, 4096)); // Qt's reader: slow enough

    m_window->reports.clear();
    // Each progress step can answer with a stop; this makes the open give up while it is under
    // way.
    m_window->stopWork = true;
    openTileset(large);
    QVERIFY(!m_window->reports.isEmpty());
    QCOMPARE(text("edPfadTileset"), small);
    QCOMPARE(text("edX"), QStringLiteral("16"));
    QCOMPARE(text("edY"), QStringLiteral("12"));
    COMPARE_PICTURES(tilesetPicture(), before);
    // The undo step from the stamp must still be there; a completed open would have begun a new
    // history.
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    QVERIFY(m_reports.isEmpty());

    m_window->reports.clear();
    m_window->stopWork = false;
    openTileset(large);
    QCOMPARE(text("edPfadTileset"), large);
    // 4096 / 48 is 85 whole tiles with 16 pixels left, so 86 tiles are needed and 86 × 48 = 4128.
    QCOMPARE(tilesetPicture().size(), QSize(4128, 4128));
    QVERIFY(m_window->reports.size() >= 2);
    QCOMPARE(m_window->reports.first().label, QStringLiteral("Tileset wird geöffnet …"));
    QCOMPARE(m_window->reports.first().done, 0);
    // Without a total above 0, the comparison below would also hold for 0 of 0.
    QVERIFY(m_window->reports.last().total > 0);
    QCOMPARE(m_window->reports.last().done, m_window->reports.last().total);
}

void TestWindowStart::quickWorkShowsNoProgressDialog()
{
    // Installed on the application, the filter sees the events of all its objects, so it also
    // notices a dialog that appears briefly and is gone before the checks. Returning false lets
    // each event go on to its receiver.
    struct ShownDialogs : QObject
    {
        int count = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<QProgressDialog *>(watched))
                ++count;
            return false;
        }
    } shown;
    qApp->installEventFilter(&shown);
    m_window->realProgress = true;
    openTileset(writePicture(QStringLiteral("small.png"), pattern(96, 96)));
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    qApp->removeEventFilter(&shown);
    QCOMPARE(shown.count, 0);
    // No dialog may remain even unseen, or each piece of work would leave another child on the
    // window.
    QVERIFY(m_window->findChildren<QProgressDialog *>().isEmpty());
    QCOMPARE(QApplication::overrideCursor(), nullptr); // the wait cursor is gone
}

// "Abbrechen" clicked as the open ends still leaves everything as it was.
void TestWindowStart::lateStopStillHolds()
{
    const QString small = writePicture(QStringLiteral("small.png"), pattern(96, 96));
    openTileset(small);
    // Unlike stopWork, this stop arrives when the work is already done, so the result has to be
    // dropped just before it is taken over.
    m_window->stopAtEnd = true;
    openTileset(writePicture(QStringLiteral("other.png"), pattern(144, 144)));
    QCOMPARE(text("edPfadTileset"), small);
    // 12 columns and 16 rows of 48 pixels, the size the first open gave the tileset.
    QCOMPARE(tilesetPicture().size(), QSize(576, 768));
    QVERIFY(m_reports.isEmpty());
}

// The tileset's dialog opens where the last tileset was, the tile's where the last tile was;
// both offer pictures first and every file second.
void TestWindowStart::openDialogKeepsAPlaceForEachUse()
{
    // The folders must exist before pictures are written into them, and they differ so that the
    // two remembered places can be told apart.
    QDir(m_dir.path()).mkpath(QStringLiteral("sets"));
    QDir(m_dir.path()).mkpath(QStringLiteral("tiles"));
    const QString tileset = writePicture(QStringLiteral("sets/a.png"), pattern(96, 96));
    const QString tile = writePicture(QStringLiteral("tiles/b.png"), pattern(48, 48));
    openTileset(tileset);
    loadTile(tile);
    auto *dialog = m_window->findChildren<QFileDialog *>().first(); // the open dialog is made first
    QCOMPARE(dialog->nameFilters().size(), 2);
    QVERIFY(dialog->nameFilters()[0].startsWith(QStringLiteral("Bilder (*.png")));
    QCOMPARE(dialog->nameFilters()[1], QStringLiteral("Alle Dateien (*)"));
    // Nothing is chosen, so the click just prepares the dialog and the open ends there. Its folder
    // and selection can then be read as the user would have found them.
    m_window->chosenFiles = {};
    click("btnPfadTileset");
    QCOMPARE(dialog->directory().path(), QFileInfo(tileset).absolutePath());
    QCOMPARE(dialog->selectedFiles().value(0), tileset);
    m_window->chosenFileLists = {{}};
    click("btnPfadLittle");
    // The same dialog object serves both buttons, so its folder must be set anew for each use, or
    // the tile's dialog would open in the tileset's folder.
    QCOMPARE(dialog->directory().path(), QFileInfo(tile).absolutePath());
    QCOMPARE(dialog->selectedFiles().value(0), tile);
}

// The class with Q_OBJECT is declared in this .cpp, so moc's result is included below it, where
// the class is already known.
QTEST_MAIN(TestWindowStart)
#include "tst_window_start.moc"
