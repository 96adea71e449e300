// The host's file system behind the DOS file services, and the drive settings.
//
// Share markers are shared byte-range locks of the open file description (OFD
// locks) at offsets far past any DOS file's end, so they hold between processes and
// between two opens in one process, and vanish with the open (or the process).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/file_system.h"
#include "platform/dos/files.h"

namespace host {

class PosixFiles : public dos::HostFileSystem {
 public:
  ~PosixFiles() override;

  std::string CurrentDirectory() override;
  dos::HostError Stat(const std::string& path, dos::HostEntry& entry) override;
  dos::HostError List(const std::string& directory, std::vector<std::string>& names) override;
  dos::HostError Open(const std::string& path, bool write, bool create, int& file) override;
  dos::HostError Close(int file) override;
  dos::HostError ReadAt(int file, uint64_t at, void* buffer, size_t count, size_t& done) override;
  dos::HostError WriteAt(int file, uint64_t at, const void* buffer, size_t count,
                         size_t& done) override;
  dos::HostError Size(int file, uint64_t& size) override;
  dos::HostError Resize(int file, uint64_t size) override;
  dos::HostError Remove(const std::string& path) override;
  dos::HostError Allocate(int file, uint64_t at, uint64_t count) override;
  dos::HostError CreateNew(const std::string& path, int& file) override;
  dos::HostError Replace(const std::string& from, const std::string& to) override;
  dos::HostError Share(int file, unsigned hold, unsigned conflicts, bool& conflict) override;
  void HoldToLogRules(const std::string& path) override { logs_.push_back(path); }

  // What the last file the program made for itself was found replaced by when it
  // was opened again ("a link"); empty when none was.
  const std::string& replaced() const { return replaced_; }

  // Tests: runs in Replace once the new file is ready, just before the rename.
  void SetBeforeRenameForTest(std::function<void()> hook) { test_before_rename_ = std::move(hook); }

 private:
  // A file opened for reading only is read from the host a block at a time, however
  // little DOS asks for (a text file's 128 bytes); another program's change to it
  // shows from the next block on.
  static constexpr size_t kReadAhead = 16 * 1024;
  struct Block {
    int fd;
    uint64_t at = 0;
    size_t size = 0;
    std::unique_ptr<char[]> bytes;  // made at the first small read
  };
  Block* ReadOnly(int file);

  std::vector<int> open_;  // descriptors still open, closed with the binding
  std::vector<Block> blocks_;
  struct Made {
    std::string path;
    dev_t dev;
    ino_t ino;
    bool told;  // that it was replaced
  };
  dos::HostError Replaced(Made& made, const std::string& by);
  std::vector<Made> made_;         // files CreateNew made, the only ones Replace puts in place
  std::vector<std::string> logs_;  // held to a log's rules at every open
  std::function<void()> test_before_rename_;
  std::string replaced_;
};

struct BadDriveSetting {
  std::string name, value, allowed;
};

// TAMRIX_DRIVE_A .. TAMRIX_DRIVE_Z: each an existing host folder, named by its
// absolute path. False with `bad` filled at the first bad name or value.
bool ReadDriveSettings(char** envp, std::vector<dos::DriveMapping>& drives, BadDriveSetting& bad);

}  // namespace host
