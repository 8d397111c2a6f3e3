// kovari-desktop: builds the configuration, sets up the state, opens the window, and at exit stops
// the Core before raising the download flag.
#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "System/Version.hpp"
#include "app/DesktopWindow.hpp"
#include "app/EmbeddedFiles.hpp"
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

constexpr const char* kUsage =
    "Usage: kovari-desktop [--help | --version]\n"
    "Opens the KOVARI window: an offline assistant that answers infrastructure and code questions\n"
    "in Korean on this computer. GTK's own options (such as --display) are accepted too.\n"
    "\n"
    "  --help, -h   print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Environment: KOVARI_DATA_DIR (settings, models and knowledge base), LLAMA_SERVER (the\n"
    "llama-server to run), KOVARI_PC (the Core to run instead of the kovari-pc beside this "
    "program).\n";

// --help and --version are answered on the terminal, before anything else starts, and no window
// opens; none when the arguments ask for neither.
std::optional<int> answer_on_terminal(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kovari-desktop %s\n", std::string(sys::kVersion).c_str());
            return 0;
        }
    }
    return std::nullopt;
}

// What happens when the event loop ends.
void on_exit_event(AppState* state) {
    if (state != nullptr) shutdown_shell(*state);
}

}  // namespace

// A polite stop from the system closes the window the normal way, so the Core is stopped. The
// handlers are in place before anything else, so a stop at any moment of start-up is handled
// (dispatched once the main loop runs, when the window exists).
void close_window_on_stop_signals(DesktopWindow** window) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                if (DesktopWindow* open = *static_cast<DesktopWindow**>(data)) open->close();
                return G_SOURCE_CONTINUE;
            },
            window);
    }
}

int run_app(int argc, char** argv) {
    if (const auto answered = answer_on_terminal(argc, argv)) return *answered;
    static DesktopWindow* openWindow = nullptr;
    close_window_on_stop_signals(&openWindow);
    std::optional<AppContext> context = build_context_on_startup_thread();
    if (!context) {
        std::cerr << "unable to create thread with 8MiB stack" << std::endl;
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "KOVARI could not start: no display" << std::endl;
        return 1;
    }
    std::unique_ptr<AppState> state;
    try {
        auto setup = setup_app();
        if (auto* error = std::get_if<SetupError>(&setup)) {
            std::cerr << "Failed to setup app: " << error->message << std::endl;
            return 1;
        }
        state = std::move(std::get<std::unique_ptr<AppState>>(setup));
    } catch (const CatalogError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }

    auto sink = std::make_shared<WindowEventSink>();
    ShellServices services(*state, sink, *context, default_updater_config(*context));
    // What an interrupted install left goes while the window comes up.
    services.tasks.spawn([config = services.updater] { remove_abandoned_updates(config); });
    {
        DesktopWindow window(services, sink, PageAssets(embedded_page_files()),
                             embedded_icon_files());
        g_signal_connect(window.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        openWindow = &window;
        gtk_main();
        openWindow = nullptr;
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
