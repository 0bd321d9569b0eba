#pragma once
// A list that is built once and then only read, shared by every copy: a view
// handed from thread to thread every round copies a pointer, not the items.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace tallowin::agents {

template <class T>
class SharedList {
public:
    SharedList() = default;
    SharedList(std::vector<T> items) // NOLINT: a list converts as its vector does
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

    [[nodiscard]] const std::vector<T>& items() const { return items_ ? *items_ : empty_(); }
    operator const std::vector<T>&() const { return items(); } // NOLINT: read where a vector is read

    [[nodiscard]] auto begin() const { return items().begin(); }
    [[nodiscard]] auto end() const { return items().end(); }
    [[nodiscard]] std::size_t size() const { return items().size(); }
    [[nodiscard]] bool empty() const { return items().empty(); }
    [[nodiscard]] const T& operator[](std::size_t i) const { return items()[i]; }
    [[nodiscard]] const T& front() const { return items().front(); }
    [[nodiscard]] const T& back() const { return items().back(); }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.items_ == b.items_ || a.items() == b.items();
    }

private:
    static const std::vector<T>& empty_() {
        static const std::vector<T> none;
        return none;
    }
    std::shared_ptr<const std::vector<T>> items_;
};

} // namespace tallowin::agents
