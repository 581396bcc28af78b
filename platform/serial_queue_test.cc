/*
 * Checks SerialQueue through blocks run on it: order of async and sync work, inline nested sync,
 * thread naming from the label, nice value per priority, and a RepeatingTimer cancelled from the
 * queue.
 */
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "platform/repeating_timer.h"
#include "platform/thread_name.h"

namespace tavolu {
namespace {

TEST(SerialQueue, RunsBlocksInOrderAndNestedSyncDoesNotDeadlock) {
  SerialQueue queue("test");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) queue.async([&, i] { seen.push_back(i); });
  // The queue is serial, so this sync runs only after all 100 async blocks, and seen is read here
  // without a race.
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { seen.push_back(100); });  // from the queue itself: runs inline
  });
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, ItsThreadIsNamedAfterTheLastPartOfItsLabel) {
  // A label with dots keeps only what follows the last dot; "test" has none and is used whole.
  for (auto [label, name] : {std::pair{"app.tavolu.capture", "capture"}, {"test", "test"}}) {
    SerialQueue queue(label);
    std::string seen;
    queue.sync([&] { seen = thisThreadName(); });
    EXPECT_EQ(seen, name);
  }
}

// A utility queue's thread yields to the others when the cores are busy.
TEST(SerialQueue, UtilityQueuesRunAtALowerPriority) {
  auto niceOf = [](SerialQueue& q) {
    int nice = 0;
    // Nice is per thread on Linux, so the id of the queue's own thread is read from inside the
    // block.
    q.sync([&] { nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); });
    return nice;
  };
  int base = getpriority(PRIO_PROCESS, 0);
  SerialQueue normal("normal");
  SerialQueue utility("utility", SerialQueue::Priority::utility);
  EXPECT_EQ(niceOf(normal), base);
  // Clamped to 19, the highest nice value Linux allows.
  EXPECT_EQ(niceOf(utility), std::min(19, base + SerialQueue::kUtilityNice));
}

TEST(RepeatingTimer, TicksUntilCancelledOnItsQueue) {
  SerialQueue queue("timer");
  std::atomic<int> ticks{0};
  std::promise<void> five;
  RepeatingTimer timer(queue.executor(), std::chrono::milliseconds(1), [&] {
    // Only the fifth tick sets the promise, which can be set just once.
    if (++ticks == 5) five.set_value();
  });
  five.get_future().wait();
  queue.sync([&] { timer.cancel(); });
  int after = ticks;
  queue.sync([] {});
  queue.sync([] {});
  EXPECT_EQ(ticks, after);
}

}  // namespace
}  // namespace tavolu
