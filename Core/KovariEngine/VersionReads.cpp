/*
 * Starts a background version read for each distinct label at construction and collects the
 * results on request. A request waits for the started reads it names, reads the remaining labels
 * side by side, and remembers every text for later requests. Started reads it does not name keep
 * running.
 */
#include "KovariEngine/VersionReads.hpp"

#include "KovariKit/Cancel.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "KovariVerify/ToolVersions.hpp"

namespace kovari {

VersionReads::VersionReads(const std::vector<std::string>& labels, const ToolSetup& setup,
                           std::stop_token stop, SideBySide::Slots* slots)
    : setup_(setup), stop_(std::move(stop)), slots_(slots) {
    for (const std::string& label : labels) {
        if (byLabel_.count(label)) continue;
        // The map keeps a pointer to this element; a deque leaves existing elements in place when
        // it grows at the end.
        Read& read = started_.emplace_back(
            [label, setup = setup_, slots](std::stop_token ended) {
                return VersionReads::read(label, setup, std::move(ended), slots);
            },
            stop_);
        byLabel_.emplace(label, &read);
    }
}

std::optional<std::string> VersionReads::read(const std::string& label, const ToolSetup& setup,
                                              std::stop_token stop, SideBySide::Slots* slots) {
    // Declared before the cancel scope and so destroyed after it: the slot is held until the read
    // is over. Without slots the empty Held limits nothing.
    const SideBySide::Slots::Held held = slots ? slots->take(stop) : SideBySide::Slots::Held();
    const ToolRunner::CancelScope scope(std::move(stop));
    return ToolVersions::describe(label, setup);
}

std::vector<std::optional<std::string>> VersionReads::texts(
    const std::vector<std::string>& labels) {
    std::vector<std::string> unread;
    for (const std::string& label : labels) {
        if (done_.count(label)) continue;
        if (const auto started = byLabel_.find(label); started != byLabel_.end()) {
            done_[label] = started->second->get();
            // The result now lives in done_, so a repeated label is answered from there and get()
            // runs once per read.
            byLabel_.erase(started);
        } else {
            unread.push_back(label);
        }
    }
    // Each read is a program start (aws v1 alone about 2 s): the user waits for the slowest.
    const auto read = SideBySide::indexed<std::optional<std::string>>(
        unread.size(), SideBySide::width(setup_.runsAtOnce, unread.size()),
        [&](std::size_t i) { return ToolVersions::describe(unread[i], setup_); }, stop_, slots_);
    for (std::size_t i = 0; i < unread.size(); ++i) done_[unread[i]] = read[i];
    // Checked before anything is returned, so a stop during the reads ends in Cancelled, not in
    // texts from interrupted reads.
    throwIfCancelled(stop_);
    std::vector<std::optional<std::string>> texts;
    // Every label has reached done_ by now, from an earlier call, a started read or the reads
    // above.
    for (const std::string& label : labels) texts.push_back(done_.at(label));
    return texts;
}

}  // namespace kovari
