#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace codec {

// Maps the pages of fresh memory on another core while the caller fills them: for a large new
// buffer the system's page faults cost about as much as inflating into it, and the second
// core is idle meanwhile. Maps from `firstAt` to the end, then the start, for a buffer that
// is filled from there. Leaves small buffers, and systems that cannot do it, to fault as
// before; stops and waits for its thread when destroyed, which must be before the memory goes.
class PagesAhead
{
public:
    PagesAhead(void *data, size_t length, size_t firstAt = 0);
    ~PagesAhead();
    PagesAhead(const PagesAhead &) = delete;
    PagesAhead &operator=(const PagesAhead &) = delete;
    // Whether its thread still maps pages, taking a core.
    bool busy() const { return !m_finished.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_finished = true;
    std::thread m_thread;
};

} // namespace codec
