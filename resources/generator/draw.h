#pragma once
// Drawing kit of the picture generator: deterministic noise, light, dust, paper and frame
// pieces. Colours are float BGR(A) in 0..1 until they are encoded.
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace gen
