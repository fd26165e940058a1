#pragma once
// HEIF files laid out box by box around pictures libheif coded, so that every field a reader
// trusts can be made to lie: items, their locations (any construction method, field sizes and
// iloc version), properties, references, inline data, several primary-item boxes, boxes of any
// size. What the layout does not cover is changed afterwards in the bytes.
#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/CGImage.h"
#include "support/heif_files.h"

namespace heifbuild {

using Bytes = std::vector<uint8_t>;

inline void be(Bytes& d, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes box(const std::string& type, const Bytes& payload) {
  Bytes o;
  o.reserve(8 + payload.size());
  be(o, 8 + payload.size(), 4);
  // Byte by byte: GCC 12 takes a range insert after the size for a write past the end.
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(type.at(i)));
  append(o, payload);
  return o;
}
inline Bytes fullBox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes body = {version};
  be(body, flags, 3);
  return box(type, cat(body, payload));
}

// ---- properties ----
inline Bytes ispe(uint32_t w, uint32_t h) {
  Bytes p;
  be(p, w, 4), be(p, h, 4);
  return fullBox("ispe", 0, 0, p);
}
inline Bytes irot(uint8_t angle) { return box("irot", {angle}); }
inline Bytes imir(uint8_t axis) { return box("imir", {axis}); }
inline Bytes clap(uint32_t wn, uint32_t wd, uint32_t hn, uint32_t hd, uint32_t xn = 0, uint32_t xd = 1, uint32_t yn = 0,
                  uint32_t yd = 1) {
  Bytes p;
  for (uint32_t v : {wn, wd, hn, hd, xn, xd, yn, yd}) be(p, v, 4);
  return box("clap", p);
}
inline Bytes auxC(const std::string& urn, bool terminated = true) {
  Bytes p = text(urn);
  if (terminated) p.push_back(0);
  return fullBox("auxC", 0, 0, p);
}
inline Bytes pixi8() { return fullBox("pixi", 0, 0, {3, 8, 8, 8}); }

// The description of a grid: `rows` x `cols` tiles on a canvas of w x h (16-bit fields unless
// `wide` or a side needs 32).
inline Bytes gridDescription(unsigned rows, unsigned cols, uint64_t w, uint64_t h, bool wide = false, uint8_t version = 0) {
  wide = wide || w > 0xFFFF || h > 0xFFFF;
  Bytes d = {version, static_cast<uint8_t>(wide ? 1 : 0), static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(cols - 1)};
  be(d, w, wide ? 4 : 2), be(d, h, wide ? 4 : 2);
  return d;
}
// The description of an overlay: a fill, the canvas, each picture's place (signed).
inline Bytes overlayDescription(uint64_t w, uint64_t h, const std::vector<std::pair<int64_t, int64_t>>& places,
                                bool wide = false, uint8_t version = 0) {
  wide = wide || w > 0xFFFF || h > 0xFFFF;
  Bytes d = {version, static_cast<uint8_t>(wide ? 1 : 0)};
  for (int k = 0; k < 4; ++k) be(d, 0xFFFF, 2);
  be(d, w, wide ? 4 : 2), be(d, h, wide ? 4 : 2);
  for (const auto& [x, y] : places) be(d, static_cast<uint64_t>(x), wide ? 4 : 2), be(d, static_cast<uint64_t>(y), wide ? 4 : 2);
  return d;
}

// ---- a picture libheif coded ----
struct Coded {
  Bytes hvcc;  // the hvcC box's payload
  Bytes data;  // the coded picture
  int width = 0, height = 0;
};

inline uint64_t readBE(const Bytes& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

// The hvcC, the size and the bytes of item 1 of a file libheif wrote (its one picture; this
// libheif codes a picture as a tile of whole 64 x 64 blocks and lays a grid over it).
inline Coded codedOf(const Bytes& heif) {
  Coded c;
  auto find = [&](const char* type) {
    for (size_t at = 4; at + 4 <= heif.size(); ++at)
      if (std::memcmp(heif.data() + at, type, 4) == 0) return at - 4;
    throw std::runtime_error(std::string("no ") + type);
  };
  const size_t hvcc = find("hvcC");
  c.hvcc.assign(heif.begin() + static_cast<long>(hvcc + 8), heif.begin() + static_cast<long>(hvcc + readBE(heif, hvcc, 4)));
  const size_t ispe = find("ispe");
  c.width = static_cast<int>(readBE(heif, ispe + 12, 4)), c.height = static_cast<int>(readBE(heif, ispe + 16, 4));
  const size_t iloc = find("iloc");
  const int version = heif[iloc + 8];
  const int offsetSize = heif[iloc + 12] >> 4, lengthSize = heif[iloc + 12] & 15, baseSize = heif[iloc + 13] >> 4;
  const int indexSize = version ? (heif[iloc + 13] & 15) : 0;
  size_t at = iloc + 14;
  const uint64_t count = readBE(heif, at, version < 2 ? 2 : 4);
  at += version < 2 ? 2 : 4;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t id = readBE(heif, at, version < 2 ? 2 : 4);
    at += version < 2 ? 2 : 4;
    if (version) at += 2;
    at += 2;
    const uint64_t base = readBE(heif, at, baseSize);
    at += static_cast<size_t>(baseSize);
    const uint64_t extents = readBE(heif, at, 2);
    at += 2;
    for (uint64_t k = 0; k < extents; ++k) {
      at += static_cast<size_t>(indexSize);
      const uint64_t offset = readBE(heif, at, offsetSize);
      at += static_cast<size_t>(offsetSize);
      const uint64_t length = readBE(heif, at, lengthSize);
      at += static_cast<size_t>(lengthSize);
      if (id == 1) c.data.insert(c.data.end(), heif.begin() + static_cast<long>(base + offset), heif.begin() + static_cast<long>(base + offset + length));
    }
  }
  if (c.data.empty()) throw std::runtime_error("no coded picture");
  return c;
}

// A picture of w x h whose top-left quarter is white, the rest dark, coded once per size (sides
// of whole 64-pixel blocks: others are coded padded).
inline const Coded& coded(int w, int h) {
  static std::map<std::pair<int, int>, Coded> made;
  auto it = made.find({w, h});
  if (it != made.end()) return it->second;
  auto cg = platform::CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x) row[x] = (x < w / 2 && y < h / 2) ? 0xFFFFFFFFu : 0xFF202830u;
  }
  made[{w, h}] = codedOf(heiftest::encode(*cg));
  if (made[{w, h}].width != w || made[{w, h}].height != h) throw std::runtime_error("a side not of whole 64-pixel blocks");
  return made[{w, h}];
}

// ---- the file ----
struct Extent {
  uint64_t offset, length;
};

struct Item {
  uint32_t id = 0;
  std::string type = "hvc1";
  bool hidden = false;
  int infeVersion = 2;
  std::vector<uint16_t> props;  // ipco indices from 1; 0x8000 set: essential
  Bytes data;                   // placed in the media data (method 0) or the inline data (1)
  int method = 0;               // the construction method written (2 and up: written as given, data in mdat)
  int pieces = 1;               // extents the data is split into
  bool located = true;          // listed in iloc
  // Written instead of where the data lies: a base and extents as given (absolute).
  bool custom = false;
  uint64_t base = 0;
  std::vector<Extent> extents;
};

struct Ref {
  std::string type;
  uint32_t from;
  std::vector<uint32_t> to;
};

struct File {
  std::vector<Bytes> ipco;  // property boxes, numbered from 1
  std::vector<Item> items;
  std::vector<Ref> refs;
  std::vector<uint32_t> primaries = {1};  // one pitm box each
  int pitmVersion = 0, iinfVersion = 0, irefVersion = 0, ipmaVersion = 0, ipmaFlags = 0;
  int ilocVersion = 1, offsetSize = 4, lengthSize = 4, baseSize = 4, indexSize = 0;
  std::string handler = "pict";
  std::string brand = "heic";
  bool metaLast = false;    // the media data before the metadata box
  Bytes moreMeta;           // boxes at the end of the metadata box
  Bytes moreIprp;           // boxes at the end of the item properties
  Bytes after;              // bytes after the last box
  bool noIdat = false;

  uint16_t prop(const Bytes& b) {
    ipco.push_back(b);
    return static_cast<uint16_t>(ipco.size());
  }
  Item& item(uint32_t id, const std::string& type = "hvc1") {
    Item i;
    i.id = id, i.type = type;
    items.push_back(i);
    return items.back();
  }
  Item* find(uint32_t id) {
    for (Item& i : items)
      if (i.id == id) return &i;
    return nullptr;
  }
  void ref(const std::string& type, uint32_t from, std::vector<uint32_t> to) { refs.push_back({type, from, std::move(to)}); }
};

inline Bytes metaBox(const File& f, uint64_t mdatPayload) {
  const bool wideIds = f.ilocVersion == 2;
  Bytes body;
  Bytes hdlr(4, 0);
  append(hdlr, text(f.handler));
  hdlr.insert(hdlr.end(), 13, 0);
  append(body, fullBox("hdlr", 0, 0, hdlr));
  for (uint32_t p : f.primaries) {
    Bytes b;
    be(b, p, f.pitmVersion ? 4 : 2);
    append(body, fullBox("pitm", static_cast<uint8_t>(f.pitmVersion), 0, b));
  }
  // Locations.
  Bytes idat;
  Bytes iloc = {static_cast<uint8_t>(f.offsetSize << 4 | f.lengthSize),
                static_cast<uint8_t>(f.baseSize << 4 | (f.ilocVersion ? f.indexSize : 0))};
  size_t located = 0;
  for (const Item& i : f.items) located += i.located;
  be(iloc, located, wideIds ? 4 : 2);
  uint64_t media = 0;
  for (const Item& i : f.items) {
    if (!i.located) continue;
    be(iloc, i.id, wideIds ? 4 : 2);
    if (f.ilocVersion) be(iloc, static_cast<uint64_t>(i.method), 2);
    be(iloc, 0, 2);
    std::vector<Extent> extents;
    uint64_t base = 0;
    if (i.custom) {
      base = i.base;
      extents = i.extents;
    } else {
      const uint64_t start = i.method == 1 ? idat.size() : mdatPayload + media;
      const size_t n = i.data.size(), pieces = static_cast<size_t>(std::max(1, i.pieces));
      for (size_t k = 0; k < pieces; ++k) {
        const size_t from = n * k / pieces, to = n * (k + 1) / pieces;
        extents.push_back({start + from, to - from});
      }
      if (f.offsetSize == 0) {  // no offset field: the base says where
        base = start;
        extents = {{0, n}};
      }
      if (i.method == 1) append(idat, i.data);
      else media += i.data.size();
    }
    if (f.baseSize) be(iloc, base, f.baseSize);
    be(iloc, extents.size(), 2);
    for (const Extent& e : extents) {
      if (f.ilocVersion && f.indexSize) be(iloc, 0, f.indexSize);
      if (f.offsetSize) be(iloc, e.offset, f.offsetSize);
      if (f.lengthSize) be(iloc, e.length, f.lengthSize);
    }
  }
  append(body, fullBox("iloc", static_cast<uint8_t>(f.ilocVersion), 0, iloc));
  // Items.
  Bytes infes;
  be(infes, f.items.size(), f.iinfVersion ? 4 : 2);
  for (const Item& i : f.items) {
    Bytes e;
    if (i.infeVersion >= 2) {
      be(e, i.id, i.infeVersion == 2 ? 2 : 4), be(e, 0, 2);
      append(e, text(i.type.substr(0, 4)));
      e.push_back(0);
    } else {
      be(e, i.id, 2), be(e, 0, 2);
      e.push_back(0), e.push_back(0), e.push_back(0);
    }
    append(infes, fullBox("infe", static_cast<uint8_t>(i.infeVersion), i.hidden ? 1 : 0, e));
  }
  append(body, fullBox("iinf", static_cast<uint8_t>(f.iinfVersion), 0, infes));
  // References.
  if (!f.refs.empty()) {
    Bytes refs;
    const int idSize = f.irefVersion ? 4 : 2;
    for (const Ref& r : f.refs) {
      Bytes p;
      be(p, r.from, idSize), be(p, r.to.size(), 2);
      for (uint32_t t : r.to) be(p, t, idSize);
      append(refs, box(r.type, p));
    }
    append(body, fullBox("iref", static_cast<uint8_t>(f.irefVersion), 0, refs));
  }
  // Properties.
  Bytes ipco;
  for (const Bytes& p : f.ipco) append(ipco, p);
  Bytes ipma;
  size_t entries = 0;
  for (const Item& i : f.items) entries += !i.props.empty();
  be(ipma, entries, 4);
  for (const Item& i : f.items) {
    if (i.props.empty()) continue;
    be(ipma, i.id, f.ipmaVersion ? 4 : 2);
    ipma.push_back(static_cast<uint8_t>(i.props.size()));
    for (uint16_t p : i.props) {
      if (f.ipmaFlags & 1) be(ipma, p, 2);
      else ipma.push_back(static_cast<uint8_t>((p & 0x7F) | ((p & 0x8000) ? 0x80 : 0)));
    }
  }
  append(body, box("iprp", cat(cat(box("ipco", ipco), fullBox("ipma", static_cast<uint8_t>(f.ipmaVersion), static_cast<uint32_t>(f.ipmaFlags), ipma)), f.moreIprp)));
  if (!idat.empty() && !f.noIdat) append(body, box("idat", idat));
  append(body, f.moreMeta);
  return fullBox("meta", 0, 0, body);
}

inline Bytes build(const File& f) {
  Bytes ftypBody = text(f.brand);
  be(ftypBody, 0, 4);
  append(ftypBody, text("mif1heic"));
  const Bytes ftyp = box("ftyp", ftypBody);
  Bytes media;
  for (const Item& i : f.items)
    if (!i.custom && i.located && i.method != 1) append(media, i.data);
  const Bytes mdat = box("mdat", media);
  Bytes out = ftyp;
  if (f.metaLast) {
    append(out, mdat);
    append(out, metaBox(f, ftyp.size() + 8));
  } else {
    const size_t metaSize = metaBox(f, 0).size();
    append(out, metaBox(f, ftyp.size() + metaSize + 8));
    append(out, mdat);
  }
  return cat(out, f.after);
}

// ---- pictures as writers lay them out ----

// One coded picture of w x h as item `id`, declared `dw` x `dh` (its own size when 0).
inline Item& picture(File& f, uint32_t id, const Coded& c, int64_t dw = -1, int64_t dh = -1) {
  Item& i = f.item(id);
  i.data = c.data;
  i.props.push_back(static_cast<uint16_t>(f.prop(box("hvcC", c.hvcc)) | 0x8000));
  if (dw != 0 || dh != 0)
    i.props.push_back(f.prop(ispe(static_cast<uint32_t>(dw < 0 ? c.width : dw), static_cast<uint32_t>(dh < 0 ? c.height : dh))));
  return f.items.back();
}

// A single picture as the primary item 1.
inline File single(const Coded& c, int64_t dw = -1, int64_t dh = -1) {
  File f;
  picture(f, 1, c, dw, dh);
  return f;
}

// A grid (item `id`, its description in the inline data) of `rows` x `cols` references to tiles
// `tiles` (cycled), on a canvas cw x ch, declared dw x dh.
inline Item& grid(File& f, uint32_t id, unsigned rows, unsigned cols, uint64_t cw, uint64_t ch, int64_t dw, int64_t dh,
                  const std::vector<uint32_t>& tiles, size_t refs = 0) {
  Item& g = f.item(id, "grid");
  g.method = 1;
  g.data = gridDescription(rows, cols, cw, ch);
  if (dw >= 0) g.props.push_back(f.prop(ispe(static_cast<uint32_t>(dw), static_cast<uint32_t>(dh))));
  std::vector<uint32_t> to;
  const size_t n = refs ? refs : static_cast<size_t>(rows) * cols;
  for (size_t k = 0; k < n; ++k) to.push_back(tiles[k % tiles.size()]);
  f.ref("dimg", id, to);
  return *f.find(id);
}

// An Exif item `id` describing `of`.
inline Item& exif(File& f, uint32_t id, uint32_t of, const Bytes& bytes) {
  Item& e = f.item(id, "Exif");
  e.data = bytes;
  f.ref("cdsc", id, {of});
  return *f.find(id);
}

}  // namespace heifbuild
