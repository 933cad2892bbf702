// A value a record carries without knowing its type: shared and read-only,
// replaced whole on assignment. Copying and destroying need no complete type;
// reading does. Unset, it reads as a default-constructed T.
#pragma once

#include <memory>

template <typename T>
class Held {
public:
    Held() = default;
    Held &operator=(const T &value)
    {
        m_value = std::make_shared<const T>(value);
        return *this;
    }
    const T &operator*() const { return m_value ? *m_value : unset(); }
    const T *operator->() const { return &**this; }

private:
    static const T &unset()
    {
        static const T none{};
        return none;
    }
    std::shared_ptr<const T> m_value;
};
