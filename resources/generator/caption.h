#pragma once
// Captions drawn into interface pictures. The text is laid out with Pango, the layout the app's own
// labels use (its system face, unhinted metrics), and made smaller until its ink and its logical box
// both lie inside the caption's box less a margin. Pictures keep the captions placed in them, so the
// generator's test can lay each one out again and measure it against the picture that was written.
#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace gen {

// Pixels kept free between a caption's text and the edge of its box.
constexpr double kCaptionMargin = 2.0;
// Smallest size (pixels to the em) a caption may shrink to and still be read on the phone.
constexpr double kCaptionMinSize = 7.0;

struct CaptionFont {
  double size = 12;  // pixels to the em: the largest size the caption is drawn at
  bool bold = true;
};

// A caption as drawn: its text and font, where the layout's origin lies in the picture (pixels) and
// the box it was fitted to.
struct PlacedCaption {
  std::string text;
  double size = 0;
  bool bold = true;
  cv::Point2d origin;
  cv::Rect2d box;
};

// Ink and logical extents of one line of text laid out at the origin, in pixels.
struct TextExtents {
  cv::Rect2d ink, logical;
};
TextExtents measureText(const std::string& text, double size, bool bold);
// Both extents of a placed caption in picture pixels, as one rectangle.
cv::Rect2d captionExtent(const PlacedCaption& caption);

// The caption at the largest size up to `font.size` whose text fits `box` less the margin, centred
// on the box (its ink across, its capitals' band down). Nothing when it does not fit at
// kCaptionMinSize.
std::optional<PlacedCaption> fitCaption(const std::string& text, cv::Rect2d box, CaptionFont font);

// The caption's coverage (CV_8U) in a mask of `maskSize` with `scale` mask pixels per picture pixel.
cv::Mat captionMask(const PlacedCaption& caption, cv::Size maskSize, double scale);

// The captions of the pictures written, by file name.
struct CaptionLog {
  struct Entry {
    std::string picture;
    cv::Size size;
    PlacedCaption caption;
  };
  std::vector<Entry> entries;
};

}  // namespace gen
