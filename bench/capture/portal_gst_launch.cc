// Runs a command on a ScreenCast portal stream of a display, for comparing a standard tool on
// the same stream: portal_gst_launch DISPLAY_ID COMMAND... where "{fd}" and "{node}" in the
// arguments become the PipeWire remote and node. The grant kept by tavolu-capture for that
// display (XDG_STATE_HOME) opens the session without a dialog. The session lasts while the
// command runs; the exit status is the command's.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/linux/portal_grant_store.h"
#include "platform/linux/portal_screen_cast.h"

using namespace tavolu;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DISPLAY_ID COMMAND...\n", argv[0]);
    return 2;
  }
  uint32_t display = uint32_t(std::stoul(argv[1]));
  try {
    PortalGrantStore grants;
    auto portal = PortalScreenCast::connect();
    PortalScreenCast::Selection selection;
    selection.cursorMode = PortalScreenCast::hidden;
    selection.restoreToken = grants.load(display);
    PortalScreenCast::Started started = portal->start(selection);
    if (started.restoreToken) grants.keep(display, *started.restoreToken);
    int fd = portal->openPipeWireRemote();
    fcntl(fd, F_SETFD, 0);  // handed to the command
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      for (auto [key, value] : {std::pair<std::string, std::string>{"{fd}", std::to_string(fd)},
                                {"{node}", std::to_string(started.streams.front().node)}})
        for (size_t p; (p = a.find(key)) != std::string::npos;) a.replace(p, key.size(), value);
      args.push_back(a);
    }
    pid_t child = fork();
    if (child == 0) {
      std::vector<char*> cargv;
      for (auto& a : args) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp(cargv[0], cargv.data());
      _exit(127);
    }
    close(fd);
    // An interrupt is meant for the command (gst-launch -e finishes its file on SIGINT).
    signal(SIGINT, SIG_IGN);
    int status = 0;
    waitpid(child, &status, 0);
    portal->close();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.description().c_str());
    return 1;
  }
}
