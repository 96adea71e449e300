/*
 * Checks the 255-character limit of Text when it is built, appended to, joined and inserted into,
 * and that edits by position keep zero bytes and tolerate positions past the end.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, EveryWayOfGrowingCutsAt255) {
  std::string long_string(300, 'x');
  EXPECT_EQ(Text(long_string).size(), 255u);
  Text t(std::string(254, 'a'));
  t += "bc";
  EXPECT_EQ(t.size(), 255u);
  EXPECT_EQ(t[254], 'b');
  t += 'z';
  EXPECT_EQ(t[254], 'b');
  Text u = Text(std::string(200, 'a')) + Text(std::string(100, 'b'));
  EXPECT_EQ(u.size(), 255u);
  // Already full, so three more characters in front must not lengthen it.
  u.insert(0, "123");
  EXPECT_EQ(u.size(), 255u);
  EXPECT_EQ(u.substr(0, 4), "123a");
  EXPECT_EQ(Text::Of('-', 999).size(), 255u);
}

TEST(Text, EditingKeepsBytes) {
  Text t(std::string_view("A\0B", 3));
  EXPECT_EQ(t.size(), 3u);
  t.erase(1, 1);
  EXPECT_EQ(t, "AB");
  t.erase(5);  // past the end: nothing
  EXPECT_EQ(t, "AB");
  t.resize(4, '.');
  EXPECT_EQ(t, "AB..");
  EXPECT_EQ(t.substr(9), "");
}

}  // namespace
