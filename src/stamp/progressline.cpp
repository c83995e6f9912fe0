/*
 * Keeps a status text on standard error current while other threads report progress. The setters
 * only store what to show; the thread begun by start() redraws it about every 200 ms. One mutex
 * guards the stored state and the output, so print() can erase the line, write its message and
 * redraw without a tick in between.
 */
#include "progressline.h"

#include <QLocale>

#include <chrono>
#include <cstdio>

namespace stamp {

ProgressLine progressLine;
bool quiet = false;

void ProgressLine::start()
{
    m_ticker = std::thread([this] {
        std::unique_lock lock(m_mutex);
        const auto begun = std::chrono::steady_clock::now();
        while (!m_stopping) {
            // Waiting releases the mutex, which lets the setters and print() in between ticks.
            m_changed.wait_for(lock, std::chrono::milliseconds(200));
            if (!m_stopping && std::chrono::steady_clock::now() - begun >= std::chrono::seconds(1))
                draw();
        }
    });
}

void ProgressLine::stop()
{
    // Also makes a second call, such as the destructor's, do nothing.
    if (!m_ticker.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Under the same lock as the flag: the ticker checks it before drawing, so the line cannot
        // reappear.
        clear();
    }
    m_changed.notify_all();
    m_ticker.join();
}

void ProgressLine::set(const QString &doing, qint64 done, qint64 total)
{
    const std::lock_guard lock(m_mutex);
    m_doing = doing;
    m_done = done;
    m_total = total;
    m_share = false;
}

void ProgressLine::setShare(const QString &doing, qint64 done, qint64 total)
{
    set(doing, done, total);
    // set() has released the mutex by now; holding it across that call would deadlock.
    const std::lock_guard lock(m_mutex);
    m_share = true;
}

void ProgressLine::print(const QString &message)
{
    const std::lock_guard lock(m_mutex);
    const bool shown = m_shown;
    clear();
    std::fprintf(stderr, "mosaro-stamp: %s\n", message.toLocal8Bit().constData());
    if (shown)
        draw();
}

void ProgressLine::draw()
{
    // The caller holds the mutex. 3 of 8 reads "3 von 8", or as a share "37 %", rounded down;
    // 2500000 bytes without a total read "2,5 MB".
    QString text = QStringLiteral("%1 …").arg(m_doing);
    if (m_share && m_total > 0)
        text = QStringLiteral("%1 %2 % …").arg(m_doing).arg(m_done * 100 / m_total);
    else if (m_share && m_done > 0)
        text = QStringLiteral("%1 %2 MB …").arg(m_doing).arg(QLocale(QLocale::German).toString(m_done / 1e6, 'f', 1));
    else if (m_total > 0)
        text = QStringLiteral("%1 %2 von %3 …").arg(m_doing).arg(m_done).arg(m_total);
    std::fprintf(stderr, "\r\033[Kmosaro-stamp: %s", text.toLocal8Bit().constData());
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::clear()
{
    if (!m_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

void printMessage(const QString &message)
{
    progressLine.print(message);
}

void printWarning(const QString &message)
{
    if (!quiet)
        printMessage(message);
}

} // namespace stamp
