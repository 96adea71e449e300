/*
 * Appends tone or silence to the caller's buffer, one phase step per sample.
 */
#include "platform/host/sound/square_wave.h"

namespace host {

void SquareWave::Generate(uint32_t hz, int64_t count, std::vector<int16_t>& out) {
  out.reserve(out.size() + static_cast<size_t>(count));
  if (hz == 0) {
    out.insert(out.end(), static_cast<size_t>(count), 0);
    // Silence ends the wave, so the next tone starts on its high half.
    phase_ = 0;
    return;
  }
  const double step = static_cast<double>(hz) / kRate;
  for (int64_t i = 0; i < count; ++i) {
    out.push_back(phase_ < 0.5 ? kLevel : static_cast<int16_t>(-kLevel));
    phase_ += step;
    if (phase_ >= 1) phase_ -= 1;
  }
}

}  // namespace host
