/*
 * Declares a settings record with change flags, a record of curves and balances, and a holder that
 * owns an image with two optional luminance buffers. Some settings setters maintain the flags, so
 * which one is called, and in what order, matters. The holder starts empty: its image, buffers and
 * settings pointers are null until initialisation fills them, and setters such as setW change the
 * stored number without touching the image.
 */
#pragma once
// Holders the HDR merge wraps around each source exposure: the exposure's engine image and two
// records of tone-mapping settings (nothing reads those settings; they are kept for the format).
#include <opencv2/core/core_c.h>

#include <array>
#include <memory>

// Tone-mapping settings plus two flags. The one-line setters store just their own value, while
// those defined in the source file also update the flags. A gumma change on its own ends with
// onlyGumma true; a later change of method, offset, intensity or light makes it false again.
class TonemapParam {
 public:
  bool methodChanged() const { return methodChanged_; }
  bool onlyGumma() const { return onlyGumma_; }
  int method() const { return method_; }
  float dynRange() const { return dynRange_; }
  float lumMax() const { return lumMax_; }
  float lumMin() const { return lumMin_; }
  float lumDynMin() const { return lumDynMin_; }
  float bestLumOffset() const { return bestLumOffset_; }
  float lumOffset() const { return lumOffset_; }
  float gumma() const { return gumma_; }
  float intensity() const { return intensity_; }
  float light() const { return light_; }

  void setMethodChanged(bool v) { methodChanged_ = v; }
  void setOnlyGumma(bool v) { onlyGumma_ = v; }
  void setDynRange(float v) { dynRange_ = v; }
  void setLumMax(float v) { lumMax_ = v; }
  void setLumMin(float v) { lumMin_ = v; }
  void setLumDynMin(float v) { lumDynMin_ = v; }
  void setBestLumOffset(float v) { bestLumOffset_ = v; }
  // Setters that also reset the "what changed" flags.
  void setMethod(int v);
  void setLumOffset(float v);
  void setIntensity(float v);
  void setLight(float v);
  void setGumma(float v);

  // A copy made through the setters, so the copy ends with both flags cleared.
  std::shared_ptr<TonemapParam> Clone() const;
  // Flags set in the source are not carried over, whatever state the target had.
  void CloneTo(TonemapParam& to) const;

 private:
  bool methodChanged_ = false;
  bool onlyGumma_ = false;
  int method_ = 0;
  float dynRange_ = 14.0f;
  float lumMax_ = 0.0f, lumMin_ = 0.0f, lumDynMin_ = 0.0f, bestLumOffset_ = 0.0f, lumOffset_ = 0.0f;
  float gumma_ = 0.5f;
  float intensity_ = 0.58f;
  float light_ = 0.0f;
};

class AdditionalParam {
 public:
  // All entries start at 0, so a fresh record holds flat curves, not identity ones.
  std::array<int, 256> r{}, g{}, b{}, l{};  // per-channel and luminance curves
  int rBalance = 0, gBalance = 0, bBalance = 0;

  int whitePoint() const { return whitePoint_; }
  void setWhitePoint(int v) { whitePoint_ = v; }
  int blackPoint() const { return blackPoint_; }
  bool modified() const { return modified_; }
  void setModified(bool v) { modified_ = v; }

 private:
  int whitePoint_ = 255;
  int blackPoint_ = 0;
  bool modified_ = false;
};

// Owns one exposure's image and buffers. Copying is deleted because the destructor releases the
// image, and two holders of one pointer would release it twice.
class XBitmapData {
 public:
  XBitmapData() = default;
  ~XBitmapData();
  XBitmapData(const XBitmapData&) = delete;
  XBitmapData& operator=(const XBitmapData&) = delete;

  // type: 8, 16 or 32 bits a channel (3 channels); any other type makes no image.
  // allocLum: two uninitialised luminance buffers of width * height floats.
  void initWithWidth(int width, int height, int type, bool allocLum);
  void doInit(int width, int height, int type, bool allocLum);

  IplImage* iplImage() const { return iplImage_; }
  // Start of the pixel data for 8 and 16 bit images; null for 32 bit ones, whose pixels are
  // reached through iplImage.
  void* data() const { return data_; }
  // Null unless the last initialisation asked for luminance buffers. This object owns the memory,
  // so the pointer dies with the next doInit.
  float* lum() const { return lum_.get(); }
  float* lumOut() const { return lumOut_.get(); }
  unsigned long lunlength() const { return lunlength_; }
  unsigned long byteLen() const { return byteLen_; }
  bool isVirtualAlloc() const { return isVirtualAlloc_; }

  int w() const { return w_; }
  void setW(int v) { w_ = v; }
  int h() const { return h_; }
  void setH(int v) { h_ = v; }
  double exposureParam() const { return exposureParam_; }
  void setExposureParam(double v) { exposureParam_ = v; }
  double averageBrightness() const { return averageBrightness_; }
  void setAverageBrightness(double v) { averageBrightness_ = v; }
  int type() const { return type_; }
  void setType(int v) { type_ = v; }
  const std::shared_ptr<TonemapParam>& param() const { return param_; }
  void setParam(std::shared_ptr<TonemapParam> p) { param_ = std::move(p); }
  const std::shared_ptr<AdditionalParam>& aParam() const { return aParam_; }
  void setAParam(std::shared_ptr<AdditionalParam> p) { aParam_ = std::move(p); }
  bool IsDiskCache() const { return IsDiskCache_; }
  void setIsDiskCache(bool v) { IsDiskCache_ = v; }
  bool isBatchMode() const { return isBatchMode_; }
  void setIsBatchMode(bool v) { isBatchMode_ = v; }

 private:
  void releaseImage();

  void* data_ = nullptr;
  int w_ = 0, h_ = 0;
  double exposureParam_ = 0.0, averageBrightness_ = 0.0;
  int type_ = 0;
  bool isVirtualAlloc_ = false;
  unsigned long byteLen_ = 0;
  // Shared with whoever holds the pointer: initWithWidth replaces both records instead of
  // resetting them, so earlier holders keep the old ones.
  std::shared_ptr<TonemapParam> param_;
  std::shared_ptr<AdditionalParam> aParam_;
  std::unique_ptr<float[]> lum_, lumOut_;
  unsigned long lunlength_ = 0;
  bool IsDiskCache_ = false;
  bool isBatchMode_ = false;
  IplImage* iplImage_ = nullptr;  // owned
};
