#pragma once

#include "terrain.h"
#include "tilegrid.h"
#include "tileset.h"
#include "ui_hauptform.h"

#include <QSet>
#include <QWidget>

#include <atomic>
#include <memory>

class QFileDialog;
class QProgressDialog;
class QLineEdit;
class QTimer;

namespace window {

// The main window: the tile grid, the tileset, the tile and the commands that combine them.
// The tileset lives in its document; the counts, the tile and its place live in the controls.
class THauptF : public QWidget, protected Ui::THauptF
{
    Q_OBJECT

public:
    explicit THauptF(QWidget *parent = nullptr);

    void FormCreate();
    void rb32Click();
    void rb48Click();
    void btnTilesetNeuClick();
    void btnPfadTilesetClick();
    void btnPfadLittleClick();
    void aBildHochExecute();
    void aBildRunterExecute();
    void aBildLinksExecute();
    void aBildRechtsExecute();
    void ActionListUpdate();
    void aTilesetSaveExecute();
    // Takes the last stamp back, or makes it again, and writes the tileset file.
    void undoStamp();
    void redoStamp();
    // Rearranging inside the tileset, and turning the tile before it is stamped.
    void takeCell(QPoint cell);
    void rearrangeCells(QPoint from, QPoint to, bool move);
    void mirrorTileHorizontally();
    void mirrorTileVertically();
    void turnTileRight();
    // A companion file of `format` beside the tileset: named by the user where the format
    // asks for it, else NAME.suffix, asked first when there is one.
    void createCompanion(const document::CompanionFormat &format);
    // A copy for game engines, with the companion files that describe it.
    void exportForEngines();
    // "Doppelte Kacheln zeigen": outlines the groups of equal cells, found in the background.
    void showDuplicates();
    // "Kollision aus den Pixeln": on, every write keeps the shapes in the companion files
    // current, beginning now; "Kollision zeigen": the work area draws the shapes.
    void takeCollisionFromPixels(bool on);
    void showCollision();
    // Any tile size: 32 and 48 as their radio buttons choose them, others with neither checked.
    void chooseTileSize(int pixels);
    // The pixels around all the tiles and between neighbouring ones, for everything that
    // works on cells.
    struct Gaps
    {
        int margin = 0, spacing = 0;
    };
    void chooseGaps(int margin, int spacing);
    // The tile tray: tiles brought in as files and folders.
    void addToTray(const QStringList &paths);
    void showTray(bool shown);
    void chooseTrayTile(int row);
    void previousTrayTile();
    void nextTrayTile();
    void stampTray();
    void stampTrayAnimation();
    void removeTrayTile();
    void clearTray();
    // Makes the picture at `path` the current tile, as the second bar's "Pfad" does.
    void loadTile(const QString &path);
    // Opens the picture at `path` as the tileset, as the first bar's "Pfad" does.
    void openTileset(const QString &path);
    void dropOnWorkArea(const QStringList &paths, QPoint pixel);
    void dropOnTileset(const QStringList &paths);
    // Another program changed the tileset file: show what it holds now.
    void tilesetChangedOnDisk();
    // "Zelle leeren": the cell under the tile becomes transparent.
    void clearCell();
    // Linked source files another program rewrote: stamped again into their cells.
    void restampRewrittenSources(const QStringList &files);
    // "Terrain aus Vorlage erzeugen …": a terrain set from a template, laid from the tile's cell on.
    void generateTerrain();
    // What the terrain's dialog asks for.
    struct TerrainChoice
    {
        document::TerrainKind kind = document::TerrainKind::Blob47;
        QString name;
    };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Shows a file dialog and returns the chosen path, empty when the user cancels.
    virtual QString runFileDialog(QFileDialog *dialog);
    // The same for a dialog that may return several files.
    virtual QStringList runFilesDialog(QFileDialog *dialog);
    // Asks a yes/no question.
    virtual bool confirm(const QString &question);
    // Asks for a tile size from the smallest to the largest offered; 0 when the user cancels.
    virtual int askTileSize(int current);
    // Asks for a margin and a spacing, each from 0 to the largest offered; none when the user cancels.
    virtual std::optional<Gaps> askGaps(Gaps current);
    // Asks what to do with a change when another program changed the tileset file.
    virtual document::Tileset::Conflict askAboutConflict(const QString &question, const QString &reread);
    // Asks for the settings of an export for game engines; false when the user cancels.
    virtual bool askExportSettings(document::ExportSettings &settings);
    // Asks for a terrain's kind and name, offering `name`; none when the user cancels.
    virtual std::optional<TerrainChoice> askTerrain(const QString &name);
    // Long work reports here, `done` of `total` (0: not known) and the whole at its end:
    // after half a second a progress dialog shows it, with "Abbrechen" where `stoppable`.
    // Returns false when the user asked to stop.
    virtual bool reportProgress(const QString &label, qint64 done, qint64 total, bool stoppable);

    QFileDialog *OpenDialog;
    QFileDialog *SaveDialog;
    int Pixel = 0;
    Gaps m_gaps; // of the grid `Pixel` cuts
    // The grid over a picture or control of `size`.
    document::TileGrid grid(QSize size) const { return document::TileGrid(Pixel, size, m_gaps.margin, m_gaps.spacing); }

private:
    // What the tileset asks of the window.
    struct Answers : document::TilesetEnvironment
    {
        explicit Answers(THauptF &window)
            : window(window)
        {
        }
        std::optional<bool> mayOverwrite(const QString &question) override;
        std::optional<document::Tileset::Conflict> conflict(const QString &question, const QString &reread) override;
        bool mayChangeTileSize(const QString &question) override;
        std::optional<bool> mayChangeFormat(document::Tileset::FormatChange, const QString &,
                                            const QString &question) override;
        std::optional<bool> mayLeaveUnfollowed(const QString &question) override;
        codec::Progress writeProgress() override;
        THauptF &window;
    };
    Answers m_answers{*this};
    QStringList m_stepNotes; // what the last step changed beside the tileset, told once it is done
    document::Tileset m_tileset;
    QFileDialog *m_companionDialog = nullptr;
    QFileDialog *m_exportDialog = nullptr;
    document::ExportSettings m_exportSettings; // the last ones, for this run of the program
    QProgressDialog *m_progress = nullptr; // while long work runs
    QAction *m_undo;
    QAction *m_redo;
    QAction *m_droppedSteps; // says that the memory bound has dropped old steps
    QAction *m_showTray;
    QAction *m_advance; // "Nach dem Stempeln weiter"
    QAction *m_stampTray;
    QAction *m_stampAnimation;
    QAction *m_removeTrayTile;
    QAction *m_clearTray;
    QAction *m_previousTile;
    QAction *m_nextTile;
    QAction *m_fileFormat; // how the tileset's file stores its pixels, in the context menu
    QAction *m_showDuplicates;
    QList<QAction *> m_createCompanions; // one for each kind of companion file
    QAction *m_export = nullptr;
    QAction *m_duplicatesTurned; // "auch gespiegelt und gedreht"
    QAction *m_replaceCell;     // "Zelle ersetzen": a stamp replaces the cell's pixels exactly
    QAction *m_clearCell;       // "Zelle leeren"
    QAction *m_rememberSources; // "Quellen merken": NAME.tiles beside the tileset
    QAction *m_generateTerrain = nullptr; // "Terrain aus Vorlage erzeugen …"
    QString m_lastTemplateChoice;        // what its file dialog offers again
    std::shared_ptr<std::atomic<bool>> m_stopDuplicateSearch;
    QTimer *m_findDuplicatesAgain = nullptr; // after the tileset changed, while the outlines show
    QAction *m_collisionFromPixels = nullptr;
    QAction *m_showCollision = nullptr;
    QTimer *m_showCollisionAgain = nullptr; // after the tileset changed, while the shapes show
    // The first "Save" after a tile was loaded says where it stands already, in a tooltip.
    bool m_noteOnSave = false;
    // The first "Save" after a tile was loaded says when it is larger than a cell.
    bool m_warnOfLargeTile = false;
    // The tile's own palette indices where its file keeps them, turned and mirrored with it.
    QImage m_tileIndices;
    bool m_fittedOnScreen = false;
    // What the tile's note and the tray's marks were last made for.
    qint64 m_notedTileset = 0;
    qint64 m_notedTile = 0;
    bool m_trayMarksStale = true;
    QActionGroup *m_tileSizes; // the work area's "Kachelgröße" submenu, the present size checked
    bool m_showTrayOnArrival = false;
    // Count fields typed in since the history last changed: their own undo goes first.
    QSet<QObject *> m_typedSinceStep;
    // What the shared open dialog offers again, for each of its two uses.
    QString m_lastTilesetChoice;
    QString m_lastTileChoice;

    template <typename Sender, typename Signal>
    void bind(Sender *sender, Signal signal, void (THauptF::*handler)());
    QString chooseFile(QFileDialog *dialog);
    static void offerAgain(QFileDialog *dialog, const QString &path);
    void closeCompletionWhenDone(QFileDialog *dialog);
    void fitFirstBarToItsText();
    void fitOnScreen();
    void setUpControls();
    void setUpCollision();
    void setUpDialogs();
    void setUpDocument();
    void setUpCommands();
    void setUpCellCommands();
    void setUpTerrain();
    void setUpTray();
    void setUpDrops();
    void describeControls();
    void updateTilesetCommands();
    // Says that a command made a file, in passing.
    void tellDone(const QString &message);
    // The file the tile was read from; none for a cell taken from the tileset.
    QString tileFile() const;
    void setUpTileSizes();
    void setTileSize(int pixels);
    void moveTile(int dx, int dy);
    void advanceAfterStamp();
    void showTilesetRead(int oldRows, int oldColumns, qint64 rows, qint64 columns);
    void markCurrentTrayTile();
    void trayTileChanged(const QString &path);
    // `indices`: the tile's own palette indices, as Tileset::stamp() takes them.
    void showTilePicture(const QImage &tile, const QImage &indices = {});
    void placeTile(QPoint pixel);
    void updateHistoryActions();
    void updateCommandsWhenIdle();
    // Where the tile stands in the tileset already, for its tooltip and the first "Save".
    QString tileNote() const;
    void updateDuplicateNotes();
    // `sayWhenNone`: the user asked, so a tileset without equal cells is worth a word.
    void findDuplicates(bool sayWhenNone);
    void hideDuplicates();
};

} // namespace window
