// The disk cache path, on small pictures with a lowered threshold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/hdr/ClassicTmo.h"
#include "engine/hdr/Constant.h"
#include "engine/hdr/DataIO.h"
#include "engine/hdr/Tmo3.h"
#include "tmo_support.h"

namespace {

// Each test gets a 70 x 66 picture, 4620 pixels, and a cache file holding the same data. The
// lookup tables must exist before run() passes them on, and they are freed again after the test.
class TmoDiskCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Constant::doInit());
    r_ = tmotest::makeRadiance(70, 66, 4);
    path_ = (std::filesystem::temp_directory_path() /
             ("vorandel_tmo_cache_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw"))
                .string();
    writeCache(r_.n());
  }
  void TearDown() override {
    // The threshold and band size are global settings that tests lower. Restoring them here also
    // covers a test that stopped early at a failed ASSERT.
    setDiskCacheThreshold(80000000);
    setDiskCacheBandPixels(20000000);
    std::filesystem::remove(path_);
    Constant::free();
  }

  // Planes then luminance, raw floats; `floats` cuts the file short when below 4 * N.
  void writeCache(size_t planesFloats, size_t lumFloats = SIZE_MAX) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(r_.planes.data(), sizeof(float), std::min(planesFloats * 3, r_.planes.size()), f);
    // The luminance follows only when the planes are complete, because its position in the file
    // depends on three full planes before it. A smaller planesFloats therefore ends the file
    // inside the planes.
    if (planesFloats >= r_.n()) std::fwrite(r_.lum.data(), sizeof(float), std::min(lumFloats, r_.lum.size()), f);
    std::fclose(f);
  }

  enum Op { kLocal, kGlobal, kClassic };
  int run(Op op, std::vector<unsigned char>& out, const char* path, bool fromCache, int gap = 0) {
    out.assign(static_cast<size_t>(3 * r_.w + gap) * r_.h, 0xAB);
    // Working on a copy keeps r_ unchanged, so later runs and comparisons start from the same
    // picture.
    tmotest::Radiance copy = r_;
    float* planes = fromCache ? nullptr : copy.planes.data();  // the disk path must not need them
    float* lum = fromCache ? nullptr : copy.lum.data();
    float* lumOut = fromCache ? nullptr : copy.lumOut.data();
    const bool local = op == kLocal;
    // The operator is never named in the call. Only the pattern of null tables differs: local
    // passes all of them, global leaves out sRGBinv and POW8_LUT, and block leaves out sRGB.
    return XDll(r_.w, r_.h, planes, lum, lumOut, r_.max, r_.min, 0.58f, 0.0f, 0.5f, 0.0f, out.data(), gap,
                op != kClassic ? Constant::sRGB : nullptr, local || op == kClassic ? Constant::sRGBinv : nullptr,
                Constant::sRGBLOG, Constant::EXP_LUT, local || op == kClassic ? Constant::POW8_LUT : nullptr, path,
                nullptr);
  }

  tmotest::Radiance r_;
  std::string path_;
};

TEST_F(TmoDiskCache, EveryOperatorReadsTheSamePictureFromTheCache) {
  struct Case {
    const char* name;
    Op op;
    int result;
    // Bands are given in pixels, and a row has 70. So 700 gives 10 rows, 490 gives 7, and 280
    // gives 4, which leaves 2 of the 66 rows for the last band.
    int64_t bandPixels;
  } cases[] = {
      {"local", kLocal, 1, 20000000},
      {"global, one band", kGlobal, 1, 20000000},
      {"global, bands of 10 rows", kGlobal, 1, 700},
      {"global, uneven last band", kGlobal, 1, 70 * 4},
      {"block, bands of 7 rows", kClassic, 0, 490},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> inMemory, fromDisk;
    ASSERT_EQ(run(c.op, inMemory, path_.c_str(), false, 3), c.result);
    // 4620 pixels are below the default threshold and above 100, so this call is what moves the
    // second run to the file. The defaults must be back before the next case runs in memory.
    setDiskCacheThreshold(100);
    setDiskCacheBandPixels(c.bandPixels);
    EXPECT_EQ(run(c.op, fromDisk, path_.c_str(), true, 3), c.result);
    EXPECT_EQ(fromDisk, inMemory);
    setDiskCacheThreshold(80000000);
    setDiskCacheBandPixels(20000000);
  }
}

// Fault: a cache file that could not be opened was read anyway (through a null file).
TEST_F(TmoDiskCache, CacheThatCannotBeOpenedIsNotRead) {
  setDiskCacheThreshold(100);
  const std::string missing = path_ + ".missing";
  for (Op op : {kLocal, kGlobal, kClassic}) {
    SCOPED_TRACE(op);
    std::vector<unsigned char> out;
    EXPECT_EQ(run(op, out, missing.c_str(), true), kTmoDiskCacheError);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char v) { return v == 0xAB; }));
    EXPECT_EQ(run(op, out, nullptr, true), kTmoDiskCacheError);
  }
}

TEST_F(TmoDiskCache, ShortCacheFileIsReportedNotConverted) {
  setDiskCacheThreshold(100);
  // Reopening with "wb" replaces the full file from SetUp. The planes stay whole and the luminance
  // stops after 2310 of 4620 floats, so the failure comes from the luminance read.
  writeCache(r_.n(), r_.n() / 2);  // luminance cut in half
  for (Op op : {kLocal, kGlobal, kClassic}) {
    SCOPED_TRACE(op);
    std::vector<unsigned char> out;
    EXPECT_EQ(run(op, out, path_.c_str(), true), kTmoDiskCacheError);
  }
}

TEST_F(TmoDiskCache, ReadersFailWithoutAnOpenFile) {
  CloseSession();
  float b[3];
  EXPECT_FALSE(ReadRGBFromDiskFile(b, b + 1, b + 2, 0, 1, 1));
  EXPECT_FALSE(ReadLumDataFromFile(b, 1, 1));
  setDiskCacheFileName(path_.c_str());
  ASSERT_TRUE(OpenReadSession());
  // Reads one pixel at offset 5. The last argument is the plane length, which places the other two
  // ratios at n + 5 and 2n + 5.
  EXPECT_TRUE(ReadRGBFromDiskFile(b, b + 1, b + 2, 5, 1, static_cast<int64_t>(r_.n())));
  EXPECT_EQ(b[0], r_.planes[5]);
  EXPECT_EQ(b[1], r_.planes[r_.n() + 5]);
  EXPECT_EQ(b[2], r_.planes[2 * r_.n() + 5]);
  CloseSession();
}

}  // namespace
