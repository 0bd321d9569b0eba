/*
 * Resolves a module's imports by (module, name) in two steps. Definitions gather in one map,
 * whichever way they were added; instantiate_pre looks up and type-checks each import against it
 * and copies the matches into an InstancePre. That object needs only a store to make an instance,
 * so one lookup can serve many instantiations, and later changes to the map don't reach it.
 */
#include "wasm/linker.hpp"

#include "wasm/instance.hpp"

#include <fmt/format.h>

namespace wasm {

Result<void> Linker::insert(std::string_view module, std::string_view name, Definition d) {
    // `d` is passed as an lvalue, so it is still whole when shadowing moves it over the old entry
    // below. Without shadowing a duplicate leaves the first definition in place.
    auto [it, inserted] = m_defs.try_emplace({std::string(module), std::string(name)}, d);
    if (!inserted && m_shadowing) it->second = std::move(d);
    else if (!inserted) return err(fmt::format("import `{}.{}` defined twice", module, name));
    return {};
}

Result<void> Linker::func_new(std::string_view module, std::string_view name, FuncType type, HostFunc fn) {
    // The shared pointer lets the map and every InstancePre copied from it hold one HostFuncDef.
    return insert(module, name, std::make_shared<const HostFuncDef>(HostFuncDef{std::move(type), std::move(fn)}));
}

Result<void> Linker::define(std::string_view module, std::string_view name, Extern value) {
    return insert(module, name, value);
}

Result<void> Linker::define_instance(std::string_view module, Instance instance) {
    for (const Export& e : instance.raw()->module->info.exports)
        WASM_CHECK(define(module, e.name, *instance.get_export(e.name)));
    return {};
}

Result<InstancePre> Linker::instantiate_pre(const Module& module) const {
    if (!module.same_engine(m_engine)) return err("the module was compiled for another engine");
    const ModuleInfo& m = module.info();
    std::vector<Definition> defs;
    defs.reserve(m.imports.size());
    for (const Import& im : m.imports) {
        auto it = m_defs.find(std::make_pair(im.module, im.name));
        if (it == m_defs.end())
            return err(fmt::format("unknown import: `{}.{}` has not been defined", im.module, im.name));
        // Host functions belong to no store yet, so their declared type is compared here; externs
        // go through check_import.
        if (auto* host = std::get_if<std::shared_ptr<const HostFuncDef>>(&it->second)) {
            if (im.kind != ExternKind::Func)
                return err(fmt::format("incompatible import type for `{}`.`{}`: expected a {}, found a function",
                                       im.module, im.name, kind_name(im.kind)));
            const FuncType& want = m.types[im.type_index];
            if ((*host)->type != want)
                return err(fmt::format("incompatible import type for `{}`.`{}`: expected {}, found {}", im.module,
                                       im.name, to_string(want), to_string((*host)->type)));
        } else {
            WASM_CHECK(check_import(m, im, std::get<Extern>(it->second)));
        }
        // Pushed in import order, so defs[i] answers import i.
        defs.push_back(it->second);
    }
    return InstancePre(module, std::move(defs));
}

Result<Instance> Linker::instantiate(Store& store, const Module& module) const {
    auto pre = instantiate_pre(module);
    if (!pre) return std::unexpected(std::move(pre.error()));
    return pre->instantiate(store);
}

Result<Instance> InstancePre::instantiate(Store& store) const {
    std::vector<Extern> externs;
    externs.reserve(m_defs.size());
    for (const Definition& d : m_defs) {
        // A host function is created anew in the store on each call, while an extern is passed on
        // as it is.
        if (auto* host = std::get_if<std::shared_ptr<const HostFuncDef>>(&d)) externs.push_back(store.create_func(*host));
        else externs.push_back(std::get<Extern>(d));
    }
    return wasm::instantiate(store, m_module, externs);
}

} // namespace wasm
