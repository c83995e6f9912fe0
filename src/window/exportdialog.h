#pragma once

#include "engineexport.h"

#include <QDialog>

class QCheckBox;
class QSpinBox;

namespace window {

// "Für Spiel-Engine exportieren": the edge pixels, spacing, margin and scale of the copy,
// and whether a Godot TileSet goes with it.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    ExportDialog(const document::ExportSettings &settings, QWidget *parent = nullptr);
    document::ExportSettings settings() const;

private:
    QSpinBox *m_extrude;
    QSpinBox *m_spacing;
    QSpinBox *m_margin;
    QSpinBox *m_scale;
    QCheckBox *m_godot;
};

} // namespace window
