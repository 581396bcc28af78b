// Displays and windows as a real X server reports them, each test on a private Xvfb.
#include "platform/linux/x11_window_system.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/error.h"
#include "tests/support/private_x_server.h"
#include "tests/support/test_window_client.h"

namespace tavolu {
namespace {

using namespace std::chrono_literals;

// The displays, asked of a new connection. The server resets when its last client leaves
// and takes new clients again a moment later.
std::vector<Display> displaysOfANewClient() {
  for (int attempt = 0;; ++attempt) {
    try {
      return X11WindowSystem().shareableContent().displays;
    } catch (const Error&) {
      if (attempt == 50) throw;
      std::this_thread::sleep_for(100ms);
    }
  }
}

std::optional<Window> windowWithId(uint32_t id) {
  for (const Window& w : X11WindowSystem().shareableContent().windows)
    if (w.id == id) return w;
  return std::nullopt;
}

TEST(X11Displays, IdsStayTheSameWhateverClientsComeAndGo) {
  test::PrivateXServer server;  // resets, and so renumbers its atoms, when its last client leaves
  ASSERT_TRUE(server.ok());
  std::vector<Display> withWindow;
  {
    // A client that interns atoms before the monitors are first asked for.
    test::TestWindow window({"--title", "Busy"});
    withWindow = displaysOfANewClient();
  }
  std::vector<Display> alone = displaysOfANewClient();  // after the server's reset
  ASSERT_EQ(withWindow.size(), 1u);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].id, withWindow[0].id);
  EXPECT_NE(alone[0].id, 0u);
  EXPECT_EQ(alone[0].frame, (Rect{0, 0, 1024, 768}));
}

TEST(X11Displays, AServerWithoutRandrHasOneWholeScreenDisplay) {
  test::PrivateXServer server({"-extension", "RANDR", "-noreset"});
  ASSERT_TRUE(server.ok());
  test::TestWindow window;
  X11WindowSystem windows;
  ShareableContent content = windows.shareableContent();
  ASSERT_EQ(content.displays.size(), 1u);
  EXPECT_EQ(content.displays[0].frame, (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(content.displays[0].width, 1024);
  EXPECT_EQ(content.displays[0].height, 768);
  EXPECT_NE(content.displays[0].id, 0u);
  EXPECT_TRUE(windowWithId(window.id()));  // and the connection still works
}

TEST(X11Windows, TitlesAreDecodedAsTheirTypeDefines) {
  test::PrivateXServer server({"-noreset"});  // clients come and go between the cases
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* type;
    const char* hex;
    const char* title;
  } cases[] = {
      {"STRING", "436166e9", "Caf\u00e9"},         // ISO-8859-1
      {"UTF8_STRING", "436166c3a9", "Caf\u00e9"},  // some clients store UTF-8 in WM_NAME
      {"COMPOUND_TEXT", "436166e9", "Caf\u00e9"},  // Latin-1 right half by default
      {"COMPOUND_TEXT", "1b242842467c4b5c1b284221", "\u65e5\u672c!"},  // JIS X 0208, then ASCII
  };
  for (const Case& c : cases) {
    test::TestWindow window({"--wm-name", c.type, c.hex});
    auto w = windowWithId(window.id());
    ASSERT_TRUE(w) << c.type << " " << c.hex;
    EXPECT_EQ(w->title.value_or("(none)"), c.title) << c.type << " " << c.hex;
  }
}

TEST(X11Windows, OwnerProcessIsUnsigned) {
  test::PrivateXServer server({"-noreset"});
  ASSERT_TRUE(server.ok());
  test::TestWindow window({"--pid", "4294967295", "--class", "Tool"});
  auto w = windowWithId(window.id());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ownerPid, std::optional<int64_t>(4294967295));
  ASSERT_TRUE(w->app);
  EXPECT_EQ(w->app->pid, 4294967295);
}

}  // namespace
}  // namespace tavolu
