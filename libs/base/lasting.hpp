#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace base {

// A value that is never destroyed. Meant for function-local statics that a
// thread still ending while the process exits may use after static
// destructors have run: the logger, a loaded library.
template <class T>
class Lasting {
public:
    template <class... Args>
    explicit Lasting(Args&&... args) {
        std::construct_at(get(), std::forward<Args>(args)...);
    }
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    alignas(T) std::byte storage_[sizeof(T)];
};

} // namespace base
