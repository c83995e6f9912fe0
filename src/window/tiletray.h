#pragma once

#include "tiletraymodel.h"

#include <QListView>
#include <QPersistentModelIndex>

namespace window {

// The tray as the window shows it: thumbnails at a whole-number scale with sharp pixels and
// the file name under each, one column, the current tile selected.
class TileTray : public QListView
{
    Q_OBJECT

public:
    explicit TileTray(QWidget *parent = nullptr);

    document::TileTrayModel *tiles() const { return m_tiles; }
    int currentRow() const { return currentIndex().row(); }
    // Marks a tile as the current one, without choosing it.
    void setCurrentRow(int row);

signals:
    // The user picked this tile (click or keys).
    void tileChosen(const QString &path);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    document::TileTrayModel *m_tiles;
    bool m_settingCurrent = false;
    QPersistentModelIndex m_currentAtPress;
};

} // namespace window
