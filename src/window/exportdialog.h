#pragma once

#include "engineexport.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QSpinBox;

namespace window {

// "Für Spiel-Engine exportieren": the edge pixels, spacing, margin and scale of the copy,
// and which of the companion files an export may have go with it.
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
    // The companion files offered, each with its suffix.
    QList<std::pair<QCheckBox *, QString>> m_companions;
};

} // namespace window
