// The command channel: JSON lines on standard input, each run as a task of its own. The tasks
// run one after another in the order of their lines, so a stop never overlaps the start before
// it and the end of input comes after both.
#pragma once

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <optional>
#include <string_view>

#include "capture/session/recorder.h"

namespace tavolu {

// One line of standard input as a command object: the line feed's carriage return is dropped;
// nothing when the line is not JSON or not an object.
std::optional<Json> parseCommand(std::string_view line);

class CommandChannel {
 public:
  CommandChannel(Recorder& recorder, asio::thread_pool& tasks, std::function<void(int)> exit)
      : recorder_(recorder), tasks_(asio::make_strand(tasks)), exit_(std::move(exit)) {}

  // Reads command lines from `fd` until end of input; every JSON object starts a task, other
  // lines are ignored. At end of input starts finishInput and returns.
  void readCommands(int fd);
  // Carries out one command: "start" or "stop"; anything else does nothing.
  void runCommand(const Json& command);
  // End of input: stops a running recording, then ends the process with status 0.
  void finishInput();

 private:
  void dispatch(const std::string& line);

  Recorder& recorder_;
  asio::strand<asio::thread_pool::executor_type> tasks_;
  std::function<void(int)> exit_;
};

}  // namespace tavolu
