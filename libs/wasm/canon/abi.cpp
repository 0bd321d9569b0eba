// The canonical ABI: values to and from guest memory and flat core values.
// Every read from guest memory is checked first; a failed check is the guest's
// fault and ends the call with the sentence below.

#include "wasm/canon/internal.hpp"
#include "wasm/exec.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace wasm::canon {

namespace {

// Converts between host `Val`s and the two forms a guest uses: bytes in its memory (`load`,
// `store_val`) and flat core values (`lift_flat`, `lower_flat`). Both directions walk the
// `TypeNode` tree recursively and share the string, list and handle helpers, because those look
// the same in either form once a pointer and length, or an index, is known. `AbiContext` carries
// the memory, allocator, string encoding and instance between them. Values going to the guest get
// their space from `guest_alloc`, which runs guest code. `load` and `store_val` do not check their
// own `ptr`, so the caller must have done so.
constexpr uint32_t kMaxStringBytes = (1u << 28) - 1;
constexpr uint32_t kMaxListBytes = (1u << 28) - 1;
// Top bit of a Latin1Utf16 length: set, the rest counts UTF-16 units; clear, it counts Latin-1
// bytes. The byte limit above keeps real lengths well below this bit, so the two cannot be
// confused.
constexpr uint32_t kUtf16Tag = 1u << 31;

std::unexpected<Error> fault(std::string message) { return err(std::move(message)); }

// The sum is taken in 64 bits, so a pointer near 4 GiB plus a length cannot wrap round to a small
// number and pass. A zero length still needs a pointer no further than the end of memory.
Result<void> check_range(const AbiContext& cx, uint64_t ptr, uint64_t len) {
    if (!cx.memory) return fault("the function needs a memory, and none was given");
    if (ptr + len > cx.memory->size()) return fault("pointer out of bounds of memory");
    return {};
}

Result<void> check_aligned(uint64_t ptr, uint32_t align) {
    if (ptr % align != 0) return fault("pointer not aligned");
    return {};
}

// Makes no check of its own. Ask for the address again after anything that can run guest code,
// since a memory that grows may move and leave an old address dangling.
uint8_t* at_ptr(const AbiContext& cx, uint32_t ptr) { return cx.memory->data() + ptr; }

uint64_t read_int(const AbiContext& cx, uint32_t ptr, uint32_t n) {
    // Starts at zero because only the low `n` bytes are filled; the rest must not hold leftovers.
    uint64_t v = 0;
    std::memcpy(&v, at_ptr(cx, ptr), n); // little-endian host
    return v;
}

void write_int(const AbiContext& cx, uint32_t ptr, uint64_t v, uint32_t n) { std::memcpy(at_ptr(cx, ptr), &v, n); }

// Only a NaN differs from itself. Each NaN becomes the one canonical pattern, so its sign and
// payload bits do not cross the boundary in either direction.
float canon_f32(float f) { return f != f ? std::bit_cast<float>(0x7fc00000u) : f; }
double canon_f64(double f) { return f != f ? std::bit_cast<double>(0x7ff8000000000000ull) : f; }

Result<char32_t> to_char(uint32_t i) {
    // Surrogates are refused along with values past U+10FFFF: neither is a Unicode scalar value,
    // which is what a `char` must be.
    if (i >= 0x110000 || (i >= 0xD800 && i <= 0xDFFF)) return fault(fmt::format("invalid char value {:#x}", i));
    return char32_t(i);
}

// --- text -------------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one code point of valid UTF-8 at `i`, or -1.
int32_t next_utf8(const uint8_t* s, size_t n, size_t& i) {
    uint8_t b = s[i];
    if (b < 0x80) { ++i; return b; }
    // The lead byte gives the length. 0x80 to 0xC1 get 0, being continuation bytes or leads of
    // overlong forms; 0xF5 and up would pass as 3 here, so the next line refuses them by value.
    // The caller must ensure `i < n`.
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (b >= 0xF5 || len == 0 || i + len > n) return -1;
    // Keeps the payload bits of the lead byte: for length 3 the mask is 0xFF >> 4 = 0x0F, so 0xE4
    // gives 4.
    uint32_t c = b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        uint8_t x = s[i + k];
        if ((x & 0xC0) != 0x80) return -1;
        c = (c << 6) | (x & 0x3F);
    }
    // Catches what the lead byte alone does not show: overlong forms, surrogates and values past
    // U+10FFFF. `i` moves only on success, so on -1 the caller decides how far to skip.
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    i += len;
    return int32_t(c);
}

bool valid_utf8(const uint8_t* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        // ASCII runs are the common case.
        if (s[i] < 0x80) { ++i; continue; }
        if (next_utf8(s, n, i) < 0) return false;
    }
    return true;
}

Result<std::string> decode_utf16(const uint8_t* p, size_t units) {
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        // Built from single bytes, so it does not depend on the alignment or byte order of the
        // host.
        uint32_t u = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units) return fault("string is not valid utf-16");
            uint32_t lo = uint32_t(p[2 * i + 2]) | uint32_t(p[2 * i + 3]) << 8;
            if (lo < 0xDC00 || lo > 0xDFFF) return fault("string is not valid utf-16");
            // Each half carries ten bits above 0x10000: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10)
            // + 0x200 = U+1F600. The extra `++i` steps over the low half.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return fault("string is not valid utf-16");
        }
        append_utf8(out, char32_t(u));
    }
    return out;
}

std::vector<uint16_t> encode_utf16(const std::string& s) {
    std::vector<uint16_t> out;
    // Enough for any input: a character never takes more UTF-16 units than UTF-8 bytes.
    out.reserve(s.size());
    auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        int32_t c = next_utf8(p, s.size(), i);
        if (c < 0) { ++i; c = 0xFFFD; } // host strings are UTF-8; a stray byte becomes U+FFFD
        if (c >= 0x10000) {
            // The reverse of `decode_utf16`: U+1F600 leaves 0xF600, whose upper bits 0x3D and
            // lower bits 0x200 give 0xD83D 0xDE00.
            uint32_t v = uint32_t(c) - 0x10000;
            out.push_back(uint16_t(0xD800 + (v >> 10)));
            out.push_back(uint16_t(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(uint16_t(c));
        }
    }
    return out;
}

// Works out the byte length from the encoding before touching memory, then checks limit, alignment
// and range in that order. With Latin1Utf16 a `tagged` of 0x80000005 means 5 units, so 10 bytes; a
// plain 5 means 5 bytes. The doubling is done in 64 bits so that a large unit count cannot wrap
// below the limit.
Result<Val> load_string_range(AbiContext& cx, uint32_t ptr, uint32_t tagged) {
    uint32_t align = 1;
    uint64_t bytes = tagged;
    bool utf16 = false, latin1 = false;
    switch (cx.encoding) {
    case Encoding::Utf8: break;
    case Encoding::Utf16: align = 2; bytes = uint64_t(tagged) * 2; utf16 = true; break;
    case Encoding::Latin1Utf16:
        align = 2;
        if (tagged & kUtf16Tag) {
            bytes = uint64_t(tagged ^ kUtf16Tag) * 2;
            utf16 = true;
        } else {
            latin1 = true;
        }
        break;
    }
    if (bytes > kMaxStringBytes) return fault("string length is larger than the canonical ABI allows");
    WASM_CHECK(check_aligned(ptr, align));
    WASM_CHECK(check_range(cx, ptr, bytes));
    const uint8_t* p = at_ptr(cx, ptr);
    if (utf16) {
        auto s = decode_utf16(p, size_t(bytes / 2));
        if (!s) return std::unexpected(s.error());
        return Val::string(std::move(*s));
    }
    if (latin1) {
        std::string s;
        s.reserve(bytes);
        // A Latin-1 byte is its own code point, so no byte is invalid, but those from 0x80 up take
        // two bytes in the host's UTF-8.
        for (size_t i = 0; i < bytes; ++i) append_utf8(s, char32_t(p[i]));
        return Val::string(std::move(s));
    }
    if (!valid_utf8(p, size_t(bytes))) return fault("string is not valid utf-8");
    return Val::string(std::string(reinterpret_cast<const char*>(p), size_t(bytes)));
}

// Writes a host string into guest memory in the guest's encoding: (pointer, tagged length).
Result<std::pair<uint32_t, uint32_t>> store_string_range(AbiContext& cx, const std::string& s) {
    if (cx.encoding == Encoding::Utf8) {
        if (s.size() > kMaxStringBytes) return fault("string length is larger than the canonical ABI allows");
        auto ptr = guest_alloc(cx, 1, uint32_t(s.size()));
        if (!ptr) return std::unexpected(ptr.error());
        if (!s.empty()) std::memcpy(at_ptr(cx, *ptr), s.data(), s.size());
        return std::pair{*ptr, uint32_t(s.size())};
    }
    auto units = encode_utf16(s);
    // Latin-1 is used only if the encoding allows it and each unit fits in a byte. "é" is one
    // unit, 0xE9, and takes one byte; adding "€" (0x20AC) makes the whole string UTF-16 at two
    // bytes a unit.
    bool latin1 = cx.encoding == Encoding::Latin1Utf16;
    for (uint16_t u : units) latin1 &= u <= 0xFF;
    uint64_t bytes = latin1 ? units.size() : units.size() * 2;
    if (bytes > kMaxStringBytes) return fault("string length is larger than the canonical ABI allows");
    auto ptr = guest_alloc(cx, 2, uint32_t(bytes));
    if (!ptr) return std::unexpected(ptr.error());
    // Taken only after `guest_alloc` has returned, since the allocator may have grown the memory.
    uint8_t* p = at_ptr(cx, *ptr);
    for (size_t i = 0; i < units.size(); ++i) {
        if (latin1) {
            p[i] = uint8_t(units[i]);
        } else {
            p[2 * i] = uint8_t(units[i]);
            p[2 * i + 1] = uint8_t(units[i] >> 8);
        }
    }
    // The length counts units, not bytes; the tag tells the guest which of the two forms it got.
    uint32_t tagged = uint32_t(units.size());
    if (cx.encoding == Encoding::Latin1Utf16 && !latin1) tagged |= kUtf16Tag;
    return std::pair{*ptr, tagged};
}

// --- handles ------------------------------------------------------------------------------

Result<Val> lift_handle(AbiContext& cx, uint32_t index, const TypeNode& t) {
    if (t.kind == TypeKind::Own) {
        auto h = cx.inst.handle(index);
        if (!h) return std::unexpected(h.error());
        // All checks come before the removal, so a refused handle stays in the table. An entry
        // that is only borrowed, or still lent out, cannot be given away.
        HandleEntry& e = **h;
        if (e.type != t.resource) return fault(fmt::format("handle index {} used with the wrong type", index));
        if (!e.own) return fault(fmt::format("handle index {} is a borrow, not an owned handle", index));
        if (e.lends) return fault(fmt::format("handle index {} is still lent out", index));
        // Ownership moves to the host: the guest's index stops being valid and only the
        // representation travels on.
        auto taken = cx.inst.remove_handle(index);
        return Val::own(t.resource, taken->rep);
    }
    // A borrow leaves the entry in place. Only the resource type has to match, so an owned handle
    // may be passed as a borrow too.
    auto h = cx.inst.handle(index);
    if (!h) return std::unexpected(h.error());
    if ((*h)->type != t.resource) return fault(fmt::format("handle index {} used with the wrong type", index));
    return Val::borrow(t.resource, (*h)->rep);
}

Result<uint32_t> lower_handle(AbiContext& cx, const Val& v, const TypeNode& t) {
    if (v.kind() != TypeKind::Own && v.kind() != TypeKind::Borrow)
        return fault(fmt::format("expected a handle of `{}`, got {}", t.resource.name(), v.render()));
    if (v.resource_type() != t.resource)
        return fault(fmt::format("a handle of `{}` was given where `{}` is expected", v.resource_type().name(),
                                 t.resource.name()));
    // An owned handle gets a new entry in the instance's table, and the guest receives its index
    // rather than the representation.
    if (t.kind == TypeKind::Own) return cx.inst.add_handle({t.resource, v.rep(), true, 0, true});
    // A borrow of the guest's own resource is its representation itself.
    if (t.resource.data()->guest) return v.rep();
    auto h = cx.inst.add_handle({t.resource, v.rep(), false, 0, true});
    // Counted only if the entry was really added and the context has a borrow scope, so the count
    // matches the borrowed handles given out within one.
    if (h && cx.borrow_scope) ++cx.inst.call_borrows;
    return h;
}

std::unexpected<Error> wrong_value(const TypeNode& t, const Val& v) {
    // A non-owning Type around the node, only to print it.
    Type view(std::shared_ptr<const TypeNode>(std::shared_ptr<const TypeNode>{}, &t));
    return fault(fmt::format("the value {} does not fit the type {}", v.render(), view.render()));
}

bool fits_kind(const TypeNode& t, const Val& v) { return t.kind == v.kind(); }

// The smallest of 1, 2 or 4 bytes that can number the cases: 256 cases still fit in one byte (0 to
// 255), 257 need two.
uint32_t disc_size(size_t cases) { return cases <= 0x100 ? 1 : cases <= 0x10000 ? 2 : 4; }

const char* disc_error(TypeKind k) {
    switch (k) {
    case TypeKind::Result: return "invalid expected discriminant";
    case TypeKind::Option: return "invalid option discriminant";
    case TypeKind::Enum: return "invalid enum discriminant";
    default: return "invalid variant discriminant";
    }
}

// The payload type of case `i` of a variant-like type.
const TypeNode* case_payload(const TypeNode& t, uint32_t i) {
    switch (t.kind) {
    // Null means the case carries no payload. Case 0 of an option is none; case 0 of a result is
    // ok and case 1 its error. For a variant, `i` must already be below `case_count`, as it
    // indexes `fields`.
    case TypeKind::Option: return i == 1 ? t.a.get() : nullptr;
    case TypeKind::Result: return i == 0 ? t.a.get() : t.b.get();
    case TypeKind::Variant: return t.fields[i].type.get();
    default: return nullptr;
    }
}

size_t case_count(const TypeNode& t) {
    return t.kind == TypeKind::Option || t.kind == TypeKind::Result ? 2 : t.fields.size();
}

// The payload type of the case a host value takes, checked against the type.
Result<const TypeNode*> variant_case(const TypeNode& t, const Val& v) {
    if (v.discriminant() >= case_count(t)) return wrong_value(t, v);
    const TypeNode* p = case_payload(t, v.discriminant());
    // A payload must be there exactly when the case has a type for one. Callers can then rely on
    // `v.payload()` being set whenever the returned pointer is not null.
    if ((p != nullptr) != (v.payload() != nullptr)) return wrong_value(t, v);
    return p;
}

// Whether a host's enum case or flag bits name only labels the type has.
Result<void> label_fits(const TypeNode& t, const Val& v) {
    size_t n = t.fields.size();
    // With three labels, bits 0 to 2 are allowed: 0b1000 >> 3 leaves 1 and is refused. The test
    // for 32 comes first so that the shift stays narrower than the word.
    bool ok = t.kind == TypeKind::Flags ? n >= 32 || (v.flag_bits() >> n) == 0 : v.discriminant() < n;
    if (!ok) return wrong_value(t, v);
    return {};
}


Result<Val> load_list_range(AbiContext& cx, uint32_t begin, uint32_t len, const TypeNode& e) {
    // In 64 bits, since a 32-bit length times the element size can pass 4 GiB. Three elements of 8
    // bytes at address 16 need a memory of at least 40 bytes. An empty list still needs an aligned
    // pointer within bounds.
    uint64_t bytes = uint64_t(len) * e.size;
    if (!cx.memory) return fault("the function needs a memory, and none was given");
    if (bytes > kMaxListBytes) return fault("list pointer/length out of bounds of memory");
    WASM_CHECK(check_aligned(begin, e.align));
    if (uint64_t(begin) + bytes > cx.memory->size()) return fault("list pointer/length out of bounds of memory");
    // Byte lists are copied in one go instead of making a `Val` for each element.
    if (e.kind == TypeKind::U8) {
        const uint8_t* p = at_ptr(cx, begin);
        return Val::bytes(std::vector<uint8_t>(p, p + len));
    }
    std::vector<Val> items;
    items.reserve(len);
    for (uint32_t i = 0; i < len; ++i) {
        // The whole range was checked above, so each element may be loaded without a check of its
        // own.
        auto v = load(cx, begin + i * e.size, e);
        if (!v) return v;
        items.push_back(std::move(*v));
    }
    return Val::list(std::move(items));
}

// Copies a list into memory the guest allocates: (pointer, length).
Result<std::pair<uint32_t, uint32_t>> store_list_range(AbiContext& cx, const Val& v, const TypeNode& t) {
    const TypeNode& e = *t.a;
    size_t len = v.list_size();
    uint64_t bytes = uint64_t(len) * e.size;
    if (bytes > kMaxListBytes) return fault("list length is larger than the canonical ABI allows");
    // The compact byte form fits only `u8` elements. The reverse is allowed: a `u8` list held as
    // separate values is written one by one below.
    if (v.is_bytes() && e.kind != TypeKind::U8) return wrong_value(t, v);
    auto begin = guest_alloc(cx, e.align, uint32_t(bytes));
    if (!begin) return std::unexpected(begin.error());
    if (v.is_bytes()) {
        if (len) std::memcpy(at_ptr(cx, *begin), v.as_bytes().data(), len);
    } else {
        // Storing an element may itself allocate, for strings or nested lists, so each write finds
        // its address anew from the offset. The limit on `bytes` keeps the 32-bit product from
        // wrapping.
        for (size_t i = 0; i < len; ++i) WASM_CHECK(store_val(cx, v.parts()[i], e, *begin + uint32_t(i) * e.size));
    }
    return std::pair{*begin, uint32_t(len)};
}

} // namespace

// Resolves the option indices to the instance's own core items. A memory or allocator that was not
// given stays unset and becomes an error only when a value needs it, so functions passing plain
// numbers work without either.
AbiContext make_context(Store& store, InstanceState& inst, const Options& opts) {
    AbiContext cx{store, inst};
    if (opts.memory) cx.memory = std::get<wasm::Memory>(inst.core_items[*opts.memory]).raw();
    if (opts.realloc) cx.realloc = std::get<wasm::Func>(inst.core_items[*opts.realloc]).raw();
    cx.encoding = opts.encoding;
    return cx;
}

Result<uint32_t> guest_alloc(AbiContext& cx, uint32_t align, uint32_t size) {
    if (!cx.realloc) return fault("the function needs `cabi_realloc`, and none was given");
    // The arguments are old pointer, old size, alignment and new size; two zeros ask for a fresh
    // block. A size of zero makes the call too.
    Value args[4] = {Value::i32(0), Value::i32(0), Value::i32(int32_t(align)), Value::i32(int32_t(size))};
    Value out[1];
    WASM_CHECK(wasm::invoke(cx.store, cx.realloc, args, out));
    uint32_t ptr = uint32_t(out[0].as_i32());
    // The guest picks the address, so it is checked like any other guest pointer before the host
    // writes there.
    WASM_CHECK(check_aligned(ptr, align));
    WASM_CHECK(check_range(cx, ptr, size));
    return ptr;
}

// Needs `ptr` aligned for `t` with `t.size` bytes in bounds; the plain reads below check nothing.
// Strings and lists hold only a pointer and length here, and their helpers check the range those
// name. Loading an owned handle also changes the instance, as it takes the handle out of the
// table.
Result<Val> load(AbiContext& cx, uint32_t ptr, const TypeNode& t) {
    switch (t.kind) {
    case TypeKind::Bool: return Val::bool_(read_int(cx, ptr, 1) != 0);
    case TypeKind::S8: return Val::s8(int8_t(read_int(cx, ptr, 1)));
    case TypeKind::U8: return Val::u8(uint8_t(read_int(cx, ptr, 1)));
    case TypeKind::S16: return Val::s16(int16_t(read_int(cx, ptr, 2)));
    case TypeKind::U16: return Val::u16(uint16_t(read_int(cx, ptr, 2)));
    case TypeKind::S32: return Val::s32(int32_t(read_int(cx, ptr, 4)));
    case TypeKind::U32: return Val::u32(uint32_t(read_int(cx, ptr, 4)));
    case TypeKind::S64: return Val::s64(int64_t(read_int(cx, ptr, 8)));
    case TypeKind::U64: return Val::u64(read_int(cx, ptr, 8));
    case TypeKind::F32: return Val::f32(canon_f32(std::bit_cast<float>(uint32_t(read_int(cx, ptr, 4)))));
    case TypeKind::F64: return Val::f64(canon_f64(std::bit_cast<double>(read_int(cx, ptr, 8))));
    case TypeKind::Char: {
        auto c = to_char(uint32_t(read_int(cx, ptr, 4)));
        if (!c) return std::unexpected(c.error());
        return Val::char_(*c);
    }
    case TypeKind::String:
        return load_string_range(cx, uint32_t(read_int(cx, ptr, 4)), uint32_t(read_int(cx, ptr + 4, 4)));
    case TypeKind::List: return load_list_range(cx, uint32_t(read_int(cx, ptr, 4)), uint32_t(read_int(cx, ptr + 4, 4)), *t.a);
    case TypeKind::Record:
    case TypeKind::Tuple: {
        std::vector<Val> parts;
        parts.reserve(t.fields.size());
        uint32_t p = ptr;
        for (const auto& f : t.fields) {
            // Fields sit at the next multiple of their own alignment: a `u8` then a `u32` from
            // address 8 lie at 8 and 12, as 9 is rounded up. `store_val` has to follow the same
            // steps.
            p = align_to(p, f.type->align);
            auto v = load(cx, p, *f.type);
            if (!v) return v;
            parts.push_back(std::move(*v));
            p += f.type->size;
        }
        return t.kind == TypeKind::Record ? Val::record(std::move(parts)) : Val::tuple(std::move(parts));
    }
    case TypeKind::Flags: {
        uint32_t bits = uint32_t(read_int(cx, ptr, t.size));
        size_t n = t.fields.size();
        // The guard matters: shifting a 32-bit 1 by 32 is undefined, and with 32 labels there is
        // nothing to mask.
        if (n < 32) bits &= (1u << n) - 1; // bits past the labels carry nothing
        return Val::flags(bits);
    }
    case TypeKind::Enum: {
        uint32_t d = uint32_t(read_int(cx, ptr, t.size));
        if (d >= t.fields.size()) return fault(disc_error(t.kind));
        return Val::enum_(d);
    }
    case TypeKind::Variant:
    case TypeKind::Option:
    case TypeKind::Result: {
        size_t n = case_count(t);
        uint32_t d = uint32_t(read_int(cx, ptr, disc_size(n)));
        // Checked before `case_payload`, which would index the variant's fields with it.
        if (d >= n) return fault(disc_error(t.kind));
        std::optional<Val> payload;
        if (const TypeNode* p = case_payload(t, d)) {
            // The payload starts at one offset for all cases, not directly after the discriminant.
            auto v = load(cx, ptr + t.payload_offset, *p);
            if (!v) return v;
            payload = std::move(*v);
        }
        if (t.kind == TypeKind::Variant) return Val::variant(d, std::move(payload));
        if (t.kind == TypeKind::Option) return payload ? Val::some(std::move(*payload)) : Val::none();
        return d == 0 ? Val::ok(std::move(payload)) : Val::err(std::move(payload));
    }
    case TypeKind::Own:
    case TypeKind::Borrow: return lift_handle(cx, uint32_t(read_int(cx, ptr, 4)), t);
    }
    return fault("unknown type");
}

Result<void> store_val(AbiContext& cx, const Val& v, const TypeNode& t, uint32_t ptr) {
    // Kinds must match exactly: a `u32` value is refused for a `u8` type even if it would fit. The
    // accessors below rely on this.
    if (!fits_kind(t, v)) return wrong_value(t, v);
    switch (t.kind) {
    case TypeKind::Bool: write_int(cx, ptr, v.as_bool() ? 1 : 0, 1); return {};
    // Signed and unsigned share a line because only the low bytes are written, and these are the
    // same for both.
    case TypeKind::S8: case TypeKind::U8: write_int(cx, ptr, v.as_u64(), 1); return {};
    case TypeKind::S16: case TypeKind::U16: write_int(cx, ptr, v.as_u64(), 2); return {};
    case TypeKind::S32: case TypeKind::U32: write_int(cx, ptr, v.as_u64(), 4); return {};
    case TypeKind::S64: case TypeKind::U64: write_int(cx, ptr, v.as_u64(), 8); return {};
    case TypeKind::F32: write_int(cx, ptr, std::bit_cast<uint32_t>(canon_f32(v.as_f32())), 4); return {};
    case TypeKind::F64: write_int(cx, ptr, std::bit_cast<uint64_t>(canon_f64(v.as_f64())), 8); return {};
    case TypeKind::Char: {
        auto c = to_char(uint32_t(v.as_u64()));
        if (!c) return std::unexpected(c.error());
        write_int(cx, ptr, *c, 4);
        return {};
    }
    case TypeKind::String: {
        // Allocates and fills the text first, then writes the pair at `ptr`. The guest may have
        // grown its memory in between, which is fine as `write_int` looks the address up again.
        auto r = store_string_range(cx, v.as_string());
        if (!r) return std::unexpected(r.error());
        write_int(cx, ptr, r->first, 4);
        write_int(cx, ptr + 4, r->second, 4);
        return {};
    }
    case TypeKind::List: {
        auto r = store_list_range(cx, v, t);
        if (!r) return std::unexpected(r.error());
        write_int(cx, ptr, r->first, 4);
        write_int(cx, ptr + 4, r->second, 4);
        return {};
    }
    case TypeKind::Record:
    case TypeKind::Tuple: {
        // Checked up front, as the loop indexes the value's parts by the type's fields.
        if (v.parts().size() != t.fields.size()) return wrong_value(t, v);
        uint32_t p = ptr;
        for (size_t i = 0; i < t.fields.size(); ++i) {
            const TypeNode& f = *t.fields[i].type;
            p = align_to(p, f.align);
            WASM_CHECK(store_val(cx, v.parts()[i], f, p));
            p += f.size;
        }
        return {};
    }
    case TypeKind::Flags:
    case TypeKind::Enum:
        WASM_CHECK(label_fits(t, v));
        write_int(cx, ptr, t.kind == TypeKind::Flags ? v.flag_bits() : v.discriminant(), t.size);
        return {};
    case TypeKind::Variant:
    case TypeKind::Option:
    case TypeKind::Result: {
        auto p = variant_case(t, v);
        if (!p) return std::unexpected(p.error());
        // Bytes between the discriminant and the payload, and those a shorter payload leaves over,
        // are not written.
        write_int(cx, ptr, v.discriminant(), disc_size(case_count(t)));
        if (*p) WASM_CHECK(store_val(cx, *v.payload(), **p, ptr + t.payload_offset));
        return {};
    }
    case TypeKind::Own:
    case TypeKind::Borrow: {
        auto h = lower_handle(cx, v, t);
        if (!h) return std::unexpected(h.error());
        write_int(cx, ptr, *h, 4);
        return {};
    }
    }
    return {};
}

namespace {

// Reads flat value `at` as the core type `want` from a slot that may hold a joined type.
uint64_t flat_bits(std::span<const Value> flat, size_t at) { return at < flat.size() ? flat[at].bits : 0; }

// Declared ahead because variants and their payloads call each other.
Result<Val> lift_flat_inner(AbiContext& cx, std::span<const Value> flat, size_t& at, const TypeNode& t);

Result<Val> lift_variant_flat(AbiContext& cx, std::span<const Value> flat, size_t& at, const TypeNode& t) {
    // Slot 0 holds the discriminant and the slots after it are shared by all cases, each typed so
    // that any case's value fits. An enum has no payload and ends after its single slot.
    size_t start = at;
    uint32_t d = uint32_t(flat_bits(flat, at++));
    size_t n = t.kind == TypeKind::Enum ? t.fields.size() : case_count(t);
    if (d >= n) return fault(disc_error(t.kind));
    if (t.kind == TypeKind::Enum) return Val::enum_(d);
    std::optional<Val> payload;
    if (const TypeNode* p = case_payload(t, d)) {
        // The payload's flat values sit in the joined slots; convert each back.
        std::vector<Value> own;
        for (size_t i = 0; i < p->flat.size(); ++i) {
            ValType want = p->flat[i];
            ValType have = t.flat[1 + i];
            uint64_t bits = flat_bits(flat, at + i);
            Value x{want, 0};
            if (want == have) {
                x.bits = bits;
            } else if (want == ValType::I32) {
                // A narrower value in a wider slot uses the low half: an `f32` of 1.0 in an i64
                // slot is 0x000000003f800000, and the cut leaves 0x3f800000.
                x.bits = uint32_t(bits);
            } else if (want == ValType::F32) {
                x.bits = uint32_t(bits); // from i32 or i64: the low 32 bits are the float's
            } else {
                x.bits = bits; // i64 or f64 from i64
            }
            own.push_back(x);
        }
        // The payload is lifted from its own list, so it counts from 0 and leaves `at` alone.
        size_t sub = 0;
        auto v = lift_flat_inner(cx, own, sub, *p);
        if (!v) return v;
        payload = std::move(*v);
    }
    // Steps over all the joined slots, not just those this case used; otherwise the next field of
    // a surrounding record would start in this variant's padding.
    at = start + t.flat.size();
    if (t.kind == TypeKind::Variant) return Val::variant(d, std::move(payload));
    if (t.kind == TypeKind::Option) return payload ? Val::some(std::move(*payload)) : Val::none();
    return d == 0 ? Val::ok(std::move(payload)) : Val::err(std::move(payload));
}

Result<Val> lift_flat_inner(AbiContext& cx, std::span<const Value> flat, size_t& at, const TypeNode& t) {
    switch (t.kind) {
    case TypeKind::Bool: return Val::bool_(uint32_t(flat_bits(flat, at++)) != 0);
    // Narrow integers are cut to their width, so any higher bits the guest left in the i32 are
    // ignored: 0x1FF lifts to -1 here and to 255 as a `u8`.
    case TypeKind::S8: return Val::s8(int8_t(flat_bits(flat, at++)));
    case TypeKind::U8: return Val::u8(uint8_t(flat_bits(flat, at++)));
    case TypeKind::S16: return Val::s16(int16_t(flat_bits(flat, at++)));
    case TypeKind::U16: return Val::u16(uint16_t(flat_bits(flat, at++)));
    case TypeKind::S32: return Val::s32(int32_t(flat_bits(flat, at++)));
    case TypeKind::U32: return Val::u32(uint32_t(flat_bits(flat, at++)));
    case TypeKind::S64: return Val::s64(int64_t(flat_bits(flat, at++)));
    case TypeKind::U64: return Val::u64(flat_bits(flat, at++));
    case TypeKind::F32: return Val::f32(canon_f32(std::bit_cast<float>(uint32_t(flat_bits(flat, at++)))));
    case TypeKind::F64: return Val::f64(canon_f64(std::bit_cast<double>(flat_bits(flat, at++))));
    case TypeKind::Char: {
        auto c = to_char(uint32_t(flat_bits(flat, at++)));
        if (!c) return std::unexpected(c.error());
        return Val::char_(*c);
    }
    case TypeKind::String: {
        uint32_t p = uint32_t(flat_bits(flat, at++));
        uint32_t n = uint32_t(flat_bits(flat, at++));
        return load_string_range(cx, p, n);
    }
    case TypeKind::List: {
        uint32_t p = uint32_t(flat_bits(flat, at++));
        uint32_t n = uint32_t(flat_bits(flat, at++));
        return load_list_range(cx, p, n, *t.a);
    }
    case TypeKind::Record:
    case TypeKind::Tuple: {
        std::vector<Val> parts;
        parts.reserve(t.fields.size());
        for (const auto& f : t.fields) {
            // Each field moves the shared `at` past its own slots, so the next one starts where it
            // ended.
            auto v = lift_flat_inner(cx, flat, at, *f.type);
            if (!v) return v;
            parts.push_back(std::move(*v));
        }
        return t.kind == TypeKind::Record ? Val::record(std::move(parts)) : Val::tuple(std::move(parts));
    }
    case TypeKind::Flags: {
        uint32_t bits = uint32_t(flat_bits(flat, at++));
        size_t n = t.fields.size();
        if (n < 32) bits &= (1u << n) - 1;
        return Val::flags(bits);
    }
    case TypeKind::Enum:
    case TypeKind::Variant:
    case TypeKind::Option:
    case TypeKind::Result: return lift_variant_flat(cx, flat, at, t);
    case TypeKind::Own:
    case TypeKind::Borrow: return lift_handle(cx, uint32_t(flat_bits(flat, at++)), t);
    }
    return fault("unknown type");
}

} // namespace

Result<Val> lift_flat(AbiContext& cx, std::span<const Value> flat, size_t& at, const TypeNode& t) {
    return lift_flat_inner(cx, flat, at, t);
}

// Appends the core values of `v` to `out`, as many as `t.flat` lists, in the order `lift_flat`
// reads them. On an error, values already pushed stay in `out`, so the caller must not use it
// then.
Result<void> lower_flat(AbiContext& cx, const Val& v, const TypeNode& t, std::vector<Value>& out) {
    if (!fits_kind(t, v)) return wrong_value(t, v);
    switch (t.kind) {
    case TypeKind::Bool: out.push_back(Value::i32(v.as_bool() ? 1 : 0)); return {};
    case TypeKind::S8: case TypeKind::S16: case TypeKind::S32:
        // Sign-extended to the full i32: an `s8` of -1 becomes 0xFFFFFFFF, where `store_val`
        // writes the single byte 0xFF. The unsigned kinds below are zero-extended.
        out.push_back(Value::i32(int32_t(v.as_s64())));
        return {};
    case TypeKind::U8: case TypeKind::U16: case TypeKind::U32:
        out.push_back(Value::i32(int32_t(uint32_t(v.as_u64()))));
        return {};
    case TypeKind::S64: case TypeKind::U64: out.push_back(Value::i64(int64_t(v.as_u64()))); return {};
    case TypeKind::F32: out.push_back(Value::f32(canon_f32(v.as_f32()))); return {};
    case TypeKind::F64: out.push_back(Value::f64(canon_f64(v.as_f64()))); return {};
    case TypeKind::Char: {
        auto c = to_char(uint32_t(v.as_u64()));
        if (!c) return std::unexpected(c.error());
        out.push_back(Value::i32(int32_t(*c)));
        return {};
    }
    case TypeKind::String: {
        auto r = store_string_range(cx, v.as_string());
        if (!r) return std::unexpected(r.error());
        out.push_back(Value::i32(int32_t(r->first)));
        out.push_back(Value::i32(int32_t(r->second)));
        return {};
    }
    case TypeKind::List: {
        auto r = store_list_range(cx, v, t);
        if (!r) return std::unexpected(r.error());
        out.push_back(Value::i32(int32_t(r->first)));
        out.push_back(Value::i32(int32_t(r->second)));
        return {};
    }
    case TypeKind::Record:
    case TypeKind::Tuple:
        if (v.parts().size() != t.fields.size()) return wrong_value(t, v);
        for (size_t i = 0; i < t.fields.size(); ++i) WASM_CHECK(lower_flat(cx, v.parts()[i], *t.fields[i].type, out));
        return {};
    case TypeKind::Flags:
    case TypeKind::Enum:
        WASM_CHECK(label_fits(t, v));
        out.push_back(Value::i32(int32_t(t.kind == TypeKind::Flags ? v.flag_bits() : v.discriminant())));
        return {};
    case TypeKind::Variant:
    case TypeKind::Option:
    case TypeKind::Result: {
        auto p = variant_case(t, v);
        if (!p) return std::unexpected(p.error());
        out.push_back(Value::i32(int32_t(v.discriminant())));
        // Taken after the discriminant is pushed, so `i - start` counts payload values and
        // `t.flat[1 + i - start]` is the matching slot.
        size_t start = out.size();
        if (*p) {
            WASM_CHECK(lower_flat(cx, *v.payload(), **p, out));
            // Widen each payload value to the joined slot type.
            for (size_t i = start; i < out.size(); ++i) {
                ValType want = t.flat[1 + (i - start)];
                Value& x = out[i];
                if (x.type == want) continue;
                // The bits are carried over, not converted as numbers. A 32-bit source has its
                // upper half cleared first, so an `f32` widened to i64 arrives with zeros above
                // it, and `lift_variant_flat` gets it back from the low half.
                uint64_t bits = x.type == ValType::F64 || x.type == ValType::I64 ? x.bits : uint32_t(x.bits);
                x = Value{want, want == ValType::I32 ? uint32_t(bits) : bits};
            }
        }
        // Fills the slots this case leaves unused with zeros, since the flat form has the same
        // length for all cases. An option of a string has three slots: none pushes 0 and then two
        // zeros, while some pushes 1, pointer and length and needs no filling.
        for (size_t i = out.size() - start; i + 1 < t.flat.size(); ++i) out.push_back(Value{t.flat[1 + i], 0});
        return {};
    }
    case TypeKind::Own:
    case TypeKind::Borrow: {
        auto h = lower_handle(cx, v, t);
        if (!h) return std::unexpected(h.error());
        out.push_back(Value::i32(int32_t(*h)));
        return {};
    }
    }
    return {};
}

} // namespace wasm::canon
