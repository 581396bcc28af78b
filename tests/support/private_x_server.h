// A private Xvfb for tests that need a server of their own (other extensions, server resets),
// made the process's $DISPLAY while it lives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tavolu::test {

class PrivateXServer {
 public:
  // Starts Xvfb with the given extra arguments (e.g. {"-extension", "RANDR"}); `ok()` tells
  // whether it answered.
  explicit PrivateXServer(std::vector<std::string> arguments = {});
  ~PrivateXServer();  // stops the server and restores $DISPLAY
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::optional<std::string> previous_;
};

}  // namespace tavolu::test
