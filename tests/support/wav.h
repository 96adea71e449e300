// Reads back what a WAV speaker recorded: where sound is, and at what pitch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct ToneRun {
  double start_seconds;
  double seconds;
  double hz;  // from the sign changes over the run
};

// 16-bit mono PCM; empty when the file is not one.
std::vector<int16_t> ReadWav(const std::string& path, int* rate = nullptr);
// Stretches of sound separated by at least `gap_seconds` of silence.
std::vector<ToneRun> ToneRuns(const std::vector<int16_t>& samples, int rate,
                              double gap_seconds = 0.005);

}  // namespace test
