#include "shell/page_channel.hpp"

#include <glib.h>

#include "shell/page_message.hpp"

namespace tosvik {
namespace {

struct Delivery {
  std::shared_ptr<PageChannel> channel;
  std::string message;
};

}  // namespace

void PageChannel::send(std::string message) {
  // Runs at once on the main thread, else is queued to it behind earlier messages.
  g_main_context_invoke(nullptr, &PageChannel::deliver, new Delivery{shared_from_this(), std::move(message)});
}

void PageChannel::emit(std::string_view name, std::string_view payload_json) {
  send(event_message(name, payload_json));
}

int PageChannel::deliver(void* data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  if (delivery->channel->deliver_) delivery->channel->deliver_(delivery->message);
  return G_SOURCE_REMOVE;
}

}  // namespace tosvik
