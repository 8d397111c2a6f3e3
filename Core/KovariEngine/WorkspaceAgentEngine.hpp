// The workspace agent: an answer engine that lets a tool-calling model read the added folders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariEngine/TextModel.hpp"
#include "KovariKit/AnswerEngine.hpp"
#include "KovariKit/ToolDefinition.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"

namespace kovari {

// A text model that can hold a conversation in which the model calls tools. No model client
// implements it yet; the workspace agent is its only user.
class ToolCallingModel : public TextModel {
public:
    // Runs one tool call and returns its text for the model; callable from any thread, never
    // throws.
    using ToolHandler = std::function<std::string(const ToolInvocation&)>;

    // A conversation whose replies may call the tools: for each call the model makes while a reply
    // streams, `dispatch` is called with it and its text goes back to the model. Throws when the
    // conversation cannot be opened; a reply stream ends with ToolCallRejected when a call the
    // model wrote cannot be carried out. Honours `stop` (throws Cancelled).
    virtual std::shared_ptr<TextConversation> toolConversation(
        const std::string& system, const std::vector<Exchange>& history,
        const std::vector<ToolDefinition>& tools, int maxTokens, ToolHandler dispatch,
        std::stop_token stop = {}) = 0;
};

// An answer engine that reads the workspace and can also answer synchronously. Declared for hosts
// to come; nothing adopts it yet.
class WorkspaceAnswering : public AnswerEngine {
public:
    // The whole answer's events, collected on the calling thread.
    virtual std::vector<AnswerEvent> answerNow(const std::string& question,
                                               const std::vector<Exchange>& history) = 0;
    virtual bool readsWorkspace() const { return true; }
};

// An immutable value: every answer runs on its own copy, on a thread of its own.
class WorkspaceAgentEngine : public AnswerEngine {
public:
    using Progress = std::function<void(const std::string&)>;
    // Gets the model for one answer; may report progress texts and may throw.
    using Loader =
        std::function<std::shared_ptr<ToolCallingModel>(const Progress&, std::stop_token)>;
    using Yield = std::function<void(AnswerEvent)>;

    // The tool calls of one answer. Shared by the answer's thread and the model client's threads;
    // every operation takes the one mutex, so each is one indivisible step.
    class Trail {
    public:
        // Counts one more call and returns the new count.
        std::int64_t next();
        // Appends the sources and hands the whole list to `publish` before the lock is released,
        // so concurrent calls publish lists that only grow.
        std::vector<Source> add(
            const std::vector<Source>& more,
            const std::function<void(const std::vector<Source>&)>& publish = {});
        // Stores the flag and returns what it was.
        bool setSearching(bool value);
        std::int64_t calls() const;
        std::vector<Source> sources() const;

    private:
        mutable std::mutex mutex_;
        std::int64_t calls_ = 0;
        std::vector<Source> sources_;
        bool searching_ = false;
    };

    WorkspaceAgentEngine(workspace::Workspace workspace, workspace::WorkspaceLimits limits,
                         std::int64_t maxToolCalls, Loader load);

    const workspace::Workspace& workspace() const { return workspace_; }
    const workspace::WorkspaceLimits& limits() const { return limits_; }
    std::int64_t maxToolCalls() const { return maxToolCalls_; }

    bool isPreview() const override { return false; }
    AnswerStream answer(const std::string& question, const std::vector<Exchange>& history) override;

    // One answer, start to end, on the calling thread: events go to `yield` (from this thread and
    // from the model client's threads). Throws the model's errors, or Cancelled after `stop`.
    void run(const std::string& question, const std::vector<Exchange>& history, const Yield& yield,
             std::stop_token stop) const;

    // The executor of one answer's tool calls: counts the call against `maxCalls`, announces the
    // search stage, runs the tool and records it as a source. Never throws.
    static ToolCallingModel::ToolHandler dispatch(std::shared_ptr<Trail> trail,
                                                  std::int64_t maxCalls, Yield yield,
                                                  workspace::WorkspaceTools tools);

private:
    workspace::Workspace workspace_;
    workspace::WorkspaceLimits limits_;
    std::int64_t maxToolCalls_;
    Loader load_;
};

}  // namespace kovari
