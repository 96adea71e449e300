#include "platform/host/terminal/key_feed.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/pc/machine.h"

namespace host {

KeyFeed::KeyFeed(int fd, RealClock& clock)
    : fd_(fd), clock_(clock), decoder_([this](const KeyStroke& k) { Push(k); }) {}

void KeyFeed::Push(const KeyStroke& k) {
  if (k.ctrl_break) {
    // A break overtakes the keys still queued and discards them.
    pending_.clear();
    pc::TheMachine().keyboard.CtrlBreak();
  } else if (pending_.size() < kMaxPendingKeys) {
    pending_.push_back(k);
  }
}

void KeyFeed::Attach() {
  pc::Machine& m = pc::TheMachine();
  m.AddPoller([this] {
    if (decoder_.pending()) decoder_.Tick(clock_.LocalMicros());
    return !pending_.empty();
  });
  // Handed over only when the program asks, never between its reading a key and
  // dropping the type-ahead.
  m.keyboard.SetRefill([this] { FeedKeyboard(); });
}

void KeyFeed::Start() {
  if (reading_) return;
  reading_ = true;
  // The flags belong to the open file, which other processes may share, so Stop puts them back.
  saved_flags_ = fcntl(fd_, F_GETFL);
  if (saved_flags_ >= 0) fcntl(fd_, F_SETFL, saved_flags_ | O_NONBLOCK);
  clock_.Watch(fd_, [this] { ReadInput(); });
}

void KeyFeed::Stop() {
  if (!reading_) return;
  reading_ = false;
  clock_.Unwatch(fd_);
  if (saved_flags_ >= 0) fcntl(fd_, F_SETFL, saved_flags_);
}

void KeyFeed::FeedKeyboard() {
  pc::Keyboard& kb = pc::TheMachine().keyboard;
  if (pending_.empty() || kb.HasKey()) return;
  const KeyStroke& k = pending_.front();
  kb.Press(k.ch, k.scan, k.shift);
  last_origin_ = k.origin;
  pending_.pop_front();
}

void KeyFeed::ReadInput() {
  uint8_t buf[256];
  // A few kilobytes a wake: input that never ends (a program piping endlessly into
  // standard input) must not keep the host from its consoles, lines and signals.
  for (int reads = 0; reads < kReadsPerWake; ++reads) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0) Stop();  // the end of the input: nothing more will come
      return;
    }
    int64_t now = clock_.LocalMicros();
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buf[i], now);
    if (n < static_cast<ssize_t>(sizeof buf)) return;
  }
}

}  // namespace host
