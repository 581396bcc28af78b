/*
 * Tests row merging on a 100 by 200 picture, and the history's answers: the rectangles, in record
 * order, a buffer needs after a given frame, or none when it must be copied whole.
 */
#include "platform/linux/frame_damage_history.h"

#include <gtest/gtest.h>

namespace tavolu {
namespace {

TEST(DirtyRows, WholeRowsOfTheDamageMergedAndClipped) {
  struct Case {
    const char* name;
    std::vector<PixelRect> damage;
    std::vector<PixelRect> rows;
  } cases[] = {
      {"none", {}, {}},
      {"one rectangle", {{20, 50, 40, 24}}, {{0, 50, 100, 24}}},
      {"overlapping and touching rows merge",
       {{10, 20, 5, 10}, {50, 25, 5, 10}, {0, 35, 1, 5}},
       {{0, 20, 100, 20}}},
      {"apart rows stay apart, sorted",
       {{0, 90, 5, 5}, {0, 10, 5, 5}},
       {{0, 10, 100, 5}, {0, 90, 100, 5}}},
      {"clipped to the picture",
       {{-5, -5, 10, 10}, {90, 195, 50, 50}},
       {{0, 0, 100, 5}, {0, 195, 100, 5}}},
      {"outside or empty", {{200, 0, 10, 10}, {0, 300, 10, 10}, {5, 5, 0, 3}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dirtyRows(c.damage, 100, 200), c.rows) << c.name;
}

// A buffer that showed frame n gets every change recorded after n; one that never showed the
// canvas, or showed it before a reset or beyond the remembered depth, is copied whole.
TEST(FrameDamageHistory, ChangesSinceAFrameOrAWholeCopy) {
  FrameDamageHistory h;
  EXPECT_FALSE(h.since(std::nullopt));
  uint64_t first = h.record({{0, 0, 100, 100}});
  // Nothing was recorded after the first frame, so the answer is an empty list rather than none.
  EXPECT_EQ(h.since(first), std::vector<PixelRect>{});
  uint64_t second = h.record({{0, 10, 100, 2}});
  uint64_t third = h.record({});  // only the pointer moved
  uint64_t fourth = h.record({{0, 50, 100, 4}, {0, 80, 100, 1}});
  EXPECT_EQ(h.since(fourth), std::vector<PixelRect>{});
  EXPECT_EQ(h.since(third), (std::vector<PixelRect>{{0, 50, 100, 4}, {0, 80, 100, 1}}));
  EXPECT_EQ(h.since(first),
            (std::vector<PixelRect>{{0, 10, 100, 2}, {0, 50, 100, 4}, {0, 80, 100, 1}}));
  EXPECT_FALSE(h.since(std::nullopt));
  (void)second;

  h.reset();
  // The reset cleared the entries, so even the newest earlier frame gets no answer.
  EXPECT_FALSE(h.since(fourth));
  uint64_t fresh = h.record({{0, 0, 100, 100}});
  // fourth is below resetAt_, which stays refused even once new frames are recorded.
  EXPECT_FALSE(h.since(fourth)) << "from before the reset";
  EXPECT_EQ(h.since(fresh), std::vector<PixelRect>{});

  for (size_t i = 0; i < FrameDamageHistory::kDepth; ++i) h.record({{0, 1, 100, 1}});
  // fresh itself has fallen out of the 16 kept entries, but every frame after it is still kept,
  // giving 16 rectangles.
  EXPECT_EQ(h.since(fresh)->size(), FrameDamageHistory::kDepth);
  h.record({{0, 2, 100, 1}});
  // One more record drops fresh+1, so fresh+1 is below the oldest kept frame and a whole copy is
  // required, while fresh+1 still gets all 16 kept changes.
  EXPECT_FALSE(h.since(fresh)) << "the change right after it is forgotten";
  EXPECT_EQ(h.since(fresh + 1)->size(), FrameDamageHistory::kDepth);
}

}  // namespace
}  // namespace tavolu
