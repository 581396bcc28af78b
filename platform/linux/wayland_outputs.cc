/*
 * Lists the compositor's outputs: it connects to the Wayland display, binds each wl_output (and
 * the xdg-output manager) from the registry, and gathers their events into one entry per output
 * through listeners whose user data is that entry. Two round trips are needed: the first announces
 * the globals, and the second delivers output properties and any xdg-output geometry requested in
 * between. Logical xdg-output geometry wins; otherwise the current mode is divided by the integer
 * scale. waylandDisplay then turns an output into a Display whose id is hashed from its name.
 */
#include "platform/linux/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <memory>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace tavolu {
namespace {

struct Listing {
  struct Entry {
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    WaylandOutput info;
    std::string makeModel;
    int modeWidth = 0, modeHeight = 0;
    // From xdg-output, where the compositor has it: the output's place and size in the
    // compositor's logical space, with its scale and any rotation already applied (a size of 0:
    // none came).
    int logicalX = 0, logicalY = 0, logicalWidth = 0, logicalHeight = 0;
  };
  // Entries are held by unique_ptr so that the raw address given to the listeners as user data
  // stays fixed while the vector grows.
  std::vector<std::unique_ptr<Entry>> entries;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
};

const wl_output_listener kOutputListener = {
    // geometry: position in the global space, make and model.
    [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char* make,
       const char* model, int32_t) {
      auto* e = static_cast<Listing::Entry*>(data);
      e->info.x = x;
      e->info.y = y;
      // A missing make or model still leaves the space, e.g. make "X" and no model gives "X ".
      e->makeModel = std::string(make ? make : "") + " " + (model ? model : "");
    },
    // mode: the current one gives the size in pixels.
    [](void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
      auto* e = static_cast<Listing::Entry*>(data);
      // Only the current mode sets the size; other advertised modes are ignored.
      if (flags & WL_OUTPUT_MODE_CURRENT) {
        e->modeWidth = w;
        e->modeHeight = h;
      }
    },
    [](void*, wl_output*) {},  // done
    [](void* data, wl_output*, int32_t factor) {
      // A scale below 1 is raised to 1, which also keeps the later division by scale from dividing
      // by zero.
      static_cast<Listing::Entry*>(data)->info.scale = std::max(factor, 1);
    },
    [](void* data, wl_output*, const char* name) {
      static_cast<Listing::Entry*>(data)->info.name = name ? name : "";
    },
    [](void*, wl_output*, const char*) {},  // description
};

const zxdg_output_v1_listener kXdgOutputListener = {
    [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
      auto* e = static_cast<Listing::Entry*>(data);
      e->logicalX = x;
      e->logicalY = y;
    },
    [](void* data, zxdg_output_v1*, int32_t w, int32_t h) {
      auto* e = static_cast<Listing::Entry*>(data);
      e->logicalWidth = w;
      e->logicalHeight = h;
    },
    [](void*, zxdg_output_v1*) {},  // done
    [](void* data, zxdg_output_v1*, const char* name) {
      auto* e = static_cast<Listing::Entry*>(data);
      // The xdg-output name is used only when wl_output sent no name of its own.
      if (e->info.name.empty() && name) e->info.name = name;
    },
    [](void*, zxdg_output_v1*, const char*) {},  // description
};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
      auto* listing = static_cast<Listing*>(data);
      // Versions are capped (3 here, 4 for wl_output) so the compositor sends no events beyond
      // what these listener tables cover.
      if (std::string(interface) == zxdg_output_manager_v1_interface.name) {
        listing->xdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, id, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        return;
      }
      if (std::string(interface) != wl_output_interface.name) return;
      auto entry = std::make_unique<Listing::Entry>();
      entry->output = static_cast<wl_output*>(
          wl_registry_bind(registry, id, &wl_output_interface, std::min(version, 4u)));
      wl_output_add_listener(entry->output, &kOutputListener, entry.get());
      listing->entries.push_back(std::move(entry));
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

std::optional<std::vector<WaylandOutput>> listWaylandOutputs() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  Listing listing;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &listing);
  // The first round trip announces the outputs, the second delivers their properties.
  bool ok = wl_display_roundtrip(display) >= 0;
  // xdg-output objects can only be asked for after the first round trip has bound the manager and
  // the outputs; if that trip failed, none are requested.
  if (ok && listing.xdgOutputs) {
    for (auto& e : listing.entries) {
      e->xdgOutput = zxdg_output_manager_v1_get_xdg_output(listing.xdgOutputs, e->output);
      zxdg_output_v1_add_listener(e->xdgOutput, &kXdgOutputListener, e.get());
    }
  }
  // Even after a failure the entries are still walked below, so every bound object is destroyed
  // before nullopt is returned.
  ok = ok && wl_display_roundtrip(display) >= 0;
  std::vector<WaylandOutput> outputs;
  for (auto& e : listing.entries) {
    WaylandOutput o = e->info;
    if (o.name.empty()) o.name = e->makeModel;
    // xdg-output replaces the geometry event's position as well as the size.
    if (e->logicalWidth > 0 && e->logicalHeight > 0) {
      o.x = e->logicalX;
      o.y = e->logicalY;
      o.width = e->logicalWidth;
      o.height = e->logicalHeight;
    } else {
      // Without xdg-output: the current mode in pixels over the integer scale.
      o.width = e->modeWidth / o.scale;
      o.height = e->modeHeight / o.scale;
    }
    // Outputs with no usable size are left out but are still destroyed.
    if (o.width > 0 && o.height > 0) outputs.push_back(o);
    if (e->xdgOutput) zxdg_output_v1_destroy(e->xdgOutput);
    wl_output_destroy(e->output);
  }
  if (listing.xdgOutputs) zxdg_output_manager_v1_destroy(listing.xdgOutputs);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!ok) return std::nullopt;
  return outputs;
}

Display waylandDisplay(const WaylandOutput& output) {
  // FNV-1a of the name: the same output keeps its number while the compositor runs.
  uint32_t h = 2166136261u;
  for (unsigned char c : output.name) h = (h ^ c) * 16777619u;
  Display d;
  // A hash of 0 becomes 1 so the id is never zero; the same name always gives the same id.
  d.id = h ? h : 1;
  d.width = output.width;
  d.height = output.height;
  // The frame is in logical points; pointPixelScale carries the integer output scale.
  d.frame = {double(output.x), double(output.y), double(output.width), double(output.height)};
  d.pointPixelScale = float(output.scale);
  return d;
}

}  // namespace tavolu
