#include "kit/output/color_codes.h"

const char AnsiDigit[9] = "04261537";

Text AnsiForeground(uint8_t colour) {
  bool blink = colour >= 128 && colour <= 143;
  uint8_t c = blink ? static_cast<uint8_t>(colour - 128) : colour;
  Text t = "\x1b[";
  t += blink ? "5;" : "0;";
  if (c >= 8) t += "1;";
  t += '3';
  t += AnsiDigit[c & 7];
  return t;
}

Text AnsiBackground(uint8_t colour) {
  Text t = "\x1b[4";
  t += AnsiDigit[colour & 7];
  return t;
}
