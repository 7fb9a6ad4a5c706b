// HttpGet on a thread of its own, so that a slow or unreachable server never
// holds up the interface: the caller starts the fetch and collects the reply
// once it is there (polling Ready, typically from a timer).
#pragma once

#include <memory>
#include <string>
#include <string_view>

class BackgroundGet {
public:
    BackgroundGet() = default;
    BackgroundGet(const BackgroundGet&) = delete;
    BackgroundGet& operator=(const BackgroundGet&) = delete;

    // Starts fetching `url`, unless a fetch is under way or its reply has
    // not been taken yet.
    void Start(std::u16string_view url);
    // A fetch was started and its reply not yet taken.
    bool Pending() const { return state_ != nullptr; }
    // Its reply has arrived (HttpGet's text, failures as "-1" and "-2").
    bool Ready() const;
    // The reply, once Ready; the next Start fetches afresh.
    std::u16string Take();
    // Drops a fetch whose reply is no longer wanted; its thread ends alone.
    void Forget() { state_.reset(); }

private:
    struct State;
    // Shared with the thread, which may outlive this object (it is never
    // joined: a server may keep it for the whole time-out).
    std::shared_ptr<State> state_;
};
