/*
 * Reads keys until one matches the given set, ignoring ASCII case, then echoes the match and
 * returns it; a menu is the same wait with text written first.
 */
#include "kit/console/choice_prompt.h"

#include "comm/timers.h"
#include "kit/console/key_input.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"

namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The choice as spelt in `choices`, or 0.
char Match(const Text& choices, char c) {
  // The first match wins: with choices "aA", typing A gives 'a'.
  for (size_t i = 0; i < choices.size(); ++i)
    if (Upper(choices[i]) == Upper(c)) return choices[i];
  return 0;
}

char Chosen(char choice) {
  DoorWriteAsIs(Text::Of(choice));
  DoorNewLine();
  return choice;
}

}  // namespace

char DoorGetChoice(const Text& choices, char enter_default, uint32_t milliseconds) {
  // A default missing from `choices` becomes 0, so Enter is ignored; 'y' with "YN" becomes 'Y'.
  char fallback = enter_default != 0 ? Match(choices, enter_default) : 0;
  EventTimer deadline;
  // Set once before the loop, so ignored keys do not lengthen the wait.
  if (milliseconds != 0) StartDeadline(deadline, milliseconds);
  for (;;) {
    KeyCode k = milliseconds != 0 ? DoorReadKeyUntil(deadline) : DoorReadKey();
    if (k == 0) return fallback != 0 ? Chosen(fallback) : 0;
    // Extended keys (a local Alt key, a cursor key) are never a typed choice.
    if (DoorSession.KeyExtended) continue;
    if (k == 13) {
      if (fallback != 0) return Chosen(fallback);
      continue;
    }
    // Control codes below 32 are refused even if `choices` holds one.
    if (char c = Match(choices, static_cast<char>(k)); c != 0 && k >= 32) return Chosen(c);
  }
}

char DoorMenu(const Text& menu, const Text& choices, char enter_default, uint32_t milliseconds) {
  DoorWrite(menu);
  return DoorGetChoice(choices, enter_default, milliseconds);
}
