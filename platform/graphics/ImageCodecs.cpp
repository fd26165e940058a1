// JPEG through libjpeg(-turbo), decoding straight into Cairo's pixel order; PNG through Cairo, or
// through libpng row by row when a file is decoded reduced.
#include "platform/graphics/CGImage.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/PictureFile.h"

#include <cairo.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool corrupt = false;
  char warning[JMSG_LENGTH_MAX];
  // Give up at the first damage instead of decoding on to the end: a file of a hundred
  // megabytes whose middle is noise would otherwise be read through for a picture that is
  // refused anyway.
  bool failFast = false;
};

std::atomic<uint64_t> gDecodedPictures{0}, gDecodedPixels{0};

void countDecoded(const CGImageRef& image) {
  if (!image) return;
  gDecodedPictures.fetch_add(1, std::memory_order_relaxed);
  gDecodedPixels.fetch_add(static_cast<uint64_t>(image->width()) * static_cast<uint64_t>(image->height()),
                           std::memory_order_relaxed);
}

void jpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void jpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  // Data that had to be patched up (missing end, bad codes, lost sync) is a broken file; a few
  // stray bytes before a marker are not.
  if (cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
  if (!e->corrupt) (*cinfo->err->format_message)(cinfo, e->warning);
  e->corrupt = true;
  if (e->failFast) {
    std::memcpy(e->message, e->warning, sizeof e->message);
    std::longjmp(e->jump, 1);
  }
}

Data exifOrientationPayload(int exifOrientation) {
  // "Exif\0\0", a little-endian TIFF header, one IFD with the orientation entry.
  Data d = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
            1, 0,                                         // one entry
            0x12, 0x01, 3, 0, 1, 0, 0, 0,                 // tag 0x0112, SHORT, count 1
            static_cast<uint8_t>(exifOrientation), 0, 0, 0,  // value
            0, 0, 0, 0};                                  // no next IFD
  return d;
}

// An open file of `size` bytes (its descriptor's) read from its start as a decoder asks for its
// bytes, a buffer at a time, through readFileAt: an interrupted or partial read is taken up again,
// and a failed one, or one that meets the end before `size` (the file shrank, or the read was cut
// short), is told apart from the file's end.
class FileReader {
 public:
  FileReader(int fd, long long size) : fd_(fd), size_(size), buffer_(64 * 1024) {}
  // The next bytes of the file, up to a buffer's worth; none at its end or when a read failed.
  std::pair<const uint8_t*, size_t> next() {
    if (pos_ == filled_) fill();
    const size_t start = pos_;
    pos_ = filled_;
    return {buffer_.data() + start, filled_ - start};
  }
  // Exactly `n` bytes; false when the file ends first or a read failed.
  bool read(uint8_t* out, size_t n) {
    while (n > 0) {
      if (pos_ == filled_) fill();
      if (pos_ == filled_) return false;
      const size_t k = std::min(n, filled_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, k);
      pos_ += k;
      out += k;
      n -= k;
    }
    return true;
  }
  // Passes over `n` bytes after those handed out, reading none of them.
  void skip(size_t n) {
    const size_t inBuffer = std::min(n, filled_ - pos_);
    pos_ += inBuffer;
    offset_ += static_cast<long long>(n - inBuffer);
  }
  // The errno of a read that failed (kReadEndedEarly for one that ended early); 0 while none has.
  int error() const { return error_; }

 private:
  void fill() {
    pos_ = 0;
    filled_ = error_ ? 0 : readFileAt(fd_, buffer_.data(), buffer_.size(), offset_, &error_);
    if (!error_ && filled_ == 0 && offset_ < size_) error_ = kReadEndedEarly;
    offset_ += static_cast<long long>(filled_);
  }
  int fd_;
  long long size_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, filled_ = 0;
  long long offset_ = 0;
  int error_ = 0;
};

// libjpeg's source of a file read through a FileReader (its own reads through stdio would take an
// interrupted read for the file's end).
struct JpegFileSource {
  jpeg_source_mgr pub;  // first: libjpeg hands this back as cinfo->src
  FileReader* file;
  JOCTET end[2];
};

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

boolean jpegFillInput(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegFileSource*>(cinfo->src);
  const auto [bytes, n] = source->file->next();
  if (n == 0) {
    if (source->file->error()) ERREXIT(cinfo, JERR_FILE_READ);
    // The file ends before the picture does: as libjpeg's own reader, an end marker is made up and
    // the damage reported.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->end[0] = 0xFF;
    source->end[1] = JPEG_EOI;
    source->pub.next_input_byte = source->end;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  source->pub.next_input_byte = bytes;
  source->pub.bytes_in_buffer = n;
  return TRUE;
}

// Segments the decoder does not keep are passed over without being read.
void jpegSkipInput(j_decompress_ptr cinfo, long count) {
  auto* source = reinterpret_cast<JpegFileSource*>(cinfo->src);
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  if (n <= source->pub.bytes_in_buffer) {
    source->pub.next_input_byte += n;
    source->pub.bytes_in_buffer -= n;
    return;
  }
  source->file->skip(n - source->pub.bytes_in_buffer);
  source->pub.bytes_in_buffer = 0;
}

// Where a JPEG is read from: bytes in memory, or an open file read as it is decoded.
struct JpegSource {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  JpegFileSource* file = nullptr;
};

// The libjpeg calls; error exits jump back here, so this frame holds only trivial locals (the
// image lives in the caller). `minWidth` x `minHeight` above 0 picks the smallest of the
// decoder's scales (M/8 of each side) that still covers them.
int runJpegDecode(jpeg_decompress_struct* cinfo, JpegError* err, const JpegSource& source, int minWidth, int minHeight,
                  uint64_t maxPixels, std::shared_ptr<CGImage>* image, int* exif) {
  if (setjmp(err->jump)) return -1;
  if (source.file) {
    JpegFileSource* file = source.file;
    file->pub.init_source = jpegInitSource;
    file->pub.fill_input_buffer = jpegFillInput;
    file->pub.skip_input_data = jpegSkipInput;
    file->pub.resync_to_restart = jpeg_resync_to_restart;
    file->pub.term_source = jpegTermSource;
    file->pub.next_input_byte = nullptr;
    file->pub.bytes_in_buffer = 0;
    cinfo->src = &file->pub;
  } else {
    jpeg_mem_src(cinfo, source.bytes, static_cast<unsigned long>(source.size));
  }
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  // The first Exif header decides, chosen as the library's reader of headers chooses it.
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    if (const auto facts = readExifPayload(m->data, m->data_length)) {
      *exif = facts->orientation;
      break;
    }
  }
  if (static_cast<uint64_t>(cinfo->image_width) * cinfo->image_height > maxPixels) return -2;
  cinfo->out_color_space = JCS_EXT_BGRA;  // Cairo's order; alpha comes out 255
  if (minWidth > 0 || minHeight > 0) {
    cinfo->scale_denom = 8;
    for (unsigned m = 1; m <= 8; ++m) {
      cinfo->scale_num = m;
      jpeg_calc_output_dimensions(cinfo);
      if (cinfo->output_width >= static_cast<JDIMENSION>(minWidth) && cinfo->output_height >= static_cast<JDIMENSION>(minHeight))
        break;
    }
  }
  jpeg_start_decompress(cinfo);
  *image = CGImage::createUninitialized(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height), true);
  CGImage* img = image->get();
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[8];
    int n = 0;
    for (; n < 8 && cinfo->output_scanline + static_cast<unsigned>(n) < cinfo->output_height; ++n)
      rows[n] = img->row(static_cast<int>(cinfo->output_scanline) + n);
    jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(n));
  }
  // Bytes in memory are checked to their end. A file's picture is whole with its last row: what
  // follows it is not read (a file of a hundred megabytes after a small picture would be read
  // through for nothing).
  if (!source.file) jpeg_finish_decompress(cinfo);
  return 0;
}

// A file is given up at its first damage; bytes in memory are decoded to the end and refused
// if any damage was met.
DecodedImage decodeJPEG(const JpegSource& source, int minWidth, int minHeight, uint64_t maxPixels) {
  DecodedImage out;
  jpeg_decompress_struct cinfo;
  JpegError err;
  err.failFast = source.file != nullptr;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegEmitMessage;
  jpeg_create_decompress(&cinfo);
  std::shared_ptr<CGImage> img;
  int exif = 1;
  int rc = runJpegDecode(&cinfo, &err, source, minWidth, minHeight, maxPixels, &img, &exif);
  jpeg_destroy_decompress(&cinfo);
  if (source.file && source.file->file->error()) {
    // The file could not be read to the picture's end: nothing is known of its bytes past that.
    out.readError = source.file->file->error();
    out.error = cannotBeRead(out.readError);
    return out;
  }
  if (rc == -1 && err.mgr.msg_code == JERR_OUT_OF_MEMORY) {
    // Memory the decode could not have is no verdict on the file.
    out.readError = ENOMEM;
    out.error = err.message;
    return out;
  }
  if (rc == -1) {
    out.error = std::string(err.corrupt ? "truncated or corrupt JPEG data: " : "corrupt JPEG data: ") + err.message;
    return out;
  }
  if (rc == -2) {
    out.error = "JPEG image too large";
    return out;
  }
  if (err.corrupt) {
    out.error = std::string("truncated or corrupt JPEG data: ") + err.warning;
    return out;
  }
  out.image = img;
  out.orientation = orientationOfExif(exif);
  return out;
}

struct PngReader {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
};

cairo_status_t pngRead(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->n - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->p + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

DecodedImage decodePNG(const uint8_t* bytes, size_t size, uint64_t maxPixels) {
  DecodedImage out;
  // Check the header's size before Cairo allocates.
  if (size >= 24) {
    uint64_t w = (uint64_t(bytes[16]) << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
    uint64_t h = (uint64_t(bytes[20]) << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23];
    if (w * h > maxPixels || w > 32767 || h > 32767) {
      out.error = "PNG image too large";
      return out;
    }
  }
  PngReader reader{bytes, size};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(pngRead, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    out.error = std::string("truncated or corrupt PNG data: ") + cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return out;
  }
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
  if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 && !opaque) {
    // Grey or alpha-only PNGs come as other formats: paint them onto ARGB.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    s = argb;
    cairo_surface_flush(s);
  }
  auto img = CGImage::createUninitialized(w, h, opaque);
  const uint8_t* src = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    std::memcpy(img->row(y), src + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4);
    if (opaque) {
      uint32_t* row = reinterpret_cast<uint32_t*>(img->row(y));
      for (int x = 0; x < w; ++x) row[x] |= 0xFF000000u;
    }
  }
  cairo_surface_destroy(s);
  out.image = img;
  return out;
}

cairo_status_t pngWrite(void* closure, const unsigned char* data, unsigned int length) {
  auto* d = static_cast<Data*>(closure);
  d->insert(d->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

DecodedImage decodeImageData(const uint8_t* bytes, size_t size, uint64_t maxPixels) {
  if (!bytes || size == 0) return {nullptr, 0, "no image data"};
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  DecodedImage out;
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    out = decodeJPEG(JpegSource{bytes, size, nullptr}, 0, 0, maxPixels);
  else if (size >= 8 && std::memcmp(bytes, kPng, 8) == 0)
    out = decodePNG(bytes, size, maxPixels);
  else
    return {nullptr, 0, "not a JPEG or PNG image"};
  countDecoded(out.image);
  return out;
}

namespace {

// ---- decoding a file, reduced on the way ----------------------------------------------------

struct PngFileError {
  jmp_buf jump;
  char message[160];
};

void pngFileError(png_structp png, png_const_charp text) {
  auto* e = static_cast<PngFileError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", text ? text : "unknown error");
  std::longjmp(e->jump, 1);
}

// Warnings are what libpng itself lets pass (an odd colour profile, extra bytes after the
// pixels): the picture is whole.
void pngFileWarning(png_structp, png_const_charp) {}

// Cairo's premultiplication, so a full-size decode gives the bytes Cairo's reader gives.
inline uint8_t premultiplied(unsigned alpha, unsigned colour) {
  unsigned t = alpha * colour + 0x80;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Sums a row of straight B, G, R, A pixels, premultiplied, into `sums` (four per output column,
// `factor` pixels a column). 64-bit: a band of a large picture asked for at a few pixels holds
// more than 32 bits of sum.
void addPngRow(const uint8_t* row, int outWidth, int factor, uint64_t* sums) {
  for (int ox = 0; ox < outWidth; ++ox) {
    const uint8_t* p = row + static_cast<size_t>(ox) * factor * 4;
    uint64_t* s = sums + static_cast<size_t>(ox) * 4;
    for (int k = 0; k < factor; ++k, p += 4) {
      const unsigned a = p[3];
      s[0] += premultiplied(a, p[0]);
      s[1] += premultiplied(a, p[1]);
      s[2] += premultiplied(a, p[2]);
      s[3] += a;
    }
  }
}

void storePngSums(const uint64_t* sums, int outWidth, uint64_t area, uint8_t* out) {
  for (size_t i = 0; i < static_cast<size_t>(outWidth) * 4; ++i)
    out[i] = static_cast<uint8_t>((sums[i] + area / 2) / area);
}

void pngReadFile(png_structp png, png_bytep out, size_t n) {
  auto* file = static_cast<FileReader*>(png_get_io_ptr(png));
  if (!file->read(out, n)) png_error(png, file->error() ? "read error" : "unexpected end of file");
}

// The libpng calls; errors jump back here, so everything that owns memory lives in the caller.
int runPngFileDecode(png_structp png, png_infop info, PngFileError* err, FileReader* file, int minWidth, int minHeight,
                     uint64_t maxPixels, std::vector<uint8_t>* row, std::vector<uint64_t>* sums,
                     std::vector<uint8_t>* whole, std::shared_ptr<CGImage>* image) {
  if (setjmp(err->jump)) return -1;
  png_set_read_fn(png, file, pngReadFile);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Cairo, which paints these pictures, takes sides up to 32767.
  if (static_cast<uint64_t>(w) * h > maxPixels || w > 32767 || h > 32767) return -2;
  const int colourType = png_get_color_type(png, info);
  const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  png_set_expand(png);
  png_set_scale_16(png);
  if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) return -3;

  // The largest whole factor that keeps both sides at least the size asked for.
  int factor = 1;
  if (minWidth > 0 || minHeight > 0) {
    const int byWidth = minWidth > 0 ? static_cast<int>(w) / minWidth : static_cast<int>(w);
    const int byHeight = minHeight > 0 ? static_cast<int>(h) / minHeight : static_cast<int>(h);
    factor = std::max(1, std::min(byWidth, byHeight));
  }
  const int outWidth = std::max(1, static_cast<int>(w) / factor), outHeight = std::max(1, static_cast<int>(h) / factor);
  *image = CGImage::createUninitialized(outWidth, outHeight, !alpha);
  CGImage* img = image->get();
  sums->assign(static_cast<size_t>(outWidth) * 4, 0);
  const uint64_t area = static_cast<uint64_t>(factor) * static_cast<uint64_t>(factor);
  if (passes > 1) {
    // An interlaced picture's rows are complete only after its last pass: read it whole.
    whole->resize(static_cast<size_t>(w) * h * 4);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, whole->data() + static_cast<size_t>(y) * w * 4, nullptr);
  } else {
    row->resize(static_cast<size_t>(w) * 4);
  }
  for (png_uint_32 y = 0; y < h; ++y) {
    const uint8_t* source;
    if (passes > 1) {
      source = whole->data() + static_cast<size_t>(y) * w * 4;
    } else {
      png_read_row(png, row->data(), nullptr);
      source = row->data();
    }
    const int oy = static_cast<int>(y) / factor;
    if (oy >= outHeight) continue;  // the rows past the last whole band
    addPngRow(source, outWidth, factor, sums->data());
    if (static_cast<int>(y) % factor == factor - 1) {
      storePngSums(sums->data(), outWidth, area, img->row(oy));
      std::fill(sums->begin(), sums->end(), uint64_t{0});
    }
  }
  // As for a JPEG, the chunks after the last row are not read.
  return 0;
}

DecodedImage decodePNGFile(FileReader* file, int minWidth, int minHeight, uint64_t maxPixels) {
  DecodedImage out;
  PngFileError err{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngFileError, pngFileWarning);
  // Memory the decode could not have is no verdict on the file.
  if (!png) return {nullptr, 0, "out of memory", ENOMEM};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return {nullptr, 0, "out of memory", ENOMEM};
  }
  std::vector<uint8_t> row, whole;
  std::vector<uint64_t> sums;
  std::shared_ptr<CGImage> img;
  int rc = runPngFileDecode(png, info, &err, file, minWidth, minHeight, maxPixels, &row, &sums, &whole, &img);
  png_destroy_read_struct(&png, &info, nullptr);
  if (file->error()) {
    out.readError = file->error();
    out.error = cannotBeRead(out.readError);
  } else if (rc == -1) out.error = std::string("truncated or corrupt PNG data: ") + err.message;
  else if (rc == -2) out.error = "PNG image too large";
  else if (rc == -3) out.error = "PNG pixel layout not handled";
  else out.image = img;
  return out;
}

}  // namespace

namespace {
std::atomic<HeifDecoder>& heifDecoder() {
  static std::atomic<HeifDecoder> decoder{nullptr};
  return decoder;
}
}  // namespace

void setHeifDecoder(HeifDecoder decoder) { heifDecoder().store(decoder); }

DecodedImage decodeImageFile(const std::string& path, int minWidth, int minHeight, uint64_t maxPixels) {
  // A regular file only: a pipe or device named like a picture would hold the decode for ever.
  std::string refused;
  const int fd = openRegularFile(path, &refused);
  if (fd < 0) return {nullptr, 0, refused};
  DecodedImage out = decodeImageFile(fd, minWidth, minHeight, maxPixels);
  ::close(fd);
  return out;
}

DecodedImage decodeImageFile(int fd, int minWidth, int minHeight, uint64_t maxPixels) {
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    const int error = errno;
    return {nullptr, 0, cannotBeOpened(error), error};
  }
  if (fd < 0 || !S_ISREG(st.st_mode)) return {nullptr, 0, "cannot be opened"};
  uint8_t head[64] = {};
  int error = 0;
  const size_t got = readFileAt(fd, head, sizeof head, 0, &error);
  if (!error && static_cast<long long>(got) < std::min<long long>(st.st_size, sizeof head)) error = kReadEndedEarly;
  if (error) return {nullptr, 0, cannotBeRead(error), error};
  minWidth = std::max(0, minWidth);
  minHeight = std::max(0, minHeight);
  DecodedImage out;
  FileReader file(fd, st.st_size);
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    JpegFileSource source{};
    source.file = &file;
    out = decodeJPEG(JpegSource{nullptr, 0, &source}, minWidth, minHeight, maxPixels);
  } else if (got >= 8 && std::memcmp(head, kPngSignature, 8) == 0) {
    out = decodePNGFile(&file, minWidth, minHeight, maxPixels);
  } else if (looksLikeHeif(head, got)) {
    const HeifDecoder heif = heifDecoder().load();
    if (!heif) return {nullptr, 0, "a HEIF picture, which cannot be decoded here"};
    out = heif(fd, minWidth, minHeight, maxPixels);
  } else {
    return {nullptr, 0, got == 0 ? "no image data" : "not a JPEG or PNG image"};
  }
  countDecoded(out.image);
  return out;
}

ImageDecodeCounts imageDecodeCounts() {
  return {gDecodedPictures.load(std::memory_order_relaxed), gDecodedPixels.load(std::memory_order_relaxed)};
}

namespace {
int runJpegEncode(jpeg_compress_struct* cinfo, JpegError* err, const CGImage* image, int quality,
                  const Data* exif, unsigned char** buffer, unsigned long* length) {
  if (setjmp(err->jump)) return -1;
  jpeg_mem_dest(cinfo, buffer, length);
  cinfo->image_width = static_cast<JDIMENSION>(image->width());
  cinfo->image_height = static_cast<JDIMENSION>(image->height());
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  if (exif) jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif->data(), static_cast<unsigned>(exif->size()));
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW rows[8];
    int n = 0;
    for (; n < 8 && cinfo->next_scanline + static_cast<unsigned>(n) < cinfo->image_height; ++n)
      rows[n] = const_cast<uint8_t*>(image->row(static_cast<int>(cinfo->next_scanline) + n));
    jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_compress(cinfo);
  return 0;
}
}  // namespace

Data encodeJPEG(const CGImage& image, double quality, int orientation) {
  if (image.width() <= 0 || image.height() <= 0) return {};
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  Data exif;
  if (orientation != 0) exif = exifOrientationPayload(exifOfOrientation(orientation));
  int q = std::max(1, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
  int rc = runJpegEncode(&cinfo, &err, &image, q, orientation != 0 ? &exif : nullptr, &buffer, &length);
  jpeg_destroy_compress(&cinfo);
  Data out;
  if (rc == 0 && buffer) out.assign(buffer, buffer + length);
  std::free(buffer);
  return out;
}

Data encodePNG(const CGImage& image) {
  if (image.width() <= 0 || image.height() <= 0) return {};
  cairo_surface_t* s = image.createSurface();
  Data out;
  cairo_status_t st = cairo_surface_write_to_png_stream(s, pngWrite, &out);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return {};
  return out;
}

}  // namespace platform
