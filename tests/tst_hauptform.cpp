/*
 * Drives the main window through its buttons, keys, mouse gestures and dropped files, then checks
 * the controls, the tileset picture in memory and the files on disk. Window answers dialogs,
 * questions and progress reports from queues, which a test has to fill before the click that needs
 * them. init builds a fresh Window and collects error messages in m_reports, and cleanup deletes
 * it again. The click helper ends with idle(), because command states are brought up to date only
 * when the event loop is about to wait. One temporary directory serves the whole run, so files of
 * earlier tests remain in it.
 */
#include "errorreport.h"
#include "hauptform.h"
#include "picture.h"
#include "picturecompare.h"
#include "testfiles.h"
#include "tiletray.h"
#include "workarea.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QCompleter>
#include <QAbstractItemView>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QMimeData>
#include <QProgressDialog>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <thread>
#include <sys/resource.h>

namespace {

// The window with its dialogs answered by the test instead of the user.
class Window : public THauptF
{
public:
    QStringList chosenFiles; // what the next file dialogs return; empty means cancel
    QList<QStringList> chosenFileLists; // what the next dialogs that take several files return
    QStringList questions;
    // The answer once `answers` is used up. It starts as yes, so a test that sets nothing agrees
    // to what the window asks.
    bool answer = true;
    QList<bool> answers; // taken first, then `answer`
    // Taken first when another program changed the file; then a yes of `answers` or `answer`
    // overwrites, a no cancels.
    QList<document::Tileset::Conflict> conflictAnswers;
    // The caption of the read-again choice, one entry for each conflict the window asked about,
    // whatever the answer was.
    QStringList rereadLabels;

    int tileSize() const { return Pixel; }
    // Names the base class explicitly, so the real dialog runs although runFileDialog is
    // overridden below. It blocks in the dialog's own event loop: whatever is to operate the
    // dialog must be scheduled before the call.
    QString realFileDialog(QFileDialog *dialog) { return THauptF::runFileDialog(dialog); }
    struct Report
    {
        QString label;
        qint64 done, total;
    };
    QList<Report> reports;
    bool stopWork = false;     // answer the first report of stoppable work with "Abbrechen"
    bool stopAtEnd = false;    // answer only the report of its end so
    bool realProgress = false; // the window's own dialog
    bool realConfirm(const QString &question) { return THauptF::confirm(question); }

protected:
    // Each call takes one entry off the queue, so a command that opens its dialog twice gets two
    // files in order, and a cancel as soon as the queue is empty.
    QString runFileDialog(QFileDialog *) override
    {
        return chosenFiles.isEmpty() ? QString() : chosenFiles.takeFirst();
    }
    // Without a queued list the base class answers. loadTile relies on that: it fills only
    // chosenFiles, yet presses the button that lets the user choose several tiles.
    QStringList runFilesDialog(QFileDialog *dialog) override
    {
        return chosenFileLists.isEmpty() ? THauptF::runFilesDialog(dialog) : chosenFileLists.takeFirst();
    }
    // The question is recorded before it is answered, so `questions` counts refused ones as well.
    bool confirm(const QString &question) override
    {
        questions << question;
        return answers.isEmpty() ? answer : answers.takeFirst();
    }
    document::Tileset::Conflict askAboutConflict(const QString &question, const QString &reread) override
    {
        rereadLabels << reread;
        // Only this branch records the question itself. The other one goes through confirm, which
        // records it too, and doing both would count one conflict twice.
        if (!conflictAnswers.isEmpty()) {
            questions << question;
            return conflictAnswers.takeFirst();
        }
        return confirm(question) ? document::Tileset::Conflict::Overwrite : document::Tileset::Conflict::Cancel;
    }
    // Returning false asks the window to stop. The report is stored first, so a stopped run still
    // shows in `reports`; with realProgress set nothing is stored, because the base class takes
    // over.
    bool reportProgress(const QString &label, qint64 done, qint64 total, bool stoppable) override
    {
        if (realProgress)
            return THauptF::reportProgress(label, done, total, stoppable);
        reports << Report{label, done, total};
        // Work that is not stoppable is never stopped. `total > 0` matters for stopAtEnd: a report
        // of 0 out of 0 would otherwise pass `done >= total` and count as the end.
        return !((stopWork || (stopAtEnd && total > 0 && done >= total)) && stoppable);
    }
};

// Red is x and green is y, so within 256 x 256 pixels no two are alike. The colour depends on the
// position alone: pattern(48, 48) equals the top left corner of pattern(96, 96), and stamping it
// there changes nothing. Tests that need such a stamp to change the picture mirror the tile first.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    return image;
}

// Runs the event loop until it is about to wait, which is when the command states are brought
// up to date. Ends on that moment, not after a time, so a busy machine cannot cut it short.
// (QTest::qWait never lets the loop block, so it would not show that.)
void idle()
{
    // The loop is also the context of the connection below, so the connection ends with it and
    // repeated calls do not pile up.
    QEventLoop loop;
    // Connected after the window, so the window's update has run when the loop quits.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with init before and cleanup
// after each of them and each data row. A slot whose name ends in _data fills the table for the
// slot of the same name without that ending.
class TestHauptForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startState();
    void open_data();
    void open();
    void failedOpenKeepsTheTileset();
    void newTileset_data();
    void newTileset();
    void newTilesetAsksBeforeCreating();
    void moveRightUntilTheLastColumn();
    void switchingTileSizeKeepsTheOffset();
    void loadTileKeepsPosition();
    void failedTileLoadEnablesSave();
    void movesFollowTheControlNotThePicture();
    void idleWindowDoesNotSpin();
    void saveStampsAndWritesTheFile();
    void saveWithoutTilesetPathReportsIt();
    void saveAsksBeforeOverwritingOutsideChanges();
    void saveCanReadAnotherProgramsWorkFirst();
    void failedSaveKeepsTheStamp();
    void picturesKeepTheirPixelSize();
    void layoutMatchesTheDesign();
    void keyboardReachesEveryControl();
    void countsAndCaptionsAreShownWhole();
    void tileIsDrawnWhereItStamps();
    void saveDialogShowsTheDescription();
    void decliningToCreateLeadsBackToTheDialog();
    void countsAreWrittenOnlyWhenRaised();
    void emptyTilesetKeepsItsPixelFormat();
    void argumentsAreIgnored();
    void clickPlacesTheTile_data();
    void clickPlacesTheTile();
    void dragEndsOnTheReleaseCell();
    void pointerNamesTheCell();
    void wheelZoomsAboutThePointer();
    void smallWheelDeltasMakeOneStep();
    void gridToggles();
    void moveScrollsTheTileIntoView();
    void undoAndRedoRewriteTheFile();
    void undoAsksBeforeOverwritingOutsideChanges();
    void failedUndoWriteKeepsTheFile();
    void historyStartsAnewWithThePath();
    void declinedUndoChangesNothing();
    void tileNumbersCountWholeCellsOfThePicture_data();
    void tileNumbersCountWholeCellsOfThePicture();
    void stampOffTheGridIsNamedByItsPixels();
    void stampOutsideThePictureSaysSo();
    void gridLinesMeetTheTile();
    void smallerTilesetLeavesNoOldGrid();
    void acceptedDialogClosesItsCompletion();
    void enterInAQuestionKeepsTheFile();
    void writeWaitsForAnotherWriter();
    void rearrangeInsideTheTileset_data();
    void rearrangeInsideTheTileset();
    void mirrorAndTurnTheTile_data();
    void mirrorAndTurnTheTile();
    void tiledTilesetFromTheWindow();
    void openReportsProgressAndCanStop();
    void quickWorkShowsNoProgressDialog();
    void severalTilesFillTheTray();
    void dropsBringTilesAndTilesets();
    void cellAfterCell();
    void wholeTrayIsOneStep();
    void trayCommandsFollowThePictureAfterNew();
    void lateStopStillHolds();
    void trayCanBeTidied();
    void historyKeysWinOverACountField();
    void openDialogKeepsAPlaceForEachUse();
    void trayAndTilesetFollowTheDisk();

private:
    // Finds a control by type and object name, so renaming an object in the window breaks the
    // tests at run time, not when they are built. A missing control ends the program through
    // qFatal; the result is therefore never null and callers use it unchecked. It belongs to the
    // current window and must not be kept past cleanup.
    template <typename T>
    T *control(const char *name) const
    {
        T *found = m_window->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QString text(const char *edit) const { return control<QLineEdit>(edit)->text(); }
    // Asks the action, not its button. The state is only current after the event loop has been
    // about to wait, so call idle() first unless click has just done so.
    bool enabled(const char *action) const { return control<QAction>(action)->isEnabled(); }
    // In picture pixels, so the numbers in the tests hold at any zoom and screen scale, unlike the
    // widget's own geometry.
    QRect tileGeometry() const { return control<ImageView>("iBildLittle")->pixelGeometry(); }
    // A reference into the control, which shows the new picture after the next command. Copy it
    // into a QImage to compare a state from before with one from after.
    const QImage &tilesetPicture() const { return control<ImageView>("iBildTileset")->picture(); }
    void click(const char *button) { QTest::mouseClick(control<QAbstractButton>(button), Qt::LeftButton); idle(); }
    QString writePicture(const QString &name, const QImage &image);
    void openTileset(const QString &path);
    void loadTile(const QString &path);
    QAction *workAreaAction(const QString &prefix) const;
    WorkArea *workArea() const { return control<WorkArea>("Panel3"); }
    QWidget *canvas() const { return control<QWidget>("canvas"); }
    // Where picture pixel `pixel` (its middle) lies on the canvas at the present zoom.
    QPoint onCanvas(QPointF pixel) const
    {
        // The half pixel aims at the middle, so rounding to whole canvas units does not slip into
        // the neighbour. Pixel (100, 60) at zoom 2 and screen ratio 1 gives (201, 121); pixel
        // (500, 300) at zoom 0.25 gives (125, 75), which leads back to 500 and 300.
        return ((pixel + QPointF(0.5, 0.5)) * workArea()->zoom() / canvas()->devicePixelRatioF()).toPoint();
    }
    void zoomTo(qreal zoom);
    // Moves the pointer over the canvas, with `buttons` held.
    void pointerTo(QPoint at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // Built by hand because a drag needs the held buttons in the event. Sent straight to the
        // canvas, it also arrives with positions outside it, such as (-30, -30).
        QMouseEvent move(QEvent::MouseMove, at, canvas()->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas(), &move);
    }

    TileTray *tray() const { return control<TileTray>("tray"); }
    // A tray of tiles t1.png … tN.png, each of its own colour; t1 is the tile.
    QStringList fillTray(int count);
    void drop(QWidget *target, const QStringList &paths, QPoint at = QPoint(5, 5));

    // Shared by all tests of a run. A test that needs a file to be missing must use a name no
    // earlier test has written.
    QTemporaryDir m_dir;
    Window *m_window = nullptr;
    // The messages the window reported in the current test. Most tests end by checking that there
    // are none, or just the one expected.
    QStringList m_reports;
};

// The reporter is set before the window exists, so messages from its construction are caught as
// well. Waiting for exposure and one idle pass make the geometry and the command states reliable
// before the test body starts.
void TestHauptForm::init()
{
    m_reports.clear();
    setErrorReporter([this](const QString &message) { m_reports << message; });
    m_window = new Window;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window, 60000));
    idle();
}

void TestHauptForm::cleanup()
{
    // The window goes first, while the reporter still points to this object, so a message from its
    // destruction has somewhere to go. Only then is the reporter taken away.
    delete m_window;
    setErrorReporter({});
}

// Writes with Qt's own writer, not with picture::save. That makes it fit to play another program
// that changes a file behind the window's back, as several tests do with the name of the open
// tileset.
QString TestHauptForm::writePicture(const QString &name, const QImage &image)
{
    const QString path = m_dir.filePath(name);
    if (!image.save(path))
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

// Replaces the queue of chosen files, dropping entries left over, and checks nothing afterwards:
// tests of failing and stopped opens use it too.
void TestHauptForm::openTileset(const QString &path)
{
    m_window->chosenFiles = {path};
    click("btnPfadTileset");
}

void TestHauptForm::loadTile(const QString &path)
{
    m_window->chosenFiles = {path};
    click("btnPfadLittle");
}

// The start state most other tests build on. edX holds the number of rows and edY that of columns,
// so "Neu" makes 12 * 48 = 576 by 16 * 48 = 768 pixels, while the tileset control itself starts at
// 768 x 576.
void TestHauptForm::startState()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("HauptForm"));
    QVERIFY(control<QRadioButton>("rb48")->isChecked());
    QCOMPARE(m_window->tileSize(), 48);
    QCOMPARE(text("edX"), QStringLiteral("16"));
    QCOMPARE(text("edY"), QStringLiteral("12"));
    QVERIFY(text("edPfadTileset").isEmpty());
    QVERIFY(text("edPfadLittle").isEmpty());
    QVERIFY(!control<QLineEdit>("edPfadTileset")->isEnabled());
    QCOMPARE(control<ImageView>("iBildTileset")->pixelGeometry(), QRect(0, 0, 768, 576));
    QCOMPARE(tileGeometry(), QRect(0, 0, 48, 48));

    const QStringList captions{"^", "v", "<", ">", "Save"};
    const char *buttons[] = {"btnRichtungHoch", "btnRichtungRunter", "btnRichtungLinks", "btnRichtungRechts",
                             "btnTilesetSave"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(control<QToolButton>(buttons[i])->text(), captions[i]);
    // The tile starts in the top left corner, so up and left are closed. "Save" stays disabled
    // because no tile path is set yet.
    QVERIFY(!enabled("aBildHoch"));
    QVERIFY(!enabled("aBildLinks"));
    QVERIFY(enabled("aBildRechts"));
    QVERIFY(enabled("aBildRunter"));
    QVERIFY(!enabled("aTilesetSave"));
    QVERIFY(!control<QToolButton>("btnTilesetSave")->isEnabled());

    // Every control of the window needs a name for screen readers. Left out are Qt's internal
    // widgets, whose object names start with qt_, and dialogs along with everything inside them.
    for (const QWidget *widget : m_window->findChildren<QWidget *>()) {
        if (!widget->objectName().startsWith(QLatin1String("qt_")) && !qobject_cast<const QDialog *>(widget)
            && !qobject_cast<const QDialog *>(widget->window()))
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }
}

// The expected counts follow one pattern: take the larger of the typed count and the whole tiles
// in the picture, then add one if a remainder is left. A height of 130 is 2 * 48 + 34, so 16 rows
// become 17; a width of 100 is 2 * 48 + 4, so 12 columns become 13. The tileset then measures 13 *
// 48 = 624 by 17 * 48 = 816.
void TestHauptForm::open_data()
{
    QTest::addColumn<bool>("smallTiles");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("newRows");
    QTest::addColumn<QString>("newColumns");
    QTest::addColumn<QSize>("tileset");

    QTest::newRow("partial tiles grow both counts")
        << false << "16" << "12" << QSize(100, 130) << "17" << "13" << QSize(624, 816);
    QTest::newRow("wide picture") << false << "16" << "12" << QSize(960, 480) << "16" << "20" << QSize(960, 768);
    QTest::newRow("one tile grows to the counts")
        << false << "16" << "12" << QSize(48, 48) << "16" << "12" << QSize(576, 768);
    QTest::newRow("32-pixel tiles") << true << "2" << "2" << QSize(96, 64) << "2" << "3" << QSize(96, 64);
    // Letters count as 0 rows here. A height of 100 holds two whole tiles and a rest, which gives
    // 3 rows, or 144 pixels.
    QTest::newRow("letters read as 0") << false << "ab" << "12" << QSize(48, 100) << "3" << "12" << QSize(576, 144);
}

// The tile size is chosen before the file is opened, since the growth of counts and picture is
// measured in it. The picture must stay unscaled at the top left, with black in the part that was
// added.
void TestHauptForm::open()
{
    QFETCH(bool, smallTiles);
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QSize, picture);
    QFETCH(QString, newRows);
    QFETCH(QString, newColumns);
    QFETCH(QSize, tileset);

    if (smallTiles)
        click("rb32");
    control<QLineEdit>("edX")->setText(rows);
    control<QLineEdit>("edY")->setText(columns);
    const QImage original = pattern(picture.width(), picture.height());
    const QString path = writePicture(QStringLiteral("tileset.png"), original);
    openTileset(path);

    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    QCOMPARE(text("edPfadTileset"), path);
    QCOMPARE(text("edX"), newRows);
    QCOMPARE(text("edY"), newColumns);
    QCOMPARE(control<ImageView>("iBildTileset")->pixelGeometry(), QRect(QPoint(0, 0), tileset));
    QImage expected(tileset, QImage::Format_RGB32);
    expected.fill(Qt::black);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            expected.setPixel(x, y, original.pixel(x, y));
    COMPARE_PICTURES(tilesetPicture(), expected);
}

void TestHauptForm::failedOpenKeepsTheTileset()
{
    const QString good = writePicture(QStringLiteral("good.png"), pattern(96, 96));
    openTileset(good);
    const QImage before = tilesetPicture();
    const QString damaged = m_dir.filePath(QStringLiteral("damaged.png"));
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A valid PNG signature followed by garbage: the file is recognised as PNG and fails only
    // while it is being decoded.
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

// Zero rows are a valid count and give an empty picture without a message. An empty or non-numeric
// count and a size too large are reported, and each of them leaves the picture empty as well.
void TestHauptForm::newTileset_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("error");

    QTest::newRow("start counts") << "16" << "12" << QSize(576, 768) << "";
    QTest::newRow("no rows") << "0" << "12" << QSize(0, 0) << "";
    QTest::newRow("empty count") << "" << "12" << QSize(0, 0) << "keine gültige Ganzzahl";
    QTest::newRow("bad second count") << "16" << "x" << QSize(0, 0) << "keine gültige Ganzzahl";
    QTest::newRow("too large") << "1000" << "1000" << QSize(0, 0) << "zu groß";
}

void TestHauptForm::newTileset()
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

    // The path is in place even in the rows that report an error, because "Neu" sets it before the
    // counts are checked.
    QCOMPARE(text("edPfadTileset"), path);
    QVERIFY(!QFile::exists(path)); // written by the first stamp, not now
    QCOMPARE(m_reports.join('\n').contains(error), true);
    QCOMPARE(m_reports.isEmpty(), error.isEmpty());
    QCOMPARE(tilesetPicture().size(), picture);
    if (!tilesetPicture().isNull()) {
        QImage clear(picture, QImage::Format_ARGB32);
        // Pixel value 0 in ARGB32 is black with alpha 0, the value the whole new tileset must
        // have.
        clear.fill(0);
        COMPARE_PICTURES(tilesetPicture(), clear);
    }
    // "Neu" leaves the control's size: the moves stay bounded by it.
    QCOMPARE(control<ImageView>("iBildTileset")->pixelGeometry(), QRect(0, 0, 768, 576));
}

void TestHauptForm::newTilesetAsksBeforeCreating()
{
    const QString path = m_dir.filePath(QStringLiteral("asked.png"));
    m_window->answer = false;
    m_window->chosenFiles = {path};
    // The "no" leads back to the file dialog. Its queue is empty by now, which counts as a cancel
    // and ends the command, so one question is asked and not an endless row of them.
    click("btnTilesetNeu");
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY(m_window->questions[0].contains(path));
    QVERIFY(text("edPfadTileset").isEmpty());
    QVERIFY(tilesetPicture().isNull());

    click("btnTilesetNeu"); // cancelled dialog
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY(tilesetPicture().isNull());
}

// The start control is 768 pixels wide, 16 columns of 48. From column 0 the tile can go 15 steps
// and then stands at 15 * 48 = 720, with its right edge on the control's. The limit of 100 ends
// the loop if the command never becomes disabled.
void TestHauptForm::moveRightUntilTheLastColumn()
{
    int moves = 0;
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

// A change of the tile size changes the step but not the place. From 48, one step of 32 leads to
// 16 and a second to -16: moving left is allowed while the position is above 0, so the tile may
// end up partly outside, and only then is the command closed.
void TestHauptForm::switchingTileSizeKeepsTheOffset()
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

// The tile control takes the size of the loaded picture, 32 x 64 here, whatever tile size is set.
// The place it was moved to before stays.
void TestHauptForm::loadTileKeepsPosition()
{
    click("btnRichtungRechts");
    click("btnRichtungRunter");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(32, 64)));
    QCOMPARE(tileGeometry(), QRect(48, 48, 32, 64));
    QCOMPARE(text("edPfadLittle"), m_dir.filePath(QStringLiteral("tile.png")));
    QVERIFY(enabled("aTilesetSave"));
}

void TestHauptForm::failedTileLoadEnablesSave()
{
    // The path field takes the name of a file that could not be read. "Save" looks at that field
    // alone and so becomes available although there is no tile picture.
    loadTile(m_dir.filePath(QStringLiteral("no such tile.png")));
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(tileGeometry(), QRect(0, 0, 48, 48));
    QVERIFY(control<ImageView>("iBildLittle")->picture().isNull());
    QVERIFY(enabled("aTilesetSave"));

    // A path of blanks, a tab and a control character counts as none. setText does not run the
    // event loop, hence the explicit idle() before the state is read.
    control<QLineEdit>("edPfadLittle")->setText(QStringLiteral(" \t\x01 "));
    idle();
    QVERIFY(!enabled("aTilesetSave"));
}

// 960 pixels are 20 columns of 48, so 19 moves lead to 912. The second half opens a gap between
// control and picture: "Neu" makes a picture of one cell, while the control keeps 960 x 768 and
// goes on setting the limits of the moves.
void TestHauptForm::movesFollowTheControlNotThePicture()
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
    QCOMPARE(tilesetPicture().size(), QSize(48, 48));
    QVERIFY(enabled("aBildRunter"));
    QVERIFY(!enabled("aBildRechts"));
}

void TestHauptForm::idleWindowDoesNotSpin()
{
    // Counts how often the event loop is about to wait. An update of the command states that
    // posted an event each time would wake the loop again at once and drive this number far up;
    // the limit of 20 leaves room for ordinary timers.
    int passes = 0;
    const auto counter = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                 this, [&passes] { ++passes; });
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    // The lambda writes to the local `passes`, so the connection must be gone before this method
    // returns.
    disconnect(counter);
    qInfo("%d idle passes in 300 ms", passes);
    QVERIFY2(passes < 20, qPrintable(QString::number(passes)));
}

// Two moves right and one down put the tile at (96, 48). The pattern is opaque, so copying its
// pixels one by one gives what the stamp must give. The rest has to stay at value 0, in memory and
// in the file, which must keep its alpha channel.
void TestHauptForm::saveStampsAndWritesTheFile()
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
    const QImage written(path);
    QVERIFY(written.hasAlphaChannel());
    COMPARE_PICTURES(written.convertToFormat(QImage::Format_ARGB32), expected);
}

void TestHauptForm::saveWithoutTilesetPathReportsIt()
{
    // No tileset was opened or created, so the stamp has a tile and a place but no file to write
    // to.
    loadTile(writePicture(QStringLiteral("lonely.png"), pattern(48, 48)));
    QVERIFY(enabled("aTilesetSave")); // the rule looks only at the tile's path
    click("btnTilesetSave");
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("keine Tileset-Datei")), qPrintable(m_reports[0]));
}

void TestHauptForm::saveAsksBeforeOverwritingOutsideChanges()
{
    const QString path = writePicture(QStringLiteral("shared.png"), pattern(96, 96));
    openTileset(path);
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    // A second save right after the first proves that the window remembers the state of the file
    // it wrote itself, not only the one it opened.
    click("btnTilesetSave");
    QVERIFY(m_window->questions.isEmpty()); // our own writes raise no question

    auto editElsewhere = [&] {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Not a picture at all, so any write by the window shows at once in the bytes. The file
        // closes when the lambda returns, so the text is on disk before the next click.
        file.write("another program's work");
    };
    editElsewhere();
    m_window->answer = false;
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY(m_window->questions[0].contains(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("another program's work"));
    file.close();

    m_window->answer = true;
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 2);
    // After the yes the file holds a picture again, in the size of the tileset in memory: 96 x 96
    // pixels grown to 12 columns and 16 rows.
    QCOMPARE(QImage(path).size(), QSize(576, 768));
    QVERIFY(m_reports.isEmpty());
}

// Another program stamped into the file while the window still showed the old picture: read
// again first, both programs' stamps are in the file, and the counts follow a grown picture.
void TestHauptForm::saveCanReadAnotherProgramsWorkFirst()
{
    const QString path = writePicture(QStringLiteral("shared.png"), pattern(576, 768));
    openTileset(path);
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    // The other program's work, done with the same picture functions: the tileset gets a
    // thirteenth column, 576 to 623, with a black tile in its top cell.
    QImage other = picture::load(path);
    picture::setSize(other, 624, 768);
    QImage black(48, 48, QImage::Format_RGB32);
    black.fill(Qt::black);
    picture::stamp(other, black, QRect(576, 0, 48, 48));
    picture::save(other, path);

    m_window->conflictAnswers = {document::Tileset::Conflict::Reread};
    // Moves the second stamp to (48, 0). There the tile's pixel (10, 10) differs from what the
    // opened pattern shows at (58, 10), so the later check cannot pass by chance.
    click("btnRichtungRechts");
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(m_window->rereadLabels, QStringList{QStringLiteral("Neu einlesen und dann stempeln")});
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    const QImage written = picture::load(path);
    QCOMPARE(written.size(), QSize(624, 768));
    QCOMPARE(written.pixel(48 + 10, 10), pattern(48, 48).pixel(10, 10));
    // Column 600 exists only in the other program's version. Finding its black there proves that
    // the window read the file again before it wrote.
    QCOMPARE(written.pixel(600, 10), 0xff000000u);
    QCOMPARE(text("edY"), QStringLiteral("13"));
}

void TestHauptForm::failedSaveKeepsTheStamp()
{
    // The folder does not exist, so "Neu" succeeds, since it writes nothing yet, and the first
    // save fails. The stamp must still be in the picture in memory: the user's work is not lost
    // with the failed write.
    const QString path = m_dir.filePath(QStringLiteral("no such folder/tileset.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    QCOMPARE(text("edPfadTileset"), path);
    loadTile(writePicture(QStringLiteral("red.png"), pattern(48, 48)));
    click("btnTilesetSave");
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(path), qPrintable(m_reports[0]));
    QCOMPARE(tilesetPicture().pixel(10, 10), pattern(48, 48).pixel(10, 10));
}

// Run again at other scale factors (see tests/CMakeLists.txt): the window grows,
// a picture pixel stays one device pixel.
void TestHauptForm::picturesKeepTheirPixelSize()
{
    const auto *tileset = control<ImageView>("iBildTileset");
    const qreal ratio = tileset->devicePixelRatioF();
    // At a fractional scale the control covers its pixels to the next whole unit.
    QVERIFY(tileset->width() * ratio >= 768 && (tileset->width() - 1) * ratio < 768);
    click("btnRichtungRechts");
    const auto *tile = control<ImageView>("iBildLittle");
    // The position is rounded down to the unit that contains device pixel 48. At a ratio of 1.25
    // that is 38, since 38 * 1.25 = 47.5 lies before it and 39 * 1.25 = 48.75 after it.
    QVERIFY(tile->x() * ratio <= 48 && (tile->x() + 1) * ratio > 48);
    QCOMPARE(m_window->width(), 772); // in device-independent pixels: it grows with the screen
}

void TestHauptForm::layoutMatchesTheDesign()
{
    if (m_window->devicePixelRatioF() != 1)
        QSKIP("the design's sizes are for a scale of 1");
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
    // `wider` adds up what the two count fields and two captions take beyond their design widths
    // of 18, 18, 11 and 48. If only edX grew, from 18 to 30, the path field would have to be 477 -
    // 12 = 465 wide.
    QCOMPARE(control<QWidget>("edPfadTileset")->width(), 477 - wider);
    QCOMPARE(control<QWidget>("edPfadLittle")->width(), 518);
    // QRect::right() is the last column inside, and the bar's columns run from 0 to 769, so 763
    // leaves six columns free.
    QCOMPARE(control<QWidget>("btnPfadTileset")->geometry().right(), 769 - 6); // frame and inner border
    // The start tileset control fits the work area whole, with no scroll bar.
    QVERIFY(control<QWidget>("Panel3")->rect().contains(control<QWidget>("iBildTileset")->geometry()));
    QCOMPARE(control<QWidget>("iBildTileset")->mapTo(m_window, QPoint(0, 0)), QPoint(1, 71));
    QVERIFY(!workArea()->horizontalScrollBar()->isVisible());
    QVERIFY(!workArea()->verticalScrollBar()->isVisible());
}

// Three- and four-digit counts and the captions fit their controls in the font in use, at
// every scale the suite runs at.
void TestHauptForm::countsAndCaptionsAreShownWhole()
{
    const int frame = m_window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    for (const char *name : {"edX", "edY"}) {
        auto *count = control<QLineEdit>(name);
        QVERIFY(count->width() >= 18);
        for (const QString &digits : {QStringLiteral("256"), QStringLiteral("682"), QStringLiteral("8192")}) {
            // The width is read straight after this line, with no event loop in between. The field
            // must therefore be wide enough at once, or already have been, and not only after a
            // later layout pass.
            count->setText(digits);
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

// Tab skips disabled controls, so the tile has to be loaded and moved off both edges for "Save",
// "^" and "<" to appear in the chain.
void TestHauptForm::keyboardReachesEveryControl()
{
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48))); // "Save" takes part
    click("btnRichtungRunter");
    click("btnRichtungRechts"); // "^" and "<" too
    control<QWidget>("btnPfadTileset")->setFocus();
    QStringList chain{QApplication::focusWidget()->objectName()};
    // Eleven Tabs pass the ten other stops and come back to the first. That the last entry equals
    // the first proves that the chain is closed.
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    // The path fields show a path and take no input; the radio buttons are one stop.
    QCOMPARE(chain, QStringList({"btnPfadTileset", "edX", "edY", "rb48", "btnTilesetNeu", "btnRichtungHoch",
                                 "btnRichtungRechts", "btnRichtungLinks", "btnRichtungRunter", "btnPfadLittle",
                                 "btnTilesetSave", "btnPfadTileset"}));

    control<QWidget>("rb48")->setFocus();
    // An arrow key moves inside the radio group and checks the button it reaches. Afterwards Tab
    // from edY must land on rb32, because a group is entered at its checked button.
    QTest::keyClick(control<QWidget>("rb48"), Qt::Key_Left);
    idle();
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("rb32"));
    QVERIFY(control<QRadioButton>("rb32")->isChecked());
    QCOMPARE(m_window->tileSize(), 32);
    control<QWidget>("edY")->setFocus();
    QTest::keyClick(control<QWidget>("edY"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("rb32"));
}

// Run at the scale factors of tests/CMakeLists.txt: at each, the tile covers exactly the
// screen pixels that show the tileset pixels it will stamp.
void TestHauptForm::tileIsDrawnWhereItStamps()
{
    QImage tileset(768, 576, QImage::Format_RGB32); // every column its own colour
    for (int y = 0; y < tileset.height(); ++y)
        for (int x = 0; x < tileset.width(); ++x)
            tileset.setPixel(x, y, qRgb(x % 256, x / 256, 200));
    openTileset(writePicture(QStringLiteral("columns.png"), tileset));
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    loadTile(writePicture(QStringLiteral("red.png"), red));
    click("rb32");
    click("btnRichtungRunter");
    workAreaAction(QStringLiteral("Raster anzeigen"))->trigger(); // the grid would cover columns 64 and 96
    // Left 32 and 64: off by one at the scales 1.25 and 1.5 when positions were rounded.
    for (const int left : {32, 64}) {
        // With 32-pixel tiles each pass moves the tile on by one column, to 32 and then to 64.
        click("btnRichtungRechts");
        QCOMPARE(tileGeometry(), QRect(left, 32, 32, 32));
        const QImage screen = control<QWidget>("Panel3")->grab().toImage();
        // The tile's rows run from 32 to 63, so row 48 passes through its middle.
        const int row = 48; // the grab has a pixel for each device pixel, as the tileset has
        // Gives the first screen column whose colour is that of tileset column x, or -1 if that
        // column is hidden or out of view.
        auto columnShowing = [&](int x) {
            for (int c = 0; c < screen.width(); ++c)
                if (screen.pixel(c, row) == tileset.pixel(x, row))
                    return c;
            return -1;
        };
        const int before = columnShowing(left - 1);
        const int after = columnShowing(left + 32);
        QVERIFY(before >= 0 && after >= 0);
        // Between tileset columns left - 1 and left + 32 lie the tile's 32 columns, so their
        // distance on screen is 33. One less or more would mean that the tile covers a wrong
        // column or leaves a gap.
        QCOMPARE(after - before, 33);
        for (int c = before + 1; c < after; ++c)
            QVERIFY2(screen.pixel(c, row) == qRgb(255, 0, 0), qPrintable(QStringLiteral("Left %1, column %2").arg(left).arg(c)));
    }
}

void TestHauptForm::saveDialogShowsTheDescription()
{
    auto *dialog = m_window->findChild<QFileDialog *>();
    // The window owns more than one file dialog; the one that saves is recognised by its accept
    // mode, not by its place among the children.
    for (QFileDialog *candidate : m_window->findChildren<QFileDialog *>())
        if (candidate->acceptMode() == QFileDialog::AcceptSave)
            dialog = candidate;
    // The object name belongs to Qt's own dialog, so this finds the box only while the window does
    // not use the system's native dialog.
    const auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    QCOMPARE(types->itemText(0), QStringLiteral("PNG-Dateien"));
}

void TestHauptForm::decliningToCreateLeadsBackToTheDialog()
{
    const QString first = m_dir.filePath(QStringLiteral("declined.png"));
    const QString second = m_dir.filePath(QStringLiteral("accepted.png"));
    // Two files and two answers for a single click: the first file is refused, the dialog comes
    // back, and the second is accepted.
    m_window->chosenFiles = {first, second};
    m_window->answers = {false, true};
    click("btnTilesetNeu");
    QCOMPARE(m_window->questions.size(), 2);
    QVERIFY(m_window->questions[1].contains(second));
    QCOMPARE(text("edPfadTileset"), second);
    QCOMPARE(tilesetPicture().size(), QSize(576, 768));
}

void TestHauptForm::countsAreWrittenOnlyWhenRaised()
{
    // The leading zero shows whether the text was rewritten. 48 pixels are one row, fewer than 16,
    // so "016" must stay as typed; 960 pixels are 20 columns, more than 12, so that field changes.
    control<QLineEdit>("edX")->setText(QStringLiteral("016"));
    control<QLineEdit>("edY")->setText(QStringLiteral("012"));
    openTileset(writePicture(QStringLiteral("wide.png"), pattern(960, 48)));
    QCOMPARE(text("edX"), QStringLiteral("016"));
    QCOMPARE(text("edY"), QStringLiteral("20"));
}

void TestHauptForm::emptyTilesetKeepsItsPixelFormat()
{
    openTileset(writePicture(QStringLiteral("opaque.png"), pattern(96, 96)));
    control<QLineEdit>("edY")->setText(QStringLiteral("2"));
    // The first round makes a picture without any pixels, the second one of 2 x 2 cells. The
    // opened file had no alpha channel, and that must survive the empty picture in between.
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

void TestHauptForm::argumentsAreIgnored()
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The process inherits the environment of the test and needs the offscreen platform, so that
    // it can start without a display. The arguments then ask for a platform that does not exist,
    // which would end it if Qt got to see them.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MOSARO_EXECUTABLE), {QStringLiteral("-platform"), QStringLiteral("nonsense")});
    QVERIFY(program.waitForStarted());
    // A program that honoured the option would stop at once; ours runs until it is closed.
    // (A slow machine can only make this pass wrongly, never fail wrongly.)
    const bool ended = program.waitForFinished(3000);
    // The program does not end by itself. The second wait collects the killed process before its
    // QProcess is destroyed.
    program.kill();
    program.waitForFinished();
    QVERIFY2(!ended, program.readAllStandardError().constData());
}

// Compares only the beginning of the text, because undo and redo append the name of their step.
// The entry is returned even if it is disabled, and triggering a disabled action does nothing.
// qFatal does not return, so no value is needed after the loop.
QAction *TestHauptForm::workAreaAction(const QString &prefix) const
{
    for (QAction *action : control<QWidget>("Panel3")->actions())
        if (action->text().startsWith(prefix))
            return action;
    qFatal("no context menu entry %s", qPrintable(prefix));
}

// `zoom` is looked up by exact comparison and so must be one of the listed steps. The check at the
// end ends only this helper, not the test that called it.
void TestHauptForm::zoomTo(qreal zoom)
{
    workArea()->setZoomStep(int(std::find(WorkArea::zoomSteps.begin(), WorkArea::zoomSteps.end(), zoom)
                                - WorkArea::zoomSteps.begin()),
                            QPointF(0, 0));
    QCOMPARE(workArea()->zoom(), zoom);
}

// The tile goes to the cell that holds the clicked pixel. With 48 pixels, 100 / 48 and 60 / 48
// give cell (2, 1) and so (96, 48); with 32 pixels the same point lies in cell (3, 1), at (96,
// 32).
void TestHauptForm::clickPlacesTheTile_data()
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
    // A width of 816 holds 25 whole columns of 32 and half of another. Pixel 810 lies in that
    // half, so the tile goes to the last whole column, 24 * 32 = 768.
    QTest::newRow("right of the last whole cell") << 1.0 << true << QSize(816, 96) << QPoint() << QPoint(810, 10)
                                                  << QPoint(768, 0);
    // Pixel 769 lies just right of the 768 columns. The click is drawn to the last one, 15 * 48 =
    // 720.
    QTest::newRow("beside the tileset") << 1.0 << false << QSize() << QPoint() << QPoint(769, 575)
                                        << QPoint(720, 528);
}

void TestHauptForm::clickPlacesTheTile()
{
    QFETCH(qreal, zoom);
    QFETCH(bool, smallTiles);
    QFETCH(QSize, tileset);
    QFETCH(QPoint, scroll);
    QFETCH(QPoint, pixel);
    QFETCH(QPoint, tile);

    // Opened before the change to 32 pixels, so the counts are worked out at 48. 816 is 17 * 48
    // and stays as it is, while at 32 it would be a partial column and make the tileset grow.
    if (!tileset.isEmpty())
        openTileset(writePicture(QStringLiteral("big.png"), pattern(tileset.width(), tileset.height())));
    if (smallTiles)
        click("rb32");
    zoomTo(zoom);
    // Comes after the zoom, because the range of the scroll bars depends on it. The click is given
    // in canvas coordinates, which move with the canvas, so the scroll values do not enter into
    // it.
    workArea()->horizontalScrollBar()->setValue(scroll.x());
    workArea()->verticalScrollBar()->setValue(scroll.y());
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(pixel));
    idle();
    QCOMPARE(tileGeometry().topLeft(), tile);
    // The Part's rules hold after a placement as after a move.
    const QRect bounds = control<ImageView>("iBildTileset")->pixelGeometry();
    QCOMPARE(enabled("aBildLinks"), tile.x() > 0);
    // A move right stays open while anything is left beside the tile, even if less than a cell: at
    // 768 with 32-pixel tiles, 800 is below 816.
    QCOMPARE(enabled("aBildRechts"), tile.x() + m_window->tileSize() < bounds.width());
    QCOMPARE(enabled("aBildRunter"), tile.y() + m_window->tileSize() < bounds.height());
    QVERIFY(m_reports.isEmpty());
}

void TestHauptForm::dragEndsOnTheReleaseCell()
{
    // Pressed in cell (2, 1). Each move then places the tile anew: pixel (300, 200) lies in cell
    // (6, 4), at (288, 192), and the release in cell (5, 2), at (240, 96).
    QTest::mousePress(canvas(), Qt::LeftButton, {}, onCanvas({100, 60}));
    pointerTo(onCanvas({300, 200}), Qt::LeftButton);
    QCOMPARE(tileGeometry().topLeft(), QPoint(288, 192)); // it follows the pointer
    // Outside the canvas the nearest cell counts, and the drag goes on afterwards instead of
    // ending at the edge.
    pointerTo(QPoint(-30, -30), Qt::LeftButton); // past the left and top edges
    QCOMPARE(tileGeometry().topLeft(), QPoint(0, 0));
    pointerTo(onCanvas({250, 110}), Qt::LeftButton);
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, onCanvas({250, 110}));
    QCOMPARE(tileGeometry().topLeft(), QPoint(240, 96));
    QVERIFY(!QFile::exists(text("edPfadTileset"))); // a click never stamps
}

void TestHauptForm::pointerNamesTheCell()
{
    // Cells are numbered row by row from 0: 3 * 16 + 7 = 55. The pixel is (341, 184).
    pointerTo(onCanvas({7 * 48 + 5, 3 * 48 + 40}));
    QCOMPARE(canvas()->toolTip(), QStringLiteral("Spalte 7, Zeile 3 – Kachel 55")); // 16 columns
    QCOMPARE(canvas()->accessibleDescription(), canvas()->toolTip());
    click("rb32");
    // One pixel further, (342, 184) is column 10 and row 5 in cells of 32, and 768 / 32 = 24
    // columns make 5 * 24 + 10 = 130. The shift makes it a new pointer position after the tile
    // size has changed.
    pointerTo(onCanvas({7 * 48 + 6, 3 * 48 + 40}));
    QCOMPARE(canvas()->toolTip(), QStringLiteral("Spalte 10, Zeile 5 – Kachel 130")); // 24 columns
}

void TestHauptForm::wheelZoomsAboutThePointer()
{
    openTileset(writePicture(QStringLiteral("large.png"), pattern(1920, 1920))); // room to scroll
    QWidget *viewport = workArea()->viewport();
    // Leads from a point of the viewport to a picture pixel: the scroll values make it a canvas
    // point, then the screen ratio and the zoom are taken out. It is onCanvas in reverse, with
    // scrolling added.
    auto pixelUnder = [&](QPointF at) {
        const QPointF onCanvas = at + QPointF(workArea()->horizontalScrollBar()->value(),
                                              workArea()->verticalScrollBar()->value());
        return onCanvas * canvas()->devicePixelRatioF() / workArea()->zoom();
    };
    const QPointF pointer(300.5, 200.5);
    for (const int delta : {120, 120, 120, -120}) {
        const QPointF before = pixelUnder(pointer);
        const qreal zoom = workArea()->zoom();
        QWheelEvent wheel(pointer, viewport->mapToGlobal(pointer), {}, QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QVERIFY(workArea()->zoom() != zoom);
        const QPointF after = pixelUnder(pointer);
        // Scroll bars take whole values only, so the picture cannot be held under the pointer
        // exactly; one picture pixel of drift is allowed.
        QVERIFY2(qAbs(after.x() - before.x()) <= 1 && qAbs(after.y() - before.y()) <= 1,
                 qPrintable(QStringLiteral("%1, %2 became %3, %4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    }
    QCOMPARE(workArea()->zoom(), 3.0); // 100 % up three steps, down one
}

void TestHauptForm::smallWheelDeltasMakeOneStep()
{
    QWidget *viewport = workArea()->viewport();
    // Touchpads send many small deltas. A step needs 120 in total and each event brings 15, so
    // seven reach 105 and change nothing, and the eighth completes the step.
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
    // 100 events are 1500, enough for twelve steps and more than the list has left. The zoom must
    // stop at its last entry instead of running past it.
    swipe(100); // a long swipe climbs step by step, to the last
    QCOMPARE(workArea()->zoom(), 16.0);
    workAreaAction(QStringLiteral("Originalgröße"))->trigger();
    QCOMPARE(workArea()->zoom(), 1.0);
    QVERIFY(workAreaAction(QStringLiteral("Vergrößern"))->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Equal)));
    QCOMPARE(workAreaAction(QStringLiteral("Originalgröße"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
}

void TestHauptForm::gridToggles()
{
    QImage black(96, 96, QImage::Format_RGB32);
    black.fill(Qt::black);
    openTileset(writePicture(QStringLiteral("black.png"), black));
    auto onLine = [this] { // a point on the line between the first two columns, low down
        const QImage screen = canvas()->grab().toImage();
        // Row 90 lies below the tile, which stands at (0, 0) and covers rows 0 to 47, so only the
        // grid can change this pixel.
        return screen.pixel(48, 90);
    };
    QVERIFY(workArea()->gridShown());
    QVERIFY(onLine() != qRgb(0, 0, 0));
    QAction *grid = workAreaAction(QStringLiteral("Raster anzeigen"));
    QCOMPARE(grid->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    m_window->activateWindow();
    // Qt delivers shortcuts only in the active window, so the key would be lost without this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    QTest::keyClick(m_window, Qt::Key_G, Qt::ControlModifier);
    QVERIFY(!workArea()->gridShown());
    QCOMPARE(onLine(), qRgb(0, 0, 0));
}

// 25 moves of 48 lead to 1200, far below the lower edge of the window. The tile must be visible
// whole, so its rectangle is mapped into the viewport and has to lie inside it.
void TestHauptForm::moveScrollsTheTileIntoView()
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

void TestHauptForm::undoAndRedoRewriteTheFile()
{
    const QString path = m_dir.filePath(QStringLiteral("history.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnRichtungRechts");
    click("btnTilesetSave");
    // Byte copies of the file after each stamp. Undo and redo are judged by them, because they
    // must bring back the same file and not just a similar picture.
    const QByteArray first = fileBytes(path);
    const QImage firstPicture = tilesetPicture();
    click("btnRichtungRunter");
    click("btnTilesetSave");
    const QByteArray second = fileBytes(path);
    QVERIFY(first != second);

    QAction *undo = workAreaAction(QStringLiteral("Rückgängig"));
    // The step is named after the place of the stamp, here one cell right and one down, counted
    // from 0.
    QCOMPARE(undo->text(), QStringLiteral("Rückgängig: Kachel bei Spalte 1, Zeile 1"));
    QVERIFY(undo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Z)));
    m_window->activateWindow();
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
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    QVERIFY(!workAreaAction(QStringLiteral("Wiederholen"))->isEnabled());
}

void TestHauptForm::undoAsksBeforeOverwritingOutsideChanges()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    QVERIFY(m_window->questions.isEmpty());
    {
        // The inner block closes the file, so the text is on disk before the undo compares the
        // file with what the window wrote.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("another program's work");
    }
    m_window->answer = false;
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(fileBytes(path), QByteArray("another program's work"));
}

// The write fails in the middle of an undo. The file must keep its old bytes with no half-written
// file beside it, the failure must be reported once, and the picture in memory must go back all
// the same.
void TestHauptForm::failedUndoWriteKeepsTheFile()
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
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit falls to 100 bytes. The hard limit stays, because an ordinary process
    // could not raise it again.
    const rlimit tiny{100, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tiny);
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    // Put back before the first check: a failing check returns from the test at once, and later
    // tests could then write no pictures.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(path), qPrintable(m_reports[0]));
    QCOMPARE(fileBytes(path), second);
    COMPARE_PICTURES(tilesetPicture(), afterFirst); // memory follows the history
    // The pattern also finds names with something added behind .png, and hidden files, so a
    // temporary file left behind would raise the count above one.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("history.png*")}, QDir::Files | QDir::Hidden).size(), 1);

    // The next write catches up: the file holds the picture the history says.
    workAreaAction(QStringLiteral("Wiederholen"))->trigger();
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    COMPARE_PICTURES(QImage(path).convertToFormat(QImage::Format_ARGB32), afterFirst);
}

// A failed "Neu" has already put the new path in place: the old file's steps must not be
// undone into the new one.
void TestHauptForm::historyStartsAnewWithThePath()
{
    const QString first = m_dir.filePath(QStringLiteral("a.png"));
    writePicture(QStringLiteral("a.png"), pattern(96, 96));
    openTileset(first);
    // Mirrored, so that the stamp at (0, 0) changes the pattern under it and makes a step to undo.
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48).mirrored()));
    click("btnTilesetSave");
    const QByteArray stamped = fileBytes(first);
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());

    // With an empty count "Neu" takes over the new path and then fails. That leaves the moment to
    // examine: the new path stands beside the old picture.
    control<QLineEdit>("edX")->clear();
    const QString other = m_dir.filePath(QStringLiteral("c.png"));
    m_window->chosenFiles = {other};
    click("btnTilesetNeu");
    QCOMPARE(m_reports.size(), 1); // the empty count
    QCOMPARE(text("edPfadTileset"), other);
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    // Triggered although it is disabled, to make sure that neither file is touched that way.
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QVERIFY(!QFile::exists(other));
    QCOMPARE(fileBytes(first), stamped);
}

void TestHauptForm::declinedUndoChangesNothing()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    const QImage stamped = tilesetPicture();
    // A valid picture this time, in another size. If the undo read it in spite of the refusal, the
    // comparison with `stamped` below would show it.
    writePicture(QStringLiteral("shared.png"), pattern(20, 20)); // another program's work
    const QByteArray theirs = fileBytes(path);

    m_window->questions.clear();
    m_window->answer = false;
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(fileBytes(path), theirs);
    COMPARE_PICTURES(tilesetPicture(), stamped);
    // The refused step stays where it was: still there to undo, and not yet there to redo.
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    QVERIFY(!workAreaAction(QStringLiteral("Wiederholen"))->isEnabled());
}

// Numbers go by the picture's whole columns, not by the control's. After "Neu" the picture has 12
// of them, so cell (2, 1) is 1 * 12 + 2 = 14.
void TestHauptForm::tileNumbersCountWholeCellsOfThePicture_data()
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
    // 432 pixels hold 13 whole columns of 32, since the half one does not count. The first cell of
    // the second row therefore has number 13.
    QTest::newRow("next row") << QSize(432, 336) << true << QPoint(0, 1) << "Spalte 0, Zeile 1 – Kachel 13";
}

void TestHauptForm::tileNumbersCountWholeCellsOfThePicture()
{
    QFETCH(QSize, opened);
    QFETCH(bool, smallTiles);
    QFETCH(QPoint, cell);
    QFETCH(QString, tooltip);
    if (opened.isEmpty()) {
        m_window->chosenFiles = {m_dir.filePath(QStringLiteral("new.png"))};
        click("btnTilesetNeu");
    } else {
        // With counts of 1 the file alone sets the size. 432 x 336 is exactly 9 x 7 cells of 48,
        // so nothing is added, and the odd remainder appears only after the change to 32 pixels.
        control<QLineEdit>("edX")->setText(QStringLiteral("1"));
        control<QLineEdit>("edY")->setText(QStringLiteral("1"));
        openTileset(writePicture(QStringLiteral("odd.png"), pattern(opened.width(), opened.height())));
    }
    if (smallTiles)
        click("rb32");
    const int size = m_window->tileSize();
    // Two pixels inside the cell. For partial column 13 this is 13 * 32 + 2 = 418, still within
    // the picture's 432.
    pointerTo(onCanvas(QPointF(cell.x() * size + 2, cell.y() * size + 2)));
    QCOMPARE(canvas()->toolTip(), tooltip);
}

// Column and row are used as the name only when the position is a multiple of the tile size. 48 is
// one and a half cells of 32, so this stamp is named by its pixels.
void TestHauptForm::stampOffTheGridIsNamedByItsPixels()
{
    m_window->chosenFiles = {m_dir.filePath(QStringLiteral("grid.png"))};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnRichtungRechts");
    click("rb32"); // the tile stays at 48, half a cell of 32 in
    click("btnTilesetSave");
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), QStringLiteral("Rückgängig: Kachel bei Pixel 48, 0"));
    // Left by 32 to 16 and right again to 48: the offset survives the moves, so the step gets the
    // same name as before.
    click("btnRichtungLinks");
    click("btnRichtungRechts");
    click("btnTilesetSave");
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), QStringLiteral("Rückgängig: Kachel bei Pixel 48, 0"));
    // Two moves left from 48 lead over 16 to -16. The tile is 48 wide, so its right part still
    // lies on the picture and is stamped.
    click("btnRichtungLinks");
    click("btnRichtungLinks");
    click("btnTilesetSave"); // at -16: named by its pixels too
    QCOMPARE(workAreaAction(QStringLiteral("Rückgängig"))->text(), QStringLiteral("Rückgängig: Kachel bei Pixel -16, 0"));
}

// After "Neu" the control is wider than the picture: a tile beyond the picture's right
// edge stamps nothing, and the user hears so, while the file is still written.
void TestHauptForm::stampOutsideThePictureSaysSo()
{
    const QString path = m_dir.filePath(QStringLiteral("narrow.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    // Thirteen moves are possible because the control is still 768 wide. The tile then stands at
    // 624, past the 12 columns of the picture.
    for (int i = 0; i < 13; ++i)
        click("btnRichtungRechts");
    QCOMPARE(tileGeometry().left(), 624); // past the picture's 576 columns
    click("btnTilesetSave");
    QVERIFY(QFile::exists(path));
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("nichts gestempelt")), qPrintable(m_reports[0]));
}

// At every zoom and screen scale the grid line lies on the first screen column and row of
// the tile drawn on that cell, not beside it.
void TestHauptForm::gridLinesMeetTheTile()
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
        for (const QPoint cell : {QPoint(1, 1), QPoint(2, 1), QPoint(1, 3)}) {
            QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(cell) * step));
            QCOMPARE(tileGeometry().topLeft(), cell * step);
            // Moves the pointer off the canvas, as the outline of the cell under it would show up
            // as a difference between the two grabs.
            pointerTo(QPoint(-30, -30)); // no cell outlined
            for (const qreal zoom : {1.0, 2.0, 3.0, 4.0, 8.0}) {
                zoomTo(zoom);
                // Scrolled by an odd amount, which is no whole screen pixel at a fractional scale.
                workArea()->horizontalScrollBar()->setValue(1);
                workArea()->verticalScrollBar()->setValue(1);
                grid->setChecked(false);
                // The same view is grabbed without and with the grid. Comparing the two finds the
                // lines whatever the picture below looks like.
                const QImage bare = workArea()->viewport()->grab().toImage();
                grid->setChecked(true);
                const QImage lined = workArea()->viewport()->grab().toImage();
                // The tile's first red screen column and row, along lines through its middle.
                const QPoint middle = ((QPointF(cell) * step + QPointF(16, 16)) * zoom).toPoint() - QPoint(2, 2);
                if (middle.x() >= bare.width() - 4 || middle.y() >= bare.height() - 4)
                    continue; // not in view
                int left = 0;
                // Walks from the edge of the view to the first pure red pixel, which is where the
                // tile starts on screen. This measures the place instead of computing it, so the
                // rounding at fractional scales is included.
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
                    // Starts one pixel past the corner and covers 24 of the tile's 32 pixels, so
                    // it stays on the edge at each zoom. One differing pixel is enough, because a
                    // dash may by chance have the colour of what lies below.
                    for (int i = 0; i < int(24 * zoom); ++i) {
                        const QPoint p = vertical ? QPoint(at, top + 1 + i) : QPoint(left + 1 + i, at);
                        if (lined.pixel(p) != bare.pixel(p))
                            return true;
                    }
                    return false;
                };
                // The line must be on the tile's first column and must not be on the column before
                // it. Checking only the first half would let a line two pixels wide pass.
                QVERIFY2(lineAt(true, left) && !lineAt(true, left - 1), qPrintable(where));
                QVERIFY2(lineAt(false, top) && !lineAt(false, top - 1), qPrintable(where));
            }
            zoomTo(1);
        }
    }
}

// The canvas keeps its size when a smaller tileset is opened inside the view: what the
// old grid covered must be painted again, or its lines stay on screen.
void TestHauptForm::smallerTilesetLeavesNoOldGrid()
{
    QImage black(480, 480, QImage::Format_RGB32);
    black.fill(Qt::black);
    openTileset(writePicture(QStringLiteral("large.png"), black));
    QWidget *overlay = control<QWidget>("gridOverlay");
    // An event filter that adds up the areas the watched widget was asked to paint. It returns
    // false, so the widget still gets the event and paints as usual.
    struct PaintedRegion : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } watcher;
    // Handles the paint events still waiting from the first tileset. If they came after the filter
    // was installed, they would count as repainting caused by the second.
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

// The window calls the real dialog here: the completion list of its name field must not
// outlive the dialog, or it keeps the pointer and the work area's tooltips from then on.
void TestHauptForm::acceptedDialogClosesItsCompletion()
{
    writePicture(QStringLiteral("tileset-one.png"), pattern(48, 48));
    writePicture(QStringLiteral("tileset-two.png"), pattern(48, 48));
    QFileDialog *dialog = m_window->findChildren<QFileDialog *>().value(0);
    QVERIFY(dialog);
    dialog->setDirectory(m_dir.path());
    QCompleter *completer = nullptr;
    // The dialog blocks the test in its own event loop, so the keys have to come from a timer set
    // before. With a delay of 0 it fires as soon as that loop runs.
    QTimer::singleShot(0, dialog, [&] {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        completer = name ? name->completer() : nullptr;
        if (!name || !completer) {
            // Closes the dialog, because otherwise its event loop would never end and the test
            // would hang. The null completer then fails the check below.
            dialog->reject();
            return;
        }
        // Both files begin this way, so the list has two entries to show; the rest of the name
        // then picks one.
        QTest::keyClicks(name, QStringLiteral("tileset-"));
        completer->complete(); // as typing shows it, whatever the model has loaded yet
        QTest::keyClicks(name, QStringLiteral("one.png"));
        QTest::keyClick(name, Qt::Key_Return); // where the keyboard is while the list shows
        // Return may only have closed the list and left the dialog open. accept is protected in
        // QFileDialog and can be reached by name through invokeMethod.
        if (dialog->isVisible())
            QMetaObject::invokeMethod(dialog, "accept");
    });
    const QString chosen = m_window->realFileDialog(dialog);
    QVERIFY(completer);
    QCOMPARE(QFileInfo(chosen).fileName(), QStringLiteral("tileset-one.png"));
    QVERIFY(!completer->popup()->isVisible());
}

// Overwriting another program's work must never be what Enter does.
void TestHauptForm::enterInAQuestionKeepsTheFile()
{
    bool defaultIsNo = false;
    // The question blocks in its own event loop just as a file dialog does, so Return has to come
    // from a timer set beforehand.
    QTimer::singleShot(0, m_window, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Reads the default button before the key closes the box. The test wants both: "Nein" is
        // the default, and Return really answers with it.
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        QTest::keyClick(box, Qt::Key_Return);
    });
    QVERIFY(!m_window->realConfirm(QStringLiteral("Überschreiben?")));
    QVERIFY(defaultIsNo);
}

// Another program holds the tileset's lock and changes the file meanwhile: the window's write
// waits for it and then sees the change, instead of checking first and overwriting later.
void TestHauptForm::writeWaitsForAnotherWriter()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    const QByteArray theirs("another program's stamp");
    // Tells the main thread that the lock is held. It is atomic because two threads use it without
    // any other protection.
    std::atomic<bool> locked = false;
    std::thread other([&] {
        const picture::WriteLock lock(path, 60000);
        locked = true;
        // The window's save has to begin during this pause. The other program's text is written
        // only after it, so a window that looked at the file without the lock would find nothing
        // changed and overwrite it.
        QThread::msleep(300);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(theirs);
    });
    // Goes on only when the lock is taken; otherwise the window could write first and there would
    // be nothing to wait for.
    while (!locked)
        QThread::yieldCurrentThread();
    m_window->questions.clear();
    m_window->answer = false;
    click("btnRichtungRechts");
    click("btnTilesetSave");
    // A std::thread destroyed without a join ends the program, so this stands before the checks,
    // which may return early.
    other.join();
    // One question means that the window noticed the change after its wait. The answer was no, so
    // the other program's bytes remain.
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(fileBytes(path), theirs);
    QVERIFY(m_reports.isEmpty());
}

void TestHauptForm::rearrangeInsideTheTileset_data()
{
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QString>("operation");
    // Two sizes, with and without alpha, and five gestures make 20 rows. roundabout names such as
    // "take by Ctrl and stamp" are read by the test itself, which looks for words in them.
    for (const int size : {32, 48})
        for (const bool alpha : {true, false})
            for (const char *operation : {"swap", "move", "take and stamp", "take by Ctrl and stamp",
                                          "take by middle click and stamp"})
                QTest::addRow("%s, %d pixels, %s", operation, size, alpha ? "with alpha" : "without alpha")
                    << size << alpha << QString::fromLatin1(operation);
}

// Swaps, moves and taken cells keep every pixel value, alpha 0 colours included, and each
// is one step that undo takes back to the same file bytes.
void TestHauptForm::rearrangeInsideTheTileset()
{
    QFETCH(int, tileSize);
    QFETCH(bool, alpha);
    QFETCH(QString, operation);
    if (tileSize == 32)
        click("rb32");
    // Counts of 1 keep the opened picture at its 4 x 3 cells, so each cell compared below comes
    // from the file.
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    const QImage original = busyPicture(4 * tileSize, 3 * tileSize, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QString path = m_dir.filePath(QStringLiteral("cells.png"));
    // Written by picture::save, so the file has the bytes that the window's own writer produces
    // for these pixels. Only then can an undo bring back the same bytes.
    picture::save(original, path);
    const QByteArray before = fileBytes(path);
    openTileset(path);
    COMPARE_PICTURES(tilesetPicture(), original);

    // Source cell (1, 0) and target cell (2, 1): both coordinates differ, so a mix-up of rows and
    // columns would show.
    const QRect from(QPoint(1, 0) * tileSize, QSize(tileSize, tileSize));
    const QRect to(QPoint(2, 1) * tileSize, QSize(tileSize, tileSize));
    QImage expected = original;
    // Copies pixel values as they are, without blending, so the colours under alpha 0 count too.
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
        // A tile taken from the tileset has no file of its own. Its path field shows the tileset's
        // path with column and row of the cell behind it.
        QCOMPARE(text("edPfadLittle"), path + QStringLiteral("#1,0"));
        COMPARE_PICTURES(control<ImageView>("iBildLittle")->picture(), original.copy(from));
        QCOMPARE(tileGeometry(), from);
        COMPARE_PICTURES(tilesetPicture(), original); // taking changes nothing
        QCOMPARE(fileBytes(path), before);
        // Taking the cell put the tile on it, so one move right and one down lead from (1, 0) to
        // the target (2, 1).
        click("btnRichtungRechts");
        click("btnRichtungRunter");
        click("btnTilesetSave");
        // A stamp follows picture::stamp in how it treats alpha, so the expected picture is made
        // with it. Swap and move use `put` instead, since they carry each value over unchanged.
        picture::stamp(expected, original.copy(from), to);
    } else {
        const bool move = operation == QLatin1String("move");
        // Shift swaps the two cells; Shift with Ctrl moves the first and leaves an empty cell
        // behind.
        const Qt::KeyboardModifiers keys = move ? Qt::ShiftModifier | Qt::ControlModifier : Qt::ShiftModifier;
        QTest::mousePress(canvas(), Qt::LeftButton, keys, onCanvas(from.center()));
        QMouseEvent drag(QEvent::MouseMove, onCanvas(to.center()), canvas()->mapToGlobal(onCanvas(to.center())),
                         Qt::NoButton, Qt::LeftButton, keys);
        QApplication::sendEvent(canvas(), &drag);
        QTest::mouseRelease(canvas(), Qt::LeftButton, keys, onCanvas(to.center()));
        idle();
        QImage cleared(from.size(), original.format());
        // An emptied cell is fully transparent in a picture with alpha and opaque black in one
        // without.
        cleared.fill(alpha ? 0u : 0xff000000u);
        // Both halves are read from `original`, not from `expected`, so the first write cannot
        // spoil the second.
        put(move ? cleared : original.copy(to), from.topLeft());
        put(original.copy(from), to.topLeft());
    }
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    COMPARE_PICTURES(tilesetPicture(), expected);
    COMPARE_PICTURES(picture::load(path), expected);

    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(fileBytes(path), before);
    COMPARE_PICTURES(tilesetPicture(), original);
    // One undo has used up the history: changing two cells was one step, not two.
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
}

void TestHauptForm::mirrorAndTurnTheTile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("mirror horizontally") << "Kachel waagrecht spiegeln" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H);
    QTest::newRow("mirror vertically") << "Kachel senkrecht spiegeln" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V);
    QTest::newRow("turn right") << "Kachel nach rechts drehen" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
}

// The tile changes in memory only, exactly, alpha 0 colours included; a tile that is not
// square swaps its sides; "Save" stamps the changed pixels; loading it again starts anew.
void TestHauptForm::mirrorAndTurnTheTile()
{
    QFETCH(QString, command);
    QFETCH(QKeySequence, keys);
    // Twice as wide as high, so a turn that kept the old sides would show at once. Alpha varies in
    // it, so blending or premultiplying would as well.
    const QImage tile = busyPicture(32, 16, QImage::Format_ARGB32);
    const QString tilePath = m_dir.filePath(QStringLiteral("tile.png"));
    picture::save(tile, tilePath);
    const QByteArray tileBytes = fileBytes(tilePath);
    m_window->chosenFiles = {m_dir.filePath(QStringLiteral("set.png"))};
    click("btnTilesetNeu");
    loadTile(tilePath);
    QCOMPARE(workAreaAction(command)->shortcut(), keys);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    control<QLineEdit>("edX")->setFocus(); // the keys work while a count field has the focus
    QTest::keySequence(control<QLineEdit>("edX"), keys);

    const bool turn = command.contains(QStringLiteral("drehen"));
    // For a turn to the right, new pixel (x, y) comes from old pixel (y, height - 1 - x). With a
    // height of 16, new pixel (15, 0) comes from old pixel (0, 0): the top left corner goes to the
    // top right.
    QImage expected(turn ? tile.size().transposed() : tile.size(), tile.format());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            expected.setPixel(x, y, turn ? tile.pixel(y, tile.height() - 1 - x)
                                  : command.contains(QStringLiteral("waagrecht")) ? tile.pixel(tile.width() - 1 - x, y)
                                                                                   : tile.pixel(x, tile.height() - 1 - y));
    COMPARE_PICTURES(control<ImageView>("iBildLittle")->picture(), expected);
    QCOMPARE(tileGeometry(), QRect(QPoint(0, 0), expected.size()));
    // The keys went to the field that had the focus and must not leave any text in it.
    QCOMPARE(text("edX"), QStringLiteral("16"));
    QCOMPARE(fileBytes(tilePath), tileBytes); // never written
    click("btnTilesetSave");
    QImage stamped(576, 768, QImage::Format_ARGB32);
    stamped.fill(0);
    picture::stamp(stamped, expected, QRect(QPoint(0, 0), expected.size()));
    COMPARE_PICTURES(tilesetPicture(), stamped);
    // Loading the same path again must read the file, not keep the changed tile because the path
    // is equal.
    loadTile(tilePath);
    COMPARE_PICTURES(control<ImageView>("iBildLittle")->picture(), tile);
}

// The context menu writes a Tiled tileset beside the picture; a stamp at another tile size
// asks before it re-cuts that file, and "Nein" leaves it as it is.
void TestHauptForm::tiledTilesetFromTheWindow()
{
    const QString path = m_dir.filePath(QStringLiteral("set.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
    click("btnTilesetSave");
    const QString tiled = m_dir.filePath(QStringLiteral("set.tsx"));
    m_window->chosenFiles = {tiled};
    // The suggested name is not used: the queue decides where the file goes. It lies beside the
    // picture, so the tileset can name its source without a folder.
    workAreaAction(QStringLiteral("Tiled-Tileset anlegen (.tsx)"))->trigger();
    const QByteArray written = fileBytes(tiled);
    // 576 / 48 = 12 columns and 768 / 48 = 16 rows make 192 tiles.
    QVERIFY2(written.contains("tilewidth=\"48\" tileheight=\"48\"") && written.contains("tilecount=\"192\"")
                 && written.contains("columns=\"12\"") && written.contains("source=\"set.png\" width=\"576\" height=\"768\""),
             written.constData());

    m_window->questions.clear();
    m_window->answer = false;
    click("rb32");
    // The picture is stamped at a tile size of 32 while the .tsx file still says 48. The one
    // question is about that file, and after the "Nein" a report says that it was not adapted.
    click("btnTilesetSave");
    QCOMPARE(m_window->questions.size(), 1);
    QVERIFY2(m_window->questions[0].contains(QStringLiteral("32 Pixel")), qPrintable(m_window->questions[0]));
    QCOMPARE(fileBytes(tiled), written);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(QStringLiteral("nicht angepasst")), qPrintable(m_reports[0]));
}

// Opening a large tileset reports its progress from 0 to the whole; stopping it leaves
// picture, path, counts and history as they were.
void TestHauptForm::openReportsProgressAndCanStop()
{
    const QString small = writePicture(QStringLiteral("small.png"), pattern(96, 96));
    openTileset(small);
    // The mirrored tile makes a real step in the history, so there is something that a stopped
    // open could lose.
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48).mirrored()));
    click("btnTilesetSave");
    // A deep copy, independent of the picture the control goes on using.
    const QImage before = tilesetPicture().copy();
    const QString large = writePicture(QStringLiteral("large.png"), pattern(4096, 4096)); // Qt's reader: slow enough

    m_window->reports.clear();
    // The very first stoppable report is answered with a stop, so the open ends long before the
    // file is read.
    m_window->stopWork = true;
    openTileset(large);
    QVERIFY(!m_window->reports.isEmpty());
    QCOMPARE(text("edPfadTileset"), small);
    QCOMPARE(text("edX"), QStringLiteral("16"));
    QCOMPARE(text("edY"), QStringLiteral("12"));
    COMPARE_PICTURES(tilesetPicture(), before);
    // The step made before must still be there. A history cleared at the start of the open,
    // instead of at its success, would fail here.
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
    QVERIFY(m_reports.isEmpty());

    m_window->reports.clear();
    m_window->stopWork = false;
    openTileset(large);
    QCOMPARE(text("edPfadTileset"), large);
    // 4096 is 85 * 48 + 16, so a partial tile is left over and the tileset grows to 86 * 48 = 4128
    // in both directions.
    QCOMPARE(tilesetPicture().size(), QSize(4128, 4128));
    // At least a first report at 0 and a last one at the full amount are needed; those in between
    // depend on the speed of the machine.
    QVERIFY(m_window->reports.size() >= 2);
    QCOMPARE(m_window->reports.first().label, QStringLiteral("Tileset wird geöffnet …"));
    QCOMPARE(m_window->reports.first().done, 0);
    QVERIFY(m_window->reports.last().total > 0);
    QCOMPARE(m_window->reports.last().done, m_window->reports.last().total);
}

void TestHauptForm::quickWorkShowsNoProgressDialog()
{
    struct ShownDialogs : QObject
    {
        int count = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // Installed on the application, the filter sees the events of all its objects, so the
            // type of the watched object has to be checked too.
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
    // Not only never shown, but also not left behind hidden as a child of the window.
    QVERIFY(m_window->findChildren<QProgressDialog *>().isEmpty());
    QCOMPARE(QApplication::overrideCursor(), nullptr); // the wait cursor is gone
}

QTEST_MAIN(TestHauptForm)
QStringList TestHauptForm::fillTray(int count)
{
    QStringList paths;
    // The colours stay within 0 to 255 up to a count of 6: tile 1 is (40, 215, 1) and tile 5 is
    // (200, 55, 5).
    for (int i = 1; i <= count; ++i)
        paths << writePicture(QStringLiteral("t%1.png").arg(i), filledPicture(48, qRgb(i * 40, 255 - i * 40, i)));
    // One inner list stands for one dialog in which several files are chosen.
    m_window->chosenFileLists = {paths};
    click("btnPfadLittle");
    // Returns with the tray filled, so the callers can ask for rows at once.
    tray()->tiles()->finishReading();
    return paths;
}

void TestHauptForm::drop(QWidget *target, const QStringList &paths, QPoint at)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // Plays a file manager: the target must first accept the entering drag, and only then is the
    // drop sent. `data` lives in this method, so both events have to be handled before it returns,
    // which sendEvent guarantees.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    idle();
}

// Several files chosen at once go into the tray, shown beside the work area in natural order;
// the first chosen becomes the tile, and a click or Page Down chooses another as "Pfad" would.
void TestHauptForm::severalTilesFillTheTray()
{
    const int width = m_window->width();
    QVERIFY(!tray()->isVisible());
    const QString gras10 = writePicture(QStringLiteral("gras10.png"), filledPicture(48, 0xffff0000));
    const QString gras2 = writePicture(QStringLiteral("gras2.png"), filledPicture(32, 0xff00ff00));
    const QString gras1 = writePicture(QStringLiteral("Gras1.png"), filledPicture(48, 0xff0000ff));
    m_window->chosenFileLists = {{gras10, gras2, gras1}};
    click("btnPfadLittle");
    // The tile is the first in the tray's order, although gras10 stood first in the queue.
    QCOMPARE(text("edPfadLittle"), gras1);
    // The tray reads its files while the event loop runs, so the rows are waited for, up to 30
    // seconds on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(tray()->tiles()->rowCount(), 3, 30000);
    QVERIFY(tray()->isVisible());
    // The window grows by the tray's width instead of taking room from the work area, and gives it
    // back below when the tray is hidden.
    QCOMPARE(m_window->width(), width + tray()->width());
    QStringList names;
    for (int row = 0; row < 3; ++row)
        names << tray()->tiles()->index(row).data(Qt::AccessibleTextRole).toString();
    // Numbers are compared as numbers, so gras2 comes before gras10, and the capital letter in
    // Gras1 makes no difference.
    QCOMPARE(names, QStringList({"Gras1.png", "gras2.png", "gras10.png"}));
    QCOMPARE(tray()->currentRow(), 0);

    // The second row holds gras2, a picture of 32 pixels. The tile control must take on that size,
    // as it would after loading the file through the dialog.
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

// Files from a file manager: readable ones onto the tray, unreadable ones named in one report;
// a folder brings its pictures, not its subfolders'; one file onto a cell becomes the tile
// there; one onto the first bar opens as the tileset.
void TestHauptForm::dropsBringTilesAndTilesets()
{
    const QString a = writePicture(QStringLiteral("a.png"), filledPicture(48, 0xffff0000));
    const QString b = writePicture(QStringLiteral("b.png"), filledPicture(48, 0xff00ff00));
    const QString broken = m_dir.filePath(QStringLiteral("broken.png"));
    // The PNG signature is valid and the rest is not: the file is taken for a picture by its name
    // and fails only when read.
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
    // Only c.png has been added. d.png lies one folder deeper, and notes.txt is passed over
    // silently, so the number of reports stays at one.
    QCOMPARE(tray()->tiles()->rowCount(), 3);
    QCOMPARE(m_reports.size(), 1);

    drop(canvas(), {b}, onCanvas(QPointF(100, 60)));
    QCOMPARE(text("edPfadLittle"), b);
    // Pixel (100, 60) lies in cell (2, 1), so one drop both chooses the tile and places it.
    QCOMPARE(tileGeometry(), QRect(96, 48, 48, 48));

    const QString tileset = writePicture(QStringLiteral("dropped.png"), filledPicture(96, 0xff102030));
    drop(control<QWidget>("edPfadTileset"), {tileset});
    QCOMPARE(text("edPfadTileset"), tileset);
    QCOMPARE(tilesetPicture().pixel(5, 5), 0xff102030);
    QCOMPARE(m_reports.size(), 1);
}

// "Nach dem Stempeln weiter": each Save (Ctrl+S too) moves the tile on row by row over the
// control's whole cells with the tray's next tile, and stays at the last cell.
void TestHauptForm::cellAfterCell()
{
    // 96 x 96 transparent pixels, which with the counts of 1 set below make a tileset of 2 x 2
    // cells.
    const QString path = writePicture(QStringLiteral("cells.png"), filledPicture(96, 0x00000000));
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    openTileset(path);
    const QStringList tiles = fillTray(5);
    workAreaAction(QStringLiteral("Nach dem Stempeln weiter"))->trigger();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window, 60000));
    // The place after each save: right, then to the start of the next row, then the last cell. The
    // fourth save stamps there and has nowhere to go, so place and tile stay, even though the tray
    // has a fifth tile.
    const QList<QPoint> places{{48, 0}, {0, 48}, {48, 48}, {48, 48}};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(m_window, Qt::Key_S, Qt::ControlModifier);
        idle();
        QCOMPARE(tileGeometry().topLeft(), places[i]);
        // After the fourth save the index stops at 3, the tile just stamped.
        QCOMPARE(text("edPfadLittle"), tiles[qMin(i + 1, 3)]);
    }
    const QImage written = picture::load(path);
    // Save number i stamped tile i into column i % 2 and row i / 2, so 0 to 3 fill the cells (0,
    // 0), (1, 0), (0, 1) and (1, 1).
    for (int i = 0; i < 4; ++i)
        QCOMPARE(written.pixel((i % 2) * 48 + 5, (i / 2) * 48 + 5), picture::load(tiles[i]).pixel(0, 0));
    // Alt + arrows move the tile as the buttons do.
    QTest::keyClick(m_window, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(tileGeometry().topLeft(), QPoint(0, 48));
    QVERIFY(m_reports.isEmpty());
}

// "Vorrat ab hier stempeln" gives the pixels of single stamps, row by row from the tile's
// cell, in one write and one step of the history; tiles past the last cell are named.
void TestHauptForm::wholeTrayIsOneStep()
{
    const QString path = writePicture(QStringLiteral("whole.png"), busyPicture(96, 96, QImage::Format_ARGB32));
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    openTileset(path);
    const QImage before = tilesetPicture();
    const QStringList tiles = fillTray(5);
    // Begins with the second tile, at cell (1, 0) through the click below. Start tile and start
    // cell are chosen apart from each other, and neither is the first.
    m_window->chooseTrayTile(1);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(60, 5)));
    workAreaAction(QStringLiteral("Vorrat ab hier stempeln"))->trigger();
    idle();

    QImage expected = before;
    // Three cells are left from (1, 0) on, for t2, t3 and t4. Nothing remains for t5, so it is
    // named in the report.
    const QList<QPoint> places{{48, 0}, {0, 48}, {48, 48}};
    for (int i = 0; i < 3; ++i)
        picture::stamp(expected, picture::load(tiles[i + 1]), QRect(places[i], QSize(48, 48)));
    COMPARE_PICTURES(picture::load(path), expected);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports.first().contains(QStringLiteral("t5.png")), qPrintable(m_reports.first()));

    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    COMPARE_PICTURES(picture::load(path), before);
    // Three cells were stamped and a single undo empties the history.
    QVERIFY(!workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());
}

// Several files chosen in any order: the first in the tray becomes the tile. Entries can be
// taken out one by one or all at once; tiles of another size are marked.
void TestHauptForm::trayCanBeTidied()
{
    openTileset(writePicture(QStringLiteral("set.png"), pattern(96, 96)));
    QStringList paths;
    // Chosen in falling order, so the tray has to sort: t1, t2, t10 and, by its name, tall.png
    // behind or before them.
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
    // The size is added only when it differs from the 48 pixels in use; the entry checked next has
    // none.
    QCOMPARE(tall, QStringLiteral("tall.png (32 × 64)"));
    QCOMPARE(tiles->data(tiles->index(0), Qt::DisplayRole).toString(), QStringLiteral("t1.png"));

    workAreaAction(QStringLiteral("Aus dem Vorrat entfernen"))->trigger();
    QCOMPARE(tiles->rowCount(), 3);
    // Entries are found by path, and -1 means that the path is no longer in the tray.
    QCOMPARE(tiles->row(paths[2]), -1);
    QCOMPARE(text("edPfadLittle"), paths[2]); // still the tile

    m_window->chooseTrayTile(0);
    // Ctrl and a click take a cell of the tileset as the tile. The tray must then mark no row,
    // since none of its files is the tile any more.
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::ControlModifier, onCanvas(QPointF(10, 10)));
    QCOMPARE(tray()->currentRow(), -1); // a cell is the tile now

    workAreaAction(QStringLiteral("Vorrat leeren"))->trigger();
    QCOMPARE(tiles->rowCount(), 0);
    QVERIFY(!tray()->isVisible());
    QVERIFY(m_reports.isEmpty());
}

// "Abbrechen" clicked as the open ends still leaves everything as it was.
void TestHauptForm::lateStopStillHolds()
{
    const QString small = writePicture(QStringLiteral("small.png"), pattern(96, 96));
    openTileset(small);
    // Earlier reports are answered with "go on" and only the one where done reaches total with a
    // stop. The picture has been read by then, but it must not be taken over.
    m_window->stopAtEnd = true;
    openTileset(writePicture(QStringLiteral("other.png"), pattern(144, 144)));
    QCOMPARE(text("edPfadTileset"), small);
    QCOMPARE(tilesetPicture().size(), QSize(576, 768));
    QVERIFY(m_reports.isEmpty());
}

// After a count was typed and a stamp made, Ctrl + Z takes the stamp back, not the typing; text
// typed after the stamp is the field's own to undo first.
void TestHauptForm::historyKeysWinOverACountField()
{
    const QString path = writePicture(QStringLiteral("keys.png"), pattern(96, 96));
    openTileset(path);
    loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48).mirrored()));
    click("btnTilesetSave");
    // Moves to (48, 0), so the second stamp lands on pixels the first one has not touched and the
    // file changes again.
    click("btnRichtungRechts");
    const QByteArray before = fileBytes(path);
    auto *rows = control<QLineEdit>("edX");
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_7);
    // The key goes to the count field while that has the focus; the window's command must win
    // there over the field's own handling.
    QTest::keyClick(rows, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(fileBytes(path) != before);
    QTest::keyClick(rows, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(path), before);
    // "16" with the typed 7. The undo went to the tileset, and the field keeps its text.
    QCOMPARE(rows->text(), QStringLiteral("167"));

    QTest::keyClick(rows, Qt::Key_8);
    // The 8 is newer than the last command on the tileset, so this time the field takes the key
    // and the file stays as it is.
    QTest::keyClick(rows, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(fileBytes(path), before); // not redone
    QVERIFY(rows->text() != QStringLiteral("1678"));

    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(10, 10)));
    // A click into the picture takes the focus out of the field, so later keys belong to the work
    // area.
    QCOMPARE(QApplication::focusWidget(), control<QWidget>("Panel3"));
}

// The tileset's dialog opens where the last tileset was, the tile's where the last tile was;
// both offer pictures first and every file second.
void TestHauptForm::openDialogKeepsAPlaceForEachUse()
{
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
    m_window->chosenFiles = {};
    // The empty queue cancels the dialog, but the window has already prepared it. Directory and
    // selection can thus be read from the dialog object without showing it.
    click("btnPfadTileset");
    QCOMPARE(dialog->directory().path(), QFileInfo(tileset).absolutePath());
    QCOMPARE(dialog->selectedFiles().value(0), tileset);
    // An empty list in this queue stands for a dialog in which nothing was chosen.
    m_window->chosenFileLists = {{}};
    click("btnPfadLittle");
    // The same dialog object as before, now set to the tile's folder: the places are kept apart
    // for each use and put in before each call.
    QCOMPARE(dialog->directory().path(), QFileInfo(tile).absolutePath());
    QCOMPARE(dialog->selectedFiles().value(0), tile);
}

// "Neu" leaves the tileset control at its old size: cell after cell and the whole tray still
// walk the picture's cells, row by row, and name what did not fit.
void TestHauptForm::trayCommandsFollowThePictureAfterNew()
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
    // The picture has three columns, so after cell (2, 0) comes the start of the second row.
    // Following the control, which has 16 columns, the tile would have gone to (144, 0), outside
    // the picture.
    QCOMPARE(tileGeometry().topLeft(), QPoint(0, 48));
    QCOMPARE(text("edPfadLittle"), tiles[1]);
    // The command is a switch; this second trigger turns it off again before the whole tray is
    // stamped.
    workAreaAction(QStringLiteral("Nach dem Stempeln weiter"))->trigger();

    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(QPointF(60, 60))); // cell 1, 1
    // Starts with t2, the tile chosen after the save, in cell (1, 1). t3 fits into cell (2, 1),
    // the last one, so two tiles are left over and named.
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
void TestHauptForm::trayAndTilesetFollowTheDisk()
{
    const QString path = m_dir.filePath(QStringLiteral("followed.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    // Drops the question "Neu" asked, so that later only questions about changes on disk are
    // counted.
    m_window->questions.clear();
    const QStringList tiles = fillTray(2);
    click("btnTilesetSave");
    QVERIFY(workAreaAction(QStringLiteral("Rückgängig"))->isEnabled());

    writePicture(QStringLiteral("t1.png"), filledPicture(48, 0xff123456)); // in place, as many editors write
    // The news of a changed file arrives through the event loop, so each of these effects is
    // waited for, not expected at once.
    QTRY_COMPARE_WITH_TIMEOUT(control<ImageView>("iBildLittle")->picture().pixel(0, 0), 0xff123456, 30000);
    QFile::remove(tiles[1]);
    QTRY_COMPARE_WITH_TIMEOUT(tray()->tiles()->rowCount(), 1, 30000);

    QImage changed = picture::load(path);
    // Far from the stamp at (0, 0), so this pixel tells the other program's picture from the
    // window's own.
    changed.setPixel(500, 700, 0xffabcdef);
    picture::save(changed, path); // replaced by a rename, as safe writers do
    QTRY_COMPARE_WITH_TIMEOUT(tilesetPicture().pixel(500, 700), 0xffabcdef, 30000);
    QVERIFY2(m_window->questions.isEmpty(), qPrintable(m_window->questions.join('\n')));
    m_window->answer = false;
    // The history survived the reload, so there is a step to undo. It was made before the other
    // program's change, which is why the window has to ask, and after the no the pixel must still
    // be in the file.
    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(picture::load(path).pixel(500, 700), 0xffabcdef);
    QVERIFY(m_reports.isEmpty());
}

#include "tst_hauptform.moc"
