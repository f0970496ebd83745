#include "shell/page_channel.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tosvik {
namespace {

TEST(PageChannel, EventsFromWorkerThreadsArriveWholeOnTheMainThreadInOrder) {
  constexpr int threads = 4;
  constexpr int events_per_thread = 200;
  auto channel = std::make_shared<PageChannel>();
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::string> delivered;
  bool off_main_thread = false;
  channel->attach([&](const std::string& message) {
    off_main_thread |= std::this_thread::get_id() != main_thread;
    delivered.push_back(message);
  });

  // The main context belongs to this thread while the workers post to it.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&channel, t] {
      for (int i = 0; i < events_per_thread; ++i) {
        channel->emit("resize://progress", nlohmann::json({{"worker", t}, {"done", i}}).dump());
      }
    });
  }
  while (delivered.size() < threads * events_per_thread) g_main_context_iteration(nullptr, TRUE);
  workers.clear();
  g_main_context_release(g_main_context_default());

  EXPECT_FALSE(off_main_thread);
  std::map<int, int> next;
  for (const auto& message : delivered) {
    const auto event = nlohmann::json::parse(message);
    ASSERT_EQ(event["event"], "resize://progress");
    const int worker = event["payload"]["worker"];
    EXPECT_EQ(event["payload"]["done"], next[worker]++) << "worker " << worker;
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], events_per_thread);
}

TEST(PageChannel, MessagesAfterThePageHasGoneAreDropped) {
  auto channel = std::make_shared<PageChannel>();
  int delivered = 0;
  channel->attach([&](const std::string&) { ++delivered; });
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  std::thread([&] { channel->send("{}"); }).join();
  channel->detach();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(delivered, 0);
  channel->attach([&](const std::string&) { ++delivered; });
  channel->send("{}");  // on the main thread: delivered at once
  EXPECT_EQ(delivered, 1);
  g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace tosvik
