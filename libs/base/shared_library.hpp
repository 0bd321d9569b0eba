#pragma once
// A system library opened when a feature first needs it instead of being
// linked: start-up then does not pay for loading the library and everything it
// depends on when the session never uses the feature.
//
// The library stays mapped until the process ends (closing it is a no-op), so
// function pointers taken from it never dangle, even on threads that outlive
// the holder during exit.

#include "base/error.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class SharedLibrary {
  public:
    // Opens `name` (a file name is searched the way the dynamic linker
    // searches; a path is taken as it stands) and resolves all of its symbols
    // now, so a broken library fails here and not at a later call.
    [[nodiscard]] static Result<SharedLibrary> open(std::string_view name);

    SharedLibrary(SharedLibrary&& other) noexcept
        : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, nullptr)) {}
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // Points `slot` at the function `symbol`. `F` must be the function's own
    // pointer type (decltype(&the_function) from the library's header), the
    // variadic ones included.
    template <class F> [[nodiscard]] Result<void> bind(F& slot, const char* symbol) const {
        auto found = address(symbol);
        if (!found) return std::unexpected(std::move(found).error());
        slot = reinterpret_cast<F>(*found);
        return {};
    }

    [[nodiscard]] const std::string& name() const { return name_; }

  private:
    SharedLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}
    [[nodiscard]] Result<void*> address(const char* symbol) const;

    std::string name_;
    void* handle_ = nullptr;
};

// The first failure among several binds, or success when all of them found
// their function: `all_bound({lib.bind(a, "a"), lib.bind(b, "b")})`.
[[nodiscard]] Result<void> all_bound(std::initializer_list<Result<void>> binds);

} // namespace base
