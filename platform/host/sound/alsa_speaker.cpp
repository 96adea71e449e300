/*
 * Plays tones as a square wave through a sound library loaded at run time, or hands them to the
 * fallback while no device is open. The first non-zero tone makes the one attempt to open it.
 * After that Tone only stores the pitch in hz_; the player thread reads it before each 10 ms
 * period and does the blocking writes, so the caller does not wait on the device.
 */
#include "platform/host/sound/alsa_speaker.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <vector>

#include "platform/host/sound/square_wave.h"

namespace host {
namespace {

// Quiet: a machine without sound must not fill the sysop's screen with errors.
void IgnoreAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The library's calls, found at run time; the header gives only their types.
struct Alsa {
  decltype(&snd_lib_error_set_handler) error_set_handler;
  decltype(&snd_pcm_open) open;
  decltype(&snd_pcm_set_params) set_params;
  decltype(&snd_pcm_close) close;
  decltype(&snd_pcm_drain) drain;
  decltype(&snd_pcm_prepare) prepare;
  decltype(&snd_pcm_writei) writei;
  decltype(&snd_pcm_recover) recover;
};
Alsa alsa;

template <typename F>
bool Find(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

// Loaded once and kept for the process: the player thread may still run its calls.
bool LoadAlsa(const std::string& library) {
  static std::string loaded;
  // The process has one call table, so once a library is loaded a different name is refused.
  if (!loaded.empty()) return loaded == library;
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  Alsa a{};
  if (!Find(lib, "snd_lib_error_set_handler", a.error_set_handler) ||
      !Find(lib, "snd_pcm_open", a.open) || !Find(lib, "snd_pcm_set_params", a.set_params) ||
      !Find(lib, "snd_pcm_close", a.close) || !Find(lib, "snd_pcm_drain", a.drain) ||
      !Find(lib, "snd_pcm_prepare", a.prepare) || !Find(lib, "snd_pcm_writei", a.writei) ||
      !Find(lib, "snd_pcm_recover", a.recover)) {
    dlclose(lib);
    return false;
  }
  // Copied only after the last symbol is found, so an incomplete library leaves the shared table
  // untouched.
  alsa = a;
  loaded = library;
  return true;
}

}  // namespace

AlsaSpeaker::AlsaSpeaker(std::unique_ptr<pc::ToneOutput> fallback, std::string library)
    : fallback_(std::move(fallback)), library_(std::move(library)) {}

bool AlsaSpeaker::Open() {
  if (!LoadAlsa(library_)) return false;
  alsa.error_set_handler(IgnoreAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  if (alsa.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  // Mono, resampling allowed, 60 ms of latency: about six 10 ms periods can be queued ahead of a
  // change of pitch.
  if (alsa.set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                      SquareWave::kRate, 1, 60'000) < 0) {
    alsa.close(pcm);
    return false;
  }
  // Set before the thread starts, because Play reads it.
  pcm_ = pcm;
  player_ = std::thread([this] { Play(); });
  return true;
}

AlsaSpeaker::~AlsaSpeaker() {
  stop_ = true;
  hz_.notify_one();
  if (player_.joinable()) player_.join();
  if (pcm_) alsa.close(static_cast<snd_pcm_t*>(pcm_));
}

void AlsaSpeaker::Tone(uint32_t hz, int64_t at_micros) {
  if (!tried_ && hz != 0) {
    tried_ = true;
    Open();
  }
  if (!pcm_) {
    if (fallback_) fallback_->Tone(hz, at_micros);
    return;
  }
  hz_ = hz;
  hz_.notify_one();
}

void AlsaSpeaker::Flush(int64_t at_micros) {
  if (!pcm_) {
    if (fallback_) fallback_->Flush(at_micros);
    return;
  }
  stop_ = true;
  hz_ = 0;
  hz_.notify_one();
  if (player_.joinable()) player_.join();
  alsa.drain(static_cast<snd_pcm_t*>(pcm_));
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
        wave.Generate(0, kFrames, period);
        alsa.writei(pcm, period.data(), kFrames);
        // Draining plays out what is queued and stops the stream; without prepare the next tone's
        // write would fail.
        alsa.drain(pcm);
        alsa.prepare(pcm);
        playing = false;
      }
      // Returns at once if a tone was stored since hz_ was read above, so that tone is not missed.
      if (!stop_) hz_.wait(0);  // until a tone starts (or the end)
      continue;
    }
    playing = true;
    period.clear();
    wave.Generate(hz, kFrames, period);
    snd_pcm_sframes_t n = alsa.writei(pcm, period.data(), kFrames);
    // After an error such as an underrun the stream is made ready again; the failed period is not
    // resent.
    if (n < 0) alsa.recover(pcm, static_cast<int>(n), 1);
  }
}

}  // namespace host
