/*
 * Turns a JSON start request into StartOptions, reading each member only when it has the expected
 * JSON type and otherwise falling back to a default. The lookup helpers return an empty optional
 * for a member that is missing or has the wrong type. wholeNumber accepts integers, and floats
 * that are exact whole numbers, within int64 range. parseStartOptions then bounds the numbers,
 * keeps a region or window list only when every element is a number, and records whether a region
 * member was present even when its value was rejected.
 */
#include "capture/session/start_options.h"

#include <algorithm>
#include <cmath>

namespace tavolu {
namespace {

std::optional<std::string> text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> boolean(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A present member that is not a whole number also yields nullopt, so the caller's default
// applies: fps 29.97 records at 30.
std::optional<int64_t> integer(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? std::nullopt : wholeNumber(*it);
}

// A window number as an unsigned 32-bit value: fractions are cut off and the rest wraps
// modulo 2^32, so -1 is 4294967295.
uint32_t unsigned32(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<uint32_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<uint32_t>(v.get<int64_t>());
  // fmod keeps the sign of its argument, so a negative value is lifted by 2^32 afterwards: -1.5
  // truncates to -1 and becomes 4294967295. Reducing first also keeps the final cast in range.
  double d = std::fmod(std::trunc(v.get<double>()), 4294967296.0);
  if (d < 0) d += 4294967296.0;
  return static_cast<uint32_t>(d);
}

}  // namespace

std::optional<int64_t> wholeNumber(const Json& v) {
  if (v.is_number_integer()) {
    // Unsigned values above INT64_MAX are refused rather than wrapped to a negative number.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The 9.2e18 bound sits just under 2^63, so the cast below stays in range; 1e300 is refused.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

StartOptions parseStartOptions(const Json& c) {
  StartOptions o;
  o.source = text(c, "source").value_or("");
  o.video = text(c, "video").value_or("");
  o.cameraPath = text(c, "cameraPath").value_or("");
  // The frame interval needs a positive rate; nonsense rates record at the default.
  int64_t fps = integer(c, "fps").value_or(30);
  // For example, -5 or 0 becomes 30, and 100000 becomes kMaxFps.
  o.fps = fps <= 0 ? 30 : std::min(fps, kMaxFps);
  o.microphone = text(c, "microphone");
  o.camera = text(c, "camera");

  // True even for null or non-object values, which are otherwise ignored.
  o.hasRegionMember = c.contains("region");
  if (auto it = c.find("region"); it != c.end() && it->is_object()) {
    // An empty object passes, giving a region whose members are all unset.
    bool allNumbers =
        std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_number(); });
    if (allNumbers) {
      Region r;
      auto member = [&](const char* k) -> std::optional<double> {
        auto m = it->find(k);
        // get<double> cannot fail here, because every value was checked to be a number.
        return m == it->end() ? std::nullopt : std::optional<double>(m->get<double>());
      };
      r.x = member("x");
      r.y = member("y");
      r.width = member("width");
      r.height = member("height");
      o.region = r;
    }
  }
  if (auto it = c.find("includeWindows"); it != c.end() && it->is_array()) {
    bool allNumbers =
        std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_number(); });
    // One non-number element drops the whole list, leaving it empty.
    if (allNumbers)
      for (const Json& v : *it) o.includeWindows.push_back(unsigned32(v));
  }
  o.cursor = boolean(c, "cursor").value_or(true);
  // Either flag turns smoothing on; editableCursor false does not cancel cursorMode "smooth".
  o.smoothCursor = boolean(c, "editableCursor").value_or(false) ||
                   text(c, "cursorMode").value_or("") == "smooth";
  o.clicks = boolean(c, "clicks").value_or(false);
  o.systemAudio = boolean(c, "systemAudio").value_or(false);
  o.keys = boolean(c, "keys").value_or(false);
  // A missing or non-whole countdown gives 0; 9 becomes 5, and -3 becomes 0.
  o.countdown = std::clamp<int64_t>(integer(c, "countdown").value_or(0), 0, 5);
  return o;
}

}  // namespace tavolu
