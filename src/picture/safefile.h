#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>

class QIODevice;
class QLockFile;

// The file system, and all that the program asks of the system beside it: safe writes, the
// writers' lock, file versions, reading only regular files. A port to another system is
// this unit. Every function that fails throws UserError with a message naming the file.
namespace picture {

// The bytes of the file at `path`, read as load() reads them: only a regular file, and no
// larger than a picture within the limits can be.
QByteArray readPictureFile(const QString &path);

// The bytes of a small file that is not a picture (a file describing the tileset): only a
// regular file, read up to `limit` bytes whatever its size claims; throws, naming the
// file, for anything else or anything larger.
QByteArray readSmallFile(const QString &path, qint64 limit);

// One version of a file on disk, to notice when another program has changed it.
struct FileVersion
{
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileVersion &) const = default;
};

// The version of the file at `path` (following links) as it is now.
FileVersion fileVersion(const QString &path);

// Writes the file at `path` as save() does (a temporary file beside it, renamed over it only
// when complete, owner and group kept, only a regular file replaced, the folder synced), with
// `write` filling it; `write` returns false on failure and may set the reason.
QStringList writeSafely(const QString &path, const std::function<bool(QIODevice &, QString &error)> &write);

// One file of a set written together: where it goes and what fills it (as for writeSafely()).
struct FileWriting
{
    QString path;
    std::function<bool(QIODevice &, QString &error)> write;
};

// Writes every file of `files` so that either all of them are new or all are old, also after a
// crash: each to a temporary file beside its target, synced; then `journal`, listing the
// renames, written and synced; then the renames; then the journal goes. A failure before the
// first rename removes the temporary files and leaves every old file; one after it leaves the
// journal, which completeJournal() finishes. A single file is written by writeSafely() alone.
QStringList writeTogether(const QList<FileWriting> &files, const QString &journal);

// The journal beside the file at `path`: ".NAME.ext.journal".
QString journalBeside(const QString &path);

// Finishes the renames a journal left by a killed write lists (the temporary files still there
// are renamed over their targets), then removes it; nothing when there is none. Throws, naming
// the file, when a rename fails.
void completeJournal(const QString &journal);

// Throws, naming `path`, when something other than a regular file (or a link to one) is
// there, which a rename must never replace.
void checkReplaceable(const QString &path);

// Throws, naming `path`, with the system's reason unless this process may make files in
// `folder`.
void checkCanCreateIn(const QString &folder, const QString &path);

// Reads the file at `path` to its real end (a pipe or a FIFO alike), handing each piece to
// `take` as it comes. Throws with the system's reason when it cannot be opened or read;
// `shown` names it in that message.
void readStream(const QString &path, const QString &shown, const std::function<void(QByteArrayView)> &take);
// The same for standard input.
void readStandardInput(const QString &shown, const std::function<void(QByteArrayView)> &take);

// Whether the caller started the program with standard input closed. Its descriptor is then
// taken by an empty input, so that no file opened later is read in its place.
bool coverClosedStandardInput();

// Whether standard error goes to a terminal.
bool standardErrorIsTerminal();

// Makes a write past the system's file-size limit fail with its reason instead of ending the
// process.
void failWritesPastSizeLimit();

// `bytes` of fresh memory from the system, zero and mapped in one call; none where it has
// none to give. Given back with releasePages().
void *freshZeroedPages(size_t bytes);
void releasePages(void *pages, size_t bytes);

// Gives the heap's freed blocks back to the system, where its allocator keeps them.
void returnFreedMemory();

// The advisory lock that makes writers of one tileset take turns: held from before a
// program reads the file it will change until after its write. A lock file beside the
// tileset, removed at once when its process has died. Waits up to `waitMs` for another
// writer, then throws, naming the file. An empty path takes no lock. A thread that holds
// the lock already may take it again (a run that holds it while it reads, then writes).
class WriteLock
{
public:
    WriteLock(const QString &path, int waitMs);
    ~WriteLock();
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;

private:
    std::unique_ptr<QLockFile> m_lock;
};

// The system's reason for a failed file operation, in the language of our messages.
QString systemReason(int error);

} // namespace picture
