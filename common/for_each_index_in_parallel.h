#pragma once
// Runs blocking calls (name lookups) for every index of a range on a few threads at once.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace halvo {

// Name lookups in flight at once, per list: enough to hide a slow resolver's latency, few
// enough not to flood it.
inline constexpr std::size_t kMaxParallelLookups = 8;

// Calls work(i) exactly once for each i in [0, count), at most `maxThreads` calls at once, and
// returns when all have returned. The caller's thread is one of the workers; the others are
// std::jthreads taking the next index from a shared counter. `work` must be safe to call from
// several threads. If a call throws, no further indices are started and the first exception
// is rethrown here once every running call has returned.
template <typename Work>
void forEachIndexInParallel(std::size_t count, std::size_t maxThreads, const Work &work)
{
    assert(maxThreads > 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    const auto drain = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++)
                work(i);
        } catch (...) {
            if (!failed.exchange(true))
                error = std::current_exception();
            next = count;
        }
    };
    {
        const std::size_t workers = std::min(std::max<std::size_t>(maxThreads, 1), count);
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t t = 1; t < workers; ++t) {
            try {
                threads.emplace_back(drain);
            } catch (const std::system_error &) {
                // Out of threads: the ones running, and this one, still take every index.
                break;
            }
        }
        drain();
    } // joins
    if (error)
        std::rethrow_exception(error);
}

} // namespace halvo
