// Inside the DOS file services: the drives, DOS's open-file table and a path resolved on
// the host, shared by the paths' half (names, drives, folders) and the files' half
// (handles, sharing, devices).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/file_system.h"

namespace dos::detail {

constexpr uint16_t kFirstFileHandle = 5;
constexpr int kDriveC = 2;
constexpr size_t kOpenFiles = 60;  // DOS's file table: FILES=60

struct Drive {
  bool present = false;
  bool remote = false;
  std::string root;              // host folder, "/" or without a trailing slash
  std::vector<std::string> cwd;  // host names below the root
};

// One entry of DOS's open-file table; a program's handles are indexes into it,
// kept in the handle table of its prefix. Entries 0..4 are the standard devices
// (input, output, error, AUX, PRN) and never close.
struct OpenFile {
  enum class Device : uint8_t { kStandard, kNul, kConsole };
  int refs = 0;
  bool device = false;
  Device kind = Device::kStandard;  // of a device opened by its name
  int file = -1;
  uint8_t access = 0;
  bool no_inherit = false;
  bool remote = false;
  uint32_t position = 0;
};

struct FileState {
  HostFileSystem* fs = nullptr;
  std::array<Drive, 26> drives;
  int current = kDriveC;
  std::array<OpenFile, kOpenFiles> files;
};

void ResetDevices(FileState& s);
FileState& State();
// The current program's handle table, wherever its prefix says it is.
uint8_t* HandleTable(uint16_t& size);
// A host error as DOS reports it; `io_fault` for a failing medium.
uint16_t FromHost(HostError e, uint16_t io_fault);

struct Resolved {
  std::vector<std::string> names;  // as found on the host (the last one as asked when absent)
  std::string host_path;
  bool exists = false;
  bool remote = false;
  HostEntry entry;
};

// Every directory on the way must exist; the last name may be absent.
uint16_t Resolve(std::string_view path, Resolved& r);
// The same for an open, which may use the look at the file just before it.
uint16_t ResolveToOpen(std::string_view path, Resolved& r);
// Keeps the look at an existing file for an open right after; ForgetLook drops it.
void KeepLook(std::string_view path, const Resolved& r);
void ForgetLook();

}  // namespace dos::detail
