#include "platform/host/telnet_codec.h"

namespace host {
namespace {

bool WeOffer(uint8_t option) {
  return option == TelnetCodec::kBinary || option == TelnetCodec::kEcho ||
         option == TelnetCodec::kSuppressGoAhead;
}

// The caller may send binary and go without go-ahead; echoing on its side would
// double every key.
bool WeAccept(uint8_t option) {
  return option == TelnetCodec::kBinary || option == TelnetCodec::kSuppressGoAhead;
}

void Send(std::string& out, uint8_t command, uint8_t option) {
  out += static_cast<char>(TelnetCodec::kIac);
  out += static_cast<char>(command);
  out += static_cast<char>(option);
}

}  // namespace

std::string TelnetCodec::Offer() {
  std::string out;
  for (uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    Send(out, kWill, option);
    ours_[option].asked = true;
  }
  Send(out, kDo, kBinary);
  theirs_[kBinary].asked = true;
  return out;
}

// Answers follow the rule that a request for the state an option is already in is
// not answered, so two sides can never loop on one option.
void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::string& reply) {
  bool enable = command == kWill || command == kDo;
  bool theirs = command == kWill || command == kWont;
  Option& o = theirs ? theirs_[option] : ours_[option];
  uint8_t yes = theirs ? kDo : kWill, no = theirs ? kDont : kWont;
  bool acceptable = theirs ? WeAccept(option) : WeOffer(option);
  if (o.asked) {
    // The answer to our own request: it needs none.
    o.asked = false;
    o.on = enable && acceptable;
    if (enable && !acceptable) Send(reply, no, option);
    return;
  }
  if (enable == o.on) return;
  if (enable && !acceptable) {
    Send(reply, no, option);
    return;
  }
  o.on = enable;
  Send(reply, enable ? yes : no, option);
}

void TelnetCodec::Decode(const uint8_t* in, size_t n, std::string& data, std::string& reply) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
          break;
        }
        if (after_cr_ && (b == 0 || b == '\n')) {
          after_cr_ = false;
          break;
        }
        after_cr_ = b == '\r';
        data += static_cast<char>(b);
        break;
      case State::kIac:
        if (b == kIac) {
          data += static_cast<char>(kIac);
          after_cr_ = false;
          state_ = State::kData;
        } else if (b >= kWill) {
          command_ = b;
          state_ = State::kCommand;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, AYT and the other two-byte commands
        }
        break;
      case State::kCommand:
        Negotiate(command_, b, reply);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // IAC SE ends the subnegotiation; IAC IAC is a data byte inside it.
        state_ = b == kSe ? State::kData : State::kSub;
        break;
    }
  }
}

}  // namespace host
