#include "kit/session/shared_text.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/files.h"
#include "platform/dos/record_file.h"

uint8_t ShareMode = kPlatformShareMode;

namespace {

constexpr uint16_t kNoHandle = 0xFFFF;
constexpr uint16_t kDiskWrite = 101;

uint16_t DeviceRead(dos::TextFile& f) {
  uint16_t done = 0;
  uint16_t e = dos::Read(f.handle, f.buffer, f.buf_size, done);
  f.buf_end = e ? 0 : done;
  f.buf_pos = 0;
  return dos::RuntimeIoError(e);
}

// A short write (full disk) keeps the bytes not written at the front of the buffer
// and reports the runtime's disk write error, so nothing is lost or sent twice.
uint16_t DeviceWrite(dos::TextFile& f) {
  // A DOS write of nothing would cut the file at the position.
  if (f.buf_pos == 0) return 0;
  uint16_t done = 0;
  uint16_t e = dos::Write(f.handle, f.buffer, f.buf_pos, done);
  if (e) return dos::RuntimeIoError(e);
  uint16_t left = static_cast<uint16_t>(f.buf_pos - done);
  std::memmove(f.buffer, f.buffer + done, left);
  f.buf_pos = left;
  return left ? kDiskWrite : 0;
}

uint16_t DeviceFlushInput(dos::TextFile&) {
  return 0;
}

uint16_t DeviceClose(dos::TextFile& f) {
  uint16_t e = dos::Close(f.handle);
  f.handle = kNoHandle;
  f.mode = dos::kTextClosed;
  return dos::RuntimeIoError(e);
}

// Create (emptying an existing file), close, then open with the chosen sharing.
uint16_t CreateAndOpen(dos::TextFile& f) {
  uint16_t h = kNoHandle;
  if (uint16_t e = dos::Create(f.name, 0, h)) return e;
  dos::Close(h);
  return dos::Open(f.name, static_cast<uint8_t>(f.open_mode), f.handle);
}

uint16_t DeviceOpen(dos::TextFile& f) {
  uint8_t access = f.mode == dos::kTextInput    ? dos::open_mode::kRead
                   : f.mode == dos::kTextOutput ? dos::open_mode::kWrite
                                                : dos::open_mode::kReadWrite;
  f.open_mode = static_cast<uint16_t>((ShareMode & ~7) + access);
  f.handle = kNoHandle;
  uint16_t e = 0;
  if (f.mode == dos::kTextInput) {
    e = dos::Open(f.name, static_cast<uint8_t>(f.open_mode), f.handle);
  } else if (f.mode == dos::kTextOutput) {
    e = CreateAndOpen(f);
  } else {
    e = dos::Open(f.name, static_cast<uint8_t>(f.open_mode), f.handle);
    // Only a file that is not there is created: an existing one that cannot be
    // opened now (held by another program) must not be emptied.
    if (e == dos::error::kFileNotFound) e = CreateAndOpen(f);
    uint32_t end = 0;
    if (!e) e = dos::Seek(f.handle, dos::kSeekEnd, 0, end);
    if (e && f.handle != kNoHandle) dos::Close(f.handle);
    f.buf_pos = f.buf_end = 0;
  }
  if (e) {
    f.handle = kNoHandle;
    f.mode = dos::kTextClosed;
    return dos::RuntimeIoError(e);
  }
  if (f.mode == dos::kTextInput) {
    f.transfer_op = DeviceRead;
    f.flush_op = DeviceFlushInput;
  } else {
    f.mode = dos::kTextOutput;
    f.transfer_op = DeviceWrite;
    f.flush_op = DeviceWrite;
  }
  f.close_op = DeviceClose;
  return 0;
}

}  // namespace

void SetShareMode(bool others_may_read, bool others_may_write) {
  if (others_may_read)
    ShareMode = others_may_write ? 0x42 : 0x22;
  else
    ShareMode = others_may_write ? 0x32 : 0x12;
}

void AssignSharedText(dos::TextFile& f, const Text& name, bool others_may_read,
                      bool others_may_write) {
  SetShareMode(others_may_read, others_may_write);
  f.handle = kNoHandle;
  f.mode = dos::kTextClosed;
  f.buf_size = dos::kTextBufferSize;
  f.buf_pos = f.buf_end = 0;
  f.buffer = f.own_buffer;
  f.open_op = DeviceOpen;
  f.transfer_op = f.flush_op = f.close_op = nullptr;
  f.open_mode = 0;
  size_t n = std::min<size_t>(name.size(), sizeof f.name - 1);
  std::memcpy(f.name, name.data(), n);
  f.name[n] = '\0';
}

uint8_t SharedTextState(const dos::TextFile& f) {
  switch (f.mode) {
    case dos::kTextClosed:
      return 1;
    case dos::kTextInput:
      return 2;
    case dos::kTextOutput:
      return 3;
    case dos::kTextInOut:
      return 4;
    default:
      return 0;
  }
}
