// A text that one thread replaces and others read: a reader sees either the old or the new text,
// never a mixture.
#pragma once

#include <mutex>
#include <string>

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string initial) : text_(std::move(initial)) {}

    void set(std::string text) {
        std::lock_guard<std::mutex> hold(mutex_);
        text_.swap(text);
    }
    std::string get() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};
