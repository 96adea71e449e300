// The runtime's file of fixed-size records, over the DOS handle calls. Results are
// the runtime's I/O error numbers: DOS errors as they are, except the critical ones
// (19..31) which become 150..162; 100 for a record read short, 101 for a record
// written short (disk full), 103 for a file that is not open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

struct RecordFile {
  uint16_t handle = 0xFFFF;
  uint16_t record_size = 0;
  bool open = false;
  std::string name;  // at most 79 characters
};

void AssignRecords(RecordFile& f, std::string_view name, uint16_t record_size);
// Opens the existing file with the given DOS open mode, at record 0.
uint16_t ResetRecords(RecordFile& f, uint8_t mode);
uint16_t ReadRecord(RecordFile& f, void* record);
uint16_t WriteRecord(RecordFile& f, const void* record);
uint16_t SeekRecord(RecordFile& f, uint32_t record_number);
uint16_t FileBytes(RecordFile& f, uint32_t& bytes);
uint16_t CloseRecords(RecordFile& f);

// A DOS error number as the runtime reports it.
uint16_t RuntimeIoError(uint16_t dos_error);

}  // namespace dos
