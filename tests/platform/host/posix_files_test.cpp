// The host's files against another user who may write the same folder: names
// swapped for links or other files between the door's steps.
#include "platform/host/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using dos::HostError;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Whatever takes the new file's name before the replacement: the door's file is
// put in place only while it is the very file the door made, and the permissions
// go on that file alone, never on what a link points to.
TEST(PosixFilesReplace, OnlyTheFileTheDoorMadeTakesThePlaceAndKeepsItsMode) {
  struct Case {
    const char* name;
    // What another user does to the temporary name (`from`), before or during.
    std::function<void(const std::string&from, const std::string&victim)> before, during;
    bool replaced;
  };
  auto to_link = [](const std::string& from, const std::string& victim) {
    std::string link = from + ".link";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(rename(link.c_str(), from.c_str()), 0);
  };
  auto to_copy = [](const std::string& from, const std::string&) {
    std::string copy = from + ".copy";
    test::WriteFile(copy, "forged\n");
    ASSERT_EQ(rename(copy.c_str(), from.c_str()), 0);
  };
  const Case cases[] = {
      {"left alone", nullptr, nullptr, true},
      {"a link to another file, before", to_link, nullptr, false},
      {"a file of someone else's, before", to_copy, nullptr, false},
      {"a link to another file, just before the rename", nullptr, to_link, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string drop = dir / "DOOR.SYS", victim = dir / "secret", from = dir / "1A2B3C4D";
    test::WriteFile(drop, "old\n");
    ASSERT_EQ(chmod(drop.c_str(), 0644), 0);
    test::WriteFile(victim, "private\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);

    host::PosixFiles files;
    int fd = -1;
    ASSERT_EQ(files.CreateNew(from, fd), HostError::kNone);
    size_t done = 0;
    ASSERT_EQ(files.WriteAt(fd, 0, "new\n", 4, done), HostError::kNone);
    ASSERT_EQ(files.Close(fd), HostError::kNone);
    if (c.before) c.before(from, victim);
    if (c.during) files.SetBeforeRenameForTest([&] { c.during(from, victim); });

    HostError e = files.Replace(from, drop);
    EXPECT_EQ(e == HostError::kNone, c.replaced);
    EXPECT_EQ(ModeOf(victim) & 07777, 0600u);
    EXPECT_EQ(test::ReadFile(victim), "private\n");
    if (c.replaced) {
      EXPECT_EQ(test::ReadFile(drop), "new\n");
      EXPECT_EQ(ModeOf(drop) & 07777, 0644u);
    } else if (!c.during) {
      EXPECT_EQ(test::ReadFile(drop), "old\n");
    }
  }
}

// The old file's permissions are its own, not those of what a link named in its
// place points to: a linked drop file is left for the door to rewrite in place.
TEST(PosixFilesReplace, ALinkInTheOldFilesPlaceIsNotReplaced) {
  test::TempDir dir;
  std::string real = dir / "real.sys", drop = dir / "DOOR.SYS", from = dir / "1A2B3C4D";
  test::WriteFile(real, "old\n");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(symlink(real.c_str(), drop.c_str()), 0);
  host::PosixFiles files;
  int fd = -1;
  ASSERT_EQ(files.CreateNew(from, fd), HostError::kNone);
  files.Close(fd);
  EXPECT_NE(files.Replace(from, drop), HostError::kNone);
  EXPECT_TRUE(S_ISLNK(ModeOf(drop)));
  EXPECT_EQ(test::ReadFile(real), "old\n");
}

// A file the door made for itself (a swap file) and closed is opened again only
// while it is still that file.
TEST(PosixFilesReopen, AnOwnFileReplacedMeanwhileIsNotRead) {
  struct {
    const char* name;
    bool link;
    const char* replaced_by;
  } const cases[] = {
      {"by a copy", false, "another file, of user "},
      {"by a link", true, "a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string swap = dir / "TAMRIX.SWP", other = dir / "other";
    host::PosixFiles files;
    int fd = -1;
    ASSERT_EQ(files.CreateNew(swap, fd), HostError::kNone);
    files.Close(fd);
    ASSERT_EQ(files.Open(swap, false, false, fd), HostError::kNone);  // still its own
    files.Close(fd);
    test::WriteFile(other, "planted");
    if (c.link)
      ASSERT_EQ(unlink(swap.c_str()) || symlink(other.c_str(), swap.c_str()), 0);
    else
      ASSERT_EQ(rename(other.c_str(), swap.c_str()), 0);
    EXPECT_EQ(files.Open(swap, false, false, fd), HostError::kAccess);
    EXPECT_EQ(files.replaced().rfind(c.replaced_by, 0), 0u) << files.replaced();
    // Once removed, the name is free for anything again.
    ASSERT_EQ(files.Remove(swap), HostError::kNone);
    test::WriteFile(swap, "new");
    EXPECT_EQ(files.Open(swap, false, false, fd), HostError::kNone);
    files.Close(fd);
  }
}

}  // namespace
