#pragma once
// The run's resource table: the host objects behind the guest's resource
// handles, each under a 32-bit number and checked by type on every use.

#include <cstdint>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace wasm::wasi {

class ResourceTable {
public:
    // Most handles a run may hold at once; a guest that leaks handles in a loop
    // gets an error instead of growing the host without bound.
    static constexpr size_t kMaxEntries = 1'000'000;

    // The new entry's number, or 0 when the table is full.
    template <class T>
    [[nodiscard]] uint32_t push(std::shared_ptr<T> value) {
        if (m_entries.size() >= kMaxEntries)
            return 0;
        while (m_next == 0 || m_entries.contains(m_next))
            ++m_next;
        uint32_t rep = m_next++;
        m_entries.emplace(rep, Entry{std::type_index(typeid(T)), std::move(value)});
        return rep;
    }

    // The entry as T, or null when absent or of another type.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> get(uint32_t rep) const {
        auto it = m_entries.find(rep);
        if (it == m_entries.end() || it->second.type != std::type_index(typeid(T)))
            return nullptr;
        return std::static_pointer_cast<T>(it->second.value);
    }

    // Removes the entry if it is a T; answers whether it was.
    template <class T>
    bool remove(uint32_t rep) {
        auto it = m_entries.find(rep);
        if (it == m_entries.end() || it->second.type != std::type_index(typeid(T)))
            return false;
        m_entries.erase(it);
        return true;
    }

    [[nodiscard]] size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    std::unordered_map<uint32_t, Entry> m_entries;
    uint32_t m_next = 1;
};

} // namespace wasm::wasi
