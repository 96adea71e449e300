// The sysop's terminal bytes into key strokes, split in time: the input gives the
// points where the bytes pause and for how long. A pause shorter than the ESC wait
// never changes the keys; no stroke is the zero word (which only Ctrl-Break leaves);
// nothing is held once the wait has passed; and no byte becomes more than one key.
#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "platform/host/terminal/key_decoder.h"

namespace {

using host::KeyDecoder;
using host::KeyStroke;

std::vector<KeyStroke> Decode(const std::string& bytes, const std::map<size_t, int64_t>& pauses,
                              int64_t longest) {
  std::vector<KeyStroke> keys;
  KeyDecoder d([&](const KeyStroke& k) { keys.push_back(k); });
  int64_t now = 1'000'000;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto p = pauses.find(i);
    if (p != pauses.end()) {
      int64_t pause = std::min(p->second, longest);
      // The feed ticks the decoder while it waits, as the host's poller does.
      for (int64_t t = 0; t < pause; t += 10'000) d.Tick(now + t);
      now += pause;
    }
    d.Feed(static_cast<uint8_t>(bytes[i]), now);
  }
  d.Tick(now + KeyDecoder::kEscTimeout);
  // A UTF-8 character cut short may wait for its next byte; an ESC may not.
  if (d.pending()) {
    size_t before = keys.size();
    d.Feed('x', now + KeyDecoder::kEscTimeout);
    // After an ESC the x would be Alt-X; after a cut UTF-8 lead it is itself.
    FUZZ_CHECK(keys.size() == before + 1 && keys.back().ch == 'x' && !d.pending(),
               "an ESC held after its wait");
    keys.resize(before);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  std::map<size_t, int64_t> pauses;
  for (int n = in.Byte() % 16; n > 0; --n) {
    size_t at = in.Byte();
    pauses[at] = in.Byte() * 1'000ll;  // up to a quarter of a second
  }
  const std::string bytes = in.Rest();
  std::vector<KeyStroke> split = Decode(bytes, pauses, INT64_MAX);
  std::vector<KeyStroke> short_pauses = Decode(bytes, pauses, KeyDecoder::kEscTimeout - 1);
  std::vector<KeyStroke> at_once = Decode(bytes, {}, 0);
  FUZZ_CHECK(short_pauses == at_once,
             "pauses under the ESC wait changed the keys: %zu strokes, %zu at once",
             short_pauses.size(), at_once.size());
  for (const auto* keys : {&split, &at_once}) {
    FUZZ_CHECK(keys->size() <= bytes.size(), "%zu strokes from %zu bytes", keys->size(),
               bytes.size());
    for (const KeyStroke& k : *keys)
      FUZZ_CHECK(k.ctrl_break || k.ch != 0 || k.scan != 0, "a zero key word");
  }
  return 0;
}
