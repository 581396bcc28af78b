// Restore tokens of the ScreenCast portal, kept as the platform's grant per display in
// $XDG_STATE_HOME/tavolu/ (~/.local/state/tavolu/ by default), one small file per display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavolu {

class PortalGrantStore {
 public:
  // The store under `dir`; by default $XDG_STATE_HOME/tavolu or ~/.local/state/tavolu.
  explicit PortalGrantStore(std::optional<std::filesystem::path> dir = std::nullopt);

  // The token kept for the display, if any.
  std::optional<std::string> load(uint32_t displayId) const;
  // Keeps the token (replacing the previous one, which the portal no longer accepts). Failing
  // to write is not an error: the next recording asks again.
  void keep(uint32_t displayId, const std::string& token) const;

  const std::filesystem::path& directory() const { return dir_; }

 private:
  std::filesystem::path file(uint32_t displayId) const;
  std::filesystem::path dir_;
};

}  // namespace tavolu
