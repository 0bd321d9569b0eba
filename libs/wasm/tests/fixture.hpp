#pragma once
// Test helper: an engine, a store and a linker, and modules from text
// instantiated in them; a failure is reported to the test and gives an
// empty instance.

#include "wasm/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

namespace wasm::test {

struct Fixture {
    explicit Fixture(Config c = {}) : engine(c), store(engine), linker(engine) {}
    Instance load(const std::string& text) {
        auto m = Module::compile(engine, wat(text));
        EXPECT_TRUE(m.has_value()) << m.error().text();
        if (!m) return {};
        auto i = linker.instantiate(store, *m);
        EXPECT_TRUE(i.has_value()) << i.error().text();
        return i.value_or(Instance());
    }
    Engine engine;
    Store store;
    Linker linker;
};

} // namespace wasm::test
