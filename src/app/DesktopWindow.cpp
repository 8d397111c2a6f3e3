// The window layer: window, web view, page scheme, bridge, events, navigation lock, dialog, opener.
#include "app/DesktopWindow.hpp"

#include <libsoup/soup.h>

#include <iostream>
#include <utility>

#include "System/Environment.hpp"
#include "app/MotionGate.hpp"
#include "app/PageMenu.hpp"
#include "lib/Locations.hpp"
#include "lib/PageSecurity.hpp"

namespace kovari::shell {

// One page call's reply handle with its script context. The references are released on the main
// thread, whichever thread lets go of the handle last.
struct CallHandle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

namespace {

using nlohmann::json;

constexpr const char* kHandler = "kovari";

CallPtr hold_call(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    return CallPtr(new CallHandle{reply, context}, [](CallHandle* handle) {
        g_main_context_invoke(
            nullptr,
            +[](gpointer data) -> gboolean {
                auto* held = static_cast<CallHandle*>(data);
                webkit_script_message_reply_unref(held->reply);
                g_object_unref(held->context);
                delete held;
                return G_SOURCE_REMOVE;
            },
            handle);
    });
}

std::string answer_text(const Reply& answer) {
    if (answer.ok) return "{\"ok\":true,\"value\":" + answer.body + "}";
    return json{{"ok", false}, {"error", answer.body}}.dump(-1, ' ', false,
                                                            json::error_handler_t::replace);
}

struct PendingAnswer {
    CallPtr call;
    std::string text;
};

// Answers a page call on the main thread; callable from any thread.
void answer(const CallPtr& call, const Reply& reply) {
    auto* pending = new PendingAnswer{call, answer_text(reply)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<PendingAnswer*>(data);
            JSCValue* value = jsc_value_new_string(p->call->context, p->text.c_str());
            webkit_script_message_reply_return_value(p->call->reply, value);
            g_object_unref(value);
            return G_SOURCE_REMOVE;
        },
        pending, +[](gpointer data) { delete static_cast<PendingAnswer*>(data); });
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool app_page_uri(std::string_view uri) {
    return starts_with(uri, std::string(kAppOrigin) + "/");
}

}  // namespace

// ---- events --------------------------------------------------------------------------------

void WindowEventSink::emit(std::string_view name, const nlohmann::json& payload) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // No page to take it (before the view or after the window): dropped, never piled up.
        if (view_ == nullptr) return;
        queue_.emplace_back(std::string(name),
                            payload.dump(-1, ' ', false, json::error_handler_t::replace));
        backlog_->add(queue_.back().second.size());
        schedule = !scheduled_;
        scheduled_ = true;
    }
    // Outside the lock: on the main thread the flush runs at once and takes the lock itself.
    if (schedule) g_main_context_invoke(nullptr, &WindowEventSink::flush, this);
}

void WindowEventSink::wait_for_room() {
    backlog_->wait_for_room();
}

void WindowEventSink::attach(WebKitWebView* view, std::string key) {
    std::lock_guard<std::mutex> hold(mutex_);
    view_ = view;
    key_ = std::move(key);
    view != nullptr ? backlog_->open() : backlog_->close();
}

namespace {

// One batch of events on its way into the page: its bytes leave the backlog once the page's
// script has run (or failed), and the next batch goes then.
struct Delivery {
    WindowEventSink* sink;
    std::shared_ptr<EventBacklog> backlog;
    std::size_t bytes;
};

}  // namespace

void WindowEventSink::on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
    delivery->backlog->take(delivery->bytes);
    delivery->sink->in_flight_ = false;
    flush(delivery->sink);
}

gboolean WindowEventSink::flush(gpointer self) {
    auto* sink = static_cast<WindowEventSink*>(self);
    // One batch in the page at a time: the page runs its own work between two, however fast a
    // Core writes; what comes meanwhile goes with the next batch.
    if (sink->in_flight_) return G_SOURCE_REMOVE;
    std::vector<std::pair<std::string, std::string>> events;
    WebKitWebView* view = nullptr;
    std::string key;
    {
        std::lock_guard<std::mutex> hold(sink->mutex_);
        events.swap(sink->queue_);
        sink->scheduled_ = false;
        view = sink->view_;
        key = sink->key_;
    }
    std::size_t bytes = 0;
    for (const auto& event : events) bytes += event.second.size();
    if (view != nullptr && !events.empty()) {
        const std::string script = event_delivery_script(key, events);
        sink->in_flight_ = true;
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            &WindowEventSink::on_delivered,
                                            new Delivery{sink, sink->backlog_, bytes});
    } else {
        sink->backlog_->take(bytes);
    }
    return G_SOURCE_REMOVE;
}

// ---- window --------------------------------------------------------------------------------

DesktopWindow::DesktopWindow(ShellServices& services, std::shared_ptr<WindowEventSink> sink,
                             PageAssets page, const std::vector<PageAsset>& icons)
    : services_(services),
      sink_(std::move(sink)),
      page_(std::move(page)),
      key_(new_invocation_key()) {
    build_window();
    for (const PageAsset& icon : icons) {
        const std::optional<std::string> png = brotli_decode(icon.compressed, icon.plain_size);
        if (!png) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                    png->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
                gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
            }
        }
        // A missing or broken icon leaves the window without one.
        g_object_unref(loader);
        break;
    }
    // Every page file is decompressed once, on a worker, while the window comes up.
    services_.tasks.spawn([page = page_] { page.decode_all(); });
    build_view();
    sink_->attach(view_, key_);
    gtk_widget_show_all(window_);
    std::string shown = services_.context.window.page;
#ifdef KOVARI_SELFTEST
    // Test-only build: another of the test pages when the test names one.
    if (std::optional<std::string> named = sys::environmentVariable("KOVARI_SELFTEST_PAGE"))
        shown = *named;
#endif
    webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/" + shown).c_str());
}

DesktopWindow::~DesktopWindow() {
    sink_->attach(nullptr, "");
    if (content_ != nullptr) g_object_unref(content_);
}

void DesktopWindow::close() {
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

void DesktopWindow::build_window() {
    MotionGate::install();
    const WindowConfig& config = services_.context.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
    GtkCssProvider* css = gtk_css_provider_new();
    char rule[96];
    std::snprintf(rule, sizeof rule, "window { background-color: #%02X%02X%02X; }",
                  config.background[0], config.background[1], config.background[2]);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // A steady caret: WebKitGTK blinks the caret of a focused field for as long as it has the focus
    // (GTK's own fields stop after a few seconds), and each blink draws the page again. Turning
    // blinking off is worse: WebKit reads it as a blink interval of zero and toggles the caret on
    // every frame (the web process woke ~120 times a second, the shell's VBlank monitor and
    // receive queue hundreds, while the window had the focus with the composer focused). So the
    // caret blinks, once half the longest blink time has passed: it stays on. Set before the web
    // view starts, which reads it once.
    g_object_set(gtk_widget_get_settings(window_), "gtk-cursor-blink", TRUE,
                 "gtk-cursor-blink-time", G_MAXINT, nullptr);
}

namespace {

// Composite only what changed: without it, every frame of the page (the stage glyph's step, each
// streamed token) composited the whole window again, which under software rendering cost several
// times the page's own work. A WebKit without the feature (before 2.42, or a later one that dropped
// it) composites the whole window each frame.
void composite_damage_only([[maybe_unused]] WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) ==
            "UseDamagingInformationForCompositing")
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
#endif
}

// Draw the page without compositing: WebKit then paints the changed part of the page into its
// backing store and the window asks GTK to draw only that part. With compositing, each frame (a
// hover colour, a typed key, the stage glyph's step) comes to the window as a whole new buffer that
// GTK 3 draws whole, so the shell puts the whole window to the X server for a change of one button
// (under Xvfb: the X server's memmove and pixman, and the web process's software GL). The page uses
// nothing that needs compositing (no WebGL, no video).
void draw_without_compositing(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Whether GTK types into the window through XIM (its choice for a Korean locale when no input
// framework is set, or GTK_IM_MODULE=xim). Drawn without compositing, the window then stops showing
// the page after the first key typed through XIM, with or without an XIM server, until it is
// resized, while the page goes on (window-paints.sh).
bool types_through_xim() {
    GtkIMContext* context = gtk_im_multicontext_new();
    gtk_im_context_reset(context);  // the context picks its module on its first use
    const char* module = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(context));
    const bool xim = module != nullptr && std::string_view(module) == "xim";
    g_object_unref(context);
    return xim;
}

// The web view's own storage and cache go inside the data folder (WebKit's default is two
// folders named after the program in the user's data and cache folders), so that removing the
// data folder removes everything the program wrote. One context for the process.
WebKitWebContext* page_context(const std::filesystem::path& folder) {
    static WebKitWebContext* const context = [&folder] {
        const std::string data = folder.string();
        const std::string cache = (folder / "cache").string();
        WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(storage);
        g_object_unref(storage);
        return made;
    }();
    return context;
}

}  // namespace

void DesktopWindow::build_view() {
    const WindowConfig& config = services_.context.window;
    WebKitWebContext* context = page_context(webview_dir(services_.state));
    static bool schemeRegistered = false;
    if (!schemeRegistered) {
        webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(),
                                               &DesktopWindow::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              std::string(kAppScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(
            security, std::string(kAppScheme).c_str());
        schemeRegistered = true;
    }

    content_ = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(
        bridge_script(key_, kHandler).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler,
                                                                           nullptr);
    g_signal_connect(content_,
                     (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                     G_CALLBACK(&DesktopWindow::on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (!types_through_xim()) draw_without_compositing(settings);
    composite_damage_only(settings);
#ifdef KOVARI_SELFTEST
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    const GdkRGBA background{config.background[0] / 255.0, config.background[1] / 255.0,
                             config.background[2] / 255.0, config.background[3] / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopWindow::on_decide_policy), this);
    give_page_menu(view_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

std::string DesktopWindow::page_origin() const {
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri != nullptr && app_page_uri(uri)) return std::string(kAppOrigin);
    return uri == nullptr ? std::string() : std::string(uri);
}

namespace {

// Answers one page-file request; main thread.
void finish_file_request(WebKitURISchemeRequest* request,
                         std::variant<ServedAsset, AssetFailure> served) {
    auto* body = new std::string();
    std::string type = "text/plain; charset=utf-8";
    int status = 200;
    bool document = false;
    if (auto* asset = std::get_if<ServedAsset>(&served)) {
        *body = std::move(asset->bytes);
        type = asset->content_type;
        document = asset->document;
    } else {
        const AssetFailure& failure = std::get<AssetFailure>(served);
        *body = failure.body;
        status = failure.status;
    }
    // The bytes are handed over, not copied: the font alone is several megabytes.
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer held) { delete static_cast<std::string*>(held); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own, the response's type is read from them: it must be there too.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (document)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    content_security_policy().c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A page file served on a worker, waiting to be answered on the main thread.
struct PendingFile {
    WebKitURISchemeRequest* request;
    std::variant<ServedAsset, AssetFailure> served;
};

}  // namespace

void DesktopWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* window = static_cast<DesktopWindow*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string wanted = path == nullptr ? "" : path;
    // Decompressing and copying files is no work for the window's thread: a task serves the file
    // (the first time decompressing it), the main thread only answers.
    g_object_ref(request);
    const bool started = window->services_.tasks.spawn([request, page = window->page_, wanted] {
        auto* pending = new PendingFile{request, page.serve(wanted)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                auto* held = static_cast<PendingFile*>(data);
                finish_file_request(held->request, std::move(held->served));
                return G_SOURCE_REMOVE;
            },
            pending,
            +[](gpointer data) {
                auto* held = static_cast<PendingFile*>(data);
                g_object_unref(held->request);
                delete held;
            });
    });
    if (!started) {
        finish_file_request(request, window->page_.serve(wanted));
        g_object_unref(request);
    }
}

gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri == nullptr ? "" : uri;
    // Only the app's own pages, in this window, and never again by a reload or through the history.
    // Links go to the system browser through open_url; a dropped file would otherwise navigate the
    // view to file://.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && app_page_uri(target) &&
        !navigation_refused(action)) {
        webkit_policy_decision_use(decision);
    } else {
        std::cerr << "kovari-desktop: navigation refused: " << target << std::endl;
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean DesktopWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
    auto* window = static_cast<DesktopWindow*>(self);
    JSCContext* context = jsc_value_get_context(message);
    json call;
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        call = json::parse(text, nullptr, false);
        g_free(text);
    }
    const CallPtr handle = hold_call(reply, context);
    const auto refuse = [&](const char* why) { answer(handle, Reply::error(why)); };
    // The key lives only in the bridge's closure: a call without it is refused before any check.
    if (!call.is_object() || !call.contains("key") || call["key"] != window->key_ ||
        !call.contains("command") || !call["command"].is_string()) {
        refuse("call refused");
        return TRUE;
    }
    if (window->page_origin() != kAppOrigin) {
        refuse("call refused: not the app's page");
        return TRUE;
    }
    const std::string command = call["command"].get<std::string>();
    window->handle_call(command, call.value("args", json::object()), handle);
    return TRUE;
}

void DesktopWindow::handle_call(const std::string& command, const json& args, const CallPtr& call) {
    if (dispatch_command(services_, command, args, [call](Reply reply) { answer(call, reply); }))
        return;
#ifdef KOVARI_SELFTEST
    // Test-only build: the self-test page reports what it saw, and the window closes.
    if (command == "selftest_done") {
        std::cout << "SELFTEST " << args.dump() << std::endl;
        answer(call, Reply::value(nullptr));
        g_idle_add(
            +[](gpointer self) -> gboolean {
                static_cast<DesktopWindow*>(self)->close();
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
#endif
    if (!framework_command_allowed(services_.context.window.label, page_origin(), command)) {
        answer(call, Reply::error("command " + command + " not allowed"));
    } else if (command == "dialog_open") {
        open_dialog(args.value("options", json::object()), call);
    } else if (command == "open_url") {
        const std::string url =
            args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
        GError* error = nullptr;
        if (!opener_url_allowed(url)) {
            answer(call, Reply::error("open_url: not an http or https address: " + url));
        } else if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            answer(call, Reply::error(std::string("링크를 열지 못했어요: ") +
                                      (error ? error->message : "")));
            g_clear_error(&error);
        } else {
            answer(call, Reply::value(nullptr));
        }
    } else {
        answer(call,
               Reply::value(nullptr));  // event_listen, event_unlisten: the bridge keeps handlers
    }
}

void DesktopWindow::open_dialog(const json& options, const CallPtr& call) {
    const bool directory = options.value("directory", false);
    const std::string title = options.value("title", std::string());
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window_),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "열기(_O)", "취소(_C)");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const json& filter : options["filters"]) {
            GtkFileFilter* fileFilter = gtk_file_filter_new();
            gtk_file_filter_set_name(fileFilter, filter.value("name", std::string()).c_str());
            if (filter.contains("extensions") && filter["extensions"].is_array()) {
                for (const json& extension : filter["extensions"]) {
                    if (!extension.is_string()) continue;
                    std::string lower = extension.get<std::string>(), upper = lower;
                    for (char& c : lower)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    for (char& c : upper)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    gtk_file_filter_add_pattern(fileFilter, ("*." + lower).c_str());
                    gtk_file_filter_add_pattern(fileFilter, ("*." + upper).c_str());
                }
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), fileFilter);
        }
    }
    auto* pending = new CallPtr(call);
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
            auto* held = static_cast<CallPtr*>(data);
            Reply reply = Reply::value(nullptr);
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                    reply = Reply::value(nlohmann::ordered_json(std::string(file)));
                    g_free(file);
                }
            }
            answer(*held, reply);
            delete held;
            g_object_unref(native);
        }),
        pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace kovari::shell
