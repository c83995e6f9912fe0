/*
 * Asks for the export's numbers and optional companion files, starting from the settings passed
 * in. The constructor turns those settings into spin boxes and check boxes, and settings() reads
 * the widgets back into a new value. Nothing is exported here: the caller runs the dialog and
 * reads settings() once it was accepted.
 */
#include "exportdialog.h"

#include "companionformat.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

namespace window {

namespace {

QSpinBox *numberField(int lowest, int highest, int value, QWidget *parent)
{
    auto *field = new QSpinBox(parent);
    // The range comes first, because a new spin box ends at 99 and would cut a larger value.
    // Values outside the range are clamped: a scale of 0 shows as 1.
    field->setRange(lowest, highest);
    field->setValue(value);
    return field;
}

} // namespace

ExportDialog::ExportDialog(const document::ExportSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_extrude(numberField(0, document::ExportSettings::maxExtrude, settings.extrude, this))
    , m_spacing(numberField(0, document::ExportSettings::maxSpacing, settings.spacing, this))
    , m_margin(numberField(0, document::ExportSettings::maxMargin, settings.margin, this))
    , m_scale(numberField(1, document::ExportSettings::maxScale, settings.scale, this))
{
    setWindowTitle(QStringLiteral("Für Spiel-Engine exportieren"));
    m_extrude->setObjectName(QStringLiteral("extrude"));
    m_spacing->setObjectName(QStringLiteral("spacing"));
    m_margin->setObjectName(QStringLiteral("margin"));
    m_scale->setObjectName(QStringLiteral("scale"));
    auto *form = new QFormLayout(this);
    form->addRow(new QLabel(QStringLiteral("Eine Kopie mit Abstand zwischen den Kacheln, gegen Nähte beim Filtern. "
                                           "Dazu ein passendes Tiled-Tileset; das Tileset bleibt, wie es ist."),
                            this));
    form->addRow(QStringLiteral("Kantenpixel"), m_extrude);
    form->addRow(QStringLiteral("Abstand"), m_spacing);
    form->addRow(QStringLiteral("Rand"), m_margin);
    form->addRow(QStringLiteral("Vergrößerung"), m_scale);
    for (const document::CompanionFormat *format : document::companionFormats()) {
        // Formats that are not optional get no check box, so the user cannot deselect them here.
        if (!format->optionalBesideExport())
            continue;
        auto *offered = new QCheckBox(QStringLiteral("%1 (.%2)").arg(format->label(), format->suffix()), this);
        offered->setObjectName(format->option()); // as the command line names it
        offered->setChecked(settings.companions.contains(format->suffix()));
        form->addRow(offered);
        // Keeps the suffix with its box, so settings() need not ask the formats again.
        m_companions.push_back({offered, format->suffix()});
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

document::ExportSettings ExportDialog::settings() const
{
    // Starts from default settings, not those the dialog was given: a companion suffix passed in
    // that no check box offers is missing from the result.
    document::ExportSettings settings;
    settings.extrude = m_extrude->value();
    settings.spacing = m_spacing->value();
    settings.margin = m_margin->value();
    settings.scale = m_scale->value();
    for (const auto &[offered, suffix] : m_companions)
        if (offered->isChecked())
            settings.companions << suffix;
    return settings;
}

} // namespace window
