// Only our own page's script in the main frame of the real window reaches the back end, with
// the frames that script makes itself. Foreign pages come from a loopback HTTP server inside the
// test: as an iframe inside our page they cannot call, the main frame is not led away to them,
// nor to a blank page or through them back to our page, and what the back end sends after such
// an attempt reaches our page and nothing else.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/application.hpp"
#include "shell/native_plugins.hpp"
#include "shell/settings_store.hpp"
#include "shell/window.hpp"
#include "window_test_support.hpp"

namespace tosvik {
namespace {

using nlohmann::json;
using testing::evaluate;
using testing::find_web_view;
using testing::pump_until;

constexpr const char* own_page = "tosvik://localhost/index.html";
constexpr const char* frame_marker = "/tmp/tosvik-called-from-a-frame";

// A frame that posts calls straight to the window's message handler, which every frame can
// reach, then tells its parent whether it could.
constexpr std::string_view frame_page = R"(<!doctype html><script>
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tosvik;
if (handler) {
  handler.postMessage(JSON.stringify({id: 2001, cmd: "expand_paths", args: {paths: ["/tmp/tosvik-called-from-a-frame"]}}));
  handler.postMessage(JSON.stringify({id: 2002, cmd: "app.version", args: {}}));
}
parent.postMessage(handler ? "posted" : "no handler", "*");
</script>)";

// A top-level page that reports to its server whether it got the host port, and every message
// that reaches it through the port.
constexpr std::string_view top_page = R"(<!doctype html><script>
const host = window.__tosvikHost;
fetch("/report?host=" + typeof host);
if (host) host.onmessage = m => fetch("/report?message=" + encodeURIComponent(m));
</script>)";

// The foreign site: a loopback HTTP server on the main loop that records every request.
class ForeignSite {
 public:
  ForeignSite() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &ForeignSite::serve, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "no loopback server: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~ForeignSite() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  ForeignSite(const ForeignSite&) = delete;
  ForeignSite& operator=(const ForeignSite&) = delete;

  std::string url(std::string_view path_and_query) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path_and_query);
  }
  bool was_asked_for(std::string_view path_and_query) const {
    return std::ranges::find(requests_, path_and_query) != requests_.end();
  }
  // What foreign pages that ran reported, of one `kind` ("host=" or "message=").
  std::vector<std::string> reports(std::string_view kind) const {
    std::vector<std::string> reports;
    for (const auto& request : requests_) {
      if (request.starts_with("/report?" + std::string(kind))) reports.push_back(request);
    }
    return reports;
  }

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
    const char* query = g_uri_get_query(soup_server_message_get_uri(message));
    static_cast<ForeignSite*>(self)->requests_.push_back(std::string(path) +
                                                         (query != nullptr ? "?" + std::string(query) : ""));
    if (std::string_view(path) == "/back") {
      soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, own_page);
      return;
    }
    const std::map<std::string_view, std::string_view> pages = {{"/frame.html", frame_page}, {"/top.html", top_page}};
    const auto page = pages.find(path);
    if (page == pages.end()) {
      soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
      return;
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page->second.data(), page->second.size());
  }

  SoupServer* server_;
  int port_ = 0;
  std::vector<std::string> requests_;
};

// From now on the page's messages are kept in window.__delivered instead of reaching the page.
void record_deliveries(WebKitWebView* view) {
  evaluate(
      view,
      "window.__delivered = []; window.__tosvikHost.onmessage = m => window.__delivered.push(JSON.parse(m)); true");
}

json delivered(WebKitWebView* view) {
  return json::parse(evaluate(view, "JSON.stringify(window.__delivered ?? null)"));
}

bool holds_answer(const json& messages, int id) {
  return messages.is_array() &&
         std::ranges::any_of(messages, [&](const json& m) { return m.value("id", json()) == id; });
}

// Calls app.version from our page as the page does and waits for its answer: whatever was
// posted before it has been handled by then. The findings are checked by the tests, not here.
void call_through_own_page(WebKitWebView* view, int id) {
  const std::string call = json({{"id", id}, {"cmd", "app.version"}, {"args", json::object()}}).dump();
  evaluate(view, "window.__tosvikHost && window.__tosvikHost.send(" + json(call).dump() + "); true");
  pump_until([&] { return holds_answer(delivered(view), id); });
}

// Leads the main frame to `path` of the site by `how`, a script function taking the address.
void lead_away(WebKitWebView* view, const ForeignSite& site, std::string_view path, std::string_view how) {
  evaluate(view, fmt::format("({})({}); true", how, json(site.url(path)).dump()));
}

// Waits until the site has been asked for `path` and the view has stopped loading.
void await_the_attempt(WebKitWebView* view, const ForeignSite& site, std::string_view path) {
  pump_until([&] { return site.was_asked_for(path) && !webkit_web_view_is_loading(view); });
}

constexpr std::string_view by_script = "url => { location.href = url; }";

// What the three attempts found. A process has one web context, so one window serves them
// all, one after the other.
// The navigations of `view` as a test sees them: each address the window was asked to decide on
// (seen before any handler decides), those it let through, and the main frame's committed pages.
// Once the window has been asked, a navigation it did not let through has been refused.
class Navigations {
 public:
  explicit Navigations(WebKitWebView* view)
      : view_(view),
        hook_(g_signal_add_emission_hook(decide_policy(), 0, &Navigations::record_asked, this, nullptr)),
        let_through_handler_(
            g_signal_connect(view, "decide-policy", G_CALLBACK(&Navigations::record_let_through), this)),
        commit_handler_(g_signal_connect(view, "load-changed", G_CALLBACK(&Navigations::record_commit), this)) {}
  ~Navigations() {
    g_signal_remove_emission_hook(decide_policy(), hook_);
    g_signal_handler_disconnect(view_, let_through_handler_);
    g_signal_handler_disconnect(view_, commit_handler_);
  }
  Navigations(const Navigations&) = delete;
  Navigations& operator=(const Navigations&) = delete;

  // The navigation to `uri` was refused, or its page has committed.
  bool settled(std::string_view uri) const {
    return holds(asked_, uri) && (!holds(let_through_, uri) || holds(committed_, uri));
  }

 private:
  static guint decide_policy() { return g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW); }
  static bool holds(const std::vector<std::string>& uris, std::string_view uri) {
    return std::ranges::find(uris, uri) != uris.end();
  }
  static std::string navigation_uri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
  }
  static gboolean record_asked(GSignalInvocationHint*, guint, const GValue* values, gpointer self) {
    if (g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      static_cast<Navigations*>(self)->asked_.push_back(
          navigation_uri(WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]))));
    }
    return TRUE;
  }
  static gboolean record_let_through(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      static_cast<Navigations*>(self)->let_through_.push_back(navigation_uri(decision));
    }
    return FALSE;
  }
  static void record_commit(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED)
      static_cast<Navigations*>(self)->committed_.emplace_back(uri != nullptr ? uri : "");
  }

  WebKitWebView* view_;
  gulong hook_;
  gulong let_through_handler_;
  gulong commit_handler_;
  std::vector<std::string> asked_;
  std::vector<std::string> let_through_;
  std::vector<std::string> committed_;
};

// Where the main frame was after an attempt, and whether our page was still served.
struct AfterAttempt {
  std::string uri;
  std::string marker;  // what our page set before the attempt, if the page is still that page
  bool answered = false;
};

struct Findings {
  std::vector<std::string> handled;  // "name args" of every call that reached the command handler
  std::string frame_said;
  std::vector<std::string> answered_own_frames;  // kinds of frame our page made whose calls were answered
  json answers_seen_by_frame_probe;              // what our page was delivered around the frame's calls
  std::vector<std::pair<std::string, std::string>> after_leaving;  // the view's address, our page's marker
  json delivered_around_leaving;                     // what our page was delivered during and after an attempt
  std::vector<AfterAttempt> after_blank_and_bounce;  // about:blank, then a redirect back to our page
  bool finished = false;
};

void probe_a_foreign_frame(WebKitWebView* view, const ForeignSite& site, Findings& found) {
  record_deliveries(view);
  evaluate(view,
           "addEventListener('message', e => window.__frame = String(e.data));"
           "const f = document.createElement('iframe'); f.src = " +
               json(site.url("/frame.html")).dump() + "; document.body.append(f); true");
  pump_until([&] { return evaluate(view, "window.__frame ?? ''") != ""; });
  found.frame_said = evaluate(view, "window.__frame ?? ''");
  call_through_own_page(view, 3001);
  found.answers_seen_by_frame_probe = delivered(view);
}

// A frame of our page's own making shares its origin, and so its host port: it is part of our
// page, not a way in from elsewhere. A blank frame's navigation to about:blank is refused like
// the main frame's, but the frame keeps the empty document it began with, which is our page's
// too; so each kind is asked once its navigation has settled.
void probe_frames_of_our_own(WebKitWebView* view, Findings& found) {
  const Navigations navigations(view);
  const auto script_calling = [](int id) {
    return fmt::format(
        R"(<script>parent.__tosvikHost.send(JSON.stringify({{id: {}, cmd: "app.version", args: {{}}}}))</script>)", id);
  };
  struct OwnFrame {
    std::string kind;
    int id;
    std::string make;  // script that appends the frame `f`
  };
  const OwnFrame frames[] = {
      {"srcdoc", 2101, "f.srcdoc = " + json(script_calling(2101)).dump() + ";"},
      {"blob", 2102,
       "f.src = URL.createObjectURL(new Blob([" + json(script_calling(2102)).dump() + "], {type: 'text/html'}));"},
      {"about:blank", 2103, "f.src = 'about:blank';"},
      {"no address", 2104, ""},
  };
  for (const OwnFrame& frame : frames) {
    evaluate(view, "{ const f = document.createElement('iframe'); window.__own = f;" + frame.make +
                       "document.body.append(f); } true");
    if (frame.kind == "about:blank") pump_until([&] { return navigations.settled("about:blank"); });
    if (frame.make.empty() || frame.kind == "about:blank") {
      evaluate(view, "{ const d = window.__own.contentDocument; d.open(); d.write(" +
                         json(script_calling(frame.id)).dump() + "); d.close(); } true");
    }
    pump_until([&] { return holds_answer(delivered(view), frame.id); });
    if (holds_answer(delivered(view), frame.id)) found.answered_own_frames.push_back(frame.kind);
  }
}

void try_to_lead_the_main_frame_away(WebKitWebView* view, const ForeignSite& site, Findings& found) {
  evaluate(view, "window.__marker = 'ours'; true");
  const std::pair<std::string_view, std::string_view> attempts[] = {
      {"/top.html?by=script", by_script},
      {"/top.html?by=link",
       "url => { const a = document.createElement('a'); a.href = url; document.body.append(a); a.click(); }"},
      {"/top.html?by=form",
       "url => { const f = document.createElement('form'); f.action = url; f.method = 'post'; document.body.append(f); f.submit(); }"},
  };
  for (const auto& [path, how] : attempts) {
    lead_away(view, site, path, how);
    await_the_attempt(view, site, path);
    const char* uri = webkit_web_view_get_uri(view);
    found.after_leaving.emplace_back(uri != nullptr ? uri : "", evaluate(view, "window.__marker ?? ''"));
  }
}

// Our page keeps the recorder the frame's probe put in; after an attempt to leave it is the
// page that events must still reach.
void send_around_an_attempt_to_leave(WebKitWebView* view, const ForeignSite& site, Findings& found) {
  lead_away(view, site, "/top.html?then=events", by_script);
  drop_uri_list_for_testing(view, "file:///tmp/tosvik-boundary-drop/during.jpg\r\n");
  await_the_attempt(view, site, "/top.html?then=events");
  drop_uri_list_for_testing(view, "file:///tmp/tosvik-boundary-drop/after.jpg\r\n");
  call_through_own_page(view, 3002);
  found.delivered_around_leaving = delivered(view);
}

AfterAttempt after_attempt(WebKitWebView* view, int call_id) {
  const char* uri = webkit_web_view_get_uri(view);
  AfterAttempt after{uri != nullptr ? uri : "", evaluate(view, "window.__marker ?? ''")};
  // A page that came in place of ours records nothing yet.
  if (evaluate(view, "!!window.__delivered") != "true") record_deliveries(view);
  call_through_own_page(view, call_id);
  after.answered = holds_answer(delivered(view), call_id);
  return after;
}

// Neither a blank page nor a foreign address that sends the window back to our page leaves the
// window without our page and its bridge.
void blank_then_bounce_the_main_frame(WebKitWebView* view, const ForeignSite& site, Findings& found) {
  const Navigations navigations(view);
  evaluate(view, "window.__marker = 'ours'; location.href = 'about:blank'; true");
  pump_until([&] { return navigations.settled("about:blank") && !webkit_web_view_is_loading(view); });
  found.after_blank_and_bounce.push_back(after_attempt(view, 3003));

  evaluate(view, "window.__marker = 'ours'; true");
  lead_away(view, site, "/back", by_script);
  pump_until([&] { return navigations.settled(own_page) && !webkit_web_view_is_loading(view); });
  found.after_blank_and_bounce.push_back(after_attempt(view, 3004));
}

struct Attempts {
  const ForeignSite* site = nullptr;
  Findings* found = nullptr;
};

void run_attempts(Attempts& run) {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(pump_until([&] { return (view = find_web_view(&window)) != nullptr; }));
  // The page is quiet once it has rendered and read its settings.
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(view) && evaluate(view, "!!document.querySelector('select:enabled')") == "true";
  })) << "the page did not start";
  probe_a_foreign_frame(view, *run.site, *run.found);
  probe_frames_of_our_own(view, *run.found);
  try_to_lead_the_main_frame_away(view, *run.site, *run.found);
  send_around_an_attempt_to_leave(view, *run.site, *run.found);
  blank_then_bounce_the_main_frame(view, *run.site, *run.found);
  run.found->finished = true;
  gtk_window_close(window);
}

class PageBoundary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new ForeignSite;
    found_ = new Findings;
    Attempts run{site_, found_};
    Application app;
    app.plugin(std::make_unique<SettingsStorePlugin>())
        .plugin(std::make_unique<DialogPlugin>())
        .plugin(std::make_unique<ShellPlugin>())
        .invoke_handler([found = found_](CommandCall& call) {
          found->handled.push_back(call.name + " " + call.args.dump());
          return invoke_handler(call);
        });
    const auto context = build_app_context();
    ASSERT_TRUE(context) << context.error().message;
    g_idle_add_once([](gpointer data) { run_attempts(*static_cast<Attempts*>(data)); }, &run);
    EXPECT_EQ(app.run(*context), 0);
  }
  static void TearDownTestSuite() {
    delete found_;
    delete site_;
  }
  void SetUp() override { ASSERT_TRUE(found_->finished) << "the window did not go through every attempt"; }

  static inline ForeignSite* site_ = nullptr;
  static inline Findings* found_ = nullptr;
};

TEST_F(PageBoundary, AForeignFrameInsideOurPageCannotCallTheBackEnd) {
  EXPECT_EQ(found_->frame_said, "posted") << "the frame could not even reach the handler";
  EXPECT_TRUE(holds_answer(found_->answers_seen_by_frame_probe, 3001));
  EXPECT_FALSE(holds_answer(found_->answers_seen_by_frame_probe, 2001)) << found_->answers_seen_by_frame_probe;
  EXPECT_FALSE(holds_answer(found_->answers_seen_by_frame_probe, 2002)) << found_->answers_seen_by_frame_probe;
  const auto frame_call = std::ranges::find_if(
      found_->handled, [](const std::string& c) { return c.find(frame_marker) != std::string::npos; });
  EXPECT_EQ(frame_call, found_->handled.end()) << "the frame's call reached the back end: " << *frame_call;
}

TEST_F(PageBoundary, FramesOurPageMakesItselfCallThroughOurPage) {
  EXPECT_EQ(found_->answered_own_frames, (std::vector<std::string>{"srcdoc", "blob", "about:blank", "no address"}));
}

TEST_F(PageBoundary, TheMainFrameStaysOnOurPage) {
  ASSERT_EQ(found_->after_leaving.size(), 3u);
  for (const auto& [uri, marker] : found_->after_leaving) {
    EXPECT_EQ(uri, own_page);
    EXPECT_EQ(marker, "ours") << "our page was replaced";
  }
  EXPECT_EQ(site_->reports("host="), std::vector<std::string>()) << "a foreign page ran in the window";
}

TEST_F(PageBoundary, ABlankPageOrARedirectBackLeavesOurPageAndItsBridgeInPlace) {
  ASSERT_EQ(found_->after_blank_and_bounce.size(), 2u);
  for (const auto& after : found_->after_blank_and_bounce) {
    EXPECT_EQ(after.uri, own_page);
    EXPECT_EQ(after.marker, "ours") << "our page was replaced";
    EXPECT_TRUE(after.answered) << "our page's call was not answered after the attempt";
  }
}

TEST_F(PageBoundary, AroundAnAttemptToLeaveAnswersAndEventsReachOnlyOurPage) {
  const json& messages = found_->delivered_around_leaving;
  for (const char* path : {"/tmp/tosvik-boundary-drop/during.jpg", "/tmp/tosvik-boundary-drop/after.jpg"}) {
    const json drop = {{"event", "window://drag-drop"}, {"payload", {{"paths", {path}}}}};
    EXPECT_TRUE(messages.is_array() && std::ranges::count(messages, drop) == 1) << path << " " << messages;
  }
  EXPECT_TRUE(holds_answer(messages, 3002)) << messages;
  EXPECT_EQ(site_->reports("message="), std::vector<std::string>()) << "a foreign page was handed messages";
}

}  // namespace
}  // namespace tosvik
