// Bound properties: a member through which a value is read and written,
// either straight in a variable the property points to, or through a getter
// and a setter bound to it.
#pragma once

#include <exception>
#include <functional>
#include <utility>

// Reading: the getter when bound, else the target, else a plain
// std::exception.  Writing: the setter when bound, else the target, else a
// plain std::exception.  Each direction decides for itself.
//
// A property is never copied together with its owner: an owner that is
// copied binds fresh properties to the copy, so copying is disabled here.
template <class T>
class orv_property {
public:
    using getter_type = std::function<T&()>;
    using setter_type = std::function<void(T)>;

    orv_property() = default;
    explicit orv_property(T* target) : target_(target) {}
    orv_property(getter_type getter, setter_type setter)
        : setter_(std::move(setter)), getter_(std::move(getter)) {}
    orv_property(T* target, getter_type getter, setter_type setter)
        : target_(target), setter_(std::move(setter)), getter_(std::move(getter)) {}

    orv_property(const orv_property&) = delete;
    orv_property& operator=(const orv_property&) = delete;

    void bind(T* target) { target_ = target; }
    void bind(getter_type getter, setter_type setter)
    {
        getter_ = std::move(getter);
        setter_ = std::move(setter);
    }

    orv_property& operator=(T value)
    {
        if (setter_) {
            setter_(std::move(value));
        } else if (target_ != nullptr) {
            // `value` is a copy, so assigning the target to itself is harmless.
            *target_ = std::move(value);
        } else {
            throw std::exception();
        }
        return *this;
    }

    T& operator()() const
    {
        if (getter_)
            return getter_();
        if (target_ != nullptr)
            return *target_;
        throw std::exception();
    }

private:
    T* target_ = nullptr;
    setter_type setter_;
    getter_type getter_;
};

template <class T>
class orv_read_only_property {
public:
    using getter_type = std::function<T&()>;

    orv_read_only_property() = default;
    explicit orv_read_only_property(T* target) : target_(target) {}
    explicit orv_read_only_property(getter_type getter) : getter_(std::move(getter)) {}

    orv_read_only_property(const orv_read_only_property&) = delete;
    orv_read_only_property& operator=(const orv_read_only_property&) = delete;

    const T& operator()() const
    {
        if (getter_)
            return getter_();
        if (target_ != nullptr)
            return *target_;
        throw std::exception();
    }

private:
    T* target_ = nullptr;
    getter_type getter_;
};
