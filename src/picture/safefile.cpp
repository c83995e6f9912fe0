#include "safefile.h"

#include "pagesahead.h"
#include "picturelimits.h"
#include "usererror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace picture {

using codec::maxFileBytes;
using codec::PagesAhead;

namespace {

// Writes to a file descriptor, at the position the encoder is at, gathering small writes
// into large ones, and keeps the system's reason for the first failure (QFileDevice reports
// some of them as "Unknown error").
class DescriptorDevice : public QIODevice
{
public:
    explicit DescriptorDevice(int descriptor)
        : m_descriptor(descriptor)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    // Writes what is gathered; returns false when any write failed.
    bool finish()
    {
        writePending();
        return m_failure == 0;
    }
    int failure() const { return m_failure; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        if (pos() != m_pendingAt + m_pending.size()) // the encoder went back to patch a header
            writePending();
        if (m_pending.isEmpty())
            m_pendingAt = pos();
        if (length >= gathered) { // a large piece (a kept chunk of any size) goes as it is, not copied
            writePending();
            writeAt(data, length, pos());
        } else {
            m_pending.append(data, length);
            if (m_pending.size() >= gathered)
                writePending();
        }
        m_size = qMax(m_size, pos() + length);
        return m_failure == 0 ? length : -1;
    }

private:
    static constexpr qsizetype gathered = 256 * 1024;

    void writePending()
    {
        writeAt(m_pending.constData(), m_pending.size(), m_pendingAt);
        m_pending.clear();
    }

    void writeAt(const char *data, qint64 length, qint64 at)
    {
        for (qint64 done = 0; done < length && m_failure == 0;) {
            const ssize_t n = ::pwrite(m_descriptor, data + done, size_t(length - done), off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_failure = n < 0 ? errno : EIO;
            else
                done += n;
        }
    }

    int m_descriptor;
    int m_failure = 0;
    qint64 m_size = 0;
    QByteArray m_pending;
    qint64 m_pendingAt = 0;
};

// The file's status when `path` names an existing regular file (through links), none when
// nothing is there; throws for anything else, which a rename must never replace.
std::optional<struct stat> existingRegularFile(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    if (!S_ISREG(status.st_mode))
        throw cannotWrite(path, QStringLiteral("Das ist keine gewöhnliche Datei; sie wird nicht ersetzt."));
    return status;
}

// The new file gets the old one's owner and group, as far as this process may give them.
void keepOwner(int descriptor, const struct stat &old, const QString &path, QStringList &warnings)
{
    struct stat now;
    if (::fstat(descriptor, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid))
        return;
    if (::fchown(descriptor, old.st_uid, old.st_gid) == 0)
        return;
    if (now.st_gid != old.st_gid && ::fchown(descriptor, uid_t(-1), old.st_gid) == 0 && now.st_uid == old.st_uid)
        return;
    warnings << QStringLiteral("%1: Besitzer oder Gruppe der Datei konnten nicht übernommen werden (%2); "
                               "sie gehört jetzt dem, der sie gespeichert hat.")
                    .arg(quoted(path), systemReason(errno));
}

// The file a save replaces, by its real path: the target where `path` is a link.
QString replacedFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// A save killed between naming its temporary file and the rename leaves "NAME.ext.XXXXXX"
// behind. Such a file carries this mark: the file it was to replace and its own inode,
// which a copy of it (cp -a) does not share, so no file of the user's is taken for one.
constexpr const char *saveMark = "user.mosaro.save-of";

QByteArray saveMarkFor(const QString &replaced, quint64 inode)
{
    return QFile::encodeName(replaced) + '\n' + QByteArray::number(inode);
}

void markAsSaveOf(int descriptor, const QString &replaced)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return;
    const QByteArray mark = saveMarkFor(replaced, status.st_ino);
    ::fsetxattr(descriptor, saveMark, mark.constData(), size_t(mark.size()), 0); // where the file system can
}

// Removes what earlier saves of the same file, killed halfway, left beside it: once a process
// and file, since listing the folder on every stamp would cost what the folder holds.
void removeKilledSaves(const QString &replaced)
{
    static QMutex mutex;
    static QSet<QString> cleaned;
    {
        const QMutexLocker lock(&mutex);
        if (cleaned.contains(replaced))
            return;
        cleaned.insert(replaced);
    }
    const QFileInfo target(replaced);
    const QDir folder = target.absoluteDir();
    for (const QString &name : folder.entryList({target.fileName() + QStringLiteral(".??????")},
                                               QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray leftover = QFile::encodeName(folder.filePath(name));
        struct stat status;
        char mark[4096];
        if (::lstat(leftover.constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const ssize_t length = ::getxattr(leftover.constData(), saveMark, mark, sizeof mark);
        if (length > 0 && QByteArray(mark, length) == saveMarkFor(replaced, status.st_ino))
            ::unlink(leftover.constData());
    }
}

// After the rename the folder entry is synced too, so a power cut cannot bring the old file back.
void syncFolder(const QString &replaced)
{
    const int folder = ::open(QFile::encodeName(QFileInfo(replaced).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}


// Opens `path` for reading, only when it is a regular file (through links). Opened without
// blocking, so a FIFO cannot hang the program before it is refused.
int openRegularFile(const QString &path, struct stat &status)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw cannotRead(path, systemReason(errno));
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw cannotRead(path, QStringLiteral("Das ist keine gewöhnliche Datei."));
    }
    return fd;
}

// Reads `size` bytes into `data`, or less where the file ends; returns how many.
qsizetype readInto(int fd, char *data, qsizetype size, const QString &path)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size_t(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw cannotRead(path, systemReason(errno));
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

QString largerThan(qint64 limit)
{
    return limit >= (1 << 20) ? QStringLiteral("Die Datei ist größer als %1 MiB.").arg(limit >> 20)
                              : QStringLiteral("Die Datei ist größer als %1 KiB.").arg(limit >> 10);
}


// Reads from `descriptor` until its end, handing each piece to `take`.
void readToEnd(int descriptor, const QString &shown, const std::function<void(QByteArrayView)> &take)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw UserError(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(shown, systemReason(errno)));
        if (got == 0)
            return;
        take(QByteArrayView(buffer, got));
    }
}

} // namespace

QByteArray readPictureFile(const QString &path)
{
    struct stat status;
    const int fd = openRegularFile(path, status);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (status.st_size > maxFileBytes)
        throw cannotRead(path, largerThan(maxFileBytes));
    // Read straight into the result: QFile's buffer cost more than the read for small tiles.
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    const PagesAhead pages(bytes.data(), size_t(bytes.size()));
    bytes.truncate(readInto(fd, bytes.data(), bytes.size(), path)); // it may have got shorter since fstat()
    return bytes;
}

QByteArray readSmallFile(const QString &path, qint64 limit)
{
    struct stat status;
    const int fd = openRegularFile(path, status);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    // Read in pieces until the end or one byte past the limit, whatever its size says.
    QByteArray bytes;
    for (;;) {
        const qsizetype had = bytes.size();
        const qsizetype piece = qsizetype(qMin<qint64>(qMax<qint64>(had, 64 * 1024), limit + 1 - had));
        bytes.resize(had + piece);
        const qsizetype got = readInto(fd, bytes.data() + had, piece, path);
        bytes.truncate(had + got);
        if (bytes.size() > limit)
            throw cannotRead(path, largerThan(limit));
        if (got < piece)
            return bytes;
    }
}

void checkReplaceable(const QString &path)
{
    existingRegularFile(path);
}

FileVersion fileVersion(const QString &path)
{
    struct stat status;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {true, qint64(status.st_size), qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            quint64(status.st_dev), quint64(status.st_ino)};
}

QStringList writeSafely(const QString &path, const std::function<bool(QIODevice &, QString &)> &write)
{
    const std::optional<struct stat> old = existingRegularFile(path);
    const QString replaced = replacedFile(path);
    removeKilledSaves(replaced);
    QSaveFile file(path);
    // Never fall back to overwriting in place: a failed write would leave the only copy broken.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        // The system's reason in the words of our messages: the file's or its folder's.
        for (const QString &needed : {replaced, QFileInfo(replaced).absolutePath()})
            if (QFileInfo::exists(needed) && ::access(QFile::encodeName(needed).constData(), W_OK) != 0)
                throw cannotWrite(path, systemReason(errno));
        throw cannotWrite(path, file.errorString());
    }
    QStringList warnings;
    if (old)
        keepOwner(file.handle(), *old, path, warnings);
    markAsSaveOf(file.handle(), replaced);

    // The writer writes straight to the file, so a failure keeps the system's reason.
    DescriptorDevice device(file.handle());
    QString writerError;
    const bool written = write(device, writerError);
    if (!device.finish() || !written) {
        file.cancelWriting(); // the temporary file goes, the old file stays
        throw cannotWrite(path, device.failure() != 0 ? systemReason(device.failure()) : writerError);
    }
    if (!file.commit())
        throw cannotWrite(path, file.errorString());
    ::removexattr(QFile::encodeName(replaced).constData(), saveMark);
    syncFolder(replaced);
    return warnings;
}

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Makes "TARGET.XXXXXX" beside `replaced`, named as writeSafely()'s temporary files are, so a
// killed write's leftovers are found alike; -1 with errno set when it cannot.
int createTemporaryBeside(const QString &replaced, QString &made)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = replaced + QLatin1Char('.');
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        const int fd = ::open(encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            made = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Writes `file` to a temporary file beside its target, as writeSafely() writes it but without
// the rename, and syncs it. Returns its path; nothing is left behind when it throws.
QString writeTemporary(const FileWriting &file, QStringList &warnings)
{
    const std::optional<struct stat> old = existingRegularFile(file.path);
    const QString replaced = replacedFile(file.path);
    removeKilledSaves(replaced);
    QString temporary;
    const int fd = createTemporaryBeside(replaced, temporary);
    if (fd < 0)
        throw cannotWrite(file.path, systemReason(errno));
    auto removeIt = qScopeGuard([&] { ::unlink(encoded(temporary).constData()); });
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    if (old) {
        ::fchmod(fd, old->st_mode & 07777);
        keepOwner(fd, *old, file.path, warnings);
    }
    markAsSaveOf(fd, replaced);
    DescriptorDevice device(fd);
    QString writerError;
    const bool written = file.write(device, writerError);
    if (!device.finish() || !written)
        throw cannotWrite(file.path, device.failure() != 0 ? systemReason(device.failure()) : writerError);
    if (::fsync(fd) != 0)
        throw cannotWrite(file.path, systemReason(errno));
    removeIt.dismiss();
    return temporary;
}

void renameOver(const QString &temporary, const QString &target)
{
    if (::rename(encoded(temporary).constData(), encoded(target).constData()) != 0)
        throw cannotWrite(target, systemReason(errno));
    ::removexattr(encoded(target).constData(), saveMark);
    syncFolder(target);
}

bool existsAsName(const QString &path)
{
    struct stat status;
    return ::lstat(encoded(path).constData(), &status) == 0;
}

void removeJournal(const QString &journal)
{
    if (::unlink(encoded(journal).constData()) != 0 && errno != ENOENT)
        throw cannotWrite(journal, systemReason(errno));
    syncFolder(journal);
}

} // namespace

QString journalBeside(const QString &path)
{
    const QFileInfo target(replacedFile(path));
    return target.absoluteDir().filePath(QStringLiteral(".%1.journal").arg(target.fileName()));
}

QStringList writeTogether(const QList<FileWriting> &files, const QString &journal)
{
    if (files.size() == 1)
        return writeSafely(files.front().path, files.front().write);
    QStringList warnings;
    QList<std::pair<QString, QString>> renames; // the temporary file, its target
    auto removeTemporaries = qScopeGuard([&renames] {
        for (const auto &rename : renames)
            ::unlink(encoded(rename.first).constData());
    });
    for (const FileWriting &file : files) {
        const QString target = replacedFile(file.path);
        renames.push_back({writeTemporary(file, warnings), target});
    }
    QByteArray listed;
    for (const auto &[temporary, target] : renames)
        listed += encoded(temporary).toPercentEncoding() + ' ' + encoded(target).toPercentEncoding() + '\n';
    writeSafely(journal, [&listed](QIODevice &device, QString &) { return device.write(listed) == listed.size(); });
    removeTemporaries.dismiss(); // from here on the journal finishes what a failure leaves
    for (const auto &[temporary, target] : renames)
        renameOver(temporary, target);
    removeJournal(journal);
    return warnings;
}

void completeJournal(const QString &journal)
{
    if (!existsAsName(journal))
        return;
    const QString damaged = QStringLiteral("Das Protokoll eines abgebrochenen Schreibens ist beschädigt; es muss "
                                           "entfernt werden.");
    for (const QByteArray &line : readSmallFile(journal, 1 << 20).split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> names = line.split(' ');
        if (names.size() != 2)
            throw cannotRead(journal, damaged);
        const QString temporary = QFile::decodeName(QByteArray::fromPercentEncoding(names[0]));
        const QString target = QFile::decodeName(QByteArray::fromPercentEncoding(names[1]));
        // Only a temporary file beside its own target, as writeTogether() names them.
        if (!temporary.startsWith(target + QLatin1Char('.')) || temporary.size() != target.size() + 7)
            throw cannotRead(journal, damaged);
        if (existsAsName(temporary))
            renameOver(temporary, target);
    }
    removeJournal(journal);
}

WriteLock::WriteLock(const QString &path, int waitMs)
{
    if (path.isEmpty())
        return; // nothing to write to; the save itself says so
    // Beside the file itself, so every name of it (a link, a relative path) shares one lock.
    const QFileInfo target(replacedFile(path));
    const QString lockPath = target.absoluteDir().filePath(QStringLiteral(".%1.lock").arg(target.fileName()));
    // A lock file that no writer can use would only ever time out and blame another program.
    if (struct stat status; ::lstat(QFile::encodeName(lockPath).constData(), &status) == 0) {
        if (S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode))
            throw cannotWrite(path, QStringLiteral("Die Sperrdatei %1 ist %2, keine gewöhnliche Datei; sie muss "
                                                   "entfernt werden.")
                                        .arg(quoted(lockPath), S_ISLNK(status.st_mode) ? QStringLiteral("eine Verknüpfung")
                                                               : S_ISDIR(status.st_mode) ? QStringLiteral("ein Ordner")
                                                                                         : QStringLiteral("eine besondere Datei")));
        if (::access(QFile::encodeName(lockPath).constData(), R_OK | W_OK) != 0)
            throw cannotWrite(path, QStringLiteral("Die Sperrdatei %1 kann nicht gelesen oder geschrieben werden: %2")
                                        .arg(quoted(lockPath), systemReason(errno)));
    }
    m_lock = std::make_unique<QLockFile>(lockPath);
    m_lock->setStaleLockTime(5 * 60 * 1000); // a dead process's lock goes at once; a live one may save for long
    if (m_lock->tryLock(waitMs))
        return;
    if (m_lock->error() == QLockFile::LockFailedError)
        throw cannotWrite(path, QStringLiteral("Ein anderes Programm schreibt die Datei gerade (Sperrdatei %1).")
                                    .arg(quoted(lockPath)));
    // No file can be made in that folder, so the save could not make its temporary file either.
    checkCanCreateIn(target.absolutePath(), path);
    throw cannotWrite(path, QStringLiteral("Die Sperrdatei %1 kann nicht angelegt werden.").arg(quoted(lockPath)));
}

WriteLock::~WriteLock() = default; // m_lock unlocks as it goes

void checkCanCreateIn(const QString &folder, const QString &path)
{
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw cannotWrite(path, systemReason(errno));
}

void readStream(const QString &path, const QString &shown, const std::function<void(QByteArrayView)> &take)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw cannotRead(path, systemReason(errno));
    const auto closeStream = qScopeGuard([descriptor] { ::close(descriptor); });
    readToEnd(descriptor, shown, take);
}

void readStandardInput(const QString &shown, const std::function<void(QByteArrayView)> &take)
{
    readToEnd(STDIN_FILENO, shown, take);
}

bool coverClosedStandardInput()
{
    const bool closed = ::fcntl(STDIN_FILENO, F_GETFD) < 0;
    if (closed)
        ::open("/dev/null", O_RDONLY | O_CLOEXEC); // takes descriptor 0
    return closed;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO);
}

void failWritesPastSizeLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

void *freshZeroedPages(size_t bytes)
{
    void *pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void releasePages(void *pages, size_t bytes)
{
    ::munmap(pages, bytes);
}

void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0); // glibc keeps freed blocks in the heap
#endif
}

QString systemReason(int error)
{
    switch (error) {
    case ENOSPC: return QStringLiteral("Auf dem Datenträger ist kein Platz mehr frei.");
    case EFBIG: return QStringLiteral("Die Datei würde größer, als das System erlaubt.");
    case EDQUOT: return QStringLiteral("Das Speicherkontingent ist erschöpft.");
    case EIO: return QStringLiteral("Ein-/Ausgabefehler des Datenträgers.");
    case EROFS: return QStringLiteral("Das Dateisystem ist schreibgeschützt.");
    case EACCES:
    case EPERM: return QStringLiteral("Zugriff verweigert.");
    case ENOENT: return QStringLiteral("Datei oder Ordner nicht gefunden.");
    case ENOTDIR: return QStringLiteral("Ein Teil des Pfades ist kein Ordner.");
    case EISDIR: return QStringLiteral("Das ist ein Ordner.");
    case ENAMETOOLONG: return QStringLiteral("Der Name ist zu lang.");
    case ELOOP: return QStringLiteral("Zu viele symbolische Verknüpfungen.");
    default: return QString::fromLocal8Bit(strerror(error));
    }
}

} // namespace picture
