#include "platform/linux/linux_backend.h"

#include <gtest/gtest.h>

namespace tavolu {
namespace {

TEST(BackendChoice, ForcedNameSessionAndPortal) {
  struct Case {
    const char* forced;
    bool waylandDisplay;
    bool portal;
    LinuxBackend expected;
    bool probes;  // whether the portal is asked
  };
  const Case cases[] = {
      {nullptr, false, true, LinuxBackend::x11, false},    // no Wayland session
      {nullptr, true, true, LinuxBackend::wayland, true},  // Wayland session with a portal
      {nullptr, true, false, LinuxBackend::x11, true},     // no portal: X11 (Xwayland)
      {"x11", true, true, LinuxBackend::x11, false},       // forced
      {"wayland", false, false, LinuxBackend::wayland, false},
      {"", true, true, LinuxBackend::wayland, true},  // empty or unknown: chosen
      {"weston", false, true, LinuxBackend::x11, false},
  };
  for (const Case& c : cases) {
    bool asked = false;
    LinuxBackend got = decideBackend(c.forced, c.waylandDisplay, [&] {
      asked = true;
      return c.portal;
    });
    EXPECT_EQ(got, c.expected) << (c.forced ? c.forced : "(none)") << " " << c.waylandDisplay;
    EXPECT_EQ(asked, c.probes) << (c.forced ? c.forced : "(none)") << " " << c.waylandDisplay;
  }
  EXPECT_EQ(backendName(LinuxBackend::x11), "x11");
  EXPECT_EQ(backendName(LinuxBackend::wayland), "wayland");
}

}  // namespace
}  // namespace tavolu
