/*
 * Builds and reads the messages between a door and its consoles. Append frames a payload and
 * Reader::Next takes frames apart again, however the stream was cut up on its way; the other
 * functions come in pairs that encode and parse one kind of payload. Numbers are written low byte
 * first, whatever the host's own order. The parsers return false on a wrong length or form, and
 * the caller decides what to do then.
 */
#include "platform/host/attach/attach_protocol.h"

namespace host::attach {
namespace {

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Through uint8_t, because a signed char of 0xFF would spread ones over the upper bits. Both bytes
// must be there; callers check the length first.
unsigned Get16(std::string_view s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<unsigned>(static_cast<uint8_t>(s[at + 1])) << 8;
}

}  // namespace

// The loop body runs at least once, so an empty payload still makes a frame of three bytes. 70000
// bytes go as frames of 65535 and 4465, both of the same type.
void Append(std::string& out, Type type, std::string_view payload) {
  do {
    std::string_view part = payload.substr(0, kMaxPayload);
    payload.remove_prefix(part.size());
    out += static_cast<char>(type);
    Put16(out, static_cast<unsigned>(part.size()));
    out += part;
  } while (!payload.empty());
}

bool Reader::Next(Message& message) {
  // An incomplete header or payload leaves everything in place for the next Feed.
  if (buffer_.size() - at_ < 3) return false;
  size_t len = Get16(buffer_, at_ + 1);
  if (buffer_.size() - at_ < 3 + len) return false;
  message.type = buffer_[at_];
  message.payload.assign(buffer_, at_ + 3, len);
  at_ += 3 + len;
  // Consumed bytes are dropped when nothing is left or once they pass 64 KB; erasing after each
  // message would move the rest of the buffer every time.
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  } else if (at_ > 65536) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  return true;
}

std::string Size(int rows, int cols) {
  std::string s;
  Put16(s, static_cast<unsigned>(rows));
  Put16(s, static_cast<unsigned>(cols));
  return s;
}

bool ParseSize(std::string_view payload, int& rows, int& cols) {
  if (payload.size() != 4) return false;
  rows = static_cast<int>(Get16(payload, 0));
  cols = static_cast<int>(Get16(payload, 2));
  // A zero is refused, so a painter is not given an empty screen.
  return rows > 0 && cols > 0;
}

// Four bytes a key; `origin` is not sent, as the server fills it in.
std::string Keys(const std::vector<KeyStroke>& keys) {
  std::string s;
  for (const KeyStroke& k : keys) {
    s += static_cast<char>(k.ch);
    s += static_cast<char>(k.scan);
    s += static_cast<char>(k.shift);
    s += static_cast<char>(k.ctrl_break ? 1 : 0);
  }
  return s;
}

bool ParseKeys(std::string_view payload, std::vector<KeyStroke>& keys) {
  if (payload.size() % 4 != 0) return false;
  for (size_t i = 0; i < payload.size(); i += 4) {
    KeyStroke k;
    k.ch = static_cast<uint8_t>(payload[i]);
    k.scan = static_cast<uint8_t>(payload[i + 1]);
    k.shift = static_cast<uint8_t>(payload[i + 2]);
    k.ctrl_break = payload[i + 3] != 0;
    keys.push_back(k);
  }
  return true;
}

// 440 is 0x1B8 and goes as B8 01 00 00.
std::string Hertz(uint32_t hz) {
  std::string s;
  Put16(s, hz & 0xFFFF);
  Put16(s, hz >> 16);
  return s;
}

bool ParseHertz(std::string_view payload, uint32_t& hz) {
  if (payload.size() != 4) return false;
  hz = Get16(payload, 0) | static_cast<uint32_t>(Get16(payload, 2)) << 16;
  return true;
}

std::string Status(int node, std::string_view caller, std::string_view doing) {
  return std::to_string(node) + "\t" + std::string(caller) + "\t" + std::string(doing);
}

// Splits at the first two tabs, so `doing` may hold tabs of its own but `caller` may not. Five
// digits reach 99999 at most, which fits an int before the test against kMaxNode.
bool ParseStatus(std::string_view payload, int& node, std::string& caller, std::string& doing) {
  size_t a = payload.find('\t');
  if (a == std::string_view::npos) return false;
  size_t b = payload.find('\t', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view n = payload.substr(0, a);
  if (n.empty() || n.size() > 5) return false;
  node = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return false;
    node = node * 10 + (c - '0');
  }
  if (node > kMaxNode) return false;
  caller = payload.substr(a + 1, b - a - 1);
  doing = payload.substr(b + 1);
  return true;
}

std::string SocketName(int node) {
  return "node" + std::to_string(node);
}

}  // namespace host::attach
