#pragma once
// Compares a validated component's imports or exports with a WIT world's.

#include "wasm/component/validate.hpp"
#include "wasm/component/wit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace wasm::component::testing {

// Name -> text of every function and type an interface (or instance) offers.
using Members = std::map<std::string, std::string>;

inline Members members_of(const TypeArena& types, TypeId instance) {
    Members m;
    for (const auto& e : types[instance].exports) m[e.name] = types.render(e.type);
    return m;
}

inline Members members_of(const wit::Resolve& r, uint32_t iface) {
    Members m;
    for (const auto& [name, t] : r.interfaces[iface].types) m[name] = r.types.render(t);
    for (const auto& f : r.interfaces[iface].functions) m[f.component_name()] = r.types.render_func(f.type);
    return m;
}

// Checks the component's imports or exports against a world's, name by name and
// type by type. With `subset`, an instance may offer fewer members than its interface
// (the preview-1 adapter imports only what it calls).
inline void expect_same(const ComponentInfo& info, const std::vector<Extern>& externs, const wit::Resolve& r,
                 const std::vector<wit::WorldItem>& items, bool subset) {
    std::map<std::string, const wit::WorldItem*> by_name;
    for (const auto& i : items) by_name[i.name] = &i;
    // A subset may also leave out interfaces the world pulls in only for types it never uses.
    if (!subset) {
        ASSERT_EQ(externs.size(), items.size());
    }
    for (const auto& e : externs) {
        SCOPED_TRACE(e.name);
        auto it = by_name.find(e.name);
        ASSERT_NE(it, by_name.end()) << "the world lacks " << e.name;
        const wit::WorldItem& item = *it->second;
        switch (item.kind) {
        case wit::WorldItem::Kind::Func:
            ASSERT_EQ(e.kind, ExternKind::Func);
            EXPECT_EQ(info.types.render(e.type), r.types.render_func(item.func.type));
            break;
        case wit::WorldItem::Kind::Type:
            ASSERT_EQ(e.kind, ExternKind::Type);
            EXPECT_EQ(info.types.render(e.type), r.types.render(item.type));
            break;
        case wit::WorldItem::Kind::Interface: {
            ASSERT_EQ(e.kind, ExternKind::Instance);
            Members have = members_of(info.types, e.type);
            Members want = members_of(r, item.interface);
            if (!subset) {
                EXPECT_EQ(have.size(), want.size());
            }
            for (const auto& [name, text] : have) {
                ASSERT_TRUE(want.count(name)) << name;
                EXPECT_EQ(text, want[name]) << name;
            }
            break;
        }
        }
    }
}

} // namespace wasm::component::testing
