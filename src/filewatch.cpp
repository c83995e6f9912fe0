#include "filewatch.h"

#include <QFileInfo>
#include <QSet>

namespace picture {

FileWatch::FileWatch(int settleMs, QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    // Every further change restarts the wait.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_settle, &QTimer::timeout, this, [this] {
        watchAgain();
        emit settled();
    });
}

void FileWatch::follow(const QStringList &files, const QStringList &folders)
{
    QSet<QString> paths(folders.begin(), folders.end());
    for (const QString &file : files) {
        paths.insert(file);
        paths.insert(QFileInfo(file).absolutePath());
    }
    paths.remove(QString());
    m_paths = QStringList(paths.begin(), paths.end());
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    const QSet<QString> wanted(m_paths.begin(), m_paths.end());
    QStringList gone;
    for (const QString &path : watched)
        if (!wanted.contains(path))
            gone << path;
    if (!gone.isEmpty())
        m_watcher.removePaths(gone);
    watchAgain();
}

// A file replaced by a rename, or removed and made again, is no longer watched by itself.
void FileWatch::watchAgain()
{
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    const QSet<QString> known(watched.begin(), watched.end());
    QStringList missing;
    for (const QString &path : std::as_const(m_paths))
        if (!known.contains(path) && QFileInfo::exists(path))
            missing << path;
    if (!missing.isEmpty())
        m_watcher.addPaths(missing);
}

} // namespace picture
