/*
 * Checks that equal inputs give equal ids, and that changing only the name, the x or y origin, the
 * width or the height changes the id.
 */
#include "platform/linux/display_id.h"

#include <gtest/gtest.h>

namespace tavolu {
namespace {

TEST(DisplayId, DependsOnlyOnTheOutputNameAndGeometry) {
  const Rect hd{0, 0, 1920, 1080};
  EXPECT_EQ(displayId("screen", hd), displayId("screen", hd));
  // Each case differs from the reference "screen" at hd in exactly one field.
  struct Case {
    const char* name;
    Rect frame;
  } others[] = {
      {"HDMI-1", hd},
      {"screen", {1920, 0, 1920, 1080}},
      {"screen", {0, 1080, 1920, 1080}},
      {"screen", {0, 0, 1280, 1080}},
      {"screen", {0, 0, 1920, 1024}},
  };
  for (const Case& c : others)
    EXPECT_NE(displayId(c.name, c.frame), displayId("screen", hd)) << c.name;
}

}  // namespace
}  // namespace tavolu
