// Keys from a host descriptor (the sysop's terminal, or standard input), decoded
// and handed to the BIOS keyboard one at a time, when the program asks for a key
// and the buffer is empty, as a typist's would: a pasted text reaches the door
// whole instead of overflowing the buffer or being dropped as type-ahead.
#pragma once

#include <deque>

#include "platform/host/real_clock.h"
#include "platform/host/terminal/key_decoder.h"

namespace host {

class KeyFeed {
 public:
  static constexpr size_t kMaxPendingKeys = 65536;
  static constexpr int kReadsPerWake = 16;

  KeyFeed(int fd, RealClock& clock);
  // Joins the machine's keyboard; `Start` begins reading the descriptor.
  void Attach();
  void Start();
  void Stop();
  // A key decoded elsewhere (an attached console) joins the queue.
  void Push(const KeyStroke& key);
  // Who typed the key handed to the keyboard last (KeyStroke::origin).
  int last_origin() const { return last_origin_; }
  // Keys held back are dropped (the sysop's typing during a child program).
  void Drop() { pending_.clear(); }

 private:
  void ReadInput();
  void FeedKeyboard();

  int fd_;
  RealClock& clock_;
  bool reading_ = false;
  int saved_flags_ = -1;
  KeyDecoder decoder_;
  std::deque<KeyStroke> pending_;
  int last_origin_ = 0;
};

}  // namespace host
