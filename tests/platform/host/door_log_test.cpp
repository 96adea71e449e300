/*
 * Checks the page log: how a page is written as one line, and which paths the log agrees to open.
 * The formatting test calls PageLine directly; the others open a PageLog on files in a temporary
 * folder, then compare either the file's content or the exact reason for refusal.
 */
#include "platform/host/door_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// What a caller typed can neither break the line nor forge another page.
TEST(PageLine, CallerInputIsQuotedWithoutControlCodes) {
  // Quotes and backslashes gain a backslash, and control codes become \x with two capital hex
  // digits. The newline in EVE's name thus stays inside the quotes as \x0A instead of starting a
  // second entry.
  struct {
    std::string caller, reason, line;
  } const cases[] = {
      {"JOHN DOE", "Help",
       R"(2026-12-24 22:10:05 node 12 caller "JOHN DOE" reason "Help" ended "pager ran out")"},
      {"", "", R"(2026-12-24 22:10:05 node 12 caller "" reason "" ended "pager ran out")"},
      {"EVE\n2026-12-24 node 1", "x\r\x1b[2J",
       R"(2026-12-24 22:10:05 node 12 caller "EVE\x0A2026-12-24 node 1" reason "x\x0D\x1B[2J" ended "pager ran out")"},
      {"say \"hi\" \\o/", "\x7f",
       R"(2026-12-24 22:10:05 node 12 caller "say \"hi\" \\o/" reason "\x7F" ended "pager ran out")"},
      // Code page 437 as UTF-8.
      {"J\x94rg", "\x01",
       "2026-12-24 22:10:05 node 12 caller \"J\xc3\xb6rg\" reason \"\\x01\" ended \"pager ran "
       "out\""},
  };
  for (const auto& c : cases) {
    // The fields are time, node, caller, reason and how the page ended; only caller and reason
    // vary between the rows.
    pc::PageRecord p{"2026-12-24 22:10:05", 12, c.caller, c.reason, "pager ran out"};
    EXPECT_EQ(host::PageLine(p), c.line);
  }
}

TEST(PageLog, AppendsOneLinePerPageAndRefusesWhatIsNoFile) {
  test::TempDir dir;
  std::string path = dir / "pages.log";
  // An earlier line shows that opening the log adds to the file and does not empty it. The block
  // below closes the log before the file is read back.
  test::WriteFile(path, "earlier\n");
  {
    host::PageLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, error)) << error;
    log.PageRecorded({"2026-12-24 22:10:05", 1, "A", "B", "caller hung up"});
    log.PageRecorded({"2026-12-24 22:11:05", 2, "C", "D", "sysop chatted"});
  }
  EXPECT_EQ(test::ReadFile(path),
            "earlier\n"
            "2026-12-24 22:10:05 node 1 caller \"A\" reason \"B\" ended \"caller hung up\"\n"
            "2026-12-24 22:11:05 node 2 caller \"C\" reason \"D\" ended \"sysop chatted\"\n");
  // A relative path, a folder, a path whose parent is missing and a device. Each gets its own
  // wording, and for the missing parent the system's error text is passed on.
  struct {
    std::string path, error;
  } const bad[] = {
      {"pages.log", "the absolute path of a file"},
      {dir.path(), "a file the door can append to (it is a folder)"},
      {dir / "missing/pages.log", "a file the door can append to (No such file or directory)"},
      {"/dev/null", "a plain file"},
  };
  for (const auto& b : bad) {
    host::PageLog log;
    std::string error;
    EXPECT_FALSE(log.Open(b.path, error)) << b.path;
    EXPECT_EQ(error, b.error) << b.path;
  }
}

// In a folder others may write to, the name could be anyone's link or file: the
// door appends only to a file of its user's (or root's) that nobody else may write.
TEST(PageLog, RefusesLinksAndFilesOthersControl) {
  test::TempDir dir;
  // The target of the link cases. It is private to the user and would be accepted under its own
  // name, so only the way it is reached can cause the refusal.
  std::string script = dir / "root.sh";
  test::WriteFile(script, "#!/bin/sh\n");
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  struct {
    // Also used as the log's file name, which gives each case a fresh path in the shared folder.
    const char* name;
    std::function<void(const std::string&)> make;
    std::string error;
  } const cases[] = {
      {"a link", [&](const std::string& p) { ASSERT_EQ(symlink(script.c_str(), p.c_str()), 0); },
       "a file, not a link"},
      {"a dangling link",
       [&](const std::string& p) { ASSERT_EQ(symlink("/nowhere", p.c_str()), 0); },
       "a file, not a link"},
      {"writable by all",
       [](const std::string& p) {
         test::WriteFile(p, "");
         // The umask would trim the mode of a newly made file, so it is set exactly; the error
         // quotes it as 0666.
         ASSERT_EQ(chmod(p.c_str(), 0666), 0);
       },
       "a file no other user may write to (it is mode 0666)"},
      {"a second name of another file",
       [&](const std::string& p) { ASSERT_EQ(link(script.c_str(), p.c_str()), 0); },
       "a file of one name, not one linked to from elsewhere (it has 2 names)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / (std::string(c.name) + ".log");
    c.make(path);
    host::PageLog log;
    std::string error;
    EXPECT_FALSE(log.Open(path, error));
    EXPECT_EQ(error, c.error);
  }
  // Refusing is not enough: the file behind the symbolic and the hard link must also be left
  // exactly as it was.
  EXPECT_EQ(test::ReadFile(script), "#!/bin/sh\n");
  // Only root can give a file to another user, so this part is passed over for anyone else. The
  // comparison covers just the start of the message.
  if (geteuid() == 0) {  // a file another user made first
    std::string theirs = dir / "theirs.log";
    test::WriteFile(theirs, "");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    host::PageLog log;
    std::string error;
    EXPECT_FALSE(log.Open(theirs, error));
    EXPECT_EQ(error.rfind("a file of the door's user or of root, not of user 65534", 0), 0u)
        << error;
  }
}

}  // namespace
