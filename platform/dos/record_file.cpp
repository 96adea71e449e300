/*
 * Reads and writes whole records through DOS file handles, turning DOS errors into the runtime's
 * numbers. AssignRecords sets the name and record size, ResetRecords opens the file, and the other
 * calls answer 103 until it has.
 */
#include "platform/dos/record_file.h"

#include "platform/dos/files.h"

namespace dos {
namespace {

constexpr uint16_t kReadPastEnd = 100;
constexpr uint16_t kDiskWrite = 101;
constexpr uint16_t kNotOpen = 103;

}  // namespace

// 0 passes through unchanged, so callers can wrap a result without testing it first.
uint16_t RuntimeIoError(uint16_t dos_error) {
  // The runtime's critical-error handler reports these as 150..162.
  if (dos_error >= error::kWriteProtected && dos_error <= error::kGeneralFailure)
    return static_cast<uint16_t>(dos_error + 131);
  return dos_error;
}

void AssignRecords(RecordFile& f, std::string_view name, uint16_t record_size) {
  // Starts from a blank record, so a file still open in `f` has to be closed before this or its
  // handle is lost.
  f = RecordFile{};
  f.name = std::string(name.substr(0, 79));
  f.record_size = record_size;
}

uint16_t ResetRecords(RecordFile& f, uint8_t mode) {
  if (f.open) CloseRecords(f);
  uint16_t handle = 0xFFFF;
  if (uint16_t e = Open(f.name, mode, handle)) return RuntimeIoError(e);
  f.handle = handle;
  f.open = true;
  return 0;
}

uint16_t ReadRecord(RecordFile& f, void* record) {
  if (!f.open) return kNotOpen;
  uint16_t done = 0;
  if (uint16_t e = Read(f.handle, record, f.record_size, done)) return RuntimeIoError(e);
  return done == f.record_size ? 0 : kReadPastEnd;
}

uint16_t WriteRecord(RecordFile& f, const void* record) {
  if (!f.open) return kNotOpen;
  uint16_t done = 0;
  if (uint16_t e = Write(f.handle, record, f.record_size, done)) return RuntimeIoError(e);
  return done == f.record_size ? 0 : kDiskWrite;
}

uint16_t SeekRecord(RecordFile& f, uint32_t record_number) {
  if (!f.open) return kNotOpen;
  // Multiplied in 64 bits so that a large product is refused, not wrapped: record 40,000,000 of
  // 100 bytes is at 4,000,000,000, past the signed 32-bit limit of Seek.
  uint64_t at = static_cast<uint64_t>(record_number) * f.record_size;
  if (at > 0x7FFFFFFF) return RuntimeIoError(error::kSeekError);
  uint32_t position = 0;
  return RuntimeIoError(Seek(f.handle, kSeekStart, static_cast<int32_t>(at), position));
}

uint16_t FileBytes(RecordFile& f, uint32_t& bytes) {
  if (!f.open) return kNotOpen;
  uint32_t here = 0;
  if (uint16_t e = Seek(f.handle, kSeekCurrent, 0, here)) return RuntimeIoError(e);
  if (uint16_t e = Seek(f.handle, kSeekEnd, 0, bytes)) return RuntimeIoError(e);
  uint32_t back = 0;
  // Puts the position back, so the next read or write goes on where it was.
  return RuntimeIoError(Seek(f.handle, kSeekStart, static_cast<int32_t>(here), back));
}

uint16_t CloseRecords(RecordFile& f) {
  if (!f.open) return kNotOpen;
  // Cleared first, so the record counts as closed even when Close fails.
  f.open = false;
  uint16_t e = Close(f.handle);
  f.handle = 0xFFFF;
  return RuntimeIoError(e);
}

}  // namespace dos
