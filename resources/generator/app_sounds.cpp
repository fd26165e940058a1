// Button sounds, synthesized: a few tens of milliseconds of 16-bit mono PCM each. Short attack
// and a fade to exact silence at the end, so they start and stop without a pop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_resources.h"

namespace gen {
namespace {

constexpr uint32_t kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

struct Voice {
  double startHz, endHz;  // pitch glides exponentially from start to end
  double decay;           // seconds for the level to fall to 1/e
  double level;
};

// Tones plus a burst of noise (the "click" of the key), `ms` long.
std::vector<int16_t> synth(double ms, const std::vector<Voice>& voices, double noiseLevel, double noiseDecay,
                           uint32_t salt) {
  const size_t n = static_cast<size_t>(kRate * ms / 1000.0);
  std::vector<double> out(n, 0.0);
  const double len = static_cast<double>(n) / kRate;
  for (const Voice& v : voices) {
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double hz = v.startHz * std::pow(v.endHz / v.startHz, t / len);
      phase += 2 * kPi * hz / kRate;
      out[i] += v.level * std::exp(-t / v.decay) * std::sin(phase);
    }
  }
  uint32_t state = salt;
  double low = 0;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double white = (state >> 8) * (2.0 / 16777216.0) - 1.0;
    low += 0.35 * (white - low);  // takes the hiss off the click
    out[i] += noiseLevel * std::exp(-static_cast<double>(i) / kRate / noiseDecay) * low;
  }
  const size_t attack = kRate / 2000, release = kRate / 250;  // 0.5 ms in, 4 ms out
  for (size_t i = 0; i < n; ++i) {
    double g = 1.0;
    if (i < attack) g = static_cast<double>(i) / attack;
    if (i + release >= n) g = std::min(g, static_cast<double>(n - 1 - i) / release);
    out[i] *= g;
  }
  double peak = 0;
  for (double s : out) peak = std::max(peak, std::fabs(s));
  const double norm = peak > 0 ? 0.7 / peak : 0.0;  // headroom: a key sound, not an alarm
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(std::lround(out[i] * norm * 32767.0));
  return pcm;
}

void putLE(std::string& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putBE(std::string& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string wav(const std::vector<int16_t>& pcm) {
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  std::string b = "RIFF";
  putLE(b, 36 + data, 4);
  b += "WAVEfmt ";
  putLE(b, 16, 4);
  putLE(b, 1, 2);  // PCM
  putLE(b, 1, 2);  // mono
  putLE(b, kRate, 4);
  putLE(b, kRate * 2, 4);  // bytes per second
  putLE(b, 2, 2);          // bytes per frame
  putLE(b, 16, 2);
  b += "data";
  putLE(b, data, 4);
  for (int16_t s : pcm) putLE(b, static_cast<uint16_t>(s), 2);
  return b;
}

// IEEE 754 80-bit extended: sign and 15-bit exponent (bias 16383), then a 64-bit mantissa with
// an explicit leading one. A whole positive rate is exact.
void putExtended(std::string& b, uint32_t rate) {
  int e = 31;
  while (e > 0 && !(rate & (1u << e))) --e;
  putBE(b, static_cast<uint64_t>(16383 + e), 2);
  putBE(b, static_cast<uint64_t>(rate) << (63 - e), 8);
}

std::string aiff(const std::vector<int16_t>& pcm) {
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  std::string b = "FORM";
  putBE(b, 4 + (8 + 18) + (8 + 8 + data), 4);
  b += "AIFFCOMM";
  putBE(b, 18, 4);
  putBE(b, 1, 2);  // mono
  putBE(b, pcm.size(), 4);
  putBE(b, 16, 2);
  putExtended(b, kRate);
  b += "SSND";
  putBE(b, 8 + data, 4);
  putBE(b, 0, 4);  // offset
  putBE(b, 0, 4);  // block size
  for (int16_t s : pcm) putBE(b, static_cast<uint16_t>(s), 2);
  return b;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (f) return true;
  std::fprintf(stderr, "could not write %s\n", path.c_str());
  return false;
}

}  // namespace

bool writeAppSounds(const std::string& dir) {
  // Function keys: a bright two-partial tick.
  const auto func = synth(45, {{2100, 1900, 0.010, 1.0}, {4300, 4100, 0.005, 0.35}}, 0.5, 0.002, 11);
  // Delete: a lower knock that falls in pitch.
  const auto del = synth(70, {{900, 420, 0.018, 1.0}, {1800, 900, 0.008, 0.3}}, 0.4, 0.003, 12);
  // Ordinary keys: the shortest and softest click.
  const auto hit = synth(30, {{3000, 2800, 0.004, 0.8}}, 0.8, 0.0015, 13);
  bool ok = writeFile(dir + "/funcBtn.wav", wav(func));
  ok = writeFile(dir + "/delBtn.aif", aiff(del)) && ok;
  ok = writeFile(dir + "/hit.wav", wav(hit)) && ok;
  return ok;
}

}  // namespace gen
