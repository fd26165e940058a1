#pragma once
// Captions drawn into interface pictures. The text is laid out with Pango, the layout the app's own
// labels use (its system face, unhinted metrics), and made smaller until its ink and its logical box
// both lie inside the caption's box less a margin. Pictures keep the captions placed in them, so the
// generator's test can lay each one out again and measure it against the picture that was written.
#include <opencv2/core.hpp>

#include <mutex>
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
  bool left = false;  // set: the text starts at the box's left edge (less the margin) instead of centred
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
// on the box (its ink across, unless `font.left`; its capitals' band down). Nothing when it does not
// fit at kCaptionMinSize.
std::optional<PlacedCaption> fitCaption(const std::string& text, cv::Rect2d box, CaptionFont font);

// The caption's coverage (CV_8U) in a mask of `maskSize` with `scale` mask pixels per picture pixel.
cv::Mat captionMask(const PlacedCaption& caption, cv::Size maskSize, double scale);

// Every caption drawn into any picture, and every one refused for want of room, in this process:
// the generator fails when one was refused, and saves the journal for its test to walk all that were
// drawn. All lettering of the generator goes through drawCaption so that none escapes the check.
struct CaptionJournal {
  struct Entry {
    std::string writer;  // the writer of the pictures it went into, when known
    cv::Size picture;    // the written picture's size, pixels
    PlacedCaption caption;
  };
  std::mutex lock;
  std::vector<Entry> drawn;
  std::vector<std::string> refused;
};
CaptionJournal& captionJournal();
// The drawn captions as text, one a line, and back. Reading fails on a line it cannot take whole.
bool saveCaptionJournal(const std::string& path);
std::optional<std::vector<CaptionJournal::Entry>> loadCaptionJournal(const std::string& path);

// The coverage (CV_8U, `canvas` pixels) of `text` fitted into `box` of a picture drawn `scale`
// canvas pixels to each of its pixels; box and font are in the picture's pixels. The caption goes
// into the journal (and `placed`, when given); when it cannot fit, the coverage is empty and the
// refusal is journalled.
cv::Mat drawCaption(const std::string& text, cv::Rect2d box, CaptionFont font, cv::Size canvas, double scale,
                    PlacedCaption* placed = nullptr);
// Lays such a caption in `colour` (BGR, alpha in [3] for a CV_8UC4 canvas) over `canvas` (CV_8UC3,
// or CV_8UC4 with straight alpha). False when it cannot fit.
bool letter(cv::Mat& canvas, double scale, const std::string& text, cv::Rect2d box, CaptionFont font,
            cv::Scalar colour);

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
