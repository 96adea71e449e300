/*
 * Turns colour numbers and colour codes inside texts into ANSI escape sequences. Each expander
 * scans its text once from left to right and builds a new one, so an inserted sequence is not
 * scanned again by the same pass. A recognised code disappears even with ANSI off or when it
 * stands for no colour. The setters hand their output to DoorWrite, which runs the expanders as
 * the session flags allow.
 */
#include "kit/output/color_codes.h"

#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"

const char AnsiDigit[9] = "04261537";

Text AnsiForeground(uint8_t colour) {
  bool blink = colour >= 128 && colour <= 143;
  uint8_t c = blink ? static_cast<uint8_t>(colour - 128) : colour;
  Text t = "\x1b[";
  // Colour 12 gives ESC [ 0;1;31 and 140, its blinking form, ESC [ 5;1;31. The 0 resets earlier
  // attributes, so a background has to follow a steady foreground, not precede it.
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

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char At(const Text& text, size_t i) {
  return i < text.size() ? text[i] : '\0';
}

// Numbers in the gaps, such as 16 to 19, give an empty text. 32 becomes colour 140, blinking 12.
Text PipeSequence(int n) {
  if (n <= 15) return AnsiForeground(static_cast<uint8_t>(n)) + "m";
  if (n >= 20 && n <= 35) return AnsiForeground(static_cast<uint8_t>(n - 20 + 128)) + "m";
  if (n >= 40 && n <= 47) return AnsiBackground(static_cast<uint8_t>(n - 40)) + "m";
  if (n >= 51 && n <= 54) return DoorSession.HostConfig.ThemeColor(n - 50);
  return Text();
}

// The @X table; keys take upper-case letters only, anything else has no entry.
Text ColorSequence(char b_char, char f_char) {
  int b = b_char - '0';
  int f;
  if (IsDigit(f_char))
    f = f_char - '0';
  else if (f_char >= 'A' && f_char <= 'F')
    f = f_char - 'A' + 10;
  else
    return Text();
  Text t = "\x1b[";
  if (b == 0) {
    t += f < 8 ? "0m\x1b[0;3" : "0m\x1b[1;3";
    return t + AnsiDigit[f & 7] + "m";
  }
  if (b <= 7) {
    // @X1F gives ESC [ 0;1;44m, with no foreground digit; @X1E gives ESC [ 1;33;44m.
    if (f == 15) return t + "0;1;4" + AnsiDigit[b] + "m";
    t += f < 8 ? "0;3" : "1;3";
    return t + AnsiDigit[f & 7] + ";4" + AnsiDigit[b] + "m";
  }
  if (b == 8) {
    if (f == 8) return "\x1b[1;30m\x1b[5m";
    return t + "0;3" + AnsiDigit[f & 7] + "m\x1b[5m";  // 89..8F blink dim, as 81..87
  }
  // Only 9 is left here, as the caller passes a decimal digit.
  if (f == 0) return "\x1b[00m";
  if (f <= 4) return DoorSession.HostConfig.ThemeColor(f);
  return Text();
}

}  // namespace

void ExpandPipeCodes(Text& text) {
  Text result;
  size_t rest = 0;
  for (size_t bar; (bar = text.find('|', rest)) != Text::npos;) {
    char d1 = At(text, bar + 1), d2 = At(text, bar + 2);
    if (d1 >= '0' && d1 <= '5' && IsDigit(d2)) {
      result += text.view().substr(rest, bar - rest);
      rest = bar + 3;
      if (DoorSession.AnsiOn) result += PipeSequence((d1 - '0') * 10 + (d2 - '0'));
    } else {
      // The search resumes right behind the copied bar, so in "||07" the second bar still opens a
      // code.
      result += text.view().substr(rest, bar + 1 - rest);
      rest = bar + 1;
    }
  }
  result += text.view().substr(rest);
  text = result;
}

void ExpandColorCodes(Text& text) {
  Text result;
  size_t rest = 0;
  for (size_t at; (at = text.find('@', rest)) != Text::npos;) {
    char c1 = At(text, at + 1), c2 = At(text, at + 2), c3 = At(text, at + 3);
    bool hex = IsDigit(c3) || (c3 >= 'A' && c3 <= 'F') || (c3 >= 'a' && c3 <= 'f');
    if ((c1 == 'X' || c1 == 'x') && IsDigit(c2) && hex) {
      result += text.view().substr(rest, at - rest);
      rest = at + 4;
      if (DoorSession.AnsiOn) result += ColorSequence(c2, c3);
    } else {
      result += text.view().substr(rest, at + 1 - rest);
      rest = at + 1;
    }
  }
  result += text.view().substr(rest);
  text = result;
}

void SetForeground(uint8_t colour) {
  if (DoorSession.AnsiOn) DoorWrite(AnsiForeground(colour) + "m");
}

void SetBackground(uint8_t colour) {
  if (DoorSession.AnsiOn) DoorWrite(AnsiBackground(colour) + "m");
}

void SetColors(uint8_t foreground, uint8_t background) {
  if (!DoorSession.AnsiOn) return;
  bool pipes = DoorSession.PipeCodesOn;
  // The setter relies on the pipe pass, so the pass is forced on for this write and the door's own
  // choice put back.
  DoorSession.PipeCodesOn = true;
  DoorWrite("|" + TwoDigits(foreground) + "|" + TwoDigits(background + 40u));
  DoorSession.PipeCodesOn = pipes;
}
