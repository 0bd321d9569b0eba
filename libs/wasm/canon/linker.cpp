// The linker's tree of host definitions, and pre-instantiation: one walk over
// the component's sections that resolves every import, types every function
// and leaves a flat list of steps for each instantiation to replay.

#include "wasm/canon/internal.hpp"
#include "wasm/component/decode.hpp"
#include "wasm/component/names.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wasm::canon {

namespace comp = wasm::component;

// --- components -------------------------------------------------------------------------

namespace {

// Walks the section tree depth first and puts the core modules of nested components into the same
// map as those of the outermost one. The key is the section's address, so `c` must already be at
// its final place inside `d` and its section lists must not change afterwards.
Result<void> compile_modules(const Engine& engine, const comp::Component& c, ComponentData& d) {
    for (const auto& s : c.sections) {
        if (s.id == comp::SectionId::CoreModule) {
            auto m = wasm::Module::compile(engine, s.bytes);
            // One module that fails to compile fails the whole component, even when it sits in a
            // nested component that is never instantiated.
            if (!m) return std::unexpected(std::move(m).error().context("a core module of the component does not compile"));
            d.modules.emplace(&s, std::move(*m));
        } else if (s.id == comp::SectionId::Component) {
            WASM_CHECK(compile_modules(engine, s.component.front(), d));
        }
    }
    return {};
}

} // namespace

// Works in a fixed order: decode, validate, compile the core modules, then number them. A failure
// at any stage returns its error and drops the half-filled data, so a Component that exists has
// passed all of them.
Result<Component> Component::compile(const Engine& engine, std::span<const uint8_t> bytes) {
    auto d = std::make_shared<ComponentData>();
    d->engine = engine;
    auto ast = comp::decode(bytes);
    if (!ast) return std::unexpected(ast.error());
    // The tree has to reach its final home before compile_modules runs, because that call records
    // the addresses of its sections.
    d->ast = std::move(*ast);
    auto info = comp::validate(d->ast);
    if (!info) return std::unexpected(info.error());
    d->info = std::move(*info);
    WASM_CHECK(compile_modules(engine, d->ast, *d));
    // Rebuilds the core-module index space by visiting definitions, imports and aliases in section
    // order. A module import followed by a module section gives [none, M], so index 1 yields M.
    // Leaving out the empty entries would shift the later indices.
    for (const auto& s : d->ast.sections) {
        if (s.id == comp::SectionId::CoreModule) d->core_modules.emplace_back(d->modules.at(&s));
        for (const auto& i : s.imports)
            if (i.desc.kind == comp::ExternKind::Module) d->core_modules.emplace_back();
        for (const auto& a : s.aliases)
            if (a.sort == comp::Sort::Core && a.core == comp::CoreSort::Module) d->core_modules.emplace_back();
    }
    return Component(std::move(d));
}

// An empty result has two meanings: the index is past the end, or the module at that index comes
// from an import or alias and has no compiled code here.
std::optional<wasm::Module> Component::core_module(uint32_t index) const {
    if (index >= m_d->core_modules.size()) return std::nullopt;
    return m_d->core_modules[index];
}

const comp::ComponentInfo& Component::info() const { return m_d->info; }
const Engine& Component::engine() const { return m_d->engine; }

// --- the linker's tree ------------------------------------------------------------------------

std::unique_ptr<LinkerNode> LinkerNode::clone() const {
    // The nodes are copied deeply, so a definition added to the copy does not show up in the
    // original. The function entries are immutable and held by shared pointers, so both trees
    // share them.
    auto n = std::make_unique<LinkerNode>();
    n->funcs = funcs;
    n->resources = resources;
    n->modules = modules;
    for (const auto& [name, child] : instances) n->instances.emplace(name, child->clone());
    return n;
}

// The exact lookup runs first so that a precise version wins over a merely compatible one. The
// fallback goes through the map in name order and takes the first compatible name, whatever order
// the instances were defined in. The result is owned by this node, and null means nothing matched.
const LinkerNode* LinkerNode::find_instance(std::string_view name) const {
    if (auto it = instances.find(name); it != instances.end()) return it->second.get();
    for (const auto& [offered, child] : instances)
        if (comp::names_match(name, offered)) return child.get();
    return nullptr;
}

namespace {

std::unexpected<Error> twice(std::string_view what, std::string_view name) {
    return err(fmt::format("the {} `{}` is defined twice in the linker", what, name));
}

} // namespace

// A definition without a callable body is refused here, not when a guest first calls it. A second
// definition under the same name is an error unless shadowing is on, in which case it replaces the
// first.
Result<void> LinkerInstance::func(std::string_view name, FuncType type, HostFn fn) {
    if (!fn) return err(fmt::format("the host function `{}` has no body", name));
    auto entry = std::make_shared<const HostFuncEntry>(HostFuncEntry{std::move(type), std::move(fn)});
    auto [it, fresh] = m_n->funcs.emplace(std::string(name), entry);
    if (!fresh) {
        if (!*m_shadowing) return twice("function", name);
        // Only the map's pointer changes. A plan that took the earlier entry holds its own shared
        // pointer and goes on calling the old function.
        it->second = entry;
    }
    return {};
}

Result<ResourceType> LinkerInstance::resource(std::string_view name, ResourceDtor dtor) {
    ResourceType t = ResourceType::host(std::string(name), std::move(dtor));
    WASM_CHECK(resource_type(name, t));
    return t;
}

// `type` is copied into the map, not moved, because it is still needed for the assignment below
// when the name is already taken.
Result<void> LinkerInstance::resource_type(std::string_view name, ResourceType type) {
    auto [it, fresh] = m_n->resources.emplace(std::string(name), type);
    if (!fresh) {
        if (!*m_shadowing) return twice("resource", name);
        it->second = std::move(type);
    }
    return {};
}

// Opens the named instance, creating it on first use, so asking twice gives the same node and is
// no conflict even with shadowing off. The name is matched exactly here, which keeps two versions
// of one interface in separate nodes; version matching happens only in find_instance.
Result<LinkerInstance> LinkerInstance::instance(std::string_view name) {
    auto it = m_n->instances.find(name);
    if (it == m_n->instances.end()) it = m_n->instances.emplace(std::string(name), std::make_unique<LinkerNode>()).first;
    // The handle holds bare pointers to the node and to the linker's shadowing flag, so it must
    // not outlive the linker. Because the flag is shared, a later change to it also applies to
    // handles given out earlier.
    return LinkerInstance(it->second.get(), m_shadowing);
}

Result<void> LinkerInstance::module(std::string_view name, wasm::Module module) {
    auto [it, fresh] = m_n->modules.emplace(std::string(name), module);
    if (!fresh) {
        if (!*m_shadowing) return twice("core module", name);
        it->second = std::move(module);
    }
    return {};
}

std::optional<ResourceType> LinkerInstance::find_resource(std::string_view name) const {
    auto it = m_n->resources.find(name);
    if (it == m_n->resources.end()) return std::nullopt;
    return it->second;
}

Linker::Linker(Engine engine) : m_engine(std::move(engine)), m_root(std::make_unique<LinkerNode>()) {}
// The copy gets its own tree and its own shadowing flag, so definitions or flag changes made
// through one linker do not affect the other.
Linker::Linker(const Linker& o)
    : m_engine(o.m_engine), m_root(o.m_root->clone()), m_shadowing(std::make_unique<bool>(*o.m_shadowing)),
      m_max_handles(o.m_max_handles) {}
// The flag is written in place and keeps its address, while the tree is replaced. A LinkerInstance
// taken from this linker before the assignment points into the old tree and must not be used
// afterwards; call root() again.
Linker& Linker::operator=(const Linker& o) {
    if (this != &o) {
        m_engine = o.m_engine;
        m_root = o.m_root->clone();
        *m_shadowing = *o.m_shadowing;
        m_max_handles = o.m_max_handles;
    }
    return *this;
}
// The tree and the flag are reached through pointers, so moving the linker leaves their addresses
// as they were.
Linker::Linker(Linker&&) noexcept = default;
Linker& Linker::operator=(Linker&&) noexcept = default;
Linker::~Linker() = default;

LinkerInstance Linker::root() { return LinkerInstance(m_root.get(), m_shadowing.get()); }

// --- types ------------------------------------------------------------------------------------

Result<Type> convert_type(const comp::TypeArena& arena, comp::TypeId id, const ResourceMap& resources,
                          std::map<comp::TypeId, Type>& memo) {
    // The memo makes a type that is used in many places convert once. It is valid only as long as
    // `resources` maps a given id to the same resource, because the own and borrow types it stores
    // have that resource built in.
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    const comp::TypeDef& d = arena[id];
    auto sub = [&](comp::TypeId x) { return convert_type(arena, x, resources, memo); };
    Type out;
    switch (d.kind) {
    case comp::Kind::Prim:
        if (d.prim == comp::Prim::ErrorContext) return err("the `error-context` type needs the async feature, which does not run here");
        // The cast relies on the primitives having the same numeric values in comp::Prim and
        // TypeKind. Adding or reordering a primitive in one enum means changing the other too.
        out = Type::prim(TypeKind(uint8_t(d.prim)));
        break;
    case comp::Kind::Record:
    // Records and tuples share the loop because both keep their members in `cases`. For a tuple
    // the names are dropped and only the order of the elements counts.
    case comp::Kind::Tuple: {
        std::vector<std::pair<std::string, Type>> fields;
        for (const auto& c : d.cases) {
            auto t = sub(*c.type);
            if (!t) return t;
            fields.emplace_back(c.name, std::move(*t));
        }
        if (d.kind == comp::Kind::Record) {
            out = Type::record(std::move(fields));
        } else {
            std::vector<Type> elems;
            for (auto& f : fields) elems.push_back(std::move(f.second));
            out = Type::tuple(std::move(elems));
        }
        break;
    }
    case comp::Kind::Variant: {
        std::vector<std::pair<std::string, std::optional<Type>>> cases;
        for (const auto& c : d.cases) {
            std::optional<Type> t;
            // A variant case may carry no payload. It stays in the list with an empty type, since
            // leaving it out would renumber the cases after it.
            if (c.type) {
                auto x = sub(*c.type);
                if (!x) return x;
                t = std::move(*x);
            }
            cases.emplace_back(c.name, std::move(t));
        }
        out = Type::variant(std::move(cases));
        break;
    }
    case comp::Kind::Enum:
    case comp::Kind::Flags: {
        std::vector<std::string> labels;
        for (const auto& c : d.cases) labels.push_back(c.name);
        out = d.kind == comp::Kind::Enum ? Type::enum_(std::move(labels)) : Type::flags(std::move(labels));
        break;
    }
    case comp::Kind::List:
    case comp::Kind::Option: {
        auto e = sub(*d.a);
        if (!e) return e;
        out = d.kind == comp::Kind::List ? Type::list(*e) : Type::option(*e);
        break;
    }
    case comp::Kind::Result: {
        std::optional<Type> ok, er;
        // Either side of a result may be absent, and the two are independent: `result<_, string>`
        // leaves `ok` empty and fills only `er`.
        if (d.a) {
            auto x = sub(*d.a);
            if (!x) return x;
            ok = std::move(*x);
        }
        if (d.b) {
            auto x = sub(*d.b);
            if (!x) return x;
            er = std::move(*x);
        }
        out = Type::result(std::move(ok), std::move(er));
        break;
    }
    case comp::Kind::Own:
    case comp::Kind::Borrow: {
        // `d.a` is the type id of the resource itself, not of a value. It must have been bound
        // before a signature that mentions it is converted, which is why host_instance handles
        // types before functions.
        auto r = resources.find(*d.a);
        if (r == resources.end())
            return err(fmt::format("the resource `{}` is not known to the linker", arena[*d.a].name));
        out = d.kind == comp::Kind::Own ? Type::own(r->second) : Type::borrow(r->second);
        break;
    }
    case comp::Kind::Stream:
    case comp::Kind::Future:
        return err("streams and futures belong to the async feature, which does not run here");
    default: return err(fmt::format("type {} is not a value type", arena.render(id)));
    }
    // Reached only on success, so a failed conversion is not remembered. Inner types have already
    // been stored by their own recursive calls.
    memo.emplace(id, out);
    return out;
}

// Converts the parameters in order, with their names, and leaves `result` empty when the function
// returns nothing. It uses the caller's memo, so types shared between signatures are converted
// once.
Result<FuncType> convert_func(const comp::TypeArena& arena, comp::TypeId id, const ResourceMap& resources,
                              std::map<comp::TypeId, Type>& memo) {
    const comp::TypeDef& d = arena[id];
    if (d.kind != comp::Kind::Func) return err("the type is not a function type");
    if (d.async) return err("async functions are recognised but not run here");
    FuncType f;
    for (const auto& p : d.cases) {
        auto t = convert_type(arena, *p.type, resources, memo);
        if (!t) return std::unexpected(t.error());
        f.params.emplace_back(p.name, std::move(*t));
    }
    if (d.a) {
        auto t = convert_type(arena, *d.a, resources, memo);
        if (!t) return std::unexpected(t.error());
        f.result = std::move(*t);
    }
    return f;
}

Result<FuncType> func_type_of(const comp::TypeArena& arena, comp::TypeId id, const ResourceMap& resources) {
    // The memo lasts for this call only. Another call may bring other resources for the same type
    // ids, and a kept memo would then hand back types built on the old ones.
    std::map<comp::TypeId, Type> memo;
    return convert_func(arena, id, resources, memo);
}

// --- pre-instantiation ------------------------------------------------------------------------

namespace {

// Why `m` does not export `name` as `want`, or empty.
std::string module_export_mismatch(const wasm::Module& m, const std::string& name, const comp::CoreExtern& want) {
    // The checks run from name to kind to signature. The kind has to be settled before
    // export_func_type is dereferenced, as only a function export has a function type.
    auto it = std::find_if(m.exports().begin(), m.exports().end(), [&](const auto& e) { return e.name == name; });
    if (it == m.exports().end()) return fmt::format("the core module has no export `{}`", name);
    if (it->kind != want.kind) return fmt::format("the core module's export `{}` is a {}, not a {}", name, kind_name(it->kind), kind_name(want.kind));
    if (want.kind == wasm::ExternKind::Func && !(*m.export_func_type(name) == want.func))
        return fmt::format("the core module's export `{}` has type {}, not {}", name, to_string(*m.export_func_type(name)),
                           to_string(want.func));
    return {};
}

// These are the canonical ABI's limits on how many core values may be passed directly. Raising
// them here alone would break the calling convention that guest code is compiled against.
constexpr size_t kMaxFlatParams = 16;
constexpr size_t kMaxFlatResults = 1;

// Decides how values travel, so it must run after `type` is set. A string flattens to two core
// values, pointer and length: eight string parameters give 16 and stay flat, nine give 18 and go
// through memory. A single string result already gives 2, which is more than 1, so it goes through
// memory.
void finish_def(FuncDef& f) {
    size_t flat = 0;
    std::vector<Type> params;
    for (const auto& [name, t] : f.type.params) {
        flat += t.node().flat.size();
        params.push_back(t);
    }
    f.params_in_memory = flat > kMaxFlatParams;
    // The tuple is built only when the parameters go through memory. When `params_in_memory` is
    // false, `params_tuple` keeps its default value and must not be used.
    if (f.params_in_memory) f.params_tuple = Type::tuple(std::move(params));
    f.result_in_memory = f.type.result && f.type.result->node().flat.size() > kMaxFlatResults;
}

struct Frame;

// A component that can be instantiated, together with the frame it was defined in. The pointer
// stays valid because item_of refuses to pass components between instances, so a reference is used
// only by its defining frame or by frames nested in it, while the definer is still being walked.
struct ComponentRef {
    const comp::Component* ast = nullptr;
    const comp::IndexSpaces* spaces = nullptr;
    Frame* definer = nullptr;
};

// The state of one component while its sections are walked. The vectors mirror the component's
// index spaces and grow in definition order, so a vector's size is the index the next item will
// get. The core vectors hold plan-wide slots, except `core_modules`, which holds positions in
// PreData::modules.
struct Frame {
    const comp::Component* ast = nullptr;
    const comp::IndexSpaces* spaces = nullptr;
    Frame* parent = nullptr;
    const std::map<std::string, Item, std::less<>>* args = nullptr; // nested: what it was given
    std::vector<uint32_t> core_modules, core_instances, core_funcs, core_tables, core_memories, core_globals;
    std::vector<const FuncDef*> funcs;
    std::vector<std::shared_ptr<const StaticInstance>> instances;
    std::vector<std::optional<ResourceType>> types;
    std::vector<ComponentRef> components;
    size_t nested_seen = 0;
    std::map<std::string, Item, std::less<>> exports;
};

// Flattens a tree of components into one PreData. Component-level wiring is settled during the
// walk, and only work that needs live core instances becomes a step. Steps are appended in the
// order they are met, so a step refers only to slots made by earlier ones.
class Planner {
public:
    Planner(const LinkerNode& root, const Component& c, PreData& pre)
        : m_root(root), m_arena(c.info().types), m_pre(pre) {}

    // The outermost frame leaves `args` null, which is how section() knows to take imports from
    // the linker. The exports are moved out at the end, once the walk has collected them.
    Result<void> run() {
        Frame top;
        top.ast = &m_pre.component.data()->ast;
        top.spaces = &m_pre.component.info().spaces;
        WASM_CHECK(component(top));
        auto ex = std::make_shared<StaticInstance>();
        ex->exports = std::move(top.exports);
        m_pre.exports = std::move(ex);
        return {};
    }

private:
    // --- helpers ---
    uint32_t new_item() { return m_pre.core_item_count++; }
    // Slots are counted over the whole plan, not per component. Instances made inside nested
    // components get slots from the same sequence and cannot collide with those of the outer one.
    uint32_t new_instance() { return m_pre.core_instance_count++; }

    // Ties a type id to one resource for the whole plan, which is what keeps `m_memo` valid.
    // Binding the same pair again is harmless and does happen, for instance when an alias brings a
    // resource type into another frame.
    Result<void> bind(comp::TypeId id, const ResourceType& rt) {
        auto [it, fresh] = m_resources.emplace(id, rt);
        if (!fresh && it->second != rt)
            return err("a nested component is instantiated twice with different resources, which is not supported");
        return {};
    }

    // A type that is not a resource still takes an entry, an empty one, so that `f.types` and
    // `f.spaces->types` stay aligned. Skipping it would give later types the wrong ids.
    Result<void> push_type(Frame& f, std::optional<ResourceType> rt) {
        size_t i = f.types.size();
        if (i >= f.spaces->types.size()) return err("the component's type index space is out of step");
        if (rt) WASM_CHECK(bind(f.spaces->types[i], *rt));
        f.types.push_back(std::move(rt));
        return {};
    }

    // The reference stays valid while more functions are added, because appending to a deque does
    // not move its elements. Frames, items and lowers keep pointers to these definitions, so
    // `funcs` could not become a vector.
    FuncDef& new_def(std::string name) {
        FuncDef& d = m_pre.funcs.emplace_back();
        d.index = uint32_t(m_pre.funcs.size() - 1);
        d.name = std::move(name);
        return d;
    }

    // Translates the component's own indices into plan slots, so the resulting Options make sense
    // without the frame. An index past the end throws std::out_of_range, which instantiate_pre
    // turns into an error.
    Result<Options> options(Frame& f, const std::vector<comp::CanonOpt>& opts) {
        Options o;
        for (const auto& x : opts) {
            switch (x.code) {
            case comp::CanonOptCode::Utf8: o.encoding = Encoding::Utf8; break;
            case comp::CanonOptCode::Utf16: o.encoding = Encoding::Utf16; break;
            case comp::CanonOptCode::Latin1Utf16: o.encoding = Encoding::Latin1Utf16; break;
            case comp::CanonOptCode::Memory: o.memory = f.core_memories.at(x.index); break;
            case comp::CanonOptCode::Realloc: o.realloc = f.core_funcs.at(x.index); break;
            case comp::CanonOptCode::PostReturn: o.post_return = f.core_funcs.at(x.index); break;
            case comp::CanonOptCode::Async:
            case comp::CanonOptCode::Callback:
                return err("async lifts and lowers are recognised but not run here");
            }
        }
        return o;
    }

    static std::string kind_word(comp::ExternKind k) { return std::string(comp::extern_kind_name(k)); }

    // --- imports from the linker ---

    Result<std::shared_ptr<const StaticInstance>> host_instance(const LinkerNode& node, comp::TypeId type) {
        // Checks a linker node against the instance type the component declares, and builds an
        // instance with just the declared exports. Further definitions in the node are ignored,
        // and a declared one that is missing is an error.
        const comp::TypeDef& t = m_arena[type];
        auto inst = std::make_shared<StaticInstance>();
        // Types first: functions name the resources.
        for (const auto& e : t.exports) {
            if (e.kind != comp::ExternKind::Type) continue;
            Item item;
            item.kind = comp::ExternKind::Type;
            // Only resources have to be supplied by the linker. Other exported types are plain
            // structure, already described in the component, and get an item without a resource.
            if (m_arena[e.type].kind == comp::Kind::Resource) {
                auto r = node.resources.find(e.name);
                if (r == node.resources.end()) return err(fmt::format("the linker has no resource `{}` here", e.name));
                // The binding must be in place before the second loop converts signatures that own
                // or borrow this resource.
                WASM_CHECK(bind(e.type, r->second));
                item.resource = r->second;
            }
            inst->exports.emplace(e.name, std::move(item));
        }
        for (const auto& e : t.exports) {
            Item item;
            item.kind = e.kind;
            switch (e.kind) {
            case comp::ExternKind::Type: continue;
            case comp::ExternKind::Func: {
                auto h = node.funcs.find(e.name);
                if (h == node.funcs.end()) return err(fmt::format("the linker has no function `{}` here", e.name));
                auto want = convert_func(m_arena, e.type, m_resources, m_memo);
                if (!want) return std::unexpected(std::move(want).error().context(fmt::format("instance export `{}` has the wrong type", e.name)));
                if (auto why = func_mismatch(*want, h->second->type); !why.empty())
                    return std::unexpected(Error(why).context(fmt::format("instance export `{}` has the wrong type", e.name)));
                FuncDef& d = new_def(e.name);
                // The plan records the type the host registered, after func_mismatch has accepted
                // it against the declared one.
                d.type = h->second->type;
                d.host = h->second;
                finish_def(d);
                item.func = &d;
                break;
            }
            case comp::ExternKind::Instance: {
                // A nested instance is also looked up by compatible version, and the recursion
                // applies the same checks one level down.
                const LinkerNode* child = node.find_instance(e.name);
                if (!child) return err(fmt::format("the linker has no instance `{}` here", e.name));
                auto sub = host_instance(*child, e.type);
                if (!sub) return std::unexpected(std::move(sub).error().context(fmt::format("in instance `{}`", e.name)));
                item.instance = std::move(*sub);
                break;
            }
            case comp::ExternKind::Module: {
                auto m = node.modules.find(e.name);
                if (m == node.modules.end()) return err(fmt::format("the linker has no core module `{}` here", e.name));
                m_pre.modules.push_back(m->second);
                // Items refer to modules by position, not by pointer, because PreData::modules is
                // a vector and its elements move as it grows.
                item.module = uint32_t(m_pre.modules.size() - 1);
                break;
            }
            default: return err(fmt::format("importing a {} is not supported", kind_word(e.kind)));
            }
            inst->exports.emplace(e.name, std::move(item));
        }
        return std::shared_ptr<const StaticInstance>(std::move(inst));
    }

    // Only resolves the import; the caller pushes the result into the frame. Until then the size
    // of the matching vector is the index the import will take, and that index finds its declared
    // type in `f.spaces`. Pushing first would read the type of the following item.
    Result<Item> import_from_linker(Frame& f, const comp::ImportDef& d) {
        const std::string& name = d.name.name;
        // Keeps the wording the same for missing and mismatched imports. When there is a cause,
        // the sentence becomes context around it, so the detailed reason is kept.
        auto missing = [&](std::optional<Error> cause = std::nullopt) {
            std::string sentence = fmt::format("component imports {} `{}`, but a matching implementation was not found in the linker",
                                               kind_word(d.desc.kind), name);
            if (cause) return std::unexpected(std::move(*cause).context(sentence));
            return std::unexpected(Error(sentence));
        };
        Item item;
        item.kind = d.desc.kind;
        switch (d.desc.kind) {
        case comp::ExternKind::Instance: {
            const LinkerNode* node = m_root.find_instance(name);
            if (!node) return missing();
            auto inst = host_instance(*node, f.spaces->instances.at(f.instances.size()));
            if (!inst) return missing(std::move(inst).error());
            item.instance = std::move(*inst);
            return item;
        }
        case comp::ExternKind::Func: {
            auto h = m_root.funcs.find(name);
            if (h == m_root.funcs.end()) return missing();
            auto want = convert_func(m_arena, f.spaces->funcs.at(f.funcs.size()), m_resources, m_memo);
            if (!want) return missing(std::move(want).error());
            if (auto why = func_mismatch(*want, h->second->type); !why.empty()) return missing(Error(why));
            FuncDef& def = new_def(name);
            def.type = h->second->type;
            def.host = h->second;
            finish_def(def);
            item.func = &def;
            return item;
        }
        case comp::ExternKind::Type: {
            comp::TypeId t = f.spaces->types.at(f.types.size());
            // Three cases meet here. A resource equal to an earlier type reuses that binding, a
            // new abstract resource must be defined at the linker's root, and any other type needs
            // nothing from the linker.
            if (m_arena[t].kind == comp::Kind::Resource && !d.desc.sub_resource) {
                // `(eq T)`: a resource named before, such as one used from an imported interface.
                if (auto known = m_resources.find(t); known != m_resources.end()) item.resource = known->second;
            } else if (m_arena[t].kind == comp::Kind::Resource) {
                auto r = m_root.resources.find(name);
                if (r == m_root.resources.end()) return missing();
                // The resource is not bound here. That happens in push_type when the caller pushes
                // the item, which is before any later signature is converted.
                item.resource = r->second;
            }
            return item;
        }
        case comp::ExternKind::Module: {
            auto m = m_root.modules.find(name);
            if (m == m_root.modules.end()) return missing();
            // The module's exports are compared with what the component expects of it, so a
            // mismatch is reported while linking. Exports beyond the expected ones do no harm.
            if (const comp::Extern* decl = m_pre.component.info().find_import(name); decl && decl->module) {
                for (const auto& want : decl->module->exports) {
                    auto why = module_export_mismatch(m->second, want.name, want.type);
                    if (!why.empty()) return missing(Error(why));
                }
            }
            m_pre.modules.push_back(m->second);
            item.module = uint32_t(m_pre.modules.size() - 1);
            return item;
        }
        default:
            return err(fmt::format("component imports {} `{}`, which is not supported", kind_word(d.desc.kind), name));
        }
    }

    // Puts an item into the frame's index spaces (imports, aliases and exports all do).
    Result<void> push_item(Frame& f, const Item& item) {
        // Each case appends one entry to the vector of that sort, so calling this once per import,
        // alias or export keeps the frame's numbering right.
        switch (item.kind) {
        case comp::ExternKind::Func: f.funcs.push_back(item.func); return {};
        case comp::ExternKind::Instance: f.instances.push_back(item.instance); return {};
        case comp::ExternKind::Type: return push_type(f, item.resource);
        case comp::ExternKind::Module: f.core_modules.push_back(*item.module); return {};
        default: return err(fmt::format("a {} cannot be used here", kind_word(item.kind)));
        }
    }

    // The reverse of push_item: it reads an entry from the index spaces so that it can be exported
    // or passed as an argument. A function item shares the FuncDef pointer, so the definition is
    // not duplicated.
    Result<Item> item_of(Frame& f, const comp::SortIdx& s) {
        Item item;
        switch (s.sort) {
        case comp::Sort::Func: item.kind = comp::ExternKind::Func; item.func = f.funcs.at(s.index); return item;
        case comp::Sort::Instance: item.kind = comp::ExternKind::Instance; item.instance = f.instances.at(s.index); return item;
        case comp::Sort::Type: item.kind = comp::ExternKind::Type; item.resource = f.types.at(s.index); return item;
        case comp::Sort::Core:
            if (s.core == comp::CoreSort::Module) {
                item.kind = comp::ExternKind::Module;
                item.module = f.core_modules.at(s.index);
                return item;
            }
            break;
        default: break;
        }
        return err("components and values cannot be passed between component instances here");
    }

    // A component's own resource is named by the first export that carries it.
    void name_resource(const Item& item, const std::string& name) {
        // Host resources are left alone because they belong to the linker's definitions and not to
        // this plan. A name that is already set also stays, so later exports do not rename the
        // resource.
        if (!item.resource || !item.resource->data()->guest || !item.resource->name().empty()) return;
        // The planner made this resource and nothing has seen it yet but this plan.
        const_cast<ResourceTypeData*>(item.resource->data())->name = name;
    }

    // --- sections ---

    Result<void> component(Frame& f) {
        // The order of the sections is essential. Definitions refer to earlier ones by index, and
        // the vectors hold only what has been walked so far.
        for (const auto& s : f.ast->sections) WASM_CHECK(section(f, s));
        return {};
    }

    Result<void> section(Frame& f, const comp::Section& s) {
        switch (s.id) {
        case comp::SectionId::Custom:
        case comp::SectionId::CoreType: return {};
        case comp::SectionId::CoreModule:
            m_pre.modules.push_back(m_pre.component.data()->modules.at(&s));
            f.core_modules.push_back(uint32_t(m_pre.modules.size() - 1));
            return {};
        case comp::SectionId::CoreInstance:
            for (const auto& d : s.core_instances) WASM_CHECK(core_instance(f, d));
            return {};
        case comp::SectionId::Component:
            // A nested component is only recorded here; it is walked when an instance definition
            // instantiates it, and again for each further one. `nested_seen` is counted apart from
            // `f.components` because outer aliases also add to that list but have no entry of
            // their own in `nested`.
            f.components.push_back({&s.component.front(), &f.spaces->nested.at(f.nested_seen++), &f});
            return {};
        case comp::SectionId::Instance:
            for (const auto& d : s.instances) WASM_CHECK(instance(f, d));
            return {};
        case comp::SectionId::Alias:
            for (const auto& a : s.aliases) WASM_CHECK(alias(f, a));
            return {};
        case comp::SectionId::Type:
            for (const auto& t : s.types) WASM_CHECK(type(f, t));
            return {};
        case comp::SectionId::Canon:
            for (const auto& c : s.canons) WASM_CHECK(canon(f, c));
            return {};
        case comp::SectionId::Import:
            for (const auto& d : s.imports) {
                Item item;
                // Null `args` marks the outermost component. A nested one gets its imports solely
                // from its instantiation arguments and never falls back to the linker.
                if (!f.args) {
                    auto r = import_from_linker(f, d);
                    if (!r) return std::unexpected(r.error());
                    item = std::move(*r);
                } else {
                    auto a = f.args->find(d.name.name);
                    if (a == f.args->end())
                        return err(fmt::format("a nested component imports `{}`, which it is not given", d.name.name));
                    item = a->second;
                }
                WASM_CHECK(push_item(f, item));
            }
            return {};
        case comp::SectionId::Export:
            for (const auto& d : s.exports) {
                auto item = item_of(f, d.item);
                if (!item) return std::unexpected(item.error());
                // A lifted function starts without a name and takes that of its first export. Host
                // functions were named when they were resolved and keep that name.
                if (item->kind == comp::ExternKind::Func && item->func && item->func->name.empty())
                    const_cast<FuncDef*>(item->func)->name = d.name.name;
                name_resource(*item, d.name.name);
                // An export also defines a new index in the component, so the item is pushed
                // again. Without this, later references to that sort would be off by one. It must
                // come before the emplace, which moves the item away.
                WASM_CHECK(push_item(f, *item));
                f.exports.emplace(d.name.name, std::move(*item));
            }
            return {};
        case comp::SectionId::Start:
        case comp::SectionId::Value: return err("component start functions and values are not supported");
        }
        return {};
    }

    // Makes one step and one instance slot, either by instantiating a module or by grouping
    // existing core items under names. The slot is added to the frame only after the arguments are
    // resolved, so a definition can refer only to earlier instances.
    Result<void> core_instance(Frame& f, const comp::CoreInstanceDef& d) {
        Step step;
        if (d.instantiate) {
            step.op = Step::Op::Instantiate;
            step.module = f.core_modules.at(d.module);
            const wasm::Module& m = m_pre.modules[step.module];
            for (const auto& imp : m.imports()) {
                // Arguments are matched by the import's module name alone. Two imports `env.a` and
                // `env.b` both find the argument `env` and become two entries with the same
                // instance slot and different export names.
                auto arg = std::find_if(d.args.begin(), d.args.end(), [&](const auto& a) { return a.first == imp.module; });
                if (arg == d.args.end()) return err(fmt::format("a core module imports `{}`, which it is not given", imp.module));
                step.imports.emplace_back(f.core_instances.at(arg->second), imp.name);
            }
        } else {
            step.op = Step::Op::Bag;
            for (const auto& e : d.exports) {
                uint32_t slot = 0;
                switch (e.sort) {
                case comp::CoreSort::Func: slot = f.core_funcs.at(e.index); break;
                case comp::CoreSort::Table: slot = f.core_tables.at(e.index); break;
                case comp::CoreSort::Memory: slot = f.core_memories.at(e.index); break;
                case comp::CoreSort::Global: slot = f.core_globals.at(e.index); break;
                default: return err("core tags are not supported");
                }
                step.items.emplace_back(e.name, slot);
            }
        }
        step.slot = new_instance();
        f.core_instances.push_back(step.slot);
        m_pre.steps.push_back(std::move(step));
        return {};
    }

    Result<void> push_core_item(Frame& f, comp::CoreSort sort, uint32_t slot) {
        switch (sort) {
        case comp::CoreSort::Func: f.core_funcs.push_back(slot); return {};
        case comp::CoreSort::Table: f.core_tables.push_back(slot); return {};
        case comp::CoreSort::Memory: f.core_memories.push_back(slot); return {};
        case comp::CoreSort::Global: f.core_globals.push_back(slot); return {};
        default: return err("core tags are not supported");
        }
    }

    Result<void> alias(Frame& f, const comp::AliasDef& a) {
        switch (a.target) {
        case comp::AliasDef::Target::CoreExport: {
            // A core export exists only once its instance is live, so this alias becomes a step
            // that fills a reserved slot. Later definitions can already use the slot number while
            // planning.
            Step step;
            step.op = Step::Op::Alias;
            step.instance = f.core_instances.at(a.instance);
            step.name = a.name;
            step.slot = new_item();
            WASM_CHECK(push_core_item(f, a.core, step.slot));
            m_pre.steps.push_back(std::move(step));
            return {};
        }
        case comp::AliasDef::Target::Export: {
            const auto& inst = *f.instances.at(a.instance);
            auto it = inst.exports.find(a.name);
            if (it == inst.exports.end()) return err(fmt::format("an instance has no export `{}`", a.name));
            // Exports of component instances are known now, so the item is simply entered into
            // this frame and no step is made.
            return push_item(f, it->second);
        }
        case comp::AliasDef::Target::Outer: {
            Frame* target = &f;
            // Here `a.instance` is the number of levels to go outwards: 0 stays in this component
            // and 1 is the one that defines it. The path follows the defining frames, not the
            // instantiating ones, because that is what the indices were written against.
            for (uint32_t i = 0; i < a.instance; ++i) {
                if (!target->parent) return err("an outer alias reaches past the outermost component");
                target = target->parent;
            }
            if (a.sort == comp::Sort::Type) return push_type(f, target->types.at(a.index));
            if (a.sort == comp::Sort::Component) {
                f.components.push_back(target->components.at(a.index));
                return {};
            }
            if (a.sort == comp::Sort::Core && a.core == comp::CoreSort::Module) {
                f.core_modules.push_back(target->core_modules.at(a.index));
                return {};
            }
            return {}; // core types: nothing to track
        }
        }
        return {};
    }

    Result<void> type(Frame& f, const comp::TypeAst& t) {
        comp::TypeId id = f.spaces->types.at(f.types.size());
        // Only a resource definition creates something. The other type definitions are already in
        // the arena and just take up an index through the last line.
        if (t.kind == comp::Kind::Resource && m_arena[id].kind == comp::Kind::Resource) {
            auto d = std::make_shared<ResourceTypeData>();
            d->name = m_arena[id].name;
            d->guest = true;
            // Read before the push below, so it is the position the new entry is about to get. The
            // two must stay together.
            d->guest_index = uint32_t(m_pre.guest_resources.size());
            // The plan's address marks which plan the resource belongs to, so the PreData must
            // stay where it is. It does, as instantiate_pre puts it on the heap first and then
            // hands on only the shared pointer.
            d->owner = &m_pre;
            GuestResource g;
            if (t.dtor) g.dtor = f.core_funcs.at(*t.dtor);
            m_pre.guest_resources.push_back(g);
            return push_type(f, ResourceType(std::move(d)));
        }
        return push_type(f, std::nullopt);
    }

    Result<void> canon(Frame& f, const comp::CanonDef& c) {
        using namespace comp::canon_op;
        switch (c.op) {
        // Lifting adds no step: the core function already has a slot, and the definition just
        // records it with its type and options. The empty name is filled in if the function is
        // exported.
        case kLift: {
            auto type = convert_func(m_arena, f.spaces->types.at(c.type), m_resources, m_memo);
            if (!type) return std::unexpected(type.error());
            auto o = options(f, c.opts);
            if (!o) return std::unexpected(o.error());
            FuncDef& d = new_def({});
            d.type = std::move(*type);
            d.core_func = f.core_funcs.at(c.func);
            d.opts = *o;
            finish_def(d);
            f.funcs.push_back(&d);
            return {};
        }
        case kLower: {
            // The callee may be a host function or one lifted from another component; both are
            // FuncDefs, so the lowering is the same. The options are those of the calling side and
            // are kept apart from the callee's own.
            const FuncDef* callee = f.funcs.at(c.func);
            auto o = options(f, c.opts);
            if (!o) return std::unexpected(o.error());
            LowerDef& l = m_pre.lowers.emplace_back();
            l.callee = callee;
            l.opts = *o;
            for (const auto& [name, t] : callee->type.params)
                l.core_type.params.insert(l.core_type.params.end(), t.node().flat.begin(), t.node().flat.end());
            // With too many flat values, one pointer to the parameters in memory replaces them
            // all. This assignment has to come before the result pointer is added, or it would
            // wipe it out. Nine strings returning a string start as 18 values, become [i32], and
            // end as [i32, i32] with no results.
            if (callee->params_in_memory) l.core_type.params = {ValType::I32};
            if (callee->type.result) {
                if (callee->result_in_memory) l.core_type.params.push_back(ValType::I32);
                else l.core_type.results = callee->type.result->node().flat;
            }
            Step step;
            step.op = Step::Op::Lower;
            step.lower = &l;
            step.slot = new_item();
            f.core_funcs.push_back(step.slot);
            m_pre.steps.push_back(std::move(step));
            return {};
        }
        case kResourceNew:
        case kResourceDrop:
        case kResourceRep: {
            // The entry is empty for a type that is not a resource. It is tested before the step
            // is built, since the step copies the resource itself.
            const auto& rt = f.types.at(c.type);
            if (!rt) return err("a resource built-in names a type that is not a resource");
            Step step;
            step.op = Step::Op::Resource;
            step.resource.kind = c.op == kResourceNew ? ResourceOp::Kind::New
                               : c.op == kResourceDrop ? ResourceOp::Kind::Drop : ResourceOp::Kind::Rep;
            step.resource.type = *rt;
            step.slot = new_item();
            f.core_funcs.push_back(step.slot);
            m_pre.steps.push_back(std::move(step));
            return {};
        }
        default:
            return err(fmt::format("the canonical built-in 0x{:02x} belongs to the async feature, which is recognised but not run here",
                                   c.op));
        }
    }

    // Instantiating a nested component walks its sections here and now, and its steps land in the
    // same list as the outer ones. No nesting is left in the finished plan; what remains is the
    // map of exports.
    Result<void> instance(Frame& f, const comp::InstanceDef& d) {
        auto inst = std::make_shared<StaticInstance>();
        if (d.instantiate) {
            const ComponentRef& ref = f.components.at(d.component);
            std::map<std::string, Item, std::less<>> args;
            for (const auto& [name, si] : d.args) {
                auto item = item_of(f, si);
                if (!item) return std::unexpected(item.error());
                args.emplace(name, std::move(*item));
            }
            Frame inner;
            inner.ast = ref.ast;
            inner.spaces = ref.spaces;
            // The parent is the frame that defined the component, which can differ from `f`, the
            // one instantiating it, when the component was reached through an outer alias.
            inner.parent = ref.definer;
            // Points at a local map, which is enough because `inner` is used only until
            // component() returns. Items are copied out of it when they are pushed.
            inner.args = &args;
            // Limits the recursion, and with it the use of the native stack. The outermost
            // component is not counted, so sixteen levels below it are accepted and the
            // seventeenth is refused.
            if (++m_depth > 16) return err("component instances nest too deeply");
            auto r = component(inner);
            --m_depth;
            if (!r) return r;
            inst->exports = std::move(inner.exports);
        } else {
            // This form creates nothing at run time. It gathers items that exist already under new
            // names, so no step is added.
            for (const auto& e : d.exports) {
                auto item = item_of(f, e.item);
                if (!item) return std::unexpected(item.error());
                inst->exports.emplace(e.name.name, std::move(*item));
            }
        }
        f.instances.push_back(std::move(inst));
        return {};
    }

    const LinkerNode& m_root;
    const comp::TypeArena& m_arena;
    PreData& m_pre;
    // Shared by all frames of the plan, since type ids come from one arena for the outermost and
    // the nested components alike.
    ResourceMap m_resources;
    std::map<comp::TypeId, Type> m_memo;
    int m_depth = 0;
};

} // namespace

// Resolves and checks the imports once, so the plan can be instantiated repeatedly without looking
// at the linker again. The plan holds its own host entries, resources and modules, so definitions
// added or shadowed later do not affect it. On failure the partly built plan is discarded.
Result<InstancePre> Linker::instantiate_pre(const Component& component) const {
    if (!(component.engine() == m_engine)) return err("the component was compiled with another engine than the linker's");
    auto pre = std::make_shared<PreData>(PreData{component});
    pre->max_handles = m_max_handles;
    Planner p(*m_root, component, *pre);
    // The frames read their index spaces with `at`, which throws on a bad index. Catching it here
    // keeps this function's promise to report failure through Result.
    try {
        WASM_CHECK(p.run());
    } catch (const std::out_of_range&) {
        // Indices were checked by the validator; this only guards against a broken invariant.
        return err("the component refers to an item out of range");
    }
    return InstancePre(std::move(pre));
}

// Plans anew on each call. To make many instances of one component, keep the result of
// instantiate_pre and instantiate that.
Result<Instance> Linker::instantiate(Store& store, const Component& component) const {
    auto pre = instantiate_pre(component);
    if (!pre) return std::unexpected(pre.error());
    return pre->instantiate(store);
}

const Component& InstancePre::component() const { return m_d->component; }

} // namespace wasm::canon
