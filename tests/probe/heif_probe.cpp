// A probe of the HEIF reading with hostile files, run by hand (scripts/heif-probe), never by CI.
//
//   heif_probe generate DIR   writes every hostile case as DIR/<category>/<name>.heic, and
//                             DIR/cases.tsv (category, name, file)
//   heif_probe run FILE       puts FILE into a fresh system library and runs it through the three
//                             paths a person reaches it by: the library's listing of its folder, the
//                             pickers' thumbnails (square and of its proportions), and the album's
//                             import; prints one line: listed, thumbnails, imported (with the size
//                             stored), the time of each path, and the peak memory of the process
//
// Each case runs in a process of its own, so a crash, a hang or a peak of memory is the case's.
// The files are made here from pictures libheif codes (heifbuild), never taken from elsewhere.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <cctype>
#include <random>
#include <set>
#include <sstream>

#include "../app/album/album_test_support.h"
#include "heif_builder.h"
#include "platform/assets/AssetsLibrary.h"
#include "platform/graphics/PictureFile.h"
#include "support/exif_segments.h"

using namespace heifbuild;
namespace fs = std::filesystem;

namespace {

// ---- the cases ----------------------------------------------------------------------------------

struct Case {
  // generate makes the category a directory and the name the file's stem, so a pair used twice
  // would overwrite the earlier file, and a slash in a name would lead into a directory that is
  // not created.
  std::string category, name;
  Bytes bytes;
};

// Built at the first call and then shared by reference; a case that needs a damaged block builds
// its own instead of changing this one.
const Bytes& tiff() {
  static const Bytes t = exifseg::cameraBlock(false, 1, "Probe", "2024:05:06 07:08:09").block();
  return t;
}
// The six bytes that stand between the start of an Exif payload and its TIFF header: the word Exif
// and two zeros.
Bytes exifHeader() { return {'E', 'x', 'i', 'f', 0, 0}; }
Bytes be32(uint32_t v) {
  Bytes b;
  be(b, v, 4);
  return b;
}
// An Exif item opens with a 32-bit offset to the TIFF header, counted from the end of that offset
// field. The 6 steps over the Exif header, so the block starts at byte 4 + 6 = 10 of the item.
Bytes formatExif(const Bytes& block) { return cat(cat(be32(6), exifHeader()), block); }

// A phone-like file: a 128 x 64 picture with an Exif item.
File phone() {
  // The cases below build on this numbering: the picture is item 1, the Exif item is 2, and
  // refs[0] is the Exif item's reference to the picture.
  File f = single(coded(128, 64));
  exif(f, 2, 1, formatExif(tiff()));
  return f;
}

// The 2 x 2 grid of one 64 x 64 tile (items 1-4, the grid 5) on a 128 x 128 canvas, with Exif.
File grid2x2(uint64_t canvas = 128, int64_t declared = 128, int64_t tileDeclared = 64) {
  // The order of the calls is relied on by the cases: refs[0] is the grid's list of tiles, and the
  // Exif item and its reference come last, so one pop_back on items and one on refs removes them.
  // A negative `declared` leaves the grid without ispe, and a `tileDeclared` of 0 does so for the
  // tiles.
  File f;
  for (uint32_t id = 1; id <= 4; ++id) {
    // picture returns a reference into the vector of items, which the next item may move, so the
    // flag is set at once and the reference is not kept.
    picture(f, id, coded(64, 64), tileDeclared, tileDeclared).hidden = true;
  }
  grid(f, 5, 2, 2, canvas, canvas, declared, declared, {1, 2, 3, 4});
  f.primaries = {5};
  exif(f, 6, 5, formatExif(tiff()));
  return f;
}

// An overlay (item 5) of four 64 x 64 tiles side by side on a canvas, declared `declared`.
File overlay4(uint64_t canvas = 128, int64_t declared = 128, std::vector<std::pair<int64_t, int64_t>> places = {{0, 0}, {64, 0}, {0, 64}, {64, 64}}) {
  // The number of places is not tied to the four references, which lets a case describe fewer or
  // more places than there are pictures.
  File f;
  for (uint32_t id = 1; id <= 4; ++id) picture(f, id, coded(64, 64)).hidden = true;
  Item& o = f.item(5, "iovl");
  // Method 1 sends the description to the inline data; metaBox counts its offset from the start of
  // that data and not from the start of the file.
  o.method = 1;
  o.data = overlayDescription(canvas, canvas, places);
  f.find(5)->props.push_back(f.prop(ispe(static_cast<uint32_t>(declared), static_cast<uint32_t>(declared))));
  f.ref("dimg", 5, {1, 2, 3, 4});
  f.primaries = {5};
  return f;
}

// A single 128 x 128 picture with an alpha plane (item 2) coded as `alpha`, declared aw x ah.
File withAlpha(const Coded& alpha, int64_t aw, int64_t ah, const std::string& urn = "urn:mpeg:hevc:2015:auxid:1") {
  // A size of 0 x 0 leaves the alpha item without ispe. The auxC box is the last property added,
  // so a case can reach it as ipco.back().
  File f = single(coded(128, 128));
  picture(f, 2, alpha, aw, ah).hidden = true;
  f.find(2)->props.push_back(f.prop(auxC(urn)));
  // The reference runs from the auxiliary picture to the picture it belongs to, and thumbnails do
  // the same; the cases that loop add the opposite direction.
  f.ref("auxl", 2, {1});
  return f;
}

// A 256 x 128 picture with a thumbnail (item 2) coded as `thumb`, declared tw x th.
File withThumbnail(const Coded& thumb, int64_t tw, int64_t th) {
  // Unlike the tiles and the alpha plane, the thumbnail item is not hidden. A size of 0 x 0 leaves
  // it without ispe.
  File f = single(coded(256, 128));
  picture(f, 2, thumb, tw, th);
  f.ref("thmb", 2, {1});
  return f;
}

// Changes the 32-bit word at the first `type` box's header offset `field` (0: its size).
void setWord(Bytes& b, const char* type, size_t field, uint32_t v, int nth = 0) {
  // The search compares raw bytes and does not walk the boxes, so the same four letters inside a
  // payload would match too. It starts at 4 because a type follows its 4-byte size, and nth counts
  // down only on a match, since && skips it otherwise.
  for (size_t at = 4; at + 4 <= b.size(); ++at)
    if (std::memcmp(b.data() + at, type, 4) == 0 && nth-- == 0) {
      // `at` is where the type stands, so at - 4 is the box's start: field 0 is the size, 4 the
      // type, and 8 the first word after the header.
      const size_t p = at - 4 + field;
      for (int k = 0; k < 4; ++k) b.at(p + static_cast<size_t>(k)) = static_cast<uint8_t>(v >> (24 - 8 * k));
      return;
    }
  // A type that is not found stops the whole generation, so no case is written without the change
  // its name announces.
  throw std::runtime_error(std::string("no box ") + type);
}
// Gives the start of the first match, at its size field and not at its type, so callers add 8 to
// reach the payload, or 12 in a full box.
size_t boxAt(const Bytes& b, const char* type) {
  for (size_t at = 4; at + 4 <= b.size(); ++at)
    if (std::memcmp(b.data() + at, type, 4) == 0) return at - 4;
  throw std::runtime_error(std::string("no box ") + type);
}

// A TIFF block whose IFD0 points at itself as its next directory.
Bytes tiffWithLoop() {
  Bytes t = exifseg::cameraBlock(false, 1, "Loop").block();
  // IFD0 at 8: its entry count, entries, then the next IFD's offset.
  const size_t n = static_cast<size_t>(t[8]) << 8 | t[9];
  // The directory is a 2-byte count at 8, then 12 bytes for each entry, then the next offset. With
  // 3 entries that offset stands at 10 + 36 = 46.
  const size_t next = 10 + 12 * n;
  // Writes the big-endian number 8, the place of IFD0 itself, so following the chain of
  // directories comes back to the same one each time.
  t[next] = 0, t[next + 1] = 0, t[next + 2] = 0, t[next + 3] = 8;
  return t;
}

// `depth` boxes of `type` (full boxes of version 0 with `full`), each holding the next, around an
// empty free box.
Bytes nested(const char* type, bool full, size_t depth) {
  // Each size is worked out before its content exists, so the boxes are written front to back in
  // one pass. With depth 2 and plain boxes the sizes are 24, 16 and then 8 for the free box: the
  // nesting is consistent and only its depth is unusual.
  const size_t head = full ? 12 : 8;
  Bytes out;
  out.reserve(depth * head + 8);
  for (size_t k = 0; k < depth; ++k) {
    be(out, (depth - k) * head + 8, 4);
    out.insert(out.end(), type, type + 4);
    if (full) be(out, 0, 4);
  }
  be(out, 8, 4);
  return cat(out, text("free"));
}

// Builds the full list in memory before generate writes its first case, so an exception in one
// case means that none is written. `add` takes finished bytes, and `addFile` lays out a File
// first; a case that damages the layout itself uses `add`.
std::vector<Case> cases() {
  std::vector<Case> out;
  auto add = [&](const std::string& category, const std::string& name, const Bytes& bytes) { out.push_back({category, name, bytes}); };
  auto addFile = [&](const std::string& category, const std::string& name, const File& f) { add(category, name, build(f)); };
  // These references point into the map that coded keeps. They stay good while later cases add
  // sizes, because a std::map does not move its entries.
  const Coded& c64 = coded(64, 64);
  const Coded& c128 = coded(128, 128);

  // ---- baselines ----
  addFile("base", "phone", phone());
  addFile("base", "grid", grid2x2());
  addFile("base", "overlay", overlay4());
  addFile("base", "alpha", withAlpha(c128, 128, 128));
  addFile("base", "thumbnail", withThumbnail(coded(128, 64), 128, 64));

  // ---- grids ----
  addFile("grid", "canvas-30000-declared-128", grid2x2(30000, 128));
  addFile("grid", "canvas-65535-declared-65535", grid2x2(65535, 65535));
  addFile("grid", "canvas-0", grid2x2(0, 128));
  // This case and the next lie on either side of 100 million pixels: 9000 x 9000 is 81,000,000 and
  // 10001 x 10001 is 100,020,001.
  addFile("grid", "canvas-9000-declared-9000", grid2x2(9000, 9000));
  addFile("grid", "canvas-10001-declared-10001", grid2x2(10001, 10001));
  {
    File f = grid2x2();
    // Only the description is replaced. The ispe still says 128 x 128, so the huge canvas shows up
    // only when the description is read.
    f.find(5)->data = gridDescription(2, 2, 0xFFFFFFFFull, 0xFFFFFFFFull, true);
    addFile("grid", "canvas-2^32-1-wide", f);
  }
  {
    File f = grid2x2();
    // The same canvas in 32-bit fields, which makes the description 12 bytes instead of 8 and
    // contradicts nothing.
    f.find(5)->data = gridDescription(2, 2, 128, 128, true);
    addFile("grid", "canvas-wide-fields", f);
  }
  {
    File f = grid2x2();
    f.find(5)->data = gridDescription(2, 2, 128, 128, false, 1);
    addFile("grid", "description-version-1", f);
  }
  {
    File f = grid2x2();
    // Keeps the version, the flags, the rows and the columns, and drops the canvas, which held the
    // last 4 of the 8 bytes.
    f.find(5)->data.resize(4);
    addFile("grid", "description-4-bytes", f);
  }
  {
    File f = grid2x2();
    // The flag promises two 32-bit sides, 8 bytes, but 4 are left. Read as one 32-bit width they
    // give 0x00800080, and nothing remains for the height.
    f.find(5)->data = {0, 1, 1, 1, 0, 128, 0, 128};  // wide, but 16-bit sides
    addFile("grid", "description-wide-cut", f);
  }
  {
    File f = grid2x2();
    // With no other inline data, metaBox writes no idat box at all, while iloc still lists the
    // grid with an extent of length 0.
    f.find(5)->data.clear();
    addFile("grid", "description-empty", f);
  }
  {
    File f = grid2x2();
    // metaBox and build both go by `method`, so the description moves into the media data behind
    // the tiles and its offset follows it.
    f.find(5)->method = 0;
    addFile("grid", "description-in-media-data", f);
  }
  {
    File f = grid2x2();
    // Rows and columns are stored less one, so 255 stands for 256 and the grid calls for 65536
    // tiles while four are referenced.
    f.find(5)->data = gridDescription(256, 256, 128, 128);
    addFile("grid", "rows-256-refs-4", f);
  }
  {
    File f = grid2x2();
    f.find(5)->data = gridDescription(1, 1, 128, 128);
    addFile("grid", "rows-1-refs-4", f);
  }
  {
    File f = grid2x2();
    // This removes the Exif item's reference as well as the grid's.
    f.refs.clear();
    addFile("grid", "no-references", f);
  }
  {
    File f = grid2x2();
    // Item 99 does not exist. The next two cases put the Exif item, 6, and the grid itself, 5, in
    // the same place.
    f.refs[0].to = {1, 2, 3, 99};
    addFile("grid", "reference-to-no-item", f);
  }
  {
    File f = grid2x2();
    f.refs[0].to = {1, 2, 3, 6};
    addFile("grid", "reference-to-exif", f);
  }
  {
    File f = grid2x2();
    f.refs[0].to = {1, 2, 3, 5};
    addFile("grid", "reference-to-itself", f);
  }
  {
    File f = grid2x2();
    // The grid now has two reference boxes of its own, eight references in sum for four cells.
    f.refs.push_back({"dimg", 5, {1, 2, 3, 4}});
    addFile("grid", "two-reference-boxes", f);
  }
  {
    // A 256 x 256 grid of one 64 x 64 tile: 65536 decodes of it, within every pixel limit (the
    // canvas is 16384 x 16384 declared... no: a canvas of the tiles, 268 megapixels, is refused).
    File f;
    // grid repeats the one tile over 65536 references, and 256 x 64 = 16384, so the canvas fits
    // the tiles exactly.
    picture(f, 1, c64).hidden = true;
    grid(f, 2, 256, 256, 16384, 16384, 16384, 16384, {1});
    f.primaries = {2};
    addFile("grid", "256x256-tiles-huge-canvas", f);
  }
  {
    // The same 65536 references, tiles declared 1 x 1, on a small canvas: few pixels declared,
    // 65536 decodes of a 64 x 64 tile.
    File f;
    // The declared sizes agree with each other, since 256 tiles of width 1 make a canvas of 256.
    // The coded size does not: 65536 tiles of 4096 pixels are 268 million pixels.
    picture(f, 1, c64, 1, 1).hidden = true;
    grid(f, 2, 256, 256, 256, 256, 256, 256, {1});
    f.primaries = {2};
    addFile("grid", "65536-refs-tiles-declared-1x1", f);
  }
  {
    File f;
    picture(f, 1, c64, 0, 0).hidden = true;  // no ispe
    grid(f, 2, 256, 256, 256, 256, 256, 256, {1});
    f.primaries = {2};
    addFile("grid", "65536-refs-tiles-without-size", f);
  }
  {
    File f;
    picture(f, 1, c64).hidden = true;
    grid(f, 2, 64, 64, 4096, 4096, 4096, 4096, {1});
    f.primaries = {2};
    addFile("grid", "4096-refs-4096-canvas", f);
  }
  {
    File f = grid2x2(128, 128, 0);
    addFile("grid", "tiles-without-size", f);
  }
  {
    File f = grid2x2(128, 128, 1);
    addFile("grid", "tiles-declared-1x1", f);
  }
  {
    File f = grid2x2(128, 128, 30000);
    addFile("grid", "tiles-declared-30000", f);
  }
  {
    File f = grid2x2();
    // Tile 1 gets a configuration and a size of its own, 128 x 128, beside three tiles of 64 x 64.
    // Its former properties stay in the list without an item that uses them. The 0x8000 bit marks
    // hvcC as essential.
    f.find(1)->props = {static_cast<uint16_t>(f.prop(box("hvcC", c128.hvcc)) | 0x8000), f.prop(ispe(128, 128))};
    f.find(1)->data = c128.data;
    addFile("grid", "tiles-of-two-sizes", f);
  }
  {
    // A declared size of -1 means the coded size, so the tiles start out correct before tile 1
    // loses its entry.
    File f = grid2x2(128, 128, -1);
    f.find(1)->props.erase(f.find(1)->props.begin() + 1);  // tile 1 without ispe
    addFile("grid", "first-tile-without-size", f);
  }
  {
    // Without an ispe on the grid, the description is the one place that tells how large the
    // canvas is.
    File f = grid2x2(30000, -1);
    addFile("grid", "undeclared-canvas-30000", f);
  }
  {
    File f = grid2x2(9000, -1);
    addFile("grid", "undeclared-canvas-9000", f);
  }
  {
    // A tile coded far larger than it is declared.
    File f;
    // Each tile holds 4,194,304 coded pixels but declares 4,096, a factor of 1024, so a limit set
    // on the declared size says little about the cost.
    for (uint32_t id = 1; id <= 4; ++id) picture(f, id, coded(2048, 2048), 64, 64).hidden = true;
    grid(f, 5, 2, 2, 128, 128, 128, 128, {1, 2, 3, 4});
    f.primaries = {5};
    addFile("grid", "tiles-coded-2048-declared-64", f);
  }
  {
    // Grids of grids: 2 x 2 of the 2 x 2 grid.
    File f = grid2x2();
    f.find(5)->hidden = true;
    // Item and reference have to go together, or the reference would start from an item that is
    // not there. The new grid's reference then takes its place in the list.
    f.items.pop_back();  // no Exif
    f.refs.pop_back();
    grid(f, 7, 2, 2, 256, 256, 256, 256, {5});
    f.primaries = {7};
    addFile("grid", "grid-of-grids", f);
  }
  {
    // Eight levels of 16 x 16 grids of one another over a tile declared 1 x 1, every canvas 1 x 1:
    // 16^16 decodes, no pixel past any limit.
    File f;
    picture(f, 1, c64, 1, 1).hidden = true;
    // Each level refers 256 times to the one below, so the number of tiles at the bottom is 256 to
    // the power of the level count; eight levels give 2^64. The file stays small because each grid
    // is stored once.
    for (uint32_t level = 2; level <= 9; ++level) {
      grid(f, level, 16, 16, 1, 1, 1, 1, {level - 1}).hidden = level != 9;
    }
    f.primaries = {9};
    addFile("grid", "nested-16x16-eight-deep-1x1", f);
  }
  {
    File f;
    picture(f, 1, c64, 1, 1).hidden = true;
    // The same construction in three levels, which reaches 256^3 = 16,777,216 tiles at the bottom.
    for (uint32_t level = 2; level <= 4; ++level) grid(f, level, 16, 16, 16, 16, 16, 16, {level - 1}).hidden = level != 4;
    f.primaries = {4};
    addFile("grid", "nested-16x16-three-deep", f);
  }
  {
    File f;
    picture(f, 1, c64).hidden = true;
    // Grid 2 consists of grid 3 and grid 3 of grid 2, so following the references never arrives at
    // a coded picture; item 1 is in the file but not part of the loop.
    grid(f, 2, 1, 1, 64, 64, 64, 64, {3}).hidden = true;
    grid(f, 3, 1, 1, 64, 64, 64, 64, {2});
    f.primaries = {3};
    addFile("grid", "two-grids-loop", f);
  }
  {
    File f;
    picture(f, 1, c64).hidden = true;
    // Each grid has a single cell, so the work does not multiply from level to level and only the
    // depth grows: items 2 to 40 are 39 grids over one tile.
    for (uint32_t level = 2; level <= 40; ++level) grid(f, level, 1, 1, 64, 64, 64, 64, {level - 1}).hidden = level != 40;
    f.primaries = {40};
    addFile("grid", "chain-of-39-grids", f);
  }
  {
    File f = grid2x2();
    // Transforms apply in the order in which they are associated, so the 128 x 128 result is
    // turned first and then cropped to 100 x 60.
    f.find(5)->props.push_back(f.prop(irot(1)));
    f.find(5)->props.push_back(f.prop(clap(100, 1, 60, 1)));
    addFile("grid", "turned-and-cropped", f);
  }
  {
    File f = grid2x2();
    // The 8 bytes are cut at 0, 2 and 5, giving pieces of 2, 3 and 3 bytes, so even the canvas
    // size is split between two extents.
    f.find(5)->pieces = 3;
    addFile("grid", "description-in-3-pieces", f);
  }

  // ---- overlays ----
  addFile("overlay", "canvas-16000-declared-1000", overlay4(16000, 1000));
  addFile("overlay", "canvas-16000-declared-16000", overlay4(16000, 16000));
  addFile("overlay", "canvas-9000-declared-9000", overlay4(9000, 9000));
  addFile("overlay", "canvas-0", overlay4(0, 128));
  // Places are stored as signed 16-bit numbers: -1 is written as 0xFFFF and -32768 as 0x8000. A
  // reader that takes them as unsigned would put those pictures far to the right or below.
  addFile("overlay", "places-negative", overlay4(128, 128, {{-32768, -32768}, {-1, 0}, {0, -1}, {32767, 32767}}));
  {
    // Each way a picture can lie partly or wholly off its canvas, one at a time.
    const struct {
      // The tile is 64 wide, so at x = -63 one column of it is still on the canvas and at -64 none
      // is. At 65 it reaches one column past the edge at 128.
      const char* name;
      std::pair<int64_t, int64_t> place;
    } places[] = {{"left-by-1", {-1, 0}},      {"up-by-1", {0, -1}},         {"left-by-63", {-63, 0}},
                  {"left-by-64", {-64, 0}},    {"left-by-32768", {-32768, 0}}, {"up-by-32768", {0, -32768}},
                  {"right-by-1", {65, 0}},     {"down-by-1", {0, 65}},        {"past-the-corner", {128, 128}},
                  {"far-right", {32767, 0}},   {"far-down", {0, 32767}}};
    // Only the first of the four tiles moves; the others keep their usual places, so part of the
    // canvas is still filled.
    for (const auto& p : places)
      addFile("overlay", std::string("place-") + p.name, overlay4(128, 128, {p.place, {64, 0}, {0, 64}, {64, 64}}));
  }
  {
    File f = overlay4();
    // Adding a tile's 64 to a place of 2147483647 passes the signed 32-bit range, as does negating
    // -2147483648.
    f.find(5)->data = overlayDescription(128, 128, {{-2147483648LL, -2147483648LL}, {2147483647, 2147483647}, {0, 0}, {64, 64}}, true);
    addFile("overlay", "places-32-bit-extremes", f);
  }
  {
    File f = overlay4();
    f.find(5)->data = overlayDescription(0xFFFFFFFFull, 0xFFFFFFFFull, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, true);
    addFile("overlay", "canvas-2^32-1", f);
  }
  // The description ends after the second place while four pictures are referenced, so a reader
  // that goes by the references would read past its end.
  addFile("overlay", "fewer-places-than-pictures", overlay4(128, 128, {{0, 0}, {64, 0}}));
  addFile("overlay", "more-places-than-pictures", overlay4(128, 128, {{0, 0}, {64, 0}, {0, 64}, {64, 64}, {1, 1}, {2, 2}}));
  {
    File f = overlay4();
    f.find(5)->data = overlayDescription(128, 128, {{0, 0}, {64, 0}, {0, 64}, {64, 64}}, false, 1);
    addFile("overlay", "version-1", f);
  }
  {
    File f = overlay4();
    f.refs.clear();
    addFile("overlay", "no-references", f);
  }
  {
    File f = overlay4();
    f.refs[0].to = {1, 2, 3, 5};
    addFile("overlay", "reference-to-itself", f);
  }
  {
    // 65535 places of one tile on a 128 x 128 canvas.
    File f;
    // 65535 is the most that the 16-bit count of one reference box can hold. Drawing the 64 x 64
    // tile that often touches 268 million pixels, although canvas and tile are both small.
    picture(f, 1, c64).hidden = true;
    Item& o = f.item(2, "iovl");
    o.method = 1;
    o.data = overlayDescription(128, 128, std::vector<std::pair<int64_t, int64_t>>(65535, {32, 32}));
    f.find(2)->props.push_back(f.prop(ispe(128, 128)));
    f.ref("dimg", 2, std::vector<uint32_t>(65535, 1));
    f.primaries = {2};
    addFile("overlay", "65535-places-of-one-tile", f);
  }
  {
    File f;
    // Declared as 1 x 1, the 65535 tiles add up to 65535 pixels on paper, while each one is coded
    // as 4096.
    picture(f, 1, c64, 1, 1).hidden = true;
    Item& o = f.item(2, "iovl");
    o.method = 1;
    o.data = overlayDescription(64, 64, std::vector<std::pair<int64_t, int64_t>>(65535, {0, 0}));
    f.find(2)->props.push_back(f.prop(ispe(64, 64)));
    f.ref("dimg", 2, std::vector<uint32_t>(65535, 1));
    f.primaries = {2};
    addFile("overlay", "65535-places-tile-declared-1x1", f);
  }
  {
    // An overlay of a grid on a huge canvas.
    File f = grid2x2(30000, 30000);
    // The overlay and its ispe both say 128 x 128. The 30000 x 30000 canvas appears one level
    // down, in an item that is no longer the primary.
    f.find(5)->hidden = true;
    f.items.pop_back();
    f.refs.pop_back();
    Item& o = f.item(7, "iovl");
    o.method = 1;
    o.data = overlayDescription(128, 128, {{0, 0}});
    f.find(7)->props.push_back(f.prop(ispe(128, 128)));
    f.ref("dimg", 7, {5});
    f.primaries = {7};
    addFile("overlay", "of-a-huge-grid", f);
  }
  {
    // Overlays of overlays, eight deep, each of 16 places of the one below, 1 x 1 canvases.
    File f;
    picture(f, 1, c64, 1, 1).hidden = true;
    for (uint32_t level = 2; level <= 9; ++level) {
      // `o` stays usable through this loop body because prop and ref add to other lists; the next
      // call of f.item may move the items.
      Item& o = f.item(level, "iovl");
      o.method = 1;
      o.hidden = level != 9;
      o.data = overlayDescription(1, 1, std::vector<std::pair<int64_t, int64_t>>(16, {0, 0}));
      f.find(level)->props.push_back(f.prop(ispe(1, 1)));
      // Sixteen references to the level below at each of eight levels make 16^8 = 4,294,967,296
      // drawings of the one tile.
      f.ref("dimg", level, std::vector<uint32_t>(16, level - 1));
    }
    f.primaries = {9};
    addFile("overlay", "nested-16-eight-deep-1x1", f);
  }

  // ---- identity derivations ----
  {
    File f = single(c64);
    f.find(1)->hidden = true;
    // An identity item has no data of its own: it takes its picture from the one it refers to and
    // adds its own properties, here a quarter turn.
    f.item(2, "iden").method = 1;
    f.find(2)->props.push_back(f.prop(irot(1)));
    f.ref("dimg", 2, {1});
    f.primaries = {2};
    addFile("iden", "turned", f);
  }
  {
    File f = single(c64);
    f.find(1)->hidden = true;
    // Items 2 to 30 each stand for the one before, so the coded picture is reached after 29 steps.
    // None of them has an ispe, and the size has to come from the far end.
    for (uint32_t id = 2; id <= 30; ++id) {
      f.item(id, "iden").hidden = id != 30;
      f.ref("dimg", id, {id - 1});
    }
    f.primaries = {30};
    addFile("iden", "chain-of-29", f);
  }
  {
    // The primary leads to 3 and 3 leads back to 2; the coded picture, item 1, is not on that
    // path.
    File f = single(c64);
    f.item(2, "iden");
    f.item(3, "iden").hidden = true;
    f.ref("dimg", 2, {3});
    f.ref("dimg", 3, {2});
    f.primaries = {2};
    addFile("iden", "loop", f);
  }
  {
    File f = single(c64);
    f.item(2, "iden");
    f.ref("dimg", 2, {2});
    f.primaries = {2};
    addFile("iden", "of-itself", f);
  }
  {
    File f = single(c64);
    f.item(2, "iden");
    f.primaries = {2};
    addFile("iden", "of-nothing", f);
  }
  {
    // The identity item declares no size, so the 30000 x 30000 of the grid is found only by
    // following the reference. The next case adds an ispe of 128 x 128 that hides it.
    File f = grid2x2(30000, 30000);
    f.find(5)->hidden = true;
    f.item(7, "iden");
    f.ref("dimg", 7, {5});
    f.primaries = {7};
    addFile("iden", "of-a-huge-grid", f);
  }
  {
    File f = grid2x2(30000, 128);
    f.find(5)->hidden = true;
    f.item(7, "iden");
    f.find(7)->props.push_back(f.prop(ispe(128, 128)));
    f.ref("dimg", 7, {5});
    f.primaries = {7};
    addFile("iden", "declared-small-of-a-huge-grid", f);
  }

  // ---- alpha and other auxiliary pictures ----
  addFile("alpha", "declared-1000", withAlpha(c64, 1000, 1000));
  addFile("alpha", "declared-30000", withAlpha(c64, 30000, 30000));
  addFile("alpha", "declared-10000", withAlpha(c64, 10000, 10000));
  addFile("alpha", "declared-1x1", withAlpha(c64, 1, 1));
  addFile("alpha", "without-size", withAlpha(c64, 0, 0));
  addFile("alpha", "smaller-64", withAlpha(c64, 64, 64));
  addFile("alpha", "same-size", withAlpha(c128, 128, 128));
  // The reverse of the cases above: a small declared size over a plane of 2048 x 2048 coded
  // pixels.
  addFile("alpha", "coded-2048-declared-64", withAlpha(coded(2048, 2048), 64, 64));
  addFile("alpha", "urn-unterminated", [&] {
    File f = withAlpha(c128, 128, 128);
    // Replacing the box in place keeps its index, so the item's association still points to it.
    // Without the final zero the text ends only where the box does.
    f.ipco.back() = auxC("urn:mpeg:hevc:2015:auxid:1", false);
    return f;
  }());
  addFile("alpha", "urn-mpegB", withAlpha(c128, 128, 128, "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"));
  addFile("alpha", "depth-declared-30000", withAlpha(c64, 30000, 30000, "urn:mpeg:hevc:2015:auxid:2"));
  addFile("alpha", "depth-declared-10000", withAlpha(c64, 10000, 10000, "urn:mpeg:hevc:2015:auxid:2"));
  {
    File f = withAlpha(c64, 64, 64);
    // Item 2 now has two references, one to the picture and one to itself.
    f.ref("auxl", 2, {2});
    addFile("alpha", "alpha-of-itself", f);
  }
  {
    File f = withAlpha(c64, 64, 64);
    picture(f, 3, c64).hidden = true;
    f.find(3)->props.push_back(f.prop(auxC("urn:mpeg:hevc:2015:auxid:1")));
    f.ref("auxl", 3, {2});
    addFile("alpha", "alpha-of-the-alpha", f);
  }
  {
    File f = withAlpha(c64, 64, 64);
    // With the reference made by withAlpha this closes a loop: 2 is the alpha of 1, and 1 is the
    // alpha of 2.
    f.ref("auxl", 1, {2});
    addFile("alpha", "picture-alpha-of-its-alpha", f);
  }
  {
    File f = withAlpha(c64, 64, 64);
    // The picture now has two alpha planes: item 2 with modest sizes, and item 3, declared 30000 x
    // 30000.
    picture(f, 3, c64, 30000, 30000).hidden = true;
    f.find(3)->props.push_back(f.prop(auxC("urn:mpeg:hevc:2015:auxid:1")));
    f.ref("auxl", 3, {1});
    addFile("alpha", "two-alphas-second-huge", f);
  }
  {
    // The alpha plane a grid on a huge canvas.
    File f = grid2x2(30000, 64);
    // The tiles and the grid are hidden because the grid is now the alpha plane of item 7, which
    // is added below as the visible primary.
    for (Item& i : f.items) i.hidden = true;
    f.items.pop_back();
    f.refs.pop_back();
    f.find(5)->props.push_back(f.prop(auxC("urn:mpeg:hevc:2015:auxid:1")));
    picture(f, 7, c64);
    f.ref("auxl", 5, {7});
    f.primaries = {7};
    addFile("alpha", "grid-alpha-huge-canvas", f);
  }
  {
    File f = grid2x2();
    picture(f, 7, c64, 128, 128).hidden = true;
    f.find(7)->props.push_back(f.prop(auxC("urn:mpeg:hevc:2015:auxid:1")));
    f.ref("auxl", 7, {5});
    addFile("alpha", "alpha-of-a-grid", f);
  }
  {
    File f = grid2x2();
    // The alpha plane belongs to tile 1 and not to the grid, so looking at the primary item's
    // auxiliary pictures alone does not find it.
    picture(f, 7, c64, 30000, 30000).hidden = true;
    f.find(7)->props.push_back(f.prop(auxC("urn:mpeg:hevc:2015:auxid:1")));
    f.ref("auxl", 7, {1});
    addFile("alpha", "huge-alpha-of-a-tile", f);
  }
  {
    File f = withThumbnail(coded(128, 64), 128, 64);
    picture(f, 3, c64, 30000, 30000).hidden = true;
    f.find(3)->props.push_back(f.prop(auxC("urn:mpeg:hevc:2015:auxid:1")));
    f.ref("auxl", 3, {2});
    addFile("alpha", "huge-alpha-of-a-thumbnail", f);
  }

  // ---- thumbnails ----
  addFile("thumb", "larger-than-the-picture", withThumbnail(coded(512, 256), 512, 256));
  // The picture is 256 x 128, so a square thumbnail does not have its proportions.
  addFile("thumb", "square", withThumbnail(coded(256, 256), 256, 256));
  addFile("thumb", "declared-30000x15000", withThumbnail(coded(128, 64), 30000, 15000));
  addFile("thumb", "declared-8000x4000", withThumbnail(coded(128, 64), 8000, 4000));
  addFile("thumb", "declared-160x80-coded-2048", withThumbnail(coded(2048, 1024), 160, 80));
  addFile("thumb", "declared-0x0", [&] {
    File f = withThumbnail(coded(128, 64), 0, 0);
    // 0 x 0 made the helper leave ispe out, so a box that really says 0 x 0 is added here; the
    // case after this one has no box at all.
    f.find(2)->props.push_back(f.prop(ispe(0, 0)));
    return f;
  }());
  addFile("thumb", "without-size", withThumbnail(coded(128, 64), 0, 0));
  {
    File f = withThumbnail(coded(128, 64), 128, 64);
    // Picture and thumbnail now name each other as the picture they are a thumbnail of.
    f.ref("thmb", 1, {2});
    addFile("thumb", "loop-with-the-picture", f);
  }
  {
    File f = withThumbnail(coded(128, 64), 128, 64);
    f.ref("thmb", 1, {1});
    addFile("thumb", "of-itself", f);
  }
  {
    File f = withThumbnail(coded(128, 64), 128, 64);
    // The primary is itself a thumbnail of a larger picture, item 1, which is no longer the
    // primary.
    f.primaries = {2};
    addFile("thumb", "the-thumbnail-primary", f);
  }
  {
    File f = single(coded(256, 128));
    for (uint32_t id = 2; id <= 40; ++id) {
      picture(f, id, coded(128, 64));
      f.ref("thmb", id, {1});
    }
    addFile("thumb", "39-thumbnails", f);
  }
  {
    // A thumbnail that is a grid on a huge canvas, declared of the picture's proportions.
    File f = grid2x2(30000, 160);
    // Only the four tiles stay hidden. The grid is a visible item, as the thumbnail in
    // withThumbnail is, and it declares 160 x 160 beside a square picture.
    for (Item& i : f.items) i.hidden = i.id <= 4;
    f.items.pop_back();
    f.refs.pop_back();
    picture(f, 7, coded(256, 256));
    f.ref("thmb", 5, {7});
    f.primaries = {7};
    addFile("thumb", "grid-on-a-huge-canvas", f);
  }
  {
    File f = withThumbnail(coded(128, 64), 128, 64);
    // The thumbnail becomes 64 x 128 while the picture remains 256 x 128, so their proportions
    // agree only before the turn.
    f.find(2)->props.push_back(f.prop(irot(1)));
    addFile("thumb", "turned-another-way", f);
  }
  {
    File f = withThumbnail(coded(128, 64), 128, 64);
    f.find(2)->props.push_back(f.prop(clap(0x7FFFFFFF, 1, 0x7FFFFFFF, 1)));
    addFile("thumb", "cropped-to-2^31", f);
  }

  // ---- the declared size ----
  addFile("ispe", "missing", single(c64, 0, 0));
  addFile("ispe", "zero", [&] {
    File f = single(c64, 0, 0);
    f.find(1)->props.push_back(f.prop(ispe(0, 0)));
    return f;
  }());
  // The helper takes 64-bit numbers, so 0xFFFFFFFF arrives as a positive size and is not mistaken
  // for -1, which would mean the coded size.
  addFile("ispe", "2^32-1", single(c64, 0xFFFFFFFFu, 0xFFFFFFFFu));
  addFile("ispe", "32768", single(c64, 32768, 32768));
  // One side is past 32768 while the area is only 32769 pixels, so a limit on the area alone lets
  // it through.
  addFile("ispe", "32769x1", single(c64, 32769, 1));
  // Exactly 100,000,000 pixels; the next case adds one column and comes to 100,010,000.
  addFile("ispe", "10000x10000-coded-64", single(c64, 10000, 10000));
  addFile("ispe", "10001x10000-coded-64", single(c64, 10001, 10000));
  addFile("ispe", "1x1-coded-64", single(c64, 1, 1));
  addFile("ispe", "64-coded-4096", single(coded(4096, 4096), 64, 64));
  addFile("ispe", "64-coded-2048x64", single(coded(2048, 64), 64, 64));
  {
    File f = single(c64);
    // The item has two sizes, the true one first, so the outcome depends on which of them a reader
    // keeps.
    f.find(1)->props.push_back(f.prop(ispe(30000, 30000)));
    addFile("ispe", "second-huge", f);
  }
  {
    File f = single(c64, 0, 0);
    // The payload ends after the width; the height would have to be read from whatever follows the
    // box.
    f.find(1)->props.push_back(f.prop(fullBox("ispe", 0, 0, {0, 0, 0, 64})));
    addFile("ispe", "cut-short", f);
  }
  {
    File f = single(c64, 0, 0);
    f.find(1)->props.push_back(f.prop(fullBox("ispe", 1, 0xFFFFFF, cat(be32(64), be32(64)))));
    addFile("ispe", "version-1", f);
  }

  // ---- transforms ----
  for (uint8_t angle : {0, 1, 2, 3, 4, 255}) {
    File f = phone();
    f.find(1)->props.push_back(f.prop(irot(angle)));
    addFile("transform", "irot-" + std::to_string(angle), f);
  }
  for (uint8_t axis : {0, 1, 2, 255}) {
    File f = phone();
    f.find(1)->props.push_back(f.prop(imir(axis)));
    addFile("transform", "imir-" + std::to_string(axis), f);
  }
  {
    // The eight numbers of a clap box are fractions: width, height, then the horizontal and
    // vertical offset. Some cases divide by zero, one gives 1/2147483647, which rounds to no
    // pixels, and one has offsets of 5/0xFFFFFFFF, which is -5 when the divisor is read as signed.
    // The last holds 12 of the 32 bytes.
    struct Crop {
      const char* name;
      Bytes box;
    } crops[] = {
        {"clap-2^31-1", clap(0x7FFFFFFF, 1, 0x7FFFFFFF, 1)},
        {"clap-2^31", clap(0x80000000u, 1, 0x80000000u, 1)},
        {"clap-larger-10000", clap(10000, 1, 10000, 1)},
        {"clap-larger-100", clap(100, 1, 100, 1)},
        {"clap-zero", clap(0, 1, 0, 1)},
        {"clap-one", clap(1, 1, 1, 1)},
        {"clap-rounds-to-zero", clap(1, 0x7FFFFFFF, 1, 0x7FFFFFFF)},
        {"clap-offset-min", clap(32, 1, 24, 1, 0x80000000u, 1, 0x80000000u, 1)},
        {"clap-offset-huge", clap(32, 1, 24, 1, 0x7FFFFFFF, 1, 0x7FFFFFFF, 1)},
        {"clap-offset-negative-d", clap(32, 1, 24, 1, 5, 0xFFFFFFFFu, 5, 0xFFFFFFFFu)},
        {"clap-d-0", clap(32, 0, 24, 0)},
        {"clap-offset-d-0", clap(32, 1, 24, 1, 1, 0, 1, 0)},
        {"clap-cut-short", box("clap", Bytes(12, 1))},
    };
    for (const Crop& c : crops) {
      File f = phone();
      f.find(1)->props.push_back(f.prop(c.box));
      addFile("transform", c.name, f);
    }
  }
  {
    File f = phone();
    // Followed in order, the 128 x 64 picture is cropped to 32 x 24, turned to 24 x 32, cropped to
    // 10 x 30, turned to 30 x 10 and mirrored. Taken in another order, the second crop would not
    // fit the picture it meets.
    f.find(1)->props.push_back(f.prop(clap(32, 1, 24, 1)));
    f.find(1)->props.push_back(f.prop(irot(1)));
    f.find(1)->props.push_back(f.prop(clap(10, 1, 30, 1)));
    f.find(1)->props.push_back(f.prop(irot(3)));
    f.find(1)->props.push_back(f.prop(imir(1)));
    addFile("transform", "crop-turn-crop-turn-mirror", f);
  }
  {
    File f = phone();
    // Inserted at the front, the crop comes before both hvcC and ispe, so a reader going through
    // the list meets it before it knows the size.
    f.find(1)->props.insert(f.find(1)->props.begin(), f.prop(clap(10000, 1, 10000, 1)));
    addFile("transform", "clap-before-ispe", f);
  }
  {
    // Over 255 transforms: the association count is one byte.
    File f = phone();
    // One irot box is associated 120 times, which makes 30 full turns and leaves the picture as it
    // was. With hvcC and ispe the item has 122 associations.
    const uint16_t turn = f.prop(irot(1));
    for (int k = 0; k < 120; ++k) f.find(1)->props.push_back(turn);
    addFile("transform", "120-turns", f);
  }

  // ---- boxes ----
  {
    Bytes b = build(phone());
    // The media data is the last box of this layout, so the claimed size runs far past the end of
    // the file.
    setWord(b, "mdat", 0, 0xFFFFFFFFu);
    add("box", "media-size-2^32-1", b);
  }
  {
    Bytes b = build(phone());
    const size_t at = boxAt(b, "mdat");
    // A size of 1 means that the true size follows the type as a 64-bit number, so eight bytes are
    // inserted right after the 8-byte header.
    b[at] = b[at + 1] = b[at + 2] = 0, b[at + 3] = 1;
    Bytes large;
    be(large, ~uint64_t{0}, 8);
    b.insert(b.begin() + static_cast<long>(at + 8), large.begin(), large.end());
    add("box", "media-largesize-2^64-1", b);
  }
  {
    Bytes b = build(phone());
    const size_t at = boxAt(b, "mdat");
    b[at] = b[at + 1] = b[at + 2] = 0, b[at + 3] = 1;
    Bytes large;
    // A box with a 64-bit size has a header of 16 bytes, so a total of 8 is less than its own
    // header; a reader advancing by it would land inside that header.
    be(large, 8, 8);
    b.insert(b.begin() + static_cast<long>(at + 8), large.begin(), large.end());
    add("box", "media-largesize-8", b);
  }
  {
    Bytes b = build(phone());
    const size_t at = boxAt(b, "meta");
    b[at] = b[at + 1] = b[at + 2] = 0, b[at + 3] = 1;
    Bytes large;
    // The number is 2^64 - 8. The metadata box starts at 24, after the 24 bytes of ftyp, so start
    // plus size wraps round to 16, a place before the box itself.
    be(large, ~uint64_t{0} - 7, 8);
    b.insert(b.begin() + static_cast<long>(at + 8), large.begin(), large.end());
    add("box", "meta-largesize-wraps", b);
  }
  {
    Bytes b = build(phone());
    // A size of 0 means that the box runs to the end of the file, so the metadata box swallows the
    // media data behind it.
    setWord(b, "meta", 0, 0);
    add("box", "meta-size-0-mid-file", b);
  }
  // Sizes 4 and 7 are smaller than the 8-byte header. Size 1 announces a 64-bit size, which is
  // then read from iloc's own first fields.
  for (uint32_t size : {1u, 4u, 7u}) {
    Bytes b = build(phone());
    setWord(b, "iloc", 0, size);
    add("box", "iloc-size-" + std::to_string(size), b);
  }
  {
    Bytes b = build(phone());
    setWord(b, "ipco", 0, 0xFFFFFFF0u);
    add("box", "ipco-size-huge", b);
  }
  {
    Bytes b = build(phone());
    setWord(b, "ftyp", 0, 0xFFFFFFFFu);
    add("box", "ftyp-size-huge", b);
  }
  {
    File f = phone();
    // For a custom item metaBox writes the base and extents as given, and build leaves the item's
    // data out of the media data.
    f.find(1)->custom = true;
    // In 32 bits 0xFFFFFFF0 + 100 wraps to 84, which lies inside the file, so the end has to be
    // added up in a wider type.
    f.find(1)->extents = {{0xFFFFFFF0u, 100}};
    addFile("box", "extent-past-the-end", f);
  }
  {
    File f = phone();
    // The 64-bit values need 8-byte fields, since `be` would write only the low bytes into
    // narrower ones.
    f.offsetSize = 8, f.lengthSize = 8, f.baseSize = 8;
    f.find(1)->custom = true;
    // The base is 2^64 - 11; adding the offset of 100 wraps to 89, a place near the start of the
    // file.
    f.find(1)->base = ~uint64_t{0} - 10;
    f.find(1)->extents = {{100, 100}};
    addFile("box", "base-plus-offset-wraps-2^64", f);
  }
  {
    File f = phone();
    f.offsetSize = 8, f.lengthSize = 8, f.baseSize = 8;
    f.find(1)->custom = true;
    // Offset 100 plus a length of 2^64 - 51 wraps to 49, so the computed end lies before the
    // start.
    f.find(1)->extents = {{100, ~uint64_t{0} - 50}};
    addFile("box", "length-wraps-2^64", f);
  }
  {
    File f = phone();
    // Each extent now has a 4-byte index, written as 0, ahead of its offset; a reader that does
    // not skip it takes each later field from the wrong place.
    f.offsetSize = 8, f.lengthSize = 8, f.baseSize = 8, f.indexSize = 4;
    addFile("box", "iloc-64-bit-fields-with-index", f);
  }
  {
    File f = phone();
    // With no offset field metaBox writes the item's start as its base and uses one extent for the
    // data, so the file still describes itself correctly.
    f.offsetSize = 0, f.lengthSize = 4, f.baseSize = 4;
    addFile("box", "iloc-no-offset-field", f);
  }
  {
    File f = phone();
    // The extents carry an offset and no length, so iloc does not say where the picture or the
    // Exif item ends.
    f.offsetSize = 4, f.lengthSize = 0;
    addFile("box", "iloc-no-length-field", f);
  }
  {
    File f = phone();
    // Version 0 has no field for the construction method; nothing is lost, since both items use
    // method 0.
    f.ilocVersion = 0;
    addFile("box", "iloc-version-0", f);
  }
  {
    File f = phone();
    // Version 2 widens the item numbers and the item count in iloc to 32 bits, while the other
    // boxes stay at 16.
    f.ilocVersion = 2;
    addFile("box", "iloc-version-2", f);
  }
  {
    File f = phone();
    f.ilocVersion = 3;
    addFile("box", "iloc-version-3", f);
  }
  {
    File f = phone();
    f.offsetSize = 3;
    addFile("box", "iloc-offset-size-3", f);
  }
  {
    File f = phone();
    f.find(1)->method = 1;
    addFile("box", "picture-in-inline-data", f);
  }
  {
    File f = phone();
    f.find(1)->method = 1;
    // iloc still places the picture in the inline data, but the box that would hold it is not
    // written.
    f.noIdat = true;
    addFile("box", "picture-in-missing-inline-data", f);
  }
  {
    File f = phone();
    // The number is written as given, while the data stays in the media data and its offset still
    // counts from the start of the file.
    f.find(1)->method = 2;
    addFile("box", "picture-method-2", f);
  }
  {
    File f = phone();
    f.find(2)->method = 2;
    addFile("box", "exif-method-2", f);
  }
  {
    File f = phone();
    f.find(1)->method = 15;
    addFile("box", "picture-method-15", f);
  }
  {
    File f = phone();
    // Custom with nothing filled in: iloc lists the picture with a count of zero extents.
    f.find(1)->custom = true;
    addFile("box", "picture-no-extents", f);
  }
  {
    File f = phone();
    // The pieces lie back to back and differ by at most one byte, so joining them in order gives
    // the whole picture. The next case is the same with one piece more.
    f.find(1)->pieces = 32;
    addFile("box", "picture-in-32-pieces", f);
  }
  {
    File f = phone();
    f.find(1)->pieces = 33;
    addFile("box", "picture-in-33-pieces", f);
  }
  {
    File f = phone();
    // The picture is missing from iloc and its bytes from the media data, while the item list, its
    // properties and the primary box still name it.
    f.find(1)->located = false;
    addFile("box", "picture-not-located", f);
  }
  {
    File f = phone();
    f.find(1)->custom = true;
    f.find(1)->extents = {{0, 0}};
    addFile("box", "picture-extent-length-0-at-0", f);
  }
  {
    // 20001 items located, none listed.
    File f = phone();
    // The numbers start at 10 to stay clear of items 1 and 2, and the last, 20010, still fits the
    // 16-bit fields.
    for (uint32_t id = 10; id < 10 + 20001; ++id) {
      Item& i = f.item(id, "mime");
      i.custom = true;
      i.extents = {{0, 1}};
    }
    addFile("box", "20001-items", f);
  }
  {
    File f = phone();
    for (uint32_t id = 10; id < 10 + 3000; ++id) {
      Item& i = f.item(id, "hvc1");
      i.hidden = true;
      i.data = c64.data;
      // The copies share property 1, the primary's hvcC, and have no ispe; each one does carry its
      // own bytes in the media data.
      i.props = {1};
    }
    addFile("box", "3000-hidden-pictures", f);
  }
  {
    File f = phone();
    f.find(1)->infeVersion = 3;
    f.find(2)->infeVersion = 3;
    f.iinfVersion = 1;
    addFile("box", "infe-version-3", f);
  }
  {
    File f = phone();
    // An entry of version 1 has no item type, so metaBox writes empty strings instead and the
    // primary is not marked as a coded picture.
    f.find(1)->infeVersion = 1;
    addFile("box", "primary-infe-version-1", f);
  }
  {
    // Item numbers past 16 bits throughout.
    File f;
    picture(f, 70000, coded(128, 64));
    exif(f, 70001, 70000, formatExif(tiff()));
    f.primaries = {70000};
    // Every box that holds an item number has to be widened together. In a box left at 16 bits,
    // `be` would cut 70000 down to 4464, which names no item.
    f.pitmVersion = 1, f.ilocVersion = 2, f.irefVersion = 1, f.ipmaVersion = 1, f.iinfVersion = 1;
    for (Item& i : f.items) i.infeVersion = 3;
    addFile("box", "ids-past-16-bits", f);
  }
  {
    File f = phone();
    f.ipmaFlags = 1;
    addFile("box", "ipma-16-bit-indices", f);
  }
  {
    File f = phone();
    // The 16-bit form is needed here, because the short form keeps seven bits and would turn the
    // index into 127.
    f.find(1)->props.push_back(0x7FFF);
    f.ipmaFlags = 1;
    addFile("box", "property-index-past-the-list", f);
  }
  {
    File f = phone();
    // Indices count from 1, so 0 names no property; a reader that subtracts 1 without looking
    // would leave the list at its front.
    f.find(1)->props.push_back(0);
    addFile("box", "property-index-0", f);
  }
  {
    File f = phone();
    f.primaries = {99};
    addFile("box", "primary-of-no-item", f);
  }
  {
    File f = phone();
    f.primaries = {2};
    addFile("box", "primary-the-exif", f);
  }
  {
    File f = phone();
    f.primaries = {1, 2};
    addFile("box", "two-primary-boxes", f);
  }
  {
    File f = phone();
    f.primaries = {};
    addFile("box", "no-primary-box", f);
  }
  {
    File f = phone();
    f.find(1)->hidden = true;
    addFile("box", "primary-hidden", f);
  }
  {
    File f = phone();
    f.handler = "vide";
    addFile("box", "handler-vide", f);
  }
  {
    File f = phone();
    // The free box's payload alone is one byte over 16 MB; the next case stays under that with 15
    // MB.
    f.moreMeta = box("free", Bytes((16u << 20) + 1, 0));
    addFile("box", "meta-over-16MB", f);
  }
  {
    File f = phone();
    f.moreMeta = box("free", Bytes((15u << 20), 0));
    addFile("box", "meta-15MB", f);
  }
  {
    File f = phone();
    // Empty boxes of 8 bytes each add only 32,800 bytes, so their number is what matters here and
    // not their size.
    for (int k = 0; k < 4100; ++k) append(f.moreMeta, box("free", {}));
    addFile("box", "meta-4100-boxes", f);
  }
  {
    // 3 million property associations of items that do not exist, in 15 MB (the metadata box
    // last, so that no location moves).
    File f = phone();
    // Version 1 makes the item numbers 4 bytes wide, so an entry without properties takes 5 bytes
    // and three million take 15,000,000.
    f.ipmaVersion = 1;
    f.metaLast = true;
    Bytes b = build(f);
    const size_t ipma = boxAt(b, "ipma");
    Bytes more;
    const uint32_t extra = 3000000;
    for (uint32_t id = 1000; id < 1000 + extra; ++id) be(more, id, 4), more.push_back(0);
    // The entry count stands at 12, after the size, the type and the version with its flags. The
    // items already listed are counted too.
    const uint32_t count = static_cast<uint32_t>(readBE(b, ipma + 12, 4)) + extra;
    for (int k = 0; k < 4; ++k) b[ipma + 12 + static_cast<size_t>(k)] = static_cast<uint8_t>(count >> (24 - 8 * k));
    // The end is read before the sizes change; afterwards the ipma size would already include the
    // entries that are still to be inserted.
    const size_t end = ipma + static_cast<size_t>(readBE(b, ipma, 4));
    // The three boxes lie inside one another, so each has to grow by the same amount for the new
    // entries to belong to all of them.
    for (const char* t : {"ipma", "iprp", "meta"}) {
      const size_t at = boxAt(b, t);
      setWord(b, t, 0, static_cast<uint32_t>(readBE(b, at, 4) + more.size()));
    }
    b.insert(b.begin() + static_cast<long>(end), more.begin(), more.end());
    add("box", "ipma-3M-entries", b);
  }
  {
    // 600000 entries of the item list.
    File f = phone();
    // 600002 entries do not fit a 16-bit count, and the highest numbers do not fit a 16-bit item
    // number, so both the list and its new entries use the wide versions.
    f.iinfVersion = 1;
    for (uint32_t id = 100; id < 100 + 600000; ++id) {
      Item& i = f.item(id, "mime");
      i.located = false;
      i.infeVersion = 3;
    }
    addFile("box", "iinf-600000-entries", f);
  }
  {
    // 4000 reference boxes of 4000 references each from the primary to the Exif item.
    File f = phone();
    // 1000 boxes of 4000 references make the four million; each box's 16-bit count holds its
    // share.
    for (int k = 0; k < 1000; ++k) f.ref("cdsc", 2, std::vector<uint32_t>(4000, 1));
    addFile("box", "iref-4M-references", f);
  }
  {
    File f = phone();
    // 100000 plain boxes and the free box come to 800,008 bytes, so the file is small and the
    // depth tests a reader that calls itself for each level.
    f.moreMeta = nested("iprp", false, 100000);
    addFile("box", "iprp-nested-100000-deep", f);
  }
  {
    File f = phone();
    f.moreIprp = nested("ipco", false, 100000);
    addFile("box", "ipco-nested-100000-deep", f);
  }
  {
    File f = phone();
    f.moreMeta = nested("meta", true, 100000);
    addFile("box", "meta-nested-100000-deep", f);
  }
  {
    File f = phone();
    f.moreMeta = build(phone());  // a whole second file inside (its ftyp, meta and mdat)
    addFile("box", "second-meta-inside", f);
  }
  {
    Bytes b = build(phone());
    Bytes second = build(grid2x2(30000, 30000));
    // Drops the second file's ftyp, so its metadata follows the first file's last box directly;
    // its locations still count from the start of its own file.
    second.erase(second.begin(), second.begin() + static_cast<long>(boxAt(second, "meta")));
    add("box", "second-meta-after", cat(b, second));
  }
  {
    File f = phone();
    f.metaLast = true;
    addFile("box", "meta-last", f);
  }
  {
    File f = phone();
    f.brand = "mif1";
    addFile("box", "brand-mif1", f);
  }
  {
    Bytes b = build(phone());
    add("box", "ftyp-only", Bytes(b.begin(), b.begin() + static_cast<long>(boxAt(b, "meta"))));
  }
  {
    Bytes b = build(phone());
    const size_t meta = boxAt(b, "meta");
    // The version is the first byte after the 8-byte header.
    b[meta + 8] = 1;  // meta version 1
    add("box", "meta-version-1", b);
  }

  // ---- Exif ----
  {
    const Bytes header = exifHeader();
    // An APP1 segment as JPEG files have it: the marker, then a big-endian length that counts its
    // own 2 bytes, the 6 of the Exif header and the block, hence the 8.
    Bytes app1 = {0xFF, 0xE1, static_cast<uint8_t>((tiff().size() + 8) >> 8), static_cast<uint8_t>(tiff().size() + 8)};
    append(app1, header);
    // Each layout replaces the item's bytes. The offset varies from 0, which points at the Exif
    // header, through the block's last byte and its end, to values that are negative when read as
    // signed 32-bit. Others leave the offset out, or point IFD0 at a place before or past the
    // entries.
    struct Layout {
      const char* name;
      Bytes item;
    } layouts[] = {
        {"as-the-format-has-it", formatExif(tiff())},
        {"app1-after-offset", cat(cat(be32(0), app1), tiff())},
        {"app1-alone", cat(app1, tiff())},
        {"no-offset", cat(header, tiff())},
        {"offset-0", cat(cat(be32(0), header), tiff())},
        {"block-alone", tiff()},
        {"offset-past-the-end", cat(cat(be32(0x1000), header), tiff())},
        {"offset-2^32-1", cat(cat(be32(0xFFFFFFFFu), header), tiff())},
        {"offset-2^31", cat(cat(be32(0x80000000u), header), tiff())},
        {"offset-minus-6", cat(cat(be32(0xFFFFFFFAu), header), tiff())},
        {"offset-to-its-last-byte", cat(cat(be32(static_cast<uint32_t>(header.size() + tiff().size() - 1)), header), tiff())},
        {"offset-to-its-end", cat(cat(be32(static_cast<uint32_t>(header.size() + tiff().size())), header), tiff())},
        {"header-at-the-very-end", cat(cat(be32(6), Bytes(200, 'Z')), {'M', 'M', 0, 42})},
        {"empty", {}},
        {"one-byte", {0}},
        {"three-bytes", {0, 0, 0}},
        {"offset-only", be32(0)},
        {"ifd-loop", formatExif(tiffWithLoop())},
        {"ifd0-past-the-end", formatExif(Bytes{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0})},
        {"ifd0-at-4", formatExif(Bytes{'M', 'M', 0, 42, 0, 0, 0, 4, 0, 1, 0, 0})},
        {"ifd0-at-0", formatExif(Bytes{'I', 'I', 42, 0, 0, 0, 0, 0})},
        {"header-twice", cat(formatExif(Bytes{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0}), tiff())},
    };
    for (const Layout& l : layouts) {
      File f = phone();
      f.find(2)->data = l.item;
      addFile("exif", l.name, f);
    }
  }
  {
    using exifseg::TiffBlock;
    struct Damage {
      const char* name;
      // The change is made before block() lays out the bytes, so the rest of the block remains a
      // regular one around the damaged field.
      std::function<void(TiffBlock&)> change;
    } damages[] = {
        {"count-2^32-1", [](TiffBlock& t) { t.putField(TiffBlock::IFD0, exifseg::kModel, exifseg::kAscii, 0xFFFFFFFFu, 8); }},
        {"count-huge-rationals", [](TiffBlock& t) { t.putField(TiffBlock::GPSDir, exifseg::kGPSLatitude, exifseg::kRational, 0x3FFFFFFF, 8); }},
        {"value-past-the-end", [](TiffBlock& t) { t.putField(TiffBlock::IFD0, exifseg::kModel, exifseg::kAscii, 40, 0xFFFFFF00u); }},
        {"exif-pointer-to-ifd0", [](TiffBlock& t) { t.putField(TiffBlock::IFD0, 0x8769, exifseg::kLong, 1, 8); }},
        {"gps-pointer-past-the-end", [](TiffBlock& t) { t.putField(TiffBlock::IFD0, 0x8825, exifseg::kLong, 1, 0x7FFFFFF0); }},
        {"makernote-1MB", [](TiffBlock& t) { t.put(TiffBlock::ExifDir, 0x927C, 7, 1 << 20, Bytes(1 << 20, 0x41)); }},
        {"makernote-count-past-the-end", [](TiffBlock& t) { t.putField(TiffBlock::ExifDir, 0x927C, 7, 0x7FFFFFFF, 8); }},
        {"subifds-pointing-back", [](TiffBlock& t) { t.put(TiffBlock::IFD0, 0x014A, exifseg::kLong, 4, t.longs({8, 8, 8, 8})); }},
        {"date-not-text", [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kDateTimeOriginal, exifseg::kAscii, 20, Bytes(20, 0xFF)); }},
        {"orientation-99", [](TiffBlock& t) { t.put(TiffBlock::IFD0, exifseg::kOrientation, exifseg::kShort, 1, t.shorts({99})); }},
        {"resolution-over-0", [](TiffBlock& t) { t.put(TiffBlock::IFD0, exifseg::kXResolution, exifseg::kRational, 1, t.rationals({{300, 0}})); }},
        {"pixel-size-huge", [](TiffBlock& t) { t.put(TiffBlock::ExifDir, exifseg::kPixelXDimension, exifseg::kLong, 1, t.longs({0xFFFFFFFFu})); }},
        {"type-unknown", [](TiffBlock& t) { t.put(TiffBlock::IFD0, exifseg::kModel, 99, 6, TiffBlock::ascii("Probe")); }},
        {"thumbnail-past-the-end", [](TiffBlock& t) {
           t.putField(TiffBlock::IFD0, 0x0201, exifseg::kLong, 1, 0x7FFFFF00);
           t.put(TiffBlock::IFD0, 0x0202, exifseg::kLong, 1, t.longs({0x7FFFFFFF}));
         }},
    };
    for (const Damage& d : damages) {
      // A new block for each entry, so that one damage does not carry over into the next.
      TiffBlock t = exifseg::cameraBlock(false, 1, "Probe", "2024:05:06 07:08:09");
      d.change(t);
      File f = phone();
      f.find(2)->data = formatExif(t.block());
      addFile("exif", d.name, f);
    }
    {
      // 4000 entries in IFD0.
      TiffBlock t = exifseg::cameraBlock(false, 1, "Probe");
      // The tags run from 0xC000 to 0xCF9F, so the 4000 entries are distinct and each still fits
      // 16 bits.
      for (int k = 0; k < 4000; ++k) t.putAgain(TiffBlock::IFD0, static_cast<uint16_t>(0xC000 + k), exifseg::kLong, 1, t.longs({1}));
      File f = phone();
      f.find(2)->data = formatExif(t.block());
      addFile("exif", "4000-entries", f);
    }
    {
      // Entry count 0xFFFF with nothing after it.
      File f = phone();
      // The block is 10 bytes long, while 65535 entries of 12 bytes would take 786,420.
      f.find(2)->data = formatExif(Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF});
      addFile("exif", "entry-count-65535-cut", f);
    }
  }
  {
    File f = phone();
    f.find(2)->method = 1;
    addFile("exif", "in-inline-data", f);
  }
  {
    File f = phone();
    f.find(2)->pieces = 5;
    addFile("exif", "in-5-pieces", f);
  }
  {
    File f = phone();
    f.find(2)->custom = true;
    // The end passes 2^31, so it turns negative if it is added up in a signed 32-bit number.
    f.find(2)->extents = {{0x7FFFFFF0u, 100}};
    addFile("exif", "extent-past-the-end", f);
  }
  {
    File f = phone();
    // The offset points at zeros, and the real block begins 2 MB further on, where only a search
    // through the item would find it.
    f.find(2)->data = cat(cat(be32(6), exifHeader()), cat(Bytes(2u << 20, 0), tiff()));
    addFile("exif", "block-after-2MB", f);
  }
  {
    File f = phone();
    f.find(2)->data = cat(formatExif(tiff()), Bytes(3u << 20, 0));
    addFile("exif", "item-of-3MB", f);
  }
  {
    File f = phone();
    f.find(2)->data = Bytes(1u << 20, 0x4D);  // "MMMM...": a TIFF header's start everywhere, never whole
    addFile("exif", "1MB-of-M", f);
  }
  {
    File f = phone();
    Bytes many;
    // Each header gives 8 as the offset of IFD0, counted from itself, which is where the next
    // header starts. Its letters MM then read as a count of 19789 entries, 237,468 bytes, more
    // than the 160,000 of the whole run.
    for (int k = 0; k < 20000; ++k) append(many, {'M', 'M', 0, 42, 0, 0, 0, 8});
    f.find(2)->data = cat(be32(0xFFFFFFF0u), many);
    addFile("exif", "20000-headers-leading-nowhere", f);
  }
  {
    File f = phone();
    // XX is not a byte order that TIFF knows, so the first Exif item has no readable block and the
    // picture's data has to come from item 3.
    f.find(2)->data = formatExif(Bytes{'X', 'X', 0, 42});
    exif(f, 3, 1, formatExif(tiff()));
    addFile("exif", "first-bad-second-good", f);
  }
  {
    File f = phone();
    // Item 2 keeps its good block and comes first; the 2000 after it are unreadable.
    for (uint32_t id = 3; id < 3 + 2000; ++id) exif(f, id, 1, formatExif(Bytes{'X', 'X', 0, 42}));
    addFile("exif", "2001-exif-items", f);
  }
  {
    File f = withThumbnail(coded(128, 64), 128, 64);
    // The Exif item refers to the thumbnail, item 2, and nothing describes the picture itself.
    exif(f, 3, 2, formatExif(tiff()));
    addFile("exif", "describing-the-thumbnail", f);
  }
  {
    File f = phone();
    // refs[0] is the Exif item's own reference: it names the picture three times, then itself,
    // then an item that does not exist.
    f.refs[0].to = {1, 1, 1, 2, 99};
    addFile("exif", "describing-several", f);
  }

  // ---- after the last box ----
  {
    const std::string note = "Copied by a photo tool\n";
    // build puts these bytes after the last box, so the picture in front is whole in each case.
    // Some are too short for a box header, and others look like one whose size is wrong.
    struct Trailer {
      const char* name;
      Bytes bytes;
    } trailers[] = {
        {"3-bytes", {1, 2, 3}},
        {"7-bytes", Bytes(7, 0)},
        {"note", text(note)},
        {"box-header-2^32-1", cat(be32(0xFFFFFFFFu), text("free"))},
        {"box-header-size-1", cat(cat(be32(1), text("free")), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"box-header-size-0", cat(be32(0), text("mdat"))},
        {"meta-box-cut", cat(be32(0x1000), text("meta"))},
        {"1MB-of-zeros", Bytes(1u << 20, 0)},
        {"whole-free-box", box("free", Bytes(100, 0))},
        {"a-whole-second-file", build(grid2x2(30000, 30000))},
    };
    for (const Trailer& t : trailers) {
      File f = phone();
      f.after = t.bytes;
      addFile("trailer", t.name, f);
    }
  }

  // ---- cut at every box boundary and around it ----
  {
    // One base comes from libheif's own writer with a thumbnail, an alpha plane and Exif; the
    // other two come from the builder, so the cuts meet different orders of boxes.
    heiftest::Options o;
    o.exifTiff = tiff();
    o.thumbnailSides = {16};
    o.alpha = true;
    o.exifOrientation = 6;
    auto cg = platform::CGImage::create(48, 32, false);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) reinterpret_cast<uint32_t*>(cg->row(y))[x] = x < 24 ? 0x80808080u : 0xFF2040C0u;
    const std::vector<std::pair<std::string, Bytes>> bases = {
        {"libheif", heiftest::encode(*cg, o)}, {"grid", build(grid2x2())}, {"overlay", build(overlay4())}};
    for (const auto& [baseName, b] : bases) {
      add("base", "cut-base-" + baseName, b);
      // Every place a box starts or ends: walk every box whose type is four letters.
      std::set<size_t> bounds;
      // Tries every byte and does not follow the nesting, which finds inner boxes at any depth. A
      // chance match only adds another place to cut.
      for (size_t at = 0; at + 8 <= b.size(); ++at) {
        bool letters = true;
        for (int k = 4; k < 8; ++k) letters = letters && std::isalnum(b[at + static_cast<size_t>(k)]);
        if (!letters) continue;
        const uint64_t size = readBE(b, at, 4);
        // Drops sizes below a header, among them the special 0 and 1, and boxes that would end
        // past the file.
        if (size < 8 || at + size > b.size()) continue;
        // The end of one box is often the start of the next, and the set keeps such a place once.
        bounds.insert(at), bounds.insert(at + static_cast<size_t>(size));
      }
      for (size_t bound : bounds)
        for (long d : {-1L, 0L, 1L}) {
          const long cut = static_cast<long>(bound) + d;
          // A cut at 0 would leave an empty file, and one at the full length is the base that was
          // already added.
          if (cut <= 0 || cut >= static_cast<long>(b.size())) continue;
          add("cut", baseName + "-" + std::to_string(cut), Bytes(b.begin(), b.begin() + cut));
        }
    }

    // ---- random byte flips ----
    std::mt19937 rng(20240506);
    const std::vector<std::pair<std::string, Bytes>> flipped = {
        bases[0], bases[1], bases[2], {"phone", build(phone())}, {"alpha", build(withAlpha(c128, 128, 128))}};
    for (const auto& [baseName, b] : flipped) {
      // The end of the metadata box, held to the file's length so that an index below it is always
      // valid.
      const size_t metaEnd = std::min(b.size(), boxAt(b, "meta") + static_cast<size_t>(readBE(b, boxAt(b, "meta"), 4)));
      for (int k = 0; k < 50; ++k) {
        Bytes d = b;
        // One to four changes. A change can write the value that was already there, so a case may
        // turn out equal to its base.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int n = 0; n < flips; ++n) {
          // Mostly the boxes that describe the file, now and then anywhere.
          const size_t at = (rng() % 8) ? rng() % metaEnd : rng() % d.size();
          // Three kinds of change: a random byte, one flipped bit, or an extreme value, which is
          // what sizes and counts are most sensitive to.
          switch (rng() % 3) {
            case 0: d[at] = static_cast<uint8_t>(rng()); break;
            case 1: d[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            default: d[at] = (rng() % 2) ? 0xFF : 0x00; break;
          }
        }
        add("flip", baseName + "-" + std::to_string(k), d);
      }
    }
  }
  return out;
}

int generate(const std::string& dir) {
  fs::create_directories(dir);
  // The third column is the path as built from DIR, so a relative DIR makes the list usable only
  // from the same working directory. Files of earlier runs are overwritten by name but not
  // removed.
  std::ofstream index(dir + "/cases.tsv");
  for (const Case& c : cases()) {
    fs::create_directories(dir + "/" + c.category);
    const std::string file = dir + "/" + c.category + "/" + c.name + ".heic";
    // The stream is a temporary, so the file is closed at the end of this statement, before the
    // index names it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    index << c.category << '\t' << c.name << '\t' << file << '\n';
  }
  return 0;
}

// ---- one case through the three paths -------------------------------------------------------

class ProbeAlbum : public atest::AlbumFixture {
 public:
  // GoogleTest leaves TestBody to each test, so the fixture needs an empty one to be created as an
  // ordinary object.
  void TestBody() override {}
  // Opens the fixture's set-up to run, which has to call it before it uses the library or the
  // album and calls finish after the last use of either.
  void start() { SetUp(); }
  void finish() { TearDown(); }
  using AlbumFixture::album;
  using AlbumFixture::library;
  using AlbumFixture::onBackground;
  using AlbumFixture::stored;
};

// Uses the steady clock, so a change of the system time during a long case does not distort the
// result.
double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A null image prints as "no", which differs from the "-" that run prints when no thumbnail was
// asked for.
std::string sizeOf(const platform::CGImageRef& image) {
  return image ? std::to_string(image->width()) + "x" + std::to_string(image->height()) : "no";
}

// The three paths run one after another in one process, so a later path may gain from what an
// earlier one left in memory, and the peak covers them together. A refused picture is a result and
// still returns 0.
int run(const std::string& file) {
  using namespace platform;
  ProbeAlbum a;
  a.start();
  const std::string path = a.library + "/Camera Roll/IMG_0001.HEIC";
  // The copy has to be in place before the library object lists its folder. Its name is the same
  // for each case, so the case's own file name plays no part.
  fs::copy_file(file, path);
  std::ostringstream line;

  // The listing: the library reads its folder on a queue of its own and hands out the group.
  auto t = std::chrono::steady_clock::now();
  auto assets = std::make_shared<ALAssetsLibrary>();
  std::vector<std::shared_ptr<ALAssetsGroup>> groups;
  bool ended = false;
  // A call with a null group marks the end of the listing. The callback arrives through the main
  // loop, which runs below until that mark or the limit of 600.
  assets->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) groups.push_back(g);
    else ended = true;
  }, nullptr);
  RunLoop::main().runUntil([&] { return ended; }, 600);
  std::shared_ptr<ALAsset> asset;
  for (const auto& g : groups)
    g->enumerateAssetsUsingBlock([&](std::shared_ptr<ALAsset> found, long, bool*) {
      // The enumeration may end with a null asset, and taking it would lose the one found before.
      if (found) asset = found;
    });
  // Taken before the header is read, so readPictureFile does not count towards the listing's time.
  const double listing = msSince(t);
  std::string why;
  const auto header = readPictureFile(path, &why);
  line << "listed=" << (asset ? "yes" : "no") << "\theader="
       << (header ? std::to_string(header->width) + "x" + std::to_string(header->height) + " date '" + header->dateTimeOriginal + "'"
                  : "refused: " + why);

  // The pickers' thumbnails of a listed picture.
  t = std::chrono::steady_clock::now();
  // The dash stays when the picture was not listed, so it can be told apart from a thumbnail that
  // was asked for and came back null.
  std::string square = "-", proportional = "-";
  if (asset) {
    square = sizeOf(asset->thumbnail());
    proportional = sizeOf(asset->aspectRatioThumbnail());
  }
  const double thumbnails = msSince(t);
  line << "\tthumb=" << square << "\taspect=" << proportional;

  // The import into the album.
  t = std::chrono::steady_clock::now();
  // The import goes by the picture's path and not by the listed asset, so it is tried even when
  // the listing did not show the picture.
  a.onBackground([&] { a.album->importSelectedImages({ALAssetsLibrary::assetURLForPath(path)}); }, 600);
  const double import = msSince(t);
  const auto records = a.stored();
  std::string imported = "no";
  if (!records.empty()) {
    const auto& p = records.front();
    // Reads the stored file again, so the line shows both the size in the album's record and the
    // size in the file itself, and a difference between them is visible.
    const auto kept = readPictureFile(ImagePathHelper::fullImagePathOfPhotoNamed(*p->filename()), nullptr);
    imported = "yes " + std::to_string(static_cast<int>(p->pixelwidth().doubleValue())) + "x" +
               std::to_string(static_cast<int>(p->pixelheight().doubleValue())) + " file " +
               (kept ? std::to_string(kept->width) + "x" + std::to_string(kept->height) + " date '" + kept->dateTimeOriginal + "'"
                     : "unreadable");
  }
  // The failure count is taken before finish tears down the fixture that holds the album.
  line << "\timported=" << imported << "\tfailures=" << a.album->lastImportFailureCount();
  a.finish();
  struct rusage usage {};
  // ru_maxrss is the highest value of the process's whole life, so reading it after the teardown
  // loses nothing. Linux gives it in kilobytes, hence the division for MB.
  getrusage(RUSAGE_SELF, &usage);
  char times[160];
  std::snprintf(times, sizeof times, "\tms=%.0f/%.0f/%.0f\tpeakMB=%ld", listing, thumbnails, import, usage.ru_maxrss / 1024);
  std::cout << line.str() << times << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    // Each mode needs exactly one argument; anything else falls through to the usage text.
    if (mode == "generate" && argc == 3) return generate(argv[2]);
    if (mode == "run" && argc == 3) return run(argv[2]);
  } catch (const std::exception& e) {
    // An exception and a wrong call both end with 2, so a death by signal remains distinguishable
    // to whoever started the process.
    std::cerr << "heif_probe: " << e.what() << std::endl;
    return 2;
  }
  std::cerr << "usage: heif_probe generate DIR | heif_probe run FILE" << std::endl;
  return 2;
}
