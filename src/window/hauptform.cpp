#include "hauptform.h"

#include "errorreport.h"
#include "exportdialog.h"
#include "filedrops.h"
#include "packing.h"
#include "picture.h"
#include "besidefiles.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QMenu>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QWindow>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace window {

namespace {

// The wait cursor while a command works on the tileset.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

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

const QString tilesetPathTip = QStringLiteral("Das Tileset: die Datei, in die gestempelt wird");

// A control's tooltip: what it does, and its key where it has one.
QString withKey(const QString &what, const QKeySequence &keys)
{
    return keys.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, keys.toString(QKeySequence::NativeText));
}

// The tiles' animations, each its frames from the first on, ordered by their first cells so
// overlapping ones always paint alike.
QList<QList<document::TileData::Frame>> animationsOf(const document::TilesetDescription &description)
{
    QList<QList<document::TileData::Frame>> animations;
    for (const document::TileData &tile : description.tiles)
        if (!tile.animation.isEmpty())
            animations << tile.animation;
    std::sort(animations.begin(), animations.end(), [](const auto &a, const auto &b) {
        const QPoint x = a.front().cell, y = b.front().cell;
        return std::pair(x.y(), x.x()) < std::pair(y.y(), y.x());
    });
    return animations;
}

} // namespace

THauptF::THauptF(QWidget *parent)
    : QWidget(parent)
    , OpenDialog(new QFileDialog(this))
    , SaveDialog(new QFileDialog(this))
    , m_undo(new QAction(this))
    , m_redo(new QAction(this))
    , m_droppedSteps(new QAction(this))
    , m_showTray(new QAction(QStringLiteral("Kachelvorrat anzeigen"), this))
    , m_advance(new QAction(QStringLiteral("Nach dem Stempeln weiter"), this))
    , m_stampTray(new QAction(QStringLiteral("Vorrat ab hier stempeln"), this))
    , m_stampAnimation(new QAction(QStringLiteral("Als Animation stempeln"), this))
    , m_removeTrayTile(new QAction(QStringLiteral("Aus dem Vorrat entfernen"), this))
    , m_clearTray(new QAction(QStringLiteral("Vorrat leeren"), this))
    , m_previousTile(new QAction(QStringLiteral("Vorige Kachel des Vorrats"), this))
    , m_nextTile(new QAction(QStringLiteral("Nächste Kachel des Vorrats"), this))
    , m_fileFormat(new QAction(this))
    , m_showDuplicates(new QAction(QStringLiteral("Doppelte Kacheln zeigen"), this))
    , m_duplicatesTurned(new QAction(QStringLiteral("auch gespiegelt und gedreht"), this))
{
    setupUi(this);
    move(303, 168);
    fitFirstBarToItsText();
    setUpControls();
    setUpDialogs();
    setUpDocument();
    setUpCommands();
    setUpCollision();
    setUpTileSizes();
    setUpTray();
    setUpDrops();
    describeControls();
    // The command states follow the window whenever the event loop runs out of work.
    bind(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
         &THauptF::updateCommandsWhenIdle);
    FormCreate();
}

// The buttons show their actions, the counts take digits, the work area shows the two pictures.
void THauptF::setUpControls()
{
    btnRichtungHoch->setDefaultAction(aBildHoch);
    btnRichtungRunter->setDefaultAction(aBildRunter);
    btnRichtungLinks->setDefaultAction(aBildLinks);
    btnRichtungRechts->setDefaultAction(aBildRechts);
    btnTilesetSave->setDefaultAction(aTilesetSave);
    ActionList->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);

    const auto digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (QLineEdit *count : {edX, edY}) {
        count->setValidator(digitsOnly);
        count->installEventFilter(this);
        connect(count, &QLineEdit::textEdited, this, [this, count] { m_typedSinceStep.insert(count); });
    }
    // The two radio buttons are one tab stop, at the checked one; arrow keys switch between them.
    for (QRadioButton *button : {rb32, rb48}) {
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        connect(button, &QRadioButton::toggled, this,
                [button](bool checked) { button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus); });
    }

    iBildTileset->showPicture(&m_tileset.picture());
    iBildTileset->setPixelGeometry(QRect(0, 0, 768, 576));
    iBildTileset->setCheckerboard(true);
    iBildLittle->setPixelGeometry(QRect(0, 0, 48, 48));
    Panel3->setViews(iBildTileset, iBildLittle);
    connect(Panel3, &WorkArea::placeRequested, this, &THauptF::placeTile);
    connect(Panel3, &WorkArea::takeCellRequested, this,
            [this](QPoint cell) { runReported([&] { takeCell(cell); }); });
    connect(Panel3, &WorkArea::rearrangeRequested, this,
            [this](QPoint from, QPoint to, bool move) { runReported([&] { rearrangeCells(from, to, move); }); });
}

void THauptF::setUpDialogs()
{
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    // File names on disk may be written in capitals; the patterns are compared as written.
    QStringList patterns;
    for (const QString &extension : picture::pictureExtensions())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    OpenDialog->setNameFilters({QStringLiteral("Bilder (%1)").arg(patterns.join(QLatin1Char(' '))),
                                QStringLiteral("Alle Dateien (*)")});
    OpenDialog->setOption(QFileDialog::HideNameFilterDetails);
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setNameFilter(QStringLiteral("PNG-Dateien (*.png)"));
    SaveDialog->setOption(QFileDialog::HideNameFilterDetails); // the list shows "PNG-Dateien"
    for (QFileDialog *dialog : {OpenDialog, SaveDialog})
        closeCompletionWhenDone(dialog);
}

// The tileset document: the view follows its picture, the menus its history, and its
// questions and progress reach the user through the window.
void THauptF::setUpDocument()
{
    connect(&m_tileset, &document::Tileset::changed, iBildTileset, &ImageView::repaintPixels);
    connect(&m_tileset, &document::Tileset::replaced, iBildTileset, qOverload<>(&QWidget::update));
    // The picture says how its file stores it.
    auto showFormat = [this] {
        m_fileFormat->setText(QStringLiteral("Datei: %1").arg(m_tileset.formatDescription()));
        m_fileFormat->setVisible(!m_tileset.path().isEmpty()); // no empty line before there is a file
    };
    showFormat();
    connect(&m_tileset, &document::Tileset::replaced, this, &THauptF::updateTilesetCommands);
    connect(&m_tileset, &document::Tileset::replaced, this, showFormat);
    // The outlines of equal cells describe the picture they were found in: found anew once
    // the command that changed it has ended.
    m_findDuplicatesAgain = new QTimer(this);
    m_findDuplicatesAgain->setSingleShot(true);
    m_findDuplicatesAgain->setInterval(0);
    connect(m_findDuplicatesAgain, &QTimer::timeout, this, [this] { findDuplicates(false); });
    auto findAgain = [this] {
        if (!m_showDuplicates->isChecked())
            return;
        Panel3->setDuplicateGroups({});
        m_findDuplicatesAgain->start();
    };
    connect(&m_tileset, &document::Tileset::changed, this, findAgain);
    connect(&m_tileset, &document::Tileset::replaced, this, findAgain);
    connect(&m_tileset, &document::Tileset::formatChanged, this, showFormat);
    connect(&m_tileset, &document::Tileset::historyChanged, this, &THauptF::updateHistoryActions);
    // The work area plays the animations the tiles have now, whatever changed them.
    connect(&m_tileset, &document::Tileset::tileDataChanged, this,
            [this] { Panel3->setAnimations(animationsOf(m_tileset.description())); });
    // Shown once the command has ended, not in the middle of its work.
    connect(&m_tileset, &document::Tileset::warning, this, &reportWarning, Qt::QueuedConnection);
    connect(&m_tileset, &document::Tileset::reread, this, [this](qint64 rows, qint64 columns) {
        showTilesetRead(lenientCount(edX), lenientCount(edY), rows, columns);
    });
    connect(&m_tileset, &document::Tileset::changedOnDisk, this,
            [this] { runReported([this] { tilesetChangedOnDisk(); }); });
    connect(&m_tileset, &document::Tileset::sourcesChangedOnDisk, this,
            [this](const QStringList &files) { runReported([this, files] { restampRewrittenSources(files); }); });
    m_tileset.setEnvironment(&m_answers);
    // Once per step, after it: the maps and scenes that follow the tiles.
    connect(&m_tileset, &document::Tileset::noted, this, [this](const QString &note) {
        m_stepNotes << note;
        if (m_stepNotes.size() == 1)
            QMetaObject::invokeMethod(this, [this] { tellDone(std::exchange(m_stepNotes, {}).join(QLatin1Char('\n'))); },
                                      Qt::QueuedConnection);
    });
    updateHistoryActions();
}

// Every button, action and key bound to its handler.
void THauptF::setUpCommands()
{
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
    bind(m_redo, &QAction::triggered, &THauptF::redoStamp);
    // Mirroring and turning change the tile in memory only; their keys leave text editing alone.
    const struct
    {
        const char *text;
        QKeySequence keys;
        void (THauptF::*handler)();
    } tileCommands[] = {
        {"Kachel waagrecht spiegeln", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), &THauptF::mirrorTileHorizontally},
        {"Kachel senkrecht spiegeln", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), &THauptF::mirrorTileVertically},
        {"Kachel nach rechts drehen", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), &THauptF::turnTileRight},
    };
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    m_fileFormat->setEnabled(false); // says, does nothing
    m_showDuplicates->setCheckable(true);
    m_duplicatesTurned->setCheckable(true);
    bind(m_showDuplicates, &QAction::toggled, &THauptF::showDuplicates);
    bind(m_duplicatesTurned, &QAction::toggled, &THauptF::showDuplicates);
    connect(m_duplicatesTurned, &QAction::toggled, this, [this] { m_trayMarksStale = true; });
    m_export = new QAction(QStringLiteral("Für Spiel-Engine exportieren …"), this);
    bind(m_export, &QAction::triggered, &THauptF::exportForEngines);
    Panel3->addActions({separator, m_showDuplicates, m_duplicatesTurned});
    // One entry for each kind of companion file, the first format of its kind named.
    QStringList kinds;
    for (const document::CompanionFormat *format : document::companionFormats()) {
        if (kinds.contains(format->label()))
            continue;
        kinds << format->label();
        auto *create = new QAction(QStringLiteral("%1 anlegen (.%2)").arg(format->label(), format->suffix()), this);
        connect(create, &QAction::triggered, this, [this, format] { runReported([this, format] { createCompanion(*format); }); });
        m_createCompanions << create;
    }
    Panel3->addActions(m_createCompanions);
    Panel3->addActions({m_export, m_fileFormat});
    for (const auto &command : tileCommands) {
        auto *action = new QAction(QString::fromUtf8(command.text), this);
        action->setShortcut(command.keys);
        action->setShortcutVisibleInContextMenu(true);
        Panel3->addAction(action);
        bind(action, &QAction::triggered, command.handler);
    }
    setUpCellCommands();
    setUpTerrain();
    // Keys for assembling tile after tile: Save, the four moves, the tray's previous and next.
    aTilesetSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    aBildHoch->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    aBildRunter->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    aBildLinks->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    aBildRechts->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    m_previousTile->setShortcut(QKeySequence(Qt::Key_PageUp));
    m_nextTile->setShortcut(QKeySequence(Qt::Key_PageDown));
    addActions({m_previousTile, m_nextTile});
    bind(m_previousTile, &QAction::triggered, &THauptF::previousTrayTile);
    bind(m_nextTile, &QAction::triggered, &THauptF::nextTrayTile);
}

// Redrawing a cell: a stamp that replaces, a cell cleared (Delete in the work area), the
// source files remembered in NAME.tiles.
void THauptF::setUpCellCommands()
{
    m_replaceCell = new QAction(QStringLiteral("Zelle ersetzen"), this);
    m_replaceCell->setCheckable(true);
    m_clearCell = new QAction(QStringLiteral("Zelle leeren"), this);
    m_clearCell->setShortcut(QKeySequence::Delete);
    m_clearCell->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_clearCell->setShortcutVisibleInContextMenu(true);
    bind(m_clearCell, &QAction::triggered, &THauptF::clearCell);
    m_rememberSources = new QAction(QStringLiteral("Quellen merken"), this);
    m_rememberSources->setCheckable(true);
    connect(m_rememberSources, &QAction::toggled, this, [this](bool on) { m_tileset.setRememberSources(on); });
    auto *cellSeparator = new QAction(this);
    cellSeparator->setSeparator(true);
    Panel3->addActions({cellSeparator, m_replaceCell, m_clearCell, m_rememberSources});
}

// "Kachelgröße" in the work area's context menu: the common sizes and any other.
void THauptF::setUpTileSizes()
{
    auto *menu = new QMenu(QStringLiteral("Kachelgröße"), this);
    menu->setAccessibleName(menu->title());
    m_tileSizes = new QActionGroup(this);
    m_tileSizes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const int pixels : {8, 16, 24, 32, 48, 64, 128}) {
        QAction *size = menu->addAction(QStringLiteral("%1 Pixel").arg(pixels));
        size->setCheckable(true);
        size->setData(pixels);
        m_tileSizes->addAction(size);
        connect(size, &QAction::triggered, this, [this, pixels] { runReported([&] { chooseTileSize(pixels); }); });
    }
    QAction *other = menu->addAction(QStringLiteral("Andere …"));
    connect(other, &QAction::triggered, this, [this] {
        runReported([this] {
            if (const int pixels = askTileSize(Pixel))
                chooseTileSize(pixels);
        });
    });
    // First, so the sizes end with "Andere …".
    QAction *gaps = new QAction(QStringLiteral("Rand und Abstand …"), menu);
    connect(gaps, &QAction::triggered, this, [this] {
        runReported([this] {
            if (const std::optional<Gaps> chosen = askGaps(m_gaps))
                chooseGaps(chosen->margin, chosen->spacing);
        });
    });
    menu->insertSeparator(menu->actions().constFirst());
    menu->insertAction(menu->actions().constFirst(), gaps);
    Panel3->addAction(menu->menuAction());
}

std::optional<THauptF::Gaps> THauptF::askGaps(Gaps current)
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Rand und Abstand"));
    auto *layout = new QFormLayout(&dialog);
    auto spin = [&](const QString &label, int value) {
        auto *box = new QSpinBox(&dialog);
        box->setRange(0, document::TileGrid::maxGap);
        box->setSuffix(QStringLiteral(" Pixel"));
        box->setValue(value);
        layout->addRow(label, box);
        return box;
    };
    QSpinBox *margin = spin(QStringLiteral("Rand um alle Kacheln:"), current.margin);
    QSpinBox *spacing = spin(QStringLiteral("Abstand zwischen den Kacheln:"), current.spacing);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return Gaps{margin->value(), spacing->value()};
}

int THauptF::askTileSize(int current)
{
    bool ok = false;
    const int pixels = QInputDialog::getInt(this, windowTitle(),
                                            QStringLiteral("Kachelgröße in Pixeln (%1 bis %2):")
                                                .arg(document::TileGrid::minTileSize)
                                                .arg(document::TileGrid::maxTileSize),
                                            current, document::TileGrid::minTileSize,
                                            document::TileGrid::maxTileSize, 1, &ok);
    return ok ? pixels : 0;
}

void THauptF::chooseTileSize(int pixels)
{
    if (pixels == 32 || pixels == 48) {
        (pixels == 32 ? rb32 : rb48)->setChecked(true);
        pixels == 32 ? rb32Click() : rb48Click();
        return;
    }
    // Neither radio button stands for it; they take it back when clicked.
    for (QRadioButton *button : {rb32, rb48}) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
    setTileSize(pixels);
}

// Every button and field says what it does, and its key.
void THauptF::describeControls()
{
    aBildHoch->setToolTip(withKey(QStringLiteral("Kachel eine Zelle nach oben"), aBildHoch->shortcut()));
    aBildRunter->setToolTip(withKey(QStringLiteral("Kachel eine Zelle nach unten"), aBildRunter->shortcut()));
    aBildLinks->setToolTip(withKey(QStringLiteral("Kachel eine Zelle nach links"), aBildLinks->shortcut()));
    aBildRechts->setToolTip(withKey(QStringLiteral("Kachel eine Zelle nach rechts"), aBildRechts->shortcut()));
    aTilesetSave->setToolTip(withKey(QStringLiteral("Kachel ins Tileset stempeln und die Datei speichern"),
                                     aTilesetSave->shortcut()));
    edX->setToolTip(QStringLiteral("Kachelzeilen: so viele legt „Neu“ an, auf so viele wächst ein geöffnetes Tileset"));
    edY->setToolTip(QStringLiteral("Kachelspalten: so viele legt „Neu“ an, auf so viele wächst ein geöffnetes Tileset"));
    edPfadTileset->setToolTip(tilesetPathTip);
    btnTilesetNeu->setToolTip(QStringLiteral("Neues leeres Tileset aus Zeilen × Spalten Kacheln anlegen"));
    btnPfadTileset->setToolTip(QStringLiteral("Tileset öffnen (auch: Datei auf die obere Leiste ziehen)"));
    edPfadLittle->setToolTip(QStringLiteral("Die Kachel: die Datei, die gestempelt wird"));
    btnPfadLittle->setToolTip(QStringLiteral("Kachel laden; mehrere Dateien kommen in den Vorrat"));
    tray->setToolTip(withKey(QStringLiteral("Kachelvorrat: ein Klick macht ein Bild zur Kachel; Strg + Klick, Umschalt + "
                                            "Klick: mehrere wählen; Strg + Mausrad: Bildgröße; vorige Kachel"),
                             m_previousTile->shortcut())
                     + withKey(QStringLiteral(", nächste"), m_nextTile->shortcut()));
}

// The tile tray, hidden until it holds tiles, and its commands.
void THauptF::setUpTray()
{
    auto *traySeparator = new QAction(this);
    traySeparator->setSeparator(true);
    m_showTray->setCheckable(true);
    m_advance->setCheckable(true);
    Panel3->addActions({traySeparator, m_showTray, m_advance, m_stampTray, m_removeTrayTile, m_clearTray});
    tray->addActions({m_stampTray, m_stampAnimation, m_removeTrayTile, m_clearTray});
    tray->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_showTray, &QAction::toggled, this, &THauptF::showTray);
    bind(m_stampTray, &QAction::triggered, &THauptF::stampTray);
    bind(m_stampAnimation, &QAction::triggered, &THauptF::stampTrayAnimation);
    bind(m_removeTrayTile, &QAction::triggered, &THauptF::removeTrayTile);
    bind(m_clearTray, &QAction::triggered, &THauptF::clearTray);
    document::TileTrayModel *trayTiles = tray->tiles();
    connect(tray, &TileTray::tileChosen, this, [this](const QString &path) { runReported([&] { loadTile(path); }); });
    connect(trayTiles, &document::TileTrayModel::rowsInserted, this, [this] {
        if (std::exchange(m_showTrayOnArrival, false))
            m_showTray->setChecked(true);
        markCurrentTrayTile();
    });
    connect(trayTiles, &document::TileTrayModel::rowsRemoved, this, &THauptF::markCurrentTrayTile);
    connect(trayTiles, &document::TileTrayModel::modelReset, this, &THauptF::markCurrentTrayTile);
    for (const auto signal : {&document::TileTrayModel::rowsInserted, &document::TileTrayModel::rowsRemoved})
        connect(trayTiles, signal, this, &THauptF::updateTilesetCommands);
    connect(trayTiles, &document::TileTrayModel::modelReset, this, &THauptF::updateTilesetCommands);
    // Only tiles the user brought in show the tray, not ones a followed folder gains later.
    connect(trayTiles, &document::TileTrayModel::allRead, this, [this] { m_showTrayOnArrival = false; });
    connect(trayTiles, &document::TileTrayModel::pictureChanged, this, &THauptF::trayTileChanged);
    connect(trayTiles, &document::TileTrayModel::pictureChanged, this, [this] { m_trayMarksStale = true; });
    connect(trayTiles, &document::TileTrayModel::rowsInserted, this, [this] { m_trayMarksStale = true; });
    connect(trayTiles, &document::TileTrayModel::unreadable, this, [](const QStringList &reasons) {
        reportError(QStringLiteral("Nicht alle Dateien konnten gelesen werden:\n\n%1").arg(reasons.join(QLatin1Char('\n'))));
    });
}

// Files from a file manager: tiles onto the tray and the second bar, one tile onto a cell, a
// tileset onto the first bar.
void THauptF::setUpDrops()
{
    auto take = [this](void (THauptF::*handler)(const QStringList &)) {
        return [this, handler](const QStringList &paths, QPoint) { runReported([&] { (this->*handler)(paths); }); };
    };
    for (QWidget *target : {static_cast<QWidget *>(Panel2), static_cast<QWidget *>(edPfadLittle), tray->viewport()})
        new FileDrops(target, take(&THauptF::addToTray));
    for (QWidget *target : {static_cast<QWidget *>(Panel1), static_cast<QWidget *>(edPfadTileset),
                            static_cast<QWidget *>(edX), static_cast<QWidget *>(edY)})
        new FileDrops(target, take(&THauptF::dropOnTileset));
    connect(Panel3, &WorkArea::filesDropped, this,
            [this](const QStringList &paths, QPoint pixel) { runReported([&] { dropOnWorkArea(paths, pixel); }); });
}

// The count fields show four digits and the labels their captions whole in the font in use,
// never narrower than the layout gives them; the path field takes what is left.
void THauptF::fitFirstBarToItsText()
{
    for (QLineEdit *count : {edX, edY}) {
        constexpr int lineEditMargin = 2; // QLineEdit's own space between frame and text
        constexpr int cursor = 1;
        const QMargins text = count->textMargins();
        const int frame = count->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, count);
        const int needed = count->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 2 * (frame + lineEditMargin)
            + text.left() + text.right() + cursor;
        count->setFixedWidth(qMax(count->minimumWidth(), needed));
    }
    for (QLabel *label : {Label1, Label2}) {
        const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() + 1;
        label->setFixedWidth(qMax(label->minimumWidth(), needed));
    }
}

// The window's size is in device-independent pixels: on a dense screen it may not fit.
// Its frame is known once it shows.
void THauptF::fitOnScreen()
{
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect room = screen()->availableGeometry().marginsRemoved(frame);
    resize(size().boundedTo(room.size()));
    const QRect fitted(QPoint(qBound(room.left(), geometry().left(), qMax(room.left(), room.right() + 1 - width())),
                              qBound(room.top(), geometry().top(), qMax(room.top(), room.bottom() + 1 - height()))),
                       size());
    if (fitted.topLeft() != geometry().topLeft())
        move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}

void THauptF::showEvent(QShowEvent *event)
{
    if (!event->spontaneous() && !std::exchange(m_fittedOnScreen, true))
        fitOnScreen();
    QWidget::showEvent(event);
}

template <typename Sender, typename Signal>
void THauptF::bind(Sender *sender, Signal signal, void (THauptF::*handler)())
{
    connect(sender, signal, this, [this, handler] { runReported([this, handler] { (this->*handler)(); }); });
}

// Enter in the name field accepts the dialog while its completion list may still show;
// left open, the list keeps the pointer, and the work area's tooltips, from then on.
void THauptF::closeCompletionWhenDone(QFileDialog *dialog)
{
    connect(dialog, &QDialog::finished, dialog, [dialog] {
        for (const QCompleter *completer : dialog->findChildren<QCompleter *>())
            if (completer->popup())
                completer->popup()->hide();
    });
}

// The history's keys undo and redo stamps even while a count field has the keyboard, unless
// text was typed there since the last step: then the field's own undo takes that back first.
bool THauptF::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && !m_typedSinceStep.contains(watched)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        const document::StampHistory &history = m_tileset.history();
        if ((history.canUndo() && m_undo->shortcuts().contains(pressed))
            || (history.canRedo() && m_redo->shortcuts().contains(pressed))) {
            event->ignore(); // the field does not claim the key, so the window's shortcut runs
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString THauptF::runFileDialog(QFileDialog *dialog)
{
    return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

QStringList THauptF::runFilesDialog(QFileDialog *dialog)
{
    const QString first = runFileDialog(dialog);
    if (first.isEmpty())
        return {};
    const QStringList all = dialog->selectedFiles();
    return all.value(0) == first ? all : QStringList{first};
}

bool THauptF::reportProgress(const QString &label, qint64 done, qint64 total, bool stoppable)
{
    const bool finished = total > 0 && done >= total;
    if (finished && !m_progress)
        return true; // quick work: no dialog is made at all
    if (!m_progress) {
        m_progress = new QProgressDialog(label, QStringLiteral("Abbrechen"), 0, 0, this);
        m_progress->setWindowModality(Qt::WindowModal); // the window takes no commands meanwhile
        m_progress->setMinimumDuration(500);
        m_progress->setAutoReset(false);
        if (!stoppable)
            m_progress->setCancelButton(nullptr);
    }
    m_progress->setMaximum(int(qMin<qint64>(total, INT_MAX)));
    m_progress->setValue(int(qMin<qint64>(done, INT_MAX)));
    // Repaints meanwhile; the user's clicks reach only the dialog, once it shows.
    QCoreApplication::processEvents(m_progress->isVisible() ? QEventLoop::AllEvents
                                                            : QEventLoop::ExcludeUserInputEvents);
    // Read after the clicks were taken, so a click at the very end still counts.
    const bool stop = m_progress->wasCanceled();
    if (finished || stop) {
        delete m_progress;
        m_progress = nullptr;
    }
    return !stop;
}

bool THauptF::confirm(const QString &question)
{
    QApplication::setOverrideCursor(Qt::ArrowCursor); // a question in the middle of work
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    // Enter keeps what is there: every question here guards a file.
    return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
        == QMessageBox::Yes;
}

// The tileset's questions are the window's dialogs; its write shows the progress bar.
std::optional<bool> THauptF::Answers::mayOverwrite(const QString &question)
{
    return window.confirm(question);
}

std::optional<document::Tileset::Conflict> THauptF::Answers::conflict(const QString &question, const QString &reread)
{
    return window.askAboutConflict(question, reread);
}

bool THauptF::Answers::mayChangeTileSize(const QString &question)
{
    return window.confirm(question);
}

std::optional<bool> THauptF::Answers::mayChangeFormat(document::Tileset::FormatChange, const QString &,
                                                      const QString &question)
{
    return window.confirm(question);
}

std::optional<bool> THauptF::Answers::mayLeaveUnfollowed(const QString &question)
{
    return window.confirm(question);
}

codec::Progress THauptF::Answers::writeProgress()
{
    return [this](qint64 done, qint64 total) {
        return window.reportProgress(QStringLiteral("Tileset wird gespeichert …"), done, total, false);
    };
}

document::Tileset::Conflict THauptF::askAboutConflict(const QString &question, const QString &reread)
{
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    question + QStringLiteral("\n\nBeim Überschreiben gehen die Änderungen des anderen Programms "
                                              "verloren."),
                    QMessageBox::NoButton, this);
    // Reading first keeps both programs' work, so it is what Enter does.
    QPushButton *first = box.addButton(reread, QMessageBox::AcceptRole);
    QPushButton *overwrite = box.addButton(QStringLiteral("Überschreiben"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box.setDefaultButton(first);
    box.exec();
    if (box.clickedButton() == first)
        return document::Tileset::Conflict::Reread;
    if (box.clickedButton() == overwrite)
        return document::Tileset::Conflict::Overwrite;
    return document::Tileset::Conflict::Cancel;
}

// Opens the dialog where `path` lies, with its name filled in; with no path, the name is empty.
void THauptF::offerAgain(QFileDialog *dialog, const QString &path)
{
    if (path.isEmpty()) {
        // selectFile() ignores an empty name, so the other use's name would stay offered.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->clear();
        return;
    }
    dialog->setDirectory(QFileInfo(path).absolutePath());
    dialog->selectFile(QFileInfo(path).fileName());
}

QString THauptF::chooseFile(QFileDialog *dialog)
{
    for (;;) {
        const QString path = runFileDialog(dialog);
        if (path.isEmpty())
            return {};
        offerAgain(dialog, path);
        // Declining to create a new file leads back to the dialog, to pick another name.
        if (dialog != SaveDialog || QFileInfo::exists(path)
            || confirm(QStringLiteral("Die Datei %1 gibt es noch nicht; sie wird beim ersten Speichern („Save“) angelegt. "
                                   "Mit diesem Namen weiter?")
                        .arg(quoted(path))))
            return path;
    }
}

void THauptF::FormCreate()
{
    rb48Click();
}

void THauptF::rb32Click()
{
    setTileSize(32);
}

void THauptF::rb48Click()
{
    setTileSize(48);
}

// `Pixel` is the tile size; everything else that cuts by it is told here.
void THauptF::setTileSize(int pixels)
{
    Pixel = pixels;
    for (QAction *size : m_tileSizes->actions())
        size->setChecked(size->data().toInt() == pixels);
    Panel3->setTileSize(Pixel);
    m_tileset.setTileSize(Pixel);
    if (m_showCollision && m_showCollision->isChecked())
        m_showCollisionAgain->start();
    // Another size than the two buttons offer is said where they are.
    const QString other = pixels == 32 || pixels == 48
        ? QString()
        : QStringLiteral("\nJetzt: %1 Pixel, im Kontextmenü der Arbeitsfläche unter „Kachelgröße“ gewählt").arg(pixels);
    rb32->setToolTip(QStringLiteral("Kachelgröße 32 Pixel") + other);
    rb48->setToolTip(QStringLiteral("Kachelgröße 48 Pixel") + other);
    updateTilesetCommands();
    tray->tiles()->setTileSize(Pixel);
    // Cells of another size: the equal ones and where tiles stand are found anew.
    hideDuplicates();
    m_notedTileset = 0;
}

// Like the tile size, the margin and spacing go to everything that cuts cells.
void THauptF::chooseGaps(int margin, int spacing)
{
    if (margin != m_gaps.margin || spacing != m_gaps.spacing) {
        // The tile keeps its cell, at that cell's new origin.
        const QPoint cell = grid({}).cellAt(iBildLittle->pixelGeometry().topLeft());
        const document::TileGrid spaced(Pixel, {}, margin, spacing);
        QRect tile = iBildLittle->pixelGeometry();
        tile.moveTopLeft(spaced.cellOrigin(QPoint(qMax(0, cell.x()), qMax(0, cell.y()))));
        iBildLittle->setPixelGeometry(tile);
        Panel3->showTile();
    }
    m_gaps = Gaps{margin, spacing};
    Panel3->setGaps(margin, spacing);
    m_tileset.setGaps(margin, spacing);
    hideDuplicates();
    m_notedTileset = 0;
}

void THauptF::btnTilesetNeuClick()
{
    const QString path = chooseFile(SaveDialog);
    if (path.isEmpty())
        return;
    edPfadTileset->setText(path);
    m_tileset.setPath(path); // the user agreed to replace it
    // Both counts are read before the picture changes, so a bad one leaves it whole.
    const int rows = strictCount(edX);
    const int columns = strictCount(edY);
    const WaitCursor busy;
    const QSize size = grid({}).pictureSize(columns, rows);
    m_tileset.resize(size.width(), size.height());
}

void THauptF::btnPfadTilesetClick()
{
    offerAgain(OpenDialog, m_lastTilesetChoice);
    const QString path = chooseFile(OpenDialog);
    if (path.isEmpty())
        return;
    m_lastTilesetChoice = path;
    openTileset(path);
}

void THauptF::openTileset(const QString &path)
{
    // A Tiled file or Godot TileSet beside the picture that describes it knows its tile size.
    const std::optional<document::CompanionTileSize> tiled = document::Tileset::tileSizeBeside(path);
    const int sizeBefore = Pixel;
    const int oldRows = lenientCount(edX);
    const int oldColumns = lenientCount(edY);
    qint64 rows = oldRows;
    qint64 columns = oldColumns;
    // Only a tileset that was read completely takes over the path, so no later stamp
    // can overwrite a file that failed to open; stopping the open changes nothing either.
    // The Tiled file's margin and spacing cut the picture as it is read; they are ours only
    // once it was read.
    const Gaps gaps = tiled ? Gaps{tiled->margin, tiled->spacing} : m_gaps;
    const auto keepGaps = qScopeGuard([this] { m_tileset.setGaps(m_gaps.margin, m_gaps.spacing); });
    m_tileset.setGaps(gaps.margin, gaps.spacing);
    try {
        const WaitCursor busy;
        m_tileset.open(path, tiled ? tiled->pixels : Pixel, rows, columns, [this](qint64 done, qint64 total) {
            return reportProgress(QStringLiteral("Tileset wird geöffnet …"), done, total, true);
        });
    } catch (const codec::Cancelled &) {
        return;
    }
    const bool otherGaps = gaps.margin != m_gaps.margin || gaps.spacing != m_gaps.spacing;
    edPfadTileset->setText(path);
    edPfadTileset->setToolTip(tilesetPathTip);
    if (tiled && tiled->pixels != sizeBefore) {
        chooseTileSize(tiled->pixels);
        edPfadTileset->setToolTip(tilesetPathTip + QStringLiteral("\nKachelgröße %1 Pixel, wie %2 sie angibt")
                                      .arg(tiled->pixels)
                                      .arg(quoted(QFileInfo(tiled->file).fileName())));
    }
    chooseGaps(gaps.margin, gaps.spacing); // after the tile size, so the tile keeps its cell of that size
    if (tiled && otherGaps)
        edPfadTileset->setToolTip(edPfadTileset->toolTip()
                                  + QStringLiteral("\nRand %1 und Abstand %2 Pixel, wie %3 sie angibt")
                                        .arg(tiled->margin)
                                        .arg(tiled->spacing)
                                        .arg(quoted(QFileInfo(tiled->file).fileName())));
    showTilesetRead(oldRows, oldColumns, rows, columns);
}

// The counts as reading the tileset raised them, and the tileset control at its size. A count
// is written only when it was raised, so "016" stays as the user typed it.
void THauptF::showTilesetRead(int oldRows, int oldColumns, qint64 rows, qint64 columns)
{
    if (rows != oldRows)
        edX->setText(QString::number(rows));
    if (columns != oldColumns)
        edY->setText(QString::number(columns));
    iBildTileset->setPixelGeometry(QRect(QPoint(0, 0), m_tileset.picture().size()));
}

// Every stamp is on disk already, so there is nothing of ours to lose: the window shows what
// the file holds now. Not in the middle of a command (a question or progress may be showing).
void THauptF::tilesetChangedOnDisk()
{
    if (QApplication::overrideCursor() || QApplication::activeModalWidget()) {
        QTimer::singleShot(300, this, [this] { runReported([this] { tilesetChangedOnDisk(); }); });
        return;
    }
    const int oldRows = lenientCount(edX);
    const int oldColumns = lenientCount(edY);
    qint64 rows = oldRows;
    qint64 columns = oldColumns;
    try {
        const WaitCursor busy;
        const bool reloaded = m_tileset.reload(Pixel, rows, columns, [this](qint64 done, qint64 total) {
            return reportProgress(QStringLiteral("Tileset wird neu gelesen …"), done, total, true);
        });
        if (!reloaded)
            return;
    } catch (const codec::Cancelled &) {
        return;
    } catch (const UserError &) {
        return; // a file another program left unreadable: the next write asks before replacing it
    }
    showTilesetRead(oldRows, oldColumns, rows, columns);
}

void THauptF::updateHistoryActions()
{
    m_typedSinceStep.clear();
    const document::StampHistory &history = m_tileset.history();
    m_undo->setEnabled(history.canUndo());
    m_undo->setText(history.canUndo() ? QStringLiteral("Rückgängig: %1").arg(history.undoName())
                                      : QStringLiteral("Rückgängig"));
    m_redo->setEnabled(history.canRedo());
    m_redo->setText(history.canRedo() ? QStringLiteral("Wiederholen: %1").arg(history.redoName())
                                      : QStringLiteral("Wiederholen"));
    m_droppedSteps->setVisible(history.droppedSteps() > 0);
    m_droppedSteps->setText(QStringLiteral("%1 ältere Schritte verworfen (Speichergrenze)")
                                .arg(history.droppedSteps()));
}

void THauptF::btnPfadLittleClick()
{
    // Several tiles at once go into the tray; the first becomes the tile.
    OpenDialog->setFileMode(QFileDialog::ExistingFiles);
    const auto oneFile = qScopeGuard([this] { OpenDialog->setFileMode(QFileDialog::ExistingFile); });
    offerAgain(OpenDialog, m_lastTileChoice);
    const QStringList paths = runFilesDialog(OpenDialog);
    if (paths.isEmpty())
        return;
    m_lastTileChoice = paths.first();
    if (paths.size() == 1) {
        loadTile(paths.first());
        return;
    }
    // The first in the tray's order, so stamping the tray from here leaves none out.
    addToTray(paths);
    loadTile(tray->tiles()->inTrayOrder(paths).first());
}

void THauptF::loadTile(const QString &path)
{
    edPfadLittle->setText(path);
    markCurrentTrayTile();
    picture::Loaded loaded = picture::loadWithFormat(path);
    showTilePicture(loaded.picture, loaded.format.indices);
    m_noteOnSave = true;
    m_warnOfLargeTile = true;
}

QString THauptF::tileNote() const
{
    const std::optional<document::TileMatch> match = m_tileset.whereTileStands(iBildLittle->picture(), true);
    if (!match)
        return {};
    const QString cell = QStringLiteral("Spalte %1, Zeile %2").arg(match->cell.x()).arg(match->cell.y());
    return match->orientation == 0
        ? QStringLiteral("Diese Kachel steht schon in %1.").arg(cell)
        : QStringLiteral("Diese Kachel steht schon %1 in %2.").arg(document::orientationName(match->orientation), cell);
}

// When the event loop runs out of work, and only for what changed: the tile's tooltip says
// where it stands already, the tray marks the tiles the tileset holds.
void THauptF::updateDuplicateNotes()
{
    const qint64 tilesetKey = m_tileset.picture().cacheKey();
    const qint64 tileKey = iBildLittle->picture().cacheKey();
    if (tilesetKey != m_notedTileset || tileKey != m_notedTile)
        iBildLittle->setToolTip(tileNote());
    if (tilesetKey != m_notedTileset || m_trayMarksStale)
        tray->tiles()->markStanding([this, turned = m_duplicatesTurned->isChecked()](const QImage &tile, quint64 hash)
                                        -> std::optional<QPoint> {
            if (const std::optional<document::TileMatch> match = m_tileset.whereTileStands(tile, turned, hash))
                return match->cell;
            return std::nullopt;
        });
    m_notedTileset = tilesetKey;
    m_notedTile = tileKey;
    m_trayMarksStale = false;
}

void THauptF::setUpCollision()
{
    m_collisionFromPixels = new QAction(QStringLiteral("Kollision aus den Pixeln"), this);
    m_showCollision = new QAction(QStringLiteral("Kollision zeigen"), this);
    m_collisionFromPixels->setCheckable(true);
    m_showCollision->setCheckable(true);
    // Triggered, not toggled: a tileset opened with Mosaro's shapes checks it without a write.
    connect(m_collisionFromPixels, &QAction::triggered, this,
            [this](bool on) { runReported([this, on] { takeCollisionFromPixels(on); }); });
    bind(m_showCollision, &QAction::toggled, &THauptF::showCollision);
    m_showCollisionAgain = new QTimer(this);
    m_showCollisionAgain->setSingleShot(true);
    m_showCollisionAgain->setInterval(0);
    connect(m_showCollisionAgain, &QTimer::timeout, this, &THauptF::showCollision);
    auto showAgain = [this] {
        if (m_showCollision->isChecked())
            m_showCollisionAgain->start();
    };
    connect(&m_tileset, &document::Tileset::changed, this, showAgain);
    connect(&m_tileset, &document::Tileset::replaced, this, [this, showAgain] {
        m_collisionFromPixels->setChecked(m_tileset.collision().has_value());
        showAgain();
    });
    Panel3->addActions({m_collisionFromPixels, m_showCollision});
}

void THauptF::takeCollisionFromPixels(bool on)
{
    if (!on) {
        m_tileset.setCollision(std::nullopt);
        return;
    }
    m_tileset.setCollision(m_tileset.collision().value_or(document::Tileset::CollisionSettings{}));
    m_tileset.writeShapes();
}

// The shapes the pixels give now, as the companion files get them.
void THauptF::showCollision()
{
    m_showCollisionAgain->stop();
    if (!m_showCollision->isChecked()) {
        Panel3->setCollisionShapes({});
        return;
    }
    const auto settings = m_tileset.collision().value_or(document::Tileset::CollisionSettings{});
    const QImage &picture = m_tileset.picture();
    Panel3->setCollisionShapes(
        document::cellCollisionShapes(picture, grid(picture.size()), settings.mode, settings.threshold));
}

void THauptF::showDuplicates()
{
    findDuplicates(true);
}

void THauptF::findDuplicates(bool sayWhenNone)
{
    m_findDuplicatesAgain->stop();
    if (m_stopDuplicateSearch)
        *m_stopDuplicateSearch = true;
    Panel3->setDuplicateGroups({});
    if (!m_showDuplicates->isChecked())
        return;
    // Found on another thread in a copy of the picture, which a change leaves alone.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stopDuplicateSearch = stop;
    using Groups = std::vector<std::vector<QPoint>>;
    auto *search = new QFutureWatcher<Groups>(this);
    connect(search, &QFutureWatcher<Groups>::finished, this, [this, search, stop, sayWhenNone] {
        search->deleteLater();
        if (*stop)
            return;
        const Groups groups = search->result();
        Panel3->setDuplicateGroups(groups);
        if (groups.empty() && sayWhenNone)
            reportWarning(QStringLiteral("Das Tileset hat keine doppelten Kacheln."));
    });
    search->setFuture(QtConcurrent::run([picture = m_tileset.picture(), cells = m_tileset.grid(),
                                         turned = m_duplicatesTurned->isChecked(),
                                         stop] { return document::equalCells(picture, cells, turned, [stop] { return !*stop; }); }));
}

void THauptF::hideDuplicates()
{
    if (m_showDuplicates->isChecked())
        m_showDuplicates->setChecked(false); // its handler takes the outlines away
}

// The tile keeps its place; its size follows the picture.
void THauptF::showTilePicture(const QImage &tile, const QImage &indices)
{
    iBildLittle->setPicture(tile);
    m_tileIndices = indices;
    QRect place = iBildLittle->pixelGeometry();
    place.setSize(tile.size());
    iBildLittle->setPixelGeometry(place);
    Panel3->setTileSource({});
    Panel3->showTile();
}

void THauptF::addToTray(const QStringList &paths)
{
    m_showTrayOnArrival = true;
    tray->tiles()->add(paths);
}

// The window grows by the tray's width when it shows, and gives it back when it hides.
void THauptF::showTray(bool shown)
{
    if (tray->isVisibleTo(this) == shown)
        return;
    tray->setVisible(shown);
    resize(width() + (shown ? tray->width() : -tray->width()), height());
    m_showTray->setChecked(shown);
}

// The tray marks the tile the path field names, when it holds it.
void THauptF::markCurrentTrayTile()
{
    const QString path = stripped(edPfadLittle->text());
    tray->setCurrentRow(path.isEmpty() ? -1 : tray->tiles()->row(QFileInfo(path).absoluteFilePath()));
}

void THauptF::trayTileChanged(const QString &path)
{
    const int row = tray->tiles()->row(path);
    if (row >= 0 && row == tray->currentRow())
        showTilePicture(tray->tiles()->picture(row));
}

void THauptF::chooseTrayTile(int row)
{
    if (row >= 0 && row < tray->tiles()->rowCount())
        loadTile(tray->tiles()->path(row));
}

void THauptF::previousTrayTile()
{
    chooseTrayTile(qMax(0, tray->currentRow() - 1));
}

void THauptF::nextTrayTile()
{
    const int row = tray->currentRow();
    chooseTrayTile(row < 0 ? 0 : row + 1);
}

// Every tray tile from the current one on, into the cells from the tile's place on, row by
// row over the picture's whole cells: one stamp each, one step, one write.
void THauptF::stampTray()
{
    document::TileTrayModel *tiles = tray->tiles();
    tiles->finishReading();
    const int first = tray->currentRow();
    if (first < 0)
        throw UserError(QStringLiteral("Keine Kachel des Vorrats ist gewählt: erst eine anklicken."));
    const document::TileGrid cells = grid(m_tileset.picture().size());
    const QPoint start = cells.cellAt(iBildLittle->pixelGeometry().topLeft());
    document::Packing packing(cells, start);
    QList<document::Tileset::Placement> stamps;
    QStringList leftOut;
    for (int row = first; row < tiles->rowCount(); ++row) {
        const QImage &tile = tiles->picture(row);
        const document::Packing::Place place = packing.next(tile);
        if (place.outcome == document::Packing::Place::Placed)
            stamps.push_back({tile, QRect(cells.cellOrigin(place.cell), tile.size()), {},
                              {m_replaceCell->isChecked(), tiles->path(row)}});
        else
            leftOut << QFileInfo(tiles->path(row)).fileName();
    }
    {
        const WaitCursor busy;
        if (!m_tileset.stampAllAndWrite(stamps, QStringLiteral("%1 Kacheln des Vorrats ab %2")
                                                    .arg(stamps.size())
                                                    .arg(document::TileGrid::cellName(start))))
            return;
    }
    if (!leftOut.isEmpty())
        reportWarning(QStringLiteral("%1 Kacheln passen nicht mehr ins Tileset und wurden ausgelassen: %2")
                          .arg(leftOut.size())
                          .arg(leftOut.join(QStringLiteral(", "))));
}

// The tray tiles as one animation laid out from the tile's cell: the selected ones in the
// tray's order when there are several, else the current tile's (the tray's files whose names
// differ from its name only by the frame number, or the strip it is). One step, one write,
// the frames' duration asked once.
void THauptF::stampTrayAnimation()
{
    document::TileTrayModel *tiles = tray->tiles();
    tiles->finishReading();
    const QList<int> selected = tray->selectedRows();
    const int current = selected.size() == 1 ? selected.front() : tray->currentRow();
    if (selected.size() < 2 && current < 0)
        throw UserError(QStringLiteral("Keine Kachel des Vorrats ist gewählt: erst ein Bild der Animation anklicken."));
    bool ok = false;
    const int duration = QInputDialog::getInt(this, m_stampAnimation->text(), QStringLiteral("Dauer eines Bildes (ms):"),
                                              document::defaultFrameDuration, 1, 3600000, 10, &ok);
    if (!ok)
        return;
    QStringList paths;
    QHash<QString, int> rowOf;
    for (int row = 0; row < tiles->rowCount(); ++row) {
        paths << tiles->path(row);
        rowOf.insert(tiles->path(row), row);
    }
    const auto pictureOf = [&](const QString &path) { return std::pair(tiles->picture(rowOf.value(path)), QImage()); };
    document::Tileset::AnimatedTile animation;
    if (selected.size() > 1) {
        QStringList frames;
        for (const int row : selected)
            frames << tiles->path(row);
        animation = document::Tileset::animatedTileInOrder(frames, duration, Pixel, pictureOf);
    } else {
        // The files of the one group the current tile is a frame of.
        QStringList frames;
        for (const document::Animation &group : document::groupFrames(paths, duration))
            if (std::any_of(group.frames.begin(), group.frames.end(),
                            [&](const document::AnimationFrame &frame) { return frame.path == tiles->path(current); }))
                for (const document::AnimationFrame &frame : group.frames)
                    frames << frame.path;
        animation = document::Tileset::animatedTiles(frames, duration, Pixel, pictureOf).front();
    }
    const QPoint start = document::TileGrid(Pixel, m_tileset.picture().size()).cellAt(iBildLittle->pixelGeometry().topLeft());
    const WaitCursor busy;
    m_tileset.stampAnimationsAndWrite({animation}, start, QStringLiteral("Animation „%1“ ab %2")
                                                              .arg(animation.name, document::TileGrid::cellName(start)));
}

// The selected tray tiles, or the current one when none is, leave the tray.
void THauptF::removeTrayTile()
{
    QList<int> rows = tray->selectedRows();
    if (rows.isEmpty() && tray->currentRow() >= 0)
        rows << tray->currentRow();
    if (rows.isEmpty())
        throw UserError(QStringLiteral("Keine Kachel des Vorrats ist gewählt: erst eine anklicken."));
    // From the last, so the rows before keep their numbers; the tile itself stays loaded.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        tray->tiles()->removeTile(*row);
}

void THauptF::clearTray()
{
    tray->tiles()->clear();
    showTray(false);
}

void THauptF::dropOnWorkArea(const QStringList &paths, QPoint pixel)
{
    if (paths.size() != 1 || QFileInfo(paths.first()).isDir()) {
        addToTray(paths);
        return;
    }
    placeTile(pixel);
    loadTile(paths.first());
}

void THauptF::dropOnTileset(const QStringList &paths)
{
    if (paths.size() != 1)
        throw UserError(QStringLiteral("Als Tileset lässt sich nur eine Datei öffnen, nicht %1.").arg(paths.size()));
    openTileset(paths.first());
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
    const document::TileGrid cells = grid(iBildTileset->pixelGeometry().size());
    const QPoint under = cells.cellAt(pixel);
    const QPoint cell(qBound(0, under.x(), qMax(0, cells.columns() - 1)), qBound(0, under.y(), qMax(0, cells.rows() - 1)));
    QRect tile = iBildLittle->pixelGeometry();
    tile.moveTopLeft(cells.cellOrigin(cell));
    iBildLittle->setPixelGeometry(tile);
    Panel3->showTile();
}

// A move steps from a cell to its neighbour: a tile and a spacing.
void THauptF::aBildHochExecute()
{
    moveTile(0, -grid({}).pitch());
}

void THauptF::aBildRunterExecute()
{
    moveTile(0, grid({}).pitch());
}

void THauptF::aBildLinksExecute()
{
    moveTile(-grid({}).pitch(), 0);
}

void THauptF::aBildRechtsExecute()
{
    moveTile(grid({}).pitch(), 0);
}

void THauptF::updateCommandsWhenIdle()
{
    updateDuplicateNotes();
    updateTilesetCommands();
    // Once for every visible button that shows an action, as the buttons ask their actions.
    for (const QToolButton *button : {btnRichtungHoch, btnRichtungRechts, btnRichtungLinks, btnRichtungRunter,
                                      btnTilesetSave}) {
        if (button->isVisible())
            ActionListUpdate();
    }
}

// Commands that work on the tileset or the tray wait for one; without a tileset the work
// area says how to begin.
void THauptF::updateTilesetCommands()
{
    const bool tileset = !m_tileset.path().isEmpty() && !m_tileset.picture().isNull();
    for (QAction *command : m_createCompanions + QList<QAction *>{m_export, m_showDuplicates, m_duplicatesTurned,
                                                                          m_collisionFromPixels, m_showCollision})
        command->setEnabled(tileset);
    const bool trayTiles = tray->tiles()->rowCount() > 0;
    m_stampTray->setEnabled(trayTiles && tileset);
    m_stampAnimation->setEnabled(trayTiles && tileset);
    m_generateTerrain->setEnabled(tileset);
    for (QAction *command : {m_removeTrayTile, m_clearTray, m_previousTile, m_nextTile})
        command->setEnabled(trayTiles);
    const QString size = Pixel == 32 || Pixel == 48 ? QString()
                                                    : QStringLiteral("\nKachelgröße jetzt: %1 Pixel").arg(Pixel);
    Panel3->setHint(tileset ? QString()
                            : QStringLiteral("Kein Tileset offen: „Neu“ legt eines an, „Pfad“ öffnet eines.\n"
                                             "Rechtsklick: Kachelgröße, Vorrat, Tiled, Godot, Export …")
                                  + size);
}

void THauptF::tellDone(const QString &message)
{
    // A passing note over the work area: nothing failed, nothing to click away.
    QToolTip::showText(Panel3->mapToGlobal(QPoint(8, 8)), message, Panel3, {}, 6000);
}

QString THauptF::tileFile() const
{
    const QString path = stripped(edPfadLittle->text());
    return QFileInfo(path).isFile() ? path : QString(); // "TILESET#C,R" names a cell taken
}

void THauptF::clearCell()
{
    const QPoint cell = grid(m_tileset.picture().size()).cellAt(iBildLittle->pixelGeometry().topLeft());
    const WaitCursor busy;
    m_tileset.clearAndWrite({cell});
}

void THauptF::restampRewrittenSources(const QStringList &files)
{
    std::optional<QList<document::Tileset::Restamped>> restamped;
    {
        const WaitCursor busy;
        restamped = m_tileset.restampSourcesAndWrite(files);
    }
    if (!restamped || restamped->isEmpty())
        return;
    QStringList said;
    for (const document::Tileset::Restamped &each : *restamped) {
        QStringList cells;
        for (const QPoint cell : each.cells)
            cells << document::TileGrid::cellName(cell);
        said << QStringLiteral("%1 (%2)").arg(QFileInfo(each.file).fileName(), cells.join(QStringLiteral(", ")));
    }
    tellDone(QStringLiteral("Neu gestempelt: %1").arg(said.join(QStringLiteral("; "))));
}

void THauptF::ActionListUpdate()
{
    // Bounded by the tileset control, which "Neu" leaves as it is, not by the picture.
    const QRect tile = iBildLittle->pixelGeometry();
    const QRect tileset = iBildTileset->pixelGeometry();
    const int pitch = grid({}).pitch();
    aBildHoch->setEnabled(tile.top() > m_gaps.margin);
    aBildLinks->setEnabled(tile.left() > m_gaps.margin);
    aBildRechts->setEnabled(qint64(tile.left()) + pitch < tileset.width());
    aBildRunter->setEnabled(qint64(tile.top()) + pitch < tileset.height());
    aTilesetSave->setEnabled(!stripped(edPfadLittle->text()).isEmpty());
}

void THauptF::aTilesetSaveExecute()
{
    const QRect tile = iBildLittle->pixelGeometry();
    // Said, not refused: sometimes a tile is wanted twice.
    const QString note = std::exchange(m_noteOnSave, false) ? tileNote() : QString();
    std::optional<QRect> changed;
    {
        const auto showTile = qScopeGuard([this] { Panel3->showTile(); });
        const WaitCursor busy;
        changed = m_tileset.stampAndWrite(iBildLittle->picture(), tile, Pixel, m_tileIndices,
                                          {m_replaceCell->isChecked(), tileFile()});
    }
    if (!changed)
        return;
    if (!note.isEmpty()) // a passing note over the tile, not a box to click away
        QToolTip::showText(iBildLittle->mapToGlobal(QPoint(0, iBildLittle->height())),
                           QStringLiteral("%1 Sie wurde trotzdem gestempelt.").arg(note), iBildLittle);
    const QSize size = iBildLittle->picture().size();
    if (changed->isEmpty())
        reportWarning(QStringLiteral("Die Kachel %1").arg(document::TileGrid::outsideThePicture(m_tileset.picture().size())));
    else if (std::exchange(m_warnOfLargeTile, false) && (size.width() > Pixel || size.height() > Pixel))
        // Stamped all the same, as the command line does; often it is the wrong file.
        reportWarning(QStringLiteral("%1 ist %2 × %3 Pixel groß, größer als eine Kachel von %4 Pixeln; sie wurde so gestempelt.")
                          .arg(quoted(QFileInfo(stripped(edPfadLittle->text())).fileName()))
                          .arg(size.width())
                          .arg(size.height())
                          .arg(Pixel));
    else if (m_advance->isChecked())
        advanceAfterStamp();
}

// "Nach dem Stempeln weiter": the tile goes to the next whole cell of the picture, row by
// row, and the tray's next tile becomes the tile; at the last cell or the tray's last tile,
// everything stays.
void THauptF::advanceAfterStamp()
{
    const document::TileGrid cells = grid(m_tileset.picture().size());
    QRect tile = iBildLittle->pixelGeometry();
    document::Packing packing(cells, cells.cellAt(tile.topLeft()));
    packing.next(iBildLittle->picture()); // the cell just stamped
    const document::Packing::Place next = packing.next(iBildLittle->picture());
    const int row = tray->currentRow();
    if (next.outcome != document::Packing::Place::Placed || (row >= 0 && row + 1 >= tray->tiles()->rowCount()))
        return;
    tile.moveTopLeft(cells.cellOrigin(next.cell));
    iBildLittle->setPixelGeometry(tile);
    Panel3->showTile();
    if (row >= 0)
        loadTile(tray->tiles()->path(row + 1));
}

// The cell's pixels, as the tileset holds them now, become the tile, placed on that cell;
// the path field names where they came from. The tileset does not change.
void THauptF::takeCell(QPoint cell)
{
    const QImage &tileset = m_tileset.picture();
    const QRect area = grid(tileset.size()).cellRect(cell).intersected(tileset.rect());
    if (area.isEmpty())
        return;
    edPfadLittle->setText(QStringLiteral("%1#%2,%3").arg(m_tileset.path()).arg(cell.x()).arg(cell.y()));
    markCurrentTrayTile(); // no tray tile is the tile now
    iBildLittle->setPicture(tileset.copy(area));
    m_tileIndices = m_tileset.ownIndices(area);
    iBildLittle->setPixelGeometry(area);
    Panel3->setTileSource(area);
    Panel3->showTile();
}

void THauptF::rearrangeCells(QPoint from, QPoint to, bool move)
{
    const document::TileGrid cells = grid(m_tileset.picture().size());
    if (from == to || !cells.isWholeCell(from) || !cells.isWholeCell(to))
        return;
    const WaitCursor busy;
    m_tileset.rearrange(cells.cellRect(from), cells.cellRect(to),
                        move ? document::Tileset::Rearrangement::Move : document::Tileset::Rearrangement::Swap);
}

void THauptF::mirrorTileHorizontally()
{
    iBildLittle->setPicture(iBildLittle->picture().mirrored(true, false));
    m_tileIndices = m_tileIndices.mirrored(true, false);
}

void THauptF::mirrorTileVertically()
{
    iBildLittle->setPicture(iBildLittle->picture().mirrored(false, true));
    m_tileIndices = m_tileIndices.mirrored(false, true);
}

// A quarter turn clockwise; a tile that is not square swaps its width and height.
void THauptF::turnTileRight()
{
    iBildLittle->setPicture(iBildLittle->picture().transformed(QTransform().rotate(90)));
    m_tileIndices = m_tileIndices.transformed(QTransform().rotate(90));
    QRect tile = iBildLittle->pixelGeometry();
    tile.setSize(tile.size().transposed());
    iBildLittle->setPixelGeometry(tile);
    Panel3->showTile();
}

void THauptF::createCompanion(const document::CompanionFormat &format)
{
    const QFileInfo tileset(m_tileset.path());
    QString path = document::besidePicture(m_tileset.path(), format.suffix());
    const document::CompanionFormat *chosen = &format;
    if (format.namedByUser()) {
        // Every form of the kind may be chosen by its name; the file dialog asks before replacing.
        QStringList patterns;
        for (const document::CompanionFormat *other : document::companionFormats())
            if (other->label() == format.label())
                patterns << QStringLiteral("*.") + other->suffix();
        if (!m_companionDialog) { // made when first needed: the window's own dialogs are the two it starts with
            m_companionDialog = new QFileDialog(this);
            m_companionDialog->setOption(QFileDialog::DontUseNativeDialog);
            m_companionDialog->setAcceptMode(QFileDialog::AcceptSave);
            closeCompletionWhenDone(m_companionDialog);
        }
        m_companionDialog->setNameFilter(QStringLiteral("%1s (%2)").arg(format.label(), patterns.join(QLatin1Char(' '))));
        m_companionDialog->setDirectory(tileset.absolutePath());
        m_companionDialog->selectFile(tileset.completeBaseName() + QLatin1Char('.') + format.suffix());
        path = runFileDialog(m_companionDialog);
        if (path.isEmpty())
            return;
        if (const document::CompanionFormat *named = document::companionFormatOf(path); named && named->label() == format.label())
            chosen = named;
    } else if (QFileInfo::exists(path) && !confirm(QStringLiteral("%1 gibt es schon. Ersetzen?").arg(quoted(path)))) {
        return;
    }
    m_tileset.createCompanion(*chosen, path, document::Tileset::Existing::Replace);
    tellDone(QStringLiteral("%1 %2 angelegt.").arg(format.label(), quoted(QFileInfo(path).fileName())));
}

bool THauptF::askExportSettings(document::ExportSettings &settings)
{
    ExportDialog dialog(settings, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    settings = dialog.settings();
    return true;
}

void THauptF::exportForEngines()
{
    document::ExportSettings settings = m_exportSettings;
    if (!askExportSettings(settings))
        return;
    m_exportSettings = settings;
    if (!m_exportDialog) {
        m_exportDialog = new QFileDialog(this);
        m_exportDialog->setOption(QFileDialog::DontUseNativeDialog);
        m_exportDialog->setAcceptMode(QFileDialog::AcceptSave);
        closeCompletionWhenDone(m_exportDialog);
    }
    const QFileInfo tileset(m_tileset.path());
    m_exportDialog->setDirectory(tileset.absolutePath());
    m_exportDialog->selectFile(QStringLiteral("%1-export.%2").arg(tileset.completeBaseName(),
                                                                  tileset.suffix().isEmpty() ? QStringLiteral("png") : tileset.suffix()));
    const QString path = runFileDialog(m_exportDialog);
    if (path.isEmpty())
        return;
    {
        const WaitCursor busy;
        m_tileset.exportTo(path, settings);
    }
    QStringList written{QFileInfo(path).fileName()};
    for (const document::CompanionFormat *format : document::companionFormats())
        if (const QString beside = document::besidePicture(path, format->suffix());
            (!format->optionalBesideExport() || settings.companions.contains(format->suffix())) && QFileInfo::exists(beside))
            written << QFileInfo(beside).fileName();
    tellDone(QStringLiteral("Exportiert: %1").arg(written.join(QStringLiteral(", "))));
}

void THauptF::undoStamp()
{
    const WaitCursor busy;
    m_tileset.undo();
}

void THauptF::redoStamp()
{
    const WaitCursor busy;
    m_tileset.redo();
}

} // namespace window
