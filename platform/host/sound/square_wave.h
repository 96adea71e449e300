// The speaker's square wave as samples, with its phase kept across frequency
// changes so that a tone set again to the same pitch goes on without a click.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class SquareWave {
 public:
  static constexpr int kRate = 44100;
  static constexpr int16_t kLevel = 8000;

  // Appends `count` samples at `hz` (0: silence).
  void Generate(uint32_t hz, int64_t count, std::vector<int16_t>& out);

 private:
  double phase_ = 0;  // 0..1, the part of a period done
};

}  // namespace host
