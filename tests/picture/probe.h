/*
 * Runs the helper program as a child process under a time limit and hands back its standard output
 * as lines to be looked up by prefix, so a crash or hang there becomes a value to check instead of
 * ending the test.
 */
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// One run of the pictureprobe helper: what it printed, how it ended, how long it took.
struct ProbeRun
{
    bool finished = false; // false: killed at the time limit
    bool crashed = false;
    QStringList lines;
    qint64 milliseconds = 0;

    QString line(const QString &prefix) const
    {
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                return l;
        return {};
    }
    // "rss 2048" gives 2048; without such a line the result is 0, which passes an upper bound, so
    // check finished and crashed first.
    qint64 rssKiB() const { return line(QStringLiteral("rss ")).mid(4).toLongLong(); }
};

inline ProbeRun runProbe(const QStringList &arguments, int timeLimitMs,
                         const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    ProbeRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(PICTUREPROBE), arguments);
    run.finished = process.waitForFinished(timeLimitMs);
    run.milliseconds = timer.elapsed();
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    // A killed run counts as unfinished, not as crashed.
    run.crashed = run.finished && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}
