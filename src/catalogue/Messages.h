// The modal messages of the settings and banks code ("ERROR :Cannot save
// users", the welcome text). The core cannot open a window, so it hands each
// message to a sink: the main window installs one that shows a modal box;
// tests install RecordingMessages. With no sink, the text goes to standard
// error so that nothing is lost before the window exists.
#pragma once

#include "catalogue/Utf.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Interface thread: shows the text and returns when the user closed it.
    virtual void ShowMessage(std::u16string_view text) = 0;
};

namespace messages_detail {
inline MessageSink* sink = nullptr;
}

// Interface thread. Pass nullptr to go back to standard error.
inline void SetMessageSink(MessageSink* sink) {
    messages_detail::sink = sink;
}
inline MessageSink* GetMessageSink() {
    return messages_detail::sink;
}

// Interface thread.
inline void ShowMessage(std::u16string_view text) {
    if (messages_detail::sink != nullptr) {
        messages_detail::sink->ShowMessage(text);
        return;
    }
    const std::string line = ToUtf8(text) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Keeps every message shown, in order (tests; anything that wants to show the
// messages later).
class RecordingMessages : public MessageSink {
public:
    void ShowMessage(std::u16string_view text) override { shown.emplace_back(text); }
    std::vector<std::u16string> shown;
};

// Installs a sink for the lifetime of a scope and puts the previous one back.
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(MessageSink* sink) : previous_(GetMessageSink()) {
        SetMessageSink(sink);
    }
    ~ScopedMessageSink() { SetMessageSink(previous_); }
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink* previous_;
};
