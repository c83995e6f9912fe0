#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace picture {

// Follows files and folders on disk and says once when a burst of changes has settled, so a
// file another program is still writing is not read half written. Files replaced by a rename
// (as safe writers do) and files that reappear are followed again, through their folders.
class FileWatch : public QObject
{
    Q_OBJECT

public:
    explicit FileWatch(int settleMs = 300, QObject *parent = nullptr);

    // What to follow from now on: these files (and the folders they lie in) and these folders.
    void follow(const QStringList &files, const QStringList &folders = {});

signals:
    // Something followed changed, and nothing more for the settle time.
    void settled();

private:
    void watchAgain();

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QStringList m_paths;
};

} // namespace picture
