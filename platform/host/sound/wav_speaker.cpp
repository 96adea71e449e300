/*
 * Each tone change first writes the time elapsed at the old pitch as samples, then stores the new
 * pitch and updates the sizes in the header. The first nonzero tone sets the time from which
 * samples are counted. Without an open file, Tone and Flush do nothing.
 */
#include "platform/host/sound/wav_speaker.h"

#include <cstring>
#include <vector>

namespace host {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool WavSpeaker::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  WriteHeader();
  return true;
}

WavSpeaker::~WavSpeaker() {
  if (file_) std::fclose(file_);
}

void WavSpeaker::WriteHeader() {
  uint8_t h[44];
  // Two bytes a sample: 44100 samples give 88200 data bytes and a RIFF size of 88236.
  uint32_t data = static_cast<uint32_t>(samples_written_ * 2);
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, 1);  // mono
  Put32(h + 24, SquareWave::kRate);
  Put32(h + 28, SquareWave::kRate * 2);
  Put16(h + 32, 2);
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  // Back to the end, or the next samples would overwrite the start of the data.
  std::fseek(file_, 0, SEEK_END);
}

void WavSpeaker::CatchUp(int64_t at_micros) {
  // Counted from the start each time, so rounding does not add up: 500000 microseconds make 22050
  // samples due.
  int64_t due = (at_micros - start_micros_) * SquareWave::kRate / 1'000'000;
  if (due <= samples_written_) return;
  std::vector<int16_t> samples;
  wave_.Generate(hz_, due - samples_written_, samples);
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i)
    Put16(&bytes[i * 2], static_cast<uint16_t>(samples[i]));
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  samples_written_ = due;
}

void WavSpeaker::Tone(uint32_t hz, int64_t at_micros) {
  if (!file_) return;
  if (!started_) {
    if (hz == 0) return;
    started_ = true;
    start_micros_ = at_micros;
  }
  CatchUp(at_micros);
  hz_ = hz;
  WriteHeader();
  std::fflush(file_);
}

void WavSpeaker::Flush(int64_t at_micros) {
  if (!file_ || !started_) return;
  CatchUp(at_micros);
  WriteHeader();
  std::fflush(file_);
}

}  // namespace host
