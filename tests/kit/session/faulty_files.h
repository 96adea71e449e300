// The host's files with faults put in: a file that another program holds for a
// given number of attempts, a disk that fills up, and a program killed before a
// given change of the disk (nothing of the program runs after it).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/host/posix_files.h"

namespace test {

class FaultyFiles : public dos::HostFileSystem {
 public:
  // Opens of host paths ending in `held_name` meet a conflicting holder on
  // `held_attempts` attempts, counted from attempt number `held_from` (from 0).
  std::string held_name;
  int held_from = 0;
  int held_attempts = 0;
  int attempts = 0;  // opens of that name so far
  int writes = 0;
  // Bytes that writes may still put on the disk.
  size_t disk_room = SIZE_MAX;
  // Changes (writes, resizes, removals, replacements) so far; at number `killed_at`
  // the process dies instead, as by kill -9 (exit status 137).
  int changes = 0;
  int killed_at = -1;

  std::string CurrentDirectory() override { return real.CurrentDirectory(); }
  dos::HostError Stat(const std::string& p, dos::HostEntry& e) override { return real.Stat(p, e); }
  dos::HostError List(const std::string& d, std::vector<std::string>& n) override {
    return real.List(d, n);
  }
  dos::HostError Open(const std::string& path, bool write, bool create, int& file) override {
    dos::HostError e = real.Open(path, write, create, file);
    if (e == dos::HostError::kNone) paths[file] = path;
    return e;
  }
  dos::HostError Close(int file) override {
    paths.erase(file);
    return real.Close(file);
  }
  dos::HostError ReadAt(int f, uint64_t at, void* b, size_t n, size_t& done) override {
    return real.ReadAt(f, at, b, n, done);
  }
  dos::HostError WriteAt(int f, uint64_t at, const void* b, size_t n, size_t& done) override {
    Change();
    ++writes;
    size_t allowed = n < disk_room ? n : disk_room;
    dos::HostError e = real.WriteAt(f, at, b, allowed, done);
    disk_room -= done;
    return e == dos::HostError::kNone && done < n ? dos::HostError::kNoSpace : e;
  }
  dos::HostError Size(int f, uint64_t& size) override { return real.Size(f, size); }
  dos::HostError Resize(int f, uint64_t size) override {
    Change();
    return real.Resize(f, size);
  }
  dos::HostError Remove(const std::string& p) override {
    Change();
    return real.Remove(p);
  }
  dos::HostError CreateNew(const std::string& p, int& file) override {
    Change();
    dos::HostError e = real.CreateNew(p, file);
    if (e == dos::HostError::kNone) paths[file] = p;
    return e;
  }
  dos::HostError Replace(const std::string& from, const std::string& to) override {
    Change();
    return real.Replace(from, to);
  }
  dos::HostError Share(int file, unsigned hold, unsigned conflicts, bool& conflict) override {
    dos::HostError e = real.Share(file, hold, conflicts, conflict);
    const std::string& p = paths[file];
    if (!held_name.empty() && p.size() >= held_name.size() &&
        p.compare(p.size() - held_name.size(), held_name.size(), held_name) == 0) {
      if (attempts >= held_from && attempts < held_from + held_attempts) conflict = true;
      ++attempts;
    }
    return e;
  }

  void Change() {
    if (changes++ == killed_at) _exit(137);
  }

  host::PosixFiles real;
  std::map<int, std::string> paths;
};

}  // namespace test
