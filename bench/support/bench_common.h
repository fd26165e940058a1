#pragma once
// Shared by every benchmark program. VORANDEL_BENCH_SMOKE=1 (set by the smoke test that
// CTest runs) shrinks the inputs so each benchmark runs once in milliseconds; otherwise the
// sizes are the realistic ones (a 12-megapixel photo, an 8-megapixel HDR pair).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace vbench {

// The app's home (VORANDEL_HOME) in a new temporary folder for the life of this object, removed
// afterwards: a benchmark never reads or writes the user's own data folder.
class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-bench-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    setenv("VORANDEL_HOME", path_.c_str(), 1);
  }
  ~TemporaryHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

 private:
  std::string path_;
};

inline bool smoke() {
  const char* v = std::getenv("VORANDEL_BENCH_SMOKE");
  return v && *v && std::strcmp(v, "0") != 0;
}

struct Dims { int width; int height; };

// 4000 x 3000 = 12 MP; 64 x 48 in a smoke run.
inline Dims photo12mp() { return smoke() ? Dims{64, 48} : Dims{4000, 3000}; }
// 3264 x 2448 = 8 MP; 64 x 48 in a smoke run.
inline Dims photo8mp() { return smoke() ? Dims{64, 48} : Dims{3264, 2448}; }

}  // namespace vbench
