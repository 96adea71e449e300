// The 255-character text: a length byte and up to 255 code page 437 bytes.
// Anything that would make it longer is cut at 255 without notice.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Holds its bytes inline beside a one-byte length, so a text needs no heap and a copy owns its
// characters. Constructors, appends and resizing clamp to `kMax` before they store the length,
// which keeps it within a `uint8_t`. Lookups and comparisons go through `view()`, so bytes left
// beyond the length don't count. A view or data pointer borrows from the object and must not
// outlive it.
class Text {
 public:
  static constexpr size_t kMax = 255;

  constexpr Text() = default;
  // `s` must be a non-null, zero-terminated string; characters after the first zero byte are not
  // taken.
  Text(const char* s) { Assign(std::string_view(s)); }  // NOLINT: texts are built from literals
  Text(std::string_view s) { Assign(s); }               // NOLINT
  Text(const std::string& s) { Assign(s); }             // NOLINT
  static Text Of(char c, size_t count = 1) {
    Text t;
    t.len_ = static_cast<uint8_t>(std::min(count, kMax));
    std::memset(t.data_, static_cast<unsigned char>(c), t.len_);
    return t;
  }

  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return data_; }
  char* data() { return data_; }
  std::string_view view() const { return {data_, len_}; }
  std::string str() const { return std::string(data_, len_); }
  operator std::string_view() const { return view(); }  // NOLINT

  // Zero-based access; the Pascal-style 1-based helpers below are not needed.
  char operator[](size_t i) const { return data_[i]; }
  // The index is not checked against the length, and writing past the length does not extend the
  // text.
  char& operator[](size_t i) { return data_[i]; }
  // Goes through unsigned, so a block character gives 219 even where plain `char` is signed and
  // would give -37.
  uint8_t byte(size_t i) const { return static_cast<uint8_t>(data_[i]); }

  // Appends what fits: at length 250, ten more characters add five. A view of this same text may
  // be passed, because its bytes end before the place written to.
  Text& operator+=(std::string_view s) {
    size_t n = std::min(s.size(), kMax - len_);
    std::memcpy(data_ + len_, s.data(), n);
    len_ = static_cast<uint8_t>(len_ + n);
    return *this;
  }
  Text& operator+=(const Text& t) { return *this += t.view(); }
  Text& operator+=(const char* s) { return *this += std::string_view(s); }
  Text& operator+=(const std::string& s) { return *this += std::string_view(s); }
  Text& operator+=(char c) {
    if (len_ < kMax) data_[len_++] = c;
    return *this;
  }
  friend Text operator+(Text a, std::string_view b) { return a += b; }
  friend Text operator+(Text a, const Text& b) { return a += b.view(); }
  friend Text operator+(Text a, const char* b) { return a += std::string_view(b); }
  friend Text operator+(Text a, const std::string& b) { return a += std::string_view(b); }
  friend Text operator+(const char* a, const Text& b) { return Text(a) += b.view(); }
  friend Text operator+(Text a, char b) { return a += b; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }

  void clear() { len_ = 0; }
  void resize(size_t n, char fill = ' ') {
    n = std::min(n, kMax);
    if (n > len_) std::memset(data_ + len_, static_cast<unsigned char>(fill), n - len_);
    len_ = static_cast<uint8_t>(n);
  }
  // Limiting `count` to the remaining tail also makes the default mean "to the end". Erasing 2 at
  // position 1 of "ABCDE" moves "DE" down and leaves "ADE"; the ranges can overlap, hence
  // `memmove`.
  void erase(size_t pos, size_t count = kMax) {
    if (pos >= len_) return;
    count = std::min(count, len_ - pos);
    std::memmove(data_ + pos, data_ + pos + count, len_ - pos - count);
    len_ = static_cast<uint8_t>(len_ - count);
  }
  // Built in a separate text, so `s` may view this one. A position past the end appends. On
  // overflow the old tail is cut first: ten characters put before 250 lose the last five.
  void insert(size_t pos, std::string_view s) {
    Text t(view().substr(0, std::min<size_t>(pos, len_)));
    t += s;
    if (pos < len_) t += view().substr(pos);
    *this = t;
  }
  Text substr(size_t pos, size_t count = kMax) const {
    // `string_view::substr` throws for a start past the end; this returns an empty text instead.
    if (pos >= len_) return Text();
    return Text(view().substr(pos, count));
  }
  size_t find(char c, size_t from = 0) const { return view().find(c, from); }
  size_t find(std::string_view s, size_t from = 0) const { return view().find(s, from); }
  bool contains(char c) const { return view().find(c) != std::string_view::npos; }
  static constexpr size_t npos = std::string_view::npos;

 private:
  void Assign(std::string_view s) {
    len_ = static_cast<uint8_t>(std::min(s.size(), kMax));
    std::memcpy(data_, s.data(), len_);
  }

  uint8_t len_ = 0;
  char data_[kMax] = {};
};
