// The caller's line codecs. Telnet: the caller's bytes decode the same however the
// reads split them; answers are whole commands, never more than were asked, and two
// sides answering each other never grow their traffic; a door byte survives its framing. UTF-8:
// code page 437 survives the trip out and back, and no input byte becomes more than one character.
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "platform/host/lines/telnet_codec.h"
#include "platform/host/lines/utf8_codec.h"

namespace {

using host::TelnetCodec;

void CheckReplies(const std::string& reply, size_t input) {
  FUZZ_CHECK(reply.size() % 3 == 0 && reply.size() <= input, "%zu reply bytes for %zu in",
             reply.size(), input);
  for (size_t i = 0; i < reply.size(); i += 3)
    FUZZ_CHECK(static_cast<uint8_t>(reply[i]) == TelnetCodec::kIac &&
                   static_cast<uint8_t>(reply[i + 1]) >= TelnetCodec::kWill,
               "a reply that is no negotiation at %zu", i);
}

void Telnet(fuzz::Bytes& in) {
  const bool offered = in.Bit();
  std::vector<size_t> cuts;
  for (int n = in.Byte() % 8; n > 0; --n) cuts.push_back(in.Byte());
  const std::string wire = in.Rest();
  auto bytes = reinterpret_cast<const uint8_t*>(wire.data());

  TelnetCodec whole, split;
  std::string offer = offered ? whole.Offer() : "";
  if (offered) split.Offer();
  std::string data1, reply1, data2, reply2;
  whole.Decode(bytes, wire.size(), data1, reply1);
  size_t at = 0;
  for (size_t cut : cuts) {
    size_t to = std::min(wire.size(), at + cut);
    split.Decode(bytes + at, to - at, data2, reply2);
    at = to;
  }
  split.Decode(bytes + at, wire.size() - at, data2, reply2);
  FUZZ_CHECK(data1 == data2 && reply1 == reply2, "a split read decoded differently");
  FUZZ_CHECK(data1.size() <= wire.size(), "%zu data bytes from %zu", data1.size(), wire.size());
  CheckReplies(reply1, wire.size());

  // Two codecs answering each other never grow their traffic: a caller cannot make
  // the door send more than it was sent.
  TelnetCodec peer;
  std::string to_peer = offer + reply1, to_us, ignored;
  for (int round = 0; round < 8 && !to_peer.empty(); ++round) {
    size_t before = to_peer.size();
    peer.Decode(reinterpret_cast<const uint8_t*>(to_peer.data()), to_peer.size(), ignored, to_us);
    FUZZ_CHECK(to_us.size() <= before, "the peer answered %zu bytes with %zu", before,
               to_us.size());
    to_peer.clear();
    whole.Decode(reinterpret_cast<const uint8_t*>(to_us.data()), to_us.size(), ignored, to_peer);
    FUZZ_CHECK(to_peer.size() <= to_us.size(), "we answered %zu bytes with %zu", to_us.size(),
               to_peer.size());
    to_us.clear();
  }

  // What the door sends comes through a decoder whole (Enter folding aside).
  std::string sent;
  for (char c : wire)
    if (c != '\r') sent += c;
  std::string framed, back, r;
  for (char c : sent) TelnetCodec::Encode(static_cast<uint8_t>(c), framed);
  TelnetCodec receiver;
  receiver.Decode(reinterpret_cast<const uint8_t*>(framed.data()), framed.size(), back, r);
  FUZZ_CHECK(back == sent && r.empty(), "framing lost door bytes: %zu sent, %zu back", sent.size(),
             back.size());
}

void Utf8(fuzz::Bytes& in) {
  const std::string text = in.Rest();
  host::Utf8Encoder enc;
  host::Utf8Decoder dec, dec2;
  std::string wire, back, expected;
  for (char c : text) enc.Encode(static_cast<uint8_t>(c), wire);
  for (char c : wire) dec.Decode(static_cast<uint8_t>(c), back);
  // DEL goes out as its glyph, which a caller's keyboard never sends back for it.
  for (char c : text) expected += c == '\x7f' ? '?' : c;
  FUZZ_CHECK(back == expected, "code page 437 changed on the way out and back");

  std::string decoded;
  for (char c : text) dec2.Decode(static_cast<uint8_t>(c), decoded);
  FUZZ_CHECK(decoded.size() <= text.size(), "%zu characters from %zu bytes", decoded.size(),
             text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  if (in.Byte() & 1)
    Telnet(in);
  else
    Utf8(in);
  return 0;
}
