#include "shell/page_channel.hpp"

#include <glib.h>

#include <mutex>

#include "commands/page_message.hpp"

namespace tosvik {
namespace {

struct Delivery {
  std::shared_ptr<PageChannel> channel;
  std::string message;
};

// GLib hands the delivery over through its own futexes, which thread checkers cannot see; this
// lock makes the hand-over from the sending thread to the main thread visible to them.
std::mutex& handover_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void PageChannel::send(std::string message) {
  // Runs at once on the main thread, else is queued to it behind earlier messages.
  Delivery* delivery = nullptr;
  {
    std::lock_guard lock(handover_lock());
    delivery = new Delivery{shared_from_this(), std::move(message)};
  }
  g_main_context_invoke(nullptr, &PageChannel::deliver, delivery);
}

void PageChannel::emit(std::string_view name, std::string_view payload_json) {
  send(event_message(name, payload_json));
}

int PageChannel::deliver(void* data) {
  std::unique_ptr<Delivery> delivery;
  {
    std::lock_guard lock(handover_lock());
    delivery.reset(static_cast<Delivery*>(data));
  }
  if (delivery->channel->deliver_) delivery->channel->deliver_(delivery->message);
  return G_SOURCE_REMOVE;
}

}  // namespace tosvik
