#pragma once
// Drawing kit of the picture generator: deterministic noise, light, dust, paper and frame
// pieces (colours float BGR(A) in 0..1 until they are encoded), and the parts of bars and their
// buttons that the interface pictures share (8-bit colours, drawn on a Sketch).
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "sketch.h"

namespace gen {

// Deterministic 32-bit hash of (x, y, salt).
uint32_t hash3(int x, int y, uint32_t salt);
inline float hashUnit(int x, int y, uint32_t salt) { return (hash3(x, y, salt) >> 8) * (1.0f / 16777216.0f); }

// Fractal value noise (0..1, CV_32F) built from small random grids scaled up: cheap at any size.
cv::Mat fbm(cv::Size size, uint32_t salt, int baseCells, int octaves, float persistence = 0.5f);
// Noise that repeats with the given period in x (and in y when periodY is set); evaluated per
// pixel, for frame pieces that tile.
float periodicNoise(float u, float v, int cellsU, int cellsV, uint32_t salt, int octaves);

// Film grain around 0 (standard deviation 1), softened by `soft` pixels.
cv::Mat grain(cv::Size size, uint32_t salt, double soft);
// Soft discs of light added on black (BGR float).
void addBokeh(cv::Mat& bgr, uint32_t salt, int count, float minR, float maxR, cv::Vec3f tint, float strength);
// Large blurred colour blobs entering from the edges (BGR float, additive).
void addLightLeak(cv::Mat& bgr, uint32_t salt, int blobs, cv::Vec3f a, cv::Vec3f b, float strength);
// Thin film scratches (mostly vertical), value added (may be negative).
void addScratches(cv::Mat& one, uint32_t salt, int count, float value);
// Dust specks and hairs, value added.
void addDust(cv::Mat& one, uint32_t salt, int count, float value);
// Radial falloff: 1 in the middle, `edge` in the corners.
cv::Mat radial(cv::Size size, float inner, float edge, float power = 2.0f);

// Encodes a float picture (BGR or BGRA, 0..1) as 8-bit and writes m_ (full) and s_ (small,
// scaled by `smallScale`) under `dir`. The name's extension picks JPEG or PNG.
bool writePicture(const std::string& dir, const std::string& name, const cv::Mat& picture, double smallScale);

// A frame style: colour and alpha of a border pixel from its position along the border (u, 0..1,
// repeats for tiling pieces) and across it (v: 0 at the picture's outer edge, 1 at the inner edge).
using FrameStyle = std::function<cv::Vec4f(float u, float v)>;

// The eight pieces of a set in piece order: top-left corner, top edge, top-right corner, right
// edge, bottom-right corner, bottom edge, bottom-left corner, left edge. Edges are `length` long
// and `thickness` thick; corners thickness x thickness.
void drawPieces(const FrameStyle& style, int thickness, int length, cv::Mat pieces[8]);

// Writes an 8-bit picture as `dir`/`name` (PNG, smallest file); says on stderr when it cannot.
bool writePng(const std::string& dir, const std::string& name, const cv::Mat& picture);

// ---- the pieces the interface pictures of the bars share ----

// The accent of the interface pictures, and the ink of a control that is on (pressed or chosen).
inline const cv::Scalar kAmber(40, 170, 250);

// A colour with its alpha (0..255).
struct Shade {
  cv::Scalar colour;
  int alpha = 0;
};

// The rounded plate laid behind a bar button while it is on; an empty rectangle for none.
struct Plate {
  cv::Rect2f rect;
  float radius = 0;
  Shade shade;
};

// Lays the plate of a bar button that is on and gives the ink of its glyph and caption: kAmber
// while on, `offInk` otherwise.
cv::Scalar barButtonInk(Sketch& button, bool on, const Plate& plate, cv::Scalar offInk);

// A bar's backing: a vertical gradient from `top` to `bottom` under a hairline along its top edge
// (none when the rule's alpha is 0).
Sketch barBacking(cv::Size size, Shade top, Shade bottom, Shade rule);

// A word filling its picture less `inset` on each side, on `plate` when it has one: the titles over
// a tool's bar and the word buttons.
Sketch lettering(cv::Size size, const std::string& word, CaptionFont font, cv::Scalar colour, const Plate& plate = {},
                 float inset = 0);

}  // namespace gen
