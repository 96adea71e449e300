/*
 * Feeds a speaker tone changes at made-up microsecond times, then reads the WAV back and measures
 * its runs of sound, so seconds of audio need no real waiting.
 */
#include "platform/host/sound/wav_speaker.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/wav.h"

namespace {

TEST(WavSpeaker, RecordsTonesWithTheirPitchAndLength) {
  std::string path = testing::TempDir() + "/tones.wav";
  {
    host::WavSpeaker s;
    ASSERT_TRUE(s.Open(path));
    const int64_t t0 = 5'000'000;  // leading silence before the first tone is not kept
    s.Tone(0, 0);
    s.Tone(1500, t0);
    s.Tone(1500, t0 + 4'500'000);  // set again: the tone goes on without a break
    s.Tone(0, t0 + 5'600'000);
    s.Tone(400, t0 + 6'000'000);
    s.Tone(300, t0 + 6'150'000);
    s.Tone(0, t0 + 6'250'000);
    s.Flush(t0 + 7'000'000);
  }
  int rate = 0;
  std::vector<int16_t> samples = test::ReadWav(path, &rate);
  ASSERT_EQ(rate, 44100);
  // The 400 Hz and 300 Hz tones touch, so they count as one run: 6.0 s to 6.25 s, with no single
  // pitch to check.
  std::vector<test::ToneRun> runs = test::ToneRuns(samples, rate);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NEAR(runs[0].start_seconds, 0.0, 0.001);
  EXPECT_NEAR(runs[0].seconds, 5.6, 0.001);
  EXPECT_NEAR(runs[0].hz, 1500, 5);
  EXPECT_NEAR(runs[1].start_seconds, 6.0, 0.001);
  EXPECT_NEAR(runs[1].seconds, 0.25, 0.001);
  // Flush at 7.0 s writes out the silence after the last tone, which ended at 6.25 s.
  EXPECT_NEAR(samples.size() / double(rate), 7.0, 0.001);
  std::remove(path.c_str());
}

TEST(WavSpeaker, CannotCreateTheFile) {
  host::WavSpeaker s;
  EXPECT_FALSE(s.Open("/nonexistent-dir/x.wav"));
  s.Tone(1000, 0);  // harmless
}

}  // namespace
