#pragma once
// Helpers of the capture program's real-window tests: the clipboard manager stand-in, the
// clipboard as xclip reads it, windows as xwininfo and xprop see them, and pictures of the
// screen measured with ImageMagick.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestEnv.h"

namespace snapmarke2e {

// Bound of one step's wait, as the suite's under load; a case takes a few seconds.
constexpr int kStepMs = 30000;

// Starts clipkeeper on the test's display; true once it holds the manager selection.
inline bool StartKeeper(apptest::ProgramChild& keeper) {
  if (!keeper.Start({testsupport::BinDir() + "clipkeeper"})) return false;
  return apptest::WaitUntil([&] { return testsupport::Has(keeper.Output(), "clipkeeper: ready"); }, kStepMs) &&
         keeper.Running();
}

// xclip's exit status for the clipboard's target; its output in *out. Bounded: an owner that
// never answers would hold xclip for ever.
inline int ReadClipboard(const std::string& target, std::string* out) {
  out->clear();
  return testsupport::RunProgram({"timeout", "10", "xclip", "-o", "-selection", "clipboard", "-t", target}, out);
}

// A rectangle of the root, y downwards.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  std::string Crop() const {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
  }
};

// The number after "key" in text, -1 when it is not there.
inline int NumberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// The client window's place on the root with the window manager's frame around it (its
// _NET_FRAME_EXTENTS); width 0 while the manager has not framed it.
inline Box FramedWindow(const std::string& window) {
  const std::string info = apptest::Run({"xwininfo", "-id", window});
  const std::string extents = apptest::Run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
  const auto eq = extents.find(" = ");
  if (eq == std::string::npos) return Box();
  int left = 0, right = 0, top = 0, bottom = 0;
  if (std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4) return Box();
  Box b;
  b.x = NumberAfter(info, "Absolute upper-left X:") - left;
  b.y = NumberAfter(info, "Absolute upper-left Y:") - top;
  b.width = NumberAfter(info, "Width:") + left + right;
  b.height = NumberAfter(info, "Height:") + top + bottom;
  return b;
}

// ImageMagick's figure (an fx expression) of a part of a picture.
inline double Measure(const std::string& picture, const Box& part, const std::string& fx) {
  const std::string out = apptest::Run(
      {"convert", picture, "-crop", part.Crop(), "+repage", "-alpha", "off", "-format", "%[fx:" + fx + "]", "info:"});
  return std::atof(out.c_str());
}

// The mean brightness (0 to 1) of a part of a picture.
inline double Brightness(const std::string& picture, const Box& part) { return Measure(picture, part, "mean"); }

// The share of a part's pixels within 20% of the colour.
inline double ShareOf(const std::string& picture, const Box& part, const std::string& colour) {
  const std::string out = apptest::Run({"convert", picture, "-crop", part.Crop(), "+repage", "-alpha", "off", "-fuzz",
                                        "20%", "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque",
                                        colour, "-format", "%[fx:mean]", "info:"});
  return std::atof(out.c_str());
}

// The number of a part's pixels that are plainly red (JPEG and smoothing soften the strokes' pure
// red, which no desktop, frame or tool bar colour here comes near).
inline int RedPixels(const std::string& picture, const Box& part) {
  return std::atoi(apptest::Run({"convert", picture, "-crop", part.Crop(), "+repage", "-alpha", "off", "-fx",
                        "r>0.6 && g<0.35 && b<0.45", "-format", "%[fx:round(mean*w*h)]", "info:"})
                       .c_str());
}

// identify's "<format> <width>x<height>" of an image file.
inline std::string Identify(const std::string& file) {
  std::string out = apptest::Run({"identify", "-format", "%m %wx%h", file});
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline void Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  apptest::Run(argv);
}

// The pointer to the point, waiting until it is there.
inline void PointerTo(int x, int y) { Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }

// A press at from, moves in steps to to, a release there.
inline void Drag(int fromX, int fromY, int toX, int toY, int steps = 8) {
  PointerTo(fromX, fromY);
  Xdotool({"mousedown", "1"});
  for (int i = 1; i <= steps; ++i)
    PointerTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
  Xdotool({"mouseup", "1"});
}

// Binds the keysyms to a key the keyboard map leaves empty, so that xdotool types them as they
// are (its own remapping races the program's reading of the changed map); false when none is free.
inline bool MapSpareKey(const std::string& keysyms) {
  const std::string map = apptest::Run({"xmodmap", "-pke"});
  std::string spare;
  for (std::size_t at = 0; at < map.size();) {
    const std::size_t end = map.find('\n', at);
    const std::string line = map.substr(at, end == std::string::npos ? std::string::npos : end - at);
    int code = 0;
    char rest[2] = {};
    if (std::sscanf(line.c_str(), "keycode %d =%1s", &code, rest) == 1) spare = std::to_string(code);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return !spare.empty() &&
         testsupport::RunProgram({"xmodmap", "-e", "keycode " + spare + " = " + keysyms}) == 0;
}

inline void ClickAt(int x, int y) {
  PointerTo(x, y);
  Xdotool({"click", "1"});
}

}  // namespace snapmarke2e
