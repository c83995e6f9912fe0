#pragma once

// What the window tests share: the window with its dialogs answered by the test, and the
// helpers that find, click and read its controls.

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
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QStyle>
#include <QMimeData>
#include <QProgressDialog>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <csignal>
#include <thread>
#include <sys/resource.h>

using namespace window; // the window layer's classes and its error report

// The window with its dialogs answered by the test instead of the user.
class Window : public THauptF
{
public:
    QStringList chosenFiles; // what the next file dialogs return; empty means cancel
    QList<QStringList> chosenFileLists; // what the next dialogs that take several files return
    QStringList questions;
    QStringList offeredNames; // what the file dialogs' name field held when they opened
    bool answer = true;
    QList<bool> answers; // taken first, then `answer`
    int typedTileSize = 0; // what "Andere …" is answered; 0 cancels
    std::optional<Gaps> typedGaps; // what "Rand und Abstand …" is answered; none cancels
    std::optional<document::ExportSettings> exportAnswer; // what the export dialog is answered; none cancels
    document::ExportSettings offeredExport;               // what it offered last
    std::optional<TerrainChoice> terrainAnswer; // what the terrain's dialog is answered; none cancels
    QStringList offeredTerrainNames;            // what it offered, each time it was asked
    // Taken first when another program changed the file; then a yes of `answers` or `answer`
    // overwrites, a no cancels.
    QList<document::Tileset::Conflict> conflictAnswers;
    QStringList rereadLabels;

    int tileSize() const { return Pixel; }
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
    std::optional<TerrainChoice> realAskTerrain(const QString &name) { return THauptF::askTerrain(name); }

protected:
    QString runFileDialog(QFileDialog *dialog) override
    {
        if (const auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            offeredNames << name->text();
        return chosenFiles.isEmpty() ? QString() : chosenFiles.takeFirst();
    }
    QStringList runFilesDialog(QFileDialog *dialog) override
    {
        return chosenFileLists.isEmpty() ? THauptF::runFilesDialog(dialog) : chosenFileLists.takeFirst();
    }
    int askTileSize(int) override { return typedTileSize; }
    std::optional<Gaps> askGaps(Gaps) override { return typedGaps; }
    bool askExportSettings(document::ExportSettings &settings) override
    {
        offeredExport = settings;
        if (exportAnswer)
            settings = *exportAnswer;
        return exportAnswer.has_value();
    }
    std::optional<TerrainChoice> askTerrain(const QString &name) override
    {
        offeredTerrainNames << name;
        return terrainAnswer;
    }
    bool confirm(const QString &question) override
    {
        questions << question;
        return answers.isEmpty() ? answer : answers.takeFirst();
    }
    document::Tileset::Conflict askAboutConflict(const QString &question, const QString &reread) override
    {
        rereadLabels << reread;
        if (!conflictAnswers.isEmpty()) {
            questions << question;
            return conflictAnswers.takeFirst();
        }
        return confirm(question) ? document::Tileset::Conflict::Overwrite : document::Tileset::Conflict::Cancel;
    }
    bool reportProgress(const QString &label, qint64 done, qint64 total, bool stoppable) override
    {
        if (realProgress)
            return THauptF::reportProgress(label, done, total, stoppable);
        reports << Report{label, done, total};
        return !((stopWork || (stopAtEnd && total > 0 && done >= total)) && stoppable);
    }
};

inline QImage pattern(int width, int height)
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
inline void idle()
{
    QEventLoop loop;
    // Connected after the window, so the window's update has run when the loop quits.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     &QEventLoop::quit);
    loop.exec();
}


// A window for each test, its error reports collected in m_reports.
class WindowTest : public QObject
{
protected:
    void initWindow();
    void cleanupWindow();
    template <typename T>
    T *control(const char *name) const
    {
        T *found = m_window->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QString text(const char *edit) const { return control<QLineEdit>(edit)->text(); }
    bool enabled(const char *action) const { return control<QAction>(action)->isEnabled(); }
    QRect tileGeometry() const { return control<ImageView>("iBildLittle")->pixelGeometry(); }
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
        return ((pixel + QPointF(0.5, 0.5)) * workArea()->zoom() / canvas()->devicePixelRatioF()).toPoint();
    }
    void zoomTo(qreal zoom);
    // Moves the pointer over the canvas, with `buttons` held.
    void pointerTo(QPoint at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent move(QEvent::MouseMove, at, canvas()->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas(), &move);
    }

    TileTray *tray() const { return control<TileTray>("tray"); }
    // A tray of tiles t1.png … tN.png, each of its own colour; t1 is the tile.
    QStringList fillTray(int count);
    void drop(QWidget *target, const QStringList &paths, QPoint at = QPoint(5, 5));

    QTemporaryDir m_dir;
    Window *m_window = nullptr;
    QStringList m_reports;
};

inline void WindowTest::initWindow()
{
    m_reports.clear();
    setErrorReporter([this](const QString &message) { m_reports << message; });
    m_window = new Window;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window, 60000));
    idle();
}

inline void WindowTest::cleanupWindow()
{
    delete m_window;
    setErrorReporter({});
}

inline QString WindowTest::writePicture(const QString &name, const QImage &image)
{
    const QString path = m_dir.filePath(name);
    if (!image.save(path))
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

inline void WindowTest::openTileset(const QString &path)
{
    m_window->chosenFiles = {path};
    click("btnPfadTileset");
}

inline void WindowTest::loadTile(const QString &path)
{
    m_window->chosenFiles = {path};
    click("btnPfadLittle");
}

inline QAction *WindowTest::workAreaAction(const QString &prefix) const
{
    for (QAction *action : control<QWidget>("Panel3")->actions())
        if (action->text().startsWith(prefix))
            return action;
    qFatal("no context menu entry %s", qPrintable(prefix));
}

inline void WindowTest::zoomTo(qreal zoom)
{
    workArea()->setZoomStep(int(std::find(WorkArea::zoomSteps.begin(), WorkArea::zoomSteps.end(), zoom)
                                - WorkArea::zoomSteps.begin()),
                            QPointF(0, 0));
    QCOMPARE(workArea()->zoom(), zoom);
}

inline QStringList WindowTest::fillTray(int count)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i)
        paths << writePicture(QStringLiteral("t%1.png").arg(i), filledPicture(48, qRgb(i * 40, 255 - i * 40, i)));
    m_window->chosenFileLists = {paths};
    click("btnPfadLittle");
    tray()->tiles()->finishReading();
    return paths;
}

inline void WindowTest::drop(QWidget *target, const QStringList &paths, QPoint at)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    idle();
}

