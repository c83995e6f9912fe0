#pragma once

#include <QObject>
#include <QPoint>
#include <QStringList>

#include <functional>

class QMimeData;
class QWidget;

namespace window {

// The local files and folders a drag from a file manager carries; empty for anything else.
QStringList droppedFiles(const QMimeData *data);

// Lets a widget take files dropped on it: drags that carry local files are accepted, and a
// drop hands their paths, and where it landed in the widget, to `take`.
class FileDrops : public QObject
{
public:
    using Take = std::function<void(const QStringList &paths, QPoint at)>;
    FileDrops(QWidget *target, Take take);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Take m_take;
};

} // namespace window
