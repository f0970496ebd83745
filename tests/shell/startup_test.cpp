/*
 * Tests the startup helpers: the data-parallel pool size picked from a processor count, building
 * the application context on a thread with a larger stack, ending the process with code 101 when
 * building fails, and parsing semantic versions. For the large-stack check, the builder callback
 * records its own thread's stack size in a global before building the context.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/processors.hpp"

namespace tosvik {
namespace {

TEST(Startup, PoolSizeFromTheProcessorCount) {
  // Zero and counts above four give 4, one gives 2, and two to four keep their own value.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 4}, {1, 2},  {2, 2},         {3, 3},
                                                           {4, 4}, {16, 4}, {UINT32_MAX, 4}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(data_parallel_pool_size(processors), threads) << processors;
}

// Written on the builder's thread and read back by the test after the build returns; it stays 0 if
// the attributes cannot be read.
std::size_t stack_size_seen = 0;

Result<AppContext> context_noting_its_stack() {
  pthread_attr_t attributes;
  // pthread_getattr_np is a GNU extension. On failure nothing is recorded, so the stack-size
  // expectation fails.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack_size_seen);
    pthread_attr_destroy(&attributes);
  }
  return build_app_context();
}

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  const AppContext context = build_context_on_large_stack(&context_noting_its_stack);
  // 8 × 1024 × 1024 = 8388608 bytes.
  EXPECT_EQ(stack_size_seen, 8u * 1024 * 1024);
  EXPECT_EQ(context.version, parse_semantic_version(TOSVIK_VERSION));
  EXPECT_EQ(context.identity.product_name, "Tosvik");
  EXPECT_EQ(context.identity.identifier, "com.kelmo.app");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Tosvik");
  EXPECT_EQ(context.window.url, "index.html");
  EXPECT_EQ(context.window.width, 760);
  EXPECT_EQ(context.window.height, 820);
  EXPECT_EQ(context.window.min_width, 680);
  EXPECT_EQ(context.window.min_height, 620);
  EXPECT_EQ(context.window_icon_rgba.size(), 32u * 32u * 4u);
  EXPECT_FALSE(context.dev_server_url);
  ASSERT_NE(context.assets, nullptr);
  EXPECT_NE(context.assets->find("/index.html"), nullptr);
}

Result<AppContext> failing_context() { return fail("no context"); }
Result<AppContext> throwing_context() { throw std::runtime_error("broken"); }

TEST(StartupDeathTest, AContextThatFailsToBuildEndsTheProcessWith101) {
  // The threadsafe style re-runs the test binary for each death check rather than only forking,
  // since the builder starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A returned failure and a thrown exception end with the same single-line message and code.
  EXPECT_EXIT(build_context_on_large_stack(&failing_context), ::testing::ExitedWithCode(101),
              "^error while building the generated application context\n$");
  EXPECT_EXIT(build_context_on_large_stack(&throwing_context), ::testing::ExitedWithCode(101),
              "^error while building the generated application context\n$");
}

TEST(Startup, SemanticVersions) {
  // Prerelease and build suffixes are accepted but not kept, while too few or too many parts,
  // leading zeros, non-digits, a bare trailing hyphen and an overflowing number are each rejected.
  const std::pair<const char*, std::optional<SemanticVersion>> cases[] = {
      {"1.2.4", SemanticVersion{1, 2, 4}},
      {"0.0.0", SemanticVersion{0, 0, 0}},
      {"10.20.30-beta.1+build", SemanticVersion{10, 20, 30}},
      {"1.2", std::nullopt},
      {"1.2.4.0", std::nullopt},
      {"01.2.4", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.4-", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto version = parse_semantic_version(text);
    if (expected) {
      ASSERT_TRUE(version) << text;
      EXPECT_EQ(*version, *expected) << text;
    } else {
      ASSERT_FALSE(version) << text;
      EXPECT_EQ(version.error().message, std::string(text) + " is not a semantic version");
    }
  }
}

}  // namespace
}  // namespace tosvik
