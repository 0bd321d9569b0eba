/*
 * Checks a WebAssembly component and works out the types of its imports and exports. Validator
 * goes through the sections in order, resolves each index against the Scope objects filled so far
 * and appends the result, so a definition can only refer to earlier ones. Types live in one
 * TypeArena inside the ComponentInfo being built and are passed around as TypeId. validate() walks
 * a complete syntax tree, while load() lets the decoder feed the same Validator piece by piece
 * through StreamingValidator. On both paths the scope stack has to mirror the nesting, because
 * outer aliases count back from its top. Errors travel as return values, and the first one ends
 * the run.
 */
#include "wasm/component/validate.hpp"

#include "wasm/component/decode.hpp"
#include "wasm/component/decode_stream.hpp"
#include "wasm/component/limits.hpp"
#include "wasm/component/names.hpp"
#include "wasm/config.hpp"
#include "wasm/decode.hpp"
#include "wasm/validate.hpp"

#include <fmt/format.h>

#include <map>
#include <algorithm>
#include <set>
#include <unordered_map>

namespace wasm::component {

// Linear search. The pointer refers into `imports`, so it lasts only as long as that vector is
// left unchanged; a missing name yields null. At most one entry can match after validation,
// because name_ok() refuses two imports whose uniqueness keys are equal.
const Extern* ComponentInfo::find_import(std::string_view name) const {
    for (const auto& e : imports)
        if (e.name == name) return &e;
    return nullptr;
}

// Works like find_import(), with the same pointer lifetime. Imports and exports are kept apart, so
// one name may be found by both functions with different types.
const Extern* ComponentInfo::find_export(std::string_view name) const {
    for (const auto& e : exports)
        if (e.name == name) return &e;
    return nullptr;
}

namespace {

// What is known of a core instance after core_instance() has built it: its exports by name. It is
// shared as pointer to const, so an entry never changes once it is in a scope.
struct CoreInstanceInfo {
    std::unordered_map<std::string, CoreExtern> exports;
};

// Either a function type or a module type. `is_module` has to be read first: `func` has meaning
// only when it is false, and `module` is set only when it is true.
struct CoreTypeEntry {
    bool is_module = false;
    FuncType func;
    std::shared_ptr<const CoreModuleType> module;
};

// The index spaces of one component or of one type declaration under construction. The position in
// each vector is the index that the binary uses, so entries are only ever appended, one for each
// definition, import, export or alias.
struct Scope {
    bool is_type = false; // component or instance type declarations
    std::vector<CoreTypeEntry> core_types;
    std::vector<FuncType> core_funcs, core_tags;
    std::vector<TableType> core_tables;
    std::vector<MemoryType> core_memories;
    std::vector<GlobalType> core_globals;
    std::vector<std::shared_ptr<const CoreModuleType>> core_modules;
    std::vector<std::shared_ptr<const CoreInstanceInfo>> core_instances;
    // These hold arena ids, not types. Two indices may carry the same id, for instance after an
    // alias or an export, and then count as the same type.
    std::vector<TypeId> funcs, values, types, components, instances;
    std::vector<Extern> imports, exports;
    // Uniqueness keys, not the names as written. Imports and exports have a set each, so an import
    // and an export may have the same name.
    std::set<std::string> import_keys, export_keys;
    // The resource last declared under each plain name, by import or export alike. annotated_ok()
    // uses it to tie names such as `[method]...` to their resource.
    std::map<std::string, TypeId> resource_names;
    // Resources reachable through an import or export so far: the only ones a
    // later export may use, so that whoever sees the exports can name them.
    std::set<TypeId> named_resources;
    // Resources this component defines itself. canon() consults the set, because `resource.new`
    // and `resource.rep` are allowed only for these.
    std::set<TypeId> local_resources;
    // Entries over all index spaces of this scope together, counted by grow(). The cap therefore
    // applies to the sum and not to each vector.
    size_t total = 0;
    // Index spaces of the components defined inside this one, in order of definition. Imported and
    // aliased components get an entry in `components` but none here, so the two vectors cannot be
    // assumed to share indices.
    std::vector<IndexSpaces> nested;
};

// Takes `nested` out of the scope, so call it once, when the scope is finished. It does not read
// `imports` or `exports`, which is why callers may move those out before or after.
IndexSpaces spaces_of(Scope& s) {
    return IndexSpaces{s.types, s.funcs, s.instances, s.components, std::move(s.nested)};
}

// Text for mismatch messages. Only functions and tags show their signature; the other kinds give a
// bare word.
std::string core_extern_text(const CoreExtern& e) {
    switch (e.kind) {
    case wasm::ExternKind::Func: return fmt::format("{} {}", e.is_tag ? "tag" : "function", to_string(e.func));
    case wasm::ExternKind::Table: return "table";
    case wasm::ExternKind::Memory: return "memory";
    case wasm::ExternKind::Global: return "global";
    }
    return "?";
}

// What is supplied must lie within what is wanted. Against a wanted range of 2 to 5, a supplied 3
// to 4 fits, 1 to 4 fails on the minimum, and 3 without a maximum fails because it could grow past
// 5. Without a wanted maximum, any supplied maximum will do.
bool limits_fit(const Limits& have, const Limits& want) {
    if (have.min < want.min) return false;
    if (want.max && (!have.max || *have.max > *want.max)) return false;
    return true;
}

// Tags are stored with kind Func, so `is_tag` has to be compared as well; otherwise a tag would
// satisfy a function import with the same signature. Only table and memory limits leave room for a
// difference, everything else must be equal.
bool core_extern_fits(const CoreExtern& have, const CoreExtern& want) {
    if (have.kind != want.kind || have.is_tag != want.is_tag) return false;
    switch (want.kind) {
    case wasm::ExternKind::Func: return have.func == want.func;
    case wasm::ExternKind::Table: return have.table.elem == want.table.elem && limits_fit(have.table.limits, want.table.limits);
    case wasm::ExternKind::Memory:
        return have.memory.shared == want.memory.shared && have.memory.is64 == want.memory.is64 &&
               limits_fit(have.memory.limits, want.memory.limits);
    case wasm::ExternKind::Global: return have.global.type == want.global.type && have.global.mut == want.global.mut;
    }
    return false;
}

// `c` counts only when `s` is Core. A core sort missing from the first switch drops through to the
// second, whose default gives "?".
std::string_view sort_name(Sort s, CoreSort c) {
    if (s == Sort::Core) {
        switch (c) {
        case CoreSort::Func: return "core function";
        case CoreSort::Table: return "core table";
        case CoreSort::Memory: return "core memory";
        case CoreSort::Global: return "core global";
        case CoreSort::Tag: return "core tag";
        case CoreSort::Type: return "core type";
        case CoreSort::Module: return "core module";
        case CoreSort::Instance: return "core instance";
        }
    }
    switch (s) {
    case Sort::Func: return "function";
    case Sort::Value: return "value";
    case Sort::Type: return "type";
    case Sort::Component: return "component";
    case Sort::Instance: return "instance";
    default: return "?";
    }
}

// The extern named `name` in `list`. Long lists get an index on first use, so
// looking up every name of a large instance stays linear.
const Extern* named(const std::vector<Extern>& list, std::string_view name,
                    std::unordered_map<std::string_view, const Extern*>& index) {
    // Up to 16 entries are scanned and `index` stays untouched. Above that the map is built once
    // and reused, so a caller must pass the same map for the same list, and must clear it before
    // turning to another one.
    constexpr size_t kScan = 16;
    if (list.size() <= kScan) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Extern& x) { return x.name == name; });
        return it == list.end() ? nullptr : &*it;
    }
    // emplace() keeps the first of two equal names, which is also what the scan above returns. The
    // map holds views of the names and pointers to the elements, so the list must neither change
    // nor move while the map is in use.
    if (index.empty()) {
        index.reserve(list.size());
        for (const Extern& e : list) index.emplace(e.name, &e);
    }
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Matches a supplied type against an expected one, binding the expected side's
// abstract resources (a component's type imports) to the supplied resources.
struct Matcher {
    const TypeArena& t;
    // The expected side's resources that may still take on a concrete identity. With an empty set
    // nothing can be bound, and resources match only if they are the same entry.
    const std::set<TypeId>& bindable;
    // Belongs to the caller, who reads the result afterwards: instance() uses it to rewrite the
    // exports of the component. It persists over several externs() calls, so a later argument must
    // agree with earlier ones.
    std::map<TypeId, TypeId>& bound;
    // Pairs already compared or being compared.
    std::set<std::pair<TypeId, TypeId>> seen;

    // An absent type matches only an absent one: `result` without an ok type does not fit one that
    // has it.
    bool opt(const std::optional<TypeId>& want, const std::optional<TypeId>& have) {
        if (want.has_value() != have.has_value()) return false;
        return !want || value(*want, *have);
    }
    // The order matters: an existing binding is consulted before a new one is made. If two imports
    // use abstract resource R and the first argument supplies A, R is bound to A; a second
    // argument that supplies B is then refused, even though B alone would have been acceptable.
    bool resource(TypeId want, TypeId have) {
        if (want == have) return true;
        if (auto it = bound.find(want); it != bound.end()) return it->second == have;
        if (bindable.count(want) && t[have].kind == Kind::Resource) {
            bound[want] = have;
            return true;
        }
        return false;
    }
    // Compares structurally, since equal types need not share an id: substitute() and named types
    // bypass the interner. Identical ids take the short way out.
    bool value(TypeId want, TypeId have) {
        if (want == have) return true;
        const TypeDef& w = t[want];
        const TypeDef& h = t[have];
        // Must precede the general kind test and the field comparison, because resources are told
        // apart by identity and binding, not by their contents.
        if (w.kind == Kind::Resource) return h.kind == Kind::Resource && resource(want, have);
        if (w.kind != h.kind) return false;
        if (w.kind == Kind::Prim) return w.prim == h.prim;
        // A pair met again counts as a match. That holds because a mismatch makes all callers up
        // to externs() return false at once, so the comparison never goes on after a pair has
        // failed. It also keeps types that share parts from being walked again for each use.
        if (!seen.insert({want, have}).second) return true;
        // For handles only the resource they refer to is compared. Own and Borrow cannot be mixed
        // up here, as the kinds were found equal above.
        if (w.kind == Kind::Own || w.kind == Kind::Borrow) return resource(*w.a, *h.a);
        if (w.kind == Kind::Instance || w.kind == Kind::Component) return instance(want, have);
        // `cases` holds record fields, variant cases, flags, enum cases, tuple elements and
        // function parameters alike. They are compared position by position, so the same fields in
        // another order do not match.
        if (w.cases.size() != h.cases.size() || w.length != h.length || w.async != h.async) return false;
        for (size_t i = 0; i < w.cases.size(); ++i) {
            // Tuple elements have no names worth comparing; for the other kinds the label is part
            // of the type.
            if (w.kind != Kind::Tuple && w.cases[i].name != h.cases[i].name) return false;
            if (!opt(w.cases[i].type, h.cases[i].type)) return false;
        }
        return opt(w.a, h.a) && opt(w.b, h.b);
    }
    // Every export the expected type names must be supplied with a fitting type;
    // every import the supplied component needs must be one the expected type offers.
    bool instance(TypeId want, TypeId have) {
        const TypeDef& w = t[want];
        const TypeDef& h = t[have];
        std::unordered_map<std::string_view, const Extern*> index;
        for (const auto& e : w.exports) {
            const Extern* x = named(h.exports, e.name, index);
            if (!x || !externs(e, *x)) return false;
        }
        // The map was filled from `h.exports`. named() takes any non-empty map as ready for use,
        // so without this call the import names would be looked up among the exports.
        index.clear();
        // The roles are swapped for imports: what the supplied component needs is the `want` side,
        // and what the expected type offers is the `have` side. A supplied component may need
        // fewer imports than the expected type lists, but not more.
        for (const auto& i : h.imports) {
            const Extern* x = named(w.imports, i.name, index);
            if (!x || !externs(i, *x)) return false;
        }
        return true;
    }
    // A difference in kind, such as a function where an instance is due, is settled here before
    // `type` is read.
    bool externs(const Extern& want, const Extern& have) {
        if (want.kind != have.kind) return false;
        if (want.kind == ExternKind::Module) return true;
        return value(want.type, have.type);
    }
};

// Structurally equal value and function types share one arena entry. Large
// components repeat the same records and signatures across interfaces, and
// every entry costs a TypeDef; resources, instances and components keep their
// own entries (resources compare by identity).
class Interner {
public:
    explicit Interner(TypeArena& t) : t_(t) {}

    // Returns the id of an equal type if there is one, else stores `d`. The table uses open
    // addressing with linear probing over a power-of-two size, so `& mask` serves as the modulo.
    TypeId add(TypeDef d) {
        if (!internable(d)) return t_.add(std::move(d));
        uint32_t h = hash(d);
        // Keeps the table at most half full. That guarantees a free slot, which the loop below
        // needs in order to end, since it has no bound of its own. The first call makes 64 slots;
        // the 33rd distinct type gives 33 * 2 = 66 > 64 and doubles them to 128.
        if ((count_ + 1) * 2 > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.id == kEmpty) {
                // `d` is moved from only on this path, so the comparison with later slots in the
                // probe always sees it whole.
                slot = {h, t_.add(std::move(d))};
                ++count_;
                return slot.id;
            }
            // The stored hash is tested first, so most collisions are dismissed without reading
            // the arena.
            if (slot.hash == h && same(t_[slot.id], d)) return slot.id;
        }
    }

private:
    static constexpr TypeId kEmpty = 0; // a primitive, never stored here

    struct Slot {
        uint32_t hash = 0;
        TypeId id = kEmpty;
    };

    // Only anonymous types without externs are shared. A type that carries a name must keep its
    // own entry, or the name would show up for every type of equal structure.
    static bool internable(const TypeDef& d) {
        return d.kind != Kind::Prim && d.kind != Kind::Resource && d.kind != Kind::Instance && d.kind != Kind::Component &&
               d.name.empty() && d.imports.empty() && d.exports.empty();
    }

    // Covers the fields that same() compares, except those which internable() has already required
    // to be empty. Parts are hashed by id and not by content, so the cost depends only on this
    // type's own fields.
    static uint32_t hash(const TypeDef& d) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
        mix(uint64_t(d.kind) << 8 | uint64_t(d.prim));
        mix(d.length);
        mix(d.async);
        for (const Case& c : d.cases) {
            mix(std::hash<std::string_view>{}(c.name));
            // The shift by one tells an absent type from the id 0, which stands for a primitive:
            // absent mixes in 0, id 0 mixes in 1.
            mix(c.type ? uint64_t(*c.type) + 1 : 0);
        }
        mix(d.a ? uint64_t(*d.a) + 1 : 0);
        mix(d.b ? uint64_t(*d.b) + 1 : 0);
        // Folds the upper half into the result, because the table uses only low bits.
        return uint32_t(h ^ (h >> 32));
    }

    // Parts are compared by id. Since parts are interned before the type that holds them,
    // anonymous types of equal structure normally have equal ids by now, and one level of
    // comparison is enough.
    static bool same(const TypeDef& x, const TypeDef& y) {
        return x.kind == y.kind && x.prim == y.prim && x.length == y.length && x.async == y.async && x.a == y.a &&
               x.b == y.b && x.cases == y.cases && x.name == y.name && x.imports.empty() && x.exports.empty();
    }

    // Goes from 0 to 64 and then doubles, which keeps the size a power of two. Entries are known
    // to be distinct, so they move to the first free slot without a comparison, and the stored
    // hash spares computing it again.
    void grow() {
        std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.id == kEmpty) continue;
            size_t i = s.hash & mask;
            while (slots_[i].id != kEmpty) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    TypeArena& t_;
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// One instance serves one top-level component with everything nested in it. The scope stack, the
// interner and the error state are shared over all levels, so it cannot be used for a second
// component. It keeps references to the arena and pointers to scopes, which must both outlive
// their use here.
class Validator {
public:
    Validator(TypeArena& types, const Features& features) : t_(types), f_(features), interned_(types) {}

    // Validates one component; its imports and exports end up in `scope`.
    Result<void> component(const Component& c, Scope& scope) {
        enter(scope);
        // Takes the scope off the stack on every way out, including the early return inside
        // WASM_CHECK. The payload is empty because sections of a syntax tree hold their module
        // bytes themselves.
        struct Pop { Validator& v; ~Pop() { v.leave(); } } pop{*this};
        for (const Section& s : c.sections) WASM_CHECK(section_in_context(s, scope, {}));
        return {};
    }

    // The pieces of component() for sections that arrive one by one (load()).
    void enter(Scope& scope) { scopes_.push_back(&scope); }
    // Undoes the latest enter(), so calls have to pair up in reverse order. The stack does not own
    // scopes; a scope must stay alive from enter() until here.
    void leave() { scopes_.pop_back(); }

    // Validates a section (or a piece of one) and names it in the error.
    // `payload` holds the bytes of a core module when the section does not.
    Result<void> section_in_context(const Section& s, Scope& scope, std::span<const uint8_t> payload) {
        // `payload` is passed through for the core module case; other kinds of section do not look
        // at it.
        auto r = section(s, scope, payload);
        if (!r) return in_section(std::move(r.error()), s.id, s.offset);
        return {};
    }

    // Adds the section name and offset once, at the innermost section where the error arose. The
    // flag is never reset, so the enclosing sections hand the error on unchanged instead of
    // wrapping it again.
    std::unexpected<Error> in_section(Error e, SectionId id, size_t offset) {
        if (section_context_done_) return std::unexpected(std::move(e));
        section_context_done_ = true;
        return std::unexpected(Error(fmt::format("invalid component: {} (in the {} section at byte offset {})", e.message(),
                                                 section_name(id), offset)));
    }

    // Component and instance types whose declarations arrive piece by piece
    // (load()); each leaves its type for the placeholder that follows it.
    void stream_types() { streaming_ = true; }

    Result<void> begin_type(Kind kind) {
        // The same count that deftype() keeps for a syntax tree: the outermost type starts at the
        // number of open component scopes, and each level inside adds one. In a top-level
        // component, a type section entry has depth 1 and a type declared within it depth 2.
        uint32_t depth = type_frames_.empty() ? uint32_t(scopes_.size()) : type_frames_.back().depth + 1;
        if (depth >= limits::kMaxNesting) return fail("type declarations nest too deeply");
        // Held by pointer so that its address survives when `type_frames_` reallocates; `scopes_`
        // keeps a plain pointer to it.
        auto inner = std::make_unique<Scope>();
        inner->is_type = true;
        scopes_.push_back(inner.get());
        // The start id is taken before any declaration is read, so everything the declarations add
        // to the arena has an id at or above it.
        type_frames_.push_back({std::move(inner), kind, depth, next_type()});
        return {};
    }

    // Needs a begin_type() that has not been ended. It may be called repeatedly for one type: the
    // scope persists in the frame, so later pieces can refer to the indices of earlier ones.
    Result<void> type_decls(const std::vector<Decl>& piece) {
        TypeFrame& f = type_frames_.back();
        return decls(piece, *f.scope, f.kind == Kind::Component, f.depth + 1);
    }

    // Closes the innermost open type. The frame is moved out before it is popped, which keeps the
    // scope alive until its imports and exports have been taken.
    Result<void> end_type() {
        TypeFrame f = std::move(type_frames_.back());
        type_frames_.pop_back();
        scopes_.pop_back();
        TypeDef d;
        d.kind = f.kind;
        d.imports = std::move(f.scope->imports);
        d.exports = std::move(f.scope->exports);
        auto id = checked(interned_.add(std::move(d)));
        if (!id) return std::unexpected(id.error());
        // Only component types can be instantiated, so only they need to know where their own
        // entries begin.
        if (f.kind == Kind::Component) component_start_[*id] = f.start;
        // Holds a single id for deftype() to collect, so the entry that stands for this type has
        // to arrive before another type ends.
        streamed_ = *id;
        return {};
    }

    // Asked while the parent is on top and the new scope is not pushed yet. Refusing at
    // kMaxNesting therefore means the stack of components never exceeds that number, which also
    // bounds the recursion through section().
    Result<void> nesting_ok() {
        if (scopes_.size() >= limits::kMaxNesting) return fail("components nest too deeply");
        return {};
    }

    // A nested component's imports and exports become a component type in its parent.
    // The first arena entry a component (or component type) about to be read may create.
    TypeId next_type() const { return TypeId(t_.size()); }

    // Call this after the inner scope has left the stack. `start` must have been read with
    // next_type() before the component's first section; instance() uses it to tell the component's
    // own resources from those of its surroundings.
    Result<void> add_component(Scope& inner, Scope& parent, TypeId start) {
        // Done while the inner scope is still complete. Its imports and exports are moved into the
        // component type right after.
        parent.nested.push_back(spaces_of(inner));
        TypeDef d;
        d.kind = Kind::Component;
        d.imports = std::move(inner.imports);
        d.exports = std::move(inner.exports);
        auto id = checked(t_.add(std::move(d)));
        if (!id) return std::unexpected(id.error());
        component_start_[*id] = start;
        WASM_CHECK(grow(parent));
        parent.components.push_back(*id);
        return {};
    }

private:
    // Indexed by the numeric value of the id, so the order of the 13 names must follow SectionId,
    // and the id must lie between 0 and 12. There is no range check.
    static std::string_view section_name(SectionId id) {
        static constexpr std::string_view names[] = {"custom", "core module", "core instance", "core type",
                                                     "component", "instance", "alias", "type", "canonical function",
                                                     "start", "import", "export", "value"};
        return names[size_t(id)];
    }

    std::unexpected<Error> fail(std::string message) { return err(std::move(message)); }

    // Call it once for each new entry, next to the push. Exactly kMaxIndexSpace entries are
    // accepted and the next one fails.
    Result<void> grow(Scope& s) {
        if (++s.total > limits::kMaxIndexSpace)
            return fail(fmt::format("the component defines more than {} items", limits::kMaxIndexSpace));
        return {};
    }

    // Depth and size are read from the stored entry, so the type is already in the arena when it
    // is refused. That does no harm, as the failure ends validation before anything can refer to
    // it.
    Result<TypeId> checked(TypeId id) {
        const TypeDef& d = t_[id];
        if (d.depth > limits::kMaxTypeDepth)
            return fail(fmt::format("a type nests deeper than {} levels", limits::kMaxTypeDepth));
        if (d.size > limits::kMaxTypeSize)
            return fail(fmt::format("a type is larger than {} parts", limits::kMaxTypeSize));
        return id;
    }

    // The one place that looks at the async feature, and thus what makes the two runs in
    // needs_async() differ. A new async construct has to come through here to be noticed there.
    Result<void> need_async(std::string_view what) {
        if (!f_.async) return fail(fmt::format("{} needs the component model's async feature", what));
        return {};
    }

    // --- core ---------------------------------------------------------------------------

    Result<CoreExtern> core_extern(const CoreExternDesc& d, const std::vector<CoreTypeEntry>& types) {
        CoreExtern e;
        switch (d.kind) {
        case CoreSort::Func:
        case CoreSort::Tag:
            // The index refers to `types`, the module type's own list, and not to the core types
            // of the surrounding scope.
            if (d.type_index >= types.size() || types[d.type_index].is_module)
                return fail(fmt::format("core type {} is not a function type", d.type_index));
            e.kind = wasm::ExternKind::Func;
            e.is_tag = d.kind == CoreSort::Tag;
            e.func = types[d.type_index].func;
            // A tag describes only what is thrown, so its function type may have parameters but no
            // results.
            if (e.is_tag && !e.func.results.empty()) return fail("a tag's type must have no results");
            return e;
        case CoreSort::Table: e.kind = wasm::ExternKind::Table; e.table = d.table; return e;
        case CoreSort::Memory: e.kind = wasm::ExternKind::Memory; e.memory = d.memory; return e;
        case CoreSort::Global: e.kind = wasm::ExternKind::Global; e.global = d.global; return e;
        default: return fail("malformed core extern type");
        }
    }

    // A module type has an index space of its own, `local`, which starts out empty. Types from
    // outside enter it only through aliases, and both imports and exports are resolved against it.
    Result<CoreTypeEntry> core_type(const CoreTypeDef& def, bool) {
        CoreTypeEntry entry;
        if (!def.is_module) {
            entry.func = def.func;
            return entry;
        }
        auto m = std::make_shared<CoreModuleType>();
        std::vector<CoreTypeEntry> local;
        std::set<std::pair<std::string, std::string>> import_names;
        std::set<std::string> export_names;
        for (const ModuleDecl& d : def.decls) {
            switch (d.kind) {
            case ModuleDecl::Kind::Type: {
                if (d.type.front().is_module) return fail("a module type cannot declare a module type");
                CoreTypeEntry e;
                e.func = d.type.front().func;
                local.push_back(std::move(e));
                break;
            }
            case ModuleDecl::Kind::Alias: {
                // A count of 0 means the module type itself. It is not on the scope stack, so its
                // own list is used here, and a count of 1 already means the innermost Scope.
                if (d.outer_count == 0) {
                    if (d.outer_index >= local.size()) return fail(fmt::format("core type {} is out of range", d.outer_index));
                    local.push_back(local[d.outer_index]);
                    break;
                }
                if (d.outer_count > scopes_.size())
                    return fail(fmt::format("an outer alias reaches {} scopes out, past the outermost", d.outer_count));
                // With two scopes on the stack, a count of 1 gives scopes_[1], 2 gives scopes_[0],
                // and 3 was refused above. alias() subtracts one more, since there a count of 0 is
                // the scope on top.
                Scope& target = *scopes_[scopes_.size() - d.outer_count];
                if (d.outer_index >= target.core_types.size())
                    return fail(fmt::format("outer core type {} is out of range", d.outer_index));
                if (target.core_types[d.outer_index].is_module) return fail("a module type cannot alias a module type");
                local.push_back(target.core_types[d.outer_index]);
                break;
            }
            case ModuleDecl::Kind::Import: {
                auto e = core_extern(d.desc, local);
                if (!e) return std::unexpected(e.error());
                // Imports are identified by the pair of names. `a`.`x` and `a`.`y` may stand side
                // by side, only the same pair twice is an error. Exports have one name and are
                // checked by that alone.
                if (!import_names.insert({d.module, d.name}).second)
                    return fail(fmt::format("the module type imports `{}`.`{}` twice", d.module, d.name));
                m->imports.push_back({d.module, d.name, *e});
                break;
            }
            case ModuleDecl::Kind::Export: {
                auto e = core_extern(d.desc, local);
                if (!e) return std::unexpected(e.error());
                if (!export_names.insert(d.name).second)
                    return fail(fmt::format("the module type exports `{}` twice", d.name));
                m->exports.push_back({d.name, *e});
                break;
            }
            }
        }
        entry.is_module = true;
        entry.module = std::move(m);
        return entry;
    }

    Result<std::shared_ptr<const CoreModuleType>> core_module(std::span<const uint8_t> bytes, size_t index) {
        // Decoding and validation both come before the loops below, which use indices from the
        // module to subscript its types, tables, memories and globals without checking them.
        // `index` serves only the messages.
        auto info = wasm::decode_module(bytes);
        if (!info) return fail(fmt::format("core module {} is malformed: {}", index, info.error().text()));
        auto ok = wasm::validate_module(*info, Config{});
        if (!ok) return fail(fmt::format("core module {} is invalid: {}", index, ok.error().text()));
        auto m = std::make_shared<CoreModuleType>();
        for (const auto& i : info->imports) {
            CoreExtern e;
            e.kind = i.kind;
            // Only functions are imported by type index and need a lookup. The other descriptors
            // are copied whatever the kind, since readers such as core_extern_fits() look just at
            // the one that belongs to `kind`.
            if (i.kind == wasm::ExternKind::Func) e.func = info->types[i.type_index];
            e.table = i.table;
            e.memory = i.memory;
            e.global = i.global;
            m->imports.push_back({i.module, i.name, std::move(e)});
        }
        for (const auto& x : info->exports) {
            CoreExtern e;
            e.kind = x.kind;
            switch (x.kind) {
            // An export names an item by index, so its type has to be fetched; after this the
            // module's decoded form is no longer needed and only the CoreModuleType remains.
            case wasm::ExternKind::Func: e.func = info->func_type(x.index); break;
            case wasm::ExternKind::Table: e.table = info->tables[x.index]; break;
            case wasm::ExternKind::Memory: e.memory = info->memories[x.index]; break;
            case wasm::ExternKind::Global: e.global = info->globals[x.index]; break;
            }
            m->exports.push_back({x.name, std::move(e)});
        }
        return std::shared_ptr<const CoreModuleType>(std::move(m));
    }

    // Gives the item the next index of its kind. Tags have a space of their own although they
    // share the kind Func.
    Result<void> push_core(Scope& s, const CoreExtern& e) {
        WASM_CHECK(grow(s));
        switch (e.kind) {
        case wasm::ExternKind::Func: (e.is_tag ? s.core_tags : s.core_funcs).push_back(e.func); break;
        case wasm::ExternKind::Table: s.core_tables.push_back(e.table); break;
        case wasm::ExternKind::Memory: s.core_memories.push_back(e.memory); break;
        case wasm::ExternKind::Global: s.core_globals.push_back(e.global); break;
        }
        return {};
    }

    // Turns a core index into a description of the item. Functions and tags leave `e.kind` as it
    // was initialised, so this relies on Func being the initial kind of a CoreExtern.
    Result<CoreExtern> core_item(Scope& s, CoreSort sort, uint32_t index) {
        CoreExtern e;
        auto range = [&](size_t n) -> Result<void> {
            if (index >= n)
                return fail(fmt::format("{} {} is out of range (there are {})", sort_name(Sort::Core, sort), index, n));
            return {};
        };
        switch (sort) {
        case CoreSort::Func: WASM_CHECK(range(s.core_funcs.size())); e.func = s.core_funcs[index]; break;
        case CoreSort::Tag: WASM_CHECK(range(s.core_tags.size())); e.is_tag = true; e.func = s.core_tags[index]; break;
        case CoreSort::Table: WASM_CHECK(range(s.core_tables.size())); e.kind = wasm::ExternKind::Table; e.table = s.core_tables[index]; break;
        case CoreSort::Memory: WASM_CHECK(range(s.core_memories.size())); e.kind = wasm::ExternKind::Memory; e.memory = s.core_memories[index]; break;
        case CoreSort::Global: WASM_CHECK(range(s.core_globals.size())); e.kind = wasm::ExternKind::Global; e.global = s.core_globals[index]; break;
        default: return fail(fmt::format("a core instance cannot export a {}", sort_name(Sort::Core, sort)));
        }
        return e;
    }

    // Handles both forms of core instance: instantiating a module with other instances as
    // arguments, and bundling existing items under new names.
    Result<void> core_instance(const CoreInstanceDef& d, Scope& s) {
        auto inst = std::make_shared<CoreInstanceInfo>();
        // The index this instance is going to have. It is pushed only at the end, so it cannot be
        // passed as an argument to itself.
        size_t index = s.core_instances.size();
        if (d.instantiate) {
            if (d.module >= s.core_modules.size())
                return fail(fmt::format("core instance {} instantiates core module {}, but there are only {}", index, d.module,
                                        s.core_modules.size()));
            const CoreModuleType& m = *s.core_modules[d.module];
            // The keys are views of the names in `d.args`, which stay in place while the map is in
            // use.
            std::map<std::string_view, const CoreInstanceInfo*> args;
            for (const auto& [name, arg] : d.args) {
                if (arg >= s.core_instances.size())
                    return fail(fmt::format("core instance {} passes core instance {} as `{}`, but there are only {}", index,
                                            arg, name, s.core_instances.size()));
                if (!args.emplace(name, s.core_instances[arg].get()).second)
                    return fail(fmt::format("core instance {} passes the argument `{}` twice", index, name));
            }
            // Each import is resolved in two steps: its module name picks the argument, its own
            // name picks an export of that argument. An argument that no import asks for is
            // accepted silently.
            for (const auto& imp : m.imports) {
                auto a = args.find(imp.module);
                if (a == args.end())
                    return fail(fmt::format("core instance {}: module {} imports `{}`.`{}`, but no argument `{}` is given",
                                            index, d.module, imp.module, imp.name, imp.module));
                auto e = a->second->exports.find(imp.name);
                if (e == a->second->exports.end())
                    return fail(fmt::format("core instance {}: module {} imports `{}`.`{}`, which the argument does not export",
                                            index, d.module, imp.module, imp.name));
                if (!core_extern_fits(e->second, imp.type))
                    return fail(fmt::format("core instance {}: module {} imports `{}`.`{}` as {}, but it is given {}", index,
                                            d.module, imp.module, imp.name, core_extern_text(imp.type),
                                            core_extern_text(e->second)));
            }
            // The instance's exports have exactly the types the module declares; the arguments
            // have no influence on them.
            for (const auto& e : m.exports) inst->exports.emplace(e.name, e.type);
        } else {
            for (const auto& e : d.exports) {
                auto item = core_item(s, e.sort, e.index);
                if (!item) return std::unexpected(item.error());
                if (!inst->exports.emplace(e.name, *item).second)
                    return fail(fmt::format("core instance {} exports `{}` twice", index, e.name));
            }
        }
        WASM_CHECK(grow(s));
        s.core_instances.push_back(std::move(inst));
        return {};
    }

    // --- component types ----------------------------------------------------------------

    Result<TypeId> val(const ValRef& v, Scope& s) {
        // Primitives need no index and no arena entry of their own; TypeArena::prim() gives the
        // fixed id.
        if (v.is_prim) {
            if (v.prim == Prim::ErrorContext) WASM_CHECK(need_async("the `error-context` type"));
            return TypeArena::prim(v.prim);
        }
        if (v.index >= s.types.size())
            return fail(fmt::format("type {} is out of range (there are {})", v.index, s.types.size()));
        TypeId id = s.types[v.index];
        // Functions, instances, components and resources can be named by index but are not values.
        // A resource reaches a value only through an own or borrow handle.
        switch (t_[id].kind) {
        case Kind::Func: case Kind::Instance: case Kind::Component: case Kind::Resource:
            return fail(fmt::format("type {} is not a value type", v.index));
        default: return id;
        }
    }

    // Keeps two things apart: an absent type is a success that holds an empty optional, whereas a
    // bad reference is an error.
    Result<std::optional<TypeId>> opt_val(const std::optional<ValRef>& v, Scope& s) {
        if (!v) return std::optional<TypeId>{};
        auto r = val(*v, s);
        if (!r) return std::unexpected(r.error());
        return std::optional<TypeId>(*r);
    }

    Result<void> labels(const std::vector<LabeledVal>& fields, std::string_view what) {
        // Most lists are short: comparing pairs beats building a set.
        constexpr size_t kShort = 16;
        std::set<std::string> seen;
        // The buffer is a member so that its memory is reused; the keys of the previous list have
        // to go first.
        keys_.clear();
        for (const auto& f : fields) {
            if (!valid_label(f.name)) return fail(fmt::format("the {} name `{}` is not kebab case", what, f.name));
            // Names are compared by their key, so two spellings that yield the same key clash even
            // if the strings differ.
            std::string key = uniqueness_key(f.name);
            // The length of the list decides once which container is used: up to 16 names are
            // scanned in `keys_`, longer lists go into the set. A name checked against one
            // container is always recorded in that same one.
            bool twice = fields.size() <= kShort ? std::find(keys_.begin(), keys_.end(), key) != keys_.end()
                                                 : !seen.insert(key).second;
            if (twice) return fail(fmt::format("the {} name `{}` appears twice", what, f.name));
            if (fields.size() <= kShort) keys_.push_back(std::move(key));
        }
        return {};
    }

    // Turns the syntax of a type into an arena entry and returns its id; the caller gives it an
    // index. `depth` matters only to component and instance types, the ones that can hold further
    // declarations.
    Result<TypeId> deftype(const TypeAst& a, Scope& s, uint32_t depth) {
        TypeDef d;
        d.kind = a.kind;
        // Resolves the types of the fields into `d.cases`. With `need_types`, each field must have
        // one, as for records, tuples and parameters; variant cases, flags and enum cases may go
        // without.
        auto cases = [&](bool need_types) -> Result<void> {
            d.cases.reserve(a.fields.size());
            for (const auto& f : a.fields) {
                auto ty = opt_val(f.type, s);
                if (!ty) return std::unexpected(ty.error());
                if (need_types && !*ty) return fail("a field lacks its type");
                d.cases.push_back({f.name, *ty});
            }
            return {};
        };
        switch (a.kind) {
        case Kind::Prim:
            if (a.prim == Prim::ErrorContext) WASM_CHECK(need_async("the `error-context` type"));
            return TypeArena::prim(a.prim);
        case Kind::Record:
            if (a.fields.empty()) return fail("a record needs at least one field");
            WASM_CHECK(labels(a.fields, "field"));
            WASM_CHECK(cases(true));
            break;
        case Kind::Variant:
            if (a.fields.empty()) return fail("a variant needs at least one case");
            WASM_CHECK(labels(a.fields, "case"));
            WASM_CHECK(cases(false));
            break;
        case Kind::Tuple:
            if (a.fields.empty()) return fail("a tuple needs at least one element");
            WASM_CHECK(cases(true));
            break;
        case Kind::Flags:
            // The upper bound is checked before the labels, so an oversized list is refused
            // without looking at its names.
            if (a.fields.empty() || a.fields.size() > limits::kMaxFlags)
                return fail(fmt::format("flags need between 1 and {} labels, not {}", limits::kMaxFlags, a.fields.size()));
            WASM_CHECK(labels(a.fields, "flag"));
            WASM_CHECK(cases(false));
            break;
        case Kind::Enum:
            if (a.fields.empty()) return fail("an enum needs at least one case");
            WASM_CHECK(labels(a.fields, "enum case"));
            WASM_CHECK(cases(false));
            break;
        case Kind::List:
        case Kind::Option: {
            auto e = val(*a.a, s);
            if (!e) return std::unexpected(e.error());
            d.a = *e;
            break;
        }
        case Kind::FixedList: return fail("fixed-size lists are not supported");
        case Kind::Map: return fail("map types are not supported");
        case Kind::Result: {
            auto ok = opt_val(a.a, s);
            if (!ok) return std::unexpected(ok.error());
            auto er = opt_val(a.b, s);
            if (!er) return std::unexpected(er.error());
            d.a = *ok, d.b = *er;
            break;
        }
        case Kind::Own:
        case Kind::Borrow: {
            // The index is resolved here and not by val(), which refuses resources.
            uint32_t i = a.a->index;
            if (i >= s.types.size() || t_[s.types[i]].kind != Kind::Resource)
                return fail(fmt::format("a handle names type {}, which is not a resource", i));
            d.a = s.types[i];
            break;
        }
        case Kind::Stream:
        case Kind::Future: {
            WASM_CHECK(need_async(a.kind == Kind::Stream ? "the `stream` type" : "the `future` type"));
            auto e = opt_val(a.a, s);
            if (!e) return std::unexpected(e.error());
            // `contains_borrow` is a property of the whole element type, so a borrow deep inside a
            // record or list is found as well.
            if (*e && t_[**e].contains_borrow) return fail("a stream or future cannot carry a borrowed handle");
            d.a = *e;
            break;
        }
        case Kind::Func: {
            if (a.async) WASM_CHECK(need_async("an async function type"));
            // Parameters are stored in `cases` and the result in `a`; matching, flattening and the
            // walks over types rely on this layout.
            d.async = a.async;
            WASM_CHECK(labels(a.fields, "parameter"));
            WASM_CHECK(cases(true));
            auto r = opt_val(a.a, s);
            if (!r) return std::unexpected(r.error());
            // Borrowed handles are allowed in parameters, but a result must not contain one,
            // because a borrow ends with the call.
            if (*r && t_[**r].contains_borrow) return fail("a function result cannot contain a borrowed handle");
            d.a = *r;
            break;
        }
        case Kind::Component:
        case Kind::Instance: {
            // When types arrive in pieces, the declarations were already checked between
            // begin_type() and end_type(), and this entry merely stands for the finished type.
            // Clearing `streamed_` makes a second such entry fail instead of picking up the same
            // type.
            if (streaming_) {
                if (!streamed_) return fail("a component or instance type arrived without its declarations");
                TypeId id = *streamed_;
                streamed_.reset();
                return id;
            }
            if (depth >= limits::kMaxNesting) return fail("type declarations nest too deeply");
            Scope inner;
            inner.is_type = true;
            // On the stack while its declarations are read, so that outer aliases inside it count
            // this scope as number 0.
            scopes_.push_back(&inner);
            TypeId start = next_type();
            auto r = decls(a.decls, inner, a.kind == Kind::Component, depth + 1);
            // Popped before the result is examined, because `inner` is a local and must not stay
            // on the stack after a failure.
            scopes_.pop_back();
            if (!r) return std::unexpected(r.error());
            d.imports = std::move(inner.imports);
            d.exports = std::move(inner.exports);
            auto id = checked(interned_.add(std::move(d)));
            // `start` was read before the declarations, so resources declared in the type get ids
            // at or above it, just as for a component that is defined.
            if (id && a.kind == Kind::Component) component_start_[*id] = start;
            return id;
        }
        case Kind::Resource: {
            // A type declaration can only describe a resource through an import or export; a
            // definition needs a component that implements it.
            if (s.is_type) return fail("a resource cannot be defined inside a type declaration");
            if (a.dtor) {
                if (*a.dtor >= s.core_funcs.size()) return fail(fmt::format("the resource destructor {} is out of range", *a.dtor));
                if (!(s.core_funcs[*a.dtor] == FuncType{{ValType::I32}, {}}))
                    return fail("a resource destructor must have type (i32) -> ()");
            }
            // Always a new entry, so two textually equal definitions are different resources. The
            // name is empty for now; annotated_ok() fills it in when the resource is first
            // exported. The second argument marks it as defined, which keeps collect_abstract()
            // from treating it as open to binding.
            TypeId r = t_.add_resource({}, true);
            s.local_resources.insert(r);
            return r;
        }
        }
        return checked(interned_.add(std::move(d)));
    }

    // Works through the body of a component or instance type, or a piece of it, and appends to `s`
    // as it goes, so each declaration sees those before it. `component` tells whether imports are
    // allowed.
    Result<void> decls(const std::vector<Decl>& ds, Scope& s, bool component, uint32_t depth) {
        for (const Decl& d : ds) {
            switch (d.kind) {
            case Decl::Kind::CoreType: {
                auto e = core_type(d.core_type.front(), true);
                if (!e) return std::unexpected(e.error());
                WASM_CHECK(grow(s));
                s.core_types.push_back(std::move(*e));
                break;
            }
            case Decl::Kind::Type: {
                auto id = deftype(d.type.front(), s, depth);
                if (!id) return std::unexpected(id.error());
                WASM_CHECK(grow(s));
                s.types.push_back(*id);
                break;
            }
            case Decl::Kind::Alias: {
                const AliasDef& a = d.alias;
                // Outer aliases may bring in only component types and core types, export aliases
                // only types and instances. This narrows what alias() would accept in a component
                // body.
                bool ok_sort = a.target == AliasDef::Target::Outer
                                   ? (a.sort == Sort::Type || (a.sort == Sort::Core && a.core == CoreSort::Type))
                                   : a.target == AliasDef::Target::Export && (a.sort == Sort::Type || a.sort == Sort::Instance);
                if (!ok_sort) return fail(fmt::format("a type declaration cannot alias a {}", sort_name(a.sort, a.core)));
                WASM_CHECK(alias(a, s));
                break;
            }
            case Decl::Kind::Import:
            case Decl::Kind::Export: {
                bool imp = d.kind == Decl::Kind::Import;
                if (imp && !component) return fail("an instance type cannot declare imports");
                // The steps depend on one another: the name is checked first, then the type
                // resolved, then the two are compared, and only then does the extern get an index.
                WASM_CHECK(name_ok(d.name, s, imp));
                auto e = extern_type(d.desc, s, d.name.name);
                if (!e) return std::unexpected(e.error());
                WASM_CHECK(annotated_ok(d.name.name, *e, s));
                // An import or export also takes an index in its kind's space, so later
                // declarations can refer to it. It must come before the move in the next
                // statement.
                WASM_CHECK(push_extern(s, *e));
                (imp ? s.imports : s.exports).push_back(std::move(*e));
                break;
            }
            }
        }
        return {};
    }

    Result<void> name_ok(const ExternName& n, Scope& s, bool import) {
        // An empty message means the name is well formed.
        if (auto e = check_extern_name(n.name); !e.empty()) return fail(e);
        if (n.implements) {
            if (!parse_interface_name(*n.implements))
                return fail(fmt::format("`{}` implements `{}`, which is not an interface name", n.name, *n.implements));
        }
        // The suffix is valid only if it completes the version in the name. When the version text
        // is `1` and the suffix `.2.3`, the joined `1.2.3` has to parse; a name without a version
        // cannot take a suffix.
        if (n.version_suffix) {
            auto in = parse_interface_name(n.name);
            if (!in || in->version_text.empty() || !parse_semver(in->version_text + *n.version_suffix))
                return fail(fmt::format("the version suffix `{}` of `{}` does not complete a valid version", *n.version_suffix,
                                        n.name));
        }
        // Comes last, so only names that passed the other checks are recorded.
        auto& keys = import ? s.import_keys : s.export_keys;
        if (!keys.insert(uniqueness_key(n.name)).second)
            return fail(fmt::format("the {} name `{}` conflicts with an earlier {}", import ? "import" : "export", n.name,
                                    import ? "import" : "export"));
        return {};
    }

    // Checks names like `[constructor]r` or `[method]r.f` against their type. Plain names pass,
    // but a resource under a plain name is remembered here, which is what later annotated names
    // are looked up in.
    Result<void> annotated_ok(const std::string& name, const Extern& e, Scope& s) {
        auto res = annotated_resource(name);
        if (!res) {
            if (e.kind == ExternKind::Type && t_[e.type].kind == Kind::Resource) {
                // The first name sticks: exporting the same resource again under another name
                // leaves the arena entry as it is, though both names lead to it in
                // `resource_names`.
                if (t_[e.type].name.empty()) t_set_name(e.type, name);
                s.resource_names[name] = e.type;
            }
            return {};
        }
        if (e.kind != ExternKind::Func) return fail(fmt::format("`{}` must be a function", name));
        // The resource has to be declared earlier in the same scope; scopes further out are not
        // searched.
        auto r = s.resource_names.find(std::string(*res));
        if (r == s.resource_names.end())
            return fail(fmt::format("`{}` names the resource `{}`, which is not declared before it", name, *res));
        const TypeDef& f = t_[e.type];
        if (name.starts_with("[constructor]")) {
            bool ok = false;
            // Two return types are accepted: `own<r>` itself, or a `result` whose ok type is
            // `own<r>` for constructors that can fail.
            if (f.a) {
                const TypeDef& rt = t_[*f.a];
                if (rt.kind == Kind::Own && *rt.a == r->second) ok = true;
                if (rt.kind == Kind::Result && rt.a && t_[*rt.a].kind == Kind::Own && *t_[*rt.a].a == r->second) ok = true;
            }
            if (!ok) return fail(fmt::format("the constructor `{}` must return its own resource", name));
        } else if (name.starts_with("[method]")) {
            // The first parameter must be called `self` and be a borrow of this very resource. Its
            // type can be dereferenced without a test, since deftype() requires one for each
            // parameter.
            bool ok = !f.cases.empty() && f.cases[0].name == "self" && t_[*f.cases[0].type].kind == Kind::Borrow &&
                      *t_[*f.cases[0].type].a == r->second;
            if (!ok) return fail(fmt::format("the method `{}` must take `self: borrow<{}>` first", name, *res));
        }
        return {};
    }

    // Changes the arena entry in place, so the name shows wherever the id is used. Only resources
    // are renamed, and the interner does not hold those, so no stored hash goes stale.
    void t_set_name(TypeId id, const std::string& name) { const_cast<TypeDef&>(t_[id]).name = name; }

    Result<Extern> extern_type(const ExternDesc& d, Scope& s, const std::string& name) {
        Extern e;
        e.name = name;
        e.kind = d.kind;
        // Requires the index to name a type of kind `k` and stores its id. One message covers an
        // index out of range and a wrong kind.
        auto typed = [&](Kind k, std::string_view what) -> Result<void> {
            if (d.index >= s.types.size() || t_[s.types[d.index]].kind != k)
                return fail(fmt::format("`{}` is declared as a {} of type {}, which is not a {} type", name, what, d.index, what));
            e.type = s.types[d.index];
            return {};
        };
        switch (d.kind) {
        case ExternKind::Module:
            if (d.index >= s.core_types.size() || !s.core_types[d.index].is_module)
                return fail(fmt::format("`{}` is declared as a core module of core type {}, which is not a module type", name,
                                        d.index));
            e.module = s.core_types[d.index].module;
            break;
        case ExternKind::Func: WASM_CHECK(typed(Kind::Func, "function")); break;
        case ExternKind::Component: WASM_CHECK(typed(Kind::Component, "component")); break;
        case ExternKind::Instance: WASM_CHECK(typed(Kind::Instance, "instance")); break;
        case ExternKind::Value: return fail("component values are not supported");
        case ExternKind::Type:
            // A resource known only by its bounds gets a new, abstract entry, marked as not
            // defined. Such entries are what an instantiation binds to the supplied resources.
            // Each call creates another one.
            if (d.sub_resource) {
                e.type = t_.add_resource(name, false);
            } else {
                if (d.index >= s.types.size()) return fail(fmt::format("`{}` names type {}, which is out of range", name, d.index));
                // The extern shares the id of the existing type, so it is equal to it and not
                // merely similar.
                e.type = s.types[d.index];
            }
            break;
        }
        return e;
    }

    // Gives an import, export or aliased export the next index in the space of its kind. The name
    // is dropped here; it survives only in the extern lists.
    Result<void> push_extern(Scope& s, const Extern& e) {
        WASM_CHECK(grow(s));
        switch (e.kind) {
        case ExternKind::Module: s.core_modules.push_back(e.module); break;
        case ExternKind::Func: s.funcs.push_back(e.type); break;
        case ExternKind::Value: s.values.push_back(e.type); break;
        case ExternKind::Type: s.types.push_back(e.type); break;
        case ExternKind::Component: s.components.push_back(e.type); break;
        case ExternKind::Instance: s.instances.push_back(e.type); break;
        }
        return {};
    }

    Result<void> alias(const AliasDef& a, Scope& s) {
        switch (a.target) {
        case AliasDef::Target::Export: {
            if (a.instance >= s.instances.size())
                return fail(fmt::format("an alias names instance {}, but there are only {}", a.instance, s.instances.size()));
            TypeId inst = s.instances[a.instance];
            // The name index is kept by type id, so instances of the same type share it, and
            // aliasing each export of a large instance costs one build instead of a scan for each
            // alias.
            const Extern* it = named(t_[inst].exports, a.name, export_index_[inst]);
            if (!it) return fail(fmt::format("instance {} has no export named `{}`", a.instance, a.name));
            // Compares the numeric values of Sort and ExternKind, so the two enums must agree on
            // them. Modules are handled apart, since they are a core sort on one side and a kind
            // of their own on the other.
            bool match = (a.sort == Sort::Core && a.core == CoreSort::Module && it->kind == ExternKind::Module) ||
                         (a.sort != Sort::Core && uint8_t(a.sort) == uint8_t(it->kind));
            if (!match)
                return fail(fmt::format("the alias of `{}` from instance {} asks for a {}, but the export is a {}", a.name,
                                        a.instance, sort_name(a.sort, a.core), extern_kind_name(it->kind)));
            Extern e = *it;
            return push_extern(s, e);
        }
        case AliasDef::Target::CoreExport: {
            if (a.sort != Sort::Core) return fail("a core export alias must alias a core sort");
            if (a.instance >= s.core_instances.size())
                return fail(fmt::format("an alias names core instance {}, but there are only {}", a.instance,
                                        s.core_instances.size()));
            const auto& exports = s.core_instances[a.instance]->exports;
            auto it = exports.find(a.name);
            if (it == exports.end()) return fail(fmt::format("core instance {} has no export named `{}`", a.instance, a.name));
            // Tags are told apart first, because their kind says Func. For the rest the cast
            // relies on CoreSort and the core ExternKind using the same numbers.
            CoreSort have = it->second.is_tag ? CoreSort::Tag : CoreSort(uint8_t(it->second.kind));
            if (have != a.core)
                return fail(fmt::format("the alias of `{}` from core instance {} asks for a {}, but the export is a {}", a.name,
                                        a.instance, sort_name(Sort::Core, a.core), sort_name(Sort::Core, have)));
            return push_core(s, it->second);
        }
        case AliasDef::Target::Outer: {
            if (a.instance >= scopes_.size())
                return fail(fmt::format("an outer alias reaches {} scopes out, past the outermost", a.instance));
            // Counts back from the top. With three scopes open, 0 gives scopes_[2], the current
            // one, 2 gives scopes_[0], and 3 was refused above.
            Scope& target = *scopes_[scopes_.size() - 1 - a.instance];
            auto range = [&](size_t n) -> Result<void> {
                if (a.index >= n)
                    return fail(fmt::format("the outer alias names {} {}, but there are only {}", sort_name(a.sort, a.core),
                                            a.index, n));
                return {};
            };
            WASM_CHECK(grow(s));
            // Only types, core types, core modules and components can be taken from an outer
            // scope. The item is copied into this scope's space and gets an index of its own
            // there.
            if (a.sort == Sort::Core && a.core == CoreSort::Type) {
                WASM_CHECK(range(target.core_types.size()));
                s.core_types.push_back(target.core_types[a.index]);
            } else if (a.sort == Sort::Core && a.core == CoreSort::Module) {
                WASM_CHECK(range(target.core_modules.size()));
                s.core_modules.push_back(target.core_modules[a.index]);
            } else if (a.sort == Sort::Type) {
                WASM_CHECK(range(target.types.size()));
                s.types.push_back(target.types[a.index]);
            } else if (a.sort == Sort::Component) {
                WASM_CHECK(range(target.components.size()));
                s.components.push_back(target.components[a.index]);
            } else {
                return fail(fmt::format("an outer alias cannot alias a {}", sort_name(a.sort, a.core)));
            }
            return {};
        }
        }
        return {};
    }

    // --- definitions ---------------------------------------------------------------------

    Result<Extern> item(const SortIdx& i, Scope& s) {
        // `name` is left empty, since an index says nothing about it; callers that need one set
        // it.
        Extern e;
        auto pick = [&](const std::vector<TypeId>& v, ExternKind k) -> Result<void> {
            if (i.index >= v.size())
                return fail(fmt::format("{} {} is out of range (there are {})", sort_name(i.sort, i.core), i.index, v.size()));
            e.kind = k;
            e.type = v[i.index];
            return {};
        };
        switch (i.sort) {
        case Sort::Func: WASM_CHECK(pick(s.funcs, ExternKind::Func)); break;
        case Sort::Type: WASM_CHECK(pick(s.types, ExternKind::Type)); break;
        case Sort::Component: WASM_CHECK(pick(s.components, ExternKind::Component)); break;
        case Sort::Instance: WASM_CHECK(pick(s.instances, ExternKind::Instance)); break;
        case Sort::Value: return fail("component values are not supported");
        case Sort::Core:
            // Modules are the only core items that can cross a component boundary; core functions,
            // memories and the like must be lifted or stay inside.
            if (i.core != CoreSort::Module) return fail(fmt::format("a {} cannot be passed or exported here", sort_name(i.sort, i.core)));
            if (i.index >= s.core_modules.size())
                return fail(fmt::format("core module {} is out of range (there are {})", i.index, s.core_modules.size()));
            e.kind = ExternKind::Module;
            e.module = s.core_modules[i.index];
            break;
        }
        return e;
    }

    // Resources a type uses through handles. An instance type's own exported
    // resources count as named by it, not as uses; a component type is closed
    // over its imports and exports. With `all`, every resource reachable counts.
    void resources_in(TypeId id, bool all, std::set<TypeId>& out, std::set<TypeId>& seen) {
        // Visits each type once, so types that share parts cost no more than their number of
        // entries.
        if (!seen.insert(id).second) return;
        const TypeDef& d = t_[id];
        switch (d.kind) {
        // A resource met directly is a declaration and not a use, hence the difference from the
        // handle case below.
        case Kind::Resource: if (all) out.insert(id); return;
        case Kind::Own: case Kind::Borrow: out.insert(*d.a); return;
        case Kind::Component: if (!all) return; break;
        default: break;
        }
        for (const auto& c : d.cases) if (c.type) resources_in(*c.type, all, out, seen);
        if (d.a) resources_in(*d.a, all, out, seen);
        if (d.b) resources_in(*d.b, all, out, seen);
        for (const auto* list : {&d.imports, &d.exports})
            for (const auto& e : *list) if (e.kind != ExternKind::Module) resources_in(e.type, all, out, seen);
        // Has to follow the loops above, because they are what puts these resources into `out`.
        if (d.kind == Kind::Instance && !all)
            for (const auto& e : d.exports)
                if (e.kind == ExternKind::Type && t_[e.type].kind == Kind::Resource) out.erase(e.type);
    }

    void name_resources(Scope& s, const Extern& e) {
        if (e.kind == ExternKind::Module) return;
        std::set<TypeId> seen;
        // `seen` starts empty each time while the set of resources builds up over all imports and
        // exports.
        resources_in(e.type, true, s.named_resources, seen);
    }

    Result<void> exported_resources_named(Scope& s, const Extern& e) {
        // Exporting a resource is itself what names it, so there is nothing to require here.
        // Modules have no component types to check.
        if (e.kind == ExternKind::Module || (e.kind == ExternKind::Type && t_[e.type].kind == Kind::Resource)) return {};
        std::set<TypeId> used, seen;
        resources_in(e.type, false, used, seen);
        for (TypeId r : used)
            if (!s.named_resources.count(r))
                return fail(fmt::format("the export `{}` uses the resource `{}`, which is neither imported nor exported before it",
                                        e.name, t_[r].name.empty() ? "(unnamed)" : t_[r].name));
        return {};
    }

    // Collects the resources still open to binding, those not marked as defined. Handles are
    // followed through `a`, so a resource that is only used by a function's parameter is found
    // too.
    void collect_abstract(TypeId id, std::set<TypeId>& out, std::set<TypeId>& seen) {
        if (!seen.insert(id).second) return;
        const TypeDef& d = t_[id];
        if (d.kind == Kind::Resource) {
            if (!d.resource_defined) out.insert(id);
            return;
        }
        for (const auto& c : d.cases) if (c.type) collect_abstract(*c.type, out, seen);
        if (d.a) collect_abstract(*d.a, out, seen);
        if (d.b) collect_abstract(*d.b, out, seen);
        for (const auto& e : d.imports) if (e.kind != ExternKind::Module) collect_abstract(e.type, out, seen);
        for (const auto& e : d.exports) if (e.kind != ExternKind::Module) collect_abstract(e.type, out, seen);
    }

    // Rewrites a type with resources replaced according to `map`. If 5 maps to 9, `list<own<5>>`
    // yields new entries for `own<9>` and the list around it, whereas a record of strings comes
    // back with its old id. `memo` makes types shared within one instance stay shared after the
    // rewrite.
    TypeId substitute(TypeId id, const std::map<TypeId, TypeId>& map, std::map<TypeId, TypeId>& memo) {
        if (auto it = map.find(id); it != map.end()) return it->second;
        if (auto it = memo.find(id); it != memo.end()) return it->second;
        const TypeDef& d = t_[id];
        if (d.kind == Kind::Prim || d.kind == Kind::Resource) return id;
        // Works on a copy, since the original belongs to the component type and is needed
        // unchanged for its next instantiation.
        TypeDef copy = d;
        bool changed = false;
        auto sub = [&](std::optional<TypeId>& x) {
            if (!x) return;
            TypeId n = substitute(*x, map, memo);
            changed |= n != *x;
            x = n;
        };
        for (auto& c : copy.cases) sub(c.type);
        sub(copy.a);
        sub(copy.b);
        for (auto* list : {&copy.imports, &copy.exports})
            for (auto& e : *list)
                if (e.kind != ExternKind::Module) {
                    std::optional<TypeId> x = e.type;
                    sub(x);
                    e.type = *x;
                }
        // Nothing is stored unless some part changed, so repeated instantiation adds only the
        // types that really depend on the mapped resources.
        TypeId out = changed ? t_.add(std::move(copy)) : id;
        memo[id] = out;
        return out;
    }

    // Handles both forms: instantiating a component, which checks the arguments and computes the
    // type of the exports, and bundling existing items under new names.
    Result<void> instance(const InstanceDef& d, Scope& s) {
        size_t index = s.instances.size();
        TypeDef inst;
        inst.kind = Kind::Instance;
        if (d.instantiate) {
            if (d.component >= s.components.size())
                return fail(fmt::format("instance {} instantiates component {}, but there are only {}", index, d.component,
                                        s.components.size()));
            TypeId ct = s.components[d.component];
            // This reference stays in use while entries are added to the arena below. That works
            // because the arena never moves a type.
            const TypeDef& c = t_[ct];
            std::map<std::string, Extern> args;
            for (const auto& [name, si] : d.args) {
                auto e = item(si, s);
                if (!e) return std::unexpected(e.error());
                if (!args.emplace(name, *e).second)
                    return fail(fmt::format("instance {} passes the argument `{}` twice", index, name));
            }
            std::set<TypeId> bindable, seen;
            // All imports are collected before the first one is matched, so an argument can bind a
            // resource that is declared by a different import.
            for (const auto& imp : c.imports) if (imp.kind != ExternKind::Module) collect_abstract(imp.type, bindable, seen);
            std::map<TypeId, TypeId> bound;
            // One matcher serves all imports, so what one argument binds is fixed for the others:
            // a function argument must use the same resource that was passed as the type argument.
            Matcher m{t_, bindable, bound, {}};
            for (const auto& imp : c.imports) {
                auto a = args.find(imp.name);
                if (a == args.end())
                    return fail(fmt::format("instance {}: component {} imports `{}`, but no argument of that name is given", index,
                                            d.component, imp.name));
                if (!m.externs(imp, a->second))
                    return fail(fmt::format("instance {}: the argument `{}` does not match the {} that component {} imports",
                                            index, imp.name, extern_kind_name(imp.kind), d.component));
            }
            // Each instantiation makes new resource types of those the component
            // defines or declares itself (everything it created, less its imports).
            if (auto st = component_start_.find(ct); st != component_start_.end()) {
                // Only resources reachable from the exports matter, as others cannot be seen from
                // outside.
                std::set<TypeId> own, seen_own;
                for (const auto& e : c.exports)
                    if (e.kind != ExternKind::Module) resources_in(e.type, true, own, seen_own);
                // Suppose the component's entries start at 40, its import 41 was bound to 12, and
                // it exports 43 and uses 7 from outside. Then 43 gets a new entry, 41 stays mapped
                // to 12, and 7 is below 40 and remains itself. Two instances of one component thus
                // export different resources, and a handle of one does not fit the other.
                for (TypeId r : own)
                    if (r >= st->second && !bindable.count(r) && !bound.count(r))
                        bound[r] = t_.add_resource(t_[r].name, t_[r].resource_defined);
            }
            std::map<TypeId, TypeId> memo;
            // Copied for each round because `type` is replaced. `memo` is shared by all exports,
            // so a type that two of them use is rewritten once and keeps a single id.
            for (Extern e : t_[ct].exports) {
                if (e.kind != ExternKind::Module) e.type = substitute(e.type, bound, memo);
                inst.exports.push_back(std::move(e));
            }
        } else {
            std::set<std::string> keys;
            for (const auto& ex : d.exports) {
                if (auto e = check_extern_name(ex.name.name); !e.empty()) return fail(e);
                if (!keys.insert(uniqueness_key(ex.name.name)).second)
                    return fail(fmt::format("instance {} exports `{}` twice", index, ex.name.name));
                auto e = item(ex.item, s);
                if (!e) return std::unexpected(e.error());
                // The item is known here by its export name and no longer by the name it had where
                // it came from.
                e->name = ex.name.name;
                inst.exports.push_back(std::move(*e));
            }
        }
        auto id = checked(t_.add(std::move(inst)));
        if (!id) return std::unexpected(id.error());
        WASM_CHECK(grow(s));
        s.instances.push_back(*id);
        return {};
    }

    // The options of one canon definition after checking. The numbers are core memory and core
    // function indices known to be in range.
    struct Opts {
        std::optional<uint32_t> memory, realloc, post_return, callback;
        bool async = false, has_encoding = false;
    };

    // Checks each option by itself and refuses repeats. Whether an option is required or allowed
    // depends on the operation, so canon() decides that.
    Result<Opts> opts(const std::vector<CanonOpt>& os, Scope& s) {
        Opts o;
        for (const auto& x : os) {
            switch (x.code) {
            case CanonOptCode::Utf8: case CanonOptCode::Utf16: case CanonOptCode::Latin1Utf16:
                if (o.has_encoding) return fail("the string encoding is given twice");
                o.has_encoding = true;
                break;
            case CanonOptCode::Memory:
                if (o.memory) return fail("the `memory` option is given twice");
                if (x.index >= s.core_memories.size())
                    return fail(fmt::format("the `memory` option names core memory {}, but there are only {}", x.index,
                                            s.core_memories.size()));
                // Lifted and lowered pointers are i32 here, so a 64-bit memory could not be
                // addressed.
                if (s.core_memories[x.index].is64) return fail("the `memory` option must name a 32-bit memory");
                o.memory = x.index;
                break;
            case CanonOptCode::Realloc:
                if (o.realloc) return fail("the `realloc` option is given twice");
                if (x.index >= s.core_funcs.size()) return fail(fmt::format("the `realloc` function {} is out of range", x.index));
                if (!(s.core_funcs[x.index] == FuncType{{ValType::I32, ValType::I32, ValType::I32, ValType::I32}, {ValType::I32}}))
                    return fail("the `realloc` function must have type (i32, i32, i32, i32) -> (i32)");
                o.realloc = x.index;
                break;
            case CanonOptCode::PostReturn:
                if (o.post_return) return fail("the `post-return` option is given twice");
                // Only the range is checked, because the required signature depends on the results
                // of the lifted function; canon() compares it once those are known.
                if (x.index >= s.core_funcs.size()) return fail(fmt::format("the `post-return` function {} is out of range", x.index));
                o.post_return = x.index;
                break;
            case CanonOptCode::Async:
                WASM_CHECK(need_async("the `async` option"));
                if (o.async) return fail("the `async` option is given twice");
                o.async = true;
                break;
            case CanonOptCode::Callback:
                WASM_CHECK(need_async("the `callback` option"));
                if (o.callback) return fail("the `callback` option is given twice");
                if (x.index >= s.core_funcs.size()) return fail(fmt::format("the `callback` function {} is out of range", x.index));
                o.callback = x.index;
                break;
            }
        }
        return o;
    }

    // Each canon operation other than a lift produces a core function, which gets its index here.
    Result<void> push_core_func(Scope& s, FuncType f) {
        WASM_CHECK(grow(s));
        s.core_funcs.push_back(std::move(f));
        return {};
    }

    Result<TypeId> func_at(Scope& s, uint32_t index) {
        if (index >= s.funcs.size()) return fail(fmt::format("function {} is out of range (there are {})", index, s.funcs.size()));
        return s.funcs[index];
    }

    Result<TypeId> type_of_kind(Scope& s, uint32_t index, Kind k, std::string_view what) {
        if (index >= s.types.size() || t_[s.types[index]].kind != k)
            return fail(fmt::format("type {} is not a {} type", index, what));
        return s.types[index];
    }

    // Computes the signature of what a canon definition creates: a lift adds one component
    // function, every other operation one core function. In a lift the core function exists and
    // its type is compared; elsewhere the type is made up here.
    Result<void> canon(const CanonDef& c, Scope& s) {
        using namespace canon_op;
        const FuncType i32_i32{{ValType::I32}, {ValType::I32}};
        const FuncType i32_void{{ValType::I32}, {}};
        switch (c.op) {
        case kLift: {
            if (c.func >= s.core_funcs.size())
                return fail(fmt::format("canon lift names core function {}, but there are only {}", c.func, s.core_funcs.size()));
            auto ft = type_of_kind(s, c.type, Kind::Func, "function");
            if (!ft) return std::unexpected(ft.error());
            auto o = opts(c.opts, s);
            if (!o) return std::unexpected(o.error());
            if (o->callback && !o->async) return fail("the `callback` option needs the `async` option");
            FuncType want;
            // An async lift has the same flat parameters as a synchronous one, but its results do
            // not come back as core results. The function returns an i32 if there is a callback to
            // direct, and nothing otherwise.
            if (o->async) {
                FuncType flat = flatten_func(t_, *ft, FlattenFor::Lift);
                want.params = flat.params;
                if (o->callback) want.results = {ValType::I32};
                if (o->post_return) return fail("an async lift cannot have a `post-return` option");
            } else {
                want = flatten_func(t_, *ft, FlattenFor::Lift);
            }
            const FuncType& have = s.core_funcs[c.func];
            if (!(have == want))
                return fail(fmt::format("canon lift: core function {} has type {}, but the lifted function needs {}", c.func,
                                        to_string(have), to_string(want)));
            // Flattened again from the function type, because the signature above may already have
            // its parameters collapsed into one pointer and no longer shows how many there were.
            std::vector<ValType> flat_params;
            for (const auto& p : t_[*ft].cases) flatten_value(t_, *p.type, flat_params);
            // Too many flat values also travel through memory, even if each is a plain number.
            // With a limit of 16, seventeen i32 parameters need memory and sixteen do not.
            bool params_memory = flat_params.size() > limits::kMaxFlatParams;
            for (const auto& p : t_[*ft].cases) params_memory |= needs_memory(t_, *p.type);
            std::vector<ValType> flat_results;
            if (t_[*ft].a) flatten_value(t_, *t_[*ft].a, flat_results);
            if ((needs_memory(t_, *ft) || params_memory || flat_results.size() > limits::kMaxFlatResults) && !o->memory)
                return fail("canon lift: the function passes strings, lists or many values, so the `memory` option is required");
            // Parameters are written into the callee's memory, so space must be allocated there
            // first. Results are only read from that memory, which is why they call for `memory`
            // but not for `realloc`.
            if (params_memory && !o->realloc)
                return fail("canon lift: the parameters need memory in the callee, so the `realloc` option is required");
            if (o->post_return) {
                // It receives whatever the core function returned and gives nothing back: for a
                // core function that returns an i32, the type is (i32) -> ().
                FuncType pr{want.results, {}};
                if (!(s.core_funcs[*o->post_return] == pr))
                    return fail(fmt::format("the `post-return` function must have type {}", to_string(pr)));
            }
            WASM_CHECK(grow(s));
            s.funcs.push_back(*ft);
            return {};
        }
        // Makes a component function callable from core code. The resulting core signature follows
        // from the function type and the options alone.
        case kLower: {
            auto ft = func_at(s, c.func);
            if (!ft) return std::unexpected(ft.error());
            auto o = opts(c.opts, s);
            if (!o) return std::unexpected(o.error());
            if (o->post_return) return fail("canon lower cannot have a `post-return` option");
            if (o->callback) return fail("canon lower cannot have a `callback` option");
            const TypeDef& f = t_[*ft];
            FuncType flat;
            if (o->async) {
                std::vector<ValType> p;
                for (const auto& x : f.cases) flatten_value(t_, *x.type, p);
                // Beyond the limit the parameters are replaced by one pointer to them in memory.
                if (p.size() > limits::kMaxFlatAsyncParams) p = {ValType::I32};
                // An async call cannot hand back its result directly, so the caller passes a
                // pointer to the place for it. With two i32 parameters and a result, and the limit
                // not reached, the type is (i32, i32, i32) -> (i32).
                if (f.a) p.push_back(ValType::I32);
                flat = {p, {ValType::I32}};
            } else {
                flat = flatten_func(t_, *ft, FlattenFor::Lower);
            }
            bool result_memory = f.a && needs_memory(t_, *f.a);
            // A single flat parameter is ambiguous: it may be the only argument or a pointer to
            // many. The parameters are therefore counted again; one `u32` gives 1 and does not
            // spill, while a count above the limit shows that the i32 is a pointer.
            bool spills = flat.params.size() == 1 && f.cases.size() > 0 && [&] {
                std::vector<ValType> p;
                for (const auto& x : f.cases) flatten_value(t_, *x.type, p);
                return p.size() > limits::kMaxFlatParams;
            }();
            std::vector<ValType> r;
            if (f.a) flatten_value(t_, *f.a, r);
            if ((needs_memory(t_, *ft) || spills || r.size() > limits::kMaxFlatResults || o->async) && !o->memory)
                return fail("canon lower: the function passes strings, lists or many values, so the `memory` option is required");
            // The mirror image of lifting: here the result is what gets written into the caller's
            // memory, so it is the result that needs an allocator.
            if (result_memory && !o->realloc)
                return fail("canon lower: the result needs memory in the caller, so the `realloc` option is required");
            return push_core_func(s, flat);
        }
        case kResourceNew:
        case kResourceRep:
        case kResourceDrop: {
            auto rt = type_of_kind(s, c.type, Kind::Resource, "resource");
            if (!rt) return std::unexpected(rt.error());
            // Creating a handle from a representation and reading it back are reserved to the
            // component that defines the resource. Dropping a handle is open to whoever holds one.
            if (c.op != kResourceDrop && !s.local_resources.count(*rt))
                return fail(fmt::format("resource.{} needs a resource defined by this component, and type {} is not",
                                        c.op == kResourceNew ? "new" : "rep", c.type));
            return push_core_func(s, c.op == kResourceDrop ? i32_void : i32_i32);
        }
        case kTaskReturn: {
            WASM_CHECK(need_async("`task.return`"));
            auto o = opts(c.opts, s);
            if (!o) return std::unexpected(o.error());
            // The results of the task become parameters of this function. Without a result the
            // type is () -> (), and too many flat values are replaced by one pointer.
            std::vector<ValType> p;
            if (c.result) {
                auto r = val(*c.result, s);
                if (!r) return std::unexpected(r.error());
                flatten_value(t_, *r, p);
                if (p.size() > limits::kMaxFlatParams) p = {ValType::I32};
            }
            return push_core_func(s, {p, {}});
        }
        case 0x24: case 0x25: case 0x05:
            WASM_CHECK(need_async("a task built-in"));
            return push_core_func(s, {});
        case kContextGet:
        case kContextSet:
            WASM_CHECK(need_async("a context built-in"));
            if (c.core_type != ValType::I32) return fail("context slots hold i32 values");
            return push_core_func(s, c.op == kContextGet ? FuncType{{}, {ValType::I32}} : i32_void);
        case kSubtaskCancel: WASM_CHECK(need_async("`subtask.cancel`")); return push_core_func(s, i32_i32);
        case 0x0d: WASM_CHECK(need_async("`subtask.drop`")); return push_core_func(s, i32_void);
        case kThreadYield: WASM_CHECK(need_async("`thread.yield`")); return push_core_func(s, {{}, {ValType::I32}});
        case 0x0e: case 0x0f: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
        case 0x15: case 0x16: case 0x17: case 0x18: case 0x19: case 0x1a: case 0x1b: {
            // Two runs of seven codes each: 0x0e to 0x14 for streams, 0x15 to 0x1b for futures.
            bool stream = c.op <= 0x14;
            WASM_CHECK(need_async(stream ? "a stream built-in" : "a future built-in"));
            auto ty = type_of_kind(s, c.type, stream ? Kind::Stream : Kind::Future, stream ? "stream" : "future");
            if (!ty) return std::unexpected(ty.error());
            // Position within the run, 0 to 6, so that corresponding operations share a case
            // below: 0x0f - 0x0e and 0x16 - 0x15 both give 1.
            uint8_t k = stream ? c.op - 0x0e : c.op - 0x15;
            if (k == 1 || k == 2) {
                auto o = opts(c.opts, s);
                if (!o) return std::unexpected(o.error());
            }
            switch (k) {
            case 0: return push_core_func(s, {{}, {ValType::I64}});
            case 1: case 2:
                return push_core_func(s, stream ? FuncType{{ValType::I32, ValType::I32, ValType::I32}, {ValType::I32}}
                                                : FuncType{{ValType::I32, ValType::I32}, {ValType::I32}});
            case 3: case 4: return push_core_func(s, i32_i32);
            default: return push_core_func(s, i32_void);
            }
        }
        case 0x1c: case 0x1d: case 0x1e: {
            WASM_CHECK(need_async("an error-context built-in"));
            if (c.op != 0x1e) {
                auto o = opts(c.opts, s);
                if (!o) return std::unexpected(o.error());
            }
            if (c.op == 0x1c) return push_core_func(s, {{ValType::I32, ValType::I32}, {ValType::I32}});
            if (c.op == 0x1d) return push_core_func(s, {{ValType::I32, ValType::I32}, {}});
            return push_core_func(s, i32_void);
        }
        case 0x1f: WASM_CHECK(need_async("`waitable-set.new`")); return push_core_func(s, {{}, {ValType::I32}});
        case 0x20: case 0x21:
            WASM_CHECK(need_async("a waitable-set built-in"));
            // `extra` is used as a core memory index here, so it is checked against that space.
            if (c.extra >= s.core_memories.size()) return fail(fmt::format("core memory {} is out of range", c.extra));
            return push_core_func(s, {{ValType::I32, ValType::I32}, {ValType::I32}});
        case 0x22: WASM_CHECK(need_async("`waitable-set.drop`")); return push_core_func(s, i32_void);
        case 0x23: WASM_CHECK(need_async("`waitable.join`")); return push_core_func(s, {{ValType::I32, ValType::I32}, {}});
        default:
            return fail(fmt::format("the canonical built-in 0x{:02x} belongs to the threads feature, which is not supported", c.op));
        }
    }

    // Applies one section to `s`. Each item is checked and added before the next is looked at, so
    // items of one section can refer to earlier ones in it. After an error the scope is left half
    // filled and must not be used further.
    Result<void> section(const Section& sec, Scope& s, std::span<const uint8_t> payload) {
        switch (sec.id) {
        case SectionId::Custom: return {};
        case SectionId::CoreModule: {
            // A syntax tree keeps the module's bytes in the section; when sections are streamed
            // they are empty there and come as `payload` instead.
            auto m = core_module(sec.bytes.empty() ? payload : std::span<const uint8_t>(sec.bytes), s.core_modules.size());
            if (!m) return std::unexpected(m.error());
            WASM_CHECK(grow(s));
            s.core_modules.push_back(std::move(*m));
            return {};
        }
        case SectionId::CoreInstance:
            for (const auto& d : sec.core_instances) WASM_CHECK(core_instance(d, s));
            return {};
        case SectionId::CoreType:
            for (const auto& d : sec.core_types) {
                auto e = core_type(d, false);
                if (!e) return std::unexpected(e.error());
                WASM_CHECK(grow(s));
                s.core_types.push_back(std::move(*e));
            }
            return {};
        case SectionId::Component: {
            WASM_CHECK(nesting_ok());
            Scope inner;
            size_t index = s.components.size();
            // Read before the component is walked, as add_component() needs the first id it may
            // create.
            TypeId start = next_type();
            auto r = component(sec.component.front(), inner);
            if (!r) {
                // The message already names the section inside the nested component, so the
                // enclosing Component section must not add its own. Only the prefix is put in
                // front, once for each level on the way out.
                section_context_done_ = true;
                return std::unexpected(Error(nested_prefix(index) + r.error().message()));
            }
            return add_component(inner, s, start);
        }
        case SectionId::Instance:
            for (const auto& d : sec.instances) WASM_CHECK(instance(d, s));
            return {};
        case SectionId::Alias:
            for (const auto& a : sec.aliases) WASM_CHECK(alias(a, s));
            return {};
        case SectionId::Type:
            for (const auto& ty : sec.types) {
                // The number of open scopes is the starting depth, so types deep inside nested
                // components get less room for nesting of their own.
                auto id = deftype(ty, s, uint32_t(scopes_.size()));
                if (!id) return std::unexpected(id.error());
                WASM_CHECK(grow(s));
                s.types.push_back(*id);
            }
            return {};
        case SectionId::Canon:
            for (const auto& c : sec.canons) WASM_CHECK(canon(c, s));
            return {};
        case SectionId::Start: return fail("component start functions are not supported");
        case SectionId::Value: return fail("component values are not supported");
        case SectionId::Import:
            for (const auto& d : sec.imports) {
                // The order follows the same pattern as in decls(): name, type, agreement of the
                // two, index. name_resources() then lets later exports use the resources this
                // import brings in.
                WASM_CHECK(name_ok(d.name, s, true));
                auto e = extern_type(d.desc, s, d.name.name);
                if (!e) return std::unexpected(e.error());
                WASM_CHECK(annotated_ok(d.name.name, *e, s));
                WASM_CHECK(push_extern(s, *e));
                name_resources(s, *e);
                s.imports.push_back(std::move(*e));
            }
            return {};
        case SectionId::Export:
            for (const auto& d : sec.exports) {
                WASM_CHECK(name_ok(d.name, s, false));
                auto e = item(d.item, s);
                if (!e) return std::unexpected(e.error());
                e->name = d.name.name;
                if (d.desc) {
                    // Resolves the type the export is declared with. It may be narrower than that
                    // of the item, and is what the outside gets to see.
                    auto want = extern_type(*d.desc, s, d.name.name);
                    if (!want) return std::unexpected(want.error());
                    if (want->kind != e->kind)
                        return fail(fmt::format("the export `{}` is a {} but is declared as a {}", d.name.name,
                                                extern_kind_name(e->kind), extern_kind_name(want->kind)));
                    // For a resource declared only by its bounds, extern_type() has just made a
                    // new abstract entry. It is not used: the export keeps the id of the real
                    // resource, so handles to it still match.
                    bool sub_resource = d.desc->kind == ExternKind::Type && d.desc->sub_resource;
                    if (sub_resource) {
                        if (t_[e->type].kind != Kind::Resource)
                            return fail(fmt::format("the export `{}` is declared as a resource but is not one", d.name.name));
                    } else if (e->kind != ExternKind::Module) {
                        // Nothing is open to binding in an export, so each resource in the
                        // declared type has to be the very one the item uses.
                        std::set<TypeId> none;
                        std::map<TypeId, TypeId> bound;
                        Matcher m{t_, none, bound, {}};
                        if (!m.externs(*want, *e))
                            return fail(fmt::format("the export `{}` does not match the type it is declared with", d.name.name));
                        // The declared type replaces the actual one. If an instance exports `a`
                        // and `b` but is declared with `a` alone, it matches, and from here on
                        // only `a` can be seen.
                        e->type = want->type;
                    }
                }
                if (e->kind == ExternKind::Type && t_[e->type].contains_borrow)
                    return fail(fmt::format("the exported type `{}` contains a borrowed handle", d.name.name));
                // Must run before name_resources() below. In the other order the export would name
                // its own resources first, and the check could never fail.
                WASM_CHECK(exported_resources_named(s, *e));
                WASM_CHECK(annotated_ok(d.name.name, *e, s));
                // An export gets a new index in its kind's space, so later definitions can refer
                // to it with its declared type.
                WASM_CHECK(push_extern(s, *e));
                name_resources(s, *e);
                s.exports.push_back(std::move(*e));
            }
            return {};
        }
        return {};
    }

public:
    // Public because StreamingValidator builds the same prefix for components it opens itself,
    // which keeps the messages of both paths alike.
    static std::string nested_prefix(size_t index) { return fmt::format("in nested component {}: ", index); }

private:
    TypeArena& t_;
    Features f_;
    Interner interned_;
    std::vector<std::string> keys_; // scratch for labels()
    // A component or instance type whose declarations are still being read. `scope` is owned here,
    // while `scopes_` refers to it.
    struct TypeFrame {
        std::unique_ptr<Scope> scope;
        Kind kind;
        uint32_t depth;
        TypeId start;
    };
    // When set, deftype() expects finished component and instance types in `streamed_` and does
    // not read declarations from the syntax.
    bool streaming_ = false;
    std::vector<TypeFrame> type_frames_;
    // The type that end_type() finished last, until deftype() collects it.
    std::optional<TypeId> streamed_;
    // Where each component type's own arena entries begin: resources from there
    // on are the component's, made anew by each instantiation.
    std::unordered_map<TypeId, TypeId> component_start_;
    // Export names of instance types that aliases have looked into (the arena
    // never moves a type, so the names stay put).
    std::unordered_map<TypeId, std::unordered_map<std::string_view, const Extern*>> export_index_;
    // Innermost scope last, with components and type declarations mixed as they nest. The pointers
    // are not owned.
    std::vector<Scope*> scopes_;
    // Set once an error has its section named, and never cleared.
    bool section_context_done_ = false;
};

// Validates sections as the decoder reads them, so that a large component is
// never held as a whole syntax tree.
class StreamingValidator final : public detail::SectionSink {
public:
    // The top frame does not own its scope; the caller does and reads the results from it after
    // decoding. This frame stays at the bottom for good, so frames_.back() is always valid.
    StreamingValidator(Validator& v, Scope& top) : v_(v) {
        frames_.push_back({&top, 0, 0, 0, nullptr});
        v_.enter(top);
        v_.stream_types();
    }

    // Forwards to the validator and lets in() add the place to an error.
    Result<void> begin_type(const Section& section, Kind kind) override { return in(section, v_.begin_type(kind)); }
    Result<void> type_decls(const Section& section, const std::vector<Decl>& piece) override {
        return in(section, v_.type_decls(piece));
    }
    Result<void> end_type(const Section& section) override { return in(section, v_.end_type()); }

    // Sections belong to the innermost open component, the frame on top.
    Result<void> section(const Section& piece, std::span<const uint8_t> payload) override {
        auto r = v_.section_in_context(piece, *frames_.back().scope, payload);
        if (!r) return nested(std::move(r.error()));
        return {};
    }

    Result<void> begin_component(size_t offset) override {
        Scope& parent = *frames_.back().scope;
        // Tested before the new frame exists, so that the prefix names only the components around
        // it; the section's offset tells where the refused one is.
        if (auto ok = v_.nesting_ok(); !ok) return nested(v_.in_section(std::move(ok.error()), SectionId::Component, offset).error());
        auto inner = std::make_unique<Scope>();
        Scope* raw = inner.get();
        // The index and the first arena id are taken now, before the component's sections add
        // anything. `raw` is needed because `inner` is moved away in the same expression. `parent`
        // stays valid when the vector grows, since scopes are not stored in the frames themselves.
        frames_.push_back({raw, parent.components.size(), offset, v_.next_type(), std::move(inner)});
        v_.enter(*raw);
        return {};
    }

    Result<void> end_component() override {
        // Moved out so that the scope lives until add_component() has taken its contents. The
        // frame is popped first: an error from adding the component belongs to the parent, and its
        // prefix must not name the component just closed.
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        v_.leave();
        auto r = v_.add_component(*done.scope, *frames_.back().scope, done.start);
        if (!r) return nested(v_.in_section(std::move(r.error()), SectionId::Component, done.offset).error());
        return {};
    }

private:
    // One open component. `scope` equals `owned.get()` except for the top frame, where `owned` is
    // null.
    struct Frame {
        Scope* scope;
        size_t index;  // among the parent's components
        size_t offset; // of the component section's payload
        TypeId start;  // its first arena entry
        std::unique_ptr<Scope> owned;
    };

    // Adds the section to an error and then the nested components, in that order; a success passes
    // through.
    Result<void> in(const Section& section, Result<void> r) {
        if (!r) return nested(v_.in_section(std::move(r.error()), section.id, section.offset).error());
        return {};
    }

    // Names the nested components the error happened in, outermost first.
    std::unexpected<Error> nested(Error e) {
        // With only the top frame open there is nothing to name. With open components at index 2
        // and, inside it, 0, the message starts "in nested component 2: in nested component 0: ".
        if (frames_.size() == 1) return std::unexpected(std::move(e));
        std::string prefix;
        for (size_t i = 1; i < frames_.size(); ++i) prefix += Validator::nested_prefix(frames_[i].index);
        return std::unexpected(Error(prefix + e.message()));
    }

    Validator& v_;
    std::vector<Frame> frames_;
};

} // namespace

// The arena sits inside the result, and the validator works on it by reference, so every TypeId in
// the result refers to `info.types`.
Result<ComponentInfo> validate(const Component& c, const Features& features) {
    ComponentInfo info;
    Scope top;
    Validator v(info.types, features);
    WASM_CHECK(v.component(c, top));
    info.imports = std::move(top.imports);
    info.exports = std::move(top.exports);
    // Comes last and empties `top.nested`; the scope is of no further use after this.
    info.spaces = spaces_of(top);
    return info;
}

// Gives the same kind of result as validate(), but straight from the bytes.
Result<ComponentInfo> load(std::span<const uint8_t> bytes, const Features& features) {
    ComponentInfo info;
    Scope top;
    Validator v(info.types, features);
    StreamingValidator sink(v, top);
    // The decoder drives the validation through the sink. An error that the sink returns ends
    // decoding, so on success the whole component has been both read and checked.
    WASM_CHECK(detail::decode_into(bytes, sink));
    info.imports = std::move(top.imports);
    info.exports = std::move(top.exports);
    info.spaces = spaces_of(top);
    return info;
}

// Tells whether async is what makes the difference. A component that loads without the feature
// gives false, and so does one that fails with it as well; only a failure without and a success
// with it gives true. This takes up to two complete passes over the bytes.
bool needs_async(std::span<const uint8_t> bytes) {
    if (load(bytes, Features{.async = false})) return false;
    return load(bytes, Features{.async = true}).has_value();
}

} // namespace wasm::component
