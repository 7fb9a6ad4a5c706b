// A text that one thread replaces while others read it: a reader always gets
// the old or the new text whole, never a torn one.
#pragma once

#include <atomic>
#include <memory>
#include <string>

class SharedText {
public:
    using Ptr = std::shared_ptr<const std::u16string>;

    explicit SharedText(std::u16string initial = {}) : text_(make(std::move(initial))) {}
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    // Any thread: a copy of the current text.
    std::u16string get() const { return *text_.load(std::memory_order_acquire); }
    // Any thread: the current text without copying it.
    Ptr ptr() const { return text_.load(std::memory_order_acquire); }

    // Allocates: not for the rendering thread.
    void set(std::u16string text) { text_.store(make(std::move(text)), std::memory_order_release); }
    // No allocation when `text` is kept alive elsewhere (a prepared table), so
    // the rendering thread may use this form.
    void set(Ptr text) { text_.store(std::move(text), std::memory_order_release); }

    bool operator==(const std::u16string& other) const { return *ptr() == other; }

private:
    static Ptr make(std::u16string text) {
        return std::make_shared<const std::u16string>(std::move(text));
    }
    std::atomic<Ptr> text_;
};
