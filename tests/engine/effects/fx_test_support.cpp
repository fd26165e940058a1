/*
 * Turns a picture name into an engine image for effect tests: the name gets a size prefix and the
 * resource folder, OpenCV decodes the file, and the channels are repacked with alpha first. The
 * recorder notes each request, then refuses it or passes it to the same lookup. Each image
 * returned is newly created.
 */
#include "fx_test_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace fxtest {

std::string resourceDir() {
  const char* d = std::getenv("VORANDEL_RESOURCES");
  return d ? d : "";
}

IplImage* readPicture(const std::string& path) {
  cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (m.empty() || m.depth() != CV_8U) return nullptr;
  if (m.channels() == 1) cv::cvtColor(m, m, cv::COLOR_GRAY2BGRA);
  if (m.channels() == 3) cv::cvtColor(m, m, cv::COLOR_BGR2BGRA);
  IplImage* img = cvCreateImage(cvSize(m.cols, m.rows), IPL_DEPTH_8U, 4);
  cv::Mat out = cv::cvarrToMat(img);
  // B G R A -> A R G B
  const int from_to[] = {3, 0, 2, 1, 1, 2, 0, 3};
  cv::mixChannels(&m, 1, &out, 1, from_to, 4);
  return img;
}

IplImage* resourceLoader(_EffectType, const char* name, void* user) {
  const bool small = user && (*static_cast<unsigned char*>(user) & 1);
  const std::string path = resourceDir() + "/" + (small ? "s_" : "m_") + name;
  IplImage* img = readPicture(path);
  if (!img) img = readPicture(path + ".jpg");
  return img;
}

// Here `user` is the Recorder itself, so the size flag comes from a local byte, and served
// pictures are the "s_" ones.
IplImage* Recorder::load(_EffectType kind, const char* name, void* user) {
  auto* self = static_cast<Recorder*>(user);
  self->calls.emplace_back(static_cast<int>(kind), name);
  if (!self->serve) return nullptr;
  unsigned char small = 1;
  return resourceLoader(kind, name, &small);
}

}  // namespace fxtest
