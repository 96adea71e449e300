/*
 * Feeds literal byte strings to the telnet, UTF-8 and serial mark codecs, with no socket or
 * device, and compares what comes out. In the telnet tests the door's codec makes its opening
 * offer before it decodes, because a DO or WILL that follows an offer can be an answer, while the
 * same bytes unasked are a request. Decode then splits its input into plain data and replies, and
 * leaves option state behind that later bytes are judged against. One test joins two codecs
 * through a pair of string buffers. The UTF-8 and mark tests push single bytes through one object,
 * which must remember an unfinished sequence between calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/lines/marked_input.h"
#include "platform/host/lines/telnet_codec.h"
#include "platform/host/lines/utf8_codec.h"

namespace host {
namespace {

// A std::string rather than a char, so that + joins it to the literals after it. It also keeps the
// byte apart from a following hex digit, which a \x escape would otherwise swallow.
const std::string kIac = "\xff";
std::string Cmd(uint8_t command, uint8_t option) {
  return kIac + static_cast<char>(command) + static_cast<char>(option);
}

// The reply leaves out the opening offer, which the test discards. PrintTo makes a failure show
// the case's name instead of raw control bytes.
struct TelnetCase {
  const char* name;
  std::string in;
  std::string data;
  std::string reply;
  friend void PrintTo(const TelnetCase& c, std::ostream* os) { *os << c.name; }
};

class TelnetDecode : public testing::TestWithParam<TelnetCase> {};

TEST_P(TelnetDecode, DataAndAnswers) {
  TelnetCodec codec;
  // Needed for its effect on the codec, not its result: without it the DO ECHO in OfferAccepted
  // would be a fresh request and would call for an answer.
  codec.Offer();
  std::string data, reply;
  // Byte by byte: a command split over two reads acts as one.
  for (char c : GetParam().in) {
    auto b = static_cast<uint8_t>(c);
    // Decode appends to both strings, so after the last byte they hold the output of the whole
    // input.
    codec.Decode(&b, 1, data, reply);
  }
  EXPECT_EQ(data, GetParam().data);
  EXPECT_EQ(reply, GetParam().reply);
}

using T = TelnetCodec;
// CrNulAndCrLfAreCr has ten bytes: CR NUL gives CR, CR LF gives CR, and CR CR LF gives two CRs,
// since only the last CR has the LF as its partner. The length is passed because the string holds
// a zero byte. The case name becomes part of the test's name, so it must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetDecode,
    testing::Values(
        TelnetCase{"Plain", "hello", "hello", ""},
        TelnetCase{"DoubledIacIsData", "a" + kIac + kIac + "b",
                   "a\xff"
                   "b",
                   ""},
        TelnetCase{"CrNulAndCrLfAreCr", std::string("x\r\0y\r\nz\r\r\n", 10), "x\ry\rz\r\r", ""},
        TelnetCase{"LfAloneStays", "a\nb", "a\nb", ""},
        TelnetCase{"TwoByteCommandsDropped",
                   "a" + kIac + "\xf1" + kIac +
                       "\xf6"
                       "b",
                   "ab", ""},
        TelnetCase{"SubnegotiationSkipped",
                   "a" + kIac + "\xfa\x18\x00VT100" + kIac + kIac + kIac +
                       "\xf0"
                       "b",
                   "ab", ""},
        // Answers to the door's own offer need no answer back.
        TelnetCase{"OfferAccepted",
                   Cmd(T::kDo, T::kEcho) + Cmd(T::kDo, T::kSuppressGoAhead) +
                       Cmd(T::kDo, T::kBinary) + Cmd(T::kWill, T::kBinary),
                   "", ""},
        TelnetCase{"UnknownOptionsRefused", Cmd(T::kWill, 39) + Cmd(T::kDo, 24) + "k", "k",
                   Cmd(T::kDont, 39) + Cmd(T::kWont, 24)},
        // The window size asked for: the answer and the report need nothing back.
        TelnetCase{"WindowReportTakenOut",
                   "a" + Cmd(T::kWill, T::kNaws) + kIac + "\xfa\x1f" +
                       std::string("\0\x50\0\x18", 4) + kIac + "\xf0" + "b",
                   "ab", ""},
        TelnetCase{"CallerEchoRefused", Cmd(T::kWill, T::kEcho), "", Cmd(T::kDont, T::kEcho)},
        TelnetCase{"CallerSgaAccepted", Cmd(T::kWill, T::kSuppressGoAhead), "",
                   Cmd(T::kDo, T::kSuppressGoAhead)},
        // Once on, a repeated request is not answered: no loop between two sides.
        TelnetCase{"RepeatNotAnswered", Cmd(T::kDo, T::kEcho) + Cmd(T::kDo, T::kEcho), "", ""},
        TelnetCase{"TurnOffAcknowledged", Cmd(T::kDo, T::kEcho) + Cmd(T::kDont, T::kEcho), "",
                   Cmd(T::kWont, T::kEcho)},
        TelnetCase{"RefusalOfOfferQuiet", Cmd(T::kDont, T::kBinary) + Cmd(T::kWont, T::kBinary), "",
                   ""}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(Telnet, OffersEchoGoAheadAndBinaryBothWaysAndAsksTheWindow) {
  TelnetCodec codec;
  // Binary appears twice because each direction is agreed separately: WILL offers the door's side,
  // DO asks for the caller's. The comparison is exact, so reordering the offers breaks it.
  EXPECT_EQ(codec.Offer(), Cmd(T::kWill, T::kEcho) + Cmd(T::kWill, T::kSuppressGoAhead) +
                               Cmd(T::kWill, T::kBinary) + Cmd(T::kDo, T::kBinary) +
                               Cmd(T::kDo, T::kNaws));
  std::string data, reply;
  // DO accepts the door's WILL, and WONT turns down the door's DO. The one option ends on for one
  // direction and off for the other, which fails if both share a flag.
  std::string in = Cmd(T::kDo, T::kBinary) + Cmd(T::kWont, T::kBinary);
  codec.Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, reply);
  EXPECT_TRUE(codec.Ours(T::kBinary));
  EXPECT_FALSE(codec.Theirs(T::kBinary));
}

// The client's window reports (NAWS): the last one holds; one of the wrong length,
// or of another option, changes nothing.
TEST(Telnet, WindowSizeReports) {
  // The size is two 16-bit numbers, high byte first, columns before rows: 00 50 00 18 is 80 by 24.
  // In IacDoubled, 01 FF FF 00 FF FF shrinks to 01 FF 00 FF, which is 511 by 255.
  auto report = [](const std::string& size) { return kIac + "\xfa\x1f" + size + kIac + "\xf0"; };
  struct {
    const char* name;
    std::string in;
    uint16_t columns, rows;
    // Tells a report of zero from no report at all: UnknownRows leaves rows at 0 just as None
    // does, but counts one.
    uint32_t reports;
  } cases[] = {
      {"None", "x", 0, 0, 0},
      {"One", Cmd(T::kWill, T::kNaws) + report(std::string("\0\x50\0\x18", 4)), 80, 24, 1},
      {"Resized", report(std::string("\0\x50\0\x18", 4)) + report(std::string("\0\x84\0\x2b", 4)),
       132, 43, 2},
      // 255 is doubled inside the subnegotiation.
      {"IacDoubled", report(std::string("\x01\xff\xff\0\xff\xff", 6)), 511, 255, 1},
      {"UnknownRows", report(std::string("\0\x50\0\0", 4)), 80, 0, 1},
      {"TooShort", report(std::string("\0\x50\0", 3)), 0, 0, 0},
      {"OtherOption", kIac + "\xfa\x18" + std::string("\0\x50\0\x18", 4) + kIac + "\xf0", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec;
    codec.Offer();
    std::string data, reply;
    for (char ch : c.in) {  // byte by byte: a report split over reads is one
      auto b = static_cast<uint8_t>(ch);
      codec.Decode(&b, 1, data, reply);
    }
    EXPECT_EQ(codec.window_columns(), c.columns);
    EXPECT_EQ(codec.window_rows(), c.rows);
    EXPECT_EQ(codec.window_reports(), c.reports);
    // Only the None case carries plain data; a report must not leak a byte of itself to the door.
    EXPECT_EQ(data, c.in == "x" ? "x" : "");
  }
}

// Which options end up on, after the door's offer and the caller's bytes.
struct Options {
  bool echo, sga, binary;        // the door's side
  bool their_sga, their_binary;  // the caller's side
  bool operator==(const Options&) const = default;
};
Options OptionsOf(const TelnetCodec& c) {
  // Positional, so the order here must follow the order of the fields in Options.
  return {c.Ours(T::kEcho), c.Ours(T::kSuppressGoAhead), c.Ours(T::kBinary),
          c.Theirs(T::kSuppressGoAhead), c.Theirs(T::kBinary)};
}

// In OnOffOn the first DO answers the offer and stays quiet, DONT is a change and gets WONT, and
// the second DO is now a request and gets WILL. A refused request changes no state, so
// RefusedEachTime expects a DONT for both WILL ECHOs.
TEST(Telnet, EachRequestAnsweredOncePerChange) {
  struct {
    const char* name;
    std::string in, reply;
    Options after;
  } cases[] = {
      {"FlipInOneRead",
       Cmd(T::kWill, T::kSuppressGoAhead) + Cmd(T::kWont, T::kSuppressGoAhead),
       Cmd(T::kDo, T::kSuppressGoAhead) + Cmd(T::kDont, T::kSuppressGoAhead),
       {false, false, false, false, false}},
      // The first WILL answers the door's DO; only the turn-off needs an answer.
      {"AnswerThenTurnOff",
       Cmd(T::kWill, T::kBinary) + Cmd(T::kWont, T::kBinary),
       Cmd(T::kDont, T::kBinary),
       {false, false, false, false, false}},
      {"OnOffOn",
       Cmd(T::kDo, T::kEcho) + Cmd(T::kDont, T::kEcho) + Cmd(T::kDo, T::kEcho),
       Cmd(T::kWont, T::kEcho) + Cmd(T::kWill, T::kEcho),
       {true, false, false, false, false}},
      {"RepeatedAnswers",
       Cmd(T::kDo, T::kEcho) + Cmd(T::kDo, T::kEcho) + Cmd(T::kWill, T::kBinary) +
           Cmd(T::kWill, T::kBinary) + Cmd(T::kDo, T::kSuppressGoAhead),
       "",
       {true, true, false, false, true}},
      {"RepeatedTurnOff",
       Cmd(T::kDont, T::kSuppressGoAhead) + Cmd(T::kDont, T::kSuppressGoAhead) + Cmd(T::kWont, 24) +
           Cmd(T::kDont, 31),
       "",
       {false, false, false, false, false}},
      {"RefusedEachTime",
       Cmd(T::kWill, T::kEcho) + Cmd(T::kDo, 24) + Cmd(T::kWill, T::kEcho),
       Cmd(T::kDont, T::kEcho) + Cmd(T::kWont, 24) + Cmd(T::kDont, T::kEcho),
       {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    TelnetCodec codec;
    codec.Offer();
    std::string data, reply;
    // The whole input goes in as one read, so answers must follow each change in turn, not just
    // the state at the end of the read.
    codec.Decode(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), data, reply);
    EXPECT_EQ(reply, c.reply) << c.name;
    EXPECT_TRUE(data.empty()) << c.name;
    EXPECT_TRUE(OptionsOf(codec) == c.after) << c.name;
  }
}

// Two codecs, the door and a caller following the same rules, each making its own
// requests (a change of mind included) and answering the other's until the line is
// quiet; then both agree on every option.
TEST(Telnet, TwoCodecsGoQuietAndAgree) {
  struct Ask {
    // `door` picks the codec that asks; `theirs` picks whose side of the option it wants changed,
    // the other end's when true and its own when false.
    bool door, theirs;
    uint8_t option;
    bool enable;
  };
  struct {
    const char* name;
    bool caller_offers;
    std::vector<Ask> asks;
    Options door;
  } cases[] = {
      // The caller's codec refuses the door's echo, as the door refuses the caller's.
      {"DoorOffersOnly", false, {}, {false, true, true, false, true}},
      {"BothOffer", true, {}, {false, true, true, true, true}},
      {"CallerFlipsSgaAtOnce",
       false,
       {{false, false, T::kSuppressGoAhead, true}, {false, false, T::kSuppressGoAhead, false}},
       {false, true, true, false, true}},
      {"CallerDropsBinaryAndTakesItBack",
       true,
       {{false, false, T::kBinary, false}, {false, false, T::kBinary, true}},
       {false, true, true, true, true}},
      {"DoorChangesItsMindOnEcho",
       false,
       {{true, false, T::kEcho, false},
        {true, false, T::kEcho, true},
        {true, false, T::kEcho, false}},
       {false, true, true, false, true}},
      {"DoorAsksCallerToStopBinary",
       true,
       {{true, true, T::kBinary, false}},
       {false, true, true, true, false}},
  };
  for (const auto& c : cases) {
    TelnetCodec door, caller;
    std::string to_caller = door.Offer(), to_door = c.caller_offers ? caller.Offer() : "";
    // All the asks are queued before either side has read a byte, so they cross the offers on the
    // way, which is where two ends could come to disagree.
    for (const Ask& a : c.asks)
      (a.door ? door : caller).Ask(a.theirs, a.option, a.enable, a.door ? to_caller : to_door);
    int rounds = 0;
    std::string data;
    // The limit turns an endless exchange of answers into a failed check below instead of a hang.
    for (; rounds < 8 && !(to_caller.empty() && to_door.empty()); ++rounds) {
      // Both buffers are taken before either side decodes, so answers made in this round travel in
      // the next. The clears matter because a moved-from string has no specified content.
      std::string a = std::move(to_caller), b = std::move(to_door);
      to_caller.clear();
      to_door.clear();
      caller.Decode(reinterpret_cast<const uint8_t*>(a.data()), a.size(), data, to_door);
      door.Decode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), data, to_caller);
    }
    EXPECT_TRUE(to_caller.empty() && to_door.empty()) << c.name << " still talking";
    EXPECT_TRUE(data.empty()) << c.name;
    EXPECT_TRUE(OptionsOf(door) == c.door) << c.name;
    // An int, because a uint8_t would wrap from 255 to 0 and never end the loop. What one end
    // calls Ours the other must call Theirs, including options nobody mentioned.
    for (int o = 0; o < 256; ++o) {
      auto option = static_cast<uint8_t>(o);
      EXPECT_EQ(door.Ours(option), caller.Theirs(option)) << c.name << " option " << o;
      EXPECT_EQ(door.Theirs(option), caller.Ours(option)) << c.name << " option " << o;
    }
  }
}

TEST(Telnet, EncodeDoublesIac) {
  std::string out;
  // The CR goes out alone, with no NUL or LF added to it.
  for (uint8_t b : {0x41, 0xFF, 0x0D}) TelnetCodec::Encode(b, out);
  EXPECT_EQ(out, "A\xff\xff\r");
}

std::string EncodeAll(const std::string& cp437) {
  Utf8Encoder e;
  std::string out;
  for (char c : cp437) e.Encode(static_cast<uint8_t>(c), out);
  return out;
}

// Bytes of a sequence still unfinished at the end of the input stay in the decoder and do not show
// in the result, which is why a final C3 yields nothing.
std::string DecodeAll(const std::string& utf8) {
  Utf8Decoder d;
  std::string out;
  for (char c : utf8) d.Decode(static_cast<uint8_t>(c), out);
  return out;
}

// Byte 7F is a printable glyph here, unlike the codes below 20 in these cases, which pass through
// unchanged.
TEST(Utf8, CodePage437OutAsUtf8) {
  struct {
    std::string in, out;
  } cases[] = {
      {"Hi\r\n", "Hi\r\n"},
      {"\xc4\xb0\xdb", "\u2500\u2591\u2588"},
      {"\x82\xe1\xff", "\u00e9\u00df\u00a0"},
      {"\x1b[1;33m\x07", "\x1b[1;33m\x07"},  // control codes stay codes
      {"\x7f", "\u2302"},
      {"\x1b[2J", "\x1b[2J"},  // the line homes the cursor after it, whatever it speaks
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeAll(c.in), c.out) << c.in;
}

// A character without a match costs one "?" however many bytes it took: three for U+20AC, four for
// U+1F600. In C3 41 the byte that breaks the sequence is kept, giving "?A".
TEST(Utf8, Utf8InAsCodePage437) {
  struct {
    std::string in, out;
  } cases[] = {
      {"abc\r\x1b", "abc\r\x1b"},
      {"ab\x7f\x08", "ab\x08\x08"},  // the Backspace key sends DEL: the door sees BS
      {"\u00e9\u00c7\u2592", "\x82\x80\xb1"},
      {"\u20ac\U0001F600x", "??x"},  // nothing in code page 437
      {"\u263a", "?"},               // a glyph of a control code is no control code
      {"\x80x\xc3", "?x"},           // stray continuation; a cut sequence waits
      {"\xc3"
       "A",
       "?A"},                           // a sequence cut short
      {"\xc0\xaf\xe0\x80\xaf", "???"},  // overlong forms: one "?" each unit
      {"\xed\xa0\x80", "?"},            // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAll(c.in), c.out) << c.in;
}

TEST(MarkedInput, LineErrorsOfASerialDevice) {
  struct {
    std::string in;
    // The mark FF 00 41 is the same for a parity and a framing error; this setting decides between
    // 04 and 08.
    bool parity_on;
    std::string bytes;
    std::vector<uint8_t> errors;
  } cases[] = {
      {"ab", false, "ab", {0, 0}},
      {"\xff\xff"
       "a",
       false,
       "\xff"
       "a",
       {0, 0}},
      {std::string("\xff\x00\x00x", 4), false, std::string("\0x", 2), {0x18, 0}},  // break
      {std::string("\xff\x00"
                   "A",
                   3),
       true,
       "A",
       {0x04}},  // parity
      {std::string("\xff\x00"
                   "A",
                   3),
       false,
       "A",
       {0x08}},  // framing
  };
  for (const auto& c : cases) {
    MarkedInput m;
    std::string bytes;
    std::vector<uint8_t> errors;
    for (char ch : c.in) {
      uint8_t b, e;
      // False means the byte was part of a mark and nothing is ready, so b and e are read only on
      // true. FF 00 00 78 gives two results from four bytes: a zero with its error, then a plain
      // x.
      if (m.Feed(static_cast<uint8_t>(ch), c.parity_on, b, e)) {
        bytes += static_cast<char>(b);
        errors.push_back(e);
      }
    }
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace
}  // namespace host
