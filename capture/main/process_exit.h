// Ending the process from any thread, once its output is flushed.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "capture/main/event_channel.h"

namespace tavolu {

// How long the exit waits for a host that has stopped reading the queued events.
inline constexpr std::chrono::seconds kEventDeliveryPatience{10};

// Delivers the queued events, flushes buffered output and ends the process at once. Writers
// are finished (or knowingly left as they are) before this is called, so no destructor needs
// to run.
[[noreturn]] inline void exitProcess(int status) {
  flushEvents(kEventDeliveryPatience);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace tavolu
