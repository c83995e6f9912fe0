/*
 * Checks that saving a picture over an existing file either replaces it whole or leaves the old
 * bytes and reports why. Before each test row, init() lays out a fresh folder with one file that
 * is no picture. A test then sets up its obstacle, such as a size limit, missing rights or a kill,
 * runs the probe program in a process of its own, and judges its output lines together with what
 * the folder holds afterwards. Other tests look at what a successful save must preserve or clear
 * away. The mount, attribute and owner tests skip themselves where the system does not allow their
 * setup.
 */
#include "probe.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <unistd.h>

namespace {

QStringList entries(const QString &folder)
{
    // Hidden entries count too, so a temporary file whose name starts with a dot is noticed. QDir
    // sorts by name and ignores case, and the comparisons with whole lists rely on that order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Not a picture, so a file that still equals these bytes cannot have come from a save.
const QByteArray oldContent = "the only copy of the user's tileset";

} // namespace

// A save that fails, at whatever moment and for whatever reason, leaves the old file byte
// for byte and reports the error. Each save runs in a process of its own with the fault.
class TestSafeSave : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fullDisk_data();
    void fullDisk();
    void noRights_data();
    void noRights();
    void readOnlyFileSystem();
    void keepsLinkAndPermissions();
    void killedSave();
    void killedSaveLeftoversGo();
    void ownerAndGroupKept();

private:
    ProbeRun save(const QString &path, int side, const QStringList &options = {})
    {
        return runProbe(QStringList{QStringLiteral("save"), path, QString::number(side)} + options, 60000);
    }

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_path;
};

void TestSafeSave::init()
{
    // Replacing the pointer deletes the previous row's folder, so no leftover reaches the next
    // row.
    m_dir.reset(new QTemporaryDir);
    // A folder that a process without rights may enter.
    m_folder = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(m_folder));
    // QTemporaryDir opens its folder to the owner only. Without the rights for others, noRights()
    // would fail on the way to "work" and prove nothing about the file or folder it prepares.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
    m_path = m_folder + QStringLiteral("/tileset.png");
    writeFile(m_path, oldContent);
}

void TestSafeSave::fullDisk_data()
{
    QTest::addColumn<qint64>("limit"); // the most the process may write to a file

    // Qt Test calls a data function before init(), so m_folder is not ready yet and the measuring
    // save needs a folder of its own.
    QTemporaryDir probeDir;
    const QString probePath = probeDir.filePath(QStringLiteral("size.png"));
    QVERIFY(save(probePath, 512).line(QStringLiteral("saved")).size() > 0);
    // The last two limits derive from this size, so fullDisk() has to save with the same side,
    // 512. A picture of 10001 bytes would give limits of 5000 and 10000.
    const qint64 size = QFileInfo(probePath).size();

    QTest::newRow("nothing") << qint64(0);
    QTest::newRow("first block") << qint64(4096);
    QTest::newRow("half") << size / 2;
    // The last buffered block fails only in the final flush, which commit() does not check.
    QTest::newRow("all but one byte") << size - 1;
}

void TestSafeSave::fullDisk()
{
    QFETCH(qint64, limit);
    const ProbeRun run = save(m_path, 512, {QStringLiteral("--file-size-limit"), QString::number(limit)});
    // A probe that crashed at the limit would leave the old file intact as well, so it must first
    // be shown to have ended by itself.
    QVERIFY2(!run.crashed && run.finished, qPrintable(run.lines.join('\n')));
    const QString error = run.line(QStringLiteral("error "));
    QVERIFY2(error.contains(m_path), qPrintable(run.lines.join('\n')));
    QVERIFY2(error.contains(QStringLiteral("größer, als das System erlaubt")), qPrintable(error)); // EFBIG
    QCOMPARE(fileBytes(m_path), oldContent);
    // The failed save has to remove its partly written temporary file too.
    QCOMPARE(entries(m_folder), QStringList{QStringLiteral("tileset.png")});
}

void TestSafeSave::noRights_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("fileWritable");

    QTest::newRow("read-only folder") << false << true;
    // Replacing a file by renaming needs rights on the folder only, so here the save has to
    // respect the file's own missing write right.
    QTest::newRow("read-only file") << true << false;
}

// The system's reason comes in the words of the program's other messages.

void TestSafeSave::noRights()
{
    QFETCH(bool, folderWritable);
    QFETCH(bool, fileWritable);
    // Owner, group and others get the same rights, so the result does not depend on which class
    // the probe's user falls into.
    const auto readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto enterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    const auto writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    QVERIFY(QFile::setPermissions(m_path, readable | (fileWritable ? writable : QFile::Permissions())));
    QVERIFY(QFile::setPermissions(m_folder, readable | enterable | (folderWritable ? writable : QFile::Permissions())));

    const ProbeRun run = save(m_path, 64, {QStringLiteral("--as-nobody")});
    const QString error = run.line(QStringLiteral("error "));
    QVERIFY2(error.contains(m_path) && error.contains(QLatin1String("Zugriff verweigert")), qPrintable(run.lines.join('\n')));
    QCOMPARE(fileBytes(m_path), oldContent);
    QCOMPARE(entries(m_folder), QStringList{QStringLiteral("tileset.png")});
}

// A folder on a file system mounted read-only (made in a mount namespace of the probe's own).
void TestSafeSave::readOnlyFileSystem()
{
    // The result is also nonzero when unshare is not installed, as execute() then returns a
    // negative number.
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
        QSKIP("no mount namespace can be made here");
    const QString target = m_folder + QStringLiteral("/mounted/export.png");
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QProcess shell;
    // After the script, "sh" becomes $0, the folder $1, the probe $2 and the target $3. The &&
    // chain starts the probe only once the mount is read-only, and the mount ends with its
    // namespace, so the test's folder can be deleted as usual.
    shell.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs none \"$1\" && mount -o remount,ro \"$1\" && exec \"$2\" save \"$3\" 64"),
                 QStringLiteral("sh"), QFileInfo(target).path(), QStringLiteral(PICTUREPROBE), target});
    QVERIFY(shell.waitForFinished(60000));
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    if (!output.contains(QLatin1String("ready")))
        QSKIP("no read-only file system could be mounted here");
    QVERIFY2(output.contains(target) && output.contains(QStringLiteral("Das Dateisystem ist schreibgeschützt")),
             qPrintable(output));
}

void TestSafeSave::keepsLinkAndPermissions()
{
    QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QString link = m_folder + QStringLiteral("/link.png");
    QVERIFY(QFile::link(m_path, link));

    QVERIFY(!save(link, 64).line(QStringLiteral("saved")).isEmpty());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), m_path);
    QVERIFY(fileBytes(m_path).startsWith("\x89PNG"));
    // permissions() also reports what the current user may do, so the owner's rights appear a
    // second time as ReadUser and WriteUser.
    QCOMPARE(QFile::permissions(m_path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                             | QFile::WriteUser | QFile::ReadGroup);
}

void TestSafeSave::killedSave()
{
    constexpr int side = 2048;
    QElapsedTimer timer;
    timer.start();
    const QString saved = save(m_folder + QStringLiteral("/timing.png"), side).line(QStringLiteral("saved "));
    QVERIFY(!saved.isEmpty());
    const qint64 duration = timer.elapsed();
    // Left in place, this file would be counted as a leftover in the first round.
    QFile::remove(m_folder + QStringLiteral("/timing.png"));

    int old = 0;
    int complete = 0;
    int leftovers = 0;
    for (int i = 0; i < 20; ++i) {
        QProcess process;
        process.start(QStringLiteral(PICTUREPROBE), {QStringLiteral("save"), m_path, QString::number(side)});
        // Waits for the probe's first line, so that its start-up does not use up the delay. The
        // loop also ends when the process does or when nothing arrives in time.
        while (!process.canReadLine() && process.waitForReadyRead(60000)) { }
        // With a measured 400 ms, round 0 kills at once, round 5 after 100 ms and round 19 after
        // 380 ms.
        QThread::msleep(duration * i / 20); // from the start of the save to its end
        process.kill();
        process.waitForFinished();

        const QByteArray now = fileBytes(m_path);
        if (now == oldContent) {
            ++old;
        } else {
            // Anything but the old bytes must load as the complete picture: the fields from the
            // fourth on of the "ok" line have to equal those after the first word of the "saved"
            // line.
            const ProbeRun load = runProbe({QStringLiteral("load"), m_path}, 60000);
            QCOMPARE(load.line(QStringLiteral("ok ")).section(QLatin1Char(' '), 3), saved.section(QLatin1Char(' '), 1));
            ++complete;
            writeFile(m_path, oldContent);
        }
        // A killed process cannot remove a named temporary file (where the file system has no
        // unnamed ones); only such files may remain.
        for (const QString &name : entries(m_folder)) {
            if (name != QLatin1String("tileset.png")) {
                QVERIFY(QFile::remove(m_folder + QLatin1Char('/') + name));
                ++leftovers;
            }
        }
    }
    // How the kills divide depends on the machine's speed, so the counts are only reported.
    qInfo("20 kills: %d left the old file, %d the complete new one, %d temporary files remained", old, complete,
          leftovers);
}

// What a killed save left is recognised by its mark and removed by the next save; files
// that merely look like it, a copy of it included, stay.
void TestSafeSave::killedSaveLeftoversGo()
{
    // A negative `markedInode` leaves the file unmarked, 0 marks it with its own inode, and any
    // other value is written as it is. Returns whether the file is as asked.
    auto leftover = [this](const QString &name, qint64 markedInode) {
        const QString path = m_folder + QLatin1Char('/') + name;
        writeFile(path, "half a picture");
        if (markedInode < 0)
            return true;
        struct stat status;
        ::stat(QFile::encodeName(path).constData(), &status);
        // The mark is the target's canonical path, a line break and an inode number, such as
        // "/tmp/x/work/tileset.png", then "1234".
        const QByteArray mark = QFile::encodeName(QFileInfo(m_path).canonicalFilePath()) + '\n'
                              + QByteArray::number(markedInode == 0 ? qint64(status.st_ino) : markedInode);
        return ::setxattr(QFile::encodeName(path).constData(), "user.mosaro.save-of", mark.constData(),
                          size_t(mark.size()), 0) == 0;
    };
    if (!leftover(QStringLiteral("tileset.png.AbCdEf"), 0))
        QSKIP("this file system keeps no extended attributes");
    // "backup" and "Copied" have six letters like "AbCdEf", so the form of the name alone cannot
    // tell them from a real leftover.
    QVERIFY(leftover(QStringLiteral("tileset.png.backup"), -1));
    QVERIFY(leftover(QStringLiteral("tileset.png.Copied"), 1)); // a copy: the mark names another inode

    QVERIFY(!save(m_path, 64).line(QStringLiteral("saved")).isEmpty());
    QCOMPARE(entries(m_folder), (QStringList{QStringLiteral("tileset.png"), QStringLiteral("tileset.png.backup"),
                                             QStringLiteral("tileset.png.Copied")}));
}

// A tileset of another user, saved by root, stays theirs.
void TestSafeSave::ownerAndGroupKept()
{
    if (::getuid() != 0)
        QSKIP("only root may give a file to another user");
    constexpr uid_t nobody = 65534;
    // The probe runs as root here, so a newly made file would belong to root unless the save hands
    // it over.
    QVERIFY(::chown(QFile::encodeName(m_path).constData(), nobody, nobody) == 0);
    QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(!save(m_path, 64).line(QStringLiteral("saved")).isEmpty());
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(m_path).constData(), &status) == 0);
    QCOMPARE(status.st_uid, nobody);
    QCOMPARE(status.st_gid, gid_t(nobody));
    QCOMPARE(status.st_mode & 0777, mode_t(0640));
}

QTEST_GUILESS_MAIN(TestSafeSave)
#include "tst_safesave.moc"
