/*
 * Implements the flag-keeping setters and the copying of the settings record, and the allocation
 * of an exposure's image and luminance buffers. initWithWidth resets the whole holder and then
 * calls doInit, which frees the old buffers before making new ones; doInit alone leaves w_, h_ and
 * the settings records as they were.
 */
#include "engine/hdr/XBitmapData.h"

void TonemapParam::setMethod(int v) {
  method_ = v;
  onlyGumma_ = false;
}
void TonemapParam::setLumOffset(float v) {
  lumOffset_ = v;
  onlyGumma_ = methodChanged_ = false;
}
void TonemapParam::setIntensity(float v) {
  intensity_ = v;
  onlyGumma_ = methodChanged_ = false;
}
void TonemapParam::setLight(float v) {
  light_ = v;
  onlyGumma_ = methodChanged_ = false;
}
void TonemapParam::setGumma(float v) {
  gumma_ = v;
  // With a method change pending, this call uses it up and onlyGumma stays false; the next
  // setGumma call then sets it.
  if (methodChanged_)
    onlyGumma_ = methodChanged_ = false;
  else
    onlyGumma_ = true;
}

void TonemapParam::CloneTo(TonemapParam& to) const {
  to.setDynRange(dynRange_);
  to.setMethod(method_);
  to.setLumMax(lumMax_);
  to.setLumMin(lumMin_);
  to.setLumDynMin(lumDynMin_);
  to.setBestLumOffset(bestLumOffset_);
  to.setLumOffset(lumOffset_);
  // Has to come before setIntensity or setLight, which clear the onlyGumma flag this call can
  // raise.
  to.setGumma(gumma_);
  to.setIntensity(intensity_);
  to.setLight(light_);
}

std::shared_ptr<TonemapParam> TonemapParam::Clone() const {
  auto copy = std::make_shared<TonemapParam>();
  CloneTo(*copy);
  return copy;
}

XBitmapData::~XBitmapData() { releaseImage(); }

void XBitmapData::releaseImage() {
  if (iplImage_) cvReleaseImage(&iplImage_);
  iplImage_ = nullptr;
  // data_ points into the released image, so it goes too.
  data_ = nullptr;
}

void XBitmapData::initWithWidth(int width, int height, int type, bool allocLum) {
  exposureParam_ = 0.0;
  averageBrightness_ = 0.0;
  param_ = std::make_shared<TonemapParam>();
  aParam_ = std::make_shared<AdditionalParam>();
  lunlength_ = 0;
  w_ = width;
  h_ = height;
  type_ = type;
  isVirtualAlloc_ = true;
  doInit(width, height, type, allocLum);
  IsDiskCache_ = false;
  isBatchMode_ = false;
}

void XBitmapData::doInit(int width, int height, int type, bool allocLum) {
  type_ = type;
  lum_.reset();
  lumOut_.reset();
  releaseImage();
  const CvSize size = cvSize(width, height);
  if (type == 32) {
    iplImage_ = cvCreateImage(size, IPL_DEPTH_32F, 3);
  } else if (type == 16) {
    iplImage_ = cvCreateImage(size, IPL_DEPTH_16U, 3);
    data_ = iplImage_->imageData;
  } else if (type == 8) {
    iplImage_ = cvCreateImage(size, IPL_DEPTH_8U, 3);
    data_ = iplImage_->imageData;
  }
  if (allocLum) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Size in bytes of one buffer, not of both: 100 x 50 gives 20000 where a float has 4 bytes.
    lunlength_ = static_cast<unsigned long>(n * sizeof(float));
    lum_ = std::make_unique_for_overwrite<float[]>(n);
    lumOut_ = std::make_unique_for_overwrite<float[]>(n);
  }
  byteLen_ = 0;
}
