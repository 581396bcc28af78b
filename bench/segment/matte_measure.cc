// Makes clips of the astronaut photograph whose geometry is known frame by frame, and measures
// tavolu-segment's mattes of them:
//   make pan|moving <photo> <clip>   writes the clip with ffmpeg
//   pan <matte> [--frames]   how steady the matte of the slowly panning photograph is:
//                    consecutive mattes compared after undoing the pan, on the rows both show
//                    (--frames: also each pair's figures)
//   moving <matte>   how closely the matte follows the person, cut out of the photograph, as
//                    she slides and jumps across a still background: lag in frames, and matte
//                    left where she was
//   still <matte>    the matte of the photograph itself (a still picture or clip, 512 x 512)
//   outline <pgm>    the drawn outline at the photograph's size, to check it against the picture
// Every scene also reports how well the matte (above half grey) covers the person: its IoU with
// the hand-drawn outline (astronaut_outline.h) placed where the clip shows her, over the whole
// picture and within a band around the outline, where the quality of the matte's edge shows.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/segment/astronaut_outline.h"

namespace tavolu::bench {
namespace {

using Plane = std::vector<uint8_t>;
using Pipe = std::unique_ptr<FILE, int (*)(FILE*)>;

constexpr int kFps = 30;
constexpr int kBand = 8;  // matte pixels either side of the outline

// Where the clip shows the photograph in frame n: its scale and the canvas position of its
// top-left corner.
struct Placement {
  double scale, x, y;
};

struct Scene {
  int canvasW, canvasH, matteW, matteH, frames;  // frames 0: any number
  std::function<Placement(int)> placement;
};

// The pan: the photograph at 1920 x 1920 under a 1920 x 1080 window whose top row is
// 300 + 200 sin(t); crop rounds it to the nearest row, then down to an even one for 4:2:0.
constexpr const char* kPanFilter =
    "scale=1920:1920,crop=1920:1080:0:'300+200*sin(t)',format=yuv420p";
int panTop(int n) {
  return static_cast<int>(std::lrint(300 + 200 * std::sin(n / double(kFps)))) & ~1;
}

// The moving clip: the person at 1080 x 1080 over a still patterned background, held, slid,
// held, cut back and slid again. x of frame k of a phase = x0 + step * k (even, as 4:2:0 wants).
struct Phase {
  const char* name;
  int frames, x0, step;
};
constexpr Phase kPhases[] = {{"hold", 30, 0, 0},
                             {"fast slide (28 px a frame)", 30, 28, 28},
                             {"hold", 30, 840, 0},
                             {"jump cut (840 px)", 30, 0, 0},
                             {"slow slide (8 px a frame)", 30, 8, 8}};
constexpr double kMovingScale = 1080.0 / AstronautOutline::kPhotoSize;

int movingFrames() {
  int n = 0;
  for (const Phase& p : kPhases) n += p.frames;
  return n;
}

int phaseOf(int n) {
  int phase = 0;
  for (int start = 0; n >= start + kPhases[phase].frames; ++phase) start += kPhases[phase].frames;
  return phase;
}

int movingX(int n) {
  for (const Phase& p : kPhases) {
    if (n < p.frames) return p.x0 + p.step * n;
    n -= p.frames;
  }
  return 0;
}

// The overlay's x as an ffmpeg expression, from the same table. The frame number comes from the
// time (frames are stamped n / 30): the overlay's own n starts at 1.
std::string movingExpression() {
  const std::string n = "round(t*30)";
  std::string expr, close;
  int start = 0;
  for (const Phase& p : kPhases) {
    start += p.frames;
    expr += "if(lt(" + n + "," + std::to_string(start) + ")," + std::to_string(p.x0) + "+" +
            std::to_string(p.step) + "*(" + n + "-" + std::to_string(start - p.frames) + "),";
    close += ")";
  }
  return expr + "0" + close;
}

Scene panScene() {
  return {1920, 1080,      1024,
          576,  10 * kFps, [](int n) { return Placement{3.75, 0, -double(panTop(n))}; }};
}
Scene movingScene() {
  return {1920,           1080,
          1024,           576,
          movingFrames(), [](int n) { return Placement{kMovingScale, double(movingX(n)), 0}; }};
}
Scene stillScene() {
  return {512, 512, 1024, 1024, 0, [](int) { return Placement{1, 0, 0}; }};
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The outline as a 512 x 512 grey picture, white inside.
bool writeOutline(const std::string& path) {
  const AstronautOutline outline;
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) return false;
  const int size = AstronautOutline::kPhotoSize;
  std::fprintf(out.get(), "P5\n%d %d\n255\n", size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) std::fputc(outline.coverage(x, y), out.get());
  return std::fflush(out.get()) == 0;
}

int makeClip(const std::string& scene, const std::string& photo, const std::string& clip) {
  const std::string encode = " -c:v libx264 -preset medium -b:v 8M '" + clip + "'";
  if (scene == "pan")
    return run("ffmpeg -y -loglevel error -loop 1 -framerate 30 -i '" + photo + "' -vf \"" +
               kPanFilter + "\" -t 10 -r 30" + encode);
  if (scene != "moving") {
    std::fprintf(stderr, "make: unknown scene %s\n", scene.c_str());
    return 2;
  }
  // The person cut out along the drawn outline, over a soft still pattern of light and dark (no
  // shapes like a person) made once and looped; the cut-out is one picture that the overlay
  // repeats. (Looping inside the filter graph, or a rate conversion, can repeat a frame and
  // drop the next.)
  const std::string background = clip + ".background.png", alpha = clip + ".outline.pgm";
  int status =
      run("ffmpeg -y -loglevel error -f lavfi -i \"color=c=gray:s=1920x1080:d=1,format=yuv444p,"
          "geq=lum='128+60*sin(X/53)*sin(Y/31)':cb='128+20*sin(X/97)':cr=128\" -frames:v 1 '" +
          background + "'");
  if (status == 0 && !writeOutline(alpha)) status = 1;
  if (status == 0)
    status = run("ffmpeg -y -loglevel error -loop 1 -framerate 30 -i '" + background + "' -i '" +
                 photo + "' -i '" + alpha +
                 "' -filter_complex \"[2:v]format=gray[a];[1:v]format=rgba[p];"
                 "[p][a]alphamerge,scale=1080:1080,format=yuva444p[fg];"
                 "[0:v]format=yuv444p[bg];[bg][fg]overlay=x='" +
                 movingExpression() + "':y=0:eval=frame,format=yuv420p\" -frames:v " +
                 std::to_string(movingFrames()) + " -fps_mode passthrough" + encode);
  std::remove(background.c_str());
  std::remove(alpha.c_str());
  return status;
}

std::string matteSize(const std::string& path) {
  Pipe p(popen(("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                "csv=s=x:p=0 '" +
                path + "'")
                   .c_str(),
               "r"),
         &pclose);
  char line[64] = {};
  if (!p || !std::fgets(line, sizeof line, p.get())) return "";
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Decodes every frame of a matte video as 8-bit grey, checking the size and count the scene
// expects.
bool readAll(const std::string& path, const Scene& scene,
             const std::function<void(int, const Plane&)>& each) {
  const std::string expected = std::to_string(scene.matteW) + "x" + std::to_string(scene.matteH);
  if (matteSize(path) != expected) {
    std::fprintf(stderr, "%s: not a %s matte\n", path.c_str(), expected.c_str());
    return false;
  }
  Pipe decoder(
      popen(("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt gray -").c_str(), "r"),
      &pclose);
  if (!decoder) return false;
  Plane frame(static_cast<size_t>(scene.matteW) * scene.matteH);
  int n = 0;
  for (; std::fread(frame.data(), 1, frame.size(), decoder.get()) == frame.size(); ++n)
    each(n, frame);
  if (scene.frames && n != scene.frames) {
    std::fprintf(stderr, "%s: %d frames, expected %d\n", path.c_str(), n, scene.frames);
    return false;
  }
  return n > 0;
}

// Where the person and the helmet she holds are in frame n, at the matte's size.
struct Regions {
  Plane person, helmet;
};

Regions reference(const Scene& scene, const AstronautOutline& outline, int n) {
  const Placement p = scene.placement(n);
  const double sx = double(scene.canvasW) / scene.matteW, sy = double(scene.canvasH) / scene.matteH;
  const size_t size = static_cast<size_t>(scene.matteW) * scene.matteH;
  Regions r{Plane(size), Plane(size)};
  for (int j = 0; j < scene.matteH; ++j)
    for (int i = 0; i < scene.matteW; ++i) {
      const double u = ((i + 0.5) * sx - p.x) / p.scale, v = ((j + 0.5) * sy - p.y) / p.scale;
      const size_t k = static_cast<size_t>(j) * scene.matteW + i;
      r.person[k] = outline.inside(u, v);
      r.helmet[k] = outline.onHelmet(u, v);
    }
  return r;
}

// For each pixel, how many pixels of the (2 r + 1)-square around it (cut at the picture's
// edges) are set, and how many it holds.
struct Neighbourhood {
  std::vector<int> set, size;
};

Neighbourhood neighbourhood(const Plane& plane, int w, int h, int r) {
  std::vector<int> sums(static_cast<size_t>(w + 1) * (h + 1), 0);  // summed-area table
  auto at = [&](int x, int y) -> int& { return sums[static_cast<size_t>(y) * (w + 1) + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      at(x + 1, y + 1) =
          plane[static_cast<size_t>(y) * w + x] + at(x, y + 1) + at(x + 1, y) - at(x, y);
  Neighbourhood n{std::vector<int>(plane.size()), std::vector<int>(plane.size())};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
      const int y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
      const size_t k = static_cast<size_t>(y) * w + x;
      n.set[k] = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
      n.size[k] = (x1 - x0) * (y1 - y0);
    }
  return n;
}

// IoU of the matte (above half grey) with the reference, over the pixels `within` marks (all
// when it is null).
double iou(const Plane& matte, const Plane& ref, const Plane* within = nullptr) {
  long both = 0, either = 0;
  for (size_t i = 0; i < matte.size(); ++i) {
    if (within && !(*within)[i]) continue;
    const bool m = matte[i] > 127;
    both += m && ref[i];
    either += m || ref[i];
  }
  return either ? double(both) / either : 1.0;
}

struct Summary {
  double sum = 0, worst = 0;
  int count = 0;
  bool lowIsWorse = false;
  void add(double v) {
    if (count == 0 || (lowIsWorse ? v < worst : v > worst)) worst = v;
    sum += v, ++count;
  }
  double mean() const { return count ? sum / count : 0; }
};

// How well the mattes cover the person, frame by frame: over the whole picture; away from the
// helmet she holds (more than kBand pixels from it), where the model is sure what it sees; and
// there, within kBand pixels of her outline, where the quality of the matte's edge shows.
class Coverage {
 public:
  Coverage() { whole_.lowIsWorse = body_.lowIsWorse = edge_.lowIsWorse = true; }
  void add(const Plane& matte, const Regions& ref, int w, int h) {
    whole_.add(iou(matte, ref.person));
    const Neighbourhood person = neighbourhood(ref.person, w, h, kBand);
    const Neighbourhood helmet = neighbourhood(ref.helmet, w, h, kBand);
    Plane body(matte.size()), edge(matte.size());
    for (size_t i = 0; i < matte.size(); ++i) {
      body[i] = helmet.set[i] == 0;
      edge[i] = body[i] && person.set[i] > 0 && person.set[i] < person.size[i];
    }
    body_.add(iou(matte, ref.person, &body));
    edge_.add(iou(matte, ref.person, &edge));
    // Pixels between black and white, as the photograph tests count them: a wide soft edge or
    // a hesitant matte shows here.
    long grey = 0;
    for (uint8_t v : matte) grey += v > 40 && v < 215;
    grey_.add(100.0 * grey / matte.size());
  }
  void print(const char* what) const {
    std::printf(
        "%s (%d frames), IoU with the drawn person: whole picture mean %.4f, worst %.4f; away "
        "from the helmet mean %.4f, worst %.4f; there within %d px of her outline mean %.4f, "
        "worst %.4f; mid-grey pixels %.2f%%\n",
        what, whole_.count, whole_.mean(), whole_.worst, body_.mean(), body_.worst, kBand,
        edge_.mean(), edge_.worst, grey_.mean());
  }

 private:
  Summary whole_, body_, edge_, grey_;
};

int measurePan(const std::string& path, bool eachPair) {
  const Scene scene = panScene();
  const AstronautOutline outline;
  const int w = scene.matteW, h = scene.matteH;
  Plane previous;
  Summary mad, off;
  Coverage coverage;
  const bool ok = readAll(path, scene, [&](int n, const Plane& matte) {
    coverage.add(matte, reference(scene, outline, n), w, h);
    if (n > 0) {
      // Matte row j of this frame shows what row j + d of the previous one showed.
      const double d = double(panTop(n) - panTop(n - 1)) * h / scene.canvasH;
      double sum = 0;
      long pixels = 0, far = 0;
      for (int j = 0; j < h; ++j) {
        const double s = j + d;
        if (s < 0 || s > h - 1) continue;
        const int s0 = static_cast<int>(s), s1 = std::min(s0 + 1, h - 1);
        const float f = static_cast<float>(s - s0);
        const uint8_t* a0 = previous.data() + static_cast<size_t>(s0) * w;
        const uint8_t* a1 = previous.data() + static_cast<size_t>(s1) * w;
        const uint8_t* b = matte.data() + static_cast<size_t>(j) * w;
        for (int i = 0; i < w; ++i) {
          const float diff = std::fabs((1 - f) * a0[i] + f * a1[i] - b[i]);
          sum += diff;
          far += diff > 64;
        }
        pixels += w;
      }
      mad.add(100.0 * sum / (255.0 * pixels));
      off.add(100.0 * far / pixels);
      if (eachPair)
        std::printf("pair %d-%d: shift %.3f rows, mean |difference| %.2f%%, off by > 0.25 %.2f%%\n",
                    n - 1, n, d, 100.0 * sum / (255.0 * pixels), 100.0 * far / pixels);
    }
    previous = matte;
  });
  if (!ok) return 1;
  std::printf(
      "pan steadiness (%d frame pairs, pan undone): mean |difference| %.2f%% of full scale "
      "(goal <= 0.4%%); pixels off by > 0.25: mean %.2f%%, worst frame %.2f%% (goal <= 1.5%%)\n",
      mad.count, mad.mean(), off.mean(), off.worst);
  coverage.print("pan coverage");
  return 0;
}

int measureMoving(const std::string& path) {
  const Scene scene = movingScene();
  const AstronautOutline outline;
  constexpr int kLookBack = 4;
  std::vector<Regions> refs(scene.frames);  // by frame, made when first needed
  auto ref = [&](int n) -> const Regions& {
    n = std::max(n, 0);
    if (refs[n].person.empty()) refs[n] = reference(scene, outline, n);
    return refs[n];
  };
  std::vector<Summary> lag(std::size(kPhases)), ghost(std::size(kPhases));
  Coverage coverage;
  const bool ok = readAll(path, scene, [&](int n, const Plane& matte) {
    coverage.add(matte, ref(n), scene.matteW, scene.matteH);
    // Lag: the placement, of this frame or one up to kLookBack frames back, that the matte
    // fits best (the latest on a tie).
    int behind = 0;
    double best = -1;
    for (int k = 0; k <= kLookBack; ++k) {
      const double fit = iou(matte, ref(n - k).person);
      if (fit > best) best = fit, behind = k;
    }
    // Ghost: matte where the person was in the last few frames and no longer is.
    long left = 0, person = 0;
    const Plane& now = ref(n).person;
    for (size_t i = 0; i < matte.size(); ++i) {
      person += now[i];
      if (matte[i] <= 127 || now[i]) continue;
      for (int k = 1; k <= kLookBack; ++k)
        if (ref(n - k).person[i]) {
          ++left;
          break;
        }
    }
    lag[phaseOf(n)].add(behind);
    ghost[phaseOf(n)].add(100.0 * left / std::max(person, 1L));
    if (n > kLookBack) refs[n - kLookBack - 1] = {};
  });
  if (!ok) return 1;
  for (size_t i = 0; i < std::size(kPhases); ++i) {
    if (std::string(kPhases[i].name) == "hold") continue;
    std::printf(
        "moving person, %s: lag mean %.2f, worst %.0f frames (goal 0); matte left where she "
        "was: worst %.2f%% of her area\n",
        kPhases[i].name, lag[i].mean(), lag[i].worst, ghost[i].worst);
  }
  coverage.print("moving person coverage");
  return 0;
}

int measureStill(const std::string& path) {
  const Scene scene = stillScene();
  const Regions ref = reference(scene, AstronautOutline(), 0);
  Coverage coverage;
  const bool ok = readAll(path, scene, [&](int, const Plane& matte) {
    coverage.add(matte, ref, scene.matteW, scene.matteH);
  });
  if (!ok) return 1;
  coverage.print("still photograph");
  return 0;
}

}  // namespace
}  // namespace tavolu::bench

int main(int argc, char** argv) {
  using namespace tavolu::bench;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 5) return makeClip(argv[2], argv[3], argv[4]);
  if (what == "pan" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--frames")))
    return measurePan(argv[2], argc == 4);
  if (what == "moving" && argc == 3) return measureMoving(argv[2]);
  if (what == "still" && argc == 3) return measureStill(argv[2]);
  if (what == "outline" && argc == 3) return writeOutline(argv[2]) ? 0 : 1;
  std::fprintf(stderr,
               "usage: %s make pan|moving <photo> <clip> | pan <matte> [--frames] | "
               "moving|still <matte> | outline <pgm>\n",
               argv[0]);
  return 2;
}
