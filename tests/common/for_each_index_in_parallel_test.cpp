/*
 * Tests forEachIndexInParallel: each index runs exactly once, and no more calls run at once than
 * the smaller of the count and the thread limit. When that limit is above one, calls must actually
 * overlap. ConcurrencyProbe holds each call long enough for overlap to be seen and counts the
 * calls in flight. Further tests check that a thrown exception is re-raised only after running
 * calls end, and that a serial run stops at the failing index.
 */
#include "common/for_each_index_in_parallel.h"
#include "tests/common/concurrency_probe.h"

#include <gtest/gtest.h>

#include <ostream>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace halvo {
namespace {

using testing::ConcurrencyProbe;

// name becomes the test name, both through the instantiation's name generator and through PrintTo.
struct Range {
    const char *name;
    std::size_t count;
    std::size_t maxThreads;
};

void PrintTo(const Range &row, std::ostream *out)
{
    *out << row.name;
}

class ForEachIndexInParallelTest : public ::testing::TestWithParam<Range> {};

TEST_P(ForEachIndexInParallelTest, callsEachIndexOnceWithinTheBound)
{
    const Range range = GetParam();
    ConcurrencyProbe probe;
    // Atomic, because different threads increment their own indices at the same time.
    std::vector<std::atomic<int>> hits(range.count);
    forEachIndexInParallel(range.count, range.maxThreads,
                           [&](std::size_t i) { probe.measure([&] { return ++hits.at(i); }); });

    for (std::size_t i = 0; i < range.count; ++i)
        EXPECT_EQ(hits[i], 1) << "index " << i;
    // For example, 3 indices with a limit of 8 give a bound of 3, and "empty" gives 0, so the peak
    // must stay 0. Only bounds above 1 demand real overlap, which fails a runner that secretly
    // runs everything serially.
    const int bound = int(std::min(range.count, range.maxThreads));
    EXPECT_LE(probe.peak(), bound);
    if (bound > 1) {
        EXPECT_GT(probe.peak(), 1);
    }
    EXPECT_EQ(probe.inFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ForEachIndexInParallelTest,
                         ::testing::Values(Range{"empty", 0, 8}, Range{"one", 1, 8},
                                           Range{"fewerThanTheBound", 3, 8},
                                           Range{"exactlyTheBound", 8, 8},
                                           Range{"manyMore", 50, 8}, Range{"serial", 10, 1},
                                           Range{"oddBound", 20, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// Index 5 throws while 4 threads run. The exception must arrive only after every running call has
// ended, so inFlight is 0. Fewer than 40 calls means indices not yet started were skipped.
TEST(ForEachIndexInParallel, rethrowsTheFailureOnceNoCallIsLeftRunning)
{
    ConcurrencyProbe probe;
    try {
        forEachIndexInParallel(40, 4, [&](std::size_t i) {
            probe.measure([&] {
                if (i == 5)
                    throw std::runtime_error("lookup failed");
                return 0;
            });
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "lookup failed");
        EXPECT_EQ(probe.inFlight(), 0);
    }
    EXPECT_LT(probe.calls(), 40);
}

// With one thread, indices run in order and none runs after the one that threw.
TEST(ForEachIndexInParallel, serialRunStopsAtTheFailingIndex)
{
    std::vector<std::size_t> seen;
    EXPECT_THROW(forEachIndexInParallel(10, 1,
                                        [&](std::size_t i) {
                                            seen.push_back(i);
                                            if (i == 2)
                                                throw std::runtime_error("stop");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
}

} // namespace
} // namespace halvo
