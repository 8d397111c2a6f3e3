// kovari-bridge-server: the desktop shell's real command logic behind a loopback HTTP server, so
// the built page can run in a test browser as it runs in the window. Test-only; never installed.
//
//   kovari-bridge-server <catalog.json> <page dist folder>
//
// Prints "PORT <n>" once listening on 127.0.0.1. The data folder, download base, Core and
// llama-server come from the same environment variables the desktop program reads. The page gets
// window.__KOVARI_BRIDGE__ from /__bridge.js: invoke() posts to /invoke, events arrive by long poll
// of /events. POST /__quit stops the Core and ends the program, as closing the window does.
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/AppConfig.hpp"
#include "lib/AppState.hpp"
#include "lib/Dispatch.hpp"
#include "models/Catalog.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace kovari::shell;

// The page's side of the bridge: the same contract the window injects.
constexpr const char* kBridgeScript = R"JS((() => {
  const listeners = new Map();
  let next = 1;
  const invoke = async (command, args) => {
    const response = await fetch('/invoke', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ command, args: args === undefined ? {} : args }),
    });
    const answer = await response.json();
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  let after = 0;
  const poll = async () => {
    for (;;) {
      try {
        const events = await (await fetch('/events?after=' + after)).json();
        for (const [seq, name, payload] of events) {
          after = seq;
          for (const entry of listeners.values()) {
            if (entry.name === name) {
              try { entry.handler(payload); } catch (error) { console.error(error); }
            }
          }
        }
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    }
  };
  poll();
  const listen = async (name, handler) => {
    const id = next++;
    listeners.set(id, { name, handler });
    return () => listeners.delete(id);
  };
  Object.defineProperty(window, '__KOVARI_BRIDGE__', { value: Object.freeze({ invoke, listen }) });
})();
)JS";

// Every event the shell emits, numbered, kept for the page's long poll. Shared by the shell's
// threads (emit) and the server's threads (since); one lock.
class QueuedEvents : public EventSink {
public:
    void emit(std::string_view name, const json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(json::array({events_.size() + 1, std::string(name), payload}));
        changed_.notify_all();
    }

    // Events numbered above `after`, waiting up to `limit` for the first one.
    json since(std::size_t after, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return events_.size() > after; });
        json out = json::array();
        for (std::size_t i = after; i < events_.size(); ++i) out.push_back(events_[i]);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<json> events_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string content_type(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

// The window layer's own commands, answered the way a test needs: no dialogs, no browser.
std::optional<Reply> framework_command(std::string_view name) {
    if (name == "event_listen" || name == "event_unlisten" || name == "open_url")
        return Reply::value(nullptr);
    if (name == "dialog_open") return Reply::value(nullptr);  // the user cancelled
    return std::nullopt;
}

Reply invoke(ShellServices& services, const std::string& name, const json& args) {
    if (auto reply = framework_command(name)) return *reply;
    auto answer = std::make_shared<std::promise<Reply>>();
    auto future = answer->get_future();
    if (!dispatch_command(services, name, args,
                          [answer](Reply reply) { answer->set_value(std::move(reply)); }))
        return Reply::error("command " + name + " not allowed");
    return future.get();
}

void serve_page(const fs::path& dist, const httplib::Request& request,
                httplib::Response& response) {
    std::string relative = request.path == "/" ? "index.html" : request.path.substr(1);
    const fs::path file = (dist / relative).lexically_normal();
    const auto inside = std::mismatch(dist.begin(), dist.end(), file.begin());
    if (relative.find("..") != std::string::npos || inside.first != dist.end() ||
        !fs::is_regular_file(file)) {
        response.status = 404;
        return;
    }
    std::string body = read_file(file);
    if (file.filename() == "index.html") {
        // The bridge must exist before any page script runs, as the window layer injects it.
        const auto head = body.find("<head>");
        if (head != std::string::npos)
            body.insert(head + 6, "<script src=\"/__bridge.js\"></script>");
    }
    response.set_content(body, content_type(file));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kovari-bridge-server <catalog.json> <page dist folder>\n";
        return 2;
    }
    std::unique_ptr<AppState> state;
    try {
        auto setup = setup_app();
        if (auto* error = std::get_if<SetupError>(&setup)) {
            std::cerr << "Failed to setup app: " << error->message << std::endl;
            return 1;
        }
        state = std::move(std::get<std::unique_ptr<AppState>>(setup));
        state->catalog = parse_catalog(read_file(argv[1]));
        check_catalog_components(state->catalog);
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    const fs::path dist = fs::absolute(argv[2]).lexically_normal();

    auto events = std::make_shared<QueuedEvents>();
    ShellServices services(*state, events, build_app_context(), UpdaterConfig{});
    httplib::Server server;
    server.Get("/__bridge.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kBridgeScript, "text/javascript; charset=utf-8");
    });
    server.Post("/invoke", [&services](const httplib::Request& request,
                                       httplib::Response& response) {
        const json call = json::parse(request.body, nullptr, false);
        Reply reply = !call.is_object() || !call.contains("command") || !call["command"].is_string()
                          ? Reply::error("bad call")
                          : invoke(services, call["command"].get<std::string>(),
                                   call.value("args", json::object()));
        json answer = {{"ok", reply.ok}};
        if (reply.ok)
            answer["value"] = json::parse(reply.body, nullptr, false);
        else
            answer["error"] = reply.body;
        response.set_content(answer.dump(), "application/json");
    });
    server.Get("/events", [&events](const httplib::Request& request, httplib::Response& response) {
        std::size_t after = 0;
        try {
            after = std::stoull(request.get_param_value("after"));
        } catch (const std::exception&) {
        }
        response.set_content(events->since(after, std::chrono::seconds(20)).dump(),
                             "application/json");
    });
    server.Post("/__quit", [&state](const httplib::Request&, httplib::Response& response) {
        shutdown_shell(*state);
        response.set_content("bye", "text/plain");
        // Ends after the reply is out; pending long polls need no answer.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::fflush(nullptr);
            _exit(0);
        }).detach();
    });
    server.Get(R"(/.*)", [&dist](const httplib::Request& request, httplib::Response& response) {
        serve_page(dist, request, response);
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << "PORT " << port << std::endl;
    server.listen_after_bind();
    shutdown_shell(*state);
    std::fflush(nullptr);
    _exit(0);
}
