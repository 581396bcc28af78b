/*
 * Drives the desktop portal's ScreenCast interface over sd-bus. CreateSession, SelectSources and
 * Start all go through Impl::call, which does three things in order: it subscribes to the Response
 * signal on a request path built from the bus unique name and a fresh token, it sends the method,
 * and it pumps the bus until that signal arrives. start stores the session path that
 * openPipeWireRemote, watch and close then use, so it must succeed first. One mutex serialises bus
 * use between caller threads and the watcher thread started by watch. close wakes that thread
 * through an eventfd and joins it before asking the portal to close the session.
 */
#include "platform/linux/portal_screen_cast.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/error.h"
#include "platform/thread_name.h"

namespace tavolu {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Bounds only the method calls themselves; the wait for a Response signal in call has no timeout,
// because the user may sit in the portal dialog for any length of time.
constexpr uint64_t kCallTimeoutUs = 30'000'000;

// Uses the D-Bus error name and message when the call set one, else strerror of the code's
// magnitude, so both -EPROTO from sd-bus and a plain errno give the same text.
Error portalError(const std::string& what, int r, const sd_bus_error* e = nullptr) {
  std::string detail = e && sd_bus_error_is_set(e) ? std::string(e->name) + ": " + e->message
                                                   : std::string(std::strerror(r < 0 ? -r : r));
  return Error("Portal", 1, "The desktop portal could not " + what + " (" + detail + ").");
}

Error cancelled() { return Error("Capture", 9, "Screen selection was cancelled."); }

// Holds one message reference and drops it on scope exit, including when check throws halfway
// through building or reading.
struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

// sd-bus reports failure as a negative errno; zero and positive results are both success.
void check(int r, const char* what) {
  if (r < 0) throw portalError(what, r);
}

// Appends {key: variant of type `sig`} to an open a{sv}.
template <typename T>
void appendOption(sd_bus_message* m, const char* key, const char* sig, T value) {
  // An option is one dict entry: the key string, then a variant whose inner type is `sig`. The two
  // containers close innermost first. Strings are passed as the pointer itself and other types by
  // address, as sd_bus_message_append_basic expects.
  check(sd_bus_message_open_container(m, 'e', "sv"), "build a request");
  check(sd_bus_message_append_basic(m, 's', key), "build a request");
  check(sd_bus_message_open_container(m, 'v', sig), "build a request");
  if constexpr (std::is_pointer_v<T>)
    check(sd_bus_message_append_basic(m, sig[0], value), "build a request");
  else
    check(sd_bus_message_append_basic(m, sig[0], &value), "build a request");
  check(sd_bus_message_close_container(m), "build a request");
  check(sd_bus_message_close_container(m), "build a request");
}

// Reads an (ii) variant's contents.
bool readPair(sd_bus_message* m, std::pair<int, int>* out) {
  int32_t a = 0, b = 0;
  // Returns false without reading when the variant does not hold (ii), leaving the caller to skip
  // the value.
  if (sd_bus_message_enter_container(m, 'v', "(ii)") <= 0) return false;
  bool ok = sd_bus_message_read(m, "(ii)", &a, &b) > 0;
  sd_bus_message_exit_container(m);
  if (ok) *out = {a, b};
  return ok;
}

}  // namespace

struct PortalScreenCast::Impl {
  sd_bus* bus = nullptr;
  std::string sender;  // unique name, as the portal spells it in request paths
  std::string session;
  // Incremented by every token() call, so each request handle and the session token differ within
  // one process.
  unsigned counter = 0;
  std::mutex mutex;  // sd-bus is not thread-safe: one user at a time
  std::thread watcher;
  // eventfd that wakes the watcher's poll; stays -1 until watch.
  int wake = -1;
  std::atomic<bool> closing{false};
  // The Closed match has no slot of its own, so it lasts as long as the bus. The destructor body
  // unrefs the bus before members are destroyed, so this object outlives every callback that can
  // use it.
  std::shared_ptr<void> watchState;  // what the Closed match points to; lives with the bus

  // The reply of one Request: the response code and its results.
  struct Pending {
    bool done = false;
    // Starts at 2, the portal's "other error" code, so a signal whose code cannot be read counts
    // as a failure rather than success.
    uint32_t response = 2;
    sd_bus_message* results = nullptr;
    ~Pending() { sd_bus_message_unref(results); }
  };

  ~Impl() {
    if (bus) sd_bus_flush_close_unref(bus);
    if (wake >= 0) ::close(wake);
  }

  // For example, pid 4321 on the third call gives "tavolu4321_3": only letters, digits and
  // underscore, as an object path element needs.
  std::string token() {
    return "tavolu" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  }

  // Keeps a reference to the signal, with the read position just past the code, so the caller can
  // read the a{sv} results after the callback returns.
  static int onResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* p = static_cast<Pending*>(data);
    uint32_t code = 2;
    if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
    p->response = code;
    p->results = sd_bus_message_ref(m);  // positioned at the results
    p->done = true;
    return 0;
  }

  // Calls a ScreenCast method that answers through a Request object and waits for the answer.
  // `fill` appends the arguments before the options; `options` appends options.
  Pending call(const char* method, const std::function<void(sd_bus_message*)>& fill,
               const std::function<void(sd_bus_message*)>& options, const std::string& what) {
    std::string handle = token();
    // For example, sender "1_42" and handle "tavolu4321_3" give ".../request/1_42/tavolu4321_3",
    // the path the portal derives from handle_token.
    std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + handle;
    Pending pending;
    sd_bus_slot* slot = nullptr;
    // Subscribed before the call so that a quick answer is not missed.
    int r = sd_bus_match_signal(bus, &slot, kPortal, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", &Impl::onResponse, &pending);
    if (r < 0) throw portalError(what, r);
    // Unsubscribes on every exit, throws included; the match points at the local `pending`, so it
    // must not outlive this call.
    struct SlotGuard {
      sd_bus_slot* s;
      ~SlotGuard() { sd_bus_slot_unref(s); }
    } guard{slot};

    Message m;
    check(sd_bus_message_new_method_call(bus, &m.m, kPortal, kPortalPath, kScreenCast, method),
          what.c_str());
    // Positional arguments such as the session path and parent window come before the options
    // array.
    if (fill) fill(m.m);
    check(sd_bus_message_open_container(m.m, 'a', "{sv}"), "build a request");
    appendOption(m.m, "handle_token", "s", handle.c_str());
    if (options) options(m.m);
    check(sd_bus_message_close_container(m.m), "build a request");
    BusError err;
    Message reply;
    // The reply only carries the request object path, which is already known; the outcome arrives
    // as the Response signal.
    r = sd_bus_call(bus, m.m, kCallTimeoutUs, &err.e, &reply.m);
    if (r < 0) throw portalError(what, r, &err.e);
    while (!pending.done) {
      r = sd_bus_process(bus, nullptr);
      if (r < 0) throw portalError(what, r);
      // A positive result means a message was handled and more may be queued, so the loop
      // processes again before it blocks.
      if (r > 0) continue;
      r = sd_bus_wait(bus, UINT64_MAX);
      if (r < 0 && r != -EINTR) throw portalError(what, r);
    }
    return pending;
  }
};

PortalScreenCast::PortalScreenCast(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalScreenCast::~PortalScreenCast() { close(); }

std::unique_ptr<PortalScreenCast> PortalScreenCast::connect() {
  auto impl = std::make_unique<Impl>();
  int r = sd_bus_open_user(&impl->bus);
  if (r < 0) throw portalError("be reached: no session bus", r);
  const char* unique = nullptr;
  r = sd_bus_get_unique_name(impl->bus, &unique);
  if (r < 0) throw portalError("be reached", r);
  // ":1.42" appears in request paths as "1_42".
  for (const char* c = unique + (unique[0] == ':'); *c; ++c) impl->sender += *c == '.' ? '_' : *c;
  return std::unique_ptr<PortalScreenCast>(new PortalScreenCast(std::move(impl)));
}

// Opens its own short-lived connection and reads the ScreenCast "version" property with a 5 s
// timeout; only whether the call succeeds matters, and the value is not read.
bool PortalScreenCast::available() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  BusError err;
  Message reply;
  Message m;
  bool ok = sd_bus_message_new_method_call(bus, &m.m, kPortal, kPortalPath,
                                           "org.freedesktop.DBus.Properties", "Get") >= 0 &&
            sd_bus_message_append(m.m, "ss", kScreenCast, "version") >= 0 &&
            sd_bus_call(bus, m.m, 5'000'000, &err.e, &reply.m) >= 0;
  sd_bus_flush_close_unref(bus);
  return ok;
}

// For example, available 5 (hidden|metadata) gives metadata (4); available 3 with shown false
// gives hidden (1). The result need not be among `available` unless it is metadata.
uint32_t PortalScreenCast::cursorModeFor(uint32_t available, bool shown) {
  if (available & metadata) return metadata;
  return shown ? embedded : hidden;
}

uint32_t PortalScreenCast::availableCursorModes() {
  std::lock_guard lock(impl_->mutex);
  BusError err;
  uint32_t modes = 0;
  int r = sd_bus_get_property_trivial(impl_->bus, kPortal, kPortalPath, kScreenCast,
                                      "AvailableCursorModes", &err.e, 'u', &modes);
  // Any failure, such as no portal or an unknown property, reads as 0.
  return r < 0 ? 0 : modes;
}

PortalScreenCast::Started PortalScreenCast::start(const Selection& selection) {
  std::lock_guard lock(impl_->mutex);
  Impl& d = *impl_;
  std::string sessionToken = d.token();
  auto created = d.call(
      "CreateSession", nullptr,
      [&](sd_bus_message* m) {
        appendOption(m, "session_handle_token", "s", sessionToken.c_str());
      },
      "create a screen cast session");
  // Response 1 means the user dismissed the dialog.
  if (created.response == 1) throw cancelled();
  if (created.response != 0) throw portalError("create a screen cast session", EPROTO);
  // The results: a{sv} with "session_handle" (a string holding the object path).
  sd_bus_message* res = created.results;
  check(sd_bus_message_enter_container(res, 'a', "{sv}"), "read the session");
  while (sd_bus_message_enter_container(res, 'e', "sv") > 0) {
    const char* key = nullptr;
    check(sd_bus_message_read(res, "s", &key), "read the session");
    if (std::strcmp(key, "session_handle") == 0) {
      const char* path = nullptr;
      char type = 0;
      const char* contents = nullptr;
      // Accepts the handle as either an object path or a string variant; other keys are skipped so
      // unknown results do not break parsing.
      check(sd_bus_message_peek_type(res, &type, &contents), "read the session");
      if (contents && contents[0] == 'o') {
        check(sd_bus_message_read(res, "v", "o", &path), "read the session");
      } else {
        check(sd_bus_message_read(res, "v", "s", &path), "read the session");
      }
      d.session = path ? path : "";
    } else {
      check(sd_bus_message_skip(res, "v"), "read the session");
    }
    sd_bus_message_exit_container(res);
  }
  // Reached when no session_handle key came back or it was null.
  if (d.session.empty()) throw portalError("create a screen cast session: no handle", EPROTO);

  auto sessionArg = [&](sd_bus_message* m) {
    check(sd_bus_message_append_basic(m, 'o', d.session.c_str()), "build a request");
  };
  auto selected = d.call(
      "SelectSources", sessionArg,
      [&](sd_bus_message* m) {
        appendOption(m, "types", "u", selection.types);
        int multiple = 0;
        // sd-bus reads a "b" value as an int, so an int is passed rather than a bool.
        appendOption(m, "multiple", "b", multiple);
        appendOption(m, "cursor_mode", "u", selection.cursorMode);
        // Persist mode 2 asks the portal for a grant that lasts until the user revokes it, which
        // yields a restore_token in the Start results.
        if (selection.persist) appendOption(m, "persist_mode", "u", uint32_t(2));
        if (selection.restoreToken)
          appendOption(m, "restore_token", "s", selection.restoreToken->c_str());
      },
      "select what to share");
  if (selected.response == 1) throw cancelled();
  if (selected.response != 0) throw portalError("select what to share", EPROTO);

  auto started = d.call(
      "Start",
      [&](sd_bus_message* m) {
        sessionArg(m);
        check(sd_bus_message_append_basic(m, 's', ""), "build a request");  // no parent window
      },
      nullptr, "start sharing");
  if (started.response == 1) throw cancelled();
  if (started.response != 0) throw portalError("start sharing", EPROTO);

  Started out;
  // Echoes the requested mode; the Start results are not checked for it.
  out.cursorMode = selection.cursorMode;
  res = started.results;
  check(sd_bus_message_enter_container(res, 'a', "{sv}"), "read the shared streams");
  while (sd_bus_message_enter_container(res, 'e', "sv") > 0) {
    const char* key = nullptr;
    check(sd_bus_message_read(res, "s", &key), "read the shared streams");
    if (std::strcmp(key, "restore_token") == 0) {
      const char* t = nullptr;
      check(sd_bus_message_read(res, "v", "s", &t), "read the shared streams");
      // An empty token leaves the optional unset.
      if (t && *t) out.restoreToken = t;
    } else if (std::strcmp(key, "streams") == 0) {
      check(sd_bus_message_enter_container(res, 'v', "a(ua{sv})"), "read the shared streams");
      check(sd_bus_message_enter_container(res, 'a', "(ua{sv})"), "read the shared streams");
      // Each stream is a (u a{sv}) struct inside an array inside a variant; the exits below close
      // the containers in reverse order: the properties, the struct, then the array and the
      // variant.
      while (sd_bus_message_enter_container(res, 'r', "ua{sv}") > 0) {
        Stream s;
        check(sd_bus_message_read(res, "u", &s.node), "read the shared streams");
        check(sd_bus_message_enter_container(res, 'a', "{sv}"), "read the shared streams");
        while (sd_bus_message_enter_container(res, 'e', "sv") > 0) {
          const char* k = nullptr;
          check(sd_bus_message_read(res, "s", &k), "read the shared streams");
          std::pair<int, int> p;
          // A position or size that is not (ii) fails readPair and falls through to the final
          // skip.
          if (std::strcmp(k, "position") == 0 && readPair(res, &p)) {
            s.position = p;
          } else if (std::strcmp(k, "size") == 0 && readPair(res, &p)) {
            s.size = p;
          } else if (std::strcmp(k, "source_type") == 0) {
            check(sd_bus_message_read(res, "v", "u", &s.sourceType), "read the shared streams");
          } else {
            check(sd_bus_message_skip(res, "v"), "read the shared streams");
          }
          sd_bus_message_exit_container(res);
        }
        sd_bus_message_exit_container(res);
        sd_bus_message_exit_container(res);
        // Kept even without position or size, which stay unset.
        out.streams.push_back(s);
      }
      sd_bus_message_exit_container(res);
      sd_bus_message_exit_container(res);
    } else {
      check(sd_bus_message_skip(res, "v"), "read the shared streams");
    }
    sd_bus_message_exit_container(res);
  }
  // A successful Start with no streams is treated as a protocol error.
  if (out.streams.empty()) throw portalError("start sharing: nothing was shared", EPROTO);
  return out;
}

// Needs the session from start; it sends an empty options array.
int PortalScreenCast::openPipeWireRemote() {
  std::lock_guard lock(impl_->mutex);
  Impl& d = *impl_;
  Message m;
  check(sd_bus_message_new_method_call(d.bus, &m.m, kPortal, kPortalPath, kScreenCast,
                                       "OpenPipeWireRemote"),
        "open the screen stream");
  check(sd_bus_message_append(m.m, "o", d.session.c_str()), "open the screen stream");
  check(sd_bus_message_open_container(m.m, 'a', "{sv}"), "open the screen stream");
  check(sd_bus_message_close_container(m.m), "open the screen stream");
  BusError err;
  Message reply;
  int r = sd_bus_call(d.bus, m.m, kCallTimeoutUs, &err.e, &reply.m);
  if (r < 0) throw portalError("open the screen stream", r, &err.e);
  int fd = -1;
  check(sd_bus_message_read(reply.m, "h", &fd), "open the screen stream");
  // The message owns its descriptor.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) throw portalError("open the screen stream", errno);
  return own;
}

void PortalScreenCast::watch(std::function<void()> closed) {
  Impl& d = *impl_;
  d.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.wake < 0) throw portalError("watch the session", errno);
  struct Watch {
    std::function<void()> closed;
    bool fired = false;
  };
  // Shared so the thread and watchState both keep it alive. `fired` ensures `closed` runs at most
  // once, whichever comes first: the Closed signal or a bus failure.
  auto w = std::make_shared<Watch>();
  w->closed = std::move(closed);
  {
    std::lock_guard lock(d.mutex);
    int r = sd_bus_match_signal(
        d.bus, nullptr, kPortal, d.session.c_str(), "org.freedesktop.portal.Session", "Closed",
        [](sd_bus_message*, void* data, sd_bus_error*) {
          auto* watch = static_cast<Watch*>(data);
          if (!watch->fired) {
            watch->fired = true;
            watch->closed();
          }
          return 0;
        },
        w.get());
    if (r < 0) throw portalError("watch the session", r);
  }
  d.watchState = w;
  // Captures the Impl by reference; close joins this thread before the Impl can go away.
  d.watcher = std::thread([&d, w] {
    nameThisThread("portal");
    while (!d.closing) {
      int r;
      {
        std::lock_guard lock(d.mutex);
        // Drains every queued message under the lock, then releases it before poll so that caller
        // threads can use the bus while this thread sleeps.
        while ((r = sd_bus_process(d.bus, nullptr)) > 0) {
        }
      }
      if (r < 0 && !d.closing) {
        // The bus went away, and the portal with it.
        if (!w->fired) {
          w->fired = true;
          w->closed();
        }
        return;
      }
      pollfd fds[2] = {{sd_bus_get_fd(d.bus), short(sd_bus_get_events(d.bus)), 0},
                       {d.wake, POLLIN, 0}};
      // Any poll error other than EINTR ends the thread without calling `closed`.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
  });
}

void PortalScreenCast::close() {
  if (!impl_) return;
  Impl& d = *impl_;
  // Set before the wake so that the woken watcher leaves its loop, and a bus error it sees during
  // shutdown is not reported as a close.
  d.closing = true;
  if (d.wake >= 0) {
    uint64_t one = 1;
    // A failed write is ignored; the join still follows.
    if (write(d.wake, &one, sizeof one) < 0) {
    }
  }
  if (d.watcher.joinable()) d.watcher.join();
  std::lock_guard lock(d.mutex);
  if (!d.session.empty() && d.bus) {
    BusError err;
    // Best effort: no reply is kept and the error is dropped.
    sd_bus_call_method(d.bus, kPortal, d.session.c_str(), "org.freedesktop.portal.Session", "Close",
                       &err.e, nullptr, "");
    // Cleared so the destructor's second close sends nothing.
    d.session.clear();
  }
}

}  // namespace tavolu
