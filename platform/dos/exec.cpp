#include "platform/dos/exec.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/arena.h"
#include "platform/pc/machine.h"

namespace dos {
namespace {

HostProcesses* processes = nullptr;
// Written only when a child has run; a failed Exec leaves the previous child's value, and reading
// does not clear it.
uint16_t return_code = 0;

pc::RealMemory& Ram() {
  return pc::TheMachine().ram;
}

// Stops at the zero byte or after max characters, whichever comes first; the offset wraps within
// the 64 KB segment.
std::string ReadAsciz(uint16_t seg, uint16_t ofs, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    auto c = static_cast<char>(Ram().Peek(seg, static_cast<uint16_t>(ofs + i)));
    if (c == '\0') break;
    s += c;
  }
  return s;
}

// The strings of an environment block, up to the empty one.
std::vector<std::string> EnvironmentStrings(uint16_t seg, size_t& bytes) {
  std::vector<std::string> env;
  uint16_t ofs = 0;
  while (ofs < 0x7FFF) {
    std::string e = ReadAsciz(seg, ofs, 0x8000 - ofs);
    ofs = static_cast<uint16_t>(ofs + e.size() + 1);
    if (e.empty()) break;
    env.push_back(e);
  }
  // Counts the closing empty string too, so Exec can size the copy from it.
  bytes = ofs;
  return env;
}

// Every block the PSP owns goes back to free memory.
void FreeOwnedBy(uint16_t owner) {
  // Walks the chain of memory control blocks; neighbouring free blocks are not joined here.
  uint16_t at = FirstMcb();
  while (ValidMcb(at)) {
    Mcb m = ReadMcb(at);
    if (m.owner == owner) {
      m.owner = kOwnerFree;
      WriteMcb(at, m);
    }
    if (m.type == 'Z') break;
    // The next control block follows this one's own paragraph and its data: at 1000h with size
    // 20h, the next is at 1021h.
    at = static_cast<uint16_t>(at + 1 + m.size);
  }
}

void SetOwner(uint16_t block, uint16_t owner) {
  // A block's control block is the paragraph just below it.
  Mcb m = ReadMcb(static_cast<uint16_t>(block - 1));
  m.owner = owner;
  WriteMcb(static_cast<uint16_t>(block - 1), m);
}

// The program file's bytes into the child's memory, as far as they fit.
void Load(const std::string& host_path, uint16_t psp, uint16_t paras) {
  HostFileSystem* fs = FileSystem();
  int file = -1;
  // A failure here is not reported: the host runs the program from its path, not from this copy.
  if (!fs || fs->Open(host_path, false, false, file) != HostError::kNone) return;
  // The first 10h paragraphs (256 bytes) hold the prefix, so the image gets only what is left
  // after them.
  uint32_t room = (static_cast<uint32_t>(paras) - 0x10) * 16;
  size_t done = 0;
  fs->ReadAt(file, 0, Bytes(static_cast<uint16_t>(psp + 0x10)), room, done);
  fs->Close(file);
}

}  // namespace

void AttachProcesses(HostProcesses* p) {
  processes = p;
}

uint16_t ReturnCode() {
  return return_code;
}

uint16_t Exec(uint16_t path_seg, uint16_t path_ofs, uint16_t block_seg, uint16_t block_ofs) {
  if (!processes) return error::kInvalidFunction;
  std::string path = ReadAsciz(path_seg, path_ofs, 128);
  uint16_t attrs = 0;
  if (uint16_t e = GetAttributes(path, attrs)) return e;
  if (attrs & (attr::kDirectory | attr::kVolumeLabel)) return error::kAccessDenied;
  std::string host_path;
  if (uint16_t e = HostPath(path, host_path)) return e;

  uint16_t parent = CurrentPsp();
  uint16_t env_src = Ram().PeekWord(block_seg, block_ofs);
  // A zero segment in the parameter block means the parent's own environment; if that is zero as
  // well, the child gets an empty one.
  if (env_src == 0) env_src = Ram().PeekWord(parent, psp::kEnvironment);
  size_t env_bytes = 0;
  std::vector<std::string> env =
      env_src ? EnvironmentStrings(env_src, env_bytes) : std::vector<std::string>{};
  if (!env_src) env_bytes = 1;
  // The strings are followed by a count word and the program's path with its zero. For A=B and
  // C:\A.EXE that is 5 + 2 + 8 + 1 = 16 bytes, one paragraph.
  size_t block_bytes = std::max<size_t>(env_bytes, 2) + 2 + path.size() + 1;
  if (block_bytes > 0x8000) return error::kBadEnvironment;

  uint16_t env_seg = 0, largest = 0;
  if (AllocateMemory(static_cast<uint16_t>((block_bytes + 15) / 16), env_seg, largest))
    return error::kInsufficientMemory;
  uint8_t* eb = Bytes(env_seg);
  std::memset(eb, 0, block_bytes);
  size_t at = 0;
  for (const std::string& e : env) {
    std::memcpy(eb + at, e.data(), e.size());
    at += e.size() + 1;
  }
  // Steps over the list's closing zero, which the memset supplied: 4 becomes 5 after A=B. With no
  // strings, 0 becomes 2, as an empty environment still takes two zero bytes.
  at = std::max<size_t>(at, 1) + 1;
  eb[at] = 1;
  std::memcpy(eb + at + 2, path.data(), path.size());

  // The child takes the largest free block, as a program asking for all it can get.
  uint16_t child = 0;
  // No block can be FFFFh paragraphs long, so this call only serves to learn the largest size; the
  // next one takes it.
  AllocateMemory(0xFFFF, child, largest);
  if (largest < Layout().child_paras || AllocateMemory(largest, child, largest)) {
    FreeMemory(env_seg);
    return error::kInsufficientMemory;
  }
  uint16_t child_paras = ReadMcb(static_cast<uint16_t>(child - 1)).size;
  // Once both blocks carry the child's PSP as owner, a single FreeOwnedBy call can release them.
  SetOwner(env_seg, child);
  SetOwner(child, child);

  // Its prefix: the parent's inheritable handles, the tail and the FCBs.
  uint8_t* p = Bytes(child);
  std::memset(p, 0, 0x100);
  // The bytes of INT 20h, the DOS terminate call, which stand at the start of a PSP.
  p[0] = 0xCD;
  p[1] = 0x20;
  Ram().PokeWord(child, psp::kTopOfMemory, static_cast<uint16_t>(child + child_paras));
  Ram().PokeWord(child, psp::kParent, parent);
  // The parent is still current, so HandleEntry reads its table. Each inherited entry gains a
  // reference, which the clean-up gives back.
  for (uint16_t h = 0; h < 20; ++h) {
    uint8_t entry = HandleEntry(h);
    bool inherit = Inheritable(entry);
    p[psp::kHandles + h] = inherit ? entry : psp::kClosed;
    if (inherit) AddReference(entry);
  }
  Ram().PokeWord(child, psp::kEnvironment, env_seg);
  Ram().PokeWord(child, psp::kHandleCount, 20);
  Ram().PokeWord(child, psp::kHandlePointer, psp::kHandles);
  Ram().PokeWord(child, psp::kHandlePointer + 2, child);
  uint16_t tail_ofs =
      Ram().PeekWord(block_seg, static_cast<uint16_t>(block_ofs + exec_block::kTail));
  uint16_t tail_seg =
      Ram().PeekWord(block_seg, static_cast<uint16_t>(block_ofs + exec_block::kTail + 2));
  // With the length byte before it and the carriage return after it, 126 characters exactly fill
  // the prefix's 128-byte tail area.
  uint8_t tail_len = std::min<uint8_t>(Ram().Peek(tail_seg, tail_ofs), 126);
  std::string tail;
  for (uint8_t i = 0; i < tail_len; ++i)
    tail += static_cast<char>(Ram().Peek(tail_seg, static_cast<uint16_t>(tail_ofs + 1 + i)));
  p[psp::kTail] = tail_len;
  std::memcpy(p + psp::kTail + 1, tail.data(), tail.size());
  p[psp::kTail + 1 + tail_len] = '\r';
  for (uint16_t f : {exec_block::kFcb1, exec_block::kFcb2}) {
    uint16_t fo = Ram().PeekWord(block_seg, static_cast<uint16_t>(block_ofs + f));
    uint16_t fs = Ram().PeekWord(block_seg, static_cast<uint16_t>(block_ofs + f + 2));
    uint8_t* src = Ram().Span(fs, fo, 16);
    if (src) std::memcpy(p + (f == exec_block::kFcb1 ? psp::kFcb1 : psp::kFcb2), src, 16);
  }
  Load(host_path, child, child_paras);

  // Must come before the HandleBinding calls, which look handles up in the current prefix.
  SetCurrentPsp(child);
  ChildRequest request;
  request.host_path = host_path;
  request.args.push_back(host_path);
  for (std::string& a : SplitCommandTail(tail)) request.args.push_back(std::move(a));
  request.env = std::move(env);
  HostPath(".", request.directory);  // the child starts in DOS's current directory
  for (uint16_t h = 0; h < 3; ++h) HandleBinding(h, request.handles[h]);
  ChildResult result = processes->Run(request);
  // The child ran for as long as it liked: the timer's ticks of that time are taken.
  pc::TheMachine().ClockMoved();
  // Done while the child is still current. The open-file entries are shared with the parent, so
  // its next read or write continues where the child stopped.
  for (uint16_t h = 0; h < 3; ++h)
    if (request.handles[h].kind == StandardBinding::Kind::kFile)
      SetHandlePosition(h, result.positions[h]);

  // The child's end: its handles closed, its memory freed, the parent current.
  // A resident child keeps its handles and the start of its block.
  if (result.type == 3 && !result.error) {
    uint16_t largest_left = 0;
    // At least the 10h paragraphs of the prefix stay allocated, even when the child asks to keep
    // less.
    ResizeMemory(child, std::max<uint16_t>(result.resident_paras, 0x10), largest_left);
  } else {
    // Also reached when the program could not be started, so the references and memory taken above
    // are returned in that case too.
    for (uint16_t h = 0; h < 20; ++h) DropReference(p[psp::kHandles + h]);
    FreeOwnedBy(child);
  }
  SetCurrentPsp(parent);
  if (result.error) return result.error;
  // Type 3 with exit code 5 gives 0305h.
  return_code = static_cast<uint16_t>(result.type << 8 | result.code);
  return 0;
}

size_t ParseFileName(std::string_view text, uint8_t* fcb, uint8_t& result) {
  size_t i = 0;
  auto separator = [](char c) {
    return c == ' ' || c == '\t' || c == ';' || c == ',' || c == '=' || c == '+';
  };
  while (i < text.size() && separator(text[i])) ++i;
  // Drive 0 stands for the default drive. Name and extension start as blanks, so short names come
  // out padded: b:foo.txt gives drive 2, FOO and five blanks, then TXT.
  fcb[0] = 0;
  std::memset(fcb + 1, ' ', 11);
  result = 0;
  if (i + 1 < text.size() && text[i + 1] == ':') {
    char d = text[i];
    if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 32);
    if (d < 'A' || d > 'Z') {
      // The count returned stops at the bad drive letter, leaving the name fields blank.
      result = 0xFF;
      return i;
    }
    fcb[0] = static_cast<uint8_t>(d - 'A' + 1);
    i += 2;
  }
  auto terminator = [&](char c) {
    return separator(c) || c == '.' || c == '"' || c == '/' || c == '\\' || c == '[' || c == ']' ||
           c == '<' || c == '>' || c == '|' || c == ':' || static_cast<uint8_t>(c) < 0x20;
  };
  auto field = [&](uint8_t* out, size_t width) {
    size_t n = 0;
    while (i < text.size() && !terminator(text[i])) {
      char c = text[i++];
      if (c == '*') {
        // A star fills the rest of the field with question marks, so A*.C becomes A and seven
        // question marks; characters after the star are consumed but find no room.
        for (; n < width; ++n) out[n] = '?';
        result = 1;
        continue;
      }
      if (c == '?') result = 1;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      // Characters beyond the field's width are dropped but still count as taken.
      if (n < width) out[n++] = static_cast<uint8_t>(c);
    }
  };
  field(fcb + 1, 8);
  if (i < text.size() && text[i] == '.') {
    ++i;
    field(fcb + 9, 3);
  }
  return i;
}

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t' || tail[i] == '\r')) ++i;
    if (i >= tail.size()) break;
    std::string word;
    bool quoted = false;
    // Quotes may open or close inside a word: a "b c"d gives a and b cd. A pair with nothing
    // between gives an empty argument, and an unclosed quote runs to the end of the tail.
    while (i < tail.size() && (quoted || (tail[i] != ' ' && tail[i] != '\t' && tail[i] != '\r'))) {
      if (tail[i] == '"')
        quoted = !quoted;
      else
        word += tail[i];
      ++i;
    }
    args.push_back(std::move(word));
  }
  return args;
}

}  // namespace dos
