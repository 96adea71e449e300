#include "platform/host/sound/alsa_speaker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Recorder : public pc::ToneOutput {
 public:
  explicit Recorder(std::vector<uint32_t>& tones) : tones_(tones) {}
  void Tone(uint32_t hz, int64_t) override { tones_.push_back(hz); }
  void Flush(int64_t) override { tones_.push_back(~0u); }

 private:
  std::vector<uint32_t>& tones_;
};

// Without the sound library there is no device: every tone, the first included,
// reaches the fallback binding.
TEST(AlsaSpeaker, MissingLibraryIsNoDevice) {
  std::vector<uint32_t> tones;
  {
    host::AlsaSpeaker speaker(std::make_unique<Recorder>(tones), "libqrb-no-such-sound.so.9");
    speaker.Tone(0, 0);
    speaker.Tone(1500, 10);
    speaker.Tone(0, 20);
    speaker.Tone(200, 30);
    speaker.Flush(40);
  }
  EXPECT_EQ(tones, (std::vector<uint32_t>{0, 1500, 0, 200, ~0u}));
}

}  // namespace
