// The mail reader's markup-to-text over hostile bodies, beside one lower-cased copy of the same
// bytes (a single pass over them: the floor for a reader that looks at every byte):
//   (d) 1,000 scripts of 1 KB each (10 in a smoke run)
//   (e) a 10 MB body of words and character references (10 KB in a smoke run)
//   (f) one link tag with 40,000 and 80,000 different attributes, its href the last of them
//       (400 and 800 in a smoke run)
#include "bench_common.h"
#include "platform/system/Mail.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

using namespace platform;

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string& scripts() {
  static const std::string body =
      repeated("<script>" + std::string(1024, 'x') + "</script>", vbench::smoke() ? 10 : 1000) + "<p>end</p>";
  return body;
}

const std::string& words() {
  static const std::string body = "<p>" + repeated("word &amp; &#x41; &c ", (vbench::smoke() ? 10u << 10 : 10u << 20) / 21) + "</p>";
  return body;
}

// A link whose start tag holds `count` different attributes before its href: about 0.7 MB for 80,000.
std::string manyAttributes(size_t count) {
  std::string body = "<p><a";
  for (size_t i = 0; i < count; ++i) body += " a" + std::to_string(i) + "=1";
  return body + " href=\"https://s.example/\">link</a></p>";
}

const std::string& attributes(int64_t count) {
  static const std::string forty = manyAttributes(vbench::smoke() ? 400 : 40000);
  static const std::string eighty = manyAttributes(vbench::smoke() ? 800 : 80000);
  return count == 40000 ? forty : eighty;
}

void readerOf(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    MailDisplayText shown = mailDisplayTextOfHTML(body);
    benchmark::DoNotOptimize(shown.text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void lowerCasedCopyOf(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::string copy(body.size(), '\0');
    std::transform(body.begin(), body.end(), copy.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

// ---- (d) many scripts ---------------------------------------------------------------------------
void BM_MailText_1000Scripts(benchmark::State& state) { readerOf(state, scripts()); }
BENCHMARK(BM_MailText_1000Scripts)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LowerCasedCopy_1000Scripts(benchmark::State& state) { lowerCasedCopyOf(state, scripts()); }
BENCHMARK(BM_LowerCasedCopy_1000Scripts)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (e) a 10 MB body ---------------------------------------------------------------------------
void BM_MailText_10MB(benchmark::State& state) { readerOf(state, words()); }
BENCHMARK(BM_MailText_10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LowerCasedCopy_10MB(benchmark::State& state) { lowerCasedCopyOf(state, words()); }
BENCHMARK(BM_LowerCasedCopy_10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (f) one tag of many attributes ---------------------------------------------------------------
void BM_MailText_Attributes(benchmark::State& state) { readerOf(state, attributes(state.range(0))); }
BENCHMARK(BM_MailText_Attributes)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LowerCasedCopy_Attributes(benchmark::State& state) { lowerCasedCopyOf(state, attributes(state.range(0))); }
BENCHMARK(BM_LowerCasedCopy_Attributes)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
