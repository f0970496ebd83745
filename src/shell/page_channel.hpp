#pragma once
// The way to the page from any thread: messages are handed to the main loop in call order and
// delivered there; those that arrive after the page has gone are dropped.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/call_answer.hpp"

namespace tosvik {

class PageChannel : public AppHandle, public std::enable_shared_from_this<PageChannel> {
 public:
  using Deliver = std::function<void(const std::string& message)>;

  void send(std::string message);
  void emit(std::string_view name, std::string_view payload_json) override;

  // Main thread only: where messages go from now on, or nowhere.
  void attach(Deliver deliver) { deliver_ = std::move(deliver); }
  void detach() { deliver_ = nullptr; }

 private:
  static int deliver(void* data);
  Deliver deliver_;
};

}  // namespace tosvik
