// The program itself on the display: its window appears with the configured size and minimum,
// draws the page, writes nothing to standard error, and closing the window ends the process
// with exit code 0.

// Before X11, whose `None` macro would replace a name in gtest.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "window_test_support.hpp"

namespace tosvik {
namespace {

using namespace std::chrono_literals;

long window_pid(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The window of process `pid` titled `title` below `root`, or 0.
Window find_window(Display* display, Window root, const char* title, pid_t pid) {
  char* name = nullptr;
  if (XFetchName(display, root, &name) != 0 && name != nullptr) {
    const bool match = std::string(name) == title && window_pid(display, root) == pid;
    XFree(name);
    if (match) return root;
  }
  Window parent = 0, unused = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &unused, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = find_window(display, children[i], title, pid);
  if (children != nullptr) XFree(children);
  return found;
}

void ask_to_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Waits up to 20 seconds for the child; its exit code, or -1.
int wait_for_exit(pid_t child) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

TEST(ProgramWindow, OpensAtItsSizeDrawsThePageAndClosesWithCodeZero) {
  const std::string errors_path = std::string(g_get_tmp_dir()) + "/tosvik-program-stderr.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errors, STDERR_FILENO);
    execl(TOSVIK_PROGRAM, TOSVIK_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // GTK names the window before it gives it its size hints, and gives those before it maps it:
  // the window is looked at once it is mapped.
  Window window = 0;
  XWindowAttributes attributes{};
  for (int i = 0; i < 200 && attributes.map_state != IsViewable; ++i) {
    if (window == 0) window = find_window(display, DefaultRootWindow(display), "Tosvik", child);
    if (window == 0 || XGetWindowAttributes(display, window, &attributes) == 0) attributes.map_state = IsUnmapped;
    if (attributes.map_state != IsViewable) std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(window, 0u) << "no window titled Tosvik";
  ASSERT_EQ(attributes.map_state, IsViewable) << "the window titled Tosvik was never shown";
  EXPECT_EQ(attributes.width, 760);
  EXPECT_EQ(attributes.height, 820);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display, window, &hints, &supplied), 0);
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 680);
  EXPECT_EQ(hints.min_height, 620);
  EXPECT_FALSE(hints.flags & PMaxSize);

  const std::string shot = std::string(g_get_tmp_dir()) + "/tosvik-program.png";
  int colors = 0;
  for (int i = 0; i < 100 && colors <= 16; ++i) {
    std::this_thread::sleep_for(100ms);
    colors = testing::capture_screen_colors(shot);
  }
  EXPECT_GT(colors, 16) << "the window stayed blank";

  ask_to_close(display, window);
  EXPECT_EQ(wait_for_exit(child), 0);
  XCloseDisplay(display);

  std::ifstream errors(errors_path);
  const std::string text{std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, "") << "a normal start wrote to standard error";
}

}  // namespace
}  // namespace tosvik
