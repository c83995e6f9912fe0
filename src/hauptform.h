#pragma once

#include "picture.h"
#include "pngbands.h"
#include "stamphistory.h"
#include "tilegrid.h"
#include "ui_hauptform.h"

#include <QWidget>

class QFileDialog;
class QLineEdit;

// The main window: the tile grid, the tileset, the tile and the commands that combine them.
// All state lives in the controls, as the user sees it.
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

protected:
    // Shows a file dialog and returns the chosen path, empty when the user cancels.
    virtual QString runFileDialog(QFileDialog *dialog);
    // Asks a yes/no question.
    virtual bool confirm(const QString &question);

    QFileDialog *OpenDialog;
    QFileDialog *SaveDialog;
    int Pixel = 0;

private:
    // The tileset file as this program last read or wrote it, to notice other programs' changes.
    picture::FileVersion m_tilesetVersion;
    // The tileset's pixel format, remembered while a side of 0 leaves the picture empty.
    QImage::Format m_tilesetFormat = QImage::Format_ARGB32;
    // The tileset's PNG encoding, kept so that a stamp compresses only the rows it changed.
    picture::PngBands m_tilesetPng;
    picture::StampHistory m_history;
    QAction *m_undo;
    QAction *m_redo;
    QAction *m_droppedSteps; // says that the memory bound has dropped old steps

    template <typename Sender, typename Signal>
    void bind(Sender *sender, Signal signal, void (THauptF::*handler)());
    QString chooseFile(QFileDialog *dialog);
    void moveTile(int dx, int dy);
    void placeTile(QPoint pixel);
    void forgetHistory();
    void startHistory();
    void updateHistoryActions();
    bool mayOverwrite();
    bool writeTileset();
    void writeLockedTileset();
    void updateCommandsWhenIdle();
};
