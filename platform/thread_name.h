// Thread names, as top -H, ps -L, perf and debuggers show them. Unnamed, every thread of a
// program carries the program's name and a profile cannot tell the encoders from the capture.
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace tavolu {

// The name as Linux keeps it: at most 15 bytes, cut before a UTF-8 character that would not fit.
inline std::string threadNameFor(std::string_view name) {
  constexpr size_t kMaxBytes = 15;
  if (name.size() <= kMaxBytes) return std::string(name);
  size_t end = kMaxBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

// Names the calling thread. A name the system refuses changes nothing but what tools show.
inline void nameThisThread(std::string_view name) {
  pthread_setname_np(pthread_self(), threadNameFor(name).c_str());
}

// The calling thread's name.
inline std::string thisThreadName() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

// Names the calling thread for a while and gives it its old name back after. Threads started
// meanwhile inherit the name: a library's own threads (x264's) are named after the work they do.
class ScopedThreadName {
 public:
  explicit ScopedThreadName(std::string_view name) : previous_(thisThreadName()) {
    nameThisThread(name);
  }
  ~ScopedThreadName() { nameThisThread(previous_); }
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  std::string previous_;
};

}  // namespace tavolu
