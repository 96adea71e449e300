#include "platform/host/lines/telnet_codec.h"

namespace host {
namespace {

bool WeOffer(uint8_t option) {
  return option == TelnetCodec::kBinary || option == TelnetCodec::kEcho ||
         option == TelnetCodec::kSuppressGoAhead;
}

// The caller may send binary, go without go-ahead and report its window; echoing
// on its side would double every key.
bool WeAccept(uint8_t option) {
  return option == TelnetCodec::kBinary || option == TelnetCodec::kSuppressGoAhead ||
         option == TelnetCodec::kNaws;
}

// A subnegotiation longer than any the door reads is not kept whole.
constexpr size_t kMaxSub = 64;

void Send(std::string& out, uint8_t command, uint8_t option) {
  out += static_cast<char>(TelnetCodec::kIac);
  out += static_cast<char>(command);
  out += static_cast<char>(option);
}

}  // namespace

std::string TelnetCodec::Offer() {
  std::string out;
  for (uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) Ask(false, option, true, out);
  Ask(true, kBinary, true, out);
  Ask(true, kNaws, true, out);
  return out;
}

void TelnetCodec::Ask(bool theirs, uint8_t option, bool enable, std::string& out) {
  Option& o = theirs ? theirs_[option] : ours_[option];
  uint8_t yes = theirs ? kDo : kWill, no = theirs ? kDont : kWont;
  Q settled = enable ? Q::kYes : Q::kNo, toward = enable ? Q::kWantYes : Q::kWantNo;
  Q away = enable ? Q::kWantNo : Q::kWantYes;
  if (o.state == settled) return;
  if (o.state == toward) {
    o.opposite = false;
  } else if (o.state == away) {
    o.opposite = true;  // asked the other way already: ask again once answered
  } else {
    o.state = toward;
    Send(out, enable ? yes : no, option);
  }
}

// A request or an answer from the caller. A request for the state an option is in
// is not answered, and an answer to our own request needs none, so an exchange
// always ends.
void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::string& reply) {
  bool enable = command == kWill || command == kDo;
  bool theirs = command == kWill || command == kWont;
  Option& o = theirs ? theirs_[option] : ours_[option];
  uint8_t yes = theirs ? kDo : kWill, no = theirs ? kDont : kWont;
  bool acceptable = theirs ? WeAccept(option) : WeOffer(option);
  if (enable) {
    switch (o.state) {
      case Q::kNo:
        if (acceptable) {
          o.state = Q::kYes;
          Send(reply, yes, option);
        } else {
          Send(reply, no, option);
        }
        break;
      case Q::kYes:
        break;
      case Q::kWantNo:
        // Our "no" answered with "yes": the peer breaks the rules; take "no" as given
        // unless we changed our mind meanwhile.
        o.state = o.opposite ? Q::kYes : Q::kNo;
        o.opposite = false;
        break;
      case Q::kWantYes:
        if (o.opposite) {
          o.state = Q::kWantNo;
          o.opposite = false;
          Send(reply, no, option);
        } else {
          o.state = Q::kYes;
        }
        break;
    }
    return;
  }
  switch (o.state) {
    case Q::kNo:
      break;
    case Q::kYes:
      o.state = Q::kNo;
      Send(reply, no, option);
      break;
    case Q::kWantNo:
      if (o.opposite) {
        o.state = Q::kWantYes;
        o.opposite = false;
        Send(reply, yes, option);
      } else {
        o.state = Q::kNo;
      }
      break;
    case Q::kWantYes:
      o.state = Q::kNo;
      o.opposite = false;
      break;
  }
}

// NAWS: the width and the height, each in two bytes, high first. Taken whatever
// the option's state here: on a line handed over by a BBS the client agreed to it
// with the BBS, and answers nothing to the door's question.
void TelnetCodec::Subnegotiation() {
  if (sub_.size() != 5 || static_cast<uint8_t>(sub_[0]) != kNaws) return;
  auto word = [this](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(sub_[at]) << 8 |
                                 static_cast<uint8_t>(sub_[at + 1]));
  };
  window_columns_ = word(1);
  window_rows_ = word(3);
  ++window_reports_;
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
          sub_.clear();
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
        if (b == kIac)
          state_ = State::kSubIac;
        else if (sub_.size() < kMaxSub)
          sub_ += static_cast<char>(b);
        break;
      case State::kSubIac:
        // IAC SE ends the subnegotiation; IAC IAC is a data byte inside it.
        if (b == kSe) {
          Subnegotiation();
          state_ = State::kData;
        } else {
          if (b == kIac && sub_.size() < kMaxSub) sub_ += static_cast<char>(kIac);
          state_ = State::kSub;
        }
        break;
    }
  }
}

}  // namespace host
