// Handles as the program's PSP table holds them: duplicates, forced duplicates,
// unique files, network drives, read-only directories, space taken ahead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/dos/arena.h"
#include "platform/dos/files.h"
#include "platform/host/posix_files.h"
#include "tests/kit/session/faulty_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dos::open_mode;
namespace err = dos::error;

// C: and N: lead to the same host folder and N: is marked as a network drive, so a file made
// through one can be opened through the other.
class DosHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handle table is kept in the program's memory, so that is made fresh before the file
    // system is attached.
    dos::ResetMemory();
    dos::AttachFileSystem(&fs, {{'C', dir.path()}, {'N', dir.path(), true}});
  }
  void TearDown() override { dos::AttachFileSystem(nullptr); }

  static void Put(uint16_t h, const std::string& s) {
    uint16_t done = 0;
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on but
    // is marked as failed.
    ASSERT_EQ(dos::Write(h, s.data(), static_cast<uint16_t>(s.size()), done), 0);
    ASSERT_EQ(done, s.size());
  }

  test::TempDir dir;
  host::PosixFiles fs;
};

TEST_F(DosHandles, DuplicatesShareTheFileAndItsPosition) {
  uint16_t a = 0, b = 0;
  ASSERT_EQ(dos::Create("C:\\LOG.TXT", 0, a), 0);
  ASSERT_EQ(dos::Duplicate(a, b), 0);
  EXPECT_NE(a, b);
  // Both handles move one position: "one " ends at 4, "two " goes from 4 to 8 and "three" follows.
  // Separate positions would overwrite the start.
  Put(a, "one ");
  Put(b, "two ");
  // Closing one handle leaves the file open through the other.
  ASSERT_EQ(dos::Close(a), 0);
  Put(b, "three");
  uint16_t done = 0;
  EXPECT_EQ(dos::Write(a, "x", 1, done), err::kInvalidHandle);
  ASSERT_EQ(dos::Close(b), 0);
  EXPECT_EQ(test::ReadFile(dir / "LOG.TXT"), "one two three");
}

TEST_F(DosHandles, ForcingStandardOutputOntoAFileAndBack) {
  uint16_t file = 0, saved = 0;
  ASSERT_EQ(dos::Create("C:\\OUT.TXT", 0, file), 0);
  ASSERT_EQ(dos::Duplicate(1, saved), 0);
  ASSERT_EQ(dos::ForceDuplicate(file, 1), 0);
  ASSERT_EQ(dos::Close(file), 0);
  Put(1, "redirected");
  // Handle 1 was the file's last handle, since the one from Create is closed already. Forcing the
  // saved handle onto it therefore closes the file, which the delete below depends on.
  ASSERT_EQ(dos::ForceDuplicate(saved, 1), 0);
  ASSERT_EQ(dos::Close(saved), 0);
  EXPECT_EQ(dos::HandleEntry(1), 1);
  // The file was closed with its last handle: another program may delete it.
  EXPECT_EQ(dos::Delete("C:\\OUT.TXT"), 0);
  // The first call names a source that is not open, the second a target beyond the table's twenty
  // entries.
  EXPECT_EQ(dos::ForceDuplicate(77, 1), err::kInvalidHandle);
  EXPECT_EQ(dos::ForceDuplicate(1, 99), err::kInvalidHandle);
}

TEST_F(DosHandles, UniqueFilesInADirectory) {
  std::filesystem::create_directories(dir / "TMP");
  std::string p1, p2;
  uint16_t h1 = 0, h2 = 0;
  ASSERT_EQ(dos::CreateUnique("C:\\TMP\\", 0, p1, h1), 0);
  ASSERT_EQ(dos::CreateUnique("C:\\TMP", 0, p2, h2), 0);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1.substr(0, 7), "C:\\TMP\\");
  // Seven characters of folder and eight of name. The second call gave no trailing backslash; one
  // is added, so its name starts at position 7 as well.
  EXPECT_EQ(p1.size(), 15u);
  EXPECT_TRUE(std::filesystem::exists(dir / ("TMP/" + p2.substr(7))));
  std::string p3;
  uint16_t h3 = 0;
  EXPECT_EQ(dos::CreateUnique("C:\\NOWHERE\\", 0, p3, h3), err::kPathNotFound);
}

TEST_F(DosHandles, NetworkDrivesAndReadOnlyDirectories) {
  bool remote = true;
  // Drives count from 1 for A:, so C: is 3 and N: is 14.
  ASSERT_EQ(dos::IsDriveRemote(3, remote), 0);  // C:
  EXPECT_FALSE(remote);
  ASSERT_EQ(dos::IsDriveRemote(14, remote), 0);  // N:
  EXPECT_TRUE(remote);
  EXPECT_EQ(dos::IsDriveRemote(4, remote), err::kInvalidDrive);
  uint16_t h = 0;
  ASSERT_EQ(dos::Create("N:\\F.TXT", 0, h), 0);
  ASSERT_EQ(dos::IsHandleRemote(h, remote), 0);
  EXPECT_TRUE(remote);
  ASSERT_EQ(dos::Open("C:\\F.TXT", kRead, h), 0);
  // Same host file as before, other answer: being remote follows the drive the handle was opened
  // through.
  ASSERT_EQ(dos::IsHandleRemote(h, remote), 0);
  EXPECT_FALSE(remote);

  std::filesystem::create_directories(dir / "RO");
  chmod((dir / "RO").c_str(), 0555);
  uint16_t attrs = 0;
  ASSERT_EQ(dos::GetAttributes("C:\\RO", attrs), 0);
  EXPECT_EQ(attrs, dos::attr::kDirectory | dos::attr::kReadOnly);
  ASSERT_EQ(dos::GetAttributes("C:\\", attrs), 0);
  EXPECT_EQ(attrs & dos::attr::kReadOnly, 0);
  chmod((dir / "RO").c_str(), 0755);
}

TEST_F(DosHandles, WritingPastTheEndTakesTheSpaceBetween) {
  // A disk with 1000 bytes left, counting space taken ahead.
  class SmallDisk : public test::FaultyFiles {
   public:
    dos::HostError Allocate(int file, uint64_t at, uint64_t count) override {
      if (count > disk_room) return dos::HostError::kNoSpace;
      disk_room -= count;
      return real.Allocate(file, at, count);
    }
  } disk;
  disk.disk_room = 1000;
  dos::AttachFileSystem(&disk, {{'C', dir.path()}});
  uint16_t h = 0;
  uint32_t at = 0;
  // Starts at a value the call cannot leave by accident, so the 0 below must have been stored by
  // Write.
  uint16_t done = 7;
  ASSERT_EQ(dos::Create("C:\\BIG.SWP", 0, h), 0);
  ASSERT_EQ(dos::Seek(h, dos::kSeekStart, 4999, at), 0);
  EXPECT_EQ(dos::Write(h, "x", 1, done), 0);  // DOS's full disk: no error, nothing written
  EXPECT_EQ(done, 0);
  // The gap of 4999 bytes did not fit in 1000; this one of 499 does, and the written byte makes
  // 500. That size at the end also shows that the failed write did not lengthen the file.
  ASSERT_EQ(dos::Seek(h, dos::kSeekStart, 499, at), 0);
  EXPECT_EQ(dos::Write(h, "x", 1, done), 0);
  EXPECT_EQ(done, 1);
  dos::Close(h);
  EXPECT_EQ(std::filesystem::file_size(dir / "BIG.SWP"), 500u);
}

}  // namespace
