#pragma once

#include <mutex>
#include <string>
#include <utility>

// A text that a deployment sets (for instance from the engine's settings)
// before it builds messages; it reads as a std::string wherever one is
// expected.  Safe to read and set from any thread.
class deployment_text {
public:
    explicit deployment_text(std::string value) : value_(std::move(value)) {}
    deployment_text(const deployment_text&) = delete;
    deployment_text& operator=(const deployment_text&) = delete;

    std::string get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void set(std::string value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }
    operator std::string() const { return get(); }

private:
    mutable std::mutex mutex_;
    std::string value_;
};
