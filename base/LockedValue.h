#pragma once
// A value shared between threads behind its own mutex: whole copies in and out, or an edit in
// place under the lock when a read and its write must not be split.
#include <mutex>
#include <utility>

template <class T> class LockedValue {
public:
    LockedValue() = default;
    explicit LockedValue(T value) : value_(std::move(value)) {}

    T Get() const {
        std::lock_guard g(lock_);
        return value_;
    }

    void Set(T value) {
        std::lock_guard g(lock_);
        value_ = std::move(value);
    }

    // Calls edit(value) under the lock and returns what it returns.
    template <class F> decltype(auto) With(F&& edit) {
        std::lock_guard g(lock_);
        return std::forward<F>(edit)(value_);
    }

private:
    mutable std::mutex lock_;
    T value_{};
};
