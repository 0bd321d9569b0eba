/*
 * Wraps `dlopen`, `dlsym` and `dlclose` so that failures come back as sentences, and each handle
 * has one owner that closes it.
 */
#include "base/shared_library.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

namespace base {

Result<SharedLibrary> SharedLibrary::open(std::string_view name) {
    std::string owned(name);
    // RTLD_NODELETE keeps the code mapped after dlclose, so a thread still
    // inside the library while the process exits never runs unmapped code.
    void* handle = ::dlopen(owned.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fail(fmt::format("The library `{}` could not be loaded: {}.", owned,
                                why != nullptr ? why : "the dynamic linker gave no reason"));
    }
    return SharedLibrary(std::move(owned), handle);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is released before the other's is taken over. The other is left
        // with a null handle, which its destructor skips.
        if (handle_ != nullptr) ::dlclose(handle_);
        name_ = std::move(other.name_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

Result<void*> SharedLibrary::address(const char* symbol) const {
    ::dlerror();
    // The error state was cleared just before, so an error seen afterwards belongs to this lookup.
    // A null address counts as missing too.
    void* found = ::dlsym(handle_, symbol);
    if (found == nullptr || ::dlerror() != nullptr)
        return fail(fmt::format("The library `{}` has no function `{}`.", name_, symbol));
    return found;
}

// The binds have all run before this call; the first failure in list order is returned.
Result<void> all_bound(std::initializer_list<Result<void>> binds) {
    for (const Result<void>& bound : binds)
        if (!bound) return bound;
    return {};
}

} // namespace base
