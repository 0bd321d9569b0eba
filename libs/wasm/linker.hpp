#pragma once
// Names imports: host functions under (module, name) with the type the
// caller declares, and externs of instances already made in a store.

#include "wasm/store.hpp"

#include <map>
#include <string>
#include <utility>
#include <variant>

namespace wasm {

class Linker;

// A module with its imports resolved; instantiates without any lookup.
class InstancePre {
public:
    [[nodiscard]] Result<Instance> instantiate(Store& store) const;
    [[nodiscard]] const Module& module() const { return m_module; }

private:
    friend class Linker;
    using Definition = std::variant<std::shared_ptr<const HostFuncDef>, Extern>;
    InstancePre(Module module, std::vector<Definition> defs) : m_module(std::move(module)), m_defs(std::move(defs)) {}
    Module m_module;
    std::vector<Definition> m_defs;
};

class Linker {
public:
    explicit Linker(Engine engine) : m_engine(std::move(engine)) {}

    // A host function; defining a (module, name) twice is an error.
    [[nodiscard]] Result<void> func_new(std::string_view module, std::string_view name, FuncType type, HostFunc fn);
    // An extern of some store (functions, memories, tables, globals).
    [[nodiscard]] Result<void> define(std::string_view module, std::string_view name, Extern value);
    // Every export of `instance` under `module`.
    [[nodiscard]] Result<void> define_instance(std::string_view module, Instance instance);

    [[nodiscard]] Result<InstancePre> instantiate_pre(const Module& module) const;
    [[nodiscard]] Result<Instance> instantiate(Store& store, const Module& module) const;
    [[nodiscard]] const Engine& engine() const { return m_engine; }
    // Later definitions replace earlier ones instead of failing.
    void allow_shadowing(bool allow) { m_shadowing = allow; }

private:
    using Definition = InstancePre::Definition;
    Result<void> insert(std::string_view module, std::string_view name, Definition d);
    Engine m_engine;
    std::map<std::pair<std::string, std::string>, Definition, std::less<>> m_defs;
    bool m_shadowing = false;
};

} // namespace wasm
