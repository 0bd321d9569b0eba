/*
 * Turns a WIT world and a core module into a component that embeds the module and adapts its
 * imports and exports to the world. build_component runs an Encoder in a fixed order: declare the
 * imports, check the core module's imports against them, instantiate the module, then lift its
 * exports. These steps append through one Builder, whose counters hand out the indices that later
 * definitions refer to, so a definition must be appended before its first use. TypeScope maps WIT
 * type ids to such indices, once for the component and separately inside each imported interface's
 * instance type. Imports that need the module's memory are first linked to a generated shim
 * module, and a second generated module connects them once that memory exists. encode_component
 * adds writing to bytes and validation.
 */
#include "wasm/component/encode.hpp"

#include "wasm/component/limits.hpp"
#include "wasm/component/validate.hpp"
#include "wasm/component/write.hpp"
#include "wasm/config.hpp"
#include "wasm/decode.hpp"
#include "wasm/validate.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>

namespace wasm::component {

namespace {

using wit::Resolve;

// Appends definitions to a component's sections, merging runs of one kind, and
// keeps the count of every index space.
struct Builder {
    Component c;
    // Each counter is the next free index of its space. Anything pushed into the sections without
    // going through these methods would leave the counters behind, and later references would
    // point at the wrong item.
    uint32_t types = 0, funcs = 0, instances = 0, core_funcs = 0, core_instances = 0, core_modules = 0,
             core_memories = 0, core_types = 0;

    // Sections stay in append order, since a definition may only refer to earlier ones; two types,
    // an alias and a type therefore give three sections. A core module section holds a single
    // module's bytes, so it is never merged. The reference is good only until the next section is
    // added, as the vector may reallocate.
    Section& section(SectionId id) {
        if (c.sections.empty() || c.sections.back().id != id || id == SectionId::CoreModule) {
            Section s;
            s.id = id;
            c.sections.push_back(std::move(s));
        }
        return c.sections.back();
    }
    uint32_t type(TypeAst t) {
        section(SectionId::Type).types.push_back(std::move(t));
        return types++;
    }
    // The alias takes its index in the space of what it names. The component sorts are tested
    // first; the core sort is consulted only when none of them matched, so for those its value is
    // just filler.
    uint32_t alias(AliasDef a) {
        section(SectionId::Alias).aliases.push_back(a);
        if (a.sort == Sort::Type) return types++;
        if (a.sort == Sort::Func) return funcs++;
        if (a.sort == Sort::Instance) return instances++;
        if (a.core == CoreSort::Func) return core_funcs++;
        if (a.core == CoreSort::Memory) return core_memories++;
        return 0;
    }
    uint32_t import(ImportDef d) {
        // Read the kind before the description is moved into the section.
        ExternKind k = d.desc.kind;
        section(SectionId::Import).imports.push_back(std::move(d));
        if (k == ExternKind::Instance) return instances++;
        if (k == ExternKind::Func) return funcs++;
        return types++;
    }
    uint32_t canon(CanonDef d) {
        // Lifting yields a component function; the other canonical definitions yield core
        // functions, which are numbered separately.
        bool lift = d.op == canon_op::kLift;
        section(SectionId::Canon).canons.push_back(std::move(d));
        return lift ? funcs++ : core_funcs++;
    }
    uint32_t core_instance(CoreInstanceDef d) {
        section(SectionId::CoreInstance).core_instances.push_back(std::move(d));
        return core_instances++;
    }
    uint32_t core_module(std::vector<uint8_t> bytes) {
        section(SectionId::CoreModule).bytes = std::move(bytes);
        return core_modules++;
    }
    uint32_t instance(InstanceDef d) {
        section(SectionId::Instance).instances.push_back(std::move(d));
        return instances++;
    }
    // An export defines a new item of its sort, so it takes the next index.
    uint32_t export_(ExportDef d) {
        Sort sort = d.item.sort;
        section(SectionId::Export).exports.push_back(std::move(d));
        if (sort == Sort::Func) return funcs++;
        if (sort == Sort::Instance) return instances++;
        if (sort == Sort::Type) return types++;
        return 0;
    }
};

ValRef prim_ref(Prim p) { return ValRef{true, p, 0}; }
// Prim::Bool only fills the slot: is_prim is false, so the index is what counts.
ValRef index_ref(uint32_t i) { return ValRef{false, Prim::Bool, i}; }

// Encodes WIT types into one scope (the component, or an instance type's
// declarations), defining anonymous types on first use.
struct TypeScope {
    const Resolve& r;
    // Names win over anonymous definitions in ref(), so a signature refers to the exported or
    // imported name of a type and not to a structural copy.
    std::map<TypeId, uint32_t> named; // named types and resources -> index in this scope
    std::map<TypeId, uint32_t> anon;
    // Appends a definition to this scope and returns its index. This hook is what lets the same
    // code write either to the component's type section or to an instance type's declarations.
    std::function<uint32_t(TypeAst)> define;

    // Primitives are written inline and need no index. Other types are looked up, then defined on
    // demand. The recursion through structure() defines the parts before the whole: for a list of
    // an unseen tuple, the tuple takes index n and the list n + 1.
    Result<ValRef> ref(TypeId id) {
        const TypeDef& d = r.types[id];
        if (d.kind == Kind::Prim) return prim_ref(d.prim);
        if (auto it = named.find(id); it != named.end()) return index_ref(it->second);
        if (auto it = anon.find(id); it != anon.end()) return index_ref(it->second);
        // Types with an owner, and resources, have an identity of their own, so a missing one is
        // an error; defining it here would create a second, unrelated type.
        if (r.type_owner.count(id) || d.kind == Kind::Resource)
            return err(fmt::format("the type `{}` is used where its interface is not available", d.name));
        auto t = structure(id);
        if (!t) return std::unexpected(t.error());
        uint32_t idx = define(std::move(*t));
        // Recorded only after define() has returned the index, so later uses of the same id share
        // this one definition.
        anon[id] = idx;
        return index_ref(idx);
    }

    // The definition of a type, its parts referred to in this scope.
    Result<TypeAst> structure(TypeId id) {
        const TypeDef& d = r.types[id];
        TypeAst t;
        t.kind = d.kind;
        auto opt = [&](const std::optional<TypeId>& x) -> Result<std::optional<ValRef>> {
            if (!x) return std::optional<ValRef>{};
            auto v = ref(*x);
            if (!v) return std::unexpected(v.error());
            return std::optional<ValRef>(*v);
        };
        switch (d.kind) {
        case Kind::Prim: t.prim = d.prim; return t;
        case Kind::Own:
        case Kind::Borrow: {
            // A handle must point at a resource that already has an index here; unlike other
            // parts, a resource can't be defined on demand.
            auto it = named.find(*d.a);
            if (it == named.end()) return err(fmt::format("the resource `{}` is not available here", r.types[*d.a].name));
            t.a = index_ref(it->second);
            return t;
        }
        default: break;
        }
        // Cases carry the named parts of a type, a function's parameters among them. A case
        // without a type keeps an empty optional.
        for (const auto& c : d.cases) {
            auto v = opt(c.type);
            if (!v) return std::unexpected(v.error());
            t.fields.push_back({c.name, *v});
        }
        auto a = opt(d.a);
        if (!a) return std::unexpected(a.error());
        auto b = opt(d.b);
        if (!b) return std::unexpected(b.error());
        t.a = *a, t.b = *b;
        t.length = d.length;
        t.async = d.async;
        return t;
    }
};

std::vector<uint8_t> core_preamble() { return {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}; }

// Writes the types one to one, without merging equal ones. Both generated modules depend on this:
// function i has type index i. The ValType values go out as raw bytes, so they must match the
// binary encoding.
void func_types_section(ByteWriter& m, const std::vector<FuncType>& types) {
    ByteWriter s;
    s.u32(types.size());
    for (const auto& t : types) {
        s.byte(0x60);
        s.u32(t.params.size());
        for (auto v : t.params) s.byte(uint8_t(v));
        s.u32(t.results.size());
        for (auto v : t.results) s.byte(uint8_t(v));
    }
    m.section(1, s.out);
}

// A module whose function i calls entry i of its exported table: the
// placeholders the main module links against before its memory exists.
std::vector<uint8_t> shim_module(const std::vector<FuncType>& types) {
    ByteWriter m;
    m.bytes(core_preamble());
    func_types_section(m, types);
    ByteWriter f;
    f.u32(types.size());
    for (uint32_t i = 0; i < types.size(); ++i) f.u32(i);
    m.section(3, f.out);
    ByteWriter t;
    t.u32(1);
    t.byte(0x70);
    // The limits carry both a minimum and a maximum, each equal to the number of functions, so the
    // table has exactly one slot per placeholder.
    t.byte(0x01);
    t.u32(types.size());
    t.u32(types.size());
    m.section(4, t.out);
    ByteWriter e;
    e.u32(types.size() + 1);
    for (uint32_t i = 0; i < types.size(); ++i) {
        e.name(std::to_string(i));
        e.byte(0x00);
        e.u32(i);
    }
    e.name("$imports");
    e.byte(0x01);
    e.u32(0);
    m.section(7, e.out);
    ByteWriter code;
    code.u32(types.size());
    for (uint32_t i = 0; i < types.size(); ++i) {
        ByteWriter body;
        body.u32(0); // no locals
        // Push the parameters back in order, so that the indirect call receives them unchanged and
        // its results become the function's own.
        for (uint32_t p = 0; p < types[i].params.size(); ++p) {
            body.byte(0x20);
            body.u32(p);
        }
        body.byte(0x41);
        // The constant is read as a signed LEB128 number, so an unsigned writer would fail from 64
        // on: its single byte 0x40 would read as -64, while the signed form is 0xC0 0x00.
        body.s33(int64_t(i));
        body.byte(0x11);
        // The call's type index, equal to the function's number; the zero after it selects the
        // only table.
        body.u32(i);
        body.byte(0x00);
        body.byte(0x0B);
        // A body is prefixed with its byte length, which is why it is built in a writer of its own
        // first.
        code.u32(body.out.size());
        code.bytes(body.out);
    }
    m.section(10, code.out);
    return std::move(m.out);
}

// A module that fills the shim's table with the real lowered functions.
std::vector<uint8_t> fixup_module(const std::vector<FuncType>& types) {
    ByteWriter m;
    m.bytes(core_preamble());
    func_types_section(m, types);
    ByteWriter imp;
    imp.u32(types.size() + 1);
    for (uint32_t i = 0; i < types.size(); ++i) {
        imp.name("actual");
        imp.name(std::to_string(i));
        imp.byte(0x00);
        imp.u32(i);
    }
    imp.name("shim");
    imp.name("$imports");
    imp.byte(0x01);
    imp.byte(0x70);
    imp.byte(0x01);
    imp.u32(types.size());
    imp.u32(types.size());
    m.section(2, imp.out);
    ByteWriter el;
    el.u32(1);
    // An active segment at offset 0 of the imported table, so function i lands in slot i, where
    // placeholder i looks for it.
    el.byte(0x00);
    el.byte(0x41);
    el.byte(0x00);
    el.byte(0x0B);
    el.u32(types.size());
    for (uint32_t i = 0; i < types.size(); ++i) el.u32(i);
    m.section(9, el.out);
    return std::move(m.out);
}

class Encoder {
public:
    // The define hook captures this, so an Encoder must stay where it was built and not be copied
    // or moved. The resolve and the world are held by reference and must outlive it.
    Encoder(const Resolve& r, const wit::World& w) : r_(r), w_(w), top_{r, {}, {}, {}} {
        top_.define = [this](TypeAst t) { return b_.type(std::move(t)); };
    }

    // Good for one call per Encoder, as the finished component is moved out of the builder at the
    // end.
    Result<Component> run(std::span<const uint8_t> core) {
        auto info = wasm::decode_module(core);
        if (!info) return err(fmt::format("the core module is malformed: {}", info.error().text()));
        if (auto ok = wasm::validate_module(*info, Config{}); !ok)
            return err(fmt::format("the core module is invalid: {}", ok.error().text()));
        // Points into a local, so module_ is valid only while run() is active.
        module_ = &*info;

        // The order matters: imports() fills the tables that check_core_imports() reads,
        // instantiate_main() looks names up without checking again, and exports() needs the main
        // instance and its memory.
        WASM_CHECK(imports());
        WASM_CHECK(check_core_imports());
        WASM_CHECK(instantiate_main(core));
        WASM_CHECK(exports());
        return std::move(b_.c);
    }

private:
    // --- imports -----------------------------------------------------------------------

    Result<void> imports() {
        for (const auto& item : w_.imports) {
            switch (item.kind) {
            case wit::WorldItem::Kind::Interface: WASM_CHECK(import_interface(item)); break;
            case wit::WorldItem::Kind::Type: {
                auto v = world_type(item.type);
                if (!v) return std::unexpected(v.error());
                // A type import is bounded by a type index, and a primitive has none of its own,
                // so it gets a definition first.
                uint32_t eq = v->is_prim ? b_.type(TypeAst{.kind = Kind::Prim, .prim = v->prim}) : v->index;
                ImportDef d;
                d.name.name = item.name;
                d.desc.kind = ExternKind::Type;
                d.desc.index = eq;
                // Later signatures refer to the imported name, not to the definition it was
                // bounded by.
                top_.named[item.type] = b_.import(std::move(d));
                break;
            }
            case wit::WorldItem::Kind::Func: {
                auto ft = func_type(top_, item.func.type);
                if (!ft) return std::unexpected(ft.error());
                ImportDef d;
                d.name.name = item.name;
                d.desc.kind = ExternKind::Func;
                d.desc.index = *ft;
                uint32_t f = b_.import(std::move(d));
                // Functions imported directly by the world are expected under the core module name
                // `$root`; those of an interface use the interface's name.
                lowerable_["$root"][item.name] = {f, item.func.type};
                break;
            }
            }
        }
        return {};
    }

    // A type item of the world: defined by the world itself, or brought in by `use`.
    Result<ValRef> world_type(TypeId id) {
        // Types that are primitive, already named or without an owner go through ref(). So do
        // those whose owner entry has its first member set, and these fail there unless already
        // named. What remains is defined afresh.
        const TypeDef& d = r_.types[id];
        auto owner = r_.type_owner.find(id);
        if (d.kind == Kind::Prim || top_.named.count(id) || owner == r_.type_owner.end() || owner->second.first)
            return top_.ref(id);
        if (d.kind == Kind::Resource)
            return err(fmt::format("the world defines the resource `{}`; resources must come from an interface", d.name));
        auto t = top_.structure(id);
        if (!t) return std::unexpected(t.error());
        return index_ref(b_.type(std::move(*t)));
    }

    // Defines a new function type on each call, even for a repeated id; only its parts are shared
    // through the scope.
    Result<uint32_t> func_type(TypeScope& s, TypeId f) {
        auto t = s.structure(f);
        if (!t) return std::unexpected(t.error());
        return s.define(std::move(*t));
    }

    Result<void> import_interface(const wit::WorldItem& item) {
        const wit::Interface& iface = r_.interfaces[item.interface];
        TypeAst inst;
        inst.kind = Kind::Instance;
        // Next type index inside the instance type, whose numbering starts at 0 and is independent
        // of the component's. Type definitions, aliases and type exports advance it; function
        // exports don't, because they belong to another index space.
        uint32_t local = 0;
        TypeScope s{r_, {}, {}, {}};
        // These hooks write into `inst`, so no type may be defined through this scope once `inst`
        // has been moved into the builder.
        s.define = [&](TypeAst t) {
            Decl d;
            d.kind = Decl::Kind::Type;
            d.type.push_back(std::move(t));
            inst.decls.push_back(std::move(d));
            return local++;
        };
        auto export_type = [&](const std::string& name, ExternDesc desc) {
            Decl d;
            d.kind = Decl::Kind::Export;
            d.name.name = name;
            d.desc = desc;
            inst.decls.push_back(std::move(d));
            return local++;
        };
        for (const auto& [name, tid] : iface.types) {
            if (auto u = iface.used.find(name); u != iface.used.end()) {
                // A used type must already have an index at the top level, so the interface that
                // provides it has to come earlier among the world's imports.
                auto it = top_.named.find(tid);
                if (it == top_.named.end())
                    return err(fmt::format("`{}` uses `{}` from `{}`, which the world does not import", item.name, name,
                                           r_.interface_name(u->second.first)));
                Decl d;
                d.kind = Decl::Kind::Alias;
                // The 1 means one scope outwards, from the instance type to the component, so the
                // index is a top-level one.
                d.alias = AliasDef{Sort::Type, CoreSort::Func, AliasDef::Target::Outer, 1, {}, it->second};
                inst.decls.push_back(std::move(d));
                uint32_t a = local++;
                // Signatures use the exported index. If the alias takes 0, the export takes 1 and
                // the type is recorded as 1.
                s.named[tid] = export_type(name, ExternDesc{ExternKind::Type, a, false, {}});
                continue;
            }
            const TypeDef& def = r_.types[tid];
            if (def.kind == Kind::Resource) {
                // A resource gets no definition of its own: the export declaration introduces it
                // and takes the index, and the 0 is filler.
                s.named[tid] = export_type(name, ExternDesc{ExternKind::Type, 0, true, {}});
                continue;
            }
            uint32_t v;
            if (def.kind == Kind::Prim) {
                v = s.define(TypeAst{.kind = Kind::Prim, .prim = def.prim});
            } else if (auto it = s.named.find(tid); it != s.named.end()) {
                v = it->second; // a second name for the same type
            } else {
                auto t = s.structure(tid);
                if (!t) return std::unexpected(t.error());
                v = s.define(std::move(*t));
            }
            uint32_t e = export_type(name, ExternDesc{ExternKind::Type, v, false, {}});
            // With two names for one type, the first export stays the one that signatures refer
            // to.
            if (!s.named.count(tid)) s.named[tid] = e;
        }
        std::vector<std::pair<std::string, TypeId>> funcs;
        for (const auto& f : iface.functions) {
            auto ft = func_type(s, f.type);
            if (!ft) return std::unexpected(ft.error());
            Decl d;
            d.kind = Decl::Kind::Export;
            d.name.name = f.component_name();
            d.desc = ExternDesc{ExternKind::Func, *ft, false, {}};
            inst.decls.push_back(std::move(d));
            // Kept aside because these functions can be registered only when the instance has its
            // index.
            funcs.emplace_back(f.component_name(), f.type);
        }
        uint32_t ty = b_.type(std::move(inst));
        ImportDef d;
        d.name.name = item.name;
        d.desc.kind = ExternKind::Instance;
        d.desc.index = ty;
        uint32_t instance = b_.import(std::move(d));
        // Every type of the interface becomes reachable at the top level for later signatures.
        for (const auto& [name, tid] : iface.types) {
            // A used type keeps the index it got from the interface that defines it. Aliasing it
            // again here would needlessly redirect later signatures to this instance.
            if (top_.named.count(tid) && iface.used.count(name)) continue;
            top_.named[tid] = b_.alias(AliasDef{Sort::Type, CoreSort::Func, AliasDef::Target::Export, instance, name, 0});
        }
        // The first member holds the instance's index here, not a function's; component_func()
        // makes the alias when a core import asks for it. Resources defined here also gain a drop
        // function: a resource `r` is offered as `[resource-drop]r` under the same module name,
        // while resources brought in by `use` are offered only by their own interface.
        auto& table = lowerable_[item.name];
        for (const auto& [name, ft] : funcs) table[name] = {instance, ft, true};
        for (const auto& [name, tid] : iface.types)
            if (r_.types[tid].kind == Kind::Resource && !iface.used.count(name)) droppable_[item.name]["[resource-drop]" + name] = tid;
        return {};
    }

    // --- the main module's imports -------------------------------------------------------

    struct Lowerable {
        uint32_t func = 0; // component function, or the instance holding it
        TypeId type = 0;
        bool in_instance = false;
    };

    struct CoreImport {
        std::string module, name;
        uint32_t core_func = 0;
    };

    // Walks what the core module imports, not what the world offers, so unused world imports are
    // accepted. Passing here is what lets instantiate_main() call at() on the tables.
    Result<void> check_core_imports() {
        for (const auto& imp : module_->imports) {
            if (imp.kind != wasm::ExternKind::Func)
                return err(fmt::format("the core module imports the {} `{}`.`{}`; only functions can come from the world",
                                       kind_name(imp.kind), imp.module, imp.name));
            const FuncType& have = module_->types[imp.type_index];
            if (auto d = droppable_.find(imp.module); d != droppable_.end() && d->second.count(imp.name)) {
                if (!(have == FuncType{{ValType::I32}, {}}))
                    return err(fmt::format("the core module imports `{}`.`{}` with type {}, but it needs (i32) -> ()", imp.module,
                                           imp.name, to_string(have)));
                continue;
            }
            auto m = lowerable_.find(imp.module);
            if (m == lowerable_.end() || !m->second.count(imp.name))
                return err(fmt::format("the core module imports `{}`.`{}`, which the world `{}` does not provide", imp.module,
                                       imp.name, w_.name));
            const Lowerable& l = m->second.at(imp.name);
            // The comparison is exact. It also guarantees that a shim placeholder, built from the
            // module's declared type, matches the lowered function later put in its slot.
            FuncType want = flatten_func(r_.types, l.type, FlattenFor::Lower);
            if (!(have == want))
                return err(fmt::format("the core module imports `{}`.`{}` with type {}, but the world's function needs {}",
                                       imp.module, imp.name, to_string(have), to_string(want)));
        }
        return {};
    }

    // Matches name and kind together, so a global called `memory` doesn't count as the memory. The
    // index is in the space of that kind.
    std::optional<uint32_t> core_export(std::string_view name, wasm::ExternKind kind) const {
        for (const auto& e : module_->exports)
            if (e.name == name && e.kind == kind) return e.index;
        return std::nullopt;
    }

    // How many core values a function's parameters and its result flatten to.
    std::pair<size_t, size_t> flat_counts(TypeId ft) const {
        std::vector<ValType> params, results;
        for (const auto& p : r_.types[ft].cases) flatten_value(r_.types, *p.type, params);
        if (r_.types[ft].a) flatten_value(r_.types, *r_.types[ft].a, results);
        return {params.size(), results.size()};
    }

    // Strings and lists live in memory, and so do values beyond the flat limits
    // (a result of more than one value is written through a pointer).
    bool lower_needs_memory(TypeId ft) const {
        auto [params, results] = flat_counts(ft);
        return needs_memory(r_.types, ft) || params > limits::kMaxFlatParams || results > 1;
    }

    // Instances are created in dependency order: shim, import bundles, main module, then the fixup
    // that closes the cycle. Without deferred imports only the bundles and the main module are
    // emitted.
    Result<void> instantiate_main(std::span<const uint8_t> core) {
        // Lowered imports that pass strings or lists need the main module's memory,
        // which exists only once it is instantiated: they go through a table.
        std::vector<FuncType> deferred_types;
        std::vector<const wasm::Import*> deferred;
        std::map<std::string, std::vector<CoreInlineExport>> args;
        uint32_t shim_instance = 0;
        // Placeholders are numbered in import order. The loop further down meets the same imports
        // in the same order, so its counter picks the matching shim export: if the first and third
        // imports are deferred, they get "0" and "1".
        for (const auto& imp : module_->imports) {
            auto m = lowerable_.find(imp.module);
            if (m != lowerable_.end() && m->second.count(imp.name) && lower_needs_memory(m->second.at(imp.name).type)) {
                deferred.push_back(&imp);
                deferred_types.push_back(module_->types[imp.type_index]);
            }
        }
        if (!deferred.empty()) {
            b_.core_module(shim_module(deferred_types));
            shim_instance = b_.core_instance(CoreInstanceDef{true, b_.core_modules - 1, {}, {}});
        }
        uint32_t next_deferred = 0;
        for (const auto& imp : module_->imports) {
            uint32_t f;
            if (auto d = droppable_.find(imp.module); d != droppable_.end() && d->second.count(imp.name)) {
                CanonDef c;
                c.op = canon_op::kResourceDrop;
                // The resource's top-level index was recorded when its interface was imported.
                c.type = top_.named.at(d->second.at(imp.name));
                f = b_.canon(std::move(c));
            } else {
                const Lowerable& l = lowerable_.at(imp.module).at(imp.name);
                if (lower_needs_memory(l.type)) {
                    f = b_.alias(AliasDef{Sort::Core, CoreSort::Func, AliasDef::Target::CoreExport, shim_instance,
                                          std::to_string(next_deferred++), 0});
                } else {
                    // No options are needed, since this function touches no memory; it can be
                    // lowered before the main module exists.
                    CanonDef c;
                    c.op = canon_op::kLower;
                    c.func = component_func(l, imp.name);
                    f = b_.canon(std::move(c));
                }
            }
            args[imp.module].push_back({imp.name, CoreSort::Func, f});
        }
        std::vector<std::pair<std::string, uint32_t>> with;
        // Instantiation arguments are given per module name, so the functions are bundled into one
        // inline instance for each name.
        for (auto& [module, exports] : args) with.emplace_back(module, b_.core_instance(CoreInstanceDef{false, 0, {}, exports}));
        uint32_t main_module = b_.core_module(std::vector<uint8_t>(core.begin(), core.end()));
        main_ = b_.core_instance(CoreInstanceDef{true, main_module, with, {}});

        // Both exports are optional at this point. Their absence becomes an error only where a
        // function needs them.
        if (core_export("memory", wasm::ExternKind::Memory))
            memory_ = b_.alias(AliasDef{Sort::Core, CoreSort::Memory, AliasDef::Target::CoreExport, main_, "memory", 0});
        if (core_export("cabi_realloc", wasm::ExternKind::Func))
            realloc_ = b_.alias(AliasDef{Sort::Core, CoreSort::Func, AliasDef::Target::CoreExport, main_, "cabi_realloc", 0});

        if (!deferred.empty()) {
            if (!memory_) return err("the core module passes strings or lists to the world but exports no `memory`");
            std::vector<CoreInlineExport> actual;
            for (size_t i = 0; i < deferred.size(); ++i) {
                const Lowerable& l = lowerable_.at(deferred[i]->module).at(deferred[i]->name);
                const TypeDef& ft = r_.types[l.type];
                // A string or list result has to be allocated in the core module's memory by the
                // caller of `cabi_realloc`. A result that merely has several flat values needs
                // none, because the core module passes in the pointer to write to.
                if (ft.a && needs_memory(r_.types, *ft.a) && !realloc_)
                    return err(fmt::format("`{}`.`{}` returns strings or lists, so the core module must export `cabi_realloc`",
                                           deferred[i]->module, deferred[i]->name));
                CanonDef c;
                c.op = canon_op::kLower;
                c.func = component_func(l, deferred[i]->name);
                c.opts = {{CanonOptCode::Memory, *memory_}};
                if (ft.a && needs_memory(r_.types, *ft.a)) c.opts.push_back({CanonOptCode::Realloc, *realloc_});
                c.opts.push_back({CanonOptCode::Utf8, 0});
                // The name is the deferred position, which is the field name fixup_module imports
                // from "actual" and the table slot it fills.
                actual.push_back({std::to_string(i), CoreSort::Func, b_.canon(std::move(c))});
            }
            uint32_t actual_instance = b_.core_instance(CoreInstanceDef{false, 0, {}, actual});
            uint32_t fixup = b_.core_module(fixup_module(deferred_types));
            // Creating this instance fills the table. Until then its slots are null and a call
            // through a placeholder traps, so it must follow the lowering of the deferred
            // functions.
            b_.core_instance(CoreInstanceDef{true, fixup, {{"actual", actual_instance}, {"shim", shim_instance}}, {}});
        }
        return {};
    }

    // Returns a component function index. Functions inside an instance need an alias first; it is
    // cached by instance and name, so importing one function twice adds a single alias.
    uint32_t component_func(const Lowerable& l, const std::string& name) {
        if (!l.in_instance) return l.func;
        auto key = std::make_pair(l.func, name);
        if (auto it = aliased_funcs_.find(key); it != aliased_funcs_.end()) return it->second;
        uint32_t f = b_.alias(AliasDef{Sort::Func, CoreSort::Func, AliasDef::Target::Export, l.func, name, 0});
        aliased_funcs_[key] = f;
        return f;
    }

    // --- exports -------------------------------------------------------------------------------

    Result<uint32_t> lift(const std::string& core_name, TypeId ft, TypeScope& s) {
        auto index = core_export(core_name, wasm::ExternKind::Func);
        if (!index) return err(fmt::format("the core module does not export `{}`, which the world `{}` exports", core_name, w_.name));
        FuncType want = flatten_func(r_.types, ft, FlattenFor::Lift);
        const FuncType& have = module_->func_type(*index);
        if (!(have == want))
            return err(fmt::format("the core module exports `{}` with type {}, but the world's function needs {}", core_name,
                                   to_string(have), to_string(want)));
        uint32_t core_func = b_.alias(AliasDef{Sort::Core, CoreSort::Func, AliasDef::Target::CoreExport, main_, core_name, 0});
        CanonDef c;
        c.op = canon_op::kLift;
        c.func = core_func;
        auto [params, results] = flat_counts(ft);
        // Memory is needed for reading or writing, but realloc only for incoming data. A function
        // that takes nothing and returns a string needs `memory` and no `cabi_realloc`, because
        // the core module has allocated the result itself.
        bool memory = needs_memory(r_.types, ft) || params > limits::kMaxFlatParams || results > 1;
        // Parameters beyond the flat limit arrive through a pointer, so space must be allocated
        // for them even when they are all numbers.
        bool params_memory = params > limits::kMaxFlatParams;
        for (const auto& p : r_.types[ft].cases) params_memory |= needs_memory(r_.types, *p.type);
        if (memory) {
            if (!memory_) return err(fmt::format("`{}` passes strings, lists or many values, so the core module must export `memory`", core_name));
            c.opts.push_back({CanonOptCode::Memory, *memory_});
        }
        if (params_memory) {
            if (!realloc_) return err(fmt::format("`{}` takes strings or lists, so the core module must export `cabi_realloc`", core_name));
            c.opts.push_back({CanonOptCode::Realloc, *realloc_});
        }
        if (memory) c.opts.push_back({CanonOptCode::Utf8, 0});
        std::string post = "cabi_post_" + core_name;
        if (auto p = core_export(post, wasm::ExternKind::Func)) {
            // The optional cleanup function receives exactly what the core function returned. A
            // string result comes back as one i32 pointer, so the type must be (i32) -> ().
            FuncType pt{want.results, {}};
            if (!(module_->func_type(*p) == pt))
                return err(fmt::format("the core module exports `{}` with type {}, but it needs {}", post,
                                       to_string(module_->func_type(*p)), to_string(pt)));
            c.opts.push_back({CanonOptCode::PostReturn,
                              b_.alias(AliasDef{Sort::Core, CoreSort::Func, AliasDef::Target::CoreExport, main_, post, 0})});
        }
        auto t = func_type(s, ft);
        if (!t) return std::unexpected(t.error());
        c.type = *t;
        return b_.canon(std::move(c));
    }

    Result<void> exports() {
        // World functions are looked up in the core module by their plain name, interface
        // functions as `interface#function`. Type items among the exports produce nothing.
        for (const auto& item : w_.exports) {
            if (item.kind == wit::WorldItem::Kind::Func) {
                auto f = lift(item.name, item.func.type, top_);
                if (!f) return std::unexpected(f.error());
                ExportDef e;
                e.name.name = item.name;
                e.item = SortIdx{Sort::Func, CoreSort::Func, *f};
                b_.export_(std::move(e));
                continue;
            }
            if (item.kind != wit::WorldItem::Kind::Interface) continue;
            const wit::Interface& iface = r_.interfaces[item.interface];
            InstanceDef inst;
            inst.instantiate = false;
            // Types come before functions, so that the signatures lifted below refer to the
            // indices exported here.
            for (const auto& [name, tid] : iface.types) {
                if (r_.types[tid].kind == Kind::Resource)
                    return err(fmt::format("the exported interface `{}` defines the resource `{}`; exporting resources is not supported",
                                           item.name, name));
                uint32_t idx;
                // A type already known at the top level, for instance from an import of the same
                // interface, is reused so that both sides share one type. A used type that has no
                // index yet makes ref() fail.
                if (iface.used.count(name) || top_.named.count(tid)) {
                    auto v = top_.ref(tid);
                    if (!v) return std::unexpected(v.error());
                    idx = v->is_prim ? b_.type(TypeAst{.kind = Kind::Prim, .prim = v->prim}) : v->index;
                } else {
                    auto t = top_.structure(tid);
                    if (!t) return std::unexpected(t.error());
                    idx = b_.type(std::move(*t));
                    // Also makes the type available to interfaces exported later that use it.
                    top_.named[tid] = idx;
                }
                inst.exports.push_back({ExternName{name}, SortIdx{Sort::Type, CoreSort::Func, idx}});
            }
            for (const auto& f : iface.functions) {
                auto idx = lift(fmt::format("{}#{}", item.name, f.component_name()), f.type, top_);
                if (!idx) return std::unexpected(idx.error());
                inst.exports.push_back({ExternName{f.component_name()}, SortIdx{Sort::Func, CoreSort::Func, *idx}});
            }
            // The instance and its export take separate indices: if the instance is 3, the export
            // becomes 4. Instances made for later interfaces must count from there, which
            // export_() takes care of.
            uint32_t i = b_.instance(std::move(inst));
            ExportDef e;
            e.name.name = item.name;
            e.item = SortIdx{Sort::Instance, CoreSort::Func, i};
            b_.export_(std::move(e));
        }
        return {};
    }

    const Resolve& r_;
    const wit::World& w_;
    Builder b_;
    TypeScope top_;
    const ModuleInfo* module_ = nullptr;
    // Core module name, then function name, to the world function behind it; droppable_ has the
    // same layout but leads to resource types.
    std::map<std::string, std::map<std::string, Lowerable>> lowerable_;
    std::map<std::string, std::map<std::string, TypeId>> droppable_;
    std::map<std::pair<uint32_t, std::string>, uint32_t> aliased_funcs_;
    // Meaningful only after instantiate_main(); the initial 0 is also a valid index and can't
    // serve as a sign that nothing was instantiated.
    uint32_t main_ = 0;
    std::optional<uint32_t> memory_, realloc_;
};

} // namespace

// The world is an index into the resolve's list and is checked before use. Errors from the encoder
// gain the world's name as context.
Result<Component> build_component(const wit::Resolve& r, uint32_t world, std::span<const uint8_t> core_module) {
    if (world >= r.worlds.size()) return err("the world does not exist");
    Encoder e(r, r.worlds[world]);
    auto c = e.run(core_module);
    if (!c) return std::unexpected(std::move(c).error().context(fmt::format("encoding a component for the world `{}`", r.worlds[world].name)));
    return c;
}

// Validation runs on the syntax tree, not on the written bytes. If it fails, the bytes are dropped
// and the caller gets only the error.
Result<std::vector<uint8_t>> encode_component(const wit::Resolve& r, uint32_t world, std::span<const uint8_t> core_module) {
    auto c = build_component(r, world, core_module);
    if (!c) return std::unexpected(c.error());
    auto bytes = write(*c);
    // What we produce must be what we accept; a failure here is a fault of the encoder.
    if (auto ok = validate(*c); !ok)
        return std::unexpected(Error(ok.error()).context(fmt::format("the component encoded for the world `{}` is invalid",
                                                                     r.worlds[world].name)));
    return bytes;
}

} // namespace wasm::component
