/*
 * Builds and compares canonical-ABI types, and stores the values that go with them. The factories
 * on `Type` fill a node from finished child types, have its layout computed, then freeze it behind
 * a shared const pointer, so trees grow from the leaves up and can share subtrees. Type equality
 * is the absence of a mismatch message, so comparing and explaining follow one set of rules. A
 * `Val` carries no `Type`: scalars, case indices, flag bits and handle representations share one
 * 64-bit word, while text and packed bytes share one string.
 */
#include "wasm/canon/type_node.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace wasm::canon {

// --- resources ------------------------------------------------------------------------

ResourceType ResourceType::host(std::string name, ResourceDtor dtor) {
    // Each call allocates new data, and equality compares that pointer, so two calls with the same
    // name give two different resource types. Keep the returned object and copy it where the same
    // resource is meant.
    auto d = std::make_shared<ResourceTypeData>();
    d->name = std::move(name);
    d->dtor = std::move(dtor);
    return ResourceType(std::move(d));
}

// Returns a reference, so an empty handle needs a string that outlives the call; hence the static.
// Otherwise the reference lasts as long as the shared data does.
const std::string& ResourceType::name() const {
    static const std::string none;
    return m_d ? m_d->name : none;
}

// --- layout ---------------------------------------------------------------------------

namespace {

// Bytes needed for the highest case index, not for the count: 256 cases use indices 0 to 255 and
// still fit one byte, while 257 cases need two.
uint32_t discriminant_size(size_t cases) {
    if (cases <= 0x100) return 1;
    if (cases <= 0x10000) return 2;
    return 4;
}

// Picks one core type able to carry the bits of either case in a shared flat slot. I32 with F32
// stays 32 bits wide as I32; other unequal pairs, such as F32 with F64 or I32 with F64, widen to
// I64.
ValType join(ValType a, ValType b) {
    if (a == b) return a;
    if ((a == ValType::I32 && b == ValType::F32) || (a == ValType::F32 && b == ValType::I32)) return ValType::I32;
    return ValType::I64;
}

// Variant-like parts as optional payload nodes.
void variant_layout(TypeNode& n, const std::vector<const TypeNode*>& payloads, size_t cases) {
    // In memory the cases overlap behind a common discriminant. For option<u64>, ds is 1 and the
    // payload has size and align 8, so the payload starts at 8, align is 8 and size is 16.
    uint32_t ds = discriminant_size(cases);
    uint32_t max_align = 1, max_size = 0;
    std::vector<ValType> flat;
    for (const TypeNode* p : payloads) {
        // A null entry is a case without payload. It adds nothing to the maxima or the slots but
        // still counts in `cases`, which sizes the discriminant.
        if (!p) continue;
        max_align = std::max(max_align, p->align);
        max_size = std::max(max_size, p->size);
        // Slots are merged by position, and a longer case extends the list. Payloads string (I32,
        // I32) and f64 (F64) give I64, I32; with the discriminant in front the result is I32, I64,
        // I32.
        for (size_t i = 0; i < p->flat.size(); ++i) {
            if (i < flat.size()) flat[i] = join(flat[i], p->flat[i]);
            else flat.push_back(p->flat[i]);
        }
    }
    // The discriminant can be the stricter part. With 300 cases and u8 payloads ds is 2 and
    // max_align is 1, so align is 2, the payload starts at 2, and size rounds up from 3 to 4.
    n.align = std::max(ds, max_align);
    n.payload_offset = align_to(ds, max_align);
    n.size = align_to(n.payload_offset + max_size, n.align);
    n.flat.clear();
    // The flat discriminant is an I32 whatever its width in memory.
    n.flat.push_back(ValType::I32);
    n.flat.insert(n.flat.end(), flat.begin(), flat.end());
}

} // namespace

// Reads just the direct children's size, align and flat, so these must already be computed. The
// factories ensure this by taking finished `Type` objects.
void compute_layout(TypeNode& n) {
    // The record branch appends to this list, so leftovers from an earlier run would otherwise be
    // counted twice.
    n.flat.clear();
    switch (n.kind) {
    case TypeKind::Bool: case TypeKind::S8: case TypeKind::U8: n.size = n.align = 1; n.flat = {ValType::I32}; return;
    case TypeKind::S16: case TypeKind::U16: n.size = n.align = 2; n.flat = {ValType::I32}; return;
    case TypeKind::S32: case TypeKind::U32: case TypeKind::Char: case TypeKind::Own: case TypeKind::Borrow:
    case TypeKind::Enum:
        // An enum is stored as a bare discriminant, so its memory size follows the label count.
        // Handles and the 32-bit scalars in this group take four bytes.
        if (n.kind == TypeKind::Enum) {
            n.size = n.align = discriminant_size(n.fields.size());
        } else {
            n.size = n.align = 4;
        }
        n.flat = {ValType::I32};
        return;
    case TypeKind::S64: case TypeKind::U64: n.size = n.align = 8; n.flat = {ValType::I64}; return;
    case TypeKind::F32: n.size = n.align = 4; n.flat = {ValType::F32}; return;
    case TypeKind::F64: n.size = n.align = 8; n.flat = {ValType::F64}; return;
    // Pointer and length, each 32 bits. The element type has no influence here, because the
    // elements live elsewhere in memory.
    case TypeKind::String: case TypeKind::List: n.size = 8; n.align = 4; n.flat = {ValType::I32, ValType::I32}; return;
    case TypeKind::Flags: {
        size_t k = n.fields.size();
        // One bit per label, rounded up to a 1, 2 or 4 byte integer: 8 labels take one byte, 9
        // take two, 17 take four.
        n.size = n.align = k <= 8 ? 1 : k <= 16 ? 2 : 4;
        n.flat = {ValType::I32};
        return;
    }
    case TypeKind::Record:
    case TypeKind::Tuple: {
        // Fields are laid out in declaration order with padding between them. For u8, u32, u8 the
        // running end goes 1, 8, 9; align is 4, so the size becomes 12.
        uint32_t off = 0, al = 1;
        for (const auto& f : n.fields) {
            off = align_to(off, f.type->align) + f.type->size;
            al = std::max(al, f.type->align);
            n.flat.insert(n.flat.end(), f.type->flat.begin(), f.type->flat.end());
        }
        n.align = al;
        // The trailing padding keeps consecutive list elements aligned. The minimum of 1 gives a
        // record without fields a non-zero size.
        n.size = align_to(std::max<uint32_t>(off, 1), al);
        return;
    }
    case TypeKind::Variant: {
        std::vector<const TypeNode*> p;
        // Null pointers for cases without payload are kept, so positions in `p` match case
        // indices.
        for (const auto& f : n.fields) p.push_back(f.type.get());
        variant_layout(n, p, n.fields.size());
        return;
    }
    // An option is laid out as a two-case variant whose case 0 is empty, matching the 0 and 1 that
    // `Val::none` and `Val::some` store.
    case TypeKind::Option: variant_layout(n, {nullptr, n.a.get()}, 2); return;
    // Either side may be null. With both absent, only the discriminant remains: size 1, align 1,
    // flat I32.
    case TypeKind::Result: variant_layout(n, {n.a.get(), n.b.get()}, 2); return;
    }
}

// --- types ----------------------------------------------------------------------------

namespace {

// The last point where a node is mutable. The layout must be computed before the move into the
// const node, since parents read it from there.
Type make(TypeNode n) {
    compute_layout(n);
    return Type(std::make_shared<const TypeNode>(std::move(n)));
}

} // namespace

Type::Type() : Type(prim(TypeKind::Bool)) {}

Type Type::prim(TypeKind k) {
    // Built once, on first use, and shared afterwards. Two uses of the same primitive therefore
    // hold the same node, which `mismatch` recognises by address.
    static const auto table = [] {
        std::vector<std::shared_ptr<const TypeNode>> t;
        // Relies on the primitives being the first enumerators of `TypeKind`, in an unbroken run
        // ending at `String`. A kind inserted among them gets a table entry too.
        for (int i = 0; i <= int(TypeKind::String); ++i) {
            TypeNode n;
            n.kind = TypeKind(i);
            compute_layout(n);
            t.push_back(std::make_shared<const TypeNode>(std::move(n)));
        }
        return t;
    }();
    // Kinds after `String` need parts that this call can't supply; `at` throws std::out_of_range
    // for them.
    return Type(table.at(size_t(k)));
}

Type Type::list(const Type& elem) {
    TypeNode n;
    n.kind = TypeKind::List;
    n.a = elem.ptr();
    return make(std::move(n));
}

Type Type::record(std::vector<std::pair<std::string, Type>> fields) {
    TypeNode n;
    n.kind = TypeKind::Record;
    for (auto& [name, t] : fields) n.fields.push_back({std::move(name), t.ptr()});
    return make(std::move(n));
}

Type Type::tuple(std::vector<Type> elems) {
    TypeNode n;
    n.kind = TypeKind::Tuple;
    // The empty name marks the field as positional; `mismatch` relies on it to leave the element
    // unnamed in its message.
    for (auto& t : elems) n.fields.push_back({{}, t.ptr()});
    return make(std::move(n));
}

Type Type::variant(std::vector<std::pair<std::string, std::optional<Type>>> cases) {
    TypeNode n;
    n.kind = TypeKind::Variant;
    // A null type records a case without payload, which differs from a case carrying some empty
    // type.
    for (auto& [name, t] : cases) n.fields.push_back({std::move(name), t ? t->ptr() : nullptr});
    return make(std::move(n));
}

Type Type::enum_(std::vector<std::string> labels) {
    TypeNode n;
    n.kind = TypeKind::Enum;
    for (auto& l : labels) n.fields.push_back({std::move(l), nullptr});
    return make(std::move(n));
}

Type Type::option(const Type& t) {
    TypeNode n;
    n.kind = TypeKind::Option;
    n.a = t.ptr();
    return make(std::move(n));
}

Type Type::result(std::optional<Type> ok, std::optional<Type> err) {
    TypeNode n;
    n.kind = TypeKind::Result;
    if (ok) n.a = ok->ptr();
    if (err) n.b = err->ptr();
    return make(std::move(n));
}

Type Type::flags(std::vector<std::string> labels) {
    TypeNode n;
    n.kind = TypeKind::Flags;
    for (auto& l : labels) n.fields.push_back({std::move(l), nullptr});
    return make(std::move(n));
}

Type Type::own(ResourceType r) {
    TypeNode n;
    n.kind = TypeKind::Own;
    n.resource = std::move(r);
    return make(std::move(n));
}

Type Type::borrow(ResourceType r) {
    TypeNode n;
    n.kind = TypeKind::Borrow;
    n.resource = std::move(r);
    return make(std::move(n));
}

TypeKind Type::kind() const { return m_n->kind; }
const std::vector<Field>& Type::fields() const { return m_n->fields; }
// The returned `Type` shares ownership of the child node, so it stays valid after the parent is
// gone. Kinds without this part give nullopt.
std::optional<Type> Type::a() const { return m_n->a ? std::optional<Type>(Type(m_n->a)) : std::nullopt; }
std::optional<Type> Type::b() const { return m_n->b ? std::optional<Type>(Type(m_n->b)) : std::nullopt; }
const ResourceType& Type::resource() const { return m_n->resource; }

namespace {

const char* prim_text(TypeKind k) {
    // Indexed by the enumerator's value, so the order must follow `TypeKind` exactly.
    static const char* names[] = {"bool", "s8", "u8", "s16", "u16", "s32", "u32", "s64", "u64",
                                  "f32", "f64", "char", "string"};
    return size_t(k) <= size_t(TypeKind::String) ? names[size_t(k)] : "?";
}

std::string render_node(const TypeNode& n) {
    // An absent side of a result prints as an underscore: `result<_, string>`.
    auto sub = [](const std::shared_ptr<const TypeNode>& p) { return p ? render_node(*p) : std::string("_"); };
    std::string out;
    switch (n.kind) {
    case TypeKind::List: return "list<" + sub(n.a) + ">";
    case TypeKind::Option: return "option<" + sub(n.a) + ">";
    case TypeKind::Result: return "result<" + sub(n.a) + ", " + sub(n.b) + ">";
    case TypeKind::Own: return "own<" + n.resource.name() + ">";
    case TypeKind::Borrow: return "borrow<" + n.resource.name() + ">";
    case TypeKind::Tuple:
        out = "tuple<";
        for (size_t i = 0; i < n.fields.size(); ++i) out += (i ? ", " : "") + render_node(*n.fields[i].type);
        return out + ">";
    case TypeKind::Record:
        out = "record { ";
        for (size_t i = 0; i < n.fields.size(); ++i)
            out += (i ? ", " : "") + n.fields[i].name + ": " + render_node(*n.fields[i].type);
        return out + " }";
    case TypeKind::Variant:
        out = "variant { ";
        for (size_t i = 0; i < n.fields.size(); ++i) {
            out += (i ? ", " : "") + n.fields[i].name;
            // Labels of cases without payload have a null type, which must not be dereferenced.
            if (n.fields[i].type) out += "(" + render_node(*n.fields[i].type) + ")";
        }
        return out + " }";
    case TypeKind::Enum:
    case TypeKind::Flags:
        out = n.kind == TypeKind::Enum ? "enum { " : "flags { ";
        for (size_t i = 0; i < n.fields.size(); ++i) out += (i ? ", " : "") + n.fields[i].name;
        return out + " }";
    default: return prim_text(n.kind);
    }
}

// Why `have` differs from `want`, or empty.
std::string mismatch(const TypeNode& want, const TypeNode& have) {
    // Shared nodes are equal without a walk. This is a shortcut: separately built trees still
    // compare by structure below.
    if (&want == &have) return {};
    auto whole = [&] { return fmt::format("expected {}, found {}", render_node(want), render_node(have)); };
    if (want.kind != have.kind) return whole();
    // Compares two optional parts. If just one is present there is no pair to descend into, so the
    // message shows the enclosing types in full.
    auto opt = [&](const std::shared_ptr<const TypeNode>& w, const std::shared_ptr<const TypeNode>& h) -> std::string {
        if (!w && !h) return {};
        if (!w || !h) return whole();
        return mismatch(*w, *h);
    };
    switch (want.kind) {
    case TypeKind::List: case TypeKind::Option: return opt(want.a, have.a);
    case TypeKind::Result: {
        auto r = opt(want.a, have.a);
        // Reports the first difference only; `err` is looked at once `ok` agrees.
        return r.empty() ? opt(want.b, have.b) : r;
    }
    case TypeKind::Own: case TypeKind::Borrow:
        // Compares identity, not name, so both names in the message can be the same text.
        if (want.resource != have.resource)
            return fmt::format("expected resource `{}`, found another resource `{}`", want.resource.name(),
                               have.resource.name());
        return {};
    case TypeKind::Record: case TypeKind::Tuple: case TypeKind::Variant: case TypeKind::Enum: case TypeKind::Flags: {
        const char* what = want.kind == TypeKind::Record ? "field" : want.kind == TypeKind::Tuple ? "element"
                         : want.kind == TypeKind::Flags  ? "flag" : "case";
        // Checked before the loop, which indexes both lists by the length of `want`.
        if (want.fields.size() != have.fields.size())
            return fmt::format("expected {} {}s, found {} ({})", want.fields.size(), what, have.fields.size(), whole());
        for (size_t i = 0; i < want.fields.size(); ++i) {
            const Field& w = want.fields[i];
            const Field& h = have.fields[i];
            // Names are compared by position, so the same fields in another order do not match.
            if (w.name != h.name)
                return fmt::format("expected {} `{}`, found `{}`", what, w.name, h.name);
            // For enum and flag labels both types are null, which counts as equal; the name check
            // above has decided.
            auto r = opt(w.type, h.type);
            // Each named level adds its own prefix, so a nested difference reads as a path: "type
            // mismatch in field `p`: type mismatch in field `x`: expected u32, found string".
            // Tuple elements pass the inner text through unchanged.
            if (!r.empty()) return w.name.empty() ? r : fmt::format("type mismatch in {} `{}`: {}", what, w.name, r);
        }
        return {};
    }
    default: return {};
    }
}

} // namespace

std::string Type::render() const { return render_node(*m_n); }

// Equality uses the same walk as the diagnostics, so a difference that should count must yield a
// non-empty message.
bool operator==(const Type& a, const Type& b) { return mismatch(*a.m_n, *b.m_n).empty(); }

std::string type_mismatch(const Type& want, const Type& have) { return mismatch(want.node(), have.node()); }

std::string FuncType::render() const {
    std::string out = "func(";
    for (size_t i = 0; i < params.size(); ++i)
        out += (i ? ", " : "") + params[i].first + ": " + params[i].second.render();
    out += ")";
    if (result) out += " -> " + result->render();
    return out;
}

// Parameter names are part of the type: func(a: u32) and func(b: u32) differ. The count is
// compared first so that the loop can index both lists.
std::string func_mismatch(const FuncType& want, const FuncType& have) {
    if (want.params.size() != have.params.size())
        return fmt::format("expected {} parameters, found {}", want.params.size(), have.params.size());
    for (size_t i = 0; i < want.params.size(); ++i) {
        if (want.params[i].first != have.params[i].first)
            return fmt::format("expected parameter `{}`, found `{}`", want.params[i].first, have.params[i].first);
        auto r = type_mismatch(want.params[i].second, have.params[i].second);
        if (!r.empty()) return fmt::format("type mismatch with parameter `{}`: {}", want.params[i].first, r);
    }
    // Must come before the dereferences below; after it, `want.result` being set means
    // `have.result` is set too.
    if (want.result.has_value() != have.result.has_value())
        return fmt::format("expected {} results, found {}", want.result ? 1 : 0, have.result ? 1 : 0);
    if (want.result) {
        auto r = type_mismatch(*want.result, *have.result);
        if (!r.empty()) return "type mismatch with result: " + r;
    }
    return {};
}

bool operator==(const FuncType& a, const FuncType& b) { return func_mismatch(a, b).empty(); }

// --- values -----------------------------------------------------------------------------

Val Val::f32(float v) { return scalar(TypeKind::F32, std::bit_cast<uint32_t>(v)); }
Val Val::f64(double v) { return scalar(TypeKind::F64, std::bit_cast<uint64_t>(v)); }
// The float's pattern sits in the low 32 bits, so the word is narrowed before the cast. It is a
// reinterpretation, not a numeric conversion.
float Val::as_f32() const { return std::bit_cast<float>(uint32_t(m_bits)); }
double Val::as_f64() const { return std::bit_cast<double>(m_bits); }

Val Val::with_items(TypeKind kind, uint64_t bits, std::vector<Val> items) {
    Val v = scalar(kind, bits);
    v.m_items = std::move(items);
    return v;
}

Val Val::string(std::string s) {
    Val v = scalar(TypeKind::String, 0);
    v.m_str = std::move(s);
    return v;
}

Val Val::list(std::vector<Val> items) { return with_items(TypeKind::List, 0, std::move(items)); }

// The bytes go into `m_str` and `m_items` stays empty, so `parts()` shows nothing for such a list.
// Use `items()`, `as_bytes()` or `list_size()`.
Val Val::bytes(std::vector<uint8_t> bytes) {
    Val v = scalar(TypeKind::List, 0);
    v.m_bytes = true;
    v.m_str.assign(bytes.begin(), bytes.end());
    return v;
}

Val Val::record(std::vector<Val> fields) { return with_items(TypeKind::Record, 0, std::move(fields)); }

Val Val::tuple(std::vector<Val> elems) { return with_items(TypeKind::Tuple, 0, std::move(elems)); }

// Neither the index nor the payload is checked here, as no `Type` is at hand. Without a payload
// `m_items` stays empty and `payload()` returns null.
Val Val::variant(uint32_t case_index, std::optional<Val> payload) {
    Val v = scalar(TypeKind::Variant, case_index);
    if (payload) v.m_items.push_back(std::move(*payload));
    return v;
}

Val Val::none() { return scalar(TypeKind::Option, 0); }

Val Val::some(Val x) {
    Val v = scalar(TypeKind::Option, 1);
    v.m_items.push_back(std::move(x));
    return v;
}

Val Val::ok(std::optional<Val> x) {
    Val v = scalar(TypeKind::Result, 0);
    if (x) v.m_items.push_back(std::move(*x));
    return v;
}

Val Val::err(std::optional<Val> x) {
    Val v = scalar(TypeKind::Result, 1);
    if (x) v.m_items.push_back(std::move(*x));
    return v;
}

Val Val::own(ResourceType type, uint32_t rep) {
    Val v = scalar(TypeKind::Own, rep);
    v.m_res = std::move(type);
    return v;
}

Val Val::borrow(ResourceType type, uint32_t rep) {
    Val v = scalar(TypeKind::Borrow, rep);
    v.m_res = std::move(type);
    return v;
}

// A view into `m_str`, valid until this value is changed, moved from or destroyed.
std::span<const uint8_t> Val::as_bytes() const {
    return {reinterpret_cast<const uint8_t*>(m_str.data()), m_str.size()};
}

std::vector<Val> Val::items() const {
    if (!m_bytes) return m_items;
    std::vector<Val> out;
    out.reserve(m_str.size());
    // Reading as unsigned char keeps 0xFF at 255 where plain char may be signed.
    for (unsigned char c : m_str) out.push_back(u8(c));
    return out;
}

std::string Val::render() const {
    auto join = [](const std::vector<Val>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i].render();
        return s;
    };
    switch (m_kind) {
    case TypeKind::Bool: return m_bits ? "true" : "false";
    // Signed values are stored sign-extended, so s8(-1) has all 64 bits set. Reading them back as
    // int64_t prints -1 instead of a huge unsigned number.
    case TypeKind::S8: case TypeKind::S16: case TypeKind::S32: case TypeKind::S64: return fmt::format("{}", as_s64());
    case TypeKind::U8: case TypeKind::U16: case TypeKind::U32: case TypeKind::U64: return fmt::format("{}", m_bits);
    case TypeKind::F32: return fmt::format("{}", as_f32());
    case TypeKind::F64: return fmt::format("{}", as_f64());
    case TypeKind::Char: return fmt::format("char U+{:04X}", m_bits);
    // The text is inserted as is, without escaping quotes or control characters.
    case TypeKind::String: return fmt::format("\"{}\"", m_str);
    case TypeKind::List: return "[" + join(items()) + "]";
    // A value knows no field names, so records and tuples print alike, in order.
    case TypeKind::Record: case TypeKind::Tuple: return "{" + join(m_items) + "}";
    case TypeKind::Variant: case TypeKind::Option: case TypeKind::Result:
        return fmt::format("case#{}{}", m_bits, m_items.empty() ? "" : "(" + m_items[0].render() + ")");
    case TypeKind::Enum: return fmt::format("enum#{}", m_bits);
    case TypeKind::Flags: return fmt::format("flags#{:x}", m_bits);
    case TypeKind::Own: return fmt::format("own<{}>#{}", m_res.name(), m_bits);
    case TypeKind::Borrow: return fmt::format("borrow<{}>#{}", m_res.name(), m_bits);
    }
    return "?";
}

bool operator==(const Val& a, const Val& b) {
    if (a.m_kind != b.m_kind) return false;
    if (a.m_kind == TypeKind::List) {
        if (a.m_bytes && b.m_bytes) return a.m_str == b.m_str;
        // One list is packed and the other is not, so both are compared as elements: bytes({1, 2})
        // equals list({u8(1), u8(2)}), and two empty lists are equal in either form.
        if (a.m_bytes || b.m_bytes) return a.items() == b.items();
        return a.m_items == b.m_items;
    }
    if (a.m_kind == TypeKind::F32 || a.m_kind == TypeKind::F64) {
        // NaNs cross as one canonical NaN, so any NaN equals any other here.
        bool an = a.m_kind == TypeKind::F32 ? a.as_f32() != a.as_f32() : a.as_f64() != a.as_f64();
        bool bn = b.m_kind == TypeKind::F32 ? b.as_f32() != b.as_f32() : b.as_f64() != b.as_f64();
        // Has to precede the bit comparison, which would tell NaNs with different payloads apart.
        // Other floats do go by bits, so 0.0 and -0.0 are unequal.
        if (an || bn) return an && bn;
    }
    // Comparing `m_items` comes back to this operator for each part, so the list and NaN rules
    // hold at any depth. Handles need the same representation and the same resource type.
    return a.m_bits == b.m_bits && a.m_str == b.m_str && a.m_items == b.m_items && a.m_res == b.m_res;
}

} // namespace wasm::canon
