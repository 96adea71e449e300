// Code page 437 as Unicode: the terminal binding shows each byte as its glyph.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp437 {

// The glyph of a byte on the PC screen, control codes included (1 is a smiley).
char32_t Glyph(uint8_t b);
// The byte whose glyph is c, or -1 when code page 437 has none.
int FromUnicode(char32_t c);
void AppendUtf8(std::string& out, char32_t c);
// Converts bytes shown as text: glyphs for 32..255, control codes kept as they are.
std::string ToUtf8(std::string_view bytes);
// Whether the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);
// UTF-8 text as the code page 437 bytes of its glyphs (ASCII as itself); false when
// it is no UTF-8 or a character has no glyph there.
bool FromUtf8(std::string_view text, std::string& bytes);

}  // namespace cp437
