// The desktop portal's ScreenCast interface on the session bus (sd-bus): a session that the
// user (or a kept grant) allows to share one monitor or window, handed over as a PipeWire
// remote and node. One object is one portal session.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavolu {

class PortalScreenCast {
 public:
  // Source types and cursor modes as the portal numbers them.
  enum SourceType : uint32_t { monitor = 1, window = 2 };
  enum CursorMode : uint32_t { hidden = 1, embedded = 2, metadata = 4 };

  struct Selection {
    uint32_t types = monitor;
    uint32_t cursorMode = embedded;
    std::optional<std::string> restoreToken;  // a grant kept from an earlier session
    bool persist = true;                      // ask for a grant that outlives the process
  };

  struct Stream {
    uint32_t node = 0;
    uint32_t sourceType = 0;
    std::optional<std::pair<int, int>> position;  // global logical coordinates (monitors)
    std::optional<std::pair<int, int>> size;      // logical size
  };

  struct Started {
    std::vector<Stream> streams;
    std::optional<std::string> restoreToken;
    uint32_t cursorMode = embedded;  // how the pointer comes: the selection's cursor mode
  };

  // The cursor mode to ask for among the `available` ones: the pointer as metadata where
  // offered (so the program decides whether to draw it and can report its look), else drawn
  // into the picture by the compositor when `shown`, else hidden.
  static uint32_t cursorModeFor(uint32_t available, bool shown);

  // Connects to the session bus; throws Error when there is none.
  static std::unique_ptr<PortalScreenCast> connect();
  // Whether the session bus has a portal with ScreenCast (a quick, bounded query).
  static bool available();

  ~PortalScreenCast();
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // The cursor modes the portal offers (CursorMode bits); 0 when unknown.
  uint32_t availableCursorModes();
  // Creates the session, selects sources and starts it; the portal may show its dialog and
  // this waits for the user. Throws Error "Capture" 9 when the user cancels, else Error.
  Started start(const Selection& selection);
  // The PipeWire remote of the started session: a descriptor the caller owns.
  int openPipeWireRemote();
  // Watches the session from a thread of its own; `closed` is called once if the portal
  // closes it (the compositor quit, the user revoked sharing) or the bus goes away.
  void watch(std::function<void()> closed);
  // Ends the session (no `closed` call follows).
  void close();

 private:
  struct Impl;
  explicit PortalScreenCast(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavolu
