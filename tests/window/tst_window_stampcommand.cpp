/*
 * Builds each tileset twice, once through a Window driven in this process and once through the
 * command in a child process, and compares the two saved pictures. init gives every test a new
 * folder and a small opaque tileset to start from. The window runs in an inner block while an
 * error reporter collects its messages, so it is destroyed before the reporter is removed and the
 * messages are checked. Only then does the command run on its own output file.
 */
#include "windowtest.h"

// mosaro-stamp and the window, given the same tiles, make the same tileset.

namespace {

// What is left of a finished child process: its exit status and what it wrote to standard error.
struct Run
{
    int status = -1;
    QString errors;
};

// Runs the command in `folder` with no display at all.
Run stampCommand(const QString &folder, const QStringList &arguments)
{
    QProcess command;
    // Starting from the system environment keeps paths and locale. Only the display variables and
    // the platform choice go, so the command cannot borrow the platform the test itself runs on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    command.setProcessEnvironment(environment);
    command.setWorkingDirectory(folder);
    // MOSARO_STAMP is a macro that has to expand to a string literal, since QStringLiteral works
    // on nothing else.
    command.start(QStringLiteral(MOSARO_STAMP), arguments);
    // With its input closed, a command that reads standard input meets the end at once instead of
    // waiting for data.
    command.closeWriteChannel();
    // The limit is five minutes. The wait also fails when the program could not be started, and
    // qFatal then ends the whole test program, not just this test.
    if (!command.waitForFinished(300000))
        qFatal("mosaro-stamp did not end");
    // An exit code means something only after a normal exit, so a crash is reported as -1 and can
    // never pass for success.
    return {command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1,
            QString::fromLocal8Bit(command.readAllStandardError())};
}

// Runs a shell line in `folder`, with $STAMP naming the command.
Run shellLine(const QString &folder, const QString &line)
{
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STAMP"), QStringLiteral(MOSARO_STAMP));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    if (!shell.waitForFinished(300000))
        qFatal("the shell line did not end");
    // For a pipeline bash returns the status of its last command, so the line should end with
    // $STAMP if the status is to be the command's.
    return {shell.exitCode(), QString::fromLocal8Bit(shell.readAllStandardError())};
}

} // namespace

class TestWindowStampCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sameResultAsTheWindow();
    void packingMatchesTheWindowsTray();
    void trayOrderThroughVersionSort();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_tileset;
};

void TestWindowStampCommand::init()
{
    // Resetting the pointer destroys the previous QTemporaryDir, which removes its folder with
    // everything the last test wrote.
    m_dir.reset(new QTemporaryDir);
    m_tileset = m_dir->filePath(QStringLiteral("set.png"));
    picture::save(filledPicture(96, 0xff204060).convertToFormat(QImage::Format_RGB32), m_tileset); // 2 x 2 cells of 48
}

// The same tiles, placed by the window and by the command, give the same picture.
void TestWindowStampCommand::sameResultAsTheWindow()
{
    QImage half(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            half.setPixel(x, y, qRgba(x * 8, 255 - y * 8, 90, (x + y) % 3 == 0 ? 0 : 128 + x));
    // Every third diagonal has alpha 0 with a colour underneath, and the other pixels have alpha
    // 128 to 159. Both kinds of transparency are thus stamped over blue and over an empty cell.
    picture::save(half, m_dir->filePath(QStringLiteral("half.png")));
    picture::save(filledPicture(32, 0xff3366cc), m_dir->filePath(QStringLiteral("blue.png")));

    QStringList reports;
    setErrorReporter([&reports](const QString &message) { reports << message; });
    {
        Window window;
        window.show();
        auto click = [&window](const char *name) {
            QTest::mouseClick(window.findChild<QAbstractButton *>(QLatin1String(name)), Qt::LeftButton);
            window.ActionListUpdate(); // as the idle pass would
        };
        // Tile size and counts are set before the new tileset is made, because its picture is cut
        // from them: 3 rows and 4 columns of 32 pixels, the same order as "3x4" in the command's
        // grid.
        click("rb32");
        window.findChild<QLineEdit *>(QStringLiteral("edX"))->setText(QStringLiteral("3"));
        window.findChild<QLineEdit *>(QStringLiteral("edY"))->setText(QStringLiteral("4"));
        // The window takes these names in order, one for each file it would ask for: first the new
        // tileset, then the tile.
        window.chosenFiles = {m_dir->filePath(QStringLiteral("window.png")), m_dir->filePath(QStringLiteral("blue.png"))};
        click("btnTilesetNeu");
        click("btnPfadLittle");
        click("btnRichtungRechts");
        click("btnTilesetSave"); // blue at 1,0
        window.chosenFiles = {m_dir->filePath(QStringLiteral("half.png"))};
        click("btnPfadLittle");
        click("btnTilesetSave"); // half-transparent over it
        click("btnRichtungRunter");
        click("btnTilesetSave"); // and alone at 1,1
    }
    // The reporter holds a reference to the local list, so it has to be taken out before this
    // function returns.
    setErrorReporter({});
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join('\n')));

    // "+32+0" gives a position in pixels, the same place as cell 1,0 at this size. The order of
    // the arguments matters, as half.png has to land on top of blue.png.
    const Run run = stampCommand(m_dir->path(), {"--tile-size", "32", "--grid", "3x4", "--new", "command.png",
                                                 "1,0=blue.png", "+32+0=half.png", "1,1=half.png"});
    QCOMPARE(run.status, 0);
    COMPARE_PICTURES(picture::load(m_dir->filePath(QStringLiteral("command.png"))),
                     picture::load(m_dir->filePath(QStringLiteral("window.png"))));
}


// Bare tiles pack row by row over the tileset's columns, as the window's tray stamps them.
void TestWindowStampCommand::packingMatchesTheWindowsTray()
{
    QStringList tiles;
    // Three tiles on a grid of 2 by 2 fill 0,0, then 1,0, then 0,1, and the last cell keeps the
    // tileset's colour. The middle tile is half transparent, so it also tests blending onto an
    // opaque picture.
    for (int i = 0; i < 3; ++i) {
        tiles << m_dir->filePath(QStringLiteral("t%1.png").arg(i));
        picture::save(filledPicture(48, qRgba(i * 100, 50, 200, i == 1 ? 0x80 : 0xff)), tiles.last());
    }
    // Both sides start from their own copy, so neither can see what the other has stamped.
    QFile::copy(m_tileset, m_dir->filePath(QStringLiteral("window.png")));
    QFile::copy(m_tileset, m_dir->filePath(QStringLiteral("command.png")));
    QStringList reports;
    setErrorReporter([&reports](const QString &message) { reports << message; });
    {
        Window window;
        window.findChild<QLineEdit *>(QStringLiteral("edX"))->setText(QStringLiteral("2"));
        window.findChild<QLineEdit *>(QStringLiteral("edY"))->setText(QStringLiteral("2"));
        window.chosenFiles = {m_dir->filePath(QStringLiteral("window.png"))};
        window.btnPfadTilesetClick();
        window.addToTray(tiles);
        window.findChild<TileTray *>()->tiles()->finishReading();
        window.chooseTrayTile(0);
        window.stampTray();
    }
    setErrorReporter({});
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join('\n')));
    const Run run = stampCommand(m_dir->path(), QStringList{"--grid", "2x2", "command.png"} + tiles);
    QCOMPARE(run.status, 0);
    COMPARE_PICTURES(picture::load(m_dir->filePath(QStringLiteral("command.png"))),
                     picture::load(m_dir->filePath(QStringLiteral("window.png"))));
}

// Names that differ in their numbers: "ls -v", as the help says, gives the tray's order.
void TestWindowStampCommand::trayOrderThroughVersionSort()
{
    QStringList tiles;
    // The files are added in the order 10, 2, 1, so a tray that merely kept the order of adding
    // would not match the command.
    for (const int number : {10, 2, 1}) {
        tiles << m_dir->filePath(QStringLiteral("tile%1.png").arg(number));
        picture::save(filledPicture(48, qRgb(number * 20, 100, 200)), tiles.last());
    }
    QFile::copy(m_tileset, m_dir->filePath(QStringLiteral("window.png")));
    QFile::copy(m_tileset, m_dir->filePath(QStringLiteral("command.png")));
    QStringList reports;
    setErrorReporter([&reports](const QString &message) { reports << message; });
    {
        Window window;
        window.findChild<QLineEdit *>(QStringLiteral("edX"))->setText(QStringLiteral("2"));
        window.findChild<QLineEdit *>(QStringLiteral("edY"))->setText(QStringLiteral("2"));
        window.chosenFiles = {m_dir->filePath(QStringLiteral("window.png"))};
        window.btnPfadTilesetClick();
        window.addToTray(tiles);
        window.findChild<TileTray *>()->tiles()->finishReading();
        window.chooseTrayTile(0);
        window.stampTray();
    }
    setErrorReporter({});
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join('\n')));
    const Run run = shellLine(m_dir->path(), QStringLiteral("ls -v tile*.png | $STAMP command.png @-"));
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    const QImage packed = picture::load(m_dir->filePath(QStringLiteral("command.png")));
    COMPARE_PICTURES(packed, picture::load(m_dir->filePath(QStringLiteral("window.png"))));
    // Column 50 lies in the second cell, which spans 48 to 95. tile2 has red 2 * 20 = 40, whereas
    // a plain sort by name would put tile10 there with red 200.
    QCOMPARE(packed.pixel(50, 0), qRgb(40, 100, 200)); // tile2 in the second cell
}

QTEST_MAIN(TestWindowStampCommand)
#include "tst_window_stampcommand.moc"
