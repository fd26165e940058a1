// The collage's bundle: grid and free layouts as XML property lists (one "<k>.graffle/data.plist"
// package per layout, one folder per photo count), and every picture the collage names: the seven
// frame backgrounds with their strip thumbnails, the eight theme backgrounds with theirs, the
// stitching bar frames (inner panel, four corners, four edges), the strip's check mark, the
// rotate handle of a free print and the cell menu's pointer.
//
// Sizes: backgrounds are drawn for the saved picture (744 x 924, three times the 248 x 308 canvas);
// strip thumbnails fill their 51 x 53 buttons; bar pieces are 39 points thick, the 13-point border
// at the largest stitching scale (3), and are stretched along their edge.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_resources.h"
#include "draw.h"
#include "sketch.h"

namespace gen {
namespace {

namespace fs = std::filesystem;

constexpr double kCanvasW = 248, kCanvasH = 308;
const cv::Size kBackground(744, 924);
const cv::Size kThumb(51, 53);
constexpr int kBorder = 39;   // bar frame thickness in pixels (13 points at scale 3)
constexpr int kEdgeLength = 160;

struct Slot {
  double x, y, w, h;
  double rotation = 0;  // degrees; 0 is written as no key
};

// ---- property lists ---------------------------------------------------------------------------

std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string rectText(const Slot& s) {
  return "{{" + number(s.x) + ", " + number(s.y) + "}, {" + number(s.w) + ", " + number(s.h) + "}}";
}

// A drawing's graphics list: the photo slots as "Image" graphics with a decoy of another class
// among them (a frame shape, or "image" in lower case, neither of which is a slot).
std::string layoutPlist(const std::vector<Slot>& slots, bool withRotation, int variant) {
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
       "<plist version=\"1.0\">\n<dict>\n\t<key>CanvasSize</key>\n\t<string>{248, 308}</string>\n"
       "\t<key>GraphicsList</key>\n\t<array>\n";
  auto graphic = [&](const std::string& cls, const Slot& s, int id) {
    o << "\t\t<dict>\n\t\t\t<key>Bounds</key>\n\t\t\t<string>" << rectText(s) << "</string>\n"
      << "\t\t\t<key>Class</key>\n\t\t\t<string>" << cls << "</string>\n"
      << "\t\t\t<key>ID</key>\n\t\t\t<integer>" << id << "</integer>\n";
    if (withRotation && s.rotation != 0)
      o << "\t\t\t<key>Rotation</key>\n\t\t\t<real>" << number(s.rotation) << "</real>\n";
    o << "\t\t</dict>\n";
  };
  const Slot whole{0, 0, kCanvasW, kCanvasH, 0};
  const std::string decoy = variant % 2 == 0 ? "ShapedGraphic" : "image";
  const size_t decoyAt = static_cast<size_t>(variant) % (slots.size() + 1);
  int id = 1;
  for (size_t i = 0; i <= slots.size(); ++i) {
    if (i == decoyAt) graphic(decoy, whole, id++);
    if (i < slots.size()) graphic("Image", slots[i], id++);
  }
  o << "\t</array>\n\t<key>GraphicsListVersion</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n";
  return o.str();
}

// Bands of cells: `counts` cells in each band, bands stacked top to bottom (rows) or left to
// right (columns), with band sizes in proportion to `weights`. Cells sit on whole points inside
// an outer margin with gaps between them, so the frame shows around every photo.
std::vector<Slot> gridLayout(const std::vector<int>& counts, const std::vector<double>& weights, bool columns) {
  const double margin = 8, gap = 6;
  const double along = columns ? kCanvasW : kCanvasH, across = columns ? kCanvasH : kCanvasW;
  double total = 0;
  for (double w : weights) total += w;
  const double bandSpace = along - 2 * margin - gap * (counts.size() - 1);
  std::vector<Slot> slots;
  double pos = margin;
  for (size_t b = 0; b < counts.size(); ++b) {
    const double bandLen = std::floor(bandSpace * weights[b] / total);
    const int n = counts[b];
    const double cellSpace = across - 2 * margin - gap * (n - 1);
    const double cellLen = std::floor(cellSpace / n);
    for (int c = 0; c < n; ++c) {
      const double cross = margin + c * (cellLen + gap);
      slots.push_back(columns ? Slot{pos, cross, bandLen, cellLen} : Slot{cross, pos, cellLen, bandLen});
    }
    pos += bandLen + gap;
  }
  return slots;
}

struct GridSpec {
  std::vector<int> counts;
  std::vector<double> weights;  // empty: equal bands
  bool columns;
};

std::vector<GridSpec> gridSpecs(int n) {
  switch (n) {
    case 2: return {{{1, 1}, {}, false}, {{1, 1}, {}, true}, {{1, 1}, {3, 2}, false}};
    case 3: return {{{1, 2}, {}, false}, {{2, 1}, {}, false}, {{1, 2}, {}, true}, {{1, 1, 1}, {}, false}};
    case 4: return {{{2, 2}, {}, false}, {{1, 3}, {2, 1}, false}, {{1, 3}, {}, true}, {{1, 2, 1}, {}, false}};
    case 5: return {{{2, 3}, {}, false}, {{3, 2}, {}, false}, {{2, 3}, {}, true}, {{1, 2, 2}, {}, false}};
    case 6: return {{{2, 2, 2}, {}, false}, {{3, 3}, {}, false}, {{1, 2, 3}, {}, false}, {{3, 3}, {}, true}};
    case 7: return {{{2, 3, 2}, {}, false}, {{3, 1, 3}, {1, 2, 1}, false}, {{1, 3, 3}, {}, false}};
    case 8: return {{{2, 2, 2, 2}, {}, false}, {{3, 2, 3}, {}, false}, {{2, 2, 2, 2}, {}, true}};
    default: return {{{3, 3, 3}, {}, false}, {{2, 3, 2, 2}, {}, false}, {{2, 3, 2, 2}, {}, true}, {{3, 3, 3}, {1, 2, 1}, false}};
  }
}

// The box a print can cover, relative to its slot's origin, once turned by `degrees` either way. A
// print is a card of the photo fitted into the slot plus a white border (at most 7 points more than
// the slot, on whole points; at least the 6-point border) with a 15-point handle margin at its bottom
// right, turned about the centre of card and margin. How far a corner reaches is linear in the
// card's width and height, so the smallest and largest cards bound every photo's.
cv::Rect2d turnedReach(double w, double h, double degrees) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (double sign : {-1.0, 1.0}) {
    const double a = sign * degrees * CV_PI / 180, c = std::cos(a), s = std::sin(a);
    for (double cw : {6.0, w + 7})
      for (double ch : {6.0, h + 7}) {
        const double bx = (cw + 15) / 2, by = (ch + 15) / 2;  // the centre, from the slot's origin
        for (double ox : {-bx, bx - 15})
          for (double oy : {-by, by - 15}) {
            const double px = bx + ox * c - oy * s, py = by + ox * s + oy * c;
            x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
          }
        // The unturned card and margin, which the screen keeps inside at the right and bottom.
        x0 = std::min(x0, 0.0), y0 = std::min(y0, 0.0), x1 = std::max(x1, cw + 15), y1 = std::max(y1, ch + 15);
      }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Prints scattered over the canvas on a jittered grid, each turned a little; every print, whatever
// its photo, lies wholly on the canvas as laid out, so none is cut off by the canvas edge.
std::vector<Slot> freeLayout(int n, int variant) {
  constexpr double kEdge = 2;  // points between a turned print and the canvas edge
  const int cols = n <= 2 ? (variant == 1 ? 1 : 2) : n <= 4 ? 2 : 3;
  const int rows = (n + cols - 1) / cols;
  const double cellW = kCanvasW / cols, cellH = kCanvasH / rows;
  static const double turns[] = {-12, 8, 0, 15, -6, 11, -15, 4, -9, 13, 0, -4};
  std::vector<Slot> slots;
  for (int i = 0; i < n; ++i) {
    const int r = i / cols, c = i % cols;
    const double turn = turns[(i + variant * 5) % 12];
    double side = std::floor(std::min(cellW, cellH) * (variant == 2 ? 0.92 : 0.82));
    auto height = [&] { return side * (variant == 1 ? 0.8 : 1.0); };
    // The slot's origin may go where its turned print stays inside; a slot too big for that shrinks.
    double loX, hiX, loY, hiY;
    for (;; side -= 1) {
      const cv::Rect2d reach = turnedReach(side, height(), turn);
      loX = std::ceil(kEdge - reach.x), hiX = std::floor(kCanvasW - kEdge - (reach.x + reach.width));
      loY = std::ceil(kEdge - reach.y), hiY = std::floor(kCanvasH - kEdge - (reach.y + reach.height));
      if (loX <= hiX && loY <= hiY) break;
    }
    const uint32_t h = hash3(i, variant, 9101u);
    const double jx = ((h & 0xFF) / 255.0 - 0.5) * (cellW - side) * 0.8;
    const double jy = (((h >> 8) & 0xFF) / 255.0 - 0.5) * (cellH - side) * 0.8;
    const double x = std::clamp(std::floor(c * cellW + (cellW - side) / 2 + jx), loX, hiX);
    const double y = std::clamp(std::floor(r * cellH + (cellH - side) / 2 + jy), loY, hiY);
    slots.push_back({x, y, side, height(), turn});
  }
  return slots;
}

bool writeText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

bool writeTemplates(const std::string& dir) {
  bool ok = true;
  const fs::path grid = fs::path(dir) / "Template", free = fs::path(dir) / "FreeTemplate";
  std::error_code ec;
  // Every entry of a count's folder counts as a layout: start from empty folders.
  fs::remove_all(grid, ec);
  fs::remove_all(free, ec);
  for (int n = 2; n <= 9; ++n) {
    const std::string folder = std::to_string(n) + "Photo";
    int k = 1;
    for (const GridSpec& spec : gridSpecs(n)) {
      std::vector<double> weights = spec.weights.empty() ? std::vector<double>(spec.counts.size(), 1.0) : spec.weights;
      const std::vector<Slot> slots = gridLayout(spec.counts, weights, spec.columns);
      ok &= writeText(grid / folder / (std::to_string(k) + ".graffle") / "data.plist", layoutPlist(slots, false, k));
      ++k;
    }
    for (int v = 0; v < 3; ++v)
      ok &= writeText(free / folder / (std::to_string(v + 1) + ".graffle") / "data.plist",
                      layoutPlist(freeLayout(n, v), true, v + 1));
  }
  return ok;
}

// ---- pictures ---------------------------------------------------------------------------------

cv::Vec3f bgr(int r, int g, int b) { return cv::Vec3f(b / 255.0f, g / 255.0f, r / 255.0f); }

// Frame colours 1..7: white card, black, kraft, sky, rose, mint, slate.
const cv::Vec3f kFrame[7] = {bgr(246, 244, 238), bgr(28, 28, 30), bgr(196, 160, 112), bgr(120, 178, 226),
                             bgr(232, 150, 170), bgr(142, 208, 170), bgr(92, 104, 124)};
// Theme colours 1..8.
const cv::Vec3f kTheme[8] = {bgr(236, 226, 204), bgr(60, 72, 96),   bgr(250, 210, 160), bgr(170, 210, 240),
                             bgr(200, 230, 190), bgr(240, 190, 200), bgr(90, 60, 50),   bgr(225, 225, 232)};

cv::Mat to8(const cv::Mat& f) {
  cv::Mat out;
  f.convertTo(out, f.channels() == 4 ? CV_8UC4 : CV_8UC3, 255.0);
  return out;
}

cv::Mat flat(cv::Size size, cv::Vec3f c) { return cv::Mat(size, CV_32FC3, cv::Scalar(c[0], c[1], c[2])); }

// A frame background: its colour with a quiet pattern of its own, so the seven can be told
// apart in a saved collage as well as in the strip.
cv::Mat frameBackground(int i) {
  cv::Mat m = flat(kBackground, kFrame[i]);
  const cv::Mat n = fbm(kBackground, 7100u + static_cast<uint32_t>(i), 6, 4);
  cv::Mat n3;
  cv::merge(std::vector<cv::Mat>{n, n, n}, n3);
  m += (n3 - cv::Scalar::all(0.5)) * 0.06;
  const cv::Scalar line = cv::Scalar::all(i == 1 ? 0.12 : -0.06);
  switch (i % 4) {
    case 0: break;
    case 1:
      for (int y = 0; y < kBackground.height; y += 24) cv::line(m, {0, y}, {kBackground.width, y}, line, 2);
      break;
    case 2:
      for (int y = 12; y < kBackground.height; y += 36)
        for (int x = 12 + (y / 36 % 2) * 18; x < kBackground.width; x += 36) cv::circle(m, {x, y}, 5, line, cv::FILLED, cv::LINE_AA);
      break;
    default:
      for (int d = -kBackground.height; d < kBackground.width; d += 30)
        cv::line(m, {d, 0}, {d + kBackground.height, kBackground.height}, line, 2, cv::LINE_AA);
  }
  cv::min(m, 1.0, m);
  cv::max(m, 0.0, m);
  return m;
}

cv::Mat themeBackground(int i) {
  cv::Mat m(kBackground, CV_32FC3);
  const cv::Vec3f a = kTheme[i], b = kTheme[i] * 0.8f + cv::Vec3f(0.2f, 0.2f, 0.2f) * (i % 2 ? 1.0f : 0.3f);
  for (int y = 0; y < m.rows; ++y) {
    const float t = static_cast<float>(y) / (m.rows - 1);
    m.row(y).setTo(cv::Scalar(a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t));
  }
  cv::Mat light(kBackground, CV_32FC3, cv::Scalar::all(0));
  addBokeh(light, 7200u + static_cast<uint32_t>(i), 24, 20, 90, cv::Vec3f(1, 1, 1), 0.18f);
  m += light;
  cv::min(m, 1.0, m);
  return m;
}

cv::Mat thumbOf(const cv::Mat& big, bool showCells) {
  cv::Mat t;
  cv::resize(big, t, kThumb, 0, 0, cv::INTER_AREA);
  if (showCells) {  // two white cells so the thumbnail reads as a collage frame
    cv::rectangle(t, cv::Rect(5, 5, 41, 20), cv::Scalar::all(0.97), cv::FILLED);
    cv::rectangle(t, cv::Rect(5, 28, 41, 20), cv::Scalar::all(0.9), cv::FILLED);
  }
  cv::rectangle(t, cv::Rect(0, 0, kThumb.width, kThumb.height), cv::Scalar::all(0.35), 1);
  return t;
}

// Bar frame pieces of frame i: the border runs from dark at the outer edge to the frame colour,
// with a light rim where it meets the inner panel. v = distance from the outer edge in pixels.
cv::Vec3f barColour(int i, float v) {
  const float t = std::clamp(v / kBorder, 0.0f, 1.0f);
  cv::Vec3f c = kFrame[i] * (0.65f + 0.35f * t);
  if (v > kBorder - 4) c = c * 0.6f + cv::Vec3f(1, 1, 1) * 0.4f;
  return c;
}

// side: 0 top, 1 bottom, 2 left, 3 right.
cv::Mat barEdge(int i, int side) {
  const bool horizontal = side < 2;
  cv::Mat m(horizontal ? cv::Size(kEdgeLength, kBorder) : cv::Size(kBorder, kEdgeLength), CV_32FC3);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      const float v = side == 0 ? y : side == 1 ? (kBorder - 1 - y) : side == 2 ? x : (kBorder - 1 - x);
      m.at<cv::Vec3f>(y, x) = barColour(i, static_cast<float>(v));
    }
  return m;
}

// corner: 0 left-up, 1 left-down, 2 right-up, 3 right-down.
cv::Mat barCorner(int i, int corner) {
  cv::Mat m(kBorder, kBorder, CV_32FC3);
  for (int y = 0; y < kBorder; ++y)
    for (int x = 0; x < kBorder; ++x) {
      const int vx = corner < 2 ? x : kBorder - 1 - x;
      const int vy = corner % 2 == 0 ? y : kBorder - 1 - y;
      m.at<cv::Vec3f>(y, x) = barColour(i, static_cast<float>(std::min(vx, vy)));
    }
  return m;
}

cv::Mat barPanel(int i) {
  cv::Mat m = flat(cv::Size(120, 120), kFrame[i] * 0.25f + cv::Vec3f(0.75f, 0.75f, 0.75f) * (i == 1 ? 0.2f : 1.0f));
  return m;
}

// The strip's check mark: a blue ring inside the thumbnail's edge and a ticked disc in the
// lower right corner, transparent elsewhere.
cv::Mat checkMark() {
  cv::Mat m(kThumb, CV_32FC4, cv::Scalar::all(0));
  const cv::Scalar blue(0.86, 0.5, 0.15, 1.0);
  cv::rectangle(m, cv::Rect(1, 1, kThumb.width - 2, kThumb.height - 2), blue, 3);
  cv::circle(m, {kThumb.width - 12, kThumb.height - 12}, 9, blue, cv::FILLED, cv::LINE_AA);
  cv::line(m, {kThumb.width - 17, kThumb.height - 12}, {kThumb.width - 13, kThumb.height - 8}, cv::Scalar(1, 1, 1, 1), 2, cv::LINE_AA);
  cv::line(m, {kThumb.width - 13, kThumb.height - 8}, {kThumb.width - 7, kThumb.height - 16}, cv::Scalar(1, 1, 1, 1), 2, cv::LINE_AA);
  return m;
}

// The rotate handle: a white disc with a blue rim and a turning arrow.
cv::Mat rotateHandle() {
  cv::Mat m(35, 35, CV_32FC4, cv::Scalar::all(0));
  cv::circle(m, {17, 17}, 14, cv::Scalar(1, 1, 1, 1), cv::FILLED, cv::LINE_AA);
  cv::circle(m, {17, 17}, 14, cv::Scalar(0.81, 0.38, 0.27, 1), 2, cv::LINE_AA);
  cv::ellipse(m, {17, 17}, {8, 8}, 0, 200, 470, cv::Scalar(0.81, 0.38, 0.27, 1), 2, cv::LINE_AA);
  const std::vector<cv::Point> head = {{24, 8}, {27, 17}, {19, 15}};
  cv::fillConvexPoly(m, head, cv::Scalar(0.81, 0.38, 0.27, 1), cv::LINE_AA);
  return m;
}

bool save(const std::string& dir, const std::string& name, const cv::Mat& picture) {
  const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
  const bool ok = jpeg ? cv::imwrite(dir + "/" + name, to8(picture), {cv::IMWRITE_JPEG_QUALITY, 92})
                       : cv::imwrite(dir + "/" + name, to8(picture), {cv::IMWRITE_PNG_COMPRESSION, 6});
  if (!ok) std::fprintf(stderr, "could not write %s\n", name.c_str());
  return ok;
}

}  // namespace

bool writeCollagePictures(const std::string& dir) {
  bool ok = writeTemplates(dir);
  if (!ok) std::fprintf(stderr, "could not write the collage layouts\n");
  for (int i = 0; i < 7; ++i) {
    const std::string k = std::to_string(i + 1);
    const cv::Mat bg = frameBackground(i);
    ok &= save(dir, "Template Background" + k + ".png", bg);
    ok &= save(dir, "collage_frame_" + k + ".png", thumbOf(bg, true));
    ok &= save(dir, "Bar Template" + k + ".png", barPanel(i));
    const char* corners[] = {"lu", "ld", "ru", "rd"};
    for (int c = 0; c < 4; ++c) ok &= save(dir, corners[c] + k + ".png", barCorner(i, c));
    const char* edges[] = {"up", "down", "left", "right"};
    for (int s = 0; s < 4; ++s) ok &= save(dir, edges[s] + k + ".png", barEdge(i, s));
  }
  for (int i = 0; i < 8; ++i) {
    const std::string k = std::to_string(i + 1);
    const cv::Mat bg = themeBackground(i);
    ok &= save(dir, "Background " + k + ".jpg", bg);
    ok &= save(dir, "Background " + k + "t.jpg", thumbOf(bg, false));
  }
  ok &= save(dir, "collage_frame_checked.png", checkMark());
  ok &= save(dir, "collage_tool_rotate.png", rotateHandle());
  // The cell menu's pointer: a small triangle in the menu's colour, pointing up at the cell.
  Sketch pointer(14, 8);
  pointer.polygon({{0, 8}, {7, 0.5f}, {14, 8}}, cv::Scalar(80, 58, 48), 255);
  ok &= pointer.write(dir, "collage_menu_pointer.png");
  return ok;
}

}  // namespace gen
