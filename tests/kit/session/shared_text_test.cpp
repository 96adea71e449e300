/*
 * Opens text files under DOS sharing rules and checks what the caller, the file and a second
 * process each see. A record goes through AssignSharedText, then Reset, Rewrite or Append, then
 * Close, which puts it back in the assigned state, ready for another open. The fixture's tests use
 * a temporary folder mapped as drive C, and conflicts come from another process that opens or
 * holds the same name. Results are judged by DOS codes, by the record's own fields and by the
 * bytes left on the host.
 */
#include "kit/session/shared_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos/files.h"
#include "tests/kit/session/faulty_files.h"
#include "tests/support/other_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dos::open_mode;

// TearDown detaches the file system before the members are destroyed, so the DOS layer never keeps
// a pointer to an fs that is gone.
class SharedText : public ::testing::Test {
 protected:
  void SetUp() override { dos::AttachFileSystem(&fs, {{'C', dir.path()}}); }
  void TearDown() override { dos::AttachFileSystem(nullptr); }

  // Another process opening the file now, with a DOS open mode.
  static uint16_t OtherOpens(const char* name, uint8_t mode) {
    // The open happens in the other process and result() brings its code back. Destroying `other`
    // on return ends that process, so a successful probe doesn't go on holding the file.
    test::OtherProcess other([&] {
      uint16_t h = 0;
      return dos::Open(name, mode, h);
    });
    return other.result();
  }

  test::TempDir dir;
  test::FaultyFiles fs;
};

TEST(ShareModes, TheFourSharings) {
  struct {
    bool read, write;
    // The high digit is the sharing and the low digit the access. With read allowed and write not,
    // 0x22 is deny-write (2) plus read and write access (2).
    uint8_t mode;
  } const cases[] = {
      {true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const auto& c : cases) {
    SetShareMode(c.read, c.write);
    EXPECT_EQ(ShareMode, c.mode) << c.read << c.write;
  }
}

TEST_F(SharedText, StateThroughTheRecordsLife) {
  test::WriteFile(dir / "FILE.TXT", "x");
  dos::TextFile f;
  // State 0 is a record never assigned. Opening it gives 102, the Pascal runtime's "file not
  // assigned", without looking for a file.
  EXPECT_EQ(SharedTextState(f), 0);
  EXPECT_EQ(dos::Reset(f), 102);

  AssignSharedText(f, "FILE.TXT", true, true);
  EXPECT_EQ(SharedTextState(f), 1);
  EXPECT_EQ(f.handle, 0xFFFF);
  EXPECT_EQ(f.buf_size, 128);
  EXPECT_EQ(dos::Reset(f), 0);
  EXPECT_EQ(SharedTextState(f), 2);
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(SharedTextState(f), 1);
  EXPECT_EQ(dos::Append(f), 0);
  // An open for output is state 3, where the Reset above gave 2.
  EXPECT_EQ(SharedTextState(f), 3);
  EXPECT_EQ(dos::Close(f), 0);

  AssignSharedText(f, "MISSING.TXT", true, true);
  // A failed open leaves the record assigned, so the caller can try again without a new
  // AssignSharedText.
  EXPECT_EQ(dos::Reset(f), dos::error::kFileNotFound);
  EXPECT_EQ(SharedTextState(f), 1);

  AssignSharedText(f, Text(std::string(100, 'N')), true, true);
  // A name of 100 characters is cut to 79 and still ends in a zero.
  EXPECT_EQ(std::strlen(f.name), 79u);
  AssignSharedText(f, Text(), true, true);
  EXPECT_STREQ(f.name, "");
}

TEST_F(SharedText, ReadsLinesAcrossItsBuffer) {
  // Longer than the 128-byte buffer: the line takes 128 characters from the first fill and 72 from
  // the next.
  const std::string longline(200, 'a');
  // The literal is split after \x1a because a hex escape runs on through hex digits and would take
  // in the first letters of "after".
  test::WriteFile(dir / "SCREEN.ASC",
                  longline + "\r\nsecond\nthird\r\n\r\nlast\x1a" + "after the end");
  dos::TextFile f;
  AssignSharedText(f, "SCREEN.ASC", true, true);
  ASSERT_EQ(dos::Reset(f), 0);
  Text line;
  ASSERT_EQ(dos::ReadText(f, line), 0);
  EXPECT_EQ(line, Text(longline));
  EXPECT_TRUE(dos::Eoln(f));
  dos::ReadLn(f);
  dos::ReadText(f, line);
  EXPECT_EQ(line, "second\nthird");  // a lone LF ends no line
  dos::ReadLn(f);
  // The empty line: the end of the line is reached at once, but the end of the file isn't.
  EXPECT_TRUE(dos::Eoln(f));
  EXPECT_FALSE(dos::Eof(f));
  dos::ReadLn(f);
  dos::ReadText(f, line);
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(dos::Eof(f));
  char c = 0;
  dos::ReadChar(f, c);
  // Reading at the end gives Ctrl-Z and doesn't move past it, so Eof stays true and "after the
  // end" is never seen.
  EXPECT_EQ(c, dos::kCtrlZ);
  EXPECT_TRUE(dos::Eof(f));
  dos::Close(f);
}

TEST_F(SharedText, OpenModeIsTheShareModeWithTheAccessOfTheOpen) {
  test::WriteFile(dir / "F.TXT", "text");
  dos::TextFile f;
  AssignSharedText(f, "F.TXT", true, false);
  ASSERT_EQ(dos::Reset(f), 0);
  // The open keeps the sharing digit and puts in its own access: 0x22 becomes 0x20 for Reset.
  // Below, Append keeps 0x12 for reading and writing, and Rewrite turns 0x32 into 0x31 for
  // writing.
  EXPECT_EQ(f.open_mode, 0x20);
  EXPECT_EQ(OtherOpens("F.TXT", kRead | kDenyNone), 0);
  EXPECT_EQ(OtherOpens("F.TXT", kWrite | kDenyNone), dos::error::kSharingViolation);
  dos::Close(f);

  AssignSharedText(f, "F.TXT", false, false);
  ASSERT_EQ(dos::Append(f), 0);
  EXPECT_EQ(f.open_mode, 0x12);
  EXPECT_EQ(OtherOpens("F.TXT", kRead | kDenyNone), dos::error::kSharingViolation);
  dos::Close(f);

  AssignSharedText(f, "F.TXT", false, true);
  ASSERT_EQ(dos::Rewrite(f), 0);
  EXPECT_EQ(f.open_mode, 0x31);
  dos::Close(f);
}

TEST_F(SharedText, DisplayFileHeldByAnotherNode) {
  test::WriteFile(dir / "TIMEOUT.ANS", "bye\r\n");
  dos::TextFile f;
  {
    test::OtherProcess writer([] {
      uint16_t h = 0;
      return dos::Open("TIMEOUT.ANS", kReadWrite | kDenyNone, h);
    });
    ASSERT_EQ(writer.result(), 0);
    AssignSharedText(f, "TIMEOUT.ANS", true, true);
    ASSERT_EQ(dos::Reset(f), 0);
    Text line;
    dos::ReadText(f, line);
    EXPECT_EQ(line, "bye");
    dos::Close(f);
  }
  // The first holder ended with the block above. If it still had the file open, this deny-all open
  // would be refused and the assertion would stop the test.
  test::OtherProcess exclusive([] {
    uint16_t h = 0;
    return dos::Open("TIMEOUT.ANS", kReadWrite | kDenyAll, h);
  });
  ASSERT_EQ(exclusive.result(), 0);
  AssignSharedText(f, "TIMEOUT.ANS", true, true);
  EXPECT_EQ(dos::Reset(f), dos::error::kSharingViolation);
  EXPECT_EQ(SharedTextState(f), 1);
}

TEST_F(SharedText, RewriteAppendAndWrite) {
  dos::TextFile f;
  AssignSharedText(f, "LOG.TXT", true, false);
  ASSERT_EQ(dos::Append(f), 0);  // not there: created
  dos::WriteLn(f, "one");
  dos::Close(f);
  ASSERT_EQ(dos::Append(f), 0);
  // More than two buffers full, so the text reaches the file in several pieces. Write adds no line
  // end, unlike WriteLn.
  dos::Write(f, std::string(300, 'x'));
  dos::Close(f);
  EXPECT_EQ(test::ReadFile(dir / "LOG.TXT"), "one\r\n" + std::string(300, 'x'));

  ASSERT_EQ(dos::Rewrite(f), 0);
  dos::Write(f, "new");
  dos::Close(f);
  EXPECT_EQ(test::ReadFile(dir / "LOG.TXT"), "new");
}

TEST_F(SharedText, AppendNeverEmptiesAFileItCannotOpen) {
  test::WriteFile(dir / "LOG.TXT", "precious");
  test::OtherProcess old_program([] {
    uint16_t h = 0;
    return dos::Open("LOG.TXT", kReadWrite | kCompatible, h);
  });
  ASSERT_EQ(old_program.result(), 0);
  dos::TextFile f;
  AssignSharedText(f, "LOG.TXT", true, true);
  // Append creates a missing file, so it must tell "held by another" from "not there" and leave
  // the held contents alone.
  EXPECT_EQ(dos::Append(f), dos::error::kSharingViolation);
  EXPECT_EQ(SharedTextState(f), 1);
  EXPECT_EQ(test::ReadFile(dir / "LOG.TXT"), "precious");
}

TEST_F(SharedText, ShortWriteIsReportedAndNothingIsWrittenTwice) {
  dos::TextFile f;
  AssignSharedText(f, "OUT.TXT", true, false);
  ASSERT_EQ(dos::Rewrite(f), 0);
  fs.disk_room = 10;
  // Ten of the twenty characters fit and Write returns 101, a disk write error. The other ten stay
  // pending, and Close writes just those once there is room, so no digit appears twice.
  EXPECT_EQ(dos::Write(f, "0123456789abcdefghij"), 101);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "0123456789");
  fs.disk_room = SIZE_MAX;
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "0123456789abcdefghij");
}

}  // namespace
