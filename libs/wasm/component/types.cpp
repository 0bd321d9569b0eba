/*
 * Stores component types in a TypeArena, compares and prints them, and flattens them to core value
 * types for the Canonical ABI. Types refer to their parts by TypeId, so a part must be in the
 * arena before the type that holds it. TypeArena::add relies on this to derive depth, size and
 * flags from the direct parts alone, while comparison, printing and flattening recurse through the
 * ids. The primitives take the first ids, which lets TypeArena::prim turn a Prim into an id with a
 * plain cast.
 */
#include "wasm/component/types.hpp"

#include "wasm/component/limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace wasm::component {

// The names follow the declaration order of Prim, which is the index. A new primitive needs its
// name at the same position here and a larger kPrimCount.
std::string_view prim_name(Prim p) {
    static constexpr std::string_view names[] = {"bool", "s8", "u8", "s16", "u16", "s32", "u32",
                                                 "s64", "u64", "f32", "f64", "char", "string", "error-context"};
    return names[size_t(p)];
}

std::string_view extern_kind_name(ExternKind k) {
    switch (k) {
    case ExternKind::Module: return "core module";
    case ExternKind::Func: return "function";
    case ExternKind::Value: return "value";
    case ExternKind::Type: return "type";
    case ExternKind::Component: return "component";
    case ExternKind::Instance: return "instance";
    }
    return "?";
}

// Compares just the member that `kind` selects, so leftovers in the others do not matter. `is_tag`
// is checked up front because a tag keeps its signature in `func` too, and the signature alone
// would not tell it from a function.
bool CoreExtern::operator==(const CoreExtern& o) const {
    if (kind != o.kind || is_tag != o.is_tag) return false;
    switch (kind) {
    case wasm::ExternKind::Func: return func == o.func;
    case wasm::ExternKind::Table: return table.elem == o.table.elem && table.limits == o.table.limits;
    case wasm::ExternKind::Memory:
        return memory.limits == o.memory.limits && memory.shared == o.memory.shared && memory.is64 == o.memory.is64;
    case wasm::ExternKind::Global: return global.type == o.global.type && global.mut == o.global.mut;
    }
    return false;
}

// Must run before any other type is added: id i has to be Prim(i), as prim() assumes.
TypeArena::TypeArena() {
    for (uint32_t i = 0; i < kPrimCount; ++i) {
        TypeDef d;
        d.kind = Kind::Prim;
        d.prim = Prim(i);
        push(std::move(d));
    }
}

// A copy reserves its chunks in full, as push() expects.
TypeArena::TypeArena(const TypeArena& other) : m_chunks(other.m_chunks) {
    // Copying a vector need not keep its spare capacity. Without this, a later push() into a
    // partly filled chunk could reallocate it and leave references to its types dangling.
    for (uint32_t k = 0; k < m_chunks.size(); ++k) m_chunks[k].reserve(chunk_capacity(k));
}

TypeArena& TypeArena::operator=(const TypeArena& other) {
    // The temporary goes through the copy constructor, so its chunks are reserved in full, and is
    // then moved in. If the copy throws, this arena is unchanged.
    if (this != &other) *this = TypeArena(other);
    return *this;
}

TypeId TypeArena::push(TypeDef def) {
    // Chunks hold 64, 128, 256 and so on, so ids 0 to 63 fill chunk 0 and id 64 opens chunk 1.
    // Growing the outer vector moves the chunks but not their buffers, so references to types
    // survive.
    if (m_chunks.empty() || m_chunks.back().size() == chunk_capacity(uint32_t(m_chunks.size() - 1))) {
        uint32_t k = uint32_t(m_chunks.size());
        m_chunks.emplace_back().reserve(chunk_capacity(k));
    }
    m_chunks.back().push_back(std::move(def));
    return TypeId(size() - 1);
}

// The parts must already be in the arena. Depth is one more than the deepest part, and size is one
// plus the sizes of the parts: `list<string>` has depth 2 and size 2, and a record with two such
// fields has depth 3 and size 5. Async and borrow flags are OR-ed into what the caller set, while
// depth and size are overwritten.
TypeId TypeArena::add(TypeDef def) {
    uint32_t depth = 0;
    uint64_t size = 1;
    auto take = [&](std::optional<TypeId> t) {
        if (!t) return;
        const TypeDef& c = (*this)[*t];
        depth = std::max(depth, c.depth);
        // A part used twice counts twice, so size measures the type written out in full, not the
        // number of arena entries.
        size += c.size;
        def.uses_async |= c.uses_async;
        // A resource's own/borrow handles do not make the resource itself borrowed.
        if (def.kind != Kind::Own && def.kind != Kind::Borrow) def.contains_borrow |= c.contains_borrow;
    };
    for (const auto& c : def.cases) take(c.type);
    if (def.kind != Kind::Func) take(def.a);
    else if (def.a) {
        take(def.a);
    }
    take(def.b);
    // A module extern carries no TypeId; its unused default of 0 would be read as the `bool`
    // primitive.
    for (const auto& e : def.imports) if (e.kind != ExternKind::Module) take(e.type);
    for (const auto& e : def.exports) if (e.kind != ExternKind::Module) take(e.type);
    // take() skips this flag for handles, so a borrow sets it itself. A `list<borrow<r>>` then
    // picks it up from its element.
    if (def.kind == Kind::Borrow) def.contains_borrow = true;
    if (def.kind == Kind::Stream || def.kind == Kind::Future || (def.kind == Kind::Func && def.async) ||
        (def.kind == Kind::Prim && def.prim == Prim::ErrorContext))
        def.uses_async = true;
    // Functions, instances and components hold borrows in parameters legitimately.
    if (def.kind == Kind::Func || def.kind == Kind::Instance || def.kind == Kind::Component) def.contains_borrow = false;
    def.depth = depth + 1;
    // Nesting a type twice inside the next one doubles the size at each step. The cap keeps the
    // sums small while a capped size still compares greater than kMaxTypeSize.
    def.size = std::min<uint64_t>(size, limits::kMaxTypeSize + 1);
    return push(std::move(def));
}

// Every call makes a new id, even for a name already used, and that id is the resource's identity.
// With no parts to sum up, it goes straight to push() with the default depth and size of 1.
TypeId TypeArena::add_resource(std::string name, bool defined) {
    TypeDef d;
    d.kind = Kind::Resource;
    d.name = std::move(name);
    d.resource_defined = defined;
    return push(std::move(d));
}

namespace {

// State of one comparison. `seen` holds the pairs already entered, so types that share parts are
// not walked again for every path that leads to them.
struct Equal {
    const TypeArena& t;
    std::set<std::pair<TypeId, TypeId>> seen;

    bool opt(const std::optional<TypeId>& a, const std::optional<TypeId>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || eq(*a, *b);
    }
    // Order does not matter, since externs are matched by name. Names must be unique within each
    // list: then equal sizes and a match for every entry of `a` leave nothing over in `b`.
    bool externs(const std::vector<Extern>& a, const std::vector<Extern>& b) {
        if (a.size() != b.size()) return false;
        for (const auto& x : a) {
            auto it = std::find_if(b.begin(), b.end(), [&](const Extern& y) { return y.name == x.name; });
            if (it == b.end() || it->kind != x.kind) return false;
            if (x.kind == ExternKind::Module) continue;
            if (!eq(x.type, it->type)) return false;
        }
        return true;
    }
    bool eq(TypeId a, TypeId b) {
        if (a == b) return true;
        const TypeDef& x = t[a];
        const TypeDef& y = t[b];
        if (x.kind != y.kind) return false;
        if (x.kind == Kind::Prim) return x.prim == y.prim;
        // The same resource was accepted by the id check above, so two ids that reach this point
        // are different resources, whatever their names.
        if (x.kind == Kind::Resource) return false;
        // A repeated pair can count as equal: any mismatch makes the whole comparison false, so if
        // the first visit failed, this answer no longer matters.
        if (!seen.insert({a, b}).second) return true;
        if (x.cases.size() != y.cases.size() || x.length != y.length || x.async != y.async) return false;
        for (size_t i = 0; i < x.cases.size(); ++i) {
            // Tuple elements are matched by position alone.
            if (x.kind != Kind::Tuple && x.cases[i].name != y.cases[i].name) return false;
            if (!opt(x.cases[i].type, y.cases[i].type)) return false;
        }
        if (x.kind == Kind::Own || x.kind == Kind::Borrow) return *x.a == *y.a;
        return opt(x.a, y.a) && opt(x.b, y.b) && externs(x.imports, y.imports) && externs(x.exports, y.exports);
    }
};

} // namespace

bool TypeArena::equal(TypeId a, TypeId b) const {
    Equal e{*this, {}};
    return e.eq(a, b);
}

std::string TypeArena::render(TypeId id) const {
    const TypeDef& d = (*this)[id];
    // Writes the cases between the brackets. `named` is off for tuples and `with_types` is off for
    // enums and flags. A variant puts its payload in parentheses where a record uses a colon, as
    // in `variant { dot, line(tuple<u32, u32>) }`.
    auto list = [&](std::string_view open, std::string_view close, bool with_types, bool named) {
        std::string s(open);
        for (size_t i = 0; i < d.cases.size(); ++i) {
            if (i) s += ", ";
            if (named) s += d.cases[i].name;
            if (with_types && d.cases[i].type) {
                if (named) s += d.kind == Kind::Variant ? "(" : ": ";
                s += render(*d.cases[i].type);
                if (named && d.kind == Kind::Variant) s += ")";
            }
        }
        return s + std::string(close);
    };
    switch (d.kind) {
    case Kind::Prim: return std::string(prim_name(d.prim));
    case Kind::Record: return list("record { ", " }", true, true);
    case Kind::Variant: return list("variant { ", " }", true, true);
    case Kind::Enum: return list("enum { ", " }", false, true);
    case Kind::Flags: return list("flags { ", " }", false, true);
    case Kind::Tuple: return list("tuple<", ">", true, false);
    case Kind::List: return "list<" + render(*d.a) + ">";
    case Kind::FixedList: return fmt::format("list<{}, {}>", render(*d.a), d.length);
    case Kind::Option: return "option<" + render(*d.a) + ">";
    case Kind::Result:
        if (!d.a && !d.b) return "result";
        if (!d.b) return "result<" + render(*d.a) + ">";
        // An error without an ok type needs the `_` placeholder, as in `result<_, string>`;
        // otherwise the error would read as the ok type.
        return "result<" + (d.a ? render(*d.a) : std::string("_")) + ", " + render(*d.b) + ">";
    // Takes the name directly, because rendering the resource itself would give `resource thing`
    // instead of `thing`.
    case Kind::Own: return (*this)[*d.a].name;
    case Kind::Borrow: return "borrow<" + (*this)[*d.a].name + ">";
    case Kind::Stream: return d.a ? "stream<" + render(*d.a) + ">" : "stream";
    case Kind::Future: return d.a ? "future<" + render(*d.a) + ">" : "future";
    case Kind::Map: return "map<" + render(*d.a) + ", " + render(*d.b) + ">";
    case Kind::Resource: return "resource " + d.name;
    case Kind::Func: return render_func(id);
    case Kind::Instance:
    case Kind::Component: {
        std::string s = d.kind == Kind::Instance ? "instance {" : "component {";
        for (const auto& e : d.imports) s += fmt::format(" import {}: {};", e.name, e.kind == ExternKind::Module ? "core module" : render(e.type));
        for (const auto& e : d.exports) s += fmt::format(" export {}: {};", e.name, e.kind == ExternKind::Module ? "core module" : render(e.type));
        return s + " }";
    }
    }
    return "?";
}

// Expects a function type whose parameters all have a type. With no result the arrow is left out.
std::string TypeArena::render_func(TypeId id) const {
    const TypeDef& d = (*this)[id];
    std::string s = d.async ? "async func(" : "func(";
    for (size_t i = 0; i < d.cases.size(); ++i) {
        if (i) s += ", ";
        s += d.cases[i].name + ": " + render(*d.cases[i].type);
    }
    s += ")";
    if (d.a) s += " -> " + render(*d.a);
    return s;
}

namespace {

// Picks a core type whose bits can carry either payload. `i32` and `f32` are both 32 bits wide and
// share `i32`; any other mix, such as `f32` with `f64`, goes to `i64`.
ValType join(ValType a, ValType b) {
    if (a == b) return a;
    if ((a == ValType::I32 && b == ValType::F32) || (a == ValType::F32 && b == ValType::I32)) return ValType::I32;
    return ValType::I64;
}

} // namespace

// Appends to `out` without clearing it, which lets nested types and successive parameters build
// one list. Strings, lists and maps become two `i32`, a pointer and a length.
void flatten_value(const TypeArena& types, TypeId id, std::vector<ValType>& out) {
    const TypeDef& d = types[id];
    switch (d.kind) {
    case Kind::Prim:
        switch (d.prim) {
        case Prim::S64: case Prim::U64: out.push_back(ValType::I64); return;
        case Prim::F32: out.push_back(ValType::F32); return;
        case Prim::F64: out.push_back(ValType::F64); return;
        case Prim::String: out.push_back(ValType::I32); out.push_back(ValType::I32); return;
        default: out.push_back(ValType::I32); return;
        }
    case Kind::List: out.push_back(ValType::I32); out.push_back(ValType::I32); return;
    case Kind::FixedList:
        // The elements lie inline with no pointer: `list<u32, 3>` gives three `i32`.
        for (uint32_t i = 0; i < d.length; ++i) flatten_value(types, *d.a, out);
        return;
    case Kind::Record:
    case Kind::Tuple:
        for (const auto& c : d.cases) flatten_value(types, *c.type, out);
        return;
    case Kind::Flags:
    case Kind::Enum:
        // Flags without labels take no core value at all, while an enum takes one for its label
        // index.
        if (d.kind == Kind::Enum || !d.cases.empty()) out.push_back(ValType::I32);
        return;
    case Kind::Variant:
    case Kind::Option:
    case Kind::Result: {
        std::vector<std::optional<TypeId>> cases;
        // Brings the three kinds to one list of optional payloads: an option is an empty case and
        // a full one, a result is ok and error.
        if (d.kind == Kind::Variant) for (const auto& c : d.cases) cases.push_back(c.type);
        else if (d.kind == Kind::Option) cases = {std::nullopt, d.a};
        else cases = {d.a, d.b};
        std::vector<ValType> flat;
        for (const auto& c : cases) {
            if (!c) continue;
            std::vector<ValType> f;
            flatten_value(types, *c, f);
            // The payloads overlay each other slot by slot. For `variant { a(f32), b(tuple<u32,
            // u64>) }` the first case gives `f32`; the second joins it with `i32` to `i32` and
            // adds `i64`. With the discriminant in front, the whole is `i32, i32, i64`.
            for (size_t i = 0; i < f.size(); ++i) {
                if (i < flat.size()) flat[i] = join(flat[i], f[i]);
                else flat.push_back(f[i]);
            }
        }
        out.push_back(ValType::I32);
        out.insert(out.end(), flat.begin(), flat.end());
        return;
    }
    case Kind::Map: out.push_back(ValType::I32); out.push_back(ValType::I32); return;
    default: out.push_back(ValType::I32); return; // handles: own, borrow, stream, future
    }
}

FuncType flatten_func(const TypeArena& types, TypeId func, FlattenFor context) {
    const TypeDef& f = types[func];
    FuncType out;
    for (const auto& p : f.cases) flatten_value(types, *p.type, out.params);
    // Too many parameters are passed in memory instead, and one pointer replaces the whole list.
    if (out.params.size() > limits::kMaxFlatParams) out.params = {ValType::I32};
    if (f.a) flatten_value(types, *f.a, out.results);
    if (out.results.size() > limits::kMaxFlatResults) {
        // A lifted function returns a pointer to its results, while a lowered one receives from
        // its caller a pointer to write them to. With a limit of one, a `string` result (two
        // `i32`) becomes one `i32` result for Lift and one extra `i32` parameter for Lower. That
        // parameter is added after the check above, so it does not count towards the parameter
        // limit.
        if (context == FlattenFor::Lift) {
            out.results = {ValType::I32};
        } else {
            out.params.push_back(ValType::I32);
            out.results.clear();
        }
    }
    return out;
}

// Looks at what the values contain, not at how they are passed: parameters that flatten_func moves
// to memory because of their number do not count here.
bool needs_memory(const TypeArena& types, TypeId id) {
    const TypeDef& d = types[id];
    switch (d.kind) {
    case Kind::Prim: return d.prim == Prim::String;
    case Kind::List:
    case Kind::Map: return true;
    // A handle is a single `i32`, so its element type is not looked at: `stream<string>` gives
    // false.
    case Kind::Own:
    case Kind::Borrow:
    case Kind::Stream:
    case Kind::Future:
    case Kind::Resource: return false;
    case Kind::Func: {
        for (const auto& c : d.cases) if (needs_memory(types, *c.type)) return true;
        return d.a && needs_memory(types, *d.a);
    }
    default:
        for (const auto& c : d.cases) if (c.type && needs_memory(types, *c.type)) return true;
        return (d.a && needs_memory(types, *d.a)) || (d.b && needs_memory(types, *d.b));
    }
}

} // namespace wasm::component
