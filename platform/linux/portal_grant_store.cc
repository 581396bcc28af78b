/*
 * Keeps one portal restore token per display in a small file under a per-user state directory.
 * load reads the file's first line, and keep replaces it through a temporary file and a rename.
 * Both reject text that is not a plausible token, so a damaged file reads as no token.
 */
#include "platform/linux/portal_grant_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tavolu {
namespace {

std::filesystem::path defaultDirectory() {
  // Only an absolute XDG_STATE_HOME counts; otherwise the path falls back to HOME, or to / when
  // HOME is unset or empty.
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/')
    return std::filesystem::path(s) / "tavolu";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".local" / "state" / "tavolu";
}

// A token is printable text the portal made; anything else in the file is not one.
bool plausible(const std::string& t) {
  if (t.empty() || t.size() > 4096) return false;
  for (unsigned char c : t)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

PortalGrantStore::PortalGrantStore(std::optional<std::filesystem::path> dir)
    : dir_(dir ? *dir : defaultDirectory()) {}

std::filesystem::path PortalGrantStore::file(uint32_t displayId) const {
  return dir_ / ("screencast-display-" + std::to_string(displayId));
}

std::optional<std::string> PortalGrantStore::load(uint32_t displayId) const {
  std::ifstream in(file(displayId));
  std::string token;
  if (!in || !std::getline(in, token) || !plausible(token)) return std::nullopt;
  return token;
}

void PortalGrantStore::keep(uint32_t displayId, const std::string& token) const {
  if (!plausible(token)) return;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return;
  ::chmod(dir_.c_str(), 0700);
  // Written whole to a new file and renamed over the old one: never a torn token.
  std::filesystem::path tmp = file(displayId);
  // The pid suffix keeps two processes writing for the same display from sharing one temporary
  // file.
  tmp += ".tmp" + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = token + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ok = ::close(fd) == 0 && ok;
  // A short write or a failed close discards the temporary file instead of renaming a partial
  // token into place.
  if (!ok || ::rename(tmp.c_str(), file(displayId).c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace tavolu
