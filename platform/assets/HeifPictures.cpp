// libheif between HEIF files and the app's header reader and decoder.
#include "platform/assets/HeifPictures.h"

#include "platform/foundation/FileManager.h"
#include "platform/graphics/CGImage.h"

#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace platform {

namespace {

using HeifReadAt = std::function<bool(long long, size_t, uint8_t*)>;

// libheif reads through this: each read is one readFileAt (or a read of memory) at the position
// it keeps, and it never reads past the size it was told. The first read that fails is kept: the
// heifRefusal is then the read's, not the bytes'.
struct HeifSource {
  const HeifReadAt* read;
  long long size;
  long long position = 0;
  bool failed = false;
};

int64_t heifSourcePosition(void* user) { return static_cast<HeifSource*>(user)->position; }

int heifSourceRead(void* data, size_t n, void* user) {
  auto* s = static_cast<HeifSource*>(user);
  if (s->position < 0 || static_cast<long long>(n) > s->size - s->position) return 1;
  if (!(*s->read)(s->position, n, static_cast<uint8_t*>(data))) {
    s->failed = true;
    return 1;
  }
  s->position += static_cast<long long>(n);
  return 0;
}

int heifSourceSeek(int64_t position, void* user) {
  auto* s = static_cast<HeifSource*>(user);
  if (position < 0 || position > s->size) return 1;
  s->position = position;
  return 0;
}

// A file on disk does not grow while it is read: what lies past its size never comes.
heif_reader_grow_status heifSourceWait(int64_t target, void* user) {
  return target <= static_cast<HeifSource*>(user)->size ? heif_reader_grow_status_size_reached
                                                      : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kHeifReader = {1, heifSourcePosition, heifSourceRead, heifSourceSeek, heifSourceWait};

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;
using HeifImage = std::unique_ptr<heif_image, HeifImageFree>;

// A HEIF opened on its primary picture. `why` says what failed: libheif's message, or the read.
struct HeifOpened {
  HeifSource source;
  HeifContext context;
  HeifHandle primary;
  std::string why;
  bool readFailed() const { return source.failed; }
};

// What a failed read or a heifRefusal of libheif says, as a phrase that follows "the file".
std::string heifRefusal(const heif_error& e) {
  std::string message = e.message ? e.message : "";
  if (e.code == heif_error_Memory_allocation_error) return "is a HEIF too large to read (" + message + ")";
  return "is a damaged HEIF (" + message + ")";
}

bool openHeif(HeifOpened& o, const HeifReadAt& read, long long size) {
  o.source = HeifSource{&read, size};
  o.context.reset(heif_context_alloc());
  if (!o.context) {
    o.why = "is a HEIF too large to read (no memory)";
    return false;
  }
  // libheif's own limits on what a file may claim stay as they are.
  heif_error e = heif_context_read_from_reader(o.context.get(), &kHeifReader, &o.source, nullptr);
  if (e.code == heif_error_Ok) {
    heif_image_handle* h = nullptr;
    e = heif_context_get_primary_image_handle(o.context.get(), &h);
    o.primary.reset(h);
    if (e.code == heif_error_Ok && !h) e = {heif_error_Invalid_input, heif_suberror_Unspecified, "no primary image"};
  }
  if (e.code == heif_error_Ok) return true;
  o.why = heifRefusal(e);
  return false;
}

// The Exif item's TIFF block: libheif hands the item whole, a four-byte offset to the TIFF header
// first (mostly 6, past "Exif\0\0").
std::vector<uint8_t> heifExifOf(heif_image_handle* handle, const HeifSource& source) {
  heif_item_id ids[8];
  const int n = heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", ids, 8);
  for (int i = 0; i < n; ++i) {
    const size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
    if (size < 4 || size > kMaxExifBytes + 4) continue;
    std::vector<uint8_t> item(size);
    if (heif_image_handle_get_metadata(handle, ids[i], item.data()).code != heif_error_Ok) {
      if (source.failed) return {};
      continue;
    }
    const uint32_t skip = (uint32_t{item[0]} << 24) | (uint32_t{item[1]} << 16) | (uint32_t{item[2]} << 8) | item[3];
    if (skip > size - 4) continue;
    std::vector<uint8_t> block(item.begin() + 4 + skip, item.end());
    if (readExifBlock(block.data(), block.size())) return block;
  }
  return {};
}

// Whether the file's top-level boxes follow one another to its end. The container says where
// each part lies and nothing marks an end: a copy cut short (one still being written) ends inside
// a box, and is refused as such before any box of it is trusted. False with `readFailed` set when
// a read failed.
bool boxesReachTheEnd(const HeifReadAt& read, long long size, bool* readFailed) {
  long long pos = 0;
  for (int boxes = 0; pos < size; ++boxes) {
    uint8_t head[16];
    if (boxes > 4096 || size - pos < 8) return false;
    if (!read(pos, 8, head)) return !(*readFailed = true);
    unsigned long long length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    if (length == 0) return true;  // the last box, to the end of the file
    if (length == 1) {             // a 64-bit size follows the type
      if (size - pos < 16) return false;
      if (!read(pos + 8, 8, head + 8)) return !(*readFailed = true);
      length = 0;
      for (int k = 8; k < 16; ++k) length = (length << 8) | head[k];
      if (length < 16) return false;
    } else if (length < 8) {
      return false;
    }
    if (length > static_cast<unsigned long long>(size - pos)) return false;
    pos += static_cast<long long>(length);
  }
  return true;
}

std::optional<PictureFile> readHeifHeader(const HeifReadAt& read, long long size, std::string* reason) {
  try {
    bool readFailed = false;
    if (!boxesReachTheEnd(read, size, &readFailed)) {
      *reason = readFailed ? "cannot be read" : "is a truncated HEIF";
      return std::nullopt;
    }
    HeifOpened o;
    if (!openHeif(o, read, size)) {
      *reason = o.readFailed() ? "cannot be read" : o.why;
      return std::nullopt;
    }
    PictureFile out;
    out.kind = PictureFile::Kind::HEIF;
    // The size once its transforms are applied: the decoder hands the picture out so.
    out.width = heif_image_handle_get_width(o.primary.get());
    out.height = heif_image_handle_get_height(o.primary.get());
    if (out.width <= 0 || out.height <= 0) {
      *reason = "is a HEIF without a pixel size";
      return std::nullopt;
    }
    const std::vector<uint8_t> block = heifExifOf(o.primary.get(), o.source);
    if (o.readFailed()) {
      *reason = "cannot be read";
      return std::nullopt;
    }
    if (const auto facts = readExifBlock(block.data(), block.size())) {
      out.dateTimeOriginal = facts->dateTimeOriginal;
      out.exifEncoding = PictureFile::ExifEncoding::HEIFItem;
      out.exifLength = static_cast<long long>(block.size());
    }
    return out;
  } catch (const std::bad_alloc&) {
    *reason = "is a HEIF too large to read (no memory)";
    return std::nullopt;
  } catch (const std::exception& e) {
    *reason = std::string("is a damaged HEIF (") + e.what() + ")";
    return std::nullopt;
  }
}

// The picture to decode for at least `minWidth` x `minHeight`: the smallest of the primary's
// thumbnails that is as large, else the primary itself.
HeifHandle heifPictureFor(heif_image_handle* primary, int minWidth, int minHeight) {
  if (minWidth <= 0 && minHeight <= 0) return nullptr;
  heif_item_id ids[16];
  const int n = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids, 16);
  HeifHandle best;
  for (int i = 0; i < n; ++i) {
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_thumbnail(primary, ids[i], &t).code != heif_error_Ok || !t) continue;
    HeifHandle thumb(t);
    const int w = heif_image_handle_get_width(t), h = heif_image_handle_get_height(t);
    // A thumbnail stands for the picture only when it keeps its proportions.
    const long long pw = heif_image_handle_get_width(primary), ph = heif_image_handle_get_height(primary);
    if (w < minWidth || h < minHeight || std::llabs(static_cast<long long>(w) * ph - static_cast<long long>(h) * pw) > pw + ph)
      continue;
    if (!best || w < heif_image_handle_get_width(best.get())) best = std::move(thumb);
  }
  return best;
}

DecodedImage decodeHeif(int fd, int minWidth, int minHeight, uint64_t maxPixels) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    return {nullptr, 0, cannotBeOpened(error), error};
  }
  int readError = 0;
  const HeifReadAt read = [&](long long at, size_t n, uint8_t* out) {
    int error = 0;
    if (readFileAt(fd, out, n, at, &error) == n) return true;
    readError = error ? error : kReadEndedEarly;
    return false;
  };
  try {
    HeifOpened o;
    if (!openHeif(o, read, st.st_size)) {
      if (o.readFailed()) return {nullptr, 0, cannotBeRead(readError), readError};
      return {nullptr, 0, o.why};
    }
    HeifHandle thumb = heifPictureFor(o.primary.get(), minWidth, minHeight);
    heif_image_handle* handle = thumb ? thumb.get() : o.primary.get();
    const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
    if (w <= 0 || h <= 0) return {nullptr, 0, "a HEIF without a pixel size"};
    // The picture is decoded whole before its crop is applied (and turned): what it holds counts,
    // not only what is shown of it.
    const int storedWidth = heif_image_handle_get_ispe_width(handle);
    const int storedHeight = heif_image_handle_get_ispe_height(handle);
    const uint64_t stored = storedWidth > 0 && storedHeight > 0
                                ? static_cast<uint64_t>(storedWidth) * static_cast<uint64_t>(storedHeight) : 0;
    if (std::max(stored, static_cast<uint64_t>(w) * static_cast<uint64_t>(h)) > maxPixels)
      return {nullptr, 0, "a HEIF larger than may be decoded"};
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    if (options) options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    heif_error e = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                     alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    HeifImage image(decoded);
    if (o.readFailed()) return {nullptr, 0, cannotBeRead(readError), readError};
    if (e.code != heif_error_Ok || !image) {
      if (e.code == heif_error_Memory_allocation_error) return {nullptr, 0, "no memory for the HEIF", ENOMEM};
      return {nullptr, 0, std::string("damaged HEIF data (") + (e.message ? e.message : "") + ")"};
    }
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || iw <= 0 || ih <= 0 || stride < iw * (alpha ? 4 : 3))
      return {nullptr, 0, "damaged HEIF data (no pixels decoded)"};
    const PixelLayout layout = alpha ? pixelLayoutFor(8, 32, kCGImageAlphaLast) : pixelLayoutFor(8, 24, kCGImageAlphaNone);
    CGImageRef out = CGImage::createFromBytes(pixels, iw, ih, static_cast<size_t>(stride), layout);
    if (!out) return {nullptr, 0, "damaged HEIF data (no pixels decoded)"};
    return {out, 0, ""};
  } catch (const std::bad_alloc&) {
    return {nullptr, 0, "no memory for the HEIF", ENOMEM};
  } catch (const std::exception& e) {
    return {nullptr, 0, std::string("damaged HEIF data (") + e.what() + ")"};
  }
}

// Installed while this file is linked in: the photo library is, wherever a picture is listed,
// decoded for the screen or imported.
}  // namespace

namespace {
const bool kHeifInstalled = [] {
  installHeifPictures();
  return true;
}();
}  // namespace

void installHeifPictures() {
  setHeifHeaderReader(&readHeifHeader);
  setHeifDecoder(&decodeHeif);
}

std::vector<uint8_t> heifExifBlock(const HeifReadAt& read, long long size, int* error) {
  try {
    HeifOpened o;
    if (!openHeif(o, read, size)) {
      if (error && o.readFailed()) *error = kReadEndedEarly;
      return {};
    }
    std::vector<uint8_t> block = heifExifOf(o.primary.get(), o.source);
    if (o.readFailed()) {
      if (error) *error = kReadEndedEarly;
      return {};
    }
    return block;
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<uint8_t> heifExifBlockOfFile(int fd, int* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = errno;
    return {};
  }
  int readError = 0;
  const HeifReadAt read = [&](long long at, size_t n, uint8_t* out) {
    int e = 0;
    if (readFileAt(fd, out, n, at, &e) == n) return true;
    readError = e ? e : kReadEndedEarly;
    return false;
  };
  int failed = 0;
  std::vector<uint8_t> block = heifExifBlock(read, st.st_size, &failed);
  if (failed && error) *error = readError ? readError : failed;
  return block;
}

}  // namespace platform
