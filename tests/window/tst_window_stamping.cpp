/*
 * Follows a stamp from the tile through the picture in memory to the file, and back again through
 * undo and redo. Tests queue file names and answers on the window before they trigger an action,
 * then read the questions, reports and file bytes it left behind. Outside changes are made by
 * writing the same path directly, from this thread or from a second one. The later tests cover
 * what hangs on the tileset: the Tiled file beside it, its palette, its duplicate cells, exports
 * and collision shapes.
 */
#include "windowtest.h"

// Stamping, saving and the history, with other programs writing the same file.
class TestWindowStamping : public WindowTest
{
    Q_OBJECT

private slots:
    void init() { initWindow(); }
    void cleanup() { cleanupWindow(); }
    void saveStampsAndWritesTheFile();
    void saveWithoutTilesetPathReportsIt();
    void saveAsksBeforeOverwritingOutsideChanges();
    void saveCanReadAnotherProgramsWorkFirst();
    void failedSaveKeepsTheStamp();
    void undoAndRedoRewriteTheFile();
    void undoAsksBeforeOverwritingOutsideChanges();
    void failedUndoWriteKeepsTheFile();
    void historyStartsAnewWithThePath();
    void declinedUndoChangesNothing();
    void stampOffTheGridIsNamedByItsPixels();
    void stampOutsideThePictureSaysSo();
    void largeTileIsStampedAndSaid();
    void tileDialogOffersNoTilesetName();
    void writeWaitsForAnotherWriter();
    void tiledTilesetFromTheWindow();
    void historyKeysWinOverACountField();
    void paletteGrowsOnlyWhenTheUserAgrees();
    void tileThatStandsIsNamedNotRefused();
    void exportLeavesTheTilesetAndRemembersItsSettings();
    void collisionFromThePixels();
};

// The new tileset has the starting counts of 12 columns and 16 rows at 48 pixels. Two steps right
// and one down put the tile's corner at 96,48, the offset the expected picture uses.
void TestWindowStamping::saveStampsAndWritesTheFile()
{
    const QString path = m_dir.filePath(QStringLiteral("stamped.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    const QImage tile = pattern(48, 48);
    loadTile(writePicture(QStringLiteral("stamp.png"), tile));
    click("btnRichtungRechts");
    click("btnRichtungRechts");
    click("btnRichtungRunter");
    click("btnTilesetSave");
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));

    QImage expected(576, 768, QImage::Format_ARGB32);
    expected.fill(0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            expected.setPixel(96 + x, 48 + y, tile.pixel(x, y));
    COMPARE_PICTURES(tilesetPicture(), expected);
    // Reads the file with plain QImage, so the check does not rest on the program's own loader.
    const QImage written(path);
    QVERIFY(written.hasAlphaChannel());
    COMPARE_PICTURES(written.convertToFormat(QImage::Format_ARGB32), expected);
}

void TestWindowStamping::saveWithoutTilesetPathReportsIt()
{
    loadTile(writePicture(QStringLiteral("lonely.png"), pattern(48, 48)));
    QVERIFY(enabled("aTilesetSave")); // the rule looks only at the tile's path
    click("btnTilesetSave");
    // The missing path shows up only when saving: the button stays enabled, and the click gives
    // exactly one report.
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("keine Tileset-Datei")), qPrintable(m_reports[0]));
}

void TestWindowStamping::saveAsksBeforeOverwritingOutsideChanges()
{
    const QString path = writePicture(QStringLiteral("shared.png"), pattern(96, 96));
    openTileset(path);
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    // The second save matters: the first has just changed the file, and the window must recognise
    // that state as its own.
    click("btnTilesetSave");
    QVERIFY(m_window->questions.isEmpty()); // our own writes raise no question

    auto editElsewhere = [&] {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // These bytes are no picture at all, so a later save that the user allows has to write
        // everything from memory.
        file.write("another program's work");
    };
    editElsewhere();
    m_window->answer = false;
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY(m_window->questions[0].contains(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A declined question leaves the other program's bytes exactly as they were.
    QCOMPARE(file.readAll(), QByteArray("another program's work"));
    file.close();

    m_window->answer = true;
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 2);
    // The 96 by 96 picture was grown to the starting counts when it was opened, 12 * 48 by 16 *
    // 48, and the allowed save writes that size.
    QCOMPARE(QImage(path).size(), QSize(576, 768));
    QVERIFY(m_reports.isEmpty());
}

// Another program stamped into the file while the window still showed the old picture: read
// again first, both programs' stamps are in the file, and the counts follow a grown picture.
void TestWindowStamping::saveCanReadAnotherProgramsWorkFirst()
{
    // The picture already has the size of the starting counts, so opening does not grow it and any
    // later change in size comes from the other program.
    const QString path = writePicture(QStringLiteral("shared.png"), pattern(576, 768));
    openTileset(path);
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    QImage other = picture::load(path);
    // One more column of 48 pixels makes 624. The black stamp fills that new column, so it can
    // survive only if the window really takes over the larger picture.
    picture::setSize(other, 624, 768);
    QImage black(48, 48, QImage::Format_RGB32);
    black.fill(Qt::black);
    picture::stamp(other, black, QRect(576, 0, 48, 48));
    picture::save(other, path);

    m_window->conflictAnswers = {document::Tileset::Conflict::Reread};
    click("btnRichtungRechts");
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(m_window->rereadLabels, QStringList{QStringLiteral("Neu einlesen und dann stempeln")});
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    const QImage written = picture::load(path);
    QCOMPARE(written.size(), QSize(624, 768));
    // Pixel 58,10 lies in the window's own stamp at cell 1,0 and pixel 600,10 in the other
    // program's, so both have to be in the file.
    QCOMPARE(written.pixel(48 + 10, 10), pattern(48, 48).pixel(10, 10));
    QCOMPARE(written.pixel(600, 10), 0xff000000u);
    // 624 / 48 = 13 columns, so the count field has followed the picture that was read again.
    QCOMPARE(text("edY"), QStringLiteral("13"));
}

void TestWindowStamping::failedSaveKeepsTheStamp()
{
    // Making a new tileset writes nothing yet, so the missing folder goes unnoticed until the
    // save, and the single report below belongs to that save.
    const QString path = m_dir.filePath(QStringLiteral("no such folder/tileset.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    QCOMPARE(text("edPfadTileset"), path);
    loadTile(writePicture(QStringLiteral("red.png"), pattern(48, 48)));
    click("btnTilesetSave");
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(path), qPrintable(m_reports[0]));
    // The stamp stays in memory although the file could not be written, so the user's work is not
    // lost with the failed write.
    QCOMPARE(tilesetPicture().pixel(10, 10), pattern(48, 48).pixel(10, 10));
}

void TestWindowStamping::undoAndRedoRewriteTheFile()
{
    const QString path = m_dir.filePath(QStringLiteral("history.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnRichtungRechts");
    click("btnTilesetSave");
    // Bytes are kept after each of the two stamps, so that undo and redo can be held against the
    // exact file of each step.
    const QByteArray first = fileBytes(path);
    const QImage firstPicture = tilesetPicture();
    click("btnRichtungRunter");
    click("btnTilesetSave");
    const QByteArray second = fileBytes(path);
    QVERIFY(first != second);

    QAction *undo = workAreaAction(QStringLiteral("Rückgängig"));
    // The action's text names the step it would take back, here the second stamp, by column and
    // row.
    QCOMPARE(undo->text(), QStringLiteral("Rückgängig: Kachel bei Spalte 1, Zeile 1"));
    QVERIFY(undo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Z)));
    m_window->activateWindow();
    // The steps below go through real key presses, and Qt passes shortcuts on only in an active
    // window.
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    QTest::keyClick(m_window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(path), first); // the banded encoder is deterministic
    COMPARE_PICTURES(tilesetPicture(), firstPicture);
    QAction *redo = workAreaAction(QStringLiteral("Wiederholen"));
    QCOMPARE(redo->text(), QStringLiteral("Wiederholen: Kachel bei Spalte 1, Zeile 1"));
    QVERIFY(redo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Y)));
    QTest::keyClick(m_window, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(fileBytes(path), second);
    QVERIFY(m_reports.isEmpty());

    // Opening a tileset starts a new history.
    openTileset(path);
    // Even opening the very same file drops the steps in both directions.
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    QVERIFY(!workAreaAction(QStringLiteral("Wiederholen"))->isEnabled());
}

void TestWindowStamping::undoAsksBeforeOverwritingOutsideChanges()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    QVERIFY(m_window->questions.isEmpty());
    {
        // The block closes the file at its end, so the foreign bytes have reached the disk before
        // undo looks at it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("another program's work");
    }
    m_window->answer = false;
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(m_window->questions.size(), 1);
    // Undo rewrites the file just as a save does, so it has to ask the same question and respect a
    // refusal.
    QCOMPARE(fileBytes(path), QByteArray("another program's work"));
}

void TestWindowStamping::failedUndoWriteKeepsTheFile()
{
    const QString path = m_dir.filePath(QStringLiteral("history.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    const QImage afterFirst = tilesetPicture();
    click("btnRichtungRechts");
    click("btnTilesetSave");
    const QByteArray second = fileBytes(path);

    // A full disk: no file may grow beyond a few bytes while the undo writes.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ would end the process by default. While it is ignored, a write beyond the limit
    // fails with an error that the program can report.
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit drops to 100 bytes. Keeping the hard limit lets an ordinary user raise
    // the soft one again afterwards.
    const rlimit tiny{100, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tiny);
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    // The limit holds for the whole process, so it is lifted before anything else, such as the
    // test's own log, has to write.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(path), qPrintable(m_reports[0]));
    // The failed write must not damage what was there: the file still holds the second stamp,
    // complete.
    QCOMPARE(fileBytes(path), second);
    COMPARE_PICTURES(tilesetPicture(), afterFirst); // memory follows the history
    // The filter also matches longer and hidden names that begin with history.png, so a temporary
    // file left behind would make the count 2.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("history.png*")}, QDir::Files | QDir::Hidden).size(), 1);

    // The next write catches up: the file holds the picture the history says.
    workAreaAction(QStringLiteral("Wiederholen"))->trigger();
    // Redo brings back the second stamp and this undo writes the first one again, now without the
    // limit, so file and memory agree.
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    COMPARE_PICTURES(QImage(path).convertToFormat(QImage::Format_ARGB32), afterFirst);
}

// A failed "Neu" has already put the new path in place: the old file's steps must not be
// undone into the new one.
void TestWindowStamping::historyStartsAnewWithThePath()
{
    const QString first = m_dir.filePath(QStringLiteral("a.png"));
    writePicture(QStringLiteral("a.png"), pattern(96, 96));
    openTileset(first);
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48).mirrored()));
    click("btnTilesetSave");
    const QByteArray stamped = fileBytes(first);
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());

    // An empty count makes the new tileset fail after its path has already been entered, the state
    // this test needs.
    control<QLineEdit>("edX")->clear();
    const QString other = m_dir.filePath(QStringLiteral("c.png"));
    m_window->chosenFiles = {other};
    click("btnTilesetNeu");
    QCOMPARE(m_reports.size(), 1); // the empty count
    QCOMPARE(text("edPfadTileset"), other);
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    // Triggering a disabled QAction does nothing. The two checks below make sure that neither the
    // new path nor the old file is written.
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QVERIFY(!QFile::exists(other));
    QCOMPARE(fileBytes(first), stamped);
}

void TestWindowStamping::declinedUndoChangesNothing()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    const QImage stamped = tilesetPicture();
    // The same name leads to the same path, so this overwrites the tileset behind the window's
    // back.
    writePicture(QStringLiteral("shared.png"), pattern(20, 20)); // another program's work
    const QByteArray theirs = fileBytes(path);

    m_window->questions.clear();
    m_window->answer = false;
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(fileBytes(path), theirs);
    COMPARE_PICTURES(tilesetPicture(), stamped);
    // The declined step stays where it was: it can still be undone, and nothing has moved over to
    // redo.
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    QVERIFY(!workAreaAction(QStringLiteral("Wiederholen"))->isEnabled());
}

void TestWindowStamping::stampOffTheGridIsNamedByItsPixels()
{
    m_window->chosenFiles = {m_dir.filePath(QStringLiteral("grid.png"))};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnRichtungRechts");
    // At 48 pixels the tile sits one step in. On a grid of 32 that is one and a half cells, so no
    // column describes it and the history names its pixels instead.
    click("rb32"); // the tile stays at 48, half a cell of 32 in
    click("btnTilesetSave");
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), QStringLiteral("Rückgängig: Kachel bei Pixel 48, 0"));
    // Steps now measure 32 while the tile keeps its 48 pixels: left goes from 48 to 16, and right
    // comes back to 48.
    click("btnRichtungLinks");
    click("btnRichtungRechts");
    click("btnTilesetSave");
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), QStringLiteral("Rückgängig: Kachel bei Pixel 48, 0"));
    // Two more steps lead from 48 over 16 to -16. The tile then hangs over the left edge with 32
    // of its 48 columns still inside the picture.
    click("btnRichtungLinks");
    click("btnRichtungLinks");
    click("btnTilesetSave"); // at -16: named by its pixels too
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), QStringLiteral("Rückgängig: Kachel bei Pixel -16, 0"));
}

// After "Neu" the control is wider than the picture: a tile beyond the picture's right
// edge stamps nothing, and the user hears so, while the file is still written.
void TestWindowStamping::stampOutsideThePictureSaysSo()
{
    const QString path = m_dir.filePath(QStringLiteral("narrow.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    // The picture's last column begins at 528, so twelve steps would already be outside. The
    // thirteenth puts the tile at 13 * 48 = 624.
    for (int i = 0; i < 13; ++i)
        click("btnRichtungRechts");
    QCOMPARE(tileGeometry().left(), 624); // past the picture's 576 columns
    click("btnTilesetSave");
    QVERIFY(QFile::exists(path));
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("nichts gestempelt")), qPrintable(m_reports[0]));
}

// A tile larger than a cell is stamped whole, and the first "Save" after loading it says so.
void TestWindowStamping::largeTileIsStampedAndSaid()
{
    const QString path = writePicture(QStringLiteral("set.png"), pattern(192, 192));
    openTileset(path);
    // 96 pixels cover two by two cells of 48, and the check of the file reads back all four of
    // them.
    const QImage big = filledPicture(96, 0xff00ff00);
    loadTile(writePicture(QStringLiteral("big.png"), big));
    click("btnTilesetSave");
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("„big.png“ ist 96 × 96 Pixel groß")), qPrintable(m_reports[0]));
    COMPARE_PICTURES(picture::load(path).copy(0, 0, 96, 96), big.convertToFormat(QImage::Format_RGB32));
    click("btnTilesetSave");
    // The second save adds no report, so the note about the size comes once for a loaded tile and
    // not with every stamp.
    QCOMPARE(m_reports.size(), 1);
}

// The shared open dialog offers the last tile, never the tileset's name, for a tile.
void TestWindowStamping::tileDialogOffersNoTilesetName()
{
    openTileset(writePicture(QStringLiteral("set.png"), pattern(96, 96)));
    // Each file dialog adds the name it would propose to this list. The first tile gets an empty
    // proposal although a tileset is open, and from then on tile and tileset each get their own
    // last name.
    QCOMPARE(m_window->offeredNames, QStringList{QString()});
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    QCOMPARE(m_window->offeredNames.last(), QString());
    loadTile(m_dir.filePath(QStringLiteral("tile.png")));
    QCOMPARE(m_window->offeredNames.last(), QStringLiteral("tile.png"));
    openTileset(m_dir.filePath(QStringLiteral("set.png")));
    QCOMPARE(m_window->offeredNames.last(), QStringLiteral("set.png"));
}

// Another program holds the tileset's lock and changes the file meanwhile: the window's write
// waits for it and then sees the change, instead of checking first and overwriting later.
void TestWindowStamping::writeWaitsForAnotherWriter()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    const QByteArray theirs("another program's stamp");
    // Tells the main thread that the lock is held. Without it the save could come first and the
    // test would prove nothing.
    std::atomic<bool> locked = false;
    std::thread other([&] {
        const picture::WriteLock lock(path, 60000);
        locked = true;
        // Holding the lock for 300 ms before writing gives the save time to run into it while the
        // file still looks unchanged.
        QThread::msleep(300);
        // The file object is declared after the lock and so destroyed before it: the bytes are
        // written out while the lock is still held.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(theirs);
    });
    while (!locked)
        QThread::yieldCurrentThread();
    m_window->questions.clear();
    m_window->answer = false;
    click("btnRichtungRechts");
    click("btnTilesetSave");
    // The thread uses local variables by reference and has to end before they go. Joining also
    // comes before the file is compared.
    other.join();
    // One question shows that the window looked at the file after its wait. A check made before
    // waiting would have found its own last write and asked nothing.
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(fileBytes(path), theirs);
    QVERIFY(m_reports.isEmpty());
}

// The context menu writes a Tiled tileset beside the picture; a stamp at another tile size
// asks before it re-cuts that file, and "Nein" leaves it as it is.
void TestWindowStamping::tiledTilesetFromTheWindow()
{
    const QString path = m_dir.filePath(QStringLiteral("set.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    const QString tiled = m_dir.filePath(QStringLiteral("set.tsx"));
    // The same queue of names answers the dialog that asks where the Tiled file should go.
    m_window->chosenFiles = {tiled};
    workAreaAction(QStringLiteral("Tiled-Tileset anlegen (.tsx)"))->trigger();
    const QByteArray written = fileBytes(tiled);
    // 576 / 48 = 12 columns and 768 / 48 = 16 rows make the 192 tiles expected here.
    QVERIFY2(written.contains("tilewidth=\"48\" tileheight=\"48\"") && written.contains("tilecount=\"192\"")
                 && written.contains("columns=\"12\"") && written.contains("source=\"set.png\" width=\"576\" height=\"768\""),
             written.constData());

    m_window->questions.clear();
    m_window->answer = false;
    // The Tiled file was cut at 48 pixels, so a stamp at 32 no longer fits it and raises the
    // question.
    click("rb32");
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY2(m_window->questions[0].contains(QStringLiteral("32 Pixel")), qPrintable(m_window->questions[0]));
    QCOMPARE(fileBytes(tiled), written);
    // Declining is not silent: the user is told once that the Tiled file was not adjusted.
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("nicht angepasst")), qPrintable(m_reports[0]));
}

// After a count was typed and a stamp made, Ctrl + Z takes the stamp back, not the typing; text
// typed after the stamp is the field's own to undo first.
void TestWindowStamping::historyKeysWinOverACountField()
{
    const QString path = writePicture(QStringLiteral("keys.png"), pattern(96, 96));
    openTileset(path);
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48).mirrored()));
    click("btnTilesetSave");
    click("btnRichtungRechts");
    // Taken after the first stamp, so undoing the second has to lead here and no further back.
    const QByteArray before = fileBytes(path);
    auto *rows = control<QLineEdit>("edX");
    // Focus set from code does not select the text, so the typed 7 is added to the 16 and gives
    // 167.
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_7);
    QTest::keyClick(rows, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(fileBytes(path) != before);
    QTest::keyClick(rows, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(path), before);
    // The typed digit is still there, so Ctrl + Z went to the tileset's history and not to the
    // field.
    QCOMPARE(rows->text(), QStringLiteral("167"));

    QTest::keyClick(rows, Qt::Key_8);
    QTest::keyClick(rows, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(path), before); // not redone
    // A line edit may take back several typed characters at once, so the test only asks that the
    // text has changed and names no exact result.
    QVERIFY(rows->text() != QStringLiteral("1678"));

    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(10, 10)));
    // Clicking the canvas moves the focus off the count field, so later keys no longer go there.
    QCOMPARE(QApplication::focusWidget(), control<QWidget>("Panel3"));
}

// A paletted tileset: the context menu names its format, and a tile with colours outside the
// palette is stamped only once the user agrees to extend it.
void TestWindowStamping::paletteGrowsOnlyWhenTheUserAgrees()
{
    QImage paletted(96, 96, QImage::Format_Indexed8);
    paletted.setColorTable({qRgb(0, 0, 0), qRgb(200, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 200)});
    // The bands of 7 and 5 pixels use all four palette entries, so the palette is really filled
    // and not only declared.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            paletted.setPixel(x, y, uint((x / 7 + y / 5) % 4));
    const QString path = writePicture(QStringLiteral("paletted.png"), paletted);
    openTileset(path);
    QCOMPARE(workAreaAction(QStringLiteral("Datei:"))->text(), QStringLiteral("Datei: PNG, Palette mit 4 Farben, 8 Bit"));
    // Two by two pixels, enlarged without smoothing, give a tile of four colours at most. Had all
    // of pattern's colours been used, the palette's size after the stamp could not be foreseen so
    // easily.
    loadTile(writePicture(QStringLiteral("foreign.png"), pattern(48, 48).copy(1, 1, 2, 2).scaled(48, 48)));
    const QByteArray before = [&] { QFile file(path); file.open(QIODevice::ReadOnly); return file.readAll(); }();
    const QImage pictureBefore = tilesetPicture();

    // Queues a single refusal. The picture in memory and the bytes on disk must then both be as
    // before.
    m_window->answers = {false};
    click("btnTilesetSave");
    QVERIFY2(m_window->questions.last().contains(QStringLiteral("Palette erweitern?")), qPrintable(m_window->questions.last()));
    COMPARE_PICTURES(tilesetPicture(), pictureBefore);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);

    m_window->answers = {true};
    click("btnTilesetSave");
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    // Four old and four new colours make 8. The file stays paletted, so agreeing extends the
    // palette and does not turn the picture into full colour.
    QCOMPARE(workAreaAction(QStringLiteral("Datei:"))->text(), QStringLiteral("Datei: PNG, Palette mit 8 Farben, 8 Bit"));
    QCOMPARE(QImage(path).format(), QImage::Format_Indexed8);
}

// A tile the tileset holds already: its tooltip and the first "Save" say where, the stamp
// happens all the same; the tray's mark and the outlines of equal cells follow the picture.
void TestWindowStamping::tileThatStandsIsNamedNotRefused()
{
    const QImage set = pattern(192, 96).convertToFormat(QImage::Format_ARGB32); // grown with clear cells
    openTileset(writePicture(QStringLiteral("set.png"), set));
    // Mirrored left to right, the tile equals no cell exactly but matches cell 1,0 once mirroring
    // is allowed for.
    const QImage mirroredCell = set.copy(48, 0, 48, 48).mirrored(true, false);
    const QString tilePath = writePicture(QStringLiteral("same.png"), mirroredCell);
    m_window->addToTray({tilePath});
    tray()->tiles()->finishReading();
    loadTile(tilePath);
    idle();
    QCOMPARE(control<ImageView>("iBildLittle")->toolTip(), QStringLiteral("Diese Kachel steht schon gespiegelt in Spalte 1, Zeile 0."));
    // The pointer rests on the tile, which lets the pointer through to the canvas.
    const QPoint overTile = onCanvas(QPointF(10, 10));
    pointerTo(overTile);
    // Sends the tooltip request straight to the canvas, without depending on the delay before a
    // tooltip appears.
    QHelpEvent help(QEvent::ToolTip, overTile, canvas()->mapToGlobal(overTile));
    QApplication::sendEvent(canvas(), &help);
    QVERIFY2(QToolTip::text().startsWith(QStringLiteral("Diese Kachel steht schon gespiegelt")), qPrintable(QToolTip::text()));
    // The tray marks only exact copies until "auch gespiegelt" is checked, unlike the tooltip,
    // which already names the mirrored one.
    QVERIFY(!tray()->tiles()->standing(0));

    click("btnTilesetSave"); // into 0,0
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    QVERIFY2(QToolTip::text().contains(QStringLiteral("gespiegelt in Spalte 1, Zeile 0")), qPrintable(QToolTip::text()));
    COMPARE_PICTURES(tilesetPicture().copy(0, 0, 48, 48), mirroredCell.convertToFormat(tilesetPicture().format()));
    idle();
    // The save has put an exact copy into cell 0,0, so the tray's tile now counts as standing
    // there without the mirrored option.
    QCOMPARE(tray()->tiles()->standing(0), std::optional<QPoint>(QPoint(0, 0)));

    workAreaAction(QStringLiteral("auch gespiegelt"))->setChecked(true);
    workAreaAction(QStringLiteral("Doppelte Kacheln zeigen"))->setChecked(true);
    // The groups arrive some time after the option is switched on, so the test polls for them
    // instead of checking once.
    QTRY_VERIFY_WITH_TIMEOUT(!workArea()->duplicateGroups().empty(), 30000);
    // Cell 0,0 is now the mirror image of cell 1,0 and they form one group. The many clear cells
    // added on opening equal each other too, but must not appear.
    QCOMPARE(workArea()->duplicateGroups(), (std::vector<std::vector<QPoint>>{{QPoint(0, 0), QPoint(1, 0)}}));

    // The outlines are found anew after each change, and the tray's marks follow the
    // choice of mirrored and turned tiles.
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    idle();
    QVERIFY(workAreaAction(QStringLiteral("Doppelte Kacheln zeigen"))->isChecked());
    // With the stamp gone no exact copy is left, but mirrored ones count now, so the mark moves to
    // cell 1,0.
    QCOMPARE(tray()->tiles()->standing(0), std::optional<QPoint>(QPoint(1, 0)));
    workAreaAction(QStringLiteral("Wiederholen"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!workArea()->duplicateGroups().empty(), 30000);
    QCOMPARE(workArea()->duplicateGroups(), (std::vector<std::vector<QPoint>>{{QPoint(0, 0), QPoint(1, 0)}}));
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    idle();
    QTRY_VERIFY_WITH_TIMEOUT(workArea()->duplicateGroups().empty(), 30000);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    workAreaAction(QStringLiteral("auch gespiegelt"))->setChecked(false);
    idle();
    // Without the mirrored option the match at cell 1,0 no longer counts, and the tray's mark
    // disappears at once.
    QVERIFY(!tray()->tiles()->standing(0));
}

void TestWindowStamping::exportLeavesTheTilesetAndRemembersItsSettings()
{
    const QString path = writePicture(QStringLiteral("set.png"), pattern(96, 48).convertToFormat(QImage::Format_ARGB32));
    openTileset(path);
    const QByteArray before = [&] { QFile file(path); file.open(QIODevice::ReadOnly); return file.readAll(); }();
    document::ExportSettings settings;
    settings.extrude = 2;
    settings.spacing = 4;
    settings.companions << QStringLiteral("tres");
    // Stands in for the export dialog: a value is what the user confirmed, and an empty one means
    // the dialog was cancelled.
    m_window->exportAnswer = settings;
    const QString out = m_dir.filePath(QStringLiteral("engine.png"));
    m_window->chosenFiles = {out};
    workAreaAction(QStringLiteral("Für Spiel-Engine exportieren"))->trigger();
    idle();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    // The export is made from the picture in memory, which opening has grown, so its size is
    // worked out from tilesetPicture() and not from the 96 by 48 file.
    QCOMPARE(QImage(out).size(), document::exportedSize(tilesetPicture().size(), 48, settings));
    QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("engine.tsx"))));
    QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("engine.tres"))));
    QCOMPARE(QToolTip::text(), QStringLiteral("Exportiert: engine.png, engine.tsx, engine.tres"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Exporting writes new files only; the tileset keeps the bytes it had before it was opened,
    // without even the growth.
    QCOMPARE(file.readAll(), before);

    m_window->exportAnswer.reset(); // cancelled: the last settings were offered
    workAreaAction(QStringLiteral("Für Spiel-Engine exportieren"))->trigger();
    // The second dialog starts from the settings confirmed the first time, although the window got
    // no new answer.
    QCOMPARE(m_window->offeredExport.spacing, 4);
    QVERIFY(m_window->offeredExport.companions.contains(QStringLiteral("tres")));
}

// "Kollision aus den Pixeln" writes the shapes into the Tiled file beside the tileset, which
// checks it again when the tileset is opened anew; "Kollision zeigen" draws them over the cells.
void TestWindowStamping::collisionFromThePixels()
{
    QImage picture(96, 48, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 72; ++x)
            picture.setPixel(x, y, qRgb(20, 120, 40)); // cell 0 solid, cell 1 its left half
    const QString path = writePicture(QStringLiteral("set.png"), picture);
    const QString tiled = m_dir.filePath(QStringLiteral("set.tsx"));
    // The Tiled file has to stand beside the picture before it is opened, as it is where the
    // shapes are written.
    writeFile(tiled, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.8\" name=\"set\" tilewidth=\"48\" "
                     "tileheight=\"48\" tilecount=\"2\" columns=\"2\">\n <image source=\"set.png\" width=\"96\" "
                     "height=\"48\"/>\n</tileset>\n");
    openTileset(path);
    QAction *fromPixels = workAreaAction(QStringLiteral("Kollision aus den Pixeln"));
    QAction *shown = workAreaAction(QStringLiteral("Kollision zeigen"));
    QVERIFY(fromPixels->isCheckable() && shown->isCheckable());
    QVERIFY(!fromPixels->isChecked());

    fromPixels->trigger();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    const QByteArray written = fileBytes(tiled);
    // One group for the solid cell and one for the half filled cell.
    QCOMPARE(written.count("<objectgroup draworder=\"index\" name=\"mosaro\">"), 2);
    openTileset(path);
    // The check mark comes back from the file just written, since nothing was triggered after
    // opening it again.
    QVERIFY(workAreaAction(QStringLiteral("Kollision aus den Pixeln"))->isChecked());

    // Just off the edge of cell 1's shape, at its middle row: a screen pixel changes.
    const qreal zoom = workArea()->zoom();
    // The filled part ends at x 72, and y 24 is the middle row. Multiplied by the zoom this gives
    // the point on the canvas.
    const QPoint edge = (QPointF(72, 24) * zoom).toPoint();
    const QImage bare = canvas()->grab().toImage();
    shown->setChecked(true);
    idle();
    QVERIFY(!workArea()->collisionShapes().isEmpty());
    const QImage drawn = canvas()->grab().toImage();
    bool changed = false;
    // Rounding and the width of the line can put the outline on either side of the edge, so four
    // neighbouring pixels are compared and one difference is enough.
    for (int dx = -2; dx <= 1; ++dx)
        changed = changed || bare.pixel(edge + QPoint(dx, 0)) != drawn.pixel(edge + QPoint(dx, 0));
    QVERIFY(changed);
    shown->setChecked(false);
    idle();
    QVERIFY(workArea()->collisionShapes().isEmpty());
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
}

QTEST_MAIN(TestWindowStamping)
#include "tst_window_stamping.moc"
