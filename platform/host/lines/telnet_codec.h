// The telnet framing of a caller's line, apart from any descriptor: option
// negotiation, commands taken out of the input, 0xFF doubled on output, the
// caller's Enter (CR NUL, CR LF) arriving as one CR, and the window size its
// client reports (NAWS).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class TelnetCodec {
 public:
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                           kSe = 240;
  static constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kNaws = 31;

  // What the door says at connect: it echoes, needs no go-ahead and is binary both
  // ways, and asks for the caller's window size. The options are then pending until
  // the caller answers.
  std::string Offer();

  // Bytes from the caller: data to `data`, answers to negotiation to `reply`.
  void Decode(const uint8_t* in, size_t n, std::string& data, std::string& reply);

  // The door asking to turn an option on or off, for its side or the caller's. A
  // change of mind while an earlier request awaits its answer is sent after it.
  void Ask(bool theirs, uint8_t option, bool enable, std::string& out);

  // A byte from the door, framed for the wire.
  static void Encode(uint8_t byte, std::string& out) {
    out += static_cast<char>(byte);
    if (byte == kIac) out += static_cast<char>(kIac);
  }

  // Whether an option is on for our side (we WILL) or the caller's (it WILL).
  bool Ours(uint8_t option) const { return ours_[option].state == Q::kYes; }
  bool Theirs(uint8_t option) const { return theirs_[option].state == Q::kYes; }
  // Whether the caller has answered the question of an option (either way).
  bool Settled(bool theirs, uint8_t option) const {
    Q s = (theirs ? theirs_ : ours_)[option].state;
    return s == Q::kYes || s == Q::kNo;
  }

  // The caller's window as its client last reported it: columns and rows, 0 where
  // it says it does not know; `window_reports` counts the reports.
  uint16_t window_columns() const { return window_columns_; }
  uint16_t window_rows() const { return window_rows_; }
  uint32_t window_reports() const { return window_reports_; }

 private:
  // Each side of each option remembers a request in flight, and a change of mind
  // made while it waits is queued rather than sent, so no two sides can answer
  // each other forever (the method of RFC 1143).
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };
  struct Option {
    Q state = Q::kNo;
    bool opposite = false;  // turn it the other way once the pending answer arrives
  };
  enum class State : uint8_t { kData, kIac, kCommand, kSub, kSubIac };

  void Negotiate(uint8_t command, uint8_t option, std::string& reply);
  void Subnegotiation();

  State state_ = State::kData;
  uint8_t command_ = 0;
  bool after_cr_ = false;
  std::array<Option, 256> ours_{}, theirs_{};
  std::string sub_;  // the subnegotiation being read, IAC IAC undone
  uint16_t window_columns_ = 0, window_rows_ = 0;
  uint32_t window_reports_ = 0;
};

}  // namespace host
