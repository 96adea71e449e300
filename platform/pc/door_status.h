// What the door tells the host about itself, for sysop's consoles away from the
// PC: its node, the caller's name, what it is doing, and each page of the sysop.
// Texts are code page 437, as everywhere inside.
#pragma once

#include <string>
#include <string_view>

namespace pc {

class DoorStatus {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void StatusChanged() = 0;
    virtual void Paged(std::string_view reason) = 0;
  };

  void Reset() {
    listener_ = nullptr;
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

  int node() const { return node_; }  // -1 until announced
  const std::string& caller() const { return caller_; }
  const std::string& activity() const { return activity_; }

 private:
  void Changed() {
    if (listener_) listener_->StatusChanged();
  }
  Listener* listener_ = nullptr;
  int node_ = -1;
  std::string caller_, activity_;
};

}  // namespace pc
