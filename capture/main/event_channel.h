// The event channel: JSON lines on standard output, one indivisible write per event.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>

namespace tavolu {

using Json = nlohmann::json;

// The one lock of the event channel; held only while one line is written.
std::mutex& outputLock();

// Queues the event as one compact line with sorted keys for the channel's writer thread and
// returns at once, so no caller ever waits on a host that is slow to read. Never fails towards
// its caller: an event that cannot be serialised is dropped, invalid UTF-8 in its texts is
// replaced, a failed write (closed pipe) is ignored. While the host does not read, previews
// ("camera-preview", "frame") are dropped first; telemetry is kept up to a large bound and
// every other event is always kept.
void emit(const Json& event);

// Queues the event the process ends on (a recording's fatal "error"). Previews and telemetry
// emitted after it are dropped without being counted: they would follow the host's last word
// from a process that is exiting. Other events still pass.
void emitFinal(const Json& event);

// Waits until every queued event has been written, giving up once the writer has made no
// progress for `patience` (a host that no longer reads). True when all were written.
bool flushEvents(std::chrono::milliseconds patience);

// Events dropped so far because the host did not read: previews, and telemetry beyond its bound.
struct DroppedEvents {
  int64_t previews = 0;
  int64_t telemetry = 0;
};
DroppedEvents droppedEvents();

// Writes to a different file descriptor (tests); events queued before go to the old one. The
// new output starts afresh, as if no final event had been emitted.
void setEventOutputForTesting(int fd);

// The rectangle dictionary {"x","y","width","height"}; extents are made non-negative.
Json rect(double x, double y, double width, double height);

}  // namespace tavolu
