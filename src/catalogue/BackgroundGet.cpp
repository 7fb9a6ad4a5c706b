/*
 * Runs HttpGet on a detached thread and hands its reply back through a State that this object and
 * the thread share. The thread stores the reply and sets done under the mutex, Ready reads done
 * under the same mutex, and Take moves the reply out.
 */
#include "catalogue/BackgroundGet.h"

#include "catalogue/Http.h"

#include <mutex>
#include <thread>

struct BackgroundGet::State {
    mutable std::mutex mutex;
    bool done = false;
    std::u16string reply;
};

void BackgroundGet::Start(std::u16string_view url) {
    if (state_) return;
    auto state = std::make_shared<State>();
    try {
        std::thread([state, address = std::u16string(url)] {
            std::u16string reply = HttpGet(address);
            std::lock_guard lock(state->mutex);
            state->reply = std::move(reply);
            state->done = true;
        }).detach();
    } catch (...) {
        // No thread to be had: the fetch fails as a broken connection does.
        state->reply = u"-2";
        state->done = true;
    }
    state_ = std::move(state);
}

bool BackgroundGet::Ready() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

std::u16string BackgroundGet::Take() {
    if (!Ready()) return {};
    std::u16string reply;
    {
        std::lock_guard lock(state_->mutex);
        reply = std::move(state_->reply);
    }
    // Clearing state_ makes Pending false, so the next Start begins a fresh fetch. The thread has
    // finished by now, since done was set.
    state_.reset();
    return reply;
}
