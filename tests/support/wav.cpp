/*
 * Turns a recorded WAV file into samples, and samples into runs of sound with their pitch. ReadWav
 * expects the plain 44-byte header with the samples right behind it, and ToneRuns works on its
 * result.
 */
#include "tests/support/wav.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace test {

std::vector<int16_t> ReadWav(const std::string& path, int* rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0)
    return {};
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  // Only format 1 (PCM), one channel and 16 bits per sample pass.
  if (u16(20) != 1 || u16(22) != 1 || u16(34) != 16) return {};
  if (rate) *rate = static_cast<int>(u32(24));
  uint32_t data = u32(40);
  std::vector<int16_t> s;
  for (size_t i = 44; i + 1 < b.size() && i < 44 + data; i += 2)
    s.push_back(static_cast<int16_t>(u16(i)));
  return s;
}

std::vector<ToneRun> ToneRuns(const std::vector<int16_t>& samples, int rate, double gap_seconds) {
  std::vector<ToneRun> runs;
  const size_t gap = static_cast<size_t>(gap_seconds * rate);
  size_t i = 0;
  while (i < samples.size()) {
    while (i < samples.size() && samples[i] == 0) ++i;
    if (i == samples.size()) break;
    size_t start = i, last = i, changes = 0;
    int prev = samples[i] > 0 ? 1 : -1;
    // Zero samples inside a run are tolerated up to gap; at 44100 Hz the default 0.005 s is 220
    // samples.
    while (i < samples.size() && i - last <= gap) {
      if (samples[i] != 0) {
        int sign = samples[i] > 0 ? 1 : -1;
        if (sign != prev) ++changes;
        prev = sign;
        last = i;
      }
      ++i;
    }
    double seconds = static_cast<double>(last - start + 1) / rate;
    // A cycle has two sign changes, so 20 changes in 0.01 s give 1000 Hz.
    runs.push_back({static_cast<double>(start) / rate, seconds, changes / 2.0 / seconds});
    i = last + 1;
  }
  return runs;
}

}  // namespace test
