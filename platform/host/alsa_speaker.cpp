/*
 * Plays a tone through ALSA from a background thread. Open sets up the device and starts the
 * thread; Tone just stores the wanted frequency in an atomic, and the Play loop reads it afresh
 * for each 10 ms period. Once that thread runs the device handle is its own: Flush and the
 * destructor join it before they touch the device.
 */
#include "platform/host/alsa_speaker.h"

#include <alsa/asoundlib.h>

#include <vector>

#include "platform/host/square_wave.h"

namespace host {
namespace {

// Quiet: a machine without sound must not fill the sysop's screen with errors.
void IgnoreAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

bool AlsaSpeaker::Open() {
  snd_lib_error_set_handler(IgnoreAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  // One channel, resampling allowed, and 60'000 microseconds of latency, so about six of Play's
  // periods fit in the queue.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                         SquareWave::kRate, 1, 60'000) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  // Set before the thread starts, since Play reads it once without a lock.
  pcm_ = pcm;
  player_ = std::thread([this] { Play(); });
  return true;
}

AlsaSpeaker::~AlsaSpeaker() {
  stop_ = true;
  hz_.notify_one();
  if (player_.joinable()) player_.join();
  if (pcm_) snd_pcm_close(static_cast<snd_pcm_t*>(pcm_));
}

void AlsaSpeaker::Tone(uint32_t hz, int64_t) {
  hz_ = hz;
  hz_.notify_one();
}

void AlsaSpeaker::Flush(int64_t) {
  stop_ = true;
  hz_ = 0;
  hz_.notify_one();
  if (player_.joinable()) player_.join();
  if (pcm_) snd_pcm_drain(static_cast<snd_pcm_t*>(pcm_));
}

void AlsaSpeaker::Play() {
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  SquareWave wave;
  std::vector<int16_t> period;
  constexpr int kFrames = SquareWave::kRate / 100;  // 10 ms
  bool playing = false;
  while (!stop_) {
    uint32_t hz = hz_;
    if (hz == 0) {
      // Silence: let the device run dry and sleep instead of feeding zeros.
      if (playing) {
        period.clear();
        // One period of silence ends the sound, then the drain plays out what is queued. Draining
        // leaves the stream stopped, so it must be prepared again before the next tone can be
        // written.
        wave.Generate(0, kFrames, period);
        snd_pcm_writei(pcm, period.data(), kFrames);
        snd_pcm_drain(pcm);
        snd_pcm_prepare(pcm);
        playing = false;
      }
      if (!stop_) hz_.wait(0);  // until a tone starts (or the end)
      continue;
    }
    playing = true;
    period.clear();
    wave.Generate(hz, kFrames, period);
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, period.data(), kFrames);
    // An underrun or a suspend makes the write fail; recover readies the stream again and the loop
    // goes on with the next period.
    if (n < 0) snd_pcm_recover(pcm, static_cast<int>(n), 1);
  }
}

}  // namespace host
