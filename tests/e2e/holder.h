// Another program holding a file open: "hostfile hold FILE MODE" running beside the
// test until the holder goes out of scope.
#pragma once

#include <sys/types.h>

#include <string>

namespace e2e {

class Holder {
 public:
  // Waits until the file is open; held() tells whether the open succeeded.
  Holder(const std::string& path, const std::string& mode);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool held_ = false;
};

}  // namespace e2e
