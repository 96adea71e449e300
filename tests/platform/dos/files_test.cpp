/*
 * Checks the DOS file calls against real files in a temporary host folder mapped as a drive: path
 * lookup, attributes, reading and writing, device names, sharing and drive settings. Tests make or
 * change files directly on the host and look at them through DOS handles, or the other way round,
 * so both views have to agree. The attached file system, current directory and handle table are
 * shared by all dos:: calls, which is why the fixture attaches before a test and detaches after
 * it. The sharing table runs twice, against a second process and against a second handle in the
 * same one.
 */
#include "platform/dos/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/host/posix_files.h"
#include "tests/support/other_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dos::open_mode;
namespace err = dos::error;

class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override { dos::AttachFileSystem(&fs, {{'C', dir.path()}}); }
  void TearDown() override { dos::AttachFileSystem(nullptr); }

  // The whole file through a fresh handle, or the open's error as "error N".
  static std::string Contents(const std::string& path) {
    // Deny-none lets this open succeed beside other sharing-mode handles that permit reading. An
    // error turns into text, so a failed open shows up in the comparison instead of passing for an
    // empty file.
    uint16_t h = 0;
    if (uint16_t e = dos::Open(path, kRead | kDenyNone, h)) return "error " + std::to_string(e);
    std::string out;
    char buf[64];
    uint16_t done = 0;
    while (dos::Read(h, buf, sizeof buf, done) == 0 && done > 0) out.append(buf, done);
    dos::Close(h);
    return out;
  }

  test::TempDir dir;
  host::PosixFiles fs;
};

struct PathCase {
  const char* path;
  uint16_t error;
  uint16_t attributes;  // when error is 0
};

TEST_F(DosFiles, PathsResolveByDriveSeparatorsAndCase) {
  test::WriteFile(dir / "BBS/PCEDOOR.DA2", "drop");
  test::WriteFile(dir / "lower/express.cf2", "config");
  const uint16_t file = dos::attr::kArchive;
  const uint16_t folder = dos::attr::kDirectory;
  // A missing folder on the way, a file used as a folder, a climb above the root and an unmapped
  // drive give "path not found"; "file not found" is for the last name, which includes a wildcard
  // or an empty path. In the row with "." and "..", the path goes into BBS, stays there, returns
  // to the root and then finds "lower" by its capital spelling.
  const PathCase cases[] = {
      {"C:\\BBS\\PCEDOOR.DA2", 0, file},
      {"c:/bbs/pcedoor.da2", 0, file},
      {"\\BBS\\PCEDOOR.DA2", 0, file},
      {"BBS\\PCEDOOR.DA2", 0, file},
      {"C:BBS\\PCEDOOR.DA2", 0, file},
      {"C:\\BBS\\\\PCEDOOR.DA2", 0, file},
      {"C:\\BBS\\.\\..\\LOWER\\EXPRESS.CF2", 0, file},
      {"C:\\LOWER\\", 0, folder},
      {"C:\\", 0, folder},
      {"C:\\..\\BBS\\PCEDOOR.DA2", err::kPathNotFound, 0},
      {"C:\\NOPE\\PCEDOOR.DA2", err::kPathNotFound, 0},
      {"C:\\BBS\\PCEDOOR.DA2\\X", err::kPathNotFound, 0},
      {"C:\\BBS\\NOPE", err::kFileNotFound, 0},
      {"C:\\BBS\\PCEDOOR.*", err::kFileNotFound, 0},
      {"D:\\BBS\\PCEDOOR.DA2", err::kPathNotFound, 0},
      {"", err::kFileNotFound, 0},
  };
  for (const PathCase& c : cases) {
    // A value no case expects, so a successful call that forgot to set the attributes would fail
    // the comparison.
    uint16_t attributes = 0xFFFF;
    EXPECT_EQ(dos::GetAttributes(c.path, attributes), c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(attributes, c.attributes) << c.path;
    }
  }
}

TEST_F(DosFiles, ExactNameWinsThenTheFirstThatDiffersOnlyInCase) {
  test::WriteFile(dir / "a.txt", "lower");
  test::WriteFile(dir / "A.TXT", "upper");
  EXPECT_EQ(Contents("a.txt"), "lower");
  EXPECT_EQ(Contents("A.TXT"), "upper");
  // Neither host name matches exactly and both differ only in case; A.TXT is expected, which comes
  // before a.txt in byte order.
  EXPECT_EQ(Contents("A.txt"), "upper");
}

// A file open for reading is read from the host a block at a time; whatever pieces
// DOS asks for, in order or after a seek, across blocks and at the end, are the file's.
TEST_F(DosFiles, SmallReadsAcrossTheHostsBlocksGiveTheFile) {
  std::string bytes(40'000, '\0');
  // The i / 251 term keeps distant parts of the file apart. With i * 7 alone the pattern repeats
  // every 256 bytes, so bytes 0 and 16,384 would both be 0 and a read from the wrong place could
  // pass; with it, byte 16,384 is 65.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  test::WriteFile(dir / "BIG.ANS", bytes);
  EXPECT_EQ(Contents("BIG.ANS"), bytes);  // 64 bytes at a time
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("BIG.ANS", kRead | kDenyNone, h), 0);
  // The pieces jump back and forth on purpose. 16,380 + 128 crosses 16,384 and 32,760 + 20 crosses
  // 32,768; the read at 39,990 finds just 10 bytes, the one at 40,000 none, and the last one spans
  // a boundary with a large count.
  struct Piece {
    uint32_t at;
    uint16_t count;
  } pieces[] = {{16'380, 128}, {3, 7}, {32'760, 20}, {39'990, 128}, {40'000, 5}, {100, 16'384}};
  for (const Piece& p : pieces) {
    uint32_t pos = 0;
    ASSERT_EQ(dos::Seek(h, 0, static_cast<int32_t>(p.at), pos), 0);
    std::string got(p.count, '\0');
    uint16_t done = 0;
    ASSERT_EQ(dos::Read(h, got.data(), p.count, done), 0);
    got.resize(done);
    // substr throws for a start beyond the end, hence the min; a start equal to the size gives the
    // empty string that a read at the end should return.
    EXPECT_EQ(got, bytes.substr(std::min<size_t>(p.at, bytes.size()), p.count)) << p.at;
  }
  dos::Close(h);
}

// An open right after a look at the same name uses that look, and still meets the
// file as it is on the host now; a change of folder between the two makes it look again.
TEST_F(DosFiles, OpenAfterALookMeetsTheFileAsItIsNow) {
  test::WriteFile(dir / "A.TXT", "top");
  test::WriteFile(dir / "SUB/A.TXT", "sub");
  uint16_t a = 0, h = 0;
  ASSERT_EQ(dos::GetAttributes("A.TXT", a), 0);
  // Removes the file on the host without telling the DOS layer. The open that follows must not
  // trust what the look before it found.
  ASSERT_EQ(std::remove((dir / "A.TXT").c_str()), 0);
  EXPECT_EQ(dos::Open("A.TXT", kRead | kDenyNone, h), err::kFileNotFound);
  test::WriteFile(dir / "A.TXT", "top again");
  ASSERT_EQ(dos::GetAttributes("A.TXT", a), 0);
  // The same relative name now means SUB\A.TXT, so the look made in the root must not be used for
  // the open in Contents.
  ASSERT_EQ(dos::ChangeDirectory("SUB"), 0);
  EXPECT_EQ(Contents("A.TXT"), "sub");
  ASSERT_EQ(dos::ChangeDirectory("\\"), 0);
  ASSERT_EQ(dos::GetAttributes("A.TXT", a), 0);
  EXPECT_EQ(Contents("A.TXT"), "top again");
}

TEST_F(DosFiles, CurrentDirectoryPerDrive) {
  test::WriteFile(dir / "BBS/NODE2/PCEDOOR.DA2", "drop");
  std::string cwd;
  // Two numberings meet in this test. GetCurrentDirectory takes 0 for the current drive, 1 for A:
  // and 3 for C:, while the current-drive calls count from 0 for A:, so C: is 2 there and 3 means
  // D:.
  ASSERT_EQ(dos::GetCurrentDirectory(0, cwd), 0);
  EXPECT_EQ(cwd, "");
  ASSERT_EQ(dos::ChangeDirectory("c:\\bbs\\node2"), 0);
  ASSERT_EQ(dos::GetCurrentDirectory(3, cwd), 0);
  // The directory comes back without drive letter or leading backslash, and in capitals although
  // the change was asked for in lower case.
  EXPECT_EQ(cwd, "BBS\\NODE2");
  EXPECT_EQ(Contents("PCEDOOR.DA2"), "drop");
  EXPECT_EQ(Contents("..\\NODE2\\PCEDOOR.DA2"), "drop");
  EXPECT_EQ(dos::ChangeDirectory("\\BBS\\NODE2\\PCEDOOR.DA2"), err::kPathNotFound);
  EXPECT_EQ(dos::GetCurrentDirectory(4, cwd), err::kInvalidDrive);
  EXPECT_EQ(dos::SetCurrentDrive(3), err::kInvalidDrive);
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
}

TEST(DosDrives, UnmappedCIsTheHostAndTheMappingHoldingTheHostDirectoryIsCurrent) {
  host::PosixFiles fs;
  test::TempDir dir;
  test::WriteFile(dir / "Drop", "linux");
  std::string cwd = std::filesystem::current_path().string();

  dos::AttachFileSystem(&fs);
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  std::string dos_cwd;
  dos::GetCurrentDirectory(0, dos_cwd);
  // DOS reports a directory without its leading separator, so /src/build/tests on the host is
  // expected as src\build\tests.
  std::string expected = cwd.substr(1);
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(dos_cwd, expected);
  uint16_t h = 0;
  ASSERT_EQ(dos::Open(dir / "DROP", kRead, h), 0);  // a Linux path as it is
  dos::Close(h);

  // D: maps the folder above the host's current directory: the door starts there.
  std::string top = "/" + cwd.substr(1, cwd.find('/', 1) - 1);
  dos::AttachFileSystem(&fs, {{'D', top}});
  EXPECT_EQ(dos::GetCurrentDrive(), 3);
  dos::GetCurrentDirectory(0, dos_cwd);
  EXPECT_EQ(dos_cwd, expected.substr(expected.find('\\') + 1));
  dos::AttachFileSystem(nullptr);
}

TEST_F(DosFiles, AttributesFromTheHost) {
  test::WriteFile(dir / "RO.DAT", "x");
  chmod((dir / "RO.DAT").c_str(), 0444);
  test::WriteFile(dir / ".hidden", "x");
  mkdir((dir / "SUB").c_str(), 0755);
  mkfifo((dir / "PIPE").c_str(), 0644);
  uint16_t a = 0;
  ASSERT_EQ(dos::GetAttributes("RO.DAT", a), 0);
  // Whole values are compared, so a stray extra bit fails too. Missing write permission gives
  // read-only, a leading dot gives hidden, and plain files carry the archive bit while the folder
  // has just the directory bit.
  EXPECT_EQ(a, dos::attr::kReadOnly | dos::attr::kArchive);
  ASSERT_EQ(dos::GetAttributes(".HIDDEN", a), 0);
  EXPECT_EQ(a, dos::attr::kHidden | dos::attr::kArchive);
  ASSERT_EQ(dos::GetAttributes("SUB", a), 0);
  EXPECT_EQ(a, dos::attr::kDirectory);
  // A pipe is not a DOS file: it is never found, so nothing hangs opening it.
  EXPECT_EQ(dos::GetAttributes("PIPE", a), err::kFileNotFound);
  uint16_t h = 0;
  EXPECT_EQ(dos::Open("PIPE", kRead, h), err::kFileNotFound);
}

TEST_F(DosFiles, OpenRefusesBadModesAndWrongAccess) {
  test::WriteFile(dir / "FILE", "abc");
  test::WriteFile(dir / "RO", "abc");
  chmod((dir / "RO").c_str(), 0444);
  mkdir((dir / "SUB").c_str(), 0755);
  // The access code sits in the low bits and the sharing mode in bits 4 to 6. Mode 3 is no access
  // code and 0x50 is sharing mode 5, one past the last defined, so both are refused although the
  // file exists.
  struct {
    const char* path;
    uint8_t mode;
    uint16_t error;
  } const cases[] = {
      {"FILE", 3, err::kInvalidAccessCode}, {"FILE", 0x50, err::kInvalidAccessCode},
      {"RO", kWrite, err::kAccessDenied},   {"RO", kReadWrite | kDenyAll, err::kAccessDenied},
      {"SUB", kRead, err::kAccessDenied},   {"NOPE", kRead, err::kFileNotFound},
      {"RO", kRead | kDenyWrite, 0},        {"FILE", kReadWrite | kDenyAll, 0},
  };
  for (const auto& c : cases) {
    uint16_t h = 0;
    EXPECT_EQ(dos::Open(c.path, c.mode, h), c.error) << c.path << " " << int(c.mode);
    // A handle left open would count against later opens: the deny-all case on FILE would make the
    // opens after the loop fail.
    if (c.error == 0) dos::Close(h);
  }

  uint16_t r = 0, w = 0, done = 0;
  char buf[4];
  ASSERT_EQ(dos::Open("FILE", kRead | kDenyNone, r), 0);
  ASSERT_EQ(dos::Open("FILE", kWrite | kDenyNone, w), 0);
  // The access chosen at open binds the handle, whatever the host file's permissions allow: r may
  // not write and w may not read. The file's contents are compared at the end to show that the
  // refused write changed nothing.
  EXPECT_EQ(dos::Write(r, "x", 1, done), err::kAccessDenied);
  EXPECT_EQ(dos::Read(w, buf, 1, done), err::kAccessDenied);
  dos::Close(r);
  dos::Close(w);
  EXPECT_EQ(dos::Close(r), err::kInvalidHandle);
  // 19 is the last slot of a twenty-entry table and has not been opened here, so the number is in
  // range but the handle is not valid.
  EXPECT_EQ(dos::Read(19, buf, 1, done), err::kInvalidHandle);
  EXPECT_EQ(test::ReadFile(dir / "FILE"), "abc");
}

TEST_F(DosFiles, TwentyHandlesLessTheFiveStandardOnes) {
  test::WriteFile(dir / "FILE", "abc");
  std::vector<uint16_t> handles;
  uint16_t h = 0;
  while (dos::Open("FILE", kRead | kDenyNone, h) == 0) handles.push_back(h);
  // Handles 0 to 4 are taken from the start, so the opens get 5 to 19, which makes 15, and the
  // next one is refused.
  EXPECT_EQ(handles.size(), 15u);
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(dos::Open("FILE", kRead | kDenyNone, h), err::kTooManyOpenFiles);
  for (uint16_t x : handles) dos::Close(x);
}

TEST_F(DosFiles, ReadWriteSeekAndTruncate) {
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("NEW.TXT", 0, h), 0);
  ASSERT_EQ(dos::Write(h, "hello world", 11, done), 0);
  EXPECT_EQ(done, 11);
  uint32_t pos = 0;
  ASSERT_EQ(dos::Seek(h, dos::kSeekEnd, 0, pos), 0);
  EXPECT_EQ(pos, 11u);
  // Offsets are signed: 11 - 5 = 6, the start of "world". The read then asks for 16 bytes and gets
  // 5, which is success with a short count, not an error.
  ASSERT_EQ(dos::Seek(h, dos::kSeekCurrent, -5, pos), 0);
  EXPECT_EQ(pos, 6u);
  char buf[16] = {};
  ASSERT_EQ(dos::Read(h, buf, sizeof buf, done), 0);
  EXPECT_EQ(std::string(buf, done), "world");
  // A position before the start and an origin other than 0, 1 or 2 are different errors.
  EXPECT_EQ(dos::Seek(h, dos::kSeekStart, -1, pos), err::kSeekError);
  EXPECT_EQ(dos::Seek(h, 3, 0, pos), err::kInvalidFunction);
  // Writing nothing cuts the file at the position.
  ASSERT_EQ(dos::Seek(h, dos::kSeekStart, 5, pos), 0);
  ASSERT_EQ(dos::Write(h, "", 0, done), 0);
  dos::Close(h);
  EXPECT_EQ(test::ReadFile(dir / "NEW.TXT"), "hello");

  // Create empties an existing file.
  ASSERT_EQ(dos::Create("new.txt", 0, h), 0);
  dos::Close(h);
  // The name given was new.txt, so Create must have matched the existing NEW.TXT without regard to
  // case; a second file beside it would have left "hello" here.
  EXPECT_EQ(test::ReadFile(dir / "NEW.TXT"), "");
  EXPECT_EQ(dos::Create("NOPE\\X", 0, h), err::kPathNotFound);
  // The root is a folder and cannot be created as a file, so this is a refusal, unlike the missing
  // folder above.
  EXPECT_EQ(dos::Create("\\", 0, h), err::kAccessDenied);
}

// Device names are devices in every folder and with any extension: nothing is
// made on the host, what is written goes nowhere, and a child given one gets
// nothing (NUL and the others) or the console (CON).
TEST_F(DosFiles, DeviceNamesOpenDevicesAndMakeNoFile) {
  std::filesystem::create_directories(dir / "BBS");
  using Kind = dos::StandardBinding::Kind;
  struct Case {
    const char* name;
    uint16_t error;
    Kind child;  // what a child gets on a handle opened for writing
  } cases[] = {
      {"NUL", 0, Kind::kClosed},
      {"nul.txt", 0, Kind::kClosed},
      {"C:\\BBS\\NUL", 0, Kind::kClosed},
      {"BBS/Nul.Log", 0, Kind::kClosed},
      {"PRN", 0, Kind::kClosed},
      {"AUX", 0, Kind::kClosed},
      {"COM1", 0, Kind::kClosed},
      {"com4.out", 0, Kind::kClosed},
      {"LPT1", 0, Kind::kClosed},
      {"LPT3", 0, Kind::kClosed},
      {"CON", 0, Kind::kDevice},
      {"C:\\BBS\\CON.TXT", 0, Kind::kDevice},
      {"NODIR\\NUL", err::kPathNotFound, Kind::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t h = 0, done = 0;
    // The last row shows that a device name does not excuse its folder: NODIR must exist even for
    // NUL.
    ASSERT_EQ(dos::Create(c.name, 0, h), c.error);
    if (c.error) continue;
    // CON is left out of the transfer checks because it leads to the console. The others report
    // the full count written and then read as an empty file.
    if (c.child == Kind::kClosed) {
      EXPECT_EQ(dos::Write(h, "gone", 4, done), 0);
      EXPECT_EQ(done, 4);
      char buf[8];
      EXPECT_EQ(dos::Read(h, buf, sizeof buf, done), 0);
      EXPECT_EQ(done, 0);
    }
    dos::StandardBinding b;
    ASSERT_EQ(dos::HandleBinding(h, b), 0);
    EXPECT_EQ(b.kind, c.child);
    if (c.child == Kind::kDevice) {
      EXPECT_EQ(b.device, 1);  // the console's output
    }
    EXPECT_EQ(dos::Close(h), 0);
    ASSERT_EQ(dos::Open(c.name, kWrite, h), 0);  // as an appending redirection opens it
    EXPECT_EQ(dos::Close(h), 0);
  }
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("CON", kRead, h), 0);
  dos::StandardBinding in;
  ASSERT_EQ(dos::HandleBinding(h, in), 0);
  EXPECT_EQ(in.kind, Kind::kDevice);
  EXPECT_EQ(in.device, 0);  // the console's input
  dos::Close(h);
  // No file of any of those names, and the handles all came back.
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    made.push_back(e.path().filename());
  // Names are collected without their folders, and BBS, made at the start, is the sole entry
  // allowed. With one entry the order of the listing does not matter.
  EXPECT_EQ(made, std::vector<std::string>{"BBS"});
  // Names that only look like devices are files.
  for (const char* name : {"NULL", "COM5", "LPT4", "CONFIG.SYS", "NUL1"}) {
    ASSERT_EQ(dos::Create(name, 0, h), 0) << name;
    dos::Close(h);
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  // Devices use up table slots as files do. Reaching 15 again also shows that none of the opens
  // above left a handle behind.
  std::vector<uint16_t> handles;
  while (dos::Open("NUL", kRead, h) == 0) handles.push_back(h);
  EXPECT_EQ(handles.size(), 15u);
  for (uint16_t x : handles) dos::Close(x);
}

// Sharing between two processes: `holder` has the file open in another process
// when this one opens it with `opener`.
struct ShareCase {
  const char* name;
  uint8_t holder;
  uint8_t opener;
  // What the second open returns; the first one must succeed in every case.
  uint16_t error;
  // Takes write permission off the host file, which changes how a compatibility-mode open for
  // reading is treated.
  bool read_only = false;
};

// GoogleTest finds this by argument type and uses it in its messages, which then show the case's
// name instead of the bytes of the struct.
void PrintTo(const ShareCase& c, std::ostream* os) {
  *os << c.name;
}

class Sharing : public DosFiles, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(Sharing, BetweenProcesses) {
  const ShareCase& c = GetParam();
  test::WriteFile(dir / "SHARED", "data");
  if (c.read_only) chmod((dir / "SHARED").c_str(), 0444);
  // The holder opens the file and keeps it while the object lives, here to the end of the test.
  // Its result is checked first, so the second open does not run before the file is held.
  test::OtherProcess other([&] {
    uint16_t h = 0;
    return dos::Open("SHARED", c.holder, h);
  });
  ASSERT_EQ(other.result(), 0);
  uint16_t h = 0;
  EXPECT_EQ(dos::Open("SHARED", c.opener, h), c.error);
  if (c.error == 0) dos::Close(h);
}

// Runs the same table within one process, where host locks tied to a process might not see a
// conflict; the answers must be the same.
TEST_P(Sharing, BetweenTwoHandlesOfOneProcess) {
  const ShareCase& c = GetParam();
  test::WriteFile(dir / "SHARED", "data");
  if (c.read_only) chmod((dir / "SHARED").c_str(), 0444);
  uint16_t first = 0, second = 0;
  ASSERT_EQ(dos::Open("SHARED", c.holder, first), 0);
  EXPECT_EQ(dos::Open("SHARED", c.opener, second), c.error);
  if (c.error == 0) dos::Close(second);
  dos::Close(first);
}

// An open must pass both ways: its access against what the holder denies, and its denials against
// the access the holder has. In writer_keeps_kit_reader_out the holder denies nothing, but it can
// write and the newcomer denies writers, so the open fails. Compatibility mode, with no sharing
// bits, goes with itself but not with the sharing modes, except in the last row, where a read-only
// file makes it act as deny-write.
INSTANTIATE_TEST_SUITE_P(
    DosRules, Sharing,
    ::testing::Values(
        ShareCase{"reader_lets_kit_reader_in", kRead | kDenyNone, kReadWrite | kDenyWrite, 0},
        ShareCase{"writer_keeps_kit_reader_out", kReadWrite | kDenyNone, kReadWrite | kDenyWrite,
                  err::kSharingViolation},
        ShareCase{"kit_readers_collide", kReadWrite | kDenyWrite, kReadWrite | kDenyWrite,
                  err::kSharingViolation},
        ShareCase{"display_file_readable_beside_writer", kReadWrite | kDenyNone, kRead | kDenyNone,
                  0},
        ShareCase{"exclusive_keeps_all_out", kReadWrite | kDenyAll, kRead | kDenyNone,
                  err::kSharingViolation},
        ShareCase{"exclusive_reader_keeps_all_out", kRead | kDenyAll, kRead | kDenyNone,
                  err::kSharingViolation},
        ShareCase{"readers_denying_writers", kRead | kDenyWrite, kRead | kDenyWrite, 0},
        ShareCase{"writer_after_deny_write", kRead | kDenyWrite, kWrite | kDenyNone,
                  err::kSharingViolation},
        ShareCase{"writer_after_deny_read", kRead | kDenyRead, kWrite | kDenyNone, 0},
        ShareCase{"reader_after_deny_read", kRead | kDenyRead, kRead | kDenyNone,
                  err::kSharingViolation},
        ShareCase{"writers_denying_readers", kWrite | kDenyRead, kWrite | kDenyRead, 0},
        ShareCase{"deny_write_after_writer", kWrite | kDenyNone, kRead | kDenyWrite,
                  err::kSharingViolation},
        ShareCase{"compatible_with_compatible", kReadWrite, kReadWrite, 0},
        ShareCase{"sharing_after_compatible", kReadWrite, kRead | kDenyNone,
                  err::kSharingViolation},
        ShareCase{"compatible_after_sharing", kRead | kDenyNone, kRead, err::kSharingViolation},
        ShareCase{"read_only_compatible_reader_is_deny_write", kRead, kRead | kDenyNone, 0, true}),
    [](const ::testing::TestParamInfo<ShareCase>& case_info) { return case_info.param.name; });

TEST_F(DosFiles, HeldFileIsNeitherEmptiedNorDeletedAndIsFreeWhenTheHolderEnds) {
  test::WriteFile(dir / "HELD", "keep");
  // Held by pointer so that the other process can be ended in the middle of the test.
  auto other = std::make_unique<test::OtherProcess>([] {
    uint16_t h = 0;
    return dos::Open("HELD", kRead | kDenyNone, h);
  });
  ASSERT_EQ(other->result(), 0);
  uint16_t h = 0;
  // The holder denies nothing, yet Create and Delete are both refused, with different codes: a
  // sharing violation for emptying the file, access denied for deleting it.
  EXPECT_EQ(dos::Create("HELD", 0, h), err::kSharingViolation);
  EXPECT_EQ(dos::Delete("HELD"), err::kAccessDenied);
  EXPECT_EQ(test::ReadFile(dir / "HELD"), "keep");
  other.reset();
  // Deny-all succeeds only if nobody else has the file open, so this shows that the holder's claim
  // went away with it.
  ASSERT_EQ(dos::Open("HELD", kReadWrite | kDenyAll, h), 0);
  dos::Close(h);
  EXPECT_EQ(dos::Delete("held"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "HELD"));
}

TEST(DriveSettings, ReadFromTheEnvironment) {
  test::TempDir dir;
  std::string file = dir / "FILE";
  test::WriteFile(file, "x");
  // A value has to be an absolute path to an existing folder, and the name has to end in one
  // capital letter. An empty value is accepted, and a refused entry is reported by its variable
  // name.
  struct {
    std::string entry;
    bool ok;
    std::string bad_name;
  } const cases[] = {
      {"TAMRIX_DRIVE_C=" + dir.path() + "/", true, ""},
      {"TAMRIX_DRIVE_C=", true, ""},
      {"TAMRIX_DRIVE_C=relative/path", false, "TAMRIX_DRIVE_C"},
      {"TAMRIX_DRIVE_D=" + file, false, "TAMRIX_DRIVE_D"},
      {"TAMRIX_DRIVE_E=" + dir.path() + "/missing", false, "TAMRIX_DRIVE_E"},
      {"TAMRIX_DRIVE_CD=" + dir.path(), false, "TAMRIX_DRIVE_CD"},
      {"TAMRIX_DRIVE_c=" + dir.path(), false, "TAMRIX_DRIVE_c"},
  };
  for (const auto& c : cases) {
    // An environment array holds pointers to writable characters, so each entry is copied to a
    // string of its own that lives through the call.
    std::string entry = c.entry;
    char* envp[] = {entry.data(), nullptr};
    std::vector<dos::DriveMapping> drives;
    host::BadDriveSetting bad;
    EXPECT_EQ(host::ReadDriveSettings(envp, drives, bad), c.ok) << c.entry;
    EXPECT_EQ(bad.name, c.bad_name) << c.entry;
    // An accepted setting may yield no mapping, as the empty value can, so the drive is compared
    // only when there is one.
    if (c.ok && !drives.empty()) {
      EXPECT_EQ(drives[0].letter, 'C');
      // The first row ends in a slash and the temporary path may contain links; the canonical form
      // has neither.
      EXPECT_EQ(drives[0].host_root, std::filesystem::canonical(dir.path()).string());
    }
  }
}

}  // namespace
