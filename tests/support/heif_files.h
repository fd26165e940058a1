#pragma once
// HEIF files made in the test with libheif's own encoder, as phones write them: the pixels as
// stored, the orientation as transforms (irot, imir), an Exif item, optionally thumbnails. Small
// pictures and the encoder's fastest preset keep them cheap.
#include <libheif/heif.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/CGImage.h"

// The encoder keeps a few buffers of each picture it encoded until the process ends: the leak
// check leaves them out (tests/lsan-suppressions.txt).
namespace heiftest {

using Bytes = std::vector<uint8_t>;

struct Options {
  int exifOrientation = 1;  // 1..8: written as the file's transforms
  Bytes exifTiff;           // a TIFF block for the Exif item (none when empty)
  std::vector<int> thumbnailSides;  // a thumbnail fitted in each of these squares, in this order
  // Thumbnails of these sizes (width, height) whatever the picture's proportions, after those: the
  // picture squeezed into each, as some writers make them.
  std::vector<std::pair<int, int>> squeezedThumbnails;
  bool alpha = false;
};

inline void check(const heif_error& e) {
  if (e.code != heif_error_Ok) throw std::runtime_error(std::string("libheif: ") + (e.message ? e.message : ""));
}

// `image` (as stored) as a libheif picture of `w` x `h`, each pixel the nearest of `image`'s.
inline std::unique_ptr<heif_image, void (*)(const heif_image*)> heifPicture(const platform::CGImage& image, int w, int h,
                                                                          bool alpha) {
  heif_image* raw = nullptr;
  check(heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw));
  std::unique_ptr<heif_image, void (*)(const heif_image*)> img(raw, heif_image_release);
  check(heif_image_add_plane(img.get(), heif_channel_interleaved, w, h, 8));
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(img.get(), heif_channel_interleaved, &stride);
  const int bpp = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = image.pixel(x * image.width() / w, y * image.height() / h);  // 0xAARRGGBB
      uint8_t* d = plane + y * stride + x * bpp;
      d[0] = static_cast<uint8_t>(p >> 16);
      d[1] = static_cast<uint8_t>(p >> 8);
      d[2] = static_cast<uint8_t>(p);
      if (alpha) d[3] = static_cast<uint8_t>(p >> 24);
    }
  return img;
}

// `image` (as stored) encoded as a HEIF.
inline Bytes encode(const platform::CGImage& image, const Options& o = {}) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_encoder* encoderRaw = nullptr;
  check(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &encoderRaw));
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(encoderRaw, heif_encoder_release);
  heif_encoder_set_lossy_quality(encoder.get(), 90);
  heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
  // One thread: the pictures are tiny, and the encoder's thread pools outlive it.
  heif_encoder_set_parameter_string(encoder.get(), "x265:pools", "none");
  heif_encoder_set_parameter_string(encoder.get(), "x265:frame-threads", "1");
  const auto img = heifPicture(image, image.width(), image.height(), o.alpha);
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                 heif_encoding_options_free);
  options->image_orientation = static_cast<heif_orientation>(o.exifOrientation);
  heif_image_handle* handleRaw = nullptr;
  check(heif_context_encode_image(ctx.get(), img.get(), encoder.get(), options.get(), &handleRaw));
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(handleRaw, heif_image_handle_release);
  for (const int side : o.thumbnailSides) {
    heif_image_handle* thumb = nullptr;
    check(heif_context_encode_thumbnail(ctx.get(), img.get(), handle.get(), encoder.get(), options.get(), side, &thumb));
    if (thumb) heif_image_handle_release(thumb);
  }
  for (const auto& [w, h] : o.squeezedThumbnails) {
    const auto squeezed = heifPicture(image, w, h, o.alpha);
    heif_image_handle* thumb = nullptr;
    check(heif_context_encode_image(ctx.get(), squeezed.get(), encoder.get(), options.get(), &thumb));
    // This libheif (1.15) passes its two pictures on to the assignment the other way round: the
    // thumbnail goes first.
    check(heif_context_assign_thumbnail(ctx.get(), thumb, handle.get()));
    heif_image_handle_release(thumb);
  }
  if (!o.exifTiff.empty()) {
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), o.exifTiff.begin(), o.exifTiff.end());
    check(heif_context_add_exif_metadata(ctx.get(), handle.get(), exif.data(), static_cast<int>(exif.size())));
  }
  Bytes out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* data, size_t size, void* user) {
    auto* b = static_cast<Bytes*>(user);
    b->insert(b->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
  };
  check(heif_context_write(ctx.get(), &writer, &out));
  return out;
}

}  // namespace heiftest
