// The window layer on GTK 3 and WebKitGTK 4.1: the one window, the page over the app's scheme,
// the command bridge, events to the page, the navigation lock, the dialog and the link opener.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/EventSink.hpp"
#include "lib/Dispatch.hpp"
#include "lib/EventBacklog.hpp"
#include "lib/PageAssets.hpp"

namespace kovari::shell {

// One page call waiting for its reply (defined with the window layer).
struct CallHandle;
using CallPtr = std::shared_ptr<CallHandle>;

// Events to the page. emit() is called from any thread; a queue under `mutex_` is flushed on the
// GTK main thread, one batch in the page at a time, in the order of the calls. The bytes queued or
// handed to the page and not yet run there are counted in `backlog_`, on which Core readers wait;
// with no view attached events are dropped and nobody waits.
class WindowEventSink : public EventSink {
public:
    void emit(std::string_view name, const nlohmann::json& payload) override;
    void wait_for_room() override;
    // Main thread: attaches the web view (or detaches it with nullptr when the window goes).
    void attach(WebKitWebView* view, std::string key);

private:
    static gboolean flush(gpointer self);
    static void on_delivered(GObject* view, GAsyncResult* result, gpointer data);
    std::shared_ptr<EventBacklog> backlog_ = std::make_shared<EventBacklog>();
    bool in_flight_ = false;  // main thread only: a batch is in the page
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> queue_;
    bool scheduled_ = false;
    WebKitWebView* view_ = nullptr;  // main thread only
    std::string key_;
};

// Owns the window and its web view; main thread only.
class DesktopWindow {
public:
    DesktopWindow(ShellServices& services, std::shared_ptr<WindowEventSink> sink, PageAssets page,
                  const std::vector<PageAsset>& icons);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    GtkWidget* window() const { return window_; }
    void close();

private:
    void build_window();
    void build_view();
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    void handle_call(const std::string& command, const nlohmann::json& args, const CallPtr& call);
    void open_dialog(const nlohmann::json& options, const CallPtr& call);
    std::string page_origin() const;

    ShellServices& services_;
    std::shared_ptr<WindowEventSink> sink_;
    PageAssets page_;
    std::string key_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
};

}  // namespace kovari::shell
