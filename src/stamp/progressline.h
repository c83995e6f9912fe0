#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace stamp {

// One line on a terminal that says what a long run is doing, overwritten in place, shown
// only after the first second and cleared at the end. Pipelines and logs never see it.
class ProgressLine
{
public:
    ~ProgressLine() { stop(); }

    void start();
    void stop();
    // Whether the line is shown at all (a terminal, not --quiet).
    bool active() const { return m_ticker.joinable(); }
    // What the run does now, and how far it has come: "N von M" (`total` 0: no count).
    void set(const QString &doing, qint64 done = 0, qint64 total = 0);
    // The same as a share of the whole, in per cent; with no whole known, `done` in bytes.
    void setShare(const QString &doing, qint64 done, qint64 total);
    // A message on its own line, the progress line drawn again below it.
    void print(const QString &message);

private:
    void draw();
    void clear();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_ticker;
    bool m_stopping = false;
    bool m_shown = false;
    QString m_doing;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_share = false;
};

// The run's one line, and whether --quiet asked for silence (no line, no warnings).
extern ProgressLine progressLine;
extern bool quiet;

// A message on standard error, naming the program; a warning only without --quiet.
void printMessage(const QString &message);
void printWarning(const QString &message);

} // namespace stamp
