#include "filewatch.h"

#include <QFileInfo>

namespace picture {

namespace {

// Paths watched at a time: adding a watch costs the system some microseconds.
constexpr qsizetype sliceSize = 100;

} // namespace

FileWatch::FileWatch(int settleMs, QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    // Every further change restarts the wait.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_settle, &QTimer::timeout, this, [this] {
        watchAgain();
        emit settled();
    });
    connect(&m_nextSlice, &QTimer::timeout, this, &FileWatch::watchSlice);
}

void FileWatch::follow(const QStringList &files, const QStringList &folders)
{
    m_paths = QSet<QString>(folders.begin(), folders.end());
    for (const QString &file : files) {
        m_paths.insert(file);
        m_paths.insert(QFileInfo(file).absolutePath());
    }
    m_paths.remove(QString());
    QStringList gone;
    for (const QString &path : m_watcher.files() + m_watcher.directories())
        if (!m_paths.contains(path))
            gone << path;
    if (!gone.isEmpty())
        m_watcher.removePaths(gone);
    m_waiting.removeIf([this](const QString &path) { return !m_paths.contains(path); });
    watchAgain();
}

void FileWatch::add(const QStringList &files)
{
    QStringList added;
    for (const QString &file : files) {
        for (const QString &path : {QFileInfo(file).absolutePath(), file})
            if (!path.isEmpty() && !m_paths.contains(path)) {
                m_paths.insert(path);
                added << path;
            }
    }
    m_waiting += added;
    watchSlice();
}

// A file replaced by a rename, or removed and made again, is no longer watched by itself.
void FileWatch::watchAgain()
{
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    QSet<QString> known(watched.begin(), watched.end());
    known.unite(QSet<QString>(m_waiting.begin(), m_waiting.end()));
    for (const QString &path : std::as_const(m_paths))
        if (!known.contains(path))
            m_waiting << path;
    watchSlice();
}

// Watches the next slice of the waiting paths now, and the rest from the event loop.
void FileWatch::watchSlice()
{
    const QStringList slice = m_waiting.first(qMin(sliceSize, m_waiting.size()));
    m_waiting.remove(0, slice.size());
    QStringList present;
    for (const QString &path : slice)
        if (QFileInfo::exists(path))
            present << path;
    if (!present.isEmpty()) {
        m_watcher.addPaths(present);
        emit watching(present);
    }
    if (!m_waiting.isEmpty())
        m_nextSlice.start();
}

} // namespace picture
