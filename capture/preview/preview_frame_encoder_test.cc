/*
 * Checks the preview path by decoding rendered JPEGs with TurboJPEG and comparing their sizes and
 * colours with the source frames. Each rendering test reuses one JpegPreviewRenderer, so its
 * buffers and scaler must cope with changing sizes and with rejected frames. Base64 output is
 * compared with fixed strings. encodePreviewFrame is driven through a scripted renderer and
 * captured events to count emitted events and confirm the gate is released.
 */
#include "capture/preview/preview_frame_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "capture/preview/event_capture_for_test.h"
#include "capture/preview/preview_test_doubles.h"

namespace tavolu {
namespace {

// Stays 0x0 with no pixels when the header cannot be read; bgra is cleared when decoding fails, so
// tests check both.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

Decoded decodeJpeg(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &sub, &cs) == 0) {
    d.bgra.resize(static_cast<size_t>(d.width) * d.height * 4);
    // Pitch 0 asks TurboJPEG for tightly packed rows of width * 4 bytes, matching the index
    // arithmetic the tests use.
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.bgra.data(), d.width, 0, d.height, TJPF_BGRA,
                      0) != 0)
      d.bgra.clear();
  }
  tjDestroy(h);
  return d;
}

// Writes B, G, R, then opaque alpha into each four-byte step of the buffer.
std::shared_ptr<PixelBuffer> solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  auto p = PixelBuffer::make(w, h);
  for (size_t i = 0; i < p->bytes.size(); i += 4) {
    p->bytes[i] = b;
    p->bytes[i + 1] = g;
    p->bytes[i + 2] = r;
    p->bytes[i + 3] = 255;
  }
  return p;
}

// Each case is checked twice, once through previewSize and once by decoding the real JPEG. For
// 1921x1081 at cap 540 the scale is 540/1081, giving 960x540. For 4000x3 the shorter side is
// already under the cap, so nothing changes.
TEST(PreviewFrameEncoder, ShorterSideIsCappedNeverEnlargedAspectKept) {
  struct Case {
    int w, h, cap, ow, oh;
  } cases[] = {
      {1920, 1080, 540, 960, 540},  {1080, 1920, 540, 540, 960}, {640, 480, 540, 640, 480},
      {1920, 1080, 720, 1280, 720}, {640, 480, 720, 640, 480},   {1280, 720, 720, 1280, 720},
      {1921, 1081, 540, 960, 540},  {4000, 3, 540, 4000, 3},
  };
  JpegPreviewRenderer renderer;
  for (const auto& c : cases) {
    PreviewSize size = previewSize(c.w, c.h, c.cap);
    EXPECT_EQ(size.width, c.ow) << c.w << "x" << c.h << " cap " << c.cap;
    EXPECT_EQ(size.height, c.oh) << c.w << "x" << c.h << " cap " << c.cap;
    Decoded jpeg = decodeJpeg(renderer.renderJpeg(*solid(c.w, c.h, 0, 0, 0), c.cap, 0.82));
    EXPECT_EQ(jpeg.width, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(jpeg.height, c.oh) << c.w << "x" << c.h;
  }
}

TEST(PreviewFrameEncoder, ColoursSurviveScalingAndCompression) {
  JpegPreviewRenderer renderer;
  // Left half red, right half blue: channels must not be swapped and the edge stays put.
  auto frame = PixelBuffer::make(1920, 1080);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      uint8_t* p = frame->row(y) + x * 4;
      bool left = x < 960;
      p[0] = left ? 20 : 220;
      p[1] = 30;
      p[2] = left ? 220 : 20;
      p[3] = 255;
    }
  // Cap 540 on 1920x1080 halves the frame, so the red/blue edge moves from x 960 to x 480.
  Decoded d = decodeJpeg(renderer.renderJpeg(*frame, 540, 0.82));
  ASSERT_EQ(d.width, 960);
  ASSERT_FALSE(d.bgra.empty());
  // Offsets are (row * 960 + column) * 4 in BGRA, so [2] is red and [0] is blue. Columns 200 and
  // 700 sit well clear of the edge.
  const uint8_t* left = &d.bgra[(270 * 960 + 200) * 4];
  const uint8_t* right = &d.bgra[(270 * 960 + 700) * 4];
  EXPECT_NEAR(left[2], 220, 8);
  EXPECT_NEAR(left[0], 20, 8);
  EXPECT_NEAR(right[0], 220, 8);
  EXPECT_NEAR(right[2], 20, 8);
  EXPECT_NEAR(left[1], 30, 8);
}

TEST(PreviewFrameEncoder, QuadrantColoursLandInTheirQuadrants) {
  // Four colours, one per quadrant, in BGRA. Swapped channels, swapped or shifted planes, a
  // stride taken for width * 4, a wrong range or a stretched picture each move or change one.
  struct Colour {
    uint8_t b, g, r;
  };
  const Colour quadrant[4] = {{30, 30, 220}, {40, 200, 40}, {220, 60, 30}, {235, 235, 235}};
  struct Case {
    int w, h, padding, cap, ow, oh;
    int tolerance = 10;
  } cases[] = {
      {1920, 1080, 0, 540, 960, 540},    // recording preview
      {1920, 1080, 64, 720, 1280, 720},  // camera preview mode, rows padded
      {1080, 1920, 0, 540, 540, 960},    // portrait
      {1921, 1081, 12, 540, 960, 540},   // odd sizes, odd padding
      {640, 480, 256, 540, 640, 480},    // not scaled
      // Tiny, odd, not scaled: every pixel is within four of a colour edge, and one 8x8 chroma
      // block spans two quadrants, so JPEG's ringing reaches the probes (up to 11 seen).
      {33, 17, 4, 540, 33, 17, 16},
  };
  // Reused on purpose: each case resizes frame_ and preview_ and may force a new scaler context.
  JpegPreviewRenderer renderer;  // one renderer for all: sizes change between frames
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " padding " +
                 std::to_string(c.padding) + " cap " + std::to_string(c.cap));
    PixelBuffer frame;
    frame.width = c.w;
    frame.height = c.h;
    frame.stride = c.w * 4 + c.padding;
    // Fills the whole buffer, padding included, so a renderer that read past width * 4 would pick
    // up these bytes.
    frame.bytes.assign(static_cast<size_t>(frame.stride) * c.h, 0x77);  // padding is noise
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Picks index 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right. At width 1920, x 960
        // gives 960 * 2 / 1920 = 1, the first right-hand column.
        const Colour& q = quadrant[(y * 2 / c.h) * 2 + x * 2 / c.w];
        uint8_t* p = frame.row(y) + x * 4;
        p[0] = q.b, p[1] = q.g, p[2] = q.r, p[3] = 255;
      }
    Decoded d = decodeJpeg(renderer.renderJpeg(frame, c.cap, 0.82));
    ASSERT_EQ(d.width, c.ow);
    ASSERT_EQ(d.height, c.oh);
    ASSERT_FALSE(d.bgra.empty());
    for (int i = 0; i < 4; ++i) {
      // The middle of each quadrant, away from the edges that scaling and 4:2:0 soften.
      int x = (i % 2 * 2 + 1) * c.ow / 4, y = (i / 2 * 2 + 1) * c.oh / 4;
      const uint8_t* p = &d.bgra[(static_cast<size_t>(y) * d.width + x) * 4];
      EXPECT_NEAR(p[0], quadrant[i].b, c.tolerance) << "quadrant " << i;
      EXPECT_NEAR(p[1], quadrant[i].g, c.tolerance) << "quadrant " << i;
      EXPECT_NEAR(p[2], quadrant[i].r, c.tolerance) << "quadrant " << i;
    }
  }
}

TEST(PreviewFrameEncoder, TinyFramesKeepTheirSizeAndColour) {
  JpegPreviewRenderer renderer;
  // Every shorter side is under 540, so these sizes are not scaled. A 1x1 frame still needs a 1x1
  // chroma block.
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 3}, {2, 2}, {5, 3}}) {
    Decoded d = decodeJpeg(renderer.renderJpeg(*solid(w, h, 200, 100, 50), 540, 0.82));
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    ASSERT_FALSE(d.bgra.empty());
    for (size_t i = 0; i < d.bgra.size(); i += 4) {
      EXPECT_NEAR(d.bgra[i], 200, 6) << w << "x" << h;
      EXPECT_NEAR(d.bgra[i + 1], 100, 6) << w << "x" << h;
      EXPECT_NEAR(d.bgra[i + 2], 50, 6) << w << "x" << h;
    }
  }
}

TEST(PreviewFrameEncoder, HigherQualityGivesLargerFilesAndBadFramesGiveNone) {
  JpegPreviewRenderer renderer;
  auto frame = PixelBuffer::make(640, 480);
  // A varied pattern gives the coder detail, so quality changes the size visibly.
  for (size_t i = 0; i < frame->bytes.size(); ++i)
    frame->bytes[i] = static_cast<uint8_t>(i * 7919 % 251);
  EXPECT_LT(renderer.renderJpeg(*frame, 540, 0.3).size(),
            renderer.renderJpeg(*frame, 540, 0.95).size());

  PixelBuffer narrowStride = *frame;
  // 100 bytes is less than 640 * 4, so the stride check refuses it.
  narrowStride.stride = 100;
  PixelBuffer empty;
  PixelBuffer shortBytes = *frame;
  shortBytes.bytes.resize(10);
  PixelBuffer lastRowShort = *frame;  // stride times height is what a frame must hold
  lastRowShort.bytes.resize(lastRowShort.bytes.size() - 1);
  PixelBuffer hugeWidth = *frame;  // would overflow width * 4
  // 1 << 30 times 4 exceeds the stride in the 64-bit check instead of wrapping around.
  hugeWidth.width = 1 << 30;
  PixelBuffer tooWideForJpeg = *PixelBuffer::make(70000, 3);  // never scaled, over 65535 wide
  for (const PixelBuffer* bad :
       {&narrowStride, &empty, &shortBytes, &lastRowShort, &hugeWidth, &tooWideForJpeg})
    EXPECT_TRUE(renderer.renderJpeg(*bad, 540, 0.8).empty());
  // And the renderer still works after them.
  EXPECT_FALSE(renderer.renderJpeg(*frame, 540, 0.8).empty());
}

TEST(PreviewFrameEncoder, Base64IsStandardWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff\xbf", "+/+/"}};
  for (const auto& c : cases)
    EXPECT_EQ(base64Encode(std::vector<uint8_t>(c.in.begin(), c.in.end())), c.out) << c.in;
  // 3000 bytes encode to 4000 characters, enough that a line-wrapping encoder would have inserted
  // breaks.
  std::vector<uint8_t> big(3000, 0xab);
  EXPECT_EQ(base64Encode(big).find('\n'), std::string::npos);
}

TEST(PreviewFrameEncoder, EmitsOneEventAndAlwaysReleasesTheGate) {
  test::EventCapture events;
  test::ScriptedRenderer renderer;
  PreviewGate gate(1);
  auto frame = PixelBuffer::make(8, 8);

  // Taken first, as the admitting code does. A successful try_acquire after each call proves the
  // encoder released it.
  ASSERT_TRUE(gate.try_acquire());
  encodePreviewFrame(frame, renderer, gate, 720, 0.8, "frame");
  ASSERT_TRUE(gate.try_acquire());  // released
  EXPECT_EQ(renderer.lastCap, 720);
  EXPECT_DOUBLE_EQ(renderer.lastQuality, 0.8);

  // An empty JPEG makes encodePreviewFrame return before emitting.
  renderer.output.clear();  // no JPEG data
  encodePreviewFrame(frame, renderer, gate, 540, 0.82, "camera-preview");
  ASSERT_TRUE(gate.try_acquire());

  // A thrown exception is swallowed and no event is emitted.
  renderer.throws = true;
  encodePreviewFrame(frame, renderer, gate, 540, 0.82, "camera-preview");
  ASSERT_TRUE(gate.try_acquire());

  // A null frame returns before the renderer is called, yet the gate is still released.
  encodePreviewFrame(nullptr, renderer, gate, 540, 0.82, "camera-preview");
  EXPECT_TRUE(gate.try_acquire());

  auto lines = events.events();
  // Only the first call produced JPEG bytes, so exactly one event is expected.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (Json{{"event", "frame"}, {"jpeg", "AQID"}}));
}

}  // namespace
}  // namespace tavolu
