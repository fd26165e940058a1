// HEIF files between the app's header reader and decoder: the container read here, the pictures
// decoded by libheif.
#include "platform/assets/HeifPictures.h"

#include "platform/foundation/FileManager.h"
#include "platform/graphics/CGImage.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace platform {

namespace {

using HeifReadAt = std::function<bool(long long, size_t, uint8_t*)>;

uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

constexpr uint32_t fourCC(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) | uint8_t(t[3]);
}

// ---- The container ------------------------------------------------------------------------------
//
// What the app needs of a HEIF without decoding it is in its metadata box: the primary picture, its
// size and transforms, where its Exif item lies. libheif would hand that out only once it has read
// every item of the file (the pictures' coded data, megabytes of a phone's photo), so the box is
// read here, as libheif reads it: the same items, locations, properties and references, the same
// limits (item, extent and side counts) and the same rounding of the size a crop leaves.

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

// A box's header at `pos` of what lies in [pos, to): its payload's place and size. Broken when its
// size is smaller than its own header or runs past `to`, or fewer bytes than a header are left.
struct BoxHead {
  uint32_t type = 0;
  uint64_t payload = 0, size = 0;
};
Walk boxAt(const BoxBytes& bytes, uint64_t pos, uint64_t to, BoxHead* box) {
  bool readFailed = false;
  uint8_t head[16];
  if (to - pos < 8) return Walk::Broken;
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
  *box = BoxHead{static_cast<uint32_t>(bigEndian(head + 4, 4)), pos + headSize, length - headSize};
  return Walk::Whole;
}

// Calls onBox(type, payloadAt, payloadSize) for each box lying in [from, to) of `bytes`, in order,
// until onBox returns false (Stopped). Broken when a box does not fit (boxAt), or past 4096 boxes
// at one level.
template <class OnBox>
Walk eachBox(const BoxBytes& bytes, uint64_t from, uint64_t to, OnBox onBox) {
  if (from > to || to > bytes.size) return Walk::Broken;
  uint64_t pos = from;
  for (int boxes = 0; pos < to; ++boxes) {
    if (boxes == 4096) return Walk::Broken;
    BoxHead box;
    if (const Walk w = boxAt(bytes, pos, to, &box); w != Walk::Whole) return w;
    if (!onBox(box.type, box.payload, box.size)) return Walk::Stopped;
    pos = box.payload + box.size;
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

struct Extent {
  uint64_t offset, length;
};

struct Item {
  uint32_t type = 0;
  bool hidden = false;
  bool located = false;
  int method = 0;  // where its extents lie: 0 the file, 1 the inline data; -1 nowhere that can be read
  std::vector<Extent> extents;
  std::vector<uint16_t> properties;  // in the order they are associated, numbered from 1
};

struct Property {
  uint32_t type;
  uint64_t at, size;  // its payload within the metadata box's
};

struct Reference {
  uint32_t type, from;
  std::vector<uint32_t> to;
};

// libheif's limits on what a metadata box may list (heif_limits.h): more refuses the file.
constexpr uint64_t kMaxItems = 20000;
constexpr uint64_t kMaxExtentsPerItem = 32;
constexpr int64_t kMaxSide = 32768;
// The metadata box is read whole: a phone's is a few kilobytes, one of a thousand tiles a few
// hundred.
constexpr uint64_t kMetaLimit = 16ull << 20;

struct HeifContainer {
  std::vector<uint8_t> meta;  // the metadata box's payload, its version and flags first
  bool hasPrimary = false;
  uint32_t primary = 0;
  std::map<uint32_t, Item> items;
  std::vector<Property> properties;
  std::vector<Reference> references;
  uint64_t idatAt = 0, idatSize = 0;
  // Where the boxes that follow one another from the file's start end: what lies after is no part
  // of the picture.
  uint64_t boxesEnd = 0;

  const Property* property(uint16_t index) const {
    return index >= 1 && index <= properties.size() ? &properties[index - 1] : nullptr;
  }
  const Item* item(uint32_t id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
  }
  // The items `from` refers to by references of `type`, in order.
  std::vector<uint32_t> referred(uint32_t from, uint32_t type) const {
    std::vector<uint32_t> out;
    for (const Reference& r : references)
      if (r.from == from && r.type == type) out.insert(out.end(), r.to.begin(), r.to.end());
    return out;
  }
};

enum class Read { Whole, ReadFailed, Truncated, Damaged, TooLarge };

struct ContainerRead {
  Read outcome = Read::Whole;
  std::string why;  // of a damaged or too large file, as a phrase after "the file"
};

ContainerRead damaged(const std::string& what) { return {Read::Damaged, "is a damaged HEIF (" + what + ")"}; }
ContainerRead tooLarge(const std::string& what) { return {Read::TooLarge, "is a HEIF too large to read (" + what + ")"}; }

// The item list, locations, properties, references and inline data of the metadata box's payload.
ContainerRead parseMeta(HeifContainer& c) {
  const std::vector<uint8_t>& meta = c.meta;
  const BoxBytes inMemory{nullptr, meta.data(), meta.size()};
  ContainerRead result;
  bool hdlr = false, iinf = false, iloc = false, iprp = false, iref = false;
  auto fail = [&](ContainerRead r) {
    result = std::move(r);
    return false;
  };
  const Walk walk = eachBox(inMemory, 4, meta.size(), [&](uint32_t type, uint64_t at, uint64_t n) {
    const uint8_t* p = meta.data() + at;
    Fields f{p, static_cast<size_t>(n)};
    if (type == fourCC("hdlr") && !hdlr) {
      hdlr = true;
      f.take(8);
      if (f.take(4) != fourCC("pict")) return fail(damaged("it holds no picture"));
      return f.ok || fail(damaged("its handler box is cut short"));
    }
    if (type == fourCC("pitm") && !c.hasPrimary) {
      const int version = static_cast<int>(f.take(1));
      f.take(3);
      c.primary = static_cast<uint32_t>(f.take(version == 0 ? 2 : 4));
      c.hasPrimary = f.ok;
      return f.ok || fail(damaged("its primary item box is cut short"));
    }
    if (type == fourCC("iinf") && !iinf) {
      iinf = true;
      const int version = static_cast<int>(f.take(1));
      f.take(3);
      f.take(version == 0 ? 2 : 4);
      if (!f.ok) return fail(damaged("its item list is cut short"));
      return eachBox(inMemory, at + f.pos, at + n, [&](uint32_t entry, uint64_t q, uint64_t m) {
        if (entry != fourCC("infe")) return true;
        Fields e{meta.data() + q, static_cast<size_t>(m)};
        const int v = static_cast<int>(e.take(1));
        const uint32_t flags = static_cast<uint32_t>(e.take(3));
        if (v < 2) return e.ok;  // no item type: no picture, nothing the app reads
        const uint32_t id = static_cast<uint32_t>(e.take(v == 2 ? 2 : 4));
        e.take(2);
        const uint32_t itemType = static_cast<uint32_t>(e.take(4));
        if (!e.ok) return false;
        Item& item = c.items[id];
        item.type = itemType;
        item.hidden = (flags & 1) != 0;
        return true;
      }) == Walk::Whole || fail(damaged("an entry of its item list does not fit"));
    }
    if (type == fourCC("iloc") && !iloc) {
      iloc = true;
      const int version = static_cast<int>(f.take(1));
      f.take(3);
      if (version > 2) return fail(damaged("its item locations are of a version not read here"));
      const int sizes = static_cast<int>(f.take(1)), more = static_cast<int>(f.take(1));
      const size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
      const size_t indexSize = version == 1 || version == 2 ? (more & 15) : 0;
      for (size_t s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8) return fail(damaged("its item locations have fields of no size allowed"));
      const uint64_t count = f.take(version < 2 ? 2 : 4);
      if (count > kMaxItems) return fail(tooLarge("it locates more than 20000 items"));
      for (uint64_t i = 0; f.ok && i < count; ++i) {
        const uint32_t id = static_cast<uint32_t>(f.take(version < 2 ? 2 : 4));
        const int method = version == 1 || version == 2 ? static_cast<int>(f.take(2) & 15) : 0;
        f.take(2);
        const uint64_t base = f.take(baseSize);
        const uint64_t extents = f.take(2);
        if (extents > kMaxExtentsPerItem) return fail(tooLarge("an item lies in more than 32 pieces"));
        Item located;
        located.method = method == 0 || method == 1 ? method : -1;
        for (uint64_t k = 0; f.ok && k < extents; ++k) {
          if (version == 1 || version == 2) f.take(indexSize);
          const uint64_t offset = f.take(offsetSize), length = f.take(lengthSize);
          // An offset that wraps past 2^64 lies nowhere: the item cannot be read.
          if (offset > UINT64_MAX - base) located.method = -1;
          else located.extents.push_back({base + offset, length});
        }
        if (!f.ok) break;
        Item& item = c.items[id];
        if (item.located) continue;  // libheif reads the first location given
        item.located = true;
        item.method = located.method;
        item.extents = std::move(located.extents);
      }
      return f.ok || fail(damaged("its item locations are cut short"));
    }
    if (type == fourCC("iref") && !iref) {
      iref = true;
      const int version = static_cast<int>(f.take(1));
      f.take(3);
      if (!f.ok) return fail(damaged("its references are cut short"));
      const size_t idSize = version == 0 ? 2 : 4;
      return eachBox(inMemory, at + 4, at + n, [&](uint32_t refType, uint64_t q, uint64_t m) {
        Fields r{meta.data() + q, static_cast<size_t>(m)};
        Reference ref{refType, static_cast<uint32_t>(r.take(idSize)), {}};
        const uint64_t count = r.take(2);
        for (uint64_t k = 0; r.ok && k < count; ++k) ref.to.push_back(static_cast<uint32_t>(r.take(idSize)));
        if (!r.ok) return false;
        c.references.push_back(std::move(ref));
        return true;
      }) == Walk::Whole || fail(damaged("a reference does not fit"));
    }
    if (type == fourCC("iprp") && !iprp) {
      iprp = true;
      bool ipco = false, ipma = false;
      return eachBox(inMemory, at, at + n, [&](uint32_t part, uint64_t q, uint64_t m) {
        if (part == fourCC("ipco") && !ipco) {
          ipco = true;
          return eachBox(inMemory, q, q + m, [&](uint32_t property, uint64_t pa, uint64_t pn) {
            c.properties.push_back({property, pa, pn});
            return true;
          }) == Walk::Whole;
        }
        if (part == fourCC("ipma") && !ipma) {
          ipma = true;
          Fields a{meta.data() + q, static_cast<size_t>(m)};
          const int version = static_cast<int>(a.take(1));
          const uint32_t flags = static_cast<uint32_t>(a.take(3));
          const uint64_t entries = a.take(4);
          for (uint64_t k = 0; a.ok && k < entries; ++k) {
            const uint32_t id = static_cast<uint32_t>(a.take(version < 1 ? 2 : 4));
            const uint64_t count = a.take(1);
            std::vector<uint16_t> associated;
            for (uint64_t j = 0; a.ok && j < count; ++j)
              associated.push_back(static_cast<uint16_t>((flags & 1) ? a.take(2) & 0x7FFF : a.take(1) & 0x7F));
            if (!a.ok) break;
            Item& item = c.items[id];
            if (item.properties.empty()) item.properties = std::move(associated);
          }
          return a.ok;
        }
        return true;
      }) == Walk::Whole || fail(damaged("its item properties do not fit"));
    }
    if (type == fourCC("idat") && c.idatSize == 0) {
      c.idatAt = at;
      c.idatSize = n;
    }
    return true;
  });
  if (result.outcome != Read::Whole) return result;
  if (walk != Walk::Whole) return damaged("a box of its metadata does not fit");
  if (!c.hasPrimary) return damaged("it names no primary picture");
  if (!iinf) return damaged("it has no item list");
  if (!iloc) return damaged("it has no item locations");
  if (!iprp) return damaged("it has no item properties");
  return {};
}

// The file's boxes, its metadata box read and its items' places checked. A copy cut short ends
// inside a box: its metadata box, or the data of an item, lies past the last whole box.
ContainerRead readContainer(const HeifReadAt& read, long long size, HeifContainer& c) {
  const uint64_t fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  const BoxBytes file{&read, nullptr, fileSize};
  BoxHead meta;
  bool metaFound = false;
  uint64_t pos = 0;
  for (int boxes = 0; pos < fileSize; ++boxes) {
    if (boxes == 4096) return damaged("it has more than 4096 boxes");
    BoxHead box;
    const Walk w = boxAt(file, pos, fileSize, &box);
    if (w == Walk::ReadFailed) return {Read::ReadFailed, "cannot be read"};
    // What does not make a box of its own ends the file's boxes: a trailer, or a box cut short.
    if (w != Walk::Whole) break;
    if (box.type == fourCC("meta")) {
      // libheif reads another than the first: what is measured would not be what is decoded.
      if (metaFound) return damaged("it has two metadata boxes");
      metaFound = true;
      meta = box;
    }
    pos = box.payload + box.size;
  }
  c.boxesEnd = pos;
  if (!metaFound) return pos < fileSize ? ContainerRead{Read::Truncated, "is a truncated HEIF"} : damaged("it has no metadata box");
  if (meta.size > kMetaLimit) return tooLarge("its metadata box is larger than 16 MB");
  if (meta.size < 4) return damaged("its metadata box is empty");
  c.meta.resize(static_cast<size_t>(meta.size));
  if (!read(static_cast<long long>(meta.payload), c.meta.size(), c.meta.data())) return {Read::ReadFailed, "cannot be read"};
  if (ContainerRead parsed = parseMeta(c); parsed.outcome != Read::Whole) return parsed;
  // libheif reads every item whole as it opens the file: one whose bytes lie past the file's boxes
  // is of a copy cut short.
  for (const auto& [id, item] : c.items) {
    if (item.method != 0) continue;
    for (const Extent& e : item.extents)
      if (e.offset > c.boxesEnd || e.length > c.boxesEnd - e.offset) return {Read::Truncated, "is a truncated HEIF"};
  }
  return {};
}

// Where an item's extents point: the metadata box's inline data (construction method 1) or the file.
BoxBytes itemSource(const HeifContainer& c, const Item& item, const HeifReadAt& read, uint64_t fileSize) {
  return item.method == 1 ? BoxBytes{nullptr, c.meta.data() + c.idatAt, c.idatSize} : BoxBytes{&read, nullptr, fileSize};
}

// The bytes of an item, as libheif reads them: its pieces in order, from the file or the inline
// data. False when they cannot be had (past what holds them, or more than `limit`); `readFailed`
// set when a read of the file failed.
bool itemBytes(const HeifContainer& c, const Item& item, const HeifReadAt& read, uint64_t fileSize, size_t limit,
               std::vector<uint8_t>* out, bool* readFailed) {
  if (!item.located || item.method < 0) return false;
  const BoxBytes source = itemSource(c, item, read, fileSize);
  out->clear();
  for (const Extent& e : item.extents) {
    if (e.length > limit - std::min<uint64_t>(limit, out->size())) return false;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(e.length));
    if (!source.get(e.offset, static_cast<size_t>(e.length), out->data() + at, readFailed)) return false;
  }
  return true;
}

// The leading bytes of an item (a grid's or an overlay's description), at most `n`.
bool itemHead(const HeifContainer& c, const Item& item, const HeifReadAt& read, uint64_t fileSize, size_t n,
              std::vector<uint8_t>* out, bool* readFailed) {
  if (!item.located || item.method < 0) return false;
  const BoxBytes source = itemSource(c, item, read, fileSize);
  out->clear();
  for (const Extent& e : item.extents) {
    if (out->size() == n) break;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - out->size(), e.length));
    const size_t at = out->size();
    out->resize(at + take);
    if (!source.get(e.offset, take, out->data() + at, readFailed)) return false;
  }
  return true;
}

bool isPictureItem(uint32_t type) {
  for (uint32_t t : {fourCC("hvc1"), fourCC("grid"), fourCC("iden"), fourCC("iovl"), fourCC("av01"), fourCC("vvc1")})
    if (type == t) return true;
  return false;
}

// A clean aperture's side, n / d rounded half up, as libheif rounds it.
int64_t roundedSide(uint32_t n, uint32_t d) { return (static_cast<int64_t>(n) + d / 2) / d; }

// What an item's properties say of its size, as libheif works it out: its ispe, then in the order
// of its properties after the ispe a clean aperture's rounded size, a turn by 90 or 270 degrees
// swapping the sides. A crop libheif refuses (a denominator of 0, a term past 2^31 - 1) is refused
// here before libheif sees it.
struct ItemSize {
  bool declared = false;         // it has an ispe
  int64_t storedWidth = 0, storedHeight = 0;  // the ispe
  int64_t width = 0, height = 0;              // once its crop and turn are applied
  bool badCrop = false;          // a crop libheif refuses
};

ItemSize sizeOf(const HeifContainer& c, const Item& item) {
  ItemSize s;
  for (uint16_t index : item.properties) {
    const Property* p = c.property(index);
    if (!p) continue;
    Fields f{c.meta.data() + p->at, static_cast<size_t>(p->size)};
    if (p->type == fourCC("ispe")) {
      f.take(4);
      const int64_t w = static_cast<int64_t>(f.take(4)), h = static_cast<int64_t>(f.take(4));
      if (!f.ok) continue;
      s.declared = true;
      s.storedWidth = s.width = w;
      s.storedHeight = s.height = h;
    } else if (s.declared && p->type == fourCC("clap")) {
      uint32_t v[8];
      for (uint32_t& x : v) x = static_cast<uint32_t>(f.take(4));
      if (!f.ok) continue;
      // Sizes and denominators past 2^31 - 1, and denominators of 0, are refused by libheif as it
      // reads the box.
      for (int k : {0, 1, 2, 3, 5, 7})
        if (v[k] > INT32_MAX) s.badCrop = true;
      for (int k : {1, 3, 5, 7})
        if (v[k] == 0) s.badCrop = true;
      if (s.badCrop) continue;
      s.width = roundedSide(v[0], v[1]);
      s.height = roundedSide(v[2], v[3]);
    } else if (s.declared && p->type == fourCC("irot")) {
      const uint64_t angle = f.take(1) & 3;
      if (f.ok && (angle == 1 || angle == 3)) std::swap(s.width, s.height);
    }
  }
  return s;
}

// ---- Exif -----------------------------------------------------------------------------------------

void muteExiv2Log() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Whether exiv2 reads an Exif block (a TIFF header and a directory with anything in it) of `n`
// bytes at `tiff`.
bool exiv2Reads(const uint8_t* tiff, size_t n) {
  try {
    muteExiv2Log();
    Exiv2::ExifData exif;
    if (n > UINT32_MAX) return false;
    return Exiv2::ExifParser::decode(exif, tiff, static_cast<uint32_t>(n)) != Exiv2::invalidByteOrder && !exif.empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool isTiffHeader(const uint8_t* p) {
  return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) || (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

// The TIFF block of an Exif item: after the offset the item starts with, as the format has it;
// else, as exiv2's own reader of these files finds it, from the first TIFF header in the item.
std::vector<uint8_t> tiffBlockOfItem(const std::vector<uint8_t>& item) {
  std::vector<size_t> starts;
  if (item.size() >= 4)
    if (const uint64_t skip = bigEndian(item.data(), 4); skip <= item.size() - 4) starts.push_back(static_cast<size_t>(4 + skip));
  for (size_t at = 0; at + 4 <= item.size(); ++at)
    if (isTiffHeader(item.data() + at)) {
      starts.push_back(at);
      break;
    }
  for (size_t start : starts)
    if (start < item.size() && exiv2Reads(item.data() + start, item.size() - start))
      return std::vector<uint8_t>(item.begin() + static_cast<long>(start), item.end());
  return {};
}

// The Exif of the primary picture of a file whose container was read whole: the first of its Exif
// items (by their numbers, as libheif lists them) that holds a block exiv2 reads.
HeifExif exifOf(const HeifContainer& c, const HeifReadAt& read, uint64_t fileSize) {
  HeifExif out;
  for (const auto& [id, item] : c.items) {
    if (item.type != fourCC("Exif")) continue;
    const std::vector<uint32_t> described = c.referred(id, fourCC("cdsc"));
    if (std::find(described.begin(), described.end(), c.primary) == described.end()) continue;
    std::vector<uint8_t> bytes;
    bool readFailed = false;
    // An Exif block is read from at most kMaxExifBytes, as a PNG's: with room for what precedes
    // the TIFF header in the item.
    if (!itemBytes(c, item, read, fileSize, kMaxExifBytes + 64, &bytes, &readFailed)) {
      if (readFailed) {
        out.readError = kReadEndedEarly;
        return out;
      }
      out.unreadable = true;
      continue;
    }
    if (bytes.empty()) continue;
    std::vector<uint8_t> block = tiffBlockOfItem(bytes);
    if (block.empty()) {
      out.unreadable = true;
      continue;
    }
    out.block = std::move(block);
    out.unreadable = false;
    return out;
  }
  return out;
}

// ---- The header reader ------------------------------------------------------------------------------

std::optional<PictureFile> readHeifHeader(const HeifReadAt& read, long long size, std::string* reason) {
  try {
    HeifContainer c;
    const ContainerRead container = readContainer(read, size, c);
    if (container.outcome != Read::Whole) {
      *reason = container.why;
      return std::nullopt;
    }
    const Item* primary = c.item(c.primary);
    if (!primary || !isPictureItem(primary->type) || primary->hidden) {
      *reason = "is a damaged HEIF (its primary item is no picture)";
      return std::nullopt;
    }
    for (const auto& [id, item] : c.items) {
      if (!isPictureItem(item.type)) continue;
      const ItemSize s = sizeOf(c, item);
      if (s.badCrop) {
        *reason = "is a damaged HEIF (a crop of no size)";
        return std::nullopt;
      }
      if (s.storedWidth > kMaxSide || s.storedHeight > kMaxSide) {
        *reason = "is a HEIF too large to read (a picture of " + std::to_string(s.storedWidth) + " x " +
                  std::to_string(s.storedHeight) + " pixels)";
        return std::nullopt;
      }
    }
    const ItemSize shown = sizeOf(c, *primary);
    PictureFile out;
    out.kind = PictureFile::Kind::HEIF;
    // The size once its transforms are applied: the decoder hands the picture out so.
    out.width = static_cast<int>(std::clamp<int64_t>(shown.width, 0, INT32_MAX));
    out.height = static_cast<int>(std::clamp<int64_t>(shown.height, 0, INT32_MAX));
    if (out.width <= 0 || out.height <= 0) {
      *reason = "is a HEIF without a pixel size";
      return std::nullopt;
    }
    const HeifExif exif = exifOf(c, read, static_cast<uint64_t>(size));
    if (exif.readError) {
      *reason = "cannot be read";
      return std::nullopt;
    }
    if (!exif.block.empty()) {
      if (const auto facts = readExifBlock(exif.block.data(), exif.block.size())) out.dateTimeOriginal = facts->dateTimeOriginal;
      out.exifEncoding = PictureFile::ExifEncoding::HEIFItem;
      out.exifLength = static_cast<long long>(exif.block.size());
    }
    return out;
  } catch (const std::bad_alloc&) {
    *reason = "is a HEIF too large to read (no memory)";
    return std::nullopt;
  }
}

// ---- The decoder ----------------------------------------------------------------------------------

// libheif reads through this: each read is one readFileAt (or a read of memory) at the position
// it keeps, and it never reads past the size it was told. The first read that fails is kept: the
// refusal is then the read's, not the bytes'.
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

// The item types this libheif (1.15) keeps a picture for, the only ones a derived picture may be
// made of.
bool isLaidOutByLibheif(uint32_t type) {
  for (uint32_t t : {fourCC("hvc1"), fourCC("av01"), fourCC("grid"), fourCC("iden"), fourCC("iovl")})
    if (type == t) return true;
  return false;
}

// Whether an auxiliary item is an alpha plane (its auxC type), the one kind libheif decodes with
// the picture it belongs to.
bool isAlphaPlane(const HeifContainer& c, const Item& item) {
  for (uint16_t index : item.properties) {
    const Property* p = c.property(index);
    if (!p || p->type != fourCC("auxC") || p->size < 5) continue;
    const char* urn = reinterpret_cast<const char*>(c.meta.data() + p->at + 4);
    const std::string type(urn, strnlen(urn, static_cast<size_t>(p->size - 4)));
    return type == "urn:mpeg:avc:2015:auxid:1" || type == "urn:mpeg:hevc:2015:auxid:1" ||
           type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
  }
  return false;
}

// Pictures a decode of one item makes, added up before anything is decoded: each within the limit,
// and all of them within eight times it. A picture makes at most about five times its own pixels
// (its canvas, its tiles a little larger than the canvas, an alpha plane as much again): a decode
// that would make more is one of tiles used over and over.
//
// Their number is bounded too: a tile's declared size may be far below what its decode makes, and
// grids of grids multiply the references to it (three levels of 16 x 16 make 16.7 million decodes
// of one tile on a canvas of 16 x 16). A decode lays out at most the tiles of a grid of the largest
// layout, and as many again for an alpha plane, with room to spare; counting stops there, so the
// measure itself never walks more than that.
constexpr uint64_t kMostPicturesOfADecode = 4 * 256 * 256;

struct DecodeMeasure {
  DecodeMeasure(const HeifContainer& container, const HeifReadAt& reader, uint64_t size, uint64_t pixels)
      : c(container), read(reader), fileSize(size), limit(pixels) {}
  const HeifContainer& c;
  const HeifReadAt& read;
  uint64_t fileSize;
  uint64_t limit;
  uint64_t total = 0;
  uint64_t pictures = 0;
  bool readFailed = false;
  // An overlay places a picture across or beyond its canvas's left or top edge: this libheif reads
  // outside its buffers to lay one across (one wholly outside is skipped, but a tile's declared size
  // may be smaller than its decode, so every such place is refused).
  bool placedBeforeTheCanvas = false;
  // What makes a decode impossible rather than too large: a description that cannot be read, a
  // picture made of none or of itself. Empty while none is found.
  std::string damage;
  std::set<uint32_t> open;  // the items being measured, against references that loop

  bool impossible(const char* what) {
    if (damage.empty()) damage = what;
    return false;
  }

  bool add(uint64_t pixels) {
    if (pixels > limit) return false;
    total += pixels;
    return total <= 8 * limit;
  }

  // The canvas a grid or an overlay's description lays out, as libheif reads it; nullopt when it
  // cannot be read.
  std::optional<uint64_t> canvasOf(const Item& item, uint32_t id) {
    const bool grid = item.type == fourCC("grid");
    std::vector<uint8_t> d;
    if (!itemHead(c, item, read, fileSize, grid ? 12 : 18, &d, &readFailed)) return std::nullopt;
    // Read but not whole, or of a version libheif does not lay out: no picture can be made of it.
    // (One that cannot be located stays a decode refused as too large.)
    const auto cut = [&] {
      impossible("a grid's or an overlay's description that cannot be read");
      return std::nullopt;
    };
    if (d.size() < (grid ? 8u : 10u)) return cut();
    const bool wide = (d[1] & 1) != 0;
    if (grid) {
      if (wide && d.size() < 12) return cut();
      const uint64_t w = wide ? bigEndian(d.data() + 4, 4) : bigEndian(d.data() + 4, 2);
      const uint64_t h = wide ? bigEndian(d.data() + 8, 4) : bigEndian(d.data() + 6, 2);
      return w * h;
    }
    // An overlay: version 0, flags, four 16-bit fill values, then the canvas's sides in 16 bits or
    // 32, and an offset of each picture it lays out.
    const size_t field = wide ? 4 : 2;
    const size_t pictures = c.referred(id, fourCC("dimg")).size();
    if (d[0] != 0 || d.size() < 10 + 2 * field) return cut();
    // libheif reads it only when it holds every picture's offset as well.
    std::vector<uint8_t> whole;
    if (!itemHead(c, item, read, fileSize, 10 + (2 + 2 * pictures) * field, &whole, &readFailed)) return std::nullopt;
    if (whole.size() < 10 + (2 + 2 * pictures) * field) return cut();
    // The places are signed: the top bit of each field says it lies left of or above the canvas.
    for (size_t k = 0; k < 2 * pictures; ++k)
      if (whole[10 + (2 + k) * field] & 0x80) placedBeforeTheCanvas = true;
    return bigEndian(d.data() + 10, field) * bigEndian(d.data() + 10 + field, field);
  }

  // Whether the decode of item `id` stays within the limits: every picture it makes, and their sum.
  bool within(uint32_t id, int depth = 0) {
    const Item* item = c.item(id);
    if (!item) return impossible("a picture made of one that is not there");
    // libheif keeps no picture for an item of another type, and asserts (ending the program) when
    // an overlay lays one out.
    if (!isLaidOutByLibheif(item->type)) return impossible("a picture made of an item that is not a picture");
    if (open.count(id)) return impossible("a picture made of itself");
    if (depth > 8 || ++pictures > kMostPicturesOfADecode) return false;
    open.insert(id);
    const bool ok = measure(*item, id, depth);
    open.erase(id);
    return ok;
  }

  bool measure(const Item& item, uint32_t id, int depth) {
    const ItemSize s = sizeOf(c, item);
    if (s.badCrop) return false;
    const uint64_t declared = s.declared ? static_cast<uint64_t>(s.storedWidth) * static_cast<uint64_t>(s.storedHeight) : 0;
    if (item.type == fourCC("grid") || item.type == fourCC("iovl")) {
      const auto canvas = canvasOf(item, id);
      if (placedBeforeTheCanvas || !canvas || !add(*canvas)) return false;
      // A canvas larger than the picture declares would show less than the decode makes.
      if (s.declared && *canvas > declared) return false;
      for (uint32_t part : c.referred(id, fourCC("dimg")))
        if (!within(part, depth + 1)) return false;
    } else if (item.type == fourCC("iden")) {
      const auto parts = c.referred(id, fourCC("dimg"));
      if (parts.empty()) return impossible("a picture made of none");
      if (!within(parts.front(), depth + 1)) return false;
    } else if (!add(declared)) {
      return false;
    }
    // The picture shown (its crop of what was decoded), and its alpha plane, decoded with it.
    if (static_cast<uint64_t>(std::max<int64_t>(0, s.width)) * static_cast<uint64_t>(std::max<int64_t>(0, s.height)) > limit)
      return false;
    for (const Reference& r : c.references)
      if (r.type == fourCC("auxl") && std::find(r.to.begin(), r.to.end(), id) != r.to.end())
        if (const Item* aux = c.item(r.from); aux && isAlphaPlane(c, *aux) && !within(r.from, depth + 1)) return false;
    return true;
  }
};

// The picture to decode for at least `minWidth` x `minHeight`: the smallest of the primary's
// thumbnails that is as large and keeps the picture's proportions, else the primary itself. Its
// item number in `id`.
HeifHandle heifPictureFor(heif_image_handle* primary, uint32_t primaryId, int minWidth, int minHeight, uint32_t* id) {
  *id = primaryId;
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
    // One as large as the picture is no reduction of it: decoding it makes more than the picture.
    if (static_cast<long long>(w) * h >= pw * ph) continue;
    if (!best || w < heif_image_handle_get_width(best.get())) {
      best = std::move(thumb);
      *id = ids[i];
    }
  }
  return best;
}

// `rgba` (straight or premultiplied alpha, as the file says) laid over white, as opaque RGB.
std::vector<uint8_t> overWhite(const uint8_t* rgba, int stride, int width, int height, bool premultiplied) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = rgba + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* d = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      const unsigned a = s[3], white = 255 - a;
      for (int k = 0; k < 3; ++k) {
        const unsigned colour = premultiplied ? std::min(255u, s[k] + 0u) : (s[k] * a + 127) / 255;
        d[k] = static_cast<uint8_t>(std::min(255u, colour + white));
      }
    }
  }
  return out;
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
    HeifContainer c;
    const ContainerRead container = readContainer(read, st.st_size, c);
    if (container.outcome == Read::ReadFailed) return {nullptr, 0, cannotBeRead(readError), readError};
    if (container.outcome == Read::TooLarge) return {nullptr, 0, "a HEIF larger than may be decoded"};
    if (container.outcome != Read::Whole) return {nullptr, 0, "damaged HEIF data (the file " + container.why + ")"};
    // Nothing of a picture whose crop libheif refuses reaches libheif.
    for (const auto& [id, item] : c.items)
      if (isPictureItem(item.type) && sizeOf(c, item).badCrop) return {nullptr, 0, "damaged HEIF data (a crop of no size)"};
    HeifSource source{&read, st.st_size};
    HeifContext context(heif_context_alloc());
    if (!context) return {nullptr, 0, "no memory for the HEIF", ENOMEM};
    // libheif's own limits on what a file may claim stay as they are.
    heif_error e = heif_context_read_from_reader(context.get(), &kHeifReader, &source, nullptr);
    heif_image_handle* primaryRaw = nullptr;
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(context.get(), &primaryRaw);
    HeifHandle primary(primaryRaw);
    if (source.failed) return {nullptr, 0, cannotBeRead(readError), readError};
    if (e.code != heif_error_Ok || !primary) {
      const std::string message = e.code == heif_error_Ok ? "no primary image" : (e.message ? e.message : "");
      if (e.code == heif_error_Memory_allocation_error) return {nullptr, 0, "a HEIF too large to read (" + message + ")"};
      return {nullptr, 0, "damaged HEIF data (" + message + ")"};
    }
    uint32_t id = 0;
    HeifHandle thumb = heifPictureFor(primary.get(), c.primary, minWidth, minHeight, &id);
    heif_image_handle* handle = thumb ? thumb.get() : primary.get();
    const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
    if (w <= 0 || h <= 0) return {nullptr, 0, "a HEIF without a pixel size"};
    DecodeMeasure measure{c, read, static_cast<uint64_t>(st.st_size), maxPixels};
    const bool within = measure.within(id);
    if (measure.readFailed) return {nullptr, 0, cannotBeRead(readError), readError};
    if (!within && !measure.damage.empty()) return {nullptr, 0, "damaged HEIF data (" + measure.damage + ")"};
    if (measure.placedBeforeTheCanvas) return {nullptr, 0, "damaged HEIF data (an overlay places a picture left of or above its canvas)"};
    if (!within) return {nullptr, 0, "a HEIF larger than may be decoded"};
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    if (options) options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    e = heif_decode_image(handle, &decoded, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get());
    HeifImage image(decoded);
    if (source.failed) return {nullptr, 0, cannotBeRead(readError), readError};
    if (e.code != heif_error_Ok || !image) {
      if (e.code == heif_error_Memory_allocation_error) return {nullptr, 0, "no memory for the HEIF", ENOMEM};
      return {nullptr, 0, std::string("damaged HEIF data (") + (e.message ? e.message : "") + ")"};
    }
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || iw <= 0 || ih <= 0 || stride < iw * (alpha ? 4 : 3)) return {nullptr, 0, "damaged HEIF data (no pixels decoded)"};
    const PixelLayout layout = pixelLayoutFor(8, 24, kCGImageAlphaNone);
    CGImageRef out;
    if (alpha) {
      const std::vector<uint8_t> flat = overWhite(pixels, stride, iw, ih, heif_image_handle_is_premultiplied_alpha(handle) != 0);
      out = CGImage::createFromBytes(flat.data(), iw, ih, static_cast<size_t>(iw) * 3, layout);
    } else {
      out = CGImage::createFromBytes(pixels, iw, ih, static_cast<size_t>(stride), layout);
    }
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

HeifExif heifExif(const HeifReadAt& read, long long size) {
  try {
    HeifContainer c;
    const ContainerRead container = readContainer(read, size, c);
    if (container.outcome == Read::ReadFailed) return {{}, false, kReadEndedEarly};
    if (container.outcome != Read::Whole) return {};
    return exifOf(c, read, static_cast<uint64_t>(std::max<long long>(0, size)));
  } catch (const std::bad_alloc&) {
    return {{}, false, ENOMEM};
  }
}

HeifExif heifExifOfFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {{}, false, errno};
  int readError = 0;
  const HeifReadAt read = [&](long long at, size_t n, uint8_t* out) {
    int e = 0;
    if (readFileAt(fd, out, n, at, &e) == n) return true;
    readError = e ? e : kReadEndedEarly;
    return false;
  };
  HeifExif exif = heifExif(read, st.st_size);
  if (exif.readError && readError) exif.readError = readError;
  return exif;
}

}  // namespace platform
