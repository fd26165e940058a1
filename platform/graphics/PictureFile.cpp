// Reading a picture file's header and end. Every length and offset comes from the file: each is
// checked against what is left before it is used (never by adding to it first, which a 32-bit
// value near 4 GB would wrap), and every walk is bounded by a count.
#include "platform/graphics/PictureFile.h"

#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// The first bytes of a file are read in one go: a camera's header (Exif with its thumbnail)
// fits in them; segments past them are read where they lie.
constexpr size_t kHeadBytes = 64 * 1024;
// More segments or chunks before the pixels than any writer makes: a file that has them is
// refused rather than walked for ever.
constexpr int kMaxSegments = 4096;
// The best compression each kind allows. A Huffman-coded JPEG: every 8 x 8 block of a component
// costs at least one bit (its DC code), so a picture needs at least one byte for 512 pixels. An
// arithmetic-coded one has no such bound: its coder spends far less than a bit on a block like
// the one before it, and a dark or flat scene takes next to nothing. PNG: deflate shrinks at most
// 1032 to 1.
constexpr uint64_t kJPEGPixelsPerByte = 512;
constexpr uint64_t kPNGBytesPerByte = 1032;

// A file's bytes as the readers walk them: its first kHeadBytes held, the rest read where they lie.
// A read that fails (not one that finds the file's end) is remembered: whatever the walk concludes
// after it is not the bytes' verdict.
class FileBytes {
 public:
  FileBytes(const std::string& path, std::string* reason) : FileBytes(openRegularFile(path, reason), true, reason) {}
  // A file already open, left open.
  FileBytes(int fd, bool owned, std::string* reason) : fd_(fd), owned_(owned) {
    struct stat st {};
    if (fd_ < 0) {
      if (!owned_) *reason = "cannot be read";  // else the open said why
      return;
    }
    if (::fstat(fd_, &st) != 0) {
      readError_ = errno;
      *reason = "cannot be read";
      return;
    }
    size_ = st.st_size;
    head_.resize(static_cast<size_t>(std::min<long long>(size_, static_cast<long long>(kHeadBytes))));
    int error = 0;
    const size_t wanted = head_.size();
    head_.resize(readFileAt(fd_, head_.data(), wanted, 0, &error));
    if (error || head_.size() < wanted) readError_ = error ? error : kReadEndedEarly;
    ok_ = true;
  }
  // Bytes already in memory, read by the same rules.
  FileBytes(const uint8_t* bytes, size_t n)
      : fd_(-1), size_(static_cast<long long>(n)), head_(bytes, bytes + n), ok_(true) {}
  ~FileBytes() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool ok() const { return ok_; }
  long long size() const { return size_; }
  // The errno of the first read that failed (kReadEndedEarly for one that ended before the size
  // the descriptor reported); 0 when none did.
  int readError() const { return readError_; }
  // `n` bytes at `offset`; false when they are not all in the file, or a read failed.
  bool read(long long offset, size_t n, uint8_t* out) const {
    if (readError_) return false;
    if (offset < 0 || offset > size_ || static_cast<long long>(n) > size_ - offset) return false;
    if (n == 0) return true;  // a reader's empty part may come with no buffer at all
    if (offset <= static_cast<long long>(head_.size()) && static_cast<long long>(n) <= static_cast<long long>(head_.size()) - offset) {
      std::memcpy(out, head_.data() + offset, n);
      return true;
    }
    if (fd_ < 0) return false;
    int error = 0;
    if (readFileAt(fd_, out, n, offset, &error) == n) return true;
    // The bytes lie within the size the descriptor reported: a read that ends before them met a
    // file that shrank meanwhile, or was cut short.
    readError_ = error ? error : kReadEndedEarly;
    return false;
  }
  bool readByte(long long offset, uint8_t* out) const { return read(offset, 1, out); }

 private:
  int fd_;
  bool owned_ = false;
  long long size_ = 0;
  std::vector<uint8_t> head_;
  bool ok_ = false;
  mutable int readError_ = 0;
};

unsigned be16(const uint8_t* p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool tooManyPixels(const PictureFile& p, std::string* reason) {
  if (static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height) <= kLibraryMaxPixels) return false;
  *reason = "is " + std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels, more than the " +
            std::to_string(kLibraryMaxPixels / 1000000) + " megapixels a picture may have";
  return true;
}

// ---- Exif -------------------------------------------------------------------------------------

bool isExifDate(const std::string& s) {
  static const char shape[] = "dddd:dd:dd dd:dd:dd";
  if (s.size() != sizeof shape - 1) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
  return true;
}

}  // namespace

std::optional<ExifFacts> readExifPayload(const uint8_t* p, size_t size) {
  if (size < 6 || std::memcmp(p, "Exif\0\0", 6) != 0) return std::nullopt;
  return readExifBlock(p + 6, size - 6);
}

// Every directory must fit whole; a tag whose type or count is not one writers use is skipped.
std::optional<ExifFacts> readExifBlock(const uint8_t* t, size_t n) {
  if (n < 8) return std::nullopt;
  ExifFacts out;
  bool le;
  if (t[0] == 'I' && t[1] == 'I') le = true;
  else if (t[0] == 'M' && t[1] == 'M') le = false;
  else return std::nullopt;
  auto fits = [&](size_t offset, size_t length) { return offset <= n && length <= n - offset; };
  auto u16 = [&](size_t o) -> unsigned { return le ? (t[o] | (t[o + 1] << 8)) : ((t[o] << 8) | t[o + 1]); };
  auto u32 = [&](size_t o) -> uint32_t {
    return le ? (t[o] | (t[o + 1] << 8) | (t[o + 2] << 16) | (static_cast<uint32_t>(t[o + 3]) << 24))
              : ((static_cast<uint32_t>(t[o]) << 24) | (t[o + 1] << 16) | (t[o + 2] << 8) | t[o + 3]);
  };
  if (u16(2) != 42) return std::nullopt;
  // A block that names nothing is a stub as much as one without a header: a camera's block after
  // it is the one that counts. It names something when its first directory fits whole and has
  // entries, or links a second one that does (a thumbnail alone).
  auto namesEntries = [&](size_t ifd) { return fits(ifd, 2) && u16(ifd) > 0 && fits(ifd + 2, u16(ifd) * size_t{12}); };
  const size_t ifd0 = u32(4);
  if (!namesEntries(ifd0) && !(fits(ifd0, 6) && u16(ifd0) == 0 && namesEntries(u32(ifd0 + 2)))) return std::nullopt;
  // Walks one directory: `visit(tag, type, count, entry offset)`; the offset of the next one.
  // `ifd` < 4 GB and count < 65536: no sum below wraps in size_t.
  auto walk = [&](size_t ifd, auto&& visit) -> size_t {
    if (!fits(ifd, 2)) return 0;
    const size_t count = u16(ifd);
    if (!fits(ifd + 2, count * 12)) return 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t e = ifd + 2 + i * 12;
      visit(u16(e), u16(e + 2), u32(e + 4), e);
    }
    return fits(ifd + 2 + count * 12, 4) ? u32(ifd + 2 + count * 12) : 0;
  };
  constexpr unsigned kShort = 3, kLong = 4, kIFD = 13;
  size_t exifIFD = 0;
  bool oriented = false;
  const size_t ifd1 = walk(ifd0, [&](unsigned tag, unsigned type, uint32_t count, size_t e) {
    if (tag == 0x0112 && !oriented) {
      // The first orientation tag decides, readable or not.
      oriented = true;
      if (count != 1 || (type != kShort && type != kLong)) return;
      const uint32_t v = type == kShort ? u16(e + 8) : u32(e + 8);
      if (v >= 1 && v <= 8) out.orientation = static_cast<int>(v);
    } else if (tag == 0x8769 && (type == kLong || type == kIFD) && count == 1) {
      exifIFD = u32(e + 8);
    }
  });
  bool dated = false;
  if (exifIFD)
    walk(exifIFD, [&](unsigned tag, unsigned type, uint32_t count, size_t e) {
      // The first capture time decides, readable or not, as for the orientation (and for exiv2).
      if (tag != 0x9003 || dated) return;
      dated = true;
      if (type != 2 || count < 19 || count > 64) return;
      const size_t at = u32(e + 8);
      if (!fits(at, 19)) return;
      std::string date(reinterpret_cast<const char*>(t + at), 19);
      if (isExifDate(date)) out.dateTimeOriginal = date;
    });
  if (ifd1) {
    uint32_t at = 0, length = 0;
    walk(ifd1, [&](unsigned tag, unsigned type, uint32_t count, size_t e) {
      if (count != 1 || (type != kLong && type != kShort)) return;
      const uint32_t v = type == kLong ? u32(e + 8) : u16(e + 8);
      if (tag == 0x0201) at = v;
      else if (tag == 0x0202) length = v;
    });
    if (at && length && fits(at, length)) {
      out.thumbnailOffset = at;
      out.thumbnailLength = length;
    }
  }
  return out;
}

namespace {

// ---- a PNG's Exif -----------------------------------------------------------------------------

// The chunks that may hold a PNG's Exif.
constexpr const char* kExifChunkTypes[] = {"eXIf", "tEXt", "zTXt", "iTXt"};
bool isExifChunk(const uint8_t* type) {
  return std::any_of(std::begin(kExifChunkTypes), std::end(kExifChunkTypes),
                     [&](const char* t) { return std::memcmp(type, t, 4) == 0; });
}

// The length (with its NUL) of a text chunk's keyword when it is one under which exiv2 takes an
// Exif profile: one that starts with "Raw profile type exif" or "Raw profile type APP1" (as
// ImageMagick and exiv2 write them; the older "APP1" one holds a whole APP1 segment's body), as
// exiv2 compares them, and ends at the first NUL; 0 for any other.
constexpr size_t kRawExifKeywordCompared = 21;
bool startsWithRawExifKeyword(const uint8_t* data, size_t n) {
  static const char* const keywords[] = {"Raw profile type exif", "Raw profile type APP1"};
  return n >= kRawExifKeywordCompared && std::any_of(std::begin(keywords), std::end(keywords), [&](const char* k) {
           return std::memcmp(data, k, kRawExifKeywordCompared) == 0;
         });
}
size_t rawExifKeywordLength(const uint8_t* data, size_t n) {
  constexpr size_t kCompared = kRawExifKeywordCompared;
  if (!startsWithRawExifKeyword(data, n)) return 0;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data + kCompared, 0, n - kCompared));
  return nul ? static_cast<size_t>(nul - data) + 1 : 0;
}

// zlib data inflated; false when they are damaged, or come to more than `limit` bytes.
bool inflateAtMost(const uint8_t* p, size_t n, size_t limit, std::vector<uint8_t>* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out->resize(std::min<size_t>(limit, std::max<size_t>(4096, n * 4)));
  z.next_in = const_cast<Bytef*>(p);
  z.avail_in = static_cast<uInt>(n);
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out->size()) {
      if (out->size() == limit) break;
      out->resize(std::min(limit, out->size() * 2));
    }
    z.next_out = out->data() + z.total_out;
    z.avail_out = static_cast<uInt>(out->size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  out->resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The bytes a raw profile's text spells, read as exiv2 reads it, so that the two never disagree
// on what a photo says: the first character is passed over, then the rest of that line (the
// profile's name); NULs, spaces and newlines; the length in decimal digits, and the one character
// after them; then twice that many hex digits, in lower case (any other character between them is
// passed over, a NUL ends the text). Empty when the text is not of that shape, or ends before its
// length.
std::vector<uint8_t> rawProfileBytes(const uint8_t* text, size_t n) {
  size_t i = 1;
  while (i < n && text[i] != '\n') ++i;
  if (++i >= n) return {};
  while (i < n && (text[i] == 0 || text[i] == ' ' || text[i] == '\n')) ++i;
  size_t length = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    length = length * 10 + (text[i] - '0');
    if (length > kMaxExifBytes + 6) return {};
  }
  if (++i >= n || length == 0 || length > (n - i) / 2) return {};
  std::vector<uint8_t> out;
  out.reserve(length);
  int high = -1;
  for (; out.size() < length; ++i) {
    if (i >= n || text[i] == 0) return {};
    const uint8_t c = text[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  return out;
}

// The most a raw profile's text may inflate to: two hex digits a byte of the largest block, a
// newline every 36 bytes, and the lines before them.
constexpr size_t kMaxProfileText = 2 * (kMaxExifBytes + 6) + kMaxExifBytes / 16 + 64;
// The most the text chunks of one PNG may inflate to in all, two of the largest profiles: a chunk
// of 2 KB may inflate to a profile's largest size, and a file of thousands of them would otherwise
// hold its reader for minutes.
constexpr size_t kMaxProfileTextOfAFile = 2 * kMaxProfileText;

// exifBlockOf, inflating at most `*inflateBudget` bytes, and taking what it inflates off it.
std::vector<uint8_t> exifBlockWithin(PictureFile::ExifEncoding encoding, const uint8_t* stored, size_t size,
                                     size_t* inflateBudget) {
  if (encoding == PictureFile::ExifEncoding::Plain) return std::vector<uint8_t>(stored, stored + size);
  // A text chunk: its type, its keyword, then (iTXt) the compression flag and method, a language
  // tag and a translated keyword, or (zTXt) the method alone, and the text.
  if (size < 4) return {};
  const uint8_t* type = stored;
  const uint8_t* data = stored + 4;
  const size_t n = size - 4;
  size_t at = rawExifKeywordLength(data, n);
  if (at == 0) return {};
  bool compressed = false;
  if (std::memcmp(type, "zTXt", 4) == 0) {
    if (at >= n || data[at] != 0) return {};
    compressed = true;
    ++at;
  } else if (std::memcmp(type, "iTXt", 4) == 0) {
    if (n - at < 2 || data[at] > 1 || (data[at] == 1 && data[at + 1] != 0)) return {};
    compressed = data[at] == 1;
    at += 2;
    for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
      const auto* nul = static_cast<const uint8_t*>(std::memchr(data + at, 0, n - at));
      if (!nul) return {};
      at = static_cast<size_t>(nul - data) + 1;
    }
  } else if (std::memcmp(type, "tEXt", 4) != 0) {
    return {};
  }
  std::vector<uint8_t> inflated;
  if (compressed) {
    const size_t limit = std::min(kMaxProfileText, *inflateBudget);
    const bool whole = limit > 0 && inflateAtMost(data + at, n - at, limit, &inflated);
    *inflateBudget -= std::min(*inflateBudget, inflated.size());
    if (!whole) return {};
  }
  std::vector<uint8_t> bytes = compressed ? rawProfileBytes(inflated.data(), inflated.size())
                                          : rawProfileBytes(data + at, n - at);
  // The TIFF block follows the profile's first "Exif\0\0" (a profile without one holds none), as
  // exiv2 takes it.
  static const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (bytes.size() <= 6) return {};
  const auto header = std::search(bytes.begin(), bytes.end() - 1, std::begin(kExifHeader), std::end(kExifHeader));
  if (header == bytes.end() - 1) return {};
  bytes.erase(bytes.begin(), header + 6);
  if (bytes.size() > kMaxExifBytes) return {};
  return bytes;
}

}  // namespace

std::vector<uint8_t> exifBlockOf(PictureFile::ExifEncoding encoding, const uint8_t* stored, size_t size) {
  size_t budget = kMaxProfileText;
  return exifBlockWithin(encoding, stored, size, &budget);
}

namespace {

// ---- JPEG -------------------------------------------------------------------------------------

bool isFrameHeader(unsigned m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// `*scanData` is where the first scan's entropy-coded data starts (after its header); `*leastSize`
// the fewest bytes its pixels can be held in.
std::optional<PictureFile> readJPEG(const FileBytes& file, std::string* reason, long long* scanData, uint64_t* leastSize) {
  PictureFile out;
  out.kind = PictureFile::Kind::JPEG;
  bool frame = false, exif = false, arithmetic = false;
  long long pos = 2;
  for (int segments = 0;; ++segments) {
    if (segments > kMaxSegments) {
      *reason = "has more header segments than a picture has";
      return std::nullopt;
    }
    // A file that ends where a segment ends, or within the marker of the next, was cut there.
    uint8_t b = 0;
    if (!file.readByte(pos, &b) || b != 0xFF) {
      *reason = pos >= file.size() ? "is a truncated JPEG" : "has a damaged JPEG header";
      return std::nullopt;
    }
    // Fill bytes may stand before a marker.
    int fill = 0;
    do {
      if (++fill > 64 || !file.readByte(++pos, &b)) {
        *reason = pos >= file.size() ? "is a truncated JPEG" : "has a damaged JPEG header";
        return std::nullopt;
      }
    } while (b == 0xFF);
    const unsigned marker = b;
    ++pos;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length follows
    if (marker == 0xD9 || marker == 0xD8 || marker == 0x00) {
      *reason = "has a damaged JPEG header";
      return std::nullopt;
    }
    uint8_t lengthBytes[2];
    const unsigned length = file.read(pos, 2, lengthBytes) ? be16(lengthBytes) : 0;
    if (length < 2 || static_cast<long long>(length) > file.size() - pos) {
      *reason = "is a truncated JPEG";
      return std::nullopt;
    }
    if (marker == 0xDA) {
      if (!frame) {
        *reason = "has no JPEG frame header";
        return std::nullopt;
      }
      *scanData = pos + length;
      break;
    }
    if (isFrameHeader(marker)) {
      uint8_t f[6];
      if (frame || length < 8 || !file.read(pos + 2, 6, f)) {
        *reason = "has a damaged JPEG header";
        return std::nullopt;
      }
      // Baseline, extended and progressive, Huffman or arithmetic coded: what the decoder reads.
      if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2 && marker != 0xC9 && marker != 0xCA) {
        *reason = "is a kind of JPEG (lossless or hierarchical) that cannot be shown";
        return std::nullopt;
      }
      arithmetic = marker == 0xC9 || marker == 0xCA;
      out.height = static_cast<int>(be16(f + 1));
      out.width = static_cast<int>(be16(f + 3));
      const unsigned components = f[5];
      if (f[0] != 8 || (components != 1 && components != 3)) {
        *reason = "is a JPEG whose colours cannot be shown (not 8-bit grey or colour)";
        return std::nullopt;
      }
      frame = true;
    } else if (marker == 0xE1 && !exif && length >= 2 + 6) {
      // Only a segment tagged as Exif is read whole (an XMP one may be 64 KB); which of them
      // counts is readExifPayload's to say, as it is for the decoder.
      uint8_t tag[6];
      if (file.read(pos + 2, 6, tag) && std::memcmp(tag, "Exif\0\0", 6) == 0) {
        std::vector<uint8_t> body(length - 2);
        if (!file.read(pos + 2, body.size(), body.data())) {
          *reason = "cannot be read";  // the segment lies inside the file: only a read can fail
          return std::nullopt;
        }
        if (const auto facts = readExifPayload(body.data(), body.size())) {
          // The TIFF block starts after "Exif\0\0".
          out.exifOrientation = facts->orientation;
          out.dateTimeOriginal = facts->dateTimeOriginal;
          if (facts->thumbnailLength) {
            out.thumbnailOffset = pos + 8 + facts->thumbnailOffset;
            out.thumbnailLength = facts->thumbnailLength;
          }
          out.exifOffset = pos + 8;
          out.exifLength = static_cast<long long>(length) - 8;
          exif = true;
        }
      }
    }
    pos += length;
  }
  if (out.width <= 0 || out.height <= 0) {
    *reason = "is a JPEG without a pixel size";
    return std::nullopt;
  }
  if (tooManyPixels(out, reason)) return std::nullopt;
  *leastSize = arithmetic ? 0 : static_cast<uint64_t>(out.width) * static_cast<uint64_t>(out.height) / kJPEGPixelsPerByte;
  return out;
}

// ---- PNG --------------------------------------------------------------------------------------

uint32_t crc32Of(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

int pngBitsPerPixel(unsigned colourType, unsigned depth) {
  auto depthIn = [&](std::initializer_list<unsigned> ok) { return std::find(ok.begin(), ok.end(), depth) != ok.end(); };
  switch (colourType) {
    case 0: return depthIn({1, 2, 4, 8, 16}) ? static_cast<int>(depth) : 0;
    case 2: return depthIn({8, 16}) ? static_cast<int>(depth) * 3 : 0;
    case 3: return depthIn({1, 2, 4, 8}) ? static_cast<int>(depth) : 0;
    case 4: return depthIn({8, 16}) ? static_cast<int>(depth) * 2 : 0;
    case 6: return depthIn({8, 16}) ? static_cast<int>(depth) * 4 : 0;
    default: return 0;
  }
}

// The chunk whose length field lies at `pos` taken as the PNG's Exif when it is whole (its CRC
// agrees) and holds a TIFF block readExifBlock takes: its place and the facts that count for a
// PNG (its capture time; it is shown as stored) go to `out`. False for any other chunk. What it
// inflates is taken off `*inflateBudget`, the file's.
bool takePngExif(const FileBytes& file, long long pos, uint32_t length, PictureFile* out, size_t* inflateBudget) {
  if (length > kMaxExifBytes - 4) return false;  // a text chunk's bytes are its type and data
  uint8_t head[8 + 32];
  const size_t peek = std::min<size_t>(sizeof head, 8 + static_cast<size_t>(length));
  if (!file.read(pos, peek, head) || !isExifChunk(head + 4)) return false;
  const bool plain = std::memcmp(head + 4, "eXIf", 4) == 0;
  // A text chunk is read whole only under the keyword of an Exif profile (an XMP one may be large).
  if (!plain && !startsWithRawExifKeyword(head + 8, peek - 8)) return false;
  std::vector<uint8_t> chunk(4 + static_cast<size_t>(length) + 4);  // type, data, CRC
  if (!file.read(pos + 4, chunk.size(), chunk.data()) || crc32Of(chunk.data(), 4 + length) != be32(chunk.data() + 4 + length))
    return false;
  // The bytes that hold the block: an eXIf chunk's data (after "Exif\0\0", which some writers put
  // before it), or a text chunk's type and data.
  long long at = pos + 4;
  size_t n = 4 + length;
  if (plain) {
    at += 4;
    n -= 4;
    if (n >= 6 && std::memcmp(chunk.data() + 4, "Exif\0\0", 6) == 0) {
      at += 6;
      n -= 6;
    }
  }
  const auto encoding = plain ? PictureFile::ExifEncoding::Plain : PictureFile::ExifEncoding::PNGTextProfile;
  const std::vector<uint8_t> block = exifBlockWithin(encoding, chunk.data() + (at - pos - 4), n, inflateBudget);
  const auto facts = readExifBlock(block.data(), block.size());
  if (!facts) return false;
  out->dateTimeOriginal = facts->dateTimeOriginal;
  out->exifOffset = at;
  out->exifLength = static_cast<long long>(n);
  out->exifEncoding = encoding;
  return true;
}

// Whether `n` bytes may hold a chunk that holds an Exif block: an eXIf chunk's type, or the
// keyword of a text chunk's raw Exif profile (a compressed text chunk keeps its keyword plain).
// Text chunks under other keywords (the dates and comments many tools write after the pixels)
// hold none, so a PNG that has only those is not walked.
bool mayHoldExifChunk(const uint8_t* p, size_t n) {
  static constexpr std::string_view kMarks[] = {"eXIf", "Raw profile type exif", "Raw profile type APP1"};
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [&](std::string_view m) { return ::memmem(p, n, m.data(), m.size()) != nullptr; });
}

// Whether the `n` bytes at `window` (the last bytes before the end chunk at `end`) hold the last
// image data chunk and every chunk after it: an IDAT head from which whole chunks, each with a CRC
// that agrees, follow one another to the end chunk. Then the pixel data end within them.
bool pixelsEndWithin(const uint8_t* tail, size_t n, long long window, long long end) {
  for (size_t from = n; from > 0;) {
    const auto* type = static_cast<const uint8_t*>(::memrchr(tail, 'I', from));
    if (!type) return false;
    from = static_cast<size_t>(type - tail);
    if (from < 4 || from + 4 > n || std::memcmp(type, "IDAT", 4) != 0) continue;
    bool whole = true;
    long long pos = window + static_cast<long long>(from) - 4;
    while (whole && pos < end) {
      if (end - pos < 12) {
        whole = false;
        break;
      }
      const uint8_t* c = tail + (pos - window);
      const long long length = be32(c);
      whole = length <= end - pos - 12 && crc32Of(c + 4, 4 + static_cast<size_t>(length)) == be32(c + 8 + length);
      pos += 12 + length;
    }
    if (whole && pos == end) return true;
  }
  return false;
}

// The PNG's Exif among the chunks after its pixel data (`from` is where the first image data
// chunk ends): of those after the last image data chunk, the first that holds an Exif block
// decides, as exiv2 decides. The chunks are walked forward from the pixel data, one length after
// another, as every PNG reader walks them: a chunk counts only where that chain puts one, never
// bytes inside another chunk's data that look like one (a text chunk, a private chunk, or the last
// image data chunk may hold a whole chunk with its CRC). A chain that breaks before an end chunk
// gives nothing.
//
// The walk reads the chunk heads and passes over their data, a small block at a time, so it
// costs a read per chunk; most pictures are not walked at all. The last kExifTailBytes are read
// once: when they hold no chunk that may hold Exif and the pixel data end within them (most
// pictures: nothing after the pixels but dates and comments), there is nothing to find. They are
// walked when those bytes hold a mark of Exif, or when the pixels end before them (chunks larger
// than they are lie after the pixels, as a large XMP packet after an eXIf chunk, or the pixels are
// one chunk larger than they are: a walk of few steps).
void takePngExifAfterPixels(const FileBytes& file, long long from, PictureFile* out, size_t* inflateBudget) {
  const long long end = file.size() - 12;  // the end chunk of a whole file
  const long long window = std::max(from, end - static_cast<long long>(kExifTailBytes));
  if (end - from < 12) return;
  std::vector<uint8_t> tail(static_cast<size_t>(end - window));
  if (!file.read(window, tail.size(), tail.data())) return;
  if (!mayHoldExifChunk(tail.data(), tail.size()) && (window == from || pixelsEndWithin(tail.data(), tail.size(), window, end)))
    return;
  constexpr size_t kBlock = 4096;
  std::vector<uint8_t> block(kBlock);
  long long blockAt = 0;
  size_t blockLength = 0;
  // The 8 bytes of a chunk's length and type at `pos`.
  auto head = [&](long long pos, uint8_t* c) {
    if (pos >= window && pos <= end - 8) {
      std::memcpy(c, tail.data() + (pos - window), 8);
      return true;
    }
    if (pos < blockAt || pos - blockAt + 8 > static_cast<long long>(blockLength)) {
      blockLength = static_cast<size_t>(std::min<long long>(kBlock, file.size() - pos));
      blockAt = pos;
      if (blockLength < 8 || !file.read(pos, blockLength, block.data())) return false;
    }
    std::memcpy(c, block.data() + (pos - blockAt), 8);
    return true;
  };
  std::vector<std::pair<long long, uint32_t>> found;  // offset and length of each candidate
  // Every step passes at least 12 bytes: the walk ends within the file's size.
  for (long long pos = from;;) {
    uint8_t c[8];
    if (file.size() - pos < 12 || !head(pos, c)) return;
    const uint32_t length = be32(c);
    if (length > 0x7FFFFFFFu || static_cast<long long>(length) + 12 > file.size() - pos) return;
    if (std::memcmp(c + 4, "IEND", 4) == 0) break;
    if (std::memcmp(c + 4, "IDAT", 4) == 0) found.clear();
    else if (isExifChunk(c + 4)) found.emplace_back(pos, length);
    pos += 12 + static_cast<long long>(length);
  }
  for (const auto& [pos, length] : found)
    if (takePngExif(file, pos, length, out, inflateBudget)) return;
}

// `*leastSize` is the fewest bytes its pixels can be held in.
std::optional<PictureFile> readPNG(const FileBytes& file, std::string* reason, uint64_t* leastSize) {
  PictureFile out;
  out.kind = PictureFile::Kind::PNG;
  // The image header: length 13, "IHDR", 13 bytes, its CRC.
  uint8_t h[8 + 25];
  if (!file.read(0, sizeof h, h) || be32(h + 8) != 13 || std::memcmp(h + 12, "IHDR", 4) != 0 ||
      crc32Of(h + 12, 17) != be32(h + 29)) {
    // A PNG signature followed by less than an image header is a file cut short.
    *reason = file.size() < static_cast<long long>(sizeof h) ? "is a truncated PNG" : "has a damaged PNG header";
    return std::nullopt;
  }
  const uint32_t w = be32(h + 16), hgt = be32(h + 20);
  const unsigned depth = h[24], colourType = h[25];
  const int bits = pngBitsPerPixel(colourType, depth);
  if (w == 0 || hgt == 0 || w > 0x7FFFFFFFu || hgt > 0x7FFFFFFFu || bits == 0 || h[26] != 0 || h[27] != 0 || h[28] > 1) {
    *reason = "has a damaged PNG header";
    return std::nullopt;
  }
  // The chunks before the pixels: they must be whole and lead to the image data. The first that
  // holds an Exif block decides, as a JPEG's first Exif segment does.
  long long pos = 33;
  bool exif = false;
  size_t inflateBudget = kMaxProfileTextOfAFile;
  for (int chunks = 0;; ++chunks) {
    uint8_t c[8];
    if (chunks > kMaxSegments || !file.read(pos, 8, c)) {
      // A file that ends where a chunk ends, or within the length and type of the next, was cut
      // there.
      *reason = chunks <= kMaxSegments && file.size() - pos < 8 ? "is a truncated PNG" : "has a damaged PNG header";
      return std::nullopt;
    }
    const uint32_t length = be32(c);
    if (length > 0x7FFFFFFFu || static_cast<long long>(length) + 12 > file.size() - pos) {
      *reason = "is a truncated PNG";
      return std::nullopt;
    }
    if (std::memcmp(c + 4, "IDAT", 4) == 0) {
      if (!exif) takePngExifAfterPixels(file, pos + 12 + static_cast<long long>(length), &out, &inflateBudget);
      break;
    }
    if (std::memcmp(c + 4, "IEND", 4) == 0) {
      *reason = "is a PNG without image data";
      return std::nullopt;
    }
    if (!exif && isExifChunk(c + 4)) exif = takePngExif(file, pos, length, &out, &inflateBudget);
    pos += 12 + static_cast<long long>(length);
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(hgt);
  if (tooManyPixels(out, reason)) return std::nullopt;
  // What the pixels need once inflated: a filter byte and the packed pixels of every row.
  const uint64_t raw = static_cast<uint64_t>(hgt) * (1 + (static_cast<uint64_t>(w) * static_cast<uint64_t>(bits) + 7) / 8);
  *leastSize = raw / kPNGBytesPerByte;
  return out;
}

// Whether a JPEG whose first scan's data start at `scanData` holds its end marker. Entropy-coded
// data never hold the two bytes FF D9 (an FF in them is followed by 00 or a restart marker), nor
// do the tables and scan headers between a progressive picture's scans as encoders write them, so
// those two bytes anywhere after the first scan's start are the picture's end, or lie behind it;
// a file cut short before its end has none there. What follows the end marker is not the
// picture's and is not looked at: the video of a motion photo, a maker's trailer, padding.
//
// Most files end with the marker, or a few bytes after it: their last bytes decide. Otherwise the
// file is searched from its end backwards for the two bytes, a block at a time, down to the
// first scan's data at most: within the first few kilobytes of an appended video (compressed data
// hold the pair every 64 KB or so), after the whole of a trailer that holds none, and over all
// the pixel data of a file cut short, which is refused. Every byte is read at most once.
bool jpegEndsWhole(const FileBytes& file, long long scanData) {
  constexpr long long kBlock = 64 * 1024;
  std::vector<uint8_t> block;
  // Blocks overlap by a byte, so a pair across two of them is found.
  bool last = true;  // the file's last bytes come first, alone
  for (long long hi = file.size(); hi - scanData >= 2; last = false) {
    const long long lo = std::max(scanData, hi - (last ? 12 : kBlock));
    block.resize(static_cast<size_t>(hi - lo));
    if (!file.read(lo, block.size(), block.data())) return false;
    for (size_t n = block.size() - 1; n > 0;) {
      const auto* ff = static_cast<const uint8_t*>(::memrchr(block.data(), 0xFF, n));
      if (!ff) break;
      if (ff[1] == 0xD9) return true;
      n = static_cast<size_t>(ff - block.data());
    }
    hi = lo + 1;
  }
  return false;
}

// A file's last bytes say whether it was written to the end: a PNG's are its end chunk, a JPEG's
// hold its end marker or what follows it (jpegEndsWhole).
bool endsWhole(const FileBytes& file, PictureFile::Kind kind, long long scanData, std::string* reason) {
  uint8_t tail[12];
  if (!file.read(file.size() - 12, 12, tail)) {
    *reason = "is too short to be a picture";
    return false;
  }
  if (kind == PictureFile::Kind::PNG) {
    if (std::memcmp(tail + 4, "IEND", 4) != 0) {
      *reason = "is a truncated PNG";
      return false;
    }
    return true;
  }
  if (jpegEndsWhole(file, scanData)) return true;
  if (!file.readError()) *reason = "is a truncated JPEG";
  return false;
}

std::atomic<HeifHeaderReader>& heifHeaderReader() {
  static std::atomic<HeifHeaderReader> reader{nullptr};
  return reader;
}

std::optional<PictureFile> readPictureOf(const FileBytes& file, std::string* reason) {
  if (file.size() < 16) {
    *reason = "is too short to be a picture";
    return std::nullopt;
  }
  uint8_t head[8];
  if (!file.read(0, 8, head)) {
    *reason = "cannot be read";
    return std::nullopt;
  }
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::optional<PictureFile> out;
  long long scanData = 0;
  uint64_t leastSize = 0;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    out = readJPEG(file, reason, &scanData, &leastSize);
  } else if (std::memcmp(head, kPngSignature, 8) == 0) {
    out = readPNG(file, reason, &leastSize);
  } else if (uint8_t box[64]; file.read(0, std::min<long long>(sizeof box, file.size()), box) &&
                              looksLikeHeif(box, static_cast<size_t>(std::min<long long>(sizeof box, file.size())))) {
    // Its container says where every part lies, and its reader checks each lies within the file:
    // a HEIF has no end of its own to look for.
    const HeifHeaderReader heif = heifHeaderReader().load();
    if (!heif) {
      *reason = "is a HEIF picture, which cannot be read here";
      return std::nullopt;
    }
    out = heif([&](long long at, size_t n, uint8_t* to) { return file.read(at, n, to); }, file.size(), reason);
    if (out && tooManyPixels(*out, reason)) return std::nullopt;
    return out;
  } else {
    *reason = "is not a JPEG, PNG or HEIF picture";
  }
  // A copy cut short (one still being written) is too small for its pixels as well: it is named
  // for the cut. Only a whole file is measured against what it claims.
  if (!out || !endsWhole(file, out->kind, scanData, reason)) return std::nullopt;
  if (leastSize > static_cast<uint64_t>(file.size())) {
    *reason = "claims more pixels than its size can hold";
    return std::nullopt;
  }
  return out;
}

// A read that failed decides over whatever the walk concluded after it.
std::optional<PictureFile> readPicture(const FileBytes& file, std::string* reason, int* readError) {
  auto out = file.ok() ? readPictureOf(file, reason) : std::nullopt;
  if (readError) *readError = file.readError();
  if (!file.readError()) return out;
  *reason = cannotBeRead(file.readError());
  return std::nullopt;
}

// What a file that is no regular file is, for the person reading the log.
const char* kindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "a special file";
}

std::string notAPictureFile(mode_t mode, bool link) {
  return std::string(link ? "is a link to " : "is ") + kindOfFile(mode) + ", not a picture file";
}

}  // namespace

bool isRegularFile(const std::string& path, std::string* reason, int* error) {
  std::string ignored;
  int ignoredError = 0;
  if (!reason) reason = &ignored;
  if (!error) error = &ignoredError;
  *error = 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    *error = errno;
    *reason = cannotBeOpened(*error);
    return false;
  }
  const bool link = S_ISLNK(st.st_mode);
  if (link && ::stat(path.c_str(), &st) != 0) {
    *error = errno;
    *reason = *error == ENOENT ? "is a link that leads nowhere" : cannotBeOpened(*error);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  *reason = notAPictureFile(st.st_mode, link);
  return false;
}

int openRegularFile(const std::string& path, std::string* reason, int* error) {
  std::string ignored;
  int ignoredError = 0;
  if (!reason) reason = &ignored;
  if (!error) error = &ignoredError;
  if (!isRegularFile(path, reason, error)) return -1;
  // It may have been replaced since it was looked at: the open must not wait on a pipe, nor make
  // a terminal this process's own, and what it opened is looked at again.
  const int refused = FileReadWatch::refusesOpen(path);
  const int fd = refused ? (errno = refused, -1) : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    *reason = cannotBeOpened(*error);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    *reason = cannotBeOpened(*error);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *reason = notAPictureFile(st.st_mode, false);
    return -1;
  }
  return fd;
}

bool looksLikeHeif(const uint8_t* head, size_t n) {
  // The type box comes first: its size, "ftyp", the major brand, a version, compatible brands.
  if (n < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  const size_t box = std::min<size_t>(n, be32(head));
  static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "mif1"};
  auto isHeifBrand = [&](const uint8_t* b) {
    return std::any_of(std::begin(kBrands), std::end(kBrands), [&](std::string_view k) { return std::memcmp(b, k.data(), 4) == 0; });
  };
  if (isHeifBrand(head + 8)) return true;
  for (size_t at = 16; at + 4 <= box; at += 4)
    if (isHeifBrand(head + at)) return true;
  return false;
}

void setHeifHeaderReader(HeifHeaderReader reader) { heifHeaderReader().store(reader); }

std::optional<PictureFile> readPictureFile(const std::string& path, std::string* reason, int* readError) {
  std::string ignored;
  if (!reason) reason = &ignored;
  FileBytes file(path, reason);
  return readPicture(file, reason, readError);
}

std::optional<PictureFile> readPictureFile(int fd, std::string* reason, int* readError) {
  std::string ignored;
  if (!reason) reason = &ignored;
  FileBytes file(fd, false, reason);
  return readPicture(file, reason, readError);
}

std::optional<PictureFile> readPictureBytes(const uint8_t* bytes, size_t size, std::string* reason) {
  std::string ignored;
  return readPicture(FileBytes(bytes, size), reason ? reason : &ignored, nullptr);
}

namespace {
// Exif 1..8 as UIImageOrientation: up, up mirrored, down, down mirrored, left mirrored, right,
// right mirrored, left.
constexpr int kOrientationOfExif[9] = {0, 0, 4, 1, 5, 6, 3, 7, 2};
}  // namespace

int orientationOfExif(int exifOrientation) {
  return exifOrientation >= 1 && exifOrientation <= 8 ? kOrientationOfExif[exifOrientation] : 0;
}

int exifOfOrientation(int orientation) {
  for (int exif = 1; exif <= 8; ++exif)
    if (kOrientationOfExif[exif] == orientation) return exif;
  return 1;
}

}  // namespace platform
