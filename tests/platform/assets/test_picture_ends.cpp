// Where a picture file ends, and what lies after its pixels: photos as phones write them (a video
// after the JPEG's end marker, a maker's trailer, padding) are pictures by every reader, a JPEG cut
// anywhere before its end marker is not; a PNG's chunks after its pixels count only where its chain
// of chunks puts them; a raw Exif profile is read as exiv2 reads it; a copy is written whatever
// the size of the XMP packet read.
#include "platform/assets/AssetsLibrary.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/PictureCache.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/OpenCV.h"
#include "platform/graphics/PictureFile.h"
#include "support/exif_segments.h"
#include "support/heif_files.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

using namespace platform;

namespace picture_ends {

// A photo as a phone's camera writes it: a real scene encoded by libjpeg (baseline or
// progressive), with its Exif (turned by 6, its model, a capture time and a thumbnail) written by
// exiv2.
// Without `withExif`, the picture as libjpeg wrote it.
Data phonePhoto(int w, int h, bool progressive, const std::string& model = "Pixelphone", bool withExif = true) {
  cv::Mat small(12, 16, CV_8UC3), photo;
  cv::RNG rng(71);
  rng.fill(small, cv::RNG::UNIFORM, 40, 215);
  cv::resize(small, photo, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  cv::Mat grain(h, w, CV_8UC3);
  rng.fill(grain, cv::RNG::NORMAL, 0, 6);
  cv::add(photo, grain, photo, cv::noArray(), CV_8UC3);
  std::vector<uint8_t> jpeg, thumb;
  cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
  cv::Mat small160;
  cv::resize(photo, small160, cv::Size(160, 120));
  cv::imencode(".jpg", small160, thumb);
  if (!withExif) return Data(jpeg.begin(), jpeg.end());
  auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  image->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Image.Model"] = model;
  exif["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
  exif["Exif.Photo.DateTimeOriginal"] = "2025:07:01 09:30:00";
  Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(), static_cast<long>(thumb.size()));
  image->setExifData(exif);
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Data out(static_cast<size_t>(io.size()));
  io.read(out.data(), static_cast<long>(out.size()));
  return out;
}

void appendBE32(Data& out, uint32_t v) { exifseg::appendBE32(out, v); }

Data box(const char* type, const Data& payload) {
  Data out;
  appendBE32(out, static_cast<uint32_t>(8 + payload.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A short video as a phone appends it: an MP4 file's boxes (its type, the media data, the movie
// header), `media` bytes of compressed-like data. With `noEndMarkers` the data hold no FF at all,
// so none of them can be taken for a JPEG's end marker.
Data mp4(size_t media, uint32_t stream, bool noEndMarkers = false) {
  std::mt19937 rng(stream);
  Data data(media);
  for (auto& b : data) {
    b = static_cast<uint8_t>(rng());
    if (noEndMarkers && b == 0xFF) b = 0xFE;
  }
  const std::string brands = "isom\0\0\2\0isomiso2avc1mp41";
  Data out = box("ftyp", Data(brands.begin(), brands.end()));
  const Data mdat = box("mdat", data);
  out.insert(out.end(), mdat.begin(), mdat.end());
  const Data moov = box("moov", box("mvhd", Data(100, 0)));
  out.insert(out.end(), moov.begin(), moov.end());
  return out;
}

Data concat(Data a, const Data& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where the first scan's entropy-coded data start: after the first SOS segment.
size_t scanDataOf(const Data& jpeg) {
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    const unsigned marker = jpeg[pos + 1];
    const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (marker == 0xDA) return pos + 2 + length;
    pos += 2 + length;
  }
  return 0;
}

std::string modelOf(const Value& meta) {
  const Value* tiff = meta.get("{TIFF}");
  const Value* model = tiff ? tiff->get("Model") : nullptr;
  return model ? model->stringValue() : "";
}

// What exiv2 itself reads of a whole picture file: its Exif model, "" when it has none, "(throws)"
// when it refuses the file's metadata.
std::string exiv2ModelOf(const std::string& path) {
  try {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const auto& exif = image->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Model"));
    if (it == exif.end()) return "";
    std::string s = it->toString();
    if (const size_t nul = s.find('\0'); nul != std::string::npos) s.erase(nul);
    return s;
  } catch (const std::exception&) {
    return "(throws)";
  }
}

class PictureEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-ends-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    RunLoop::main().reset();
    unsetenv("VORANDEL_PHOTO_LIBRARY");
    std::filesystem::remove_all(root_);
  }
  std::string write(const Data& bytes, const std::string& name) {
    const std::string path = root_ + "/" + name;
    EXPECT_TRUE(writeDataToFile(bytes, path, false));
    return path;
  }
  // The model every metadata reader reads of a picture: of its bytes, of its path, and of one
  // opening of it; "(none)" when one refuses it, "(differ)" when they do not agree.
  std::string modelByEveryReader(const Data& bytes, const std::string& path) {
    std::string error;
    const Value ofBytes = readImageMetadata(bytes, &error);
    const Value ofPath = readImageMetadataFromFile(path, &error);
    if (ofBytes.isNull() || ofPath.isNull()) return "(none)";
    return modelOf(ofBytes) == modelOf(ofPath) ? modelOf(ofBytes) : "(differ)";
  }
  std::string root_;
};

// Photos as today's phones write them carry data after their JPEG's end marker: a video of a few
// seconds (its data hold the end marker's two bytes here and there, or never), a second picture,
// a maker's trailer with its directory at the very end, padding. Each is a picture by every
// reader: listed with its size, orientation and capture time, decoded whole and reduced and shown
// turned as its Exif says, its metadata read, and a copy written with metadata that keeps what
// followed the picture. Baseline and progressive pictures alike.
TEST_F(PictureEnds, APhotoWithDataAfterItsEndMarkerIsAPictureByEveryReader) {
  const Data trailerDirectory = [] {
    const std::string marker = "MotionPhoto_Data";
    Data t(marker.begin(), marker.end());
    t = concat(t, mp4(40 * 1024, 5));
    const std::string directory = "SEFH\0\0\0\0\1\0\0\0\0\0\x30\x0A\0\0\0\0\0\0\0\0";
    t.insert(t.end(), directory.begin(), directory.end());
    t.insert(t.end(), {24, 0, 0, 0, 'S', 'E', 'F', 'T'});
    return t;
  }();
  const std::string makerText = "MAKERNOTE-TRAILER v2;lens=4.3mm;serial=0042;" + std::string(20000, '.');
  for (bool progressive : {false, true}) {
    const Data photo = phonePhoto(1200, 900, progressive);
    ASSERT_EQ(photo.end()[-1], 0xD9);
    const struct {
      const char* name;
      Data after;
    } cases[] = {
        {"nothing", {}},
        {"a video of 2 KB", mp4(2 * 1024, 1)},
        {"a video of 600 KB", mp4(600 * 1024, 2)},
        {"a video of 3 MB", mp4(3 * 1024 * 1024, 3)},
        {"a video of 1 MB whose data hold no FF", mp4(1024 * 1024, 4, true)},
        {"a second picture", phonePhoto(320, 240, false, "Gain")},
        {"a video and a directory at the very end", trailerDirectory},
        {"a maker's trailer of 20 KB", Data(makerText.begin(), makerText.end())},
        {"padding of 11 zeros", Data(11, 0)},
        {"padding of 64 KB of zeros", Data(64 * 1024, 0)},
        {"padding of 100 KB of FF", Data(100 * 1024, 0xFF)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (progressive ? ", progressive" : ""));
      const Data file = concat(photo, c.after);
      const std::string path = write(file, "motion.jpg");
      std::string why;
      const auto header = readPictureFile(path, &why);
      ASSERT_TRUE(header) << why;
      EXPECT_EQ(header->width, 1200);
      EXPECT_EQ(header->height, 900);
      EXPECT_EQ(header->exifOrientation, 6);
      EXPECT_EQ(header->dateTimeOriginal, "2025:07:01 09:30:00");
      EXPECT_GT(header->thumbnailLength, 0);
      const auto inMemory = readPictureBytes(file.data(), file.size(), &why);
      ASSERT_TRUE(inMemory) << why;
      EXPECT_EQ(inMemory->exifOffset, header->exifOffset);

      const DecodedImage whole = decodeImageFile(path);
      ASSERT_TRUE(whole.image) << whole.error;
      EXPECT_EQ(whole.image->width(), 1200);
      EXPECT_EQ(whole.orientation, UIImageOrientationRight);
      const DecodedImage reduced = decodeImageFile(path, 300, 225);
      ASSERT_TRUE(reduced.image) << reduced.error;
      EXPECT_EQ(reduced.orientation, UIImageOrientationRight);
      EXPECT_EQ(decodeImageData(file.data(), file.size()).orientation, UIImageOrientationRight);

      EXPECT_EQ(modelByEveryReader(file, path), "Pixelphone");
      const Value meta = readImageMetadataFromFile(path);
      ASSERT_FALSE(meta.isNull());
      EXPECT_EQ(meta.get("Orientation")->integerValue(), 6);
      EXPECT_EQ(meta.get("{Exif}")->get("DateTimeOriginal")->stringValue(), "2025:07:01 09:30:00");

      std::string error;
      const Data copy = writeImageMetadata(file, Value(Dictionary{{"{TIFF}", Value(Dictionary{{"HostComputer", Value("Vorandel")}})}}), &error);
      ASSERT_FALSE(copy.empty()) << error;
      ASSERT_GE(copy.size(), c.after.size());
      EXPECT_TRUE(std::equal(c.after.begin(), c.after.end(), copy.end() - static_cast<long>(c.after.size())))
          << "what followed the picture follows the copy's";
      const auto copied = readPictureBytes(copy.data(), copy.size(), &why);
      ASSERT_TRUE(copied) << why;
      EXPECT_EQ(copied->exifOrientation, 6);
      EXPECT_EQ(modelOf(readImageMetadata(copy)), "Pixelphone");
    }
  }
}

// A JPEG cut anywhere before the end of its end marker (a copy still being written, a file cut
// short) is refused by the header reader, named a truncated JPEG once the cut lies past the
// first scan's start, though its Exif thumbnail (a JPEG of its own) ends in the two bytes of an
// end marker: cut at every few hundred bytes and on every boundary of a motion photo's regions,
// baseline and progressive (whose tables between scans are written by libjpeg), in memory and on
// disk. Cut anywhere after the end marker (within the video), it is the whole picture.
TEST_F(PictureEnds, AJpegCutAnywhereBeforeItsEndIsRefusedAsTruncated) {
  int tried = 0;
  for (bool progressive : {false, true}) {
    const Data photo = phonePhoto(640, 480, progressive);
    const Data file = concat(photo, mp4(30 * 1024, 7));
    const size_t scanData = scanDataOf(photo), end = photo.size();
    ASSERT_GT(scanData, 0u);
    std::vector<size_t> cuts = {16, 20, scanData - 1, scanData, scanData + 1, scanData + 2, end - 2, end - 1, end, end + 1,
                                end + 8, end + 12, end + 13, file.size() - 1};
    for (size_t cut = 17; cut < file.size(); cut += 397) cuts.push_back(cut);
    for (size_t cut : cuts) {
      SCOPED_TRACE(std::to_string(cut) + " of " + std::to_string(file.size()) + (progressive ? ", progressive" : ""));
      ++tried;
      std::string why;
      const auto header = readPictureBytes(file.data(), cut, &why);
      if (cut >= end) {
        EXPECT_TRUE(header) << why;
        continue;
      }
      EXPECT_FALSE(header);
      EXPECT_FALSE(why.empty());
      if (cut >= scanData) { EXPECT_EQ(why, "is a truncated JPEG"); }
    }
    // On disk, where the file is read a block at a time from its end.
    for (size_t cut : {scanData + 1, end / 2, end - 1, end, end + 1}) {
      SCOPED_TRACE("on disk, " + std::to_string(cut));
      const std::string path = write(Data(file.begin(), file.begin() + static_cast<long>(cut)), "cut.jpg");
      std::string why;
      EXPECT_EQ(readPictureFile(path, &why).has_value(), cut >= end) << why;
      if (cut < end) { EXPECT_EQ(why, "is a truncated JPEG"); }
    }
  }
  EXPECT_GT(tried, 200);
}

// The photo folder lists a motion photo, a padded photo and one with a maker's trailer, and leaves
// out the copy of a motion photo cut within its pixels, logging it as truncated.
TEST_F(PictureEnds, TheLibraryListsPhotosWithTrailersAndLeavesOutACutOne) {
  const std::string library = root_ + "/library";
  std::filesystem::create_directories(library);
  setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
  const Data photo = phonePhoto(800, 600, false);
  const Data motion = concat(photo, mp4(200 * 1024, 9));
  ASSERT_TRUE(writeDataToFile(motion, library + "/PXL_motion.jpg", false));
  ASSERT_TRUE(writeDataToFile(concat(photo, Data(4096, 0)), library + "/padded.jpg", false));
  ASSERT_TRUE(writeDataToFile(concat(photo, Data(300, 'M')), library + "/trailer.jpg", false));
  ASSERT_TRUE(writeDataToFile(Data(motion.begin(), motion.begin() + static_cast<long>(photo.size() - 5000)),
                              library + "/cut.jpg", false));
  testing::internal::CaptureStderr();
  auto assets = std::make_shared<ALAssetsLibrary>();
  long listed = 0;
  bool ended = false;
  assets->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) listed += g->numberOfAssets();
    else ended = true;
  }, nullptr);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 20));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(listed, 3);
  EXPECT_NE(log.find("cut.jpg: the file is a truncated JPEG"), std::string::npos) << log;
  EXPECT_EQ(log.find("PXL_motion.jpg"), std::string::npos) << log;
  PictureCache::shared().clear();
}

// ---- a PNG's chunks after its pixels ------------------------------------------------------------

Data pngOf(const std::vector<Data>& before, const std::vector<Data>& after) {
  auto image = CGImage::create(40, 30, true);
  return exifseg::withPngChunks(encodePNG(*image), before, after);
}

// A PNG of noise, 400 x 300: its pixel data (some 480 KB, in chunks of 8 KB) reach far before the
// last kExifTailBytes, with `after` between them and its end chunk.
Data largePngOf(const std::vector<Data>& after) {
  auto image = CGImage::create(400, 300, true);
  auto* pixels = const_cast<CGImage*>(image.get());
  std::mt19937 rng(300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400 * 4; ++x) pixels->row(y)[x] = x % 4 == 3 ? 255 : static_cast<uint8_t>(rng());
  const Data png = exifseg::withPngChunks(encodePNG(*image), {}, after);
  EXPECT_GT(png.size(), 4 * kExifTailBytes);
  return png;
}

// `png` with `extra` put at the end of its last IDAT chunk's data (its CRC made to agree).
Data withBytesInLastIdat(const Data& png, const Data& extra) {
  size_t pos = 8, last = 0;
  while (pos + 8 <= png.size()) {
    const uint32_t length = (uint32_t{png[pos]} << 24) | (uint32_t{png[pos + 1]} << 16) | (uint32_t{png[pos + 2]} << 8) | png[pos + 3];
    if (std::memcmp(png.data() + pos + 4, "IDAT", 4) == 0) last = pos;
    pos += 12 + length;
  }
  const uint32_t length = (uint32_t{png[last]} << 24) | (uint32_t{png[last + 1]} << 16) | (uint32_t{png[last + 2]} << 8) | png[last + 3];
  Data data(png.begin() + static_cast<long>(last + 8), png.begin() + static_cast<long>(last + 8 + length));
  data.insert(data.end(), extra.begin(), extra.end());
  Data out(png.begin(), png.begin() + static_cast<long>(last));
  const Data idat = exifseg::pngChunk("IDAT", data);
  out.insert(out.end(), idat.begin(), idat.end());
  out.insert(out.end(), png.begin() + static_cast<long>(last + 12 + length), png.end());
  return out;
}

// Only the chunks that chain from the pixel data count: a complete eXIf chunk with a CRC that
// agrees, lying inside the data of a private chunk, of a text chunk, of the last IDAT, or two deep,
// decides nothing, whether a real eXIf comes before it or none does; of several eXIf after the
// pixels the first that holds a block decides, also with more than the last kExifTailBytes of
// other chunks after it; 80 KB of length and type look-alikes are passed over; a chunk whose type
// is no name is passed over by its length; a chain that breaks before the end gives nothing.
// exiv2, which walks the chunks as the header reader now does, reads the same model of every
// file.
TEST_F(PictureEnds, APngsChunksAfterItsPixelsCountOnlyWhereTheChainPutsThem) {
  const Data real = exifseg::pngChunk("eXIf", exifseg::cameraBlock(true, 6, "Real").block());
  const Data forged = exifseg::pngChunk("eXIf", exifseg::cameraBlock(true, 6, "Forged", "1999:09:09 09:09:09").block());
  const Data second = exifseg::pngChunk("eXIf", exifseg::cameraBlock(false, 1, "Second").block());
  const Data noEntries = exifseg::pngChunk("eXIf", Data{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Data filler(300, 'x');
  const Data privateNesting = exifseg::pngChunk("prVt", concat(filler, forged));
  Data comment = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  const Data textNesting = exifseg::pngChunk("tEXt", concat(concat(comment, filler), forged));
  const Data twoDeep = exifseg::pngChunk("prVt", concat(filler, exifseg::pngChunk("prVu", concat(filler, forged))));
  // 80 KB of text whose every 8 bytes read as the length and type of a chunk that ends where the
  // text chunk does (eXIf and tEXt), and whose last bytes are whole empty eXIf chunks with their
  // CRCs.
  Data lookAlikes = comment;
  const size_t size = 80 * 1024;
  for (size_t k = lookAlikes.size(); k + 8 + 240 <= size; k += 8) {
    exifseg::appendBE32(lookAlikes, static_cast<uint32_t>(size - 8 - k));
    const char* type = (k / 8) % 2 ? "eXIf" : "tEXt";
    lookAlikes.insert(lookAlikes.end(), type, type + 4);
  }
  while (lookAlikes.size() + 12 <= size) lookAlikes = concat(lookAlikes, exifseg::pngChunk("eXIf", Data{}));
  lookAlikes.resize(size, ' ');
  const Data lookAlikeText = exifseg::pngChunk("tEXt", lookAlikes);
  Data runsPastTheEnd = {0x00, 0x10, 0x00, 0x00, 'p', 'r', 'V', 't'};
  // An XMP packet of 100 KB, as an editor writes it after the pixels: more than the last
  // kExifTailBytes, so an eXIf before it lies beyond them.
  std::string packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";
  while (packet.size() < 100 * 1024) packet += "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'/>\n";
  packet += "</x:xmpmeta><?xpacket end='w'?>";
  const Data xmp = exifseg::pngTextChunk("iTXt", Data(packet.begin(), packet.end()), false, "XML:com.adobe.xmp");
  // A chunk whose type is no name (a digit in it): chunk readers pass over it by its length, but
  // a search back from the end chunk for chunks named as chunks are named stops at it.
  const Data digitType = exifseg::pngChunk("pr1v", filler);
  const struct {
    const char* name;
    Data png;
    const char* model;
    const char* taken;
  } cases[] = {
      {"a private chunk ending in a forged eXIf, after the real one", pngOf({}, {real, privateNesting}), "Real", "2021:02:03 04:05:06"},
      {"a text chunk ending in a forged eXIf, after the real one", pngOf({}, {real, textNesting}), "Real", "2021:02:03 04:05:06"},
      {"a forged eXIf two deep, after the real one", pngOf({}, {real, twoDeep}), "Real", "2021:02:03 04:05:06"},
      {"a private chunk ending in a forged eXIf alone", pngOf({}, {privateNesting}), "", ""},
      {"a text chunk ending in a forged eXIf alone", pngOf({}, {textNesting}), "", ""},
      {"the last IDAT ending in a forged eXIf", withBytesInLastIdat(pngOf({}, {}), forged), "", ""},
      {"the last IDAT ending in a forged eXIf, the real one after it", withBytesInLastIdat(pngOf({}, {real}), forged),
       "Real", "2021:02:03 04:05:06"},
      {"the real eXIf before the pixels, a forged one nested after them", pngOf({real}, {privateNesting}), "Real",
       "2021:02:03 04:05:06"},
      {"two eXIf after the pixels", pngOf({}, {real, second}), "Real", "2021:02:03 04:05:06"},
      {"an eXIf naming nothing, then another", pngOf({}, {noEntries, second}), "Second", "2021:02:03 04:05:06"},
      {"80 KB of look-alikes, then the real eXIf", pngOf({}, {lookAlikeText, real}), "Real", "2021:02:03 04:05:06"},
      {"80 KB of look-alikes alone", pngOf({}, {lookAlikeText}), "", ""},
      {"the real eXIf, then a chunk running past the end", pngOf({}, {real, runsPastTheEnd}), "", ""},
      {"a large picture, then a private chunk ending in a forged eXIf, then the real one",
       largePngOf({privateNesting, real}), "Real", "2021:02:03 04:05:06"},
      {"a large picture, then 80 KB of look-alikes and the real eXIf", largePngOf({lookAlikeText, real}), "Real",
       "2021:02:03 04:05:06"},
      {"the real eXIf, then 100 KB of XMP", pngOf({}, {real, xmp}), "Real", "2021:02:03 04:05:06"},
      {"a large picture, then the real eXIf and 100 KB of XMP", largePngOf({real, xmp}), "Real", "2021:02:03 04:05:06"},
      {"a large picture, then 100 KB of XMP alone", largePngOf({xmp}), "", ""},
      {"the real eXIf, then a chunk whose type is no name", pngOf({}, {real, digitType}), "Real", "2021:02:03 04:05:06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.png, "tail.png");
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->dateTimeOriginal, c.taken);
    EXPECT_EQ(modelByEveryReader(c.png, path), c.model);
    const std::string exiv2 = exiv2ModelOf(path);
    if (exiv2 != "(throws)") { EXPECT_EQ(exiv2, c.model) << "exiv2 reads the same"; }
  }
}

// A raw Exif profile in a PNG text chunk is taken where exiv2 takes it and read as exiv2 reads it:
// keywords that start with one of its two (and no others), hex digits in lower case, its name line
// and length as exiv2 passes over them, the TIFF block after the profile's first "Exif\0\0" (a
// profile without one holds none), the first profile that holds a block. Each file is read by
// exiv2 too, and every reader says what exiv2 says (nothing where exiv2 refuses the file).
TEST_F(PictureEnds, ARawExifProfileIsReadAsExiv2ReadsIt) {
  auto tiff = [](const char* model) { return exifseg::cameraBlock(true, 6, model).block(); };
  auto payload = [&](const char* model) { return concat(Data{'E', 'x', 'i', 'f', 0, 0}, tiff(model)); };
  auto text = [](const std::string& s) { return Data(s.begin(), s.end()); };
  auto hexOf = [](const Data& bytes, bool upper) {
    std::string h;
    for (size_t i = 0; i < bytes.size(); ++i) {
      char two[3];
      std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", static_cast<unsigned>(bytes[i]));
      h += two;
      if (i % 36 == 35) h += '\n';
    }
    return h;
  };
  auto profile = [&](const Data& bytes, const std::string& head, bool upper = false) {
    return text(head + hexOf(bytes, upper) + "\n");
  };
  auto zTXt = [](const Data& t, const std::string& keyword = "Raw profile type exif") {
    return exifseg::pngTextChunk("zTXt", t, true, keyword);
  };
  const std::string length = std::to_string(payload("Camera").size());
  const Data good = exifseg::rawProfileText(payload("Camera"));
  const struct {
    const char* name;
    Data png;
    const char* model;
  } cases[] = {
      {"as ImageMagick writes it", pngOf({zTXt(good)}, {}), "Camera"},
      {"after the pixels", pngOf({}, {zTXt(good)}), "Camera"},
      {"under a keyword that starts with exiv2's", pngOf({zTXt(good, "Raw profile type exif by hand")}, {}), "Camera"},
      {"under APP1", pngOf({zTXt(good, "Raw profile type APP1")}, {}), "Camera"},
      {"under a keyword in capitals", pngOf({zTXt(good, "Raw profile type EXIF")}, {}), ""},
      {"under a keyword cut short", pngOf({zTXt(good, "Raw profile type exi")}, {}), ""},
      {"hex digits in capitals", pngOf({zTXt(profile(payload("Camera"), "\nexif\n" + length + "\n", true))}, {}), ""},
      {"the block without Exif\\0\\0", pngOf({zTXt(exifseg::rawProfileText(tiff("Camera")))}, {}), ""},
      {"bytes before Exif\\0\\0", pngOf({zTXt(exifseg::rawProfileText(concat(text("xyz"), payload("Camera"))))}, {}), "Camera"},
      {"a name of two words", pngOf({zTXt(profile(payload("Camera"), "\nmy exif\n" + length + "\n"))}, {}), "Camera"},
      {"no name", pngOf({zTXt(profile(payload("Camera"), "\n\n" + length + "\n"))}, {}), "Camera"},
      {"no first newline", pngOf({zTXt(profile(payload("Camera"), "exif\n" + length + "\n"))}, {}), "Camera"},
      {"NULs before the length", pngOf({zTXt(profile(payload("Camera"), std::string("\nexif\n\0\0 ", 9) + length + "\n"))}, {}),
       "Camera"},
      {"another character after the length", pngOf({zTXt(profile(payload("Camera"), "\nexif\n" + length + "x"))}, {}), "Camera"},
      {"a NUL among the digits", pngOf({zTXt([&] {
               Data t = good;
               t.insert(t.begin() + 30, 0);
               return t;
             }())}, {}), ""},
      {"a profile without Exif\\0\\0, then one with",
       pngOf({zTXt(exifseg::rawProfileText(tiff("First"))), zTXt(exifseg::rawProfileText(payload("Second")))}, {}), "Second"},
      {"two profiles", pngOf({zTXt(exifseg::rawProfileText(payload("First"))), zTXt(exifseg::rawProfileText(payload("Second")))}, {}),
       "First"},
      {"a profile, then an eXIf", pngOf({zTXt(good), exifseg::pngChunk("eXIf", tiff("Chunk"))}, {}), "Camera"},
      {"an eXIf, then a profile", pngOf({exifseg::pngChunk("eXIf", tiff("Chunk")), zTXt(good)}, {}), "Chunk"},
      {"an iTXt holding the profile's bytes, not their digits",
       pngOf({exifseg::pngTextChunk("iTXt", payload("Camera"), false)}, {}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.png, "profile.png");
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->dateTimeOriginal, *c.model ? "2021:02:03 04:05:06" : "");
    EXPECT_EQ(modelByEveryReader(c.png, path), c.model);
    const std::string exiv2 = exiv2ModelOf(path);
    EXPECT_EQ(exiv2 == "(throws)" ? "" : exiv2, c.model) << "exiv2 reads the same";
  }
}

// A copy cut short within its header is named truncated wherever the cut falls: on a boundary of
// its segments, or between a marker's two bytes, as well as within a segment (it was named a
// damaged header there); a PNG cut within its image header, on a boundary of its chunks before
// the pixels, or within the length and type of the next, likewise. In memory and on disk.
TEST_F(PictureEnds, AFileCutOnABoundaryOfItsHeaderIsNamedTruncated) {
  const Data photo = phonePhoto(640, 480, false);
  std::vector<size_t> jpegCuts;
  for (size_t pos = 2; pos + 4 <= photo.size() && photo[pos + 1] != 0xDA;) {
    pos += 2 + ((size_t{photo[pos + 2]} << 8) | photo[pos + 3]);
    jpegCuts.push_back(pos);      // where a segment ends
    jpegCuts.push_back(pos + 1);  // between the next marker's two bytes
  }
  ASSERT_GE(jpegCuts.size(), 10u);  // Exif, tables, frame, the first scan's marker
  const Data png = pngOf({exifseg::pngChunk("eXIf", exifseg::cameraBlock(true, 6, "Real").block()),
                          exifseg::pngChunk("prVt", Data(40, 'p'))},
                         {});
  std::vector<size_t> pngCuts = {20, 32, 33, 37};  // within the image header, after it, within the next head
  for (size_t pos = 33; pos + 8 <= png.size() && std::memcmp(png.data() + pos + 4, "IDAT", 4) != 0;) {
    pos += 12 + ((size_t{png[pos]} << 24) | (size_t{png[pos + 1]} << 16) | (size_t{png[pos + 2]} << 8) | png[pos + 3]);
    pngCuts.push_back(pos);
    pngCuts.push_back(pos + 5);
  }
  const struct {
    const Data& file;
    const std::vector<size_t>& cuts;
    const char* reason;
  } kinds[] = {{photo, jpegCuts, "is a truncated JPEG"}, {png, pngCuts, "is a truncated PNG"}};
  for (const auto& kind : kinds) {
    for (size_t cut : kind.cuts) {
      SCOPED_TRACE(std::string(kind.reason) + ", cut at " + std::to_string(cut));
      std::string why;
      EXPECT_FALSE(readPictureBytes(kind.file.data(), cut, &why));
      EXPECT_EQ(why, kind.reason);
      const std::string path = write(Data(kind.file.begin(), kind.file.begin() + static_cast<long>(cut)), "cut");
      EXPECT_FALSE(readPictureFile(path, &why));
      EXPECT_EQ(why, kind.reason);
    }
  }
}

// A camera-size photo's copy cut short early in its pixels (one still being written) is smaller
// than its pixel size can be held in as well: it is named a truncated JPEG, as every cut copy is
// (it was named one that claims more pixels than its size can hold). A whole file that small is
// still named so.
TEST_F(PictureEnds, ACopyCutEarlyInItsPixelsIsNamedTruncated) {
  const Data photo = phonePhoto(2000, 1500, false, "Pixelphone", false);
  const size_t scanData = scanDataOf(photo);
  const size_t least = 2000 * 1500 / 512;
  ASSERT_LT(scanData + 64, least);
  for (size_t cut : {scanData, scanData + 1, scanData + 64}) {
    SCOPED_TRACE(cut);
    std::string why;
    EXPECT_FALSE(readPictureBytes(photo.data(), cut, &why));
    EXPECT_EQ(why, "is a truncated JPEG");
  }
  Data small(photo.begin(), photo.begin() + static_cast<long>(scanData + 64));
  small.insert(small.end(), {0xFF, 0xD9});
  std::string why;
  EXPECT_FALSE(readPictureBytes(small.data(), small.size(), &why));
  EXPECT_EQ(why, "claims more pixels than its size can hold");
}

// ---- a copy with a large XMP packet ---------------------------------------------------------------

// A photo whose XMP segment is 61,862 bytes (legal: a segment holds 65,533), a packet that exiv2's
// own serialisation makes larger than a segment can hold: its copy is written, with the XMP
// packet as it was read, byte for byte, the metadata asked for and its Exif thumbnail; written to
// the system library, it is no failure.
TEST_F(PictureEnds, APhotoWithALargeXmpPacketIsCopiedWithItsPacketAsRead) {
  const std::string head =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:d=\"http://purl.org/dc/elements/1.1/\"><d:subject><rdf:Bag>";
  const std::string tail = "</rdf:Bag></d:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  const std::string ns = "http://ns.adobe.com/xap/1.0/";
  const size_t packetSize = 61862 - 2 - (ns.size() + 1);
  std::string items;
  for (int i = 0; head.size() + items.size() + tail.size() + 20 < packetSize; ++i) items += "<rdf:li>k" + std::to_string(i) + "</rdf:li>";
  std::string packet = head + items + tail;
  packet.insert(packet.size() - tail.size(), packetSize - packet.size(), ' ');  // whitespace between the items
  ASSERT_EQ(packet.size(), packetSize);
  std::string reencoded;
  Exiv2::XmpData xmp;
  ASSERT_EQ(Exiv2::XmpParser::decode(xmp, packet), 0);
  Exiv2::XmpParser::encode(reencoded, xmp, Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting);
  ASSERT_GT(reencoded.size() + ns.size() + 3, 65535u) << "exiv2's own packet would not fit a segment";

  Data body(ns.begin(), ns.end());
  body.push_back(0);
  body.insert(body.end(), packet.begin(), packet.end());
  const std::string library = root_ + "/library";
  std::filesystem::create_directories(library);
  setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
  auto assets = std::make_shared<ALAssetsLibrary>();
  for (bool exif : {true, false}) {
    SCOPED_TRACE(exif ? "with Exif and its thumbnail" : "without Exif");
    const Data photo = exifseg::withApp1Segments(phonePhoto(640, 480, false, "Pixelphone", exif), {body});
    ASSERT_EQ(((photo[4] << 8) | photo[5]), 61862);
    std::string error;
    const Data copy = writeImageMetadata(photo, Value(Dictionary{{"{TIFF}", Value(Dictionary{{"Model", Value("Rewritten")}})}}), &error);
    ASSERT_FALSE(copy.empty()) << error;
    EXPECT_EQ(modelOf(readImageMetadata(copy)), "Rewritten");
    const auto copied = readPictureBytes(copy.data(), copy.size());
    ASSERT_TRUE(copied);
    if (exif) { EXPECT_GT(copied->thumbnailLength, 0) << "nothing of the photo's is left out for it"; }
    EXPECT_NE(std::search(copy.begin(), copy.end(), body.begin(), body.end()), copy.end()) << "the packet as it was read";

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<NSError> failure;
    assets->writeImageDataToSavedPhotosAlbum(photo, Value(Dictionary{}), [&](const std::string&, const NSError* e) {
      std::lock_guard<std::mutex> lock(m);
      if (e) failure = *e;
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    EXPECT_FALSE(failure) << failure->description();
  }
}

// ---- arithmetic-coded JPEGs ------------------------------------------------------------------------

// A flat picture of `w` x `h` in `value`, written by libjpeg with arithmetic or Huffman coding.
Data flatJpeg(int w, int h, uint8_t value, bool arithmetic, bool grey) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  c.arith_code = arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * c.input_components, value);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Data out(mem, mem + size);
  free(mem);
  return out;
}

// Arithmetic coding may hold a dark or flat scene in far less than a byte for 512 pixels: such a
// picture is listed and decodes. The rule still holds a Huffman-coded picture to it: one that
// claims more pixels than its size can hold (its frame header's size raised) is refused.
TEST_F(PictureEnds, AnArithmeticCodedFlatPictureIsNotHeldToHuffmansLeastSize) {
  const struct {
    const char* name;
    int w, h;
    uint8_t value;
    bool grey;
  } cases[] = {{"a dark colour scene", 2048, 1536, 4, false}, {"a flat grey scene", 2048, 2048, 128, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Data arith = flatJpeg(c.w, c.h, c.value, true, c.grey);
    ASSERT_LT(arith.size(), static_cast<size_t>(c.w) * c.h / 512) << "smaller than Huffman coding allows";
    const std::string path = write(arith, "flat.jpg");
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->width, c.w);
    const DecodedImage d = decodeImageFile(path, 256, 256);
    ASSERT_TRUE(d.image) << d.error;
  }
  // A Huffman-coded picture whose frame header claims 16 times its pixels.
  Data huffman = flatJpeg(512, 512, 4, false, true);
  for (size_t at = 2; at + 9 < huffman.size(); ++at)
    if (huffman[at] == 0xFF && huffman[at + 1] == 0xC0) {
      huffman[at + 5] = 0x20, huffman[at + 6] = 0x00, huffman[at + 7] = 0x20, huffman[at + 8] = 0x00;  // 8192 x 8192
      break;
    }
  std::string why;
  EXPECT_FALSE(readPictureFile(write(huffman, "claims.jpg"), &why));
  EXPECT_EQ(why, "claims more pixels than its size can hold");
}

// ---- HEIF photos ---------------------------------------------------------------------------------

// A picture whose top-left quarter (as stored) is white and the rest dark.
CGImageRef markedCornerPixels(int w, int h) {
  auto cg = CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(const_cast<CGImage*>(cg.get())->row(y));
    for (int x = 0; x < w; ++x) row[x] = (x < w / 2 && y < h / 2) ? 0xFFFFFFFFu : 0xFF202830u;
  }
  return cg;
}

// Where the white quarter of markedCornerPixels lies once a picture stored so is shown turned by
// `exifOrientation`: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
int whiteCornerShown(int exifOrientation) {
  static const int corner[9] = {0, 0, 1, 3, 2, 0, 1, 3, 2};
  return corner[exifOrientation];
}

// The corner of `image` whose middle is brightest.
int brightestCorner(const CGImageRef& image) {
  const int w = image->width(), h = image->height();
  int best = 0;
  unsigned bestValue = 0;
  for (int k = 0; k < 4; ++k) {
    const uint32_t p = image->pixel(k % 2 ? w - 1 - w / 4 : w / 4, k / 2 ? h - 1 - h / 4 : h / 4);
    const unsigned v = ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
    if (v > bestValue) bestValue = v, best = k;
  }
  return best;
}

// HEIF photos in all eight orientations (written as the file's transforms, as phones write them),
// with an Exif item naming a model and a capture time: the header reader gives the upright size,
// no further turn and the capture time, read from the container without decoding; the metadata
// has the model; every picture the library makes of them is upright; the library lists them.
TEST_F(PictureEnds, HeifPhotosAreListedDatedAndShownUprightInEveryOrientation) {
  const std::string library = root_ + "/library";
  std::filesystem::create_directories(library);
  setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    heiftest::Options options;
    options.exifOrientation = o;
    options.exifTiff = exifseg::cameraBlock(o % 2, o, "Heifphone", "2024:05:06 07:08:09").block();
    const Data heif = heiftest::encode(*markedCornerPixels(64, 48), options);
    const std::string path = library + "/IMG_" + std::to_string(o) + (o % 2 ? ".HEIC" : ".heif");
    ASSERT_TRUE(writeDataToFile(heif, path, false));
    const auto decodedBefore = imageDecodeCounts().pictures;
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(imageDecodeCounts().pictures, decodedBefore) << "listed without a decode";
    EXPECT_EQ(header->kind, PictureFile::Kind::HEIF);
    const bool turned = o >= 5;
    EXPECT_EQ(header->width, turned ? 48 : 64);
    EXPECT_EQ(header->height, turned ? 64 : 48);
    EXPECT_EQ(header->exifOrientation, 1) << "its transforms turn it as it is decoded";
    EXPECT_EQ(header->dateTimeOriginal, "2024:05:06 07:08:09");
    EXPECT_EQ(modelByEveryReader(heif, path), "Heifphone");
    const Value meta = readImageMetadataFromFile(path);
    EXPECT_EQ(meta.get(kCGImagePropertyPixelWidth)->doubleValue(), turned ? 48 : 64);
    for (const CGImageRef& shown : {PictureCache::shared().fittedImage(path, 640, 1136),
                                    PictureCache::shared().aspectRatioThumbnail(path)}) {
      ASSERT_TRUE(shown);
      EXPECT_EQ(shown->width() > shown->height(), !turned);
      EXPECT_EQ(brightestCorner(shown), whiteCornerShown(o));
    }
    ASSERT_TRUE(PictureCache::shared().squareThumbnail(path));
  }
  auto assets = std::make_shared<ALAssetsLibrary>();
  long listed = 0;
  bool ended = false;
  assets->enumerateGroupsWithTypes(ALAssetsGroupAll, [&](std::shared_ptr<ALAssetsGroup> g, bool*) {
    if (g) listed += g->numberOfAssets();
    else ended = true;
  }, nullptr);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 20));
  EXPECT_EQ(listed, 8);
  PictureCache::shared().clear();
}

// A reduced decode takes the smallest of the file's own thumbnails that is large enough, upright
// as the picture; a larger request, or a file without a thumbnail, decodes the picture. Of two
// thumbnails both large enough, the larger stored first, the smaller is decoded. A thumbnail of
// other proportions than the picture's (a square one of a 4:3 picture, one squeezed to 8:5) never
// stands for it, however large.
TEST_F(PictureEnds, AReducedHeifDecodeTakesItsThumbnail) {
  struct Case {
    const char* name;
    std::vector<int> thumbnails;
    std::vector<std::pair<int, int>> squeezed;  // as stored (width, height)
    int leastWidth, leastHeight;  // the sides asked for at least, upright
    int width, height;            // of the picture decoded, upright
  };
  const Case cases[] = {
      {"one thumbnail, large enough", {64}, {}, 40, 40, 48, 64},
      {"one thumbnail, too small", {64}, {}, 100, 100, 192, 256},
      {"two, both large enough", {128, 64}, {}, 40, 40, 48, 64},
      {"two, only the larger large enough", {128, 64}, {}, 80, 80, 96, 128},
      {"two, neither large enough", {128, 64}, {}, 140, 140, 192, 256},
      // A thumbnail serves only when both its sides are large enough.
      {"one thumbnail, wide enough but too low", {64}, {}, 40, 100, 192, 256},
      {"one thumbnail, high enough but too narrow", {64}, {}, 60, 40, 192, 256},
      {"two, only the larger high enough", {128, 64}, {}, 40, 100, 96, 128},
      {"a square one, large enough", {}, {{128, 128}}, 40, 40, 192, 256},
      {"a squeezed one", {}, {{128, 80}}, 40, 40, 192, 256},
      // One larger than the picture is no reduction of it.
      {"one larger than the picture", {}, {{512, 384}}, 40, 40, 192, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heiftest::Options options;
    options.exifOrientation = 6;
    options.thumbnailSides = c.thumbnails;
    options.squeezedThumbnails = c.squeezed;
    const std::string path = write(heiftest::encode(*markedCornerPixels(256, 192), options), "thumb.heic");
    const DecodedImage d = decodeImageFile(path, c.leastWidth, c.leastHeight);
    ASSERT_TRUE(d.image) << d.error;
    EXPECT_EQ(d.image->width(), c.width);
    EXPECT_EQ(d.image->height(), c.height);
    EXPECT_EQ(brightestCorner(d.image), whiteCornerShown(6));
  }
}

// A phone's HEIF photo is listed, and its metadata read, from its metadata box and Exif item:
// past the first 64 KB every picture's header reader reads, only the Exif item is read, never the
// coded pictures.
TEST_F(PictureEnds, AHeifIsListedFromItsMetadataBoxAlone) {
  cv::Mat noise(384, 512, CV_8UC3);
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 255);
  heiftest::Options options;
  options.exifOrientation = 6;
  options.exifTiff = exifseg::cameraBlock(true, 6, "Listed", "2024:05:06 07:08:09").block();
  options.thumbnailSides = {128};
  const Data heif = heiftest::encode(*cgImageFromMat(noise, ChannelOrder::BGR), options);
  ASSERT_GT(heif.size(), 50000u);
  const std::string path = write(heif, "listed.heic");
  constexpr long long kHead = 64 * 1024;
  long long bytesPastHead = 0;
  std::optional<PictureFile> header;
  std::string why;
  Value metadata;
  {
    FileReadWatch watch([&](int, size_t size, long long offset) {
      bytesPastHead += std::max(0LL, offset + static_cast<long long>(size) - std::max(offset, kHead));
      return FileReadWatch::Answer::read();
    });
    header = readPictureFile(path, &why);
    metadata = readImageMetadataFromFile(path);
  }
  ASSERT_TRUE(header) << why;
  EXPECT_EQ(header->width, 384);
  EXPECT_EQ(header->dateTimeOriginal, "2024:05:06 07:08:09");
  EXPECT_EQ(modelOf(metadata), "Listed");
  EXPECT_LT(bytesPastHead, 4096) << "of " << heif.size();
}

// A HEIF with transparency is laid over white as it is decoded: its transparent pixels are white
// and opaque wherever it is shown or kept (the picker's thumbnail, the screen picture, the whole
// picture an import stores), its opaque pixels as they were.
TEST_F(PictureEnds, ATransparentHeifIsLaidOverWhite) {
  auto picture = CGImage::create(48, 32, false);
  for (int y = 0; y < 32; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(const_cast<CGImage*>(picture.get())->row(y));
    for (int x = 0; x < 48; ++x) row[x] = x < 24 ? 0x00000000u : 0xFF2040C0u;
  }
  heiftest::Options options;
  options.alpha = true;
  const std::string path = write(heiftest::encode(*picture, options), "transparent.heic");
  auto near = [](uint32_t p, uint32_t q) {
    for (int shift : {0, 8, 16, 24})
      if (std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((q >> shift) & 255)) > 12) return false;
    return true;
  };
  const DecodedImage whole = decodeImageFile(path, 0, 0, kLibraryMaxPixels);
  ASSERT_TRUE(whole.image) << whole.error;
  for (const CGImageRef& shown : {whole.image, PictureCache::shared().fittedImage(path, 640, 1136),
                                  PictureCache::shared().aspectRatioThumbnail(path)}) {
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isOpaque());
    const int w = shown->width(), h = shown->height();
    EXPECT_TRUE(near(shown->pixel(w / 8, h / 2), 0xFFFFFFFFu)) << std::hex << shown->pixel(w / 8, h / 2);
    EXPECT_TRUE(near(shown->pixel(w - 1 - w / 8, h / 2), 0xFF2040C0u)) << std::hex << shown->pixel(w - 1 - w / 8, h / 2);
  }
  const CGImageRef square = PictureCache::shared().squareThumbnail(path);
  ASSERT_TRUE(square);
  EXPECT_TRUE(near(square->pixel(4, 75), 0xFFFFFFFFu)) << std::hex << square->pixel(4, 75);
  PictureCache::shared().clear();
}

// HEIF files cut anywhere, with bytes flipped anywhere, or claiming sizes past what they hold are
// refused by the header reader with a reason, or decode to a picture or fail with a reason: never
// a crash, never a sanitizer report. A HEIF with an alpha channel decodes.
TEST_F(PictureEnds, CutAndDamagedHeifFilesAreRefusedWithAReason) {
  heiftest::Options options;
  options.exifOrientation = 8;
  options.exifTiff = exifseg::cameraBlock(true, 8, "Cut").block();
  options.thumbnailSides = {16};
  options.alpha = true;
  const Data heif = heiftest::encode(*markedCornerPixels(48, 32), options);
  {
    const std::string path = write(heif, "whole.heic");
    const DecodedImage whole = decodeImageFile(path);
    ASSERT_TRUE(whole.image) << whole.error;
    EXPECT_EQ(whole.image->width(), 32);
  }
  std::mt19937 rng(77);
  // Whether the file was refused, by its header or by its decode, each with a reason.
  auto attempt = [&](const Data& bytes) {
    const std::string path = write(bytes, "damaged.heic");
    std::string why;
    const auto header = readPictureFile(path, &why);
    if (!header) {
      EXPECT_FALSE(why.empty());
      return true;
    }
    readImageMetadataFromFile(path);
    PictureCache::shared().squareThumbnail(path);
    const DecodedImage d = decodeImageFile(path, 0, 0, kLibraryMaxPixels);
    if (!d.image) {
      EXPECT_FALSE(d.error.empty());
    }
    return !d.image;
  };
  // Cut at every 40th of its length, and missing each of its last 64 bytes: refused as cut short,
  // and not decoded.
  std::vector<size_t> kept;
  for (size_t cut = 1; cut < heif.size(); cut += std::max<size_t>(1, heif.size() / 40)) kept.push_back(cut);
  for (size_t missing = 1; missing <= 64; ++missing) kept.push_back(heif.size() - missing);
  for (size_t cut : kept) {
    std::string why;
    const std::string path = write(Data(heif.begin(), heif.begin() + static_cast<long>(cut)), "cut.heic");
    EXPECT_FALSE(readPictureFile(path, &why)) << cut;
    EXPECT_EQ(why, cut < 16 ? "is too short to be a picture" : "is a truncated HEIF") << cut;
    EXPECT_FALSE(decodeImageFile(path).image) << cut;
  }
  for (int i = 0; i < 30; ++i) {
    Data bytes = heif;
    const size_t at = rng() % std::min<size_t>(bytes.size(), 2048);  // the boxes that describe it
    bytes[at] = static_cast<uint8_t>(rng());
    attempt(bytes);
  }
  for (uint32_t claim : {0u, 1u, 0xFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // Every box size of the container claims `claim`.
    Data bytes = heif;
    for (size_t at = 0; at + 8 <= bytes.size() && at < 2048; ++at)
      if (std::memcmp(bytes.data() + at + 4, "ispe", 4) == 0 || std::memcmp(bytes.data() + at + 4, "iloc", 4) == 0) {
        bytes[at] = static_cast<uint8_t>(claim >> 24), bytes[at + 1] = static_cast<uint8_t>(claim >> 16);
        bytes[at + 2] = static_cast<uint8_t>(claim >> 8), bytes[at + 3] = static_cast<uint8_t>(claim);
      }
    EXPECT_TRUE(attempt(bytes)) << claim;
  }
  PictureCache::shared().clear();
}

// A writer may give its last box (the pictures' data) the size 0, "to the end of the file": cut
// inside it, the file keeps every box whole, and only where its pictures lie tells it is short.
TEST_F(PictureEnds, AHeifWhoseLastBoxRunsToTheEndIsRefusedWhenCut) {
  Data heif = heiftest::encode(*markedCornerPixels(48, 32), heiftest::Options{});
  size_t last = 0;
  for (size_t at = 0; at + 8 <= heif.size();) {
    const size_t size = (size_t{heif[at]} << 24) | (size_t{heif[at + 1]} << 16) | (size_t{heif[at + 2]} << 8) | heif[at + 3];
    ASSERT_GE(size, 8u);
    last = at;
    at += size;
  }
  ASSERT_EQ(std::memcmp(heif.data() + last + 4, "mdat", 4), 0) << "the pictures' data is not the last box";
  std::fill(heif.begin() + static_cast<long>(last), heif.begin() + static_cast<long>(last) + 4, uint8_t{0});
  std::string why;
  ASSERT_TRUE(readPictureFile(write(heif, "to-the-end.heic"), &why)) << why;
  for (size_t missing : {1, 8, 16, 64}) {
    const std::string path = write(Data(heif.begin(), heif.end() - static_cast<long>(missing)), "cut.heic");
    EXPECT_FALSE(readPictureFile(path, &why)) << missing;
    EXPECT_EQ(why, "is a truncated HEIF") << missing;
  }
}

// The hvcC configuration and the coded bytes of the one picture of a HEIF libheif wrote (its
// item 1, in one extent).
std::pair<Data, Data> codedPictureOf(const Data& heif) {
  auto be32 = [&](size_t at) { return (uint32_t{heif[at]} << 24) | (uint32_t{heif[at + 1]} << 16) | (uint32_t{heif[at + 2]} << 8) | heif[at + 3]; };
  auto find = [&](const char* type) {
    for (size_t at = 0; at + 8 <= heif.size(); ++at)
      if (std::memcmp(heif.data() + at + 4, type, 4) == 0) return at;
    return heif.size();
  };
  const size_t hvcc = find("hvcC"), iloc = find("iloc");
  EXPECT_LT(hvcc, heif.size());
  EXPECT_LT(iloc, heif.size());
  // iloc version 0 or 1 as libheif writes it: 4-byte offsets and lengths, a 4-byte base offset
  // or none.
  EXPECT_EQ(heif[iloc + 12], 0x44);
  const size_t base = heif[iloc + 13] >> 4;
  EXPECT_TRUE(base == 0 || base == 4);
  const size_t entry = iloc + 16 + (heif[iloc + 8] ? 2 : 0) + 4;  // past the item and its reference
  const uint32_t offset = (base ? be32(entry) : 0) + be32(entry + base + 2), length = be32(entry + base + 6);
  return {Data(heif.begin() + hvcc + 8, heif.begin() + hvcc + be32(hvcc)), Data(heif.begin() + offset, heif.begin() + offset + length)};
}

Data fullBox(const char* type, uint32_t versionFlags, const Data& payload) {
  Data body;
  appendBE32(body, versionFlags);
  body.insert(body.end(), payload.begin(), payload.end());
  return box(type, body);
}

// A HEIF written box by box around one picture libheif coded, so that a test says what each box
// claims.
struct HandMadeHeif {
  bool grid = true;          // a grid of the one coded tile (each tile item pointing at the same
                             // bytes), else the coded picture alone
  uint8_t tilesAcross = 2;   // the grid's rows and columns
  bool overlay = false;      // with `grid`: an overlay laying the four tiles side by side instead
  int16_t firstPlaceX = 0, firstPlaceY = 0;  // where the overlay lays its first tile
  // Grids of grids: each level after the first lays out the level below as its every tile (all of
  // one description and size).
  uint8_t gridLevels = 1;
  uint32_t side = 128;       // the declared size (ispe) of the grid, or of the single picture
  uint16_t canvas = 0;       // the canvas the grid's or overlay's description lays out (side when 0)
  uint32_t tileSide = 64;    // the declared size (ispe) of each tile
  uint32_t cropSide = 64;    // the clap's square, around the middle
  uint32_t cropDenominator = 1;
  int codedSide = 64;        // the side of the picture coded (a single picture's real size)
  // Where the grid's description lies in the inline data (the iloc's 64-bit base and offset, and
  // its length), and bytes after it there.
  uint64_t descriptionBase = 0, descriptionOffset = 0;
  uint32_t descriptionLength = 8;
  Data idatAfter;
  uint32_t alphaSide = 0;      // a single picture's alpha plane (the coded picture again), declared so
  Data exif;                   // the bytes of an Exif item of the shown picture (none when empty)
  uint32_t metaPadding = 0;    // a free box of this many bytes at the end of the metadata box
  bool metaLargeSize = false;  // the metadata box's size in the 64-bit field
  bool metaLast = false;       // the metadata box after the media data
  bool lastToTheEnd = false;   // the last box sized 0 (to the end of the file)
};

Data handMadeHeif(const HandMadeHeif& h) {
  // Each side is coded once: the tables build many files around the same picture.
  static std::map<int, std::pair<Data, Data>> codedOfSide;
  if (!codedOfSide.count(h.codedSide))
    codedOfSide[h.codedSide] = codedPictureOf(heiftest::encode(*markedCornerPixels(h.codedSide, h.codedSide)));
  const auto& [hvcc, coded] = codedOfSide[h.codedSide];
  const uint16_t canvas = h.canvas ? h.canvas : static_cast<uint16_t>(h.side);
  const bool alpha = !h.grid && h.alphaSide;
  // Items: the tiles and the grid or overlay (after them), or the single picture (1) and its alpha
  // plane (2); then the Exif item.
  const uint16_t tiles = static_cast<uint16_t>(h.grid ? h.tilesAcross * h.tilesAcross : 0);
  const uint16_t pictures = h.grid ? static_cast<uint16_t>(tiles + h.gridLevels) : (alpha ? 2 : 1), primary = h.grid ? pictures : 1;
  const uint16_t exifId = static_cast<uint16_t>(pictures + 1);
  const uint16_t items = static_cast<uint16_t>(pictures + (h.exif.empty() ? 0 : 1));
  auto be16 = [](Data& d, uint16_t v) { d.push_back(static_cast<uint8_t>(v >> 8)), d.push_back(static_cast<uint8_t>(v)); };
  auto be64 = [](Data& d, uint64_t v) { appendBE32(d, static_cast<uint32_t>(v >> 32)), appendBE32(d, static_cast<uint32_t>(v)); };
  auto append = [](Data& d, const Data& more) { d.insert(d.end(), more.begin(), more.end()); };
  auto typeOf = [&](uint16_t id) -> const char* {
    if (id == exifId) return "Exif";
    if (h.grid && id > tiles && id <= pictures) return h.overlay ? "iovl" : "grid";
    return "hvc1";
  };
  Data ftypBody = {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
  const Data ftyp = box("ftyp", ftypBody);
  Data hdlrBody(4, 0);
  hdlrBody.insert(hdlrBody.end(), {'p', 'i', 'c', 't'});
  hdlrBody.insert(hdlrBody.end(), 13, 0);
  Data pitmBody;
  be16(pitmBody, primary);
  Data infes;
  be16(infes, items);
  for (uint16_t id = 1; id <= items; ++id) {
    Data e;
    be16(e, id), be16(e, 0);
    e.insert(e.end(), typeOf(id), typeOf(id) + 4);
    e.push_back(0);
    // Tiles and the alpha plane are hidden: only the shown picture is one of its own.
    const bool hidden = id != primary && id != exifId;
    append(infes, fullBox("infe", hidden ? 0x02000001u : 0x02000000u, e));
  }
  Data ispeTile, ispeShown, ispeAlpha, clap, auxC;
  appendBE32(ispeTile, h.tileSide), appendBE32(ispeTile, h.tileSide);
  appendBE32(ispeShown, h.side), appendBE32(ispeShown, h.side);
  appendBE32(ispeAlpha, h.alphaSide), appendBE32(ispeAlpha, h.alphaSide);
  for (uint32_t v : {h.cropSide, h.cropDenominator, h.cropSide, h.cropDenominator, 0u, 1u, 0u, 1u}) appendBE32(clap, v);
  const std::string alphaType = "urn:mpeg:hevc:2015:auxid:1";
  auxC.insert(auxC.end(), alphaType.begin(), alphaType.end());
  auxC.push_back(0);
  // Properties: 1 hvcC, 2 the tile's ispe, 3 the shown picture's ispe, 4 its clap, 5 the alpha
  // plane's ispe, 6 its auxC.
  Data ipco = box("hvcC", hvcc);
  append(ipco, fullBox("ispe", 0, ispeTile)), append(ipco, fullBox("ispe", 0, ispeShown)), append(ipco, box("clap", clap));
  append(ipco, fullBox("ispe", 0, ispeAlpha)), append(ipco, fullBox("auxC", 0, auxC));
  Data ipma;
  appendBE32(ipma, pictures);
  if (h.grid) {
    for (uint16_t id = 1; id <= tiles; ++id) be16(ipma, id), ipma.insert(ipma.end(), {2, 0x81, 0x02});
    for (uint16_t id = tiles + 1; id <= pictures; ++id) be16(ipma, id), ipma.insert(ipma.end(), {2, 0x03, 0x84});
  } else {
    be16(ipma, 1), ipma.insert(ipma.end(), {3, 0x81, 0x03, 0x84});
    if (alpha) be16(ipma, 2), ipma.insert(ipma.end(), {4, 0x81, 0x05, 0x84, 0x06});
  }
  Data iprpBody = box("ipco", ipco);
  append(iprpBody, fullBox("ipma", 0, ipma));
  const uint8_t lastTile = static_cast<uint8_t>(h.tilesAcross - 1);
  Data idat = {0, 0, lastTile, lastTile, static_cast<uint8_t>(canvas >> 8), static_cast<uint8_t>(canvas), static_cast<uint8_t>(canvas >> 8), static_cast<uint8_t>(canvas)};
  uint32_t descriptionLength = h.descriptionLength;
  if (h.overlay) {
    // Version 0, 16-bit fields: a white fill, the canvas, each tile's place.
    idat = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    be16(idat, canvas), be16(idat, canvas);
    for (int16_t place : {h.firstPlaceX, h.firstPlaceY, int16_t{64}, int16_t{0}, int16_t{0}, int16_t{64}, int16_t{64}, int16_t{64}})
      be16(idat, static_cast<uint16_t>(place));
    descriptionLength = static_cast<uint32_t>(idat.size());
  }
  append(idat, h.idatAfter);
  auto meta = [&](uint32_t mdatData) {
    // Version 1, 64-bit offsets and base offsets, 32-bit lengths.
    Data iloc = {0x84, 0x80};
    be16(iloc, items);
    for (uint16_t id = 1; id <= items; ++id) {
      const bool description = h.grid && id > tiles && id <= pictures;
      be16(iloc, id), be16(iloc, description ? 1 : 0), be16(iloc, 0);
      be64(iloc, description ? h.descriptionBase : 0);
      be16(iloc, 1);
      if (description) be64(iloc, h.descriptionOffset), appendBE32(iloc, descriptionLength);
      else if (id == exifId) be64(iloc, mdatData + coded.size()), appendBE32(iloc, static_cast<uint32_t>(h.exif.size()));
      else be64(iloc, mdatData), appendBE32(iloc, static_cast<uint32_t>(coded.size()));
    }
    Data iref;
    if (h.grid) {
      for (uint16_t level = tiles + 1; level <= pictures; ++level) {
        Data dimg;
        be16(dimg, level), be16(dimg, tiles);
        for (uint16_t id = 1; id <= tiles; ++id) be16(dimg, level == tiles + 1 ? id : static_cast<uint16_t>(level - 1));
        append(iref, box("dimg", dimg));
      }
    }
    if (alpha) {
      Data auxl;
      be16(auxl, 2), be16(auxl, 1), be16(auxl, 1);
      append(iref, box("auxl", auxl));
    }
    if (!h.exif.empty()) {
      Data cdsc;
      be16(cdsc, exifId), be16(cdsc, 1), be16(cdsc, primary);
      append(iref, box("cdsc", cdsc));
    }
    Data body;
    append(body, fullBox("hdlr", 0, hdlrBody)), append(body, fullBox("pitm", 0, pitmBody));
    append(body, fullBox("iloc", 0x01000000u, iloc)), append(body, fullBox("iinf", 0, infes));
    if (!iref.empty()) append(body, fullBox("iref", 0, iref));
    append(body, box("iprp", iprpBody));
    if (h.grid) append(body, box("idat", idat));
    if (h.metaPadding) append(body, box("free", Data(h.metaPadding, 0)));
    Data m = fullBox("meta", 0, body);
    if (h.metaLargeSize) {
      Data large;
      appendBE32(large, 1);
      large.insert(large.end(), {'m', 'e', 't', 'a'});
      be64(large, m.size() + 8);
      large.insert(large.end(), m.begin() + 8, m.end());
      m = large;
    }
    return m;
  };
  Data media = coded;
  append(media, h.exif);
  const Data mdat = box("mdat", media);
  Data out = ftyp;
  size_t last = 0;
  if (h.metaLast) {
    append(out, mdat), last = out.size(), append(out, meta(static_cast<uint32_t>(ftyp.size() + 8)));
  } else {
    const size_t metaSize = meta(0).size();
    append(out, meta(static_cast<uint32_t>(ftyp.size() + metaSize + 8))), last = out.size(), append(out, mdat);
  }
  if (h.lastToTheEnd) out[last] = out[last + 1] = out[last + 2] = out[last + 3] = 0;
  return out;
}

// A grid on a canvas of `side` x `side`, declared so by its ispe, cropped by its clap to 64 x 64:
// what the file shows is small, what it holds is the canvas (or `canvas`, as its description lays
// it out).
Data croppedGridHeif(uint16_t side, uint16_t canvas = 0) {
  HandMadeHeif h;
  h.side = side;
  h.canvas = canvas;
  return handMadeHeif(h);
}

// A HEIF whose Exif item is located with no bytes at all is listed, without a capture time, and
// decodes: the empty read libheif asks for it is no read of the file.
TEST_F(PictureEnds, AHeifWithAnEmptyExifItemIsListedWithoutItsDate) {
  heiftest::Options options;
  options.exifTiff = exifseg::cameraBlock(true, 1, "Empty", "2024:05:06 07:08:09").block();
  Data heif = heiftest::encode(*markedCornerPixels(64, 48), options);
  auto be16 = [&](size_t at) { return static_cast<unsigned>(heif[at] << 8 | heif[at + 1]); };
  auto find = [&](const char* type, size_t from = 0) {
    for (size_t at = from; at + 8 <= heif.size(); ++at)
      if (std::memcmp(heif.data() + at, type, 4) == 0) return at;
    return heif.size();
  };
  // The Exif item's id, from its infe (version 2: the id follows the version and flags).
  const size_t exifType = find("Exif");
  ASSERT_LT(exifType, heif.size());
  const unsigned exifId = be16(exifType - 4);
  const size_t iloc = find("iloc") - 4;
  ASSERT_EQ(heif[iloc + 12], 0x44);
  const size_t base = heif[iloc + 13] >> 4, version = heif[iloc + 8];
  size_t entry = iloc + 16;
  bool emptied = false;
  for (unsigned i = 0; i < be16(iloc + 14) && !emptied; ++i) {
    const unsigned id = be16(entry);
    const size_t extents = entry + 2 + (version ? 2 : 0) + 2 + base;
    if (id == exifId) {
      heif[extents + 2 + 4] = heif[extents + 2 + 5] = heif[extents + 2 + 6] = heif[extents + 2 + 7] = 0;
      emptied = true;
    }
    entry = extents + 2 + 8 * be16(extents);
  }
  ASSERT_TRUE(emptied);
  const std::string path = write(heif, "emptyexif.heic");
  std::string why;
  const auto header = readPictureFile(path, &why);
  ASSERT_TRUE(header) << why;
  EXPECT_EQ(header->dateTimeOriginal, "");
  readImageMetadataFromFile(path);
  const DecodedImage d = decodeImageFile(path, 0, 0, kLibraryMaxPixels);
  ASSERT_TRUE(d.image) << d.error;
  EXPECT_EQ(d.image->width(), 64);
}

// A grid whose crop shows 64 x 64 of a canvas larger than a picture may be is listed at what it
// shows, and refused as it is decoded, before the canvas is allocated; the same grid on a canvas
// of a size a picture may have decodes to its crop.
TEST_F(PictureEnds, AHeifCropOfAHugeCanvasIsRefusedBeforeItIsDecoded) {
  const std::string fine = write(croppedGridHeif(128), "fine.heic");
  const DecodedImage small = decodeImageFile(fine, 0, 0, kLibraryMaxPixels);
  ASSERT_TRUE(small.image) << small.error;
  EXPECT_EQ(small.image->width(), 64);
  const std::string path = write(croppedGridHeif(12000), "cropped.heic");
  std::string why;
  const auto header = readPictureFile(path, &why);
  ASSERT_TRUE(header) << why;
  EXPECT_EQ(header->width, 64);
  const DecodedImage d = decodeImageFile(path, 0, 0, kLibraryMaxPixels);
  EXPECT_FALSE(d.image);
  EXPECT_EQ(d.error, "a HEIF larger than may be decoded");
  EXPECT_FALSE(PictureCache::shared().squareThumbnail(path));
  PictureCache::shared().clear();
}

// A single picture (no grid) whose crop shows a small part of it is listed at what it shows, and
// decoded only while the whole picture, which is decoded before it is cropped, is within the
// limit: the crop then shows the middle of the picture. A file that declares a picture far larger
// than the library may hold, cropped to a thumbnail's size, is refused before it is decoded.
TEST_F(PictureEnds, ASingleHeifIsHeldToTheLimitByThePictureItCropsNotByTheCrop) {
  HandMadeHeif real;
  real.grid = false;
  real.codedSide = real.side = 256;
  real.cropSide = 32;
  const std::string path = write(handMadeHeif(real), "single-crop.heic");
  std::string why;
  const auto header = readPictureFile(path, &why);
  ASSERT_TRUE(header) << why;
  EXPECT_EQ(header->width, 32);
  EXPECT_EQ(header->height, 32);
  const uint64_t whole = 256 * 256;
  const DecodedImage shown = decodeImageFile(path, 0, 0, whole);
  ASSERT_TRUE(shown.image) << shown.error;
  EXPECT_EQ(shown.image->width(), 32);
  EXPECT_EQ(brightestCorner(shown.image), 0) << "the middle of the picture, whose top-left quarter is white";
  const DecodedImage refused = decodeImageFile(path, 0, 0, whole - 1);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.error, "a HEIF larger than may be decoded");

  HandMadeHeif claimed;
  claimed.grid = false;
  claimed.side = 12000;
  const std::string huge = write(handMadeHeif(claimed), "single-huge.heic");
  const auto listed = readPictureFile(huge, &why);
  ASSERT_TRUE(listed) << why;
  EXPECT_EQ(listed->width, 64);
  const DecodedImage d = decodeImageFile(huge, 0, 0, kLibraryMaxPixels);
  EXPECT_FALSE(d.image);
  EXPECT_EQ(d.error, "a HEIF larger than may be decoded");
  EXPECT_FALSE(PictureCache::shared().squareThumbnail(huge));
  PictureCache::shared().clear();
}

// Adds `by` to the 32-bit size of the first box of `type` in `bytes`.
void growBox(Data& bytes, const char* type, uint32_t by) {
  for (size_t at = 0; at + 8 <= bytes.size(); ++at)
    if (std::memcmp(bytes.data() + at + 4, type, 4) == 0) {
      uint32_t size = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
      size += by;
      bytes[at] = static_cast<uint8_t>(size >> 24), bytes[at + 1] = static_cast<uint8_t>(size >> 16);
      bytes[at + 2] = static_cast<uint8_t>(size >> 8), bytes[at + 3] = static_cast<uint8_t>(size);
      return;
    }
  ADD_FAILURE() << "no " << type << " box";
}

// An Exif item holding `tiff` laid out as writers lay it out: after the offset the format puts
// first ("Exif\0\0" before the block, the offset saying so), after a copy of the JPEG APP1 marker
// that held it, without the offset, with an offset of 0 although "Exif\0\0" follows, or the block
// alone.
enum class ExifLayout { AsTheFormatHasIt, App1MarkerAfterTheOffset, App1MarkerAlone, NoOffset, ZeroOffset, BlockAlone };
Data exifItem(ExifLayout layout, const Data& tiff) {
  const Data header = {'E', 'x', 'i', 'f', 0, 0};
  Data app1 = {0xFF, 0xE1, static_cast<uint8_t>((tiff.size() + 8) >> 8), static_cast<uint8_t>(tiff.size() + 8)};
  app1.insert(app1.end(), header.begin(), header.end());
  switch (layout) {
    case ExifLayout::AsTheFormatHasIt: return concat(concat({0, 0, 0, 6}, header), tiff);
    case ExifLayout::App1MarkerAfterTheOffset: return concat(concat({0, 0, 0, 0}, app1), tiff);
    case ExifLayout::App1MarkerAlone: return concat(app1, tiff);
    case ExifLayout::NoOffset: return concat(header, tiff);
    case ExifLayout::ZeroOffset: return concat(concat({0, 0, 0, 0}, header), tiff);
    case ExifLayout::BlockAlone: return tiff;
  }
  return {};
}

// The container walk reads what libheif reads, or refuses the file: a metadata box sized in 64
// bits or sized to the end of the file, a description after other inline bytes, one whose sizes
// are in 32 bits, are read and judged; a location whose base and offset wrap past 2^64, a
// description past the inline data, boxes reaching past the box that holds them or past the file,
// a metadata box over 16 MB, a second metadata box (libheif decodes what it describes, not what
// the first does), are refused with a reason, and nothing is read outside what holds it
// (the checked build's sanitizer). Decoded under a limit of 20000 pixels: every picture a decode
// makes is measured before anything is decoded (the grid's or overlay's canvas, of 128 x 128
// within the limit, of 1000 x 1000 or 16000 x 16000 not; each tile; the alpha plane; all of them
// together, past eight times the limit with 256 tiles of 64 x 64), and a canvas larger than the
// picture declares (140 x 140 laid out, 128 x 128 declared) is refused though it is within the
// limit, and so is an overlay placing a picture left of or above its canvas (libheif would read
// outside its buffers laying one across the edge). The Exif item is read wherever writers put its
// block; one that holds none exiv2 reads leaves the picture listed and decoded, its metadata
// unreadable. Bytes after the last box (stray bytes, a note) are passed over.
TEST_F(PictureEnds, TheHeifContainerWalkReadsWhatLibheifReadsOrRefusesTheFile) {
  // Refused: by the header reader or as it is decoded; Unlisted: by both.
  enum Outcome { Decodes, TooLarge, Refused, Unlisted, ExifUnreadable };
  const Data hugeDescription = {0, 0, 1, 1, 0x03, 0xE8, 0x03, 0xE8};  // a 1000 x 1000 canvas
  const Data tiff = exifseg::cameraBlock(true, 1, "Layout", "2024:05:06 07:08:09").block();
  struct Case {
    const char* name;
    HandMadeHeif heif;
    void (*damage)(Data&);
    Outcome outcome;
  };
  auto heif = [](auto&& change) {
    HandMadeHeif h;
    change(h);
    return h;
  };
  auto withExif = [&](ExifLayout layout) { return heif([&](HandMadeHeif& h) { h.exif = exifItem(layout, tiff); }); };
  const std::vector<Case> cases = {
      {"as libheif writes it", heif([](HandMadeHeif&) {}), nullptr, Decodes},
      {"huge canvas", heif([](HandMadeHeif& h) { h.canvas = 1000; }), nullptr, TooLarge},
      {"canvas larger than declared", heif([](HandMadeHeif& h) { h.canvas = 140; }), nullptr, TooLarge},
      {"tiles declared huge", heif([](HandMadeHeif& h) { h.tileSide = 1000; }), nullptr, TooLarge},
      {"one tile used over and over", heif([](HandMadeHeif& h) { h.tilesAcross = 16; }), nullptr, TooLarge},
      {"overlay", heif([](HandMadeHeif& h) { h.overlay = true; }), nullptr, Decodes},
      {"overlay on a huge canvas", heif([](HandMadeHeif& h) { h.overlay = true, h.canvas = 16000; }), nullptr, TooLarge},
      {"overlay canvas larger than declared", heif([](HandMadeHeif& h) { h.overlay = true, h.canvas = 140; }), nullptr, TooLarge},
      {"overlay tiles declared huge", heif([](HandMadeHeif& h) { h.overlay = true, h.tileSide = 1000; }), nullptr, TooLarge},
      {"overlay with a tile across its left edge", heif([](HandMadeHeif& h) { h.overlay = true, h.firstPlaceX = -1; }), nullptr, Refused},
      {"overlay with a tile across its top edge", heif([](HandMadeHeif& h) { h.overlay = true, h.firstPlaceY = -63; }), nullptr, Refused},
      {"overlay with a tile wholly left of its canvas", heif([](HandMadeHeif& h) { h.overlay = true, h.firstPlaceX = -64; }), nullptr, Refused},
      {"overlay with a tile of no picture type", heif([](HandMadeHeif& h) { h.overlay = true; }), [](Data& d) {
         // The last tile's entry, just before the overlay's: "hvc1" becomes "h\0c1".
         const auto overlay = std::search(d.begin(), d.end(), std::begin("iovl"), std::begin("iovl") + 4);
         const auto tile = std::find_end(d.begin(), overlay, std::begin("hvc1"), std::begin("hvc1") + 4);
         tile[1] = 0;
       }, Refused},
      {"grid of grids", heif([](HandMadeHeif& h) { h.gridLevels = 2; }), nullptr, Decodes},
      {"alpha plane", heif([](HandMadeHeif& h) { h.grid = false, h.side = 64, h.alphaSide = 64; }), nullptr, Decodes},
      {"alpha plane declared huge", heif([](HandMadeHeif& h) { h.grid = false, h.side = 64, h.alphaSide = 1000; }), nullptr, TooLarge},
      {"crop with a denominator of 0", heif([](HandMadeHeif& h) { h.cropDenominator = 0; }), nullptr, Unlisted},
      {"metadata sized in 64 bits", heif([](HandMadeHeif& h) { h.metaLargeSize = true; }), nullptr, Decodes},
      {"metadata sized in 64 bits, huge canvas", heif([](HandMadeHeif& h) { h.metaLargeSize = true, h.canvas = 1000; }), nullptr, TooLarge},
      {"media data sized to the end", heif([](HandMadeHeif& h) { h.lastToTheEnd = true; }), nullptr, Decodes},
      {"media data sized to the end, huge canvas", heif([](HandMadeHeif& h) { h.lastToTheEnd = true, h.canvas = 1000; }), nullptr, TooLarge},
      {"metadata after the media data", heif([](HandMadeHeif& h) { h.metaLast = true; }), nullptr, Decodes},
      {"metadata after the media data, huge canvas", heif([](HandMadeHeif& h) { h.metaLast = true, h.canvas = 1000; }), nullptr, TooLarge},
      {"description after a fine one", heif([&](HandMadeHeif& h) { h.idatAfter = hugeDescription, h.descriptionOffset = 8; }), nullptr, TooLarge},
      {"description at base plus offset", heif([&](HandMadeHeif& h) { h.idatAfter = hugeDescription, h.descriptionBase = 4, h.descriptionOffset = 4; }), nullptr, TooLarge},
      {"description in 32 bits", heif([](HandMadeHeif& h) { h.idatAfter = {0, 1, 1, 1, 0, 0, 0, 128, 0, 0, 0, 128}, h.descriptionOffset = 8, h.descriptionLength = 12; }), nullptr, Decodes},
      {"description in 32 bits, huge canvas", heif([](HandMadeHeif& h) { h.idatAfter = {0, 1, 1, 1, 0, 0, 0x03, 0xE8, 0, 0, 0x03, 0xE8}, h.descriptionOffset = 8, h.descriptionLength = 12; }), nullptr, TooLarge},
      {"base and offset wrap onto the fine one", heif([](HandMadeHeif& h) { h.descriptionBase = ~uint64_t{0} - 7, h.descriptionOffset = 8; }), nullptr, TooLarge},
      {"base and offset wrap onto a huge one", heif([&](HandMadeHeif& h) { h.idatAfter = hugeDescription, h.descriptionBase = ~uint64_t{0} - 7, h.descriptionOffset = 16; }), nullptr, TooLarge},
      {"description longer than the inline data", heif([](HandMadeHeif& h) { h.descriptionOffset = 4, h.descriptionLength = 100; }), nullptr, Refused},
      {"description past the inline data", heif([](HandMadeHeif& h) { h.descriptionOffset = 1000; }), nullptr, Refused},
      {"offset past 2^32", heif([](HandMadeHeif& h) { h.descriptionOffset = uint64_t{1} << 32; }), nullptr, Refused},
      {"item list past the metadata box", heif([](HandMadeHeif&) {}), [](Data& d) { growBox(d, "iinf", 4096); }, Refused},
      {"item entry past the item list", heif([](HandMadeHeif&) {}), [](Data& d) { growBox(d, "infe", 200); }, Refused},
      {"locations past the metadata box", heif([](HandMadeHeif&) {}), [](Data& d) { growBox(d, "iloc", 64); }, Refused},
      {"inline data past the metadata box", heif([](HandMadeHeif&) {}), [](Data& d) { growBox(d, "idat", 9); }, Refused},
      {"huge canvas, inline data past the metadata box", heif([](HandMadeHeif& h) { h.canvas = 1000; }), [](Data& d) { growBox(d, "idat", 9); }, Unlisted},
      {"huge canvas, metadata box over 16 MB", heif([](HandMadeHeif& h) { h.canvas = 1000, h.metaPadding = 16u << 20; }), nullptr, Unlisted},
      {"metadata past the file", heif([](HandMadeHeif&) {}), [](Data& d) { growBox(d, "meta", 100000); }, Refused},
      {"a second metadata box, of a huge canvas, after the media data", heif([](HandMadeHeif&) {}), [](Data& d) {
         HandMadeHeif huge;
         huge.canvas = 1000;
         const Data other = handMadeHeif(huge);
         const auto at = std::search(other.begin(), other.end(), std::begin("meta"), std::begin("meta") + 4) - other.begin() - 4;
         const size_t size = static_cast<size_t>(other[at]) << 24 | static_cast<size_t>(other[at + 1]) << 16 | static_cast<size_t>(other[at + 2]) << 8 | other[at + 3];
         d.insert(d.end(), other.begin() + at, other.begin() + at + static_cast<long>(size));
       }, Unlisted},
      {"metadata a byte shorter than it is", heif([](HandMadeHeif&) {}), [](Data& d) { growBox(d, "meta", 0xFFFFFFFFu); }, Refused},
      {"media sized in 64 bits past the file", heif([](HandMadeHeif&) {}), [](Data& d) {
         const auto at = std::search(d.begin(), d.end(), std::begin("mdat"), std::begin("mdat") + 4) - d.begin() - 4;
         d.insert(d.begin() + at + 8, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         d[at] = d[at + 1] = d[at + 2] = 0, d[at + 3] = 1;
       }, Refused},
      {"a few stray bytes after the last box", heif([](HandMadeHeif&) {}), [](Data& d) { d.insert(d.end(), {0x0A, 0x00, 0x1A}); }, Decodes},
      {"a note after the last box", heif([](HandMadeHeif&) {}), [](Data& d) {
         const std::string note = "Copied by a photo tool on 2024-05-06\n";
         d.insert(d.end(), note.begin(), note.end());
       }, Decodes},
      {"a note after the metadata box, last", heif([](HandMadeHeif& h) { h.metaLast = true; }), [](Data& d) {
         const std::string note = "Saved\n";
         d.insert(d.end(), note.begin(), note.end());
       }, Decodes},
      {"Exif as the format has it", withExif(ExifLayout::AsTheFormatHasIt), nullptr, Decodes},
      {"Exif after a copy of its APP1 marker", withExif(ExifLayout::App1MarkerAfterTheOffset), nullptr, Decodes},
      {"Exif after its APP1 marker, no offset", withExif(ExifLayout::App1MarkerAlone), nullptr, Decodes},
      {"Exif without its offset", withExif(ExifLayout::NoOffset), nullptr, Decodes},
      {"Exif with an offset of 0", withExif(ExifLayout::ZeroOffset), nullptr, Decodes},
      {"Exif block alone", withExif(ExifLayout::BlockAlone), nullptr, Decodes},
      {"Exif with a note after the last box", withExif(ExifLayout::ZeroOffset), [](Data& d) { d.insert(d.end(), {'o', 'k', '\n'}); }, Decodes},
      {"Exif that holds no block", heif([](HandMadeHeif& h) { h.exif = concat({0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0}, Data(200, 'Z')); }), nullptr, ExifUnreadable},
      {"Exif whose TIFF header leads nowhere", heif([&](HandMadeHeif& h) {
         h.exif = exifItem(ExifLayout::NoOffset, {'M', 'M', 0, 42, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
       }), nullptr, ExifUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data bytes = handMadeHeif(c.heif);
    if (c.damage) c.damage(bytes);
    const std::string path = write(bytes, "walk.heic");
    std::string why;
    const auto header = readPictureFile(path, &why);
    const DecodedImage d = decodeImageFile(path, 0, 0, 20000);
    std::string metadataError;
    const Value metadata = readImageMetadataFromFile(path, &metadataError);
    switch (c.outcome) {
      case Decodes:
        ASSERT_TRUE(header) << why;
        ASSERT_TRUE(d.image) << d.error;
        EXPECT_EQ(d.image->width(), 64);
        ASSERT_FALSE(metadata.isNull()) << metadataError;
        EXPECT_EQ(modelOf(metadata), c.heif.exif.empty() ? "" : "Layout");
        EXPECT_EQ(header->dateTimeOriginal, c.heif.exif.empty() ? "" : "2024:05:06 07:08:09");
        break;
      case TooLarge:
        ASSERT_TRUE(header) << why;
        EXPECT_EQ(header->width, 64);
        EXPECT_FALSE(d.image);
        EXPECT_EQ(d.error, "a HEIF larger than may be decoded");
        break;
      case Refused:
        EXPECT_TRUE(!header || !d.image);
        EXPECT_FALSE(header ? d.error.empty() : why.empty());
        break;
      case Unlisted:
        EXPECT_FALSE(header);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(d.image);
        EXPECT_FALSE(d.error.empty());
        break;
      case ExifUnreadable:
        ASSERT_TRUE(header) << why;
        EXPECT_EQ(header->dateTimeOriginal, "");
        ASSERT_TRUE(d.image) << d.error;
        EXPECT_TRUE(metadata.isNull());
        EXPECT_EQ(metadataError, "the file has an Exif item that cannot be read");
        break;
    }
  }
  // Random damage to the boxes that describe the grid: refused with a reason, or decoded within
  // the limit.
  std::mt19937 rng(81);
  const Data whole = handMadeHeif(heif([](HandMadeHeif& h) { h.canvas = 1000; }));
  const size_t metaEnd = std::min<size_t>(whole.size(), 400);
  for (int i = 0; i < 40; ++i) {
    Data bytes = whole;
    for (int k = 0; k < 2; ++k) bytes[24 + rng() % (metaEnd - 24)] = static_cast<uint8_t>(rng());
    const std::string path = write(bytes, "flipped.heic");
    std::string why;
    if (!readPictureFile(path, &why)) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    const DecodedImage d = decodeImageFile(path, 0, 0, 20000);
    if (d.image) EXPECT_LE(d.image->width() * d.image->height(), 20000);
    else EXPECT_FALSE(d.error.empty());
  }
}

// A grid on a canvas past the limit whose metadata box cannot be read (the read fails, as a
// failing disk's does) is not decoded: the decode says the file cannot be read, with the read's
// error, and a later decode, reading it whole, refuses it as too large.
TEST_F(PictureEnds, AHeifWhoseMetadataBoxCannotBeReadIsNotDecoded) {
  HandMadeHeif h;
  h.canvas = 1000;
  const Data bytes = handMadeHeif(h);
  const long long metaPayload = 24 + 8;  // after the type box and the metadata box's header
  ASSERT_EQ(std::string(bytes.begin() + metaPayload - 4, bytes.begin() + metaPayload), "meta");
  const std::string path = write(bytes, "unread.heic");
  int failed = 0;
  DecodedImage d;
  {
    FileReadWatch watch([&](int, size_t, long long offset) {
      if (offset != metaPayload || failed) return FileReadWatch::Answer::read();
      ++failed;
      return FileReadWatch::Answer::failed(EIO);
    });
    d = decodeImageFile(path, 0, 0, 20000);
  }
  EXPECT_EQ(failed, 1);
  EXPECT_FALSE(d.image);
  EXPECT_EQ(d.readError, EIO);
  const DecodedImage again = decodeImageFile(path, 0, 0, 20000);
  EXPECT_FALSE(again.image);
  EXPECT_EQ(again.error, "a HEIF larger than may be decoded");
}

// A grid whose own description lays out a canvas far larger than the size its file declares (128
// x 128 declared, 30000 x 30000 laid out) is refused as it is decoded, before the canvas is made.
TEST_F(PictureEnds, AHeifGridLargerThanItsDeclaredSizeIsRefusedBeforeItIsDecoded) {
  const std::string path = write(croppedGridHeif(128, 30000), "grid-canvas.heic");
  const DecodedImage d = decodeImageFile(path, 0, 0, kLibraryMaxPixels);
  EXPECT_FALSE(d.image);
  EXPECT_EQ(d.error, "a HEIF larger than may be decoded");
  EXPECT_FALSE(PictureCache::shared().squareThumbnail(path));
  PictureCache::shared().clear();
}

// Grids of grids of one tile, each of 16 x 16 references to the one below, on canvases of 16 x 16,
// the tile declared 1 x 1: few pixels declared, but three levels make 16.7 million references to
// the tile, which libheif decodes again for each one it lays out (tens of seconds for a picker's
// thumbnail of 16 x 16), and eight make 2^64, which no walk of them ends. Refused before anything
// is decoded, the walk stopped past four times the tiles one grid may have.
TEST_F(PictureEnds, AHeifWhoseGridsNestPastTheTilesOfOneGridIsRefusedBeforeItIsDecoded) {
  for (uint8_t levels : {3, 8}) {
    SCOPED_TRACE(levels);
    HandMadeHeif h;
    h.tilesAcross = 16;
    h.gridLevels = levels;
    h.tileSide = 1;
    h.side = h.canvas = h.cropSide = 16;
    const std::string path = write(handMadeHeif(h), "nested.heic");
    std::string why;
    const auto header = readPictureFile(path, &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->width, 16);
    const DecodedImage d = decodeImageFile(path, 0, 0, kLibraryMaxPixels);
    EXPECT_FALSE(d.image);
    EXPECT_EQ(d.error, "a HEIF larger than may be decoded");
    EXPECT_FALSE(PictureCache::shared().squareThumbnail(path));
    PictureCache::shared().clear();
  }
}

// A grid whose description is cut short within the inline data cannot be laid out at all: it is
// called damaged, as libheif would call it, not too large to decode, which it is not.
TEST_F(PictureEnds, AHeifGridWhoseDescriptionIsCutShortIsCalledDamaged) {
  HandMadeHeif h;
  h.descriptionLength = 4;
  const std::string path = write(handMadeHeif(h), "cut-description.heic");
  const DecodedImage d = decodeImageFile(path, 0, 0, kLibraryMaxPixels);
  EXPECT_FALSE(d.image);
  EXPECT_EQ(d.error, "damaged HEIF data (a grid's or an overlay's description that cannot be read)");
}

}  // namespace picture_ends
