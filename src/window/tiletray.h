#pragma once

#include "tiletraymodel.h"

#include <QListView>
#include <QPersistentModelIndex>

#include <array>

namespace window {

// The tray as the window shows it: a grid of thumbnails at a whole-number scale with sharp
// pixels, as many columns as its width holds, the file name under each, the current tile
// selected (with others the user adds). Ctrl + wheel sets the thumbnails' size.
class TileTray : public QListView
{
    Q_OBJECT

public:
    explicit TileTray(QWidget *parent = nullptr);

    document::TileTrayModel *tiles() const { return m_tiles; }
    int currentRow() const { return currentIndex().row(); }
    // Marks a tile as the current one, the only one selected, without choosing it.
    void setCurrentRow(int row);
    // The selected tiles (Ctrl and Shift select several), in the tray's order.
    QList<int> selectedRows() const;
    static constexpr std::array<int, 5> thumbnailSides{32, 48, 64, 96, 128};
    void setThumbnailSide(int pixels);
    // A tile's name as it fits `width`: cut at its end, with its size mark kept whole.
    static QString shownName(const QString &name, const QString &sizeMark, const QFontMetrics &metrics, int width);

signals:
    // The user picked this tile (click or keys).
    void tileChosen(const QString &path);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    document::TileTrayModel *m_tiles;
    bool m_settingCurrent = false;
    QPersistentModelIndex m_currentAtPress;
    int m_wheelRemainder = 0; // touchpads send wheel deltas smaller than one step

    void fitGridToWidth();
};

} // namespace window
