// What the door tells the host about itself, for sysop's consoles away from the
// PC: its node, the caller's name, what it is doing, and each page of the sysop.
// Texts are code page 437, as everywhere inside.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// One page of the sysop from start to end, for the machine's records.
struct PageRecord {
  std::string time;  // local, "YYYY-MM-DD HH:MM:SS", when the page began
  int node = 0;
  std::string caller, reason;  // code page 437, as the caller typed them
  std::string ending;          // how it ended: "sysop chatted", "caller hung up", ...
};

class DoorStatus {
 public:
  class Recorder {
   public:
    virtual ~Recorder() = default;
    virtual void PageRecorded(const PageRecord& page) = 0;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void StatusChanged() = 0;
    virtual void Paged(std::string_view reason) = 0;
  };

  void Reset() {
    listener_ = nullptr;
    recorder_ = nullptr;
    chats_ = 0;
    node_ = -1;
    caller_.clear();
    activity_.clear();
  }
  void SetListener(Listener* listener) { listener_ = listener; }

  // The node and caller are known once the door has read its switches and files.
  void Announce(int node, std::string_view caller) {
    node_ = node;
    caller_ = caller;
    Changed();
  }
  void SetActivity(std::string_view activity) {
    if (activity == activity_) return;
    activity_ = activity;
    Changed();
  }
  void Page(std::string_view reason) {
    if (listener_) listener_->Paged(reason);
  }
  void SetRecorder(Recorder* recorder) { recorder_ = recorder; }
  void RecordPage(const PageRecord& page) {
    if (recorder_) recorder_->PageRecorded(page);
  }
  // The sysop opened a chat with the caller.
  void Chatted() { ++chats_; }
  int chats() const { return chats_; }

  int node() const { return node_; }  // -1 until announced
  const std::string& caller() const { return caller_; }
  const std::string& activity() const { return activity_; }

 private:
  void Changed() {
    if (listener_) listener_->StatusChanged();
  }
  Listener* listener_ = nullptr;
  Recorder* recorder_ = nullptr;
  int node_ = -1;
  int chats_ = 0;
  std::string caller_, activity_;
};

}  // namespace pc
