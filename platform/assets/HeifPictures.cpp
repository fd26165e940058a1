// libheif between HEIF files and the app's header reader and decoder.
#include "platform/assets/HeifPictures.h"

#include "platform/foundation/FileManager.h"
#include "platform/graphics/CGImage.h"

#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

// ---- What the app reads of the container itself ------------------------------------------------
//
// libheif reads the container for everything it hands out. Two things it does not: whether the
// file's top-level boxes reach its end (a copy cut short, one still being written, ends inside a
// box, and nothing else marks an end), and the canvas a grid's own description lays out (libheif
// makes that canvas before it places a tile, at a size nothing ties to the size the file declares
// for the picture: a few kilobytes could ask for gigabytes). One walk of the boxes answers both.
//
// libheif's own limit (heif_context_set_maximum_image_size_limit) is one number for width and
// height alike: it bounds each side, not the pixels, so it cannot hold a picture to a pixel count
// without refusing long panoramas that are within it. The pixel counts are held here instead, and
// libheif keeps its default limit on sides.

uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

constexpr uint32_t fourCC(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) | uint8_t(t[3]);
}

// Bytes the walker reads: the file through its reads, or part of it already in memory.
struct BoxBytes {
  const HeifReadAt* read = nullptr;
  const uint8_t* memory = nullptr;
  uint64_t size = 0;
  // False past the end, or when the file's read failed (then `readFailed` is set).
  bool get(uint64_t at, size_t n, uint8_t* out, bool* readFailed) const {
    if (at > size || n > size - at) return false;
    if (n == 0) return true;
    if (memory) {
      std::memcpy(out, memory + at, n);
      return true;
    }
    if ((*read)(static_cast<long long>(at), n, out)) return true;
    *readFailed = true;
    return false;
  }
};

enum class Walk { Whole, Broken, ReadFailed, Stopped };

// Calls onBox(type, payloadAt, payloadSize) for each box lying in [from, to) of `bytes`, in order,
// until onBox returns false (Stopped). Broken when a box's size is smaller than its own header or
// runs past `to` (the end of the file, or of the box it lies in), when fewer bytes than a box
// header are left over at the end, or past 4096 boxes at one level.
template <class OnBox>
Walk eachBox(const BoxBytes& bytes, uint64_t from, uint64_t to, OnBox onBox) {
  if (from > to || to > bytes.size) return Walk::Broken;
  bool readFailed = false;
  uint64_t pos = from;
  for (int boxes = 0; pos < to; ++boxes) {
    uint8_t head[16];
    if (boxes == 4096 || to - pos < 8) return Walk::Broken;
    if (!bytes.get(pos, 8, head, &readFailed)) return readFailed ? Walk::ReadFailed : Walk::Broken;
    uint64_t length = bigEndian(head, 4);
    uint64_t headSize = 8;
    if (length == 1) {  // a 64-bit size follows the type
      if (to - pos < 16) return Walk::Broken;
      if (!bytes.get(pos + 8, 8, head + 8, &readFailed)) return readFailed ? Walk::ReadFailed : Walk::Broken;
      length = bigEndian(head + 8, 8);
      headSize = 16;
    } else if (length == 0) {  // the last box, to the end of what holds it
      length = to - pos;
    }
    if (length < headSize || length > to - pos) return Walk::Broken;
    if (!onBox(static_cast<uint32_t>(bigEndian(head + 4, 4)), pos + headSize, length - headSize)) return Walk::Stopped;
    pos += length;
  }
  return Walk::Whole;
}

// A bounded reader over one box's payload in memory: every field read past its end leaves `ok`
// false.
struct Fields {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool ok = true;
  uint64_t take(size_t bytes) {
    if (!ok || n - pos < bytes) {
      ok = false;
      return 0;
    }
    const uint64_t v = bigEndian(p + pos, bytes);
    pos += bytes;
    return v;
  }
};

// What the walk found. A grid whose description cannot be found or read counts as too large.
struct HeifBoxes {
  bool readFailed = false;
  bool reachesEnd = false;    // the top-level boxes follow one another to the file's end
  uint64_t gridPixels = 0;    // the largest canvas a grid of the file lays out
};

constexpr uint64_t kUnreadableGrid = UINT64_MAX;

// The largest canvas a grid item described in the metadata box's payload `meta` lays out, in
// pixels; kUnreadableGrid when a grid's description cannot be found or read. Its item list,
// locations and inline data are read here; a description stored in the file is read through
// `read` (a file of `fileSize` bytes).
uint64_t largestGridIn(const std::vector<uint8_t>& meta, const HeifReadAt& read, uint64_t fileSize, bool* readFailed) {
  if (meta.size() < 4) return 0;  // no item of any kind: nothing for libheif to lay out either
  std::vector<uint32_t> grids;
  struct Extent {
    uint64_t offset, length;
  };
  struct Location {
    uint32_t id;
    int method;
    std::vector<Extent> extents;
  };
  std::vector<Location> locations;
  uint64_t idatAt = 0, idatSize = 0;
  const BoxBytes inMemory{nullptr, meta.data(), meta.size()};
  const Walk walk = eachBox(inMemory, 4, meta.size(), [&](uint32_t type, uint64_t at, uint64_t n) {
    const uint8_t* p = meta.data() + at;
    if (type == fourCC("iinf")) {
      Fields f{p, static_cast<size_t>(n)};
      const int version = static_cast<int>(f.take(1));
      f.take(3);
      f.take(version == 0 ? 2 : 4);
      if (!f.ok) return false;
      return eachBox(inMemory, at + f.pos, at + n, [&](uint32_t entry, uint64_t q, uint64_t m) {
        if (entry != fourCC("infe")) return true;
        Fields e{meta.data() + q, static_cast<size_t>(m)};
        const int v = static_cast<int>(e.take(1));
        e.take(3);
        if (v < 2) return e.ok;
        const uint32_t id = static_cast<uint32_t>(e.take(v == 2 ? 2 : 4));
        e.take(2);
        const uint32_t itemType = static_cast<uint32_t>(e.take(4));
        if (e.ok && itemType == fourCC("grid")) grids.push_back(id);
        return e.ok;
      }) == Walk::Whole;
    }
    if (type == fourCC("iloc")) {
      Fields f{p, static_cast<size_t>(n)};
      const int version = static_cast<int>(f.take(1));
      f.take(3);
      const int sizes = static_cast<int>(f.take(1)), more = static_cast<int>(f.take(1));
      const size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
      const size_t indexSize = version == 1 || version == 2 ? (more & 15) : 0;
      for (size_t s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8) return false;
      const uint64_t count = f.take(version < 2 ? 2 : 4);
      for (uint64_t i = 0; f.ok && i < count; ++i) {
        Location l;
        l.id = static_cast<uint32_t>(f.take(version < 2 ? 2 : 4));
        l.method = version == 1 || version == 2 ? static_cast<int>(f.take(2) & 15) : 0;
        f.take(2);
        const uint64_t base = f.take(baseSize);
        const uint64_t extents = f.take(2);
        for (uint64_t k = 0; f.ok && k < extents; ++k) {
          f.take(indexSize);
          const uint64_t offset = f.take(offsetSize), length = f.take(lengthSize);
          // An offset that wraps past 2^64 lies nowhere: the item cannot be read.
          if (offset > UINT64_MAX - base) l.method = -1;
          if (l.extents.size() < 4) l.extents.push_back({base + offset, length});
        }
        if (f.ok) locations.push_back(std::move(l));
      }
      return f.ok;
    }
    if (type == fourCC("idat")) {
      idatAt = at;
      idatSize = n;
    }
    return true;
  });
  if (walk != Walk::Whole) return grids.empty() ? 0 : kUnreadableGrid;
  uint64_t largest = 0;
  for (uint32_t id : grids) {
    auto l = std::find_if(locations.begin(), locations.end(), [&](const Location& x) { return x.id == id; });
    if (l == locations.end() || (l->method != 0 && l->method != 1)) return kUnreadableGrid;
    // The description: version, flags, rows and columns less one, then the canvas's width and
    // height in 16 bits, or 32 where the flags' lowest bit is set. Its extents are read in turn,
    // from the file or from the inline data.
    const BoxBytes source = l->method == 1 ? BoxBytes{nullptr, meta.data() + idatAt, idatSize}
                                           : BoxBytes{&read, nullptr, fileSize};
    std::vector<uint8_t> grid;
    for (const Extent& e : l->extents) {
      if (e.offset > source.size) return kUnreadableGrid;
      const uint64_t rest = source.size - e.offset;
      const uint64_t available = e.length == 0 ? rest : std::min(e.length, rest);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(12 - grid.size(), available));
      const size_t at = grid.size();
      grid.resize(at + take);
      if (!source.get(e.offset, take, grid.data() + at, readFailed)) return *readFailed ? 0 : kUnreadableGrid;
      if (grid.size() == 12) break;
    }
    if (grid.size() < 8) return kUnreadableGrid;
    const bool wide = (grid[1] & 1) != 0;
    if (wide && grid.size() < 12) return kUnreadableGrid;
    const uint64_t w = wide ? bigEndian(grid.data() + 4, 4) : bigEndian(grid.data() + 4, 2);
    const uint64_t h = wide ? bigEndian(grid.data() + 8, 4) : bigEndian(grid.data() + 6, 2);
    largest = std::max(largest, w * h);  // at most 2^64 - 2^33 + 1: no wrap
  }
  return largest;
}

// One walk of the file's top-level boxes; with `grids`, the metadata box (at most 16 MB of it) is
// read and its grids measured.
HeifBoxes walkHeif(const HeifReadAt& read, long long size, bool grids) {
  constexpr uint64_t kMetaLimit = 16ull << 20;
  HeifBoxes out;
  std::vector<uint8_t> meta;
  bool metaTooLarge = false, metaSeen = false;
  const uint64_t fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  const Walk walk = eachBox(BoxBytes{&read, nullptr, fileSize}, 0, fileSize, [&](uint32_t type, uint64_t at, uint64_t n) {
    if (!grids || metaSeen || type != fourCC("meta")) return true;
    metaSeen = true;
    if (n > kMetaLimit) {
      metaTooLarge = true;
      return true;
    }
    meta.resize(static_cast<size_t>(n));
    if (n && !read(static_cast<long long>(at), meta.size(), meta.data())) out.readFailed = true;
    return !out.readFailed;
  });
  out.readFailed = out.readFailed || walk == Walk::ReadFailed;
  out.reachesEnd = walk == Walk::Whole;
  if (out.readFailed || !grids) return out;
  if (metaTooLarge) out.gridPixels = kUnreadableGrid;
  else out.gridPixels = largestGridIn(meta, read, fileSize, &out.readFailed);
  return out;
}

std::optional<PictureFile> readHeifHeader(const HeifReadAt& read, long long size, std::string* reason) {
  try {
    const HeifBoxes boxes = walkHeif(read, size, false);
    if (!boxes.reachesEnd) {
      *reason = boxes.readFailed ? "cannot be read" : "is a truncated HEIF";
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
    const HeifBoxes boxes = walkHeif(read, st.st_size, true);
    if (boxes.readFailed) return {nullptr, 0, cannotBeRead(readError), readError};
    if (boxes.gridPixels > maxPixels) return {nullptr, 0, "a HEIF larger than may be decoded"};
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

}  // namespace

// Installed once, as the program starts, wherever the photo library is linked: the library's link
// options name this symbol (platform/assets/CMakeLists.txt), so every program that links the
// library links this file, whichever of its parts the program calls.
extern "C" const bool vorandel_heif_pictures = [] {
  setHeifHeaderReader(&readHeifHeader);
  setHeifDecoder(&decodeHeif);
  return true;
}();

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
