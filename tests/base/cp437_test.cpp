// UTF-8 text taken into code page 437, as a sysop's file written on Linux is.
#include "base/cp437.h"

#include <gtest/gtest.h>

namespace {

// Well-formed and convertible are separate answers: the euro sign is valid UTF-8 but has no glyph
// in code page 437, so IsUtf8 accepts it and FromUtf8 refuses it. The malformed rows must fail
// both.
TEST(Cp437, Utf8BecomesTheBytesOfItsGlyphs) {
  const struct {
    const char* name;
    std::string text;
    bool utf8, taken;
    std::string bytes;
  } cases[] = {
      {"ascii", "Hello ^x^ 7", true, true, "Hello ^x^ 7"},
      {"letters_and_lines", "f\u00fcr \u2500\u2502 \u2191\u2192", true, true,
       "f\x81r \xc4\xb3 \x18\x1a"},
      {"no_glyph", "5 \u20ac", true, false, ""},
      {"code_page_437_bytes", "f\x81r", false, false, ""},
      {"cut_sequence", "ab\xe2\x94", false, false, ""},
      {"overlong", "\xc0\xaf", false, false, ""},
      {"surrogate", "\xed\xa0\x80", false, false, ""},
      {"beyond_unicode", "\xf4\x90\x80\x80", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp437::IsUtf8(c.text), c.utf8);
    std::string bytes;
    EXPECT_EQ(cp437::FromUtf8(c.text, bytes), c.taken);
    // After a refusal the output string is left unchecked, so the empty `bytes` in those rows
    // promise nothing.
    if (c.taken) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

}  // namespace
