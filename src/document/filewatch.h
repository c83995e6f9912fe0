#pragma once

#include <QDeadlineTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

namespace document {

// Follows files and folders on disk and says when a burst of changes to one of them has
// settled, so a file another program is still writing is not read half written. Each path
// settles on its own: one file rewritten without pause holds up no other. Files replaced by a rename
// (as safe writers do) and files that reappear are followed again, through their folders.
// Watches are added a slice at a time: thousands of new files would otherwise hold up the
// event loop for as long as the system takes to watch them all.
class FileWatch : public QObject
{
    Q_OBJECT

public:
    explicit FileWatch(int settleMs = 300, QObject *parent = nullptr);

    // What to follow from now on: these files (and the folders they lie in) and these folders.
    void follow(const QStringList &files, const QStringList &folders = {});
    // These files (and the folders they lie in) as well.
    void add(const QStringList &files);
    // Whether the path changed within the settle time: its writing may not be over.
    bool isSettling(const QString &path) const { return m_settling.contains(path); }

signals:
    // Something followed changed, and nothing more of it for the settle time.
    void settled();
    // These paths are watched from now on; a change made before was not seen by the watch.
    void watching(const QStringList &paths);

private:
    void changed(const QString &path);
    void settleDue();
    void watchAgain();
    void watchSlice();

    QFileSystemWatcher m_watcher;
    int m_settleMs;
    QHash<QString, QDeadlineTimer> m_settling; // changed paths, and when they will have settled
    QTimer m_settle; // runs out when the first of them settles
    QTimer m_nextSlice;
    QSet<QString> m_paths;
    QStringList m_waiting; // to be watched, in the order they came
};

} // namespace document
