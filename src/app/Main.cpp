// kovari-desktop: builds the configuration, sets up the state, opens the window, and at exit stops
// the Core before raising the download flag.
#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/DesktopWindow.hpp"
#include "app/EmbeddedFiles.hpp"
#include "lib/AppState.hpp"
#include "lib/CommandLine.hpp"
#include "lib/Dispatch.hpp"
#include "lib/ModelCommands.hpp"
#include "models/Catalog.hpp"

namespace kovari::shell {

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context_on_startup_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStack);
    AppContext context;
    pthread_t thread;
    const int failed = pthread_create(
        &thread, &attributes,
        +[](void* out) -> void* {
            *static_cast<AppContext*>(out) = build_app_context();
            return nullptr;
        },
        &context);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return std::nullopt;
    pthread_join(thread, nullptr);
    return context;
}

// GTK's own options are read (and taken out of argv) without opening the display; whatever is
// left is refused, whether or not a display could be opened.
std::optional<int> refuse_other_arguments(int& argc, char**& argv) {
    GOptionContext* options = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(options, FALSE);
    g_option_context_set_ignore_unknown_options(options, TRUE);
    g_option_context_add_group(options, gtk_get_option_group(FALSE));
    GError* error = nullptr;
    std::optional<std::string> unreadable;
    if (!g_option_context_parse(options, &argc, &argv, &error))
        unreadable = error != nullptr ? error->message : "";
    g_option_context_free(options);
    if (error != nullptr) g_error_free(error);
    return refuse_arguments(std::vector<std::string>(argv + 1, argv + argc), unreadable, std::cerr);
}

// What is on screen, for the stop signals: the window, or the dialog of a start that stopped.
struct OnScreen {
    DesktopWindow* window = nullptr;
    GtkWidget* dialog = nullptr;
};

// How wide the dialog's lines may grow, in characters.
constexpr int kDialogLineChars = 100;

// A start that cannot go on says why: on standard error, and in a native dialog when a display is
// open (started from the menu, no terminal shows anything). Returns the exit status.
int stop_start(const std::string& cause, bool display, OnScreen& screen) {
    const int status = report_start_stop(cause, std::cerr);
    if (display) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_NONE, "%s", kStartStopHeading);
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", cause.c_str());
        // Wide enough for a sentence a line: Pango would otherwise break Korean mid-word.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* label = labels; label != nullptr; label = label->next) {
            if (GTK_IS_LABEL(label->data))
                gtk_label_set_max_width_chars(GTK_LABEL(label->data), kDialogLineChars);
        }
        g_list_free(labels);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "닫기", GTK_RESPONSE_CLOSE);
        gtk_window_set_title(GTK_WINDOW(dialog), "KOVARI");
        screen.dialog = dialog;
        gtk_dialog_run(GTK_DIALOG(dialog));
        screen.dialog = nullptr;
        gtk_widget_destroy(dialog);
    }
    return status;
}

// What happens when the event loop ends.
void on_exit_event(AppState* state) {
    if (state != nullptr) shutdown_shell(*state);
}

// A polite stop from the system closes the window the normal way, so the Core is stopped (or
// closes the dialog of a start that stopped). The handlers are in place before anything else, so
// a stop at any moment of start-up is handled (dispatched once a main loop runs).
void close_window_on_stop_signals(OnScreen* screen) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                auto* open = static_cast<OnScreen*>(data);
                if (open->window != nullptr) open->window->close();
                if (open->dialog != nullptr)
                    gtk_dialog_response(GTK_DIALOG(open->dialog), GTK_RESPONSE_CLOSE);
                return G_SOURCE_CONTINUE;
            },
            screen);
    }
}

}  // namespace

int run_app(int argc, char** argv) {
    if (const auto answered =
            answer_on_terminal(std::vector<std::string>(argv + 1, argv + argc), std::cout))
        return *answered;
    if (const auto refused = refuse_other_arguments(argc, argv)) return *refused;
    static OnScreen screen;
    close_window_on_stop_signals(&screen);
    if (!gtk_init_check(&argc, &argv)) {
        return stop_start(
            "화면에 연결하지 못해서 창을 열 수 없어요. 그래픽 데스크톱 안에서 실행하거나 환경 "
            "변수 DISPLAY, WAYLAND_DISPLAY를 확인해 주세요.",
            false, screen);
    }
    std::optional<AppContext> context = build_context_on_startup_thread();
    if (!context) {
        return stop_start(
            "시작에 쓸 스레드(스택 8 MiB)를 만들지 못했어요. 메모리가 모자라지 않은지 확인한 뒤 "
            "다시 시작해 주세요.",
            true, screen);
    }
    std::unique_ptr<AppState> state;
    try {
        auto setup = setup_app();
        if (auto* error = std::get_if<SetupError>(&setup)) {
            return stop_start(setup_failure_text(*error), true, screen);
        }
        state = std::move(std::get<std::unique_ptr<AppState>>(setup));
    } catch (const CatalogError& error) {
        return stop_start(std::string("프로그램에 든 모델 목록을 읽지 못했어요(") + error.what() +
                              "). 설치가 손상되었을 수 있으니 KOVARI를 다시 설치해 주세요.",
                          true, screen);
    }

    auto sink = std::make_shared<WindowEventSink>();
    ShellServices services(*state, sink, *context, default_updater_config(*context));
    // What an interrupted install left goes while the window comes up.
    services.tasks.spawn([config = services.updater] { remove_abandoned_updates(config); });
    {
        DesktopWindow window(services, sink, PageAssets(embedded_page_files()),
                             embedded_icon_files());
        g_signal_connect(window.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        screen.window = &window;
        gtk_main();
        screen.window = nullptr;
    }
    on_exit_event(state.get());
    // A download told to stop gets a moment to reach its cancel point and leave its .part tidy.
    stop_downloads(*state, std::chrono::seconds(3));
    // Tasks still running (a hardware probe, an update check) are not waited for: the process ends.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace kovari::shell

int main(int argc, char** argv) {
    return kovari::shell::run_app(argc, argv);
}
