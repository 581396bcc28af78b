/*
 * Starts Xvfb as a child process, makes the display number it reports the process's $DISPLAY, and
 * on destruction stops the server and puts the earlier $DISPLAY back, or unsets it if there was
 * none.
 */
#include "tests/support/private_x_server.h"

#include <cstdlib>

namespace tavolu::test {

PrivateXServer::PrivateXServer(std::vector<std::string> arguments) {
  if (const char* d = std::getenv("DISPLAY")) previous_ = d;
  // -displayfd picks a free display number and writes it once the server accepts clients.
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten",
                                   "tcp",           "-screen",    "0", "1024x768x24"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  server_ = std::make_unique<ChildProcess>(argv);
  // With no line within 20 s, or an empty one, display_ stays empty and $DISPLAY untouched, so
  // ok() is false.
  if (auto line = server_->readLine(milliseconds(20000)); line && !line->empty()) {
    display_ = ":" + *line;
    setenv("DISPLAY", display_.c_str(), 1);
  }
}

PrivateXServer::~PrivateXServer() {
  server_.reset();
  if (previous_)
    setenv("DISPLAY", previous_->c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace tavolu::test
