#include "hauptform.h"

#include "errorreport.h"
#include "picture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

// THauptF's terrain command: the template and the questions here, the generation in the document.
namespace window {

void THauptF::setUpTerrain()
{
    m_generateTerrain = new QAction(QStringLiteral("Terrain aus Vorlage erzeugen …"), this);
    bind(m_generateTerrain, &QAction::triggered, &THauptF::generateTerrain);
    Panel3->addAction(m_generateTerrain);
}

std::optional<THauptF::TerrainChoice> THauptF::askTerrain(const QString &name)
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Terrain aus Vorlage erzeugen"));
    auto *layout = new QFormLayout(&dialog);
    auto *kind = new QComboBox(&dialog);
    kind->addItem(QStringLiteral("47 Kacheln: Seiten und Ecken"));
    kind->addItem(QStringLiteral("16 Kacheln: nur Seiten"));
    layout->addRow(QStringLiteral("Art:"), kind);
    auto *named = new QLineEdit(name, &dialog);
    layout->addRow(QStringLiteral("Name:"), named);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // Tiled and Godot show the terrain by its name, so it needs one.
    connect(named, &QLineEdit::textChanged, buttons->button(QDialogButtonBox::Ok),
            [ok = buttons->button(QDialogButtonBox::Ok)](const QString &text) { ok->setEnabled(!text.trimmed().isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return TerrainChoice{kind->currentIndex() == 0 ? document::TerrainKind::Blob47 : document::TerrainKind::Sides16,
                         named->text().trimmed()};
}

// The set goes in from the tile's cell on, as the tray's stamps do; with no tile loaded there
// is no tile to see, so from the cell the menu was opened over. Cells that show something are
// named first and replaced only after a yes; the document makes it one step with its files.
void THauptF::generateTerrain()
{
    offerAgain(OpenDialog, m_lastTemplateChoice);
    const QString path = runFileDialog(OpenDialog);
    if (path.isEmpty())
        return;
    m_lastTemplateChoice = path;
    const QImage templatePicture = picture::loadAtFileDepth(path);
    // What does not fit the template is said with its name.
    auto withTemplate = [&path](auto check) {
        try {
            return check();
        } catch (const UserError &error) {
            throw UserError(QStringLiteral("Terrain aus %1: %2").arg(quoted(path), error.message()));
        }
    };
    withTemplate([&] { return document::terrainTileSize(templatePicture.size()); });
    const QString offered = QFileInfo(path).completeBaseName();
    const std::optional<TerrainChoice> choice = askTerrain(offered.isEmpty() ? QStringLiteral("Terrain") : offered);
    if (!choice)
        return;
    const QPoint tileCell = m_tileset.grid().cellAt(iBildLittle->pixelGeometry().topLeft());
    const QPoint start = iBildLittle->picture().isNull() && Panel3->menuCell() != QPoint(-1, -1) ? Panel3->menuCell()
                                                                                                  : tileCell;
    const QList<QPoint> cells = withTemplate(
        [&] { return document::terrainPlace(m_tileset.grid(), start, templatePicture.size(), choice->kind); });
    QStringList filled;
    for (const QPoint &cell : m_tileset.filledCells(cells))
        filled << document::TileGrid::cellName(cell);
    if (!filled.isEmpty()
        && !confirm(QStringLiteral("Das Terrain „%1“ ersetzt, was in %2 steht. Trotzdem erzeugen?")
                        .arg(choice->name, filled.join(QStringLiteral("; ")))))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    m_tileset.generateTerrain(templatePicture, choice->kind, choice->name, start);
}

} // namespace window
