// The character set of a caller whose terminal speaks UTF-8: code page 437 out as
// UTF-8, UTF-8 in as code page 437 ("?" for what it has not), DEL in as BS. Such terminals follow
// xterm, where a clear screen leaves the cursor where it was; ANSI-BBS terminals
// home it, so the encoder adds the homing the door expects.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class Utf8Encoder {
 public:
  void Encode(uint8_t byte, std::string& out);
};

class Utf8Decoder {
 public:
  void Decode(uint8_t byte, std::string& out);

 private:
  void Finish(std::string& out);

  char32_t code_ = 0;
  uint8_t needed_ = 0;  // continuation bytes still to come
  uint8_t length_ = 0;  // of the sequence being read
};

}  // namespace host
