#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace codec {

// Told how far long work has come: `done` of `total` (a total of 0: not known); called on
// the thread that started the work, every few milliseconds, so it may repaint a window.
// Returns false to ask the work to stop, where stopping leaves everything as it was.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// How far work that runs on other threads has come, for whoever shows it: `done` of `total`
// units (rows, bands or bytes); a total of 0 is not known (yet), and then `done` counts bytes.
struct WorkMeter
{
    std::atomic<qint64> done = 0;
    std::atomic<qint64> total = 0;

    void start(qint64 units)
    {
        done = 0;
        total = units;
    }
    // For callers that may have no meter.
    static void start(WorkMeter *meter, qint64 units)
    {
        if (meter)
            meter->start(units);
    }
    static void add(WorkMeter *meter, qint64 units = 1)
    {
        if (meter)
            meter->done += units;
    }
};

// Thrown when the user stopped work that could be stopped; nothing was changed.
class Cancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// Runs `work` on a thread of its own and reports on this one every 25 ms until it ends, and
// once more at its end: how far `meter` says the work has come (0 of 0 without one), and the
// whole at the end. Returns the work's result or rethrows its exception. When `progress` returns
// false and `stoppable`, the last time included, throws Cancelled at once: the work ends on its own, and its result is dropped, so it must
// own everything it touches. Without `progress` the work simply runs here.
template <typename Result>
Result runReporting(std::function<Result()> work, const Progress &progress, bool stoppable,
                    std::shared_ptr<const WorkMeter> meter = {})
{
    if (!progress)
        return work();
    struct State
    {
        std::function<Result()> work;
        std::promise<Result> result;
    };
    auto state = std::make_shared<State>();
    state->work = std::move(work);
    std::future<Result> result = state->result.get_future();
    std::thread([state] {
        try {
            state->result.set_value(state->work());
        } catch (...) {
            state->result.set_exception(std::current_exception());
        }
    }).detach();
    // Quick work is never reported but at its end, so it shows nothing.
    while (result.wait_for(std::chrono::milliseconds(25)) != std::future_status::ready) {
        if (!progress(meter ? meter->done.load() : 0, meter ? meter->total.load() : 0) && stoppable)
            throw Cancelled();
    }
    const qint64 whole = meter && meter->total > 0 ? meter->total.load() : 1;
    // A stop asked for at the very end still holds: nothing has used the result yet.
    if (!progress(whole, whole) && stoppable)
        throw Cancelled();
    return result.get();
}

} // namespace codec
