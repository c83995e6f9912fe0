#include "hauptform.h"

#include "errorreport.h"
#include "picture.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpressionValidator>

namespace {

// How long a write waits for another program writing the same tileset; the stamp stays in
// memory when it gives up, and the next write catches up.
constexpr int lockWaitMs = 10000;

// A count that must be a whole number.
int strictCount(const QLineEdit *edit)
{
    bool ok = false;
    const int count = edit->text().toInt(&ok);
    if (!ok)
        throw UserError(QStringLiteral("%1 ist keine gültige Ganzzahl.").arg(quoted(edit->text())));
    return count;
}

// A count where anything but a whole number reads as 0.
int lenientCount(const QLineEdit *edit)
{
    return edit->text().toInt();
}

// Leading and trailing blanks and control characters removed.
QString stripped(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= ' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= ' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

THauptF::THauptF(QWidget *parent)
    : QWidget(parent)
    , OpenDialog(new QFileDialog(this))
    , SaveDialog(new QFileDialog(this))
    , m_undo(new QAction(this))
    , m_redo(new QAction(this))
    , m_droppedSteps(new QAction(this))
{
    setupUi(this);
    move(303, 168);

    btnRichtungHoch->setDefaultAction(aBildHoch);
    btnRichtungRunter->setDefaultAction(aBildRunter);
    btnRichtungLinks->setDefaultAction(aBildLinks);
    btnRichtungRechts->setDefaultAction(aBildRechts);
    btnTilesetSave->setDefaultAction(aTilesetSave);
    ActionList->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);

    const auto digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    edX->setValidator(digitsOnly);
    edY->setValidator(digitsOnly);

    iBildTileset->setPixelGeometry(QRect(0, 0, 768, 576));
    iBildTileset->setCheckerboard(true);
    iBildLittle->setPixelGeometry(QRect(0, 0, 48, 48));
    Panel3->setViews(iBildTileset, iBildLittle);
    connect(Panel3, &WorkArea::placeRequested, this, &THauptF::placeTile);

    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setNameFilter(QStringLiteral("PNG-Dateien (*.png)"));
    SaveDialog->setOption(QFileDialog::HideNameFilterDetails); // the list shows "PNG-Dateien"
    // Enter in the name field accepts the dialog while its completion list may still show;
    // left open, the list keeps the pointer, and the work area's tooltips, from then on.
    for (QFileDialog *dialog : {OpenDialog, SaveDialog}) {
        connect(dialog, &QDialog::finished, dialog, [dialog] {
            for (const QCompleter *completer : dialog->findChildren<QCompleter *>())
                if (completer->popup())
                    completer->popup()->hide();
        });
    }

    // The two radio buttons are one tab stop, at the checked one; arrow keys switch between them.
    for (QRadioButton *button : {rb32, rb48}) {
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        connect(button, &QRadioButton::toggled, this,
                [button](bool checked) { button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus); });
    }

    bind(rb32, &QRadioButton::clicked, &THauptF::rb32Click);
    bind(rb48, &QRadioButton::clicked, &THauptF::rb48Click);
    bind(btnTilesetNeu, &QPushButton::clicked, &THauptF::btnTilesetNeuClick);
    bind(btnPfadTileset, &QPushButton::clicked, &THauptF::btnPfadTilesetClick);
    bind(btnPfadLittle, &QPushButton::clicked, &THauptF::btnPfadLittleClick);
    bind(aBildHoch, &QAction::triggered, &THauptF::aBildHochExecute);
    bind(aBildRunter, &QAction::triggered, &THauptF::aBildRunterExecute);
    bind(aBildLinks, &QAction::triggered, &THauptF::aBildLinksExecute);
    bind(aBildRechts, &QAction::triggered, &THauptF::aBildRechtsExecute);
    bind(aTilesetSave, &QAction::triggered, &THauptF::aTilesetSaveExecute);
    // Undo and redo: the window's own commands, offered in the work area's context menu.
    m_undo->setShortcut(QKeySequence::Undo);
    m_redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    m_droppedSteps->setEnabled(false);
    for (QAction *action : {m_undo, m_redo})
        action->setShortcutVisibleInContextMenu(true);
    Panel3->addActions({m_undo, m_redo, m_droppedSteps}); // their shortcuts work anywhere in the window
    bind(m_undo, &QAction::triggered, &THauptF::undoStamp);
    // A history belongs to the file it was recorded for: a new path, however it came, starts anew.
    bind(edPfadTileset, &QLineEdit::textChanged, &THauptF::forgetHistory);
    bind(m_redo, &QAction::triggered, &THauptF::redoStamp);
    updateHistoryActions();

    // The command states follow the window whenever the event loop runs out of work.
    bind(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
         &THauptF::updateCommandsWhenIdle);

    FormCreate();
}

template <typename Sender, typename Signal>
void THauptF::bind(Sender *sender, Signal signal, void (THauptF::*handler)())
{
    connect(sender, signal, this, [this, handler] { runReported([this, handler] { (this->*handler)(); }); });
}

QString THauptF::runFileDialog(QFileDialog *dialog)
{
    return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

bool THauptF::confirm(const QString &question)
{
    // Enter keeps what is there: every question here guards a file.
    return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
        == QMessageBox::Yes;
}

QString THauptF::chooseFile(QFileDialog *dialog)
{
    for (;;) {
        const QString path = runFileDialog(dialog);
        if (path.isEmpty())
            return {};
        dialog->selectFile(path); // offered again next time
        // Declining to create a new file leads back to the dialog, to pick another name.
        if (dialog != SaveDialog || QFileInfo::exists(path)
            || confirm(QStringLiteral("Die Datei %1 existiert nicht. Soll sie angelegt werden?").arg(quoted(path))))
            return path;
    }
}

void THauptF::FormCreate()
{
    rb48Click();
}

void THauptF::rb32Click()
{
    Pixel = 32;
    Panel3->setTileSize(Pixel);
}

void THauptF::rb48Click()
{
    Pixel = 48;
    Panel3->setTileSize(Pixel);
}

void THauptF::btnTilesetNeuClick()
{
    const QString path = chooseFile(SaveDialog);
    if (path.isEmpty())
        return;
    edPfadTileset->setText(path);
    m_tilesetVersion = picture::fileVersion(path); // the user agreed to replace it
    // Both counts are read before the picture changes, so a bad one leaves it whole.
    const int rows = strictCount(edX);
    const int columns = strictCount(edY);
    QImage &tileset = iBildTileset->picture();
    if (!tileset.isNull())
        m_tilesetFormat = tileset.format();
    m_tilesetPng.cancel(); // its background work reads the picture about to change
    picture::setSize(tileset, qint64(Pixel) * columns, qint64(Pixel) * rows, m_tilesetFormat);
    iBildTileset->update();
    startHistory();
}

void THauptF::btnPfadTilesetClick()
{
    const QString path = chooseFile(OpenDialog);
    if (path.isEmpty())
        return;
    const picture::FileVersion version = picture::fileVersion(path);
    QImage tileset = picture::load(path);
    const int oldRows = lenientCount(edX);
    const int oldColumns = lenientCount(edY);
    const qint64 rows = picture::coveringCount(oldRows, tileset.height(), Pixel);
    const qint64 columns = picture::coveringCount(oldColumns, tileset.width(), Pixel);
    picture::setSize(tileset, columns * Pixel, rows * Pixel);
    // Only a tileset that was read completely takes over the path, so no later stamp
    // can overwrite a file that failed to open.
    edPfadTileset->setText(path);
    m_tilesetVersion = version;
    // A count is written only when it was raised, so "016" stays as the user typed it.
    if (rows != oldRows)
        edX->setText(QString::number(rows));
    if (columns != oldColumns)
        edY->setText(QString::number(columns));
    m_tilesetPng.cancel(); // its background work reads the picture about to go
    iBildTileset->setPicture(std::move(tileset));
    iBildTileset->setPixelGeometry(QRect(QPoint(0, 0), iBildTileset->picture().size()));
    startHistory();
}

void THauptF::forgetHistory()
{
    m_history.clear();
    updateHistoryActions();
}

void THauptF::startHistory()
{
    forgetHistory();
    picture::prepareSave(iBildTileset->picture(), edPfadTileset->text(), m_tilesetPng);
}

void THauptF::updateHistoryActions()
{
    m_undo->setEnabled(m_history.canUndo());
    m_undo->setText(m_history.canUndo() ? QStringLiteral("Rückgängig: %1").arg(m_history.undoName())
                                        : QStringLiteral("Rückgängig"));
    m_redo->setEnabled(m_history.canRedo());
    m_redo->setText(m_history.canRedo() ? QStringLiteral("Wiederholen: %1").arg(m_history.redoName())
                                        : QStringLiteral("Wiederholen"));
    m_droppedSteps->setVisible(m_history.droppedSteps() > 0);
    m_droppedSteps->setText(QStringLiteral("%1 ältere Schritte verworfen (Speichergrenze)")
                                .arg(m_history.droppedSteps()));
}

void THauptF::btnPfadLittleClick()
{
    const QString path = chooseFile(OpenDialog);
    if (path.isEmpty())
        return;
    edPfadLittle->setText(path);
    iBildLittle->setPicture(picture::load(path));
    QRect tile = iBildLittle->pixelGeometry();
    tile.setSize(iBildLittle->picture().size());
    iBildLittle->setPixelGeometry(tile);
}

void THauptF::moveTile(int dx, int dy)
{
    iBildLittle->setPixelGeometry(iBildLittle->pixelGeometry().translated(dx, dy));
    Panel3->showTile();
}

// A click or drag on the work area puts the tile on the cell under the pointer, among the
// cells that lie wholly inside the tileset control, as the moves are bounded; the nearest
// such cell when the pointer is off them.
void THauptF::placeTile(QPoint pixel)
{
    const QRect tileset = iBildTileset->pixelGeometry();
    auto place = [this](int at, int extent) {
        const int lastCell = qMax(0, extent / Pixel - 1);
        return qBound(0, picture::TileGrid::cellOf(at, Pixel), lastCell) * Pixel;
    };
    QRect tile = iBildLittle->pixelGeometry();
    tile.moveTopLeft(QPoint(place(pixel.x(), tileset.width()), place(pixel.y(), tileset.height())));
    iBildLittle->setPixelGeometry(tile);
    Panel3->showTile();
}

void THauptF::aBildHochExecute()
{
    moveTile(0, -Pixel);
}

void THauptF::aBildRunterExecute()
{
    moveTile(0, Pixel);
}

void THauptF::aBildLinksExecute()
{
    moveTile(-Pixel, 0);
}

void THauptF::aBildRechtsExecute()
{
    moveTile(Pixel, 0);
}

void THauptF::updateCommandsWhenIdle()
{
    // Once for every visible button that shows an action, as the buttons ask their actions.
    for (const QToolButton *button : {btnRichtungHoch, btnRichtungRechts, btnRichtungLinks, btnRichtungRunter,
                                      btnTilesetSave}) {
        if (button->isVisible())
            ActionListUpdate();
    }
}

void THauptF::ActionListUpdate()
{
    // Bounded by the tileset control, which "Neu" leaves as it is, not by the picture.
    const QRect tile = iBildLittle->pixelGeometry();
    const QRect tileset = iBildTileset->pixelGeometry();
    aBildHoch->setEnabled(tile.top() > 0);
    aBildLinks->setEnabled(tile.left() > 0);
    aBildRechts->setEnabled(qint64(tile.left()) + Pixel < tileset.width());
    aBildRunter->setEnabled(qint64(tile.top()) + Pixel < tileset.height());
    aTilesetSave->setEnabled(!stripped(edPfadLittle->text()).isEmpty());
}

void THauptF::aTilesetSaveExecute()
{
    QImage &tileset = iBildTileset->picture();
    const QRect tile = iBildLittle->pixelGeometry();
    const QString name = picture::TileGrid(Pixel, tileset.size()).stampName(tile.topLeft());
    const QRect changed = m_history.stamp(tileset, iBildLittle->picture(), tile, name, &m_tilesetPng);
    iBildTileset->repaintPixels(changed);
    Panel3->showTile();
    updateHistoryActions();
    if (!writeTileset())
        return;
    if (picture::stampArea(tileset, iBildLittle->picture(), tile).isEmpty())
        reportWarning(QStringLiteral("Die Kachel liegt außerhalb des Tilesets (%1 × %2 Pixel), nichts gestempelt.")
                          .arg(tileset.width())
                          .arg(tileset.height()));
}

void THauptF::undoStamp()
{
    // Declining to overwrite another program's change cancels the whole command.
    const picture::WriteLock lock(edPfadTileset->text(), lockWaitMs);
    if (!mayOverwrite())
        return;
    iBildTileset->repaintPixels(m_history.undo(iBildTileset->picture(), &m_tilesetPng));
    updateHistoryActions();
    writeLockedTileset();
}

void THauptF::redoStamp()
{
    const picture::WriteLock lock(edPfadTileset->text(), lockWaitMs);
    if (!mayOverwrite())
        return;
    iBildTileset->repaintPixels(m_history.redo(iBildTileset->picture(), &m_tilesetPng));
    updateHistoryActions();
    writeLockedTileset();
}

bool THauptF::mayOverwrite()
{
    const QString path = edPfadTileset->text();
    const picture::FileVersion onDisk = picture::fileVersion(path);
    return !onDisk.exists || onDisk == m_tilesetVersion
        || confirm(QStringLiteral("%1 wurde von einem anderen Programm geändert. Soll die Datei trotzdem "
                                  "überschrieben werden?")
                       .arg(quoted(path)));
}

// The picture in memory is written whole, whatever happened to the file before: a failed or
// declined write leaves it behind, and the next one catches up.
bool THauptF::writeTileset()
{
    const QString path = edPfadTileset->text();
    picture::checkSavable(path);
    // Checked under the lock, so no other writer can land between the check and the rename.
    const picture::WriteLock lock(path, lockWaitMs);
    // Another program's changes to the file are not overwritten without asking.
    if (!mayOverwrite())
        return false;
    writeLockedTileset();
    return true;
}

void THauptF::writeLockedTileset()
{
    const QString path = edPfadTileset->text();
    const QStringList warnings = picture::save(iBildTileset->picture(), path, &m_tilesetPng);
    m_tilesetVersion = picture::fileVersion(path);
    for (const QString &warning : warnings)
        reportWarning(warning);
}
