// A PC-Express host folder made with the hostfile tool, as a sysop makes one: by
// default a drop file with a remote caller on COM1 and the board's configuration.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// The reason field painted and the cursor back at its start: the door waits for keys.
extern const std::string kReasonPrompt;

// "hostfile ARGS...", which must succeed.
void Hostfile(std::vector<std::string> args);

struct Board {
  struct Files {
    char node = '1';
    std::string sub;  // a folder below the temporary one, made for the files
    // Fields as hostfile takes them, in order ("--fill=B" first, if at all); the last
    // one of a name wins.
    std::vector<std::string> drop = {"LocalFlag=0", "AnsiFlag=1",      "TimeLeft=30",
                                     "CommPort=1",  "ScreenLength=25", "UserName=JOHN CALLER"};
    std::vector<std::string> config = {"BoardName=Test Board", "SysopChatColor=\\e[1;33m",
                                       "CallerChatColor=\\e[1;36m"};
  };

  // The default files, with `more_drop` fields after the drop file's.
  explicit Board(const std::vector<std::string>& more_drop = {});
  explicit Board(const Files& files);

  void File(const std::string& name, const std::string& content) const;
  // A drop file field as hostfile shows it.
  std::string Get(const std::string& field) const;
  // The drop file was written since it was made (its time is set an hour back).
  bool WrittenBack() const;

  std::string root;  // the temporary folder
  std::string dir;   // the host folder: root, or sub in it
  std::string drop, config;
};

}  // namespace e2e
