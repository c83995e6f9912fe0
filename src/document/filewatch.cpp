/*
 * Turns the change signals of QFileSystemWatcher into settled(), sent once a path has been quiet
 * for the settle time. Each changed path has its own deadline in m_settling, and the one timer
 * m_settle serves them all. m_paths holds what is wanted; what is not yet watched queues in
 * m_waiting, which watchSlice() empties in slices.
 */
#include "filewatch.h"

#include <QFileInfo>

namespace document {

namespace {

// Paths watched at a time: adding a watch costs the system some microseconds.
constexpr qsizetype sliceSize = 100;

} // namespace

FileWatch::FileWatch(int settleMs, QObject *parent)
    : QObject(parent)
    , m_settleMs(settleMs)
{
    m_settle.setSingleShot(true);
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FileWatch::changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileWatch::changed);
    connect(&m_settle, &QTimer::timeout, this, &FileWatch::settleDue);
    connect(&m_nextSlice, &QTimer::timeout, this, &FileWatch::watchSlice);
}

// Every further change of a path restarts its own wait.
void FileWatch::changed(const QString &path)
{
    m_settling.insert(path, QDeadlineTimer(m_settleMs));
    // A running timer is left alone: if it fires before a renewed deadline, settleDue() starts it
    // again for the time left.
    if (!m_settle.isActive())
        m_settle.start(m_settleMs);
}

void FileWatch::settleDue()
{
    bool anySettled = false;
    qint64 nextMs = -1;
    for (auto it = m_settling.begin(); it != m_settling.end();) {
        const qint64 left = it->remainingTime();
        if (left == 0) {
            it = m_settling.erase(it);
            anySettled = true;
            continue;
        }
        nextMs = nextMs < 0 ? left : qMin(nextMs, left);
        ++it;
    }
    if (nextMs >= 0)
        m_settle.start(int(nextMs));
    if (anySettled) {
        // Lost watches are queued again, and the first slice set, before receivers of settled()
        // start reading.
        watchAgain();
        emit settled();
    }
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
        // Entering a path in m_paths at once keeps a folder shared by several files from being
        // queued twice.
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
    // Paths already queued count as known, or they would be queued a second time.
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
    // A path that does not exist leaves the queue but stays in m_paths, so the next watchAgain()
    // tries it again, for instance once a change in its folder has settled.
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

} // namespace document
