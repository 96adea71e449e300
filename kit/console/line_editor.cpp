/*
 * Edits one line of input in a fixed-width field on the caller's screen. DoorLineInput draws the
 * field, then takes keys from DoorReadKey until Enter or Esc, changing a working copy and sending
 * just the output that keeps the screen in step with it. Throughout, the cursor stands p cells
 * into the field, and p never exceeds the buffer's length, nor that length the width. While the
 * field is open, open_field lets DoorRedrawLine paint it again from a hook.
 */
#include "kit/console/line_editor.h"

#include "kit/console/key_input.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"

namespace {

void MoveLeft(size_t n) {
  for (size_t i = 0; i < n; ++i) DoorWrite("\x1b[1D");
}

void Fill(char fill, size_t n) {
  if (n > 0) DoorWrite(Text::Of(fill, n));
}

// What the caller typed is shown as typed: "@CLS@" or "|51" in a field must not
// act as codes on either screen.
void Echo(const Text& text) {
  if (!text.empty()) DoorWriteAsIs(text);
}

// Control characters always; the cursor keys only as extended keys, so a typed
// code page 437 character of the same code is entered.
bool IsEditingKey(KeyCode k, bool extended) {
  if (k < 32) return true;
  return extended && (k == keys::kHome || k == keys::kUp || k == keys::kLeft || k == keys::kRight ||
                      k == keys::kEnd || k == keys::kDown || k == keys::kDel);
}

// The field being edited, for a redraw from a hook while its key wait runs.
struct OpenField {
  // Pointers, not copies, so a redraw shows the text and cursor as they are at that moment.
  const Text* buf;
  const size_t* p;
  size_t width;
  char fill;
};
const OpenField* open_field = nullptr;

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

}  // namespace

void DoorLineInput(Text& text, uint8_t width, bool clear, bool upper, char fill) {
  const size_t m = width;
  DoorSession.InputEscaped = false;
  if (clear) text.clear();
  // Keeps the unsigned m - size() counts below from wrapping around.
  if (text.size() > m) text = text.substr(0, m);
  Text buf;
  size_t p = 0;
  if (text.empty()) {
    Fill(fill, m);
    MoveLeft(m);
  } else {
    buf = text;
    Echo(text);
    Fill(fill, m - buf.size());
    MoveLeft(m - buf.size());
    p = buf.size();
  }

  const OpenField field{&buf, &p, m, fill};
  // Clears open_field on every way out, since it points at locals of this call.
  struct Open {
    explicit Open(const OpenField* f) { open_field = f; }
    ~Open() { open_field = nullptr; }
  } open(&field);
  for (;;) {
    KeyCode k = DoorReadKey();
    if (k == 13 || k == 27) {
      if (k == 27) {
        DoorSession.InputEscaped = true;
        // Esc paints the starting text over the edit and leaves it in text; with clear set, that
        // text is empty.
        MoveLeft(p);
        Echo(text);
        Fill(' ', m - text.size());
      } else {
        text = buf;
        Echo(buf.substr(p));
        Fill(' ', m - buf.size());
      }
      DoorNewLine();
      return;
    }
    size_t len = buf.size();
    if (!IsEditingKey(k, DoorSession.KeyExtended)) {
      if (m == 0) continue;  // a field of no cells takes no character
      char c = static_cast<char>(k);
      if (upper) c = Upper(c);
      // Typing replaces the character under the cursor and only appends at the end. In a full
      // field with the cursor past the last cell, the last character is replaced: "abc" in 3 cells
      // becomes "abx" after an x.
      if (len < m) {
        if (p == len) {
          buf += c;
        } else {
          buf[p] = c;
        }
        ++p;
      } else if (p < m) {
        buf[p] = c;
        ++p;
      } else {
        MoveLeft(1);
        buf[m - 1] = c;
      }
      Echo(Text::Of(c));
      continue;
    }
    switch (k) {
      case 8:
        if (p == 0) break;
        if (p == len) {
          buf.erase(len - 1, 1);
          DoorWrite("\x1b[1D" + Text::Of(fill) + "\x1b[1D");
          --p;
        } else {
          buf.erase(p - 1, 1);
          --p;
          // p is already one less, so p + 1 steps reach the field's first cell, from where the
          // whole field is painted again.
          MoveLeft(p + 1);
          Echo(buf);
          Fill(fill, m - buf.size());
          MoveLeft(m - p);
        }
        break;
      case keys::kLeft:
        if (p > 0) {
          --p;
          MoveLeft(1);
        }
        break;
      case keys::kRight:
        if (p < len) {
          // Writing the character again moves the cursor right by one cell.
          Echo(Text::Of(buf[p]));
          ++p;
        }
        break;
      case keys::kDel:
        if (len == 0) break;
        if (p == 0) {
          buf.erase(0, 1);
          Echo(buf);
          Fill(fill, 1);
          MoveLeft(buf.size() + 1);
        } else {
          if (p < len) buf.erase(p, 1);
          MoveLeft(1);
          Echo(buf.substr(p - 1));
          Fill(fill, 1);
          MoveLeft(buf.size() - p + 1);
        }
        break;
      case keys::kHome:
        if (p > 0) {
          MoveLeft(p);
          p = 0;
        }
        break;
      case keys::kEnd:
        if (p < len) {
          Echo(buf.substr(p));
          p = len;
        }
        break;
      default:
        break;
    }
  }
}

// The cursor must be on the field's first cell when this is called. With width 10, 4 characters
// and p at 2, it writes 4 characters and 6 fills, then steps back 8.
bool DoorRedrawLine() {
  if (open_field == nullptr) return false;
  const OpenField& f = *open_field;
  Echo(*f.buf);
  Fill(f.fill, f.width - f.buf->size());
  MoveLeft(f.width - *f.p);
  return true;
}
