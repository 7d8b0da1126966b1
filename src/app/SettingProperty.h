#pragma once

#include <functional>
#include <utility>

namespace tz::app {

// One published value of the central state: it clamps what it is given once,
// and only when the clamped value differs from the one it holds does it hold
// it, store it and notify, in that order. What it stores and what it publishes
// are the same value.
template <typename T>
class SettingProperty final {
public:
    using Clamp = std::function<T(T)>;
    using Store = std::function<void(const T&)>;
    using Notify = std::function<void()>;

    // `start` is clamped too but never stored: the value read at launch stays as it is on disk.
    SettingProperty(T start, Store store, Notify notify, Clamp clamp = {})
        : clamp_(std::move(clamp)), store_(std::move(store)), notify_(std::move(notify)), value_(clamped(std::move(start))) {}
    SettingProperty(const SettingProperty&) = delete;
    SettingProperty& operator=(const SettingProperty&) = delete;

    const T& value() const { return value_; }
    operator const T&() const { return value_; }

    // Returns whether the value changed.
    bool assign(T value) {
        value = clamped(std::move(value));
        if (value == value_) return false;
        value_ = std::move(value);
        if (store_) store_(value_);
        if (notify_) notify_();
        return true;
    }

private:
    T clamped(T value) const { return clamp_ ? clamp_(std::move(value)) : std::move(value); }

    Clamp clamp_;
    Store store_;
    Notify notify_;
    T value_;
};

}  // namespace tz::app
