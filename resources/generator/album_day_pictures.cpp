// The album day view's and the image selector's pictures: the day header strip, the title
// lettering, the manage / done / select-all / camera buttons of the bars, the HDR badge and the
// manage mode's selection mark of a thumbnail, and the selection tray's slot frame, delete badge
// and done buttons. All at 2x.
#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app_resources.h"
#include "caption.h"

namespace gen {

namespace {
const cv::Scalar kClear(0, 0, 0, 0);
const cv::Scalar kWhite(245, 245, 245, 255);
const cv::Scalar kPressed(180, 170, 160, 255);
const cv::Scalar kAccent(60, 170, 240, 255);  // BGRA

bool write(const std::string& dir, const std::string& name, const cv::Mat& m) {
  return cv::imwrite(dir + "/" + name, m, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

cv::Mat canvas(int w, int h) { return cv::Mat(h * 2, w * 2, CV_8UC4, kClear); }

// 320 x 24: a soft band with a thin line at its foot.
cv::Mat dateBack() {
  cv::Mat m(48, 640, CV_8UC4);
  for (int y = 0; y < m.rows; ++y)
    m.row(y).setTo(cv::Scalar(232 - y / 2, 236 - y / 2, 240 - y / 2, 255));
  cv::line(m, {0, 46}, {639, 46}, cv::Scalar(190, 195, 200, 255), 2);
  return m;
}

cv::Mat lettering(int w, int h, const std::string& text, const cv::Scalar& c) {
  cv::Mat m = canvas(w, h);
  letter(m, 1, text, cv::Rect2d(0, 0, m.cols, m.rows), CaptionFont{30, true}, c);
  return m;
}

// Writes `text` centred in `box`, as large as it fits, at most `size` pixels to the em.
void caption(cv::Mat& m, const std::string& text, const cv::Rect& box, const cv::Scalar& c, double size) {
  letter(m, 1, text, box, CaptionFont{size, true}, c);
}

// The bar buttons are 60 x 40 points: a sign over a caption, so the button says what it does.
constexpr int kButtonW = 60, kButtonH = 40;
const cv::Rect kCaptionBox(4, 50, 112, 26);

cv::Mat manageButton(const cv::Scalar& c) {
  cv::Mat m = canvas(kButtonW, kButtonH);
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 2; ++k) cv::rectangle(m, cv::Rect(44 + k * 18, 6 + r * 18, 14, 14), c, cv::FILLED, cv::LINE_AA);
  caption(m, "MANAGE", kCaptionBox, c, 21);
  return m;
}

cv::Mat completeButton(const cv::Scalar& c) {
  cv::Mat m = canvas(kButtonW, kButtonH);
  std::vector<cv::Point> tick = {{44, 24}, {56, 36}, {78, 10}};
  cv::polylines(m, std::vector<std::vector<cv::Point>>{tick}, false, c, 6, cv::LINE_AA);
  caption(m, "DONE", kCaptionBox, c, 21);
  return m;
}

cv::Mat selectAllButton(const cv::Scalar& c, bool clear) {
  cv::Mat m = canvas(kButtonW, kButtonH);
  cv::rectangle(m, cv::Rect(44, 6, 32, 32), c, 4, cv::LINE_AA);
  if (clear) {
    cv::line(m, {51, 13}, {69, 31}, c, 4, cv::LINE_AA);
    cv::line(m, {69, 13}, {51, 31}, c, 4, cv::LINE_AA);
  } else {
    cv::polylines(m, std::vector<std::vector<cv::Point>>{{{50, 22}, {57, 30}, {70, 13}}}, false, c, 4, cv::LINE_AA);
  }
  caption(m, clear ? "NONE" : "ALL", kCaptionBox, c, 21);
  return m;
}

cv::Mat cameraButton(const cv::Scalar& c) {
  cv::Mat m = canvas(kButtonW, kButtonH);
  cv::rectangle(m, cv::Rect(30, 22, 60, 40), c, 4, cv::LINE_AA);
  cv::rectangle(m, cv::Rect(48, 14, 24, 10), c, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {60, 42}, 12, c, 4, cv::LINE_AA);
  return m;
}

// 26 x 14 points: the badge on a thumbnail of an HDR set, an amber plate lettered "HDR" in dark
// ink, the letters clear of its edges.
cv::Mat hdrMark() {
  cv::Mat m = canvas(26, 14);
  m.setTo(cv::Scalar(48, 160, 224, 255));
  caption(m, "HDR", cv::Rect(2, 2, m.cols - 4, m.rows - 4), cv::Scalar(30, 30, 30, 255), 24);
  return m;
}

// 75 x 75 points, laid over a thumbnail chosen in the album's manage mode: a blue frame round the
// photo and, in its lower right corner, a blue disc ringed in white with a white tick. The photo
// itself stays clear.
cv::Mat selectedMark() {
  const cv::Scalar blue(230, 150, 40, 255);
  cv::Mat m = canvas(75, 75);
  cv::rectangle(m, cv::Rect(2, 2, m.cols - 4, m.rows - 4), blue, 5, cv::LINE_AA);
  const cv::Point centre(m.cols - 30, m.rows - 30);
  cv::circle(m, centre, 22, blue, cv::FILLED, cv::LINE_AA);
  cv::circle(m, centre, 22, kWhite, 3, cv::LINE_AA);
  const std::vector<cv::Point> tick = {{centre.x - 11, centre.y + 1}, {centre.x - 3, centre.y + 9}, {centre.x + 12, centre.y - 8}};
  cv::polylines(m, std::vector<std::vector<cv::Point>>{tick}, false, kWhite, 5, cv::LINE_AA);
  return m;
}

// 81 x 81: the slot's frame, open in the middle.
cv::Mat slotBack() {
  cv::Mat m = canvas(81, 81);
  cv::rectangle(m, cv::Rect(8, 4, 150, 150), cv::Scalar(255, 255, 255, 255), 6, cv::LINE_AA);
  cv::rectangle(m, cv::Rect(12, 150, 146, 6), cv::Scalar(0, 0, 0, 90), cv::FILLED);
  return m;
}

// 30 x 30: a red disc with a white cross.
cv::Mat deleteBadge() {
  cv::Mat m = canvas(30, 30);
  cv::circle(m, {30, 30}, 22, cv::Scalar(50, 60, 220, 255), cv::FILLED, cv::LINE_AA);
  cv::line(m, {21, 21}, {39, 39}, kWhite, 5, cv::LINE_AA);
  cv::line(m, {39, 21}, {21, 39}, kWhite, 5, cv::LINE_AA);
  return m;
}

cv::Mat pill(const std::string& text, const cv::Scalar& fill) {
  cv::Mat m = canvas(74, 30);
  cv::rectangle(m, cv::Rect(4, 4, 140, 52), fill, cv::FILLED, cv::LINE_AA);
  caption(m, text, cv::Rect(4, 4, 140, 52), kWhite, 27);
  return m;
}
}  // namespace

bool writeAlbumDayPictures(const std::string& dir) {
  bool ok = true;
  ok &= write(dir, "album_date_back.png", dateBack());
  ok &= write(dir, "on_font_favorites.png", lettering(120, 32, "ALBUM", kWhite));
  ok &= write(dir, "on_font_manageFavorites.png", lettering(120, 32, "MANAGE", kWhite));
  ok &= write(dir, "btn_manager_default.png", manageButton(kWhite));
  ok &= write(dir, "btn_manager_pressed.png", manageButton(kPressed));
  ok &= write(dir, "btn_complete_default.png", completeButton(kWhite));
  ok &= write(dir, "btn_complete_pressed.png", completeButton(kPressed));
  ok &= write(dir, "btn_allselect_default.png", selectAllButton(kWhite, false));
  ok &= write(dir, "btn_allselect_pressed.png", selectAllButton(kPressed, false));
  ok &= write(dir, "btn_delselect_default.png", selectAllButton(kWhite, true));
  ok &= write(dir, "btn_delselect_pressed.png", selectAllButton(kPressed, true));
  ok &= write(dir, "btn_camera_default.png", cameraButton(kWhite));
  ok &= write(dir, "btn_camera_pressed.png", cameraButton(kPressed));
  ok &= write(dir, "album_hdr_mark.png", hdrMark());
  ok &= write(dir, "album_selected_mark.png", selectedMark());
  ok &= write(dir, "collage_addPhoto_photo_back.png", slotBack());
  ok &= write(dir, "collage_addPhoto_btn_del.png", deleteBadge());
  ok &= write(dir, "collage_addPhoto_btn_complete_default.png", pill("DONE", kAccent));
  ok &= write(dir, "collage_addPhoto_btn_complete_pressed.png", pill("DONE", kPressed));
  ok &= write(dir, "collage_addPhoto_btn_start_default.png", pill("START", kAccent));
  ok &= write(dir, "collage_addPhoto_btn_start_pressed.png", pill("START", kPressed));
  return ok;
}

}  // namespace gen
