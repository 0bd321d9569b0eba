/*
 * Turns the bytes of a WebAssembly component into a Component tree, or hands the same items to a
 * SectionSink piece by piece. One Decoder walks one component: run() checks the preamble, cuts out
 * a bounded Reader per section, and section() passes that to the readers of the single
 * definitions, which recurse for nested types. A nested component gets a Decoder of its own that
 * shares the sink. Malformed input is recorded in the Reader, whose ok() ends the item loops, and
 * run() turns it into an Error with a byte offset. Errors from the sink or a nested component
 * travel through failure_ instead.
 */
#include "wasm/component/decode.hpp"

#include "wasm/component/decode_stream.hpp"

#include "wasm/component/limits.hpp"
#include "wasm/decode.hpp"
#include "wasm/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace wasm::component {

namespace {

// The first four bytes are the magic shared with core modules, the last four tell a component
// apart. run() compares the halves separately so that each mismatch gets its own message.
constexpr uint8_t kPreamble[8] = {0x00, 0x61, 0x73, 0x6D, 0x0D, 0x00, 0x01, 0x00};

// Primitive codes run downwards while the enumerators run upwards: 0x7F gives Prim(0) and 0x73
// gives Prim(12). Reordering Prim therefore changes what is decoded. 0x64 lies outside that range
// and is matched by itself; other codes give nullopt, which the callers treat as "not a
// primitive".
std::optional<Prim> prim_of_code(uint8_t code) {
    if (code >= 0x73 && code <= 0x7F) return Prim(0x7F - code);
    if (code == 0x64) return Prim::ErrorContext;
    return std::nullopt;
}

// Items a streaming decode hands over at a time: enough to amortise the call,
// few enough to stay in cache.
constexpr size_t kPieceItems = 256;

// Decodes one component, in one of two modes. With a null sink everything is kept in the returned
// Component; with a sink, items are delivered as they are read and the returned Component stays
// empty. depth_ counts the enclosing components and is also the starting depth for types, so both
// kinds of nesting draw on the same limit.
class Decoder {
public:
    Decoder(Reader r, uint32_t depth, detail::SectionSink* sink = nullptr) : r_(r), depth_(depth), sink_(sink) {}

    // Reads the preamble, then one section after another until the input ends. A section must be
    // consumed exactly: reading past its end and leaving bytes over are both errors. Meant to be
    // called once per Decoder, since it uses up r_.
    Result<Component> run() {
        Component c;
        auto head = r_.bytes(8);
        // ok() has to be tested first: with fewer than eight bytes of input, head can't be relied
        // on to hold the bytes that memcmp reads.
        if (!r_.ok() || std::memcmp(head.data(), kPreamble, 4) != 0)
            return fail_at(r_.offset(), "the component preamble is missing (magic bytes \\0asm not found)");
        if (std::memcmp(head.data() + 4, kPreamble + 4, 4) != 0) {
            // A core module has the same magic followed by 01 00 00 00, so its last two bytes are
            // zero where a component has 01 00. Other combinations are reported as an unsupported
            // version.
            if (head[6] == 0 && head[7] == 0)
                return fail_at(r_.offset(), "the bytes are a core module, not a component");
            return fail_at(r_.offset(), fmt::format("unsupported component binary version {:02x} {:02x} {:02x} {:02x}",
                                                    head[4], head[5], head[6], head[7]));
        }
        while (r_.ok() && !r_.at_end()) {
            uint8_t id = r_.u8();
            uint32_t size = r_.u32();
            if (!r_.ok()) break;
            // Must come before the section's Reader is made, because r_.pos() + size would
            // otherwise point beyond the input.
            if (size > r_.remaining()) {
                r_.fail(fmt::format("section {} is {} bytes long but only {} remain", id, size, r_.remaining()));
                break;
            }
            size_t start = r_.offset();
            // The section gets a Reader that ends where the section ends, so a bad length inside
            // it can't run into the next one. Passing start keeps its offsets relative to the same
            // origin as those of r_, which is moved past the section at once.
            Reader s(r_.pos(), r_.pos() + size, start);
            r_.skip(size);
            Section sec;
            sec.offset = start;
            // Cleared per section so that the bytes of an earlier custom section or core module
            // are not delivered again with this one.
            payload_ = {};
            // Points at a local of this loop turn, so it may be used only while section() runs and
            // not kept for later.
            current_ = &sec;
            // The range is checked before the cast, so that section() switches only on ids 0 to
            // 12, for each of which it has a case.
            if (id > 12) {
                s.fail(fmt::format("unknown section id {}", id));
            } else {
                sec.id = SectionId(id);
                section(s, sec);
            }
            // Tested before s.ok(), since a refusal by the sink also fails s, with a placeholder
            // text. The real error is the one in failure_, and it is passed on without a further
            // offset prefix.
            if (failure_) return std::unexpected(std::move(*failure_));
            if (!s.ok()) return fail_at(s.error_offset(), s.error());
            if (!s.at_end()) return fail_at(s.offset(), fmt::format("section {} has {} bytes left over after its contents", id, s.remaining()));
            // When streaming, this call delivers what flush() left over. A section of 600 imports
            // goes out as 256, 256 and then 88 here; one with 512 ends with a call that holds no
            // items. Component sections are left out because their contents have already gone
            // through the nested Decoder.
            if (!sink_) {
                c.sections.push_back(std::move(sec));
            } else if (sec.id != SectionId::Component) {
                if (auto done = sink_->section(sec, payload_); !done) return std::unexpected(std::move(done.error()));
            }
        }
        if (!r_.ok()) return fail_at(r_.error_offset(), r_.error());
        return c;
    }

private:
    // Streaming: hands a full piece of a section to the sink and starts the next.
    template <class T>
    void flush(Reader& s, const Section& sec, std::vector<T>& items) {
        if (!sink_ || items.size() < kPieceItems) return;
        auto done = sink_->section(sec, {});
        items.clear();
        if (!done) {
            failure_ = std::move(done.error());
            s.fail("stopped by the consumer"); // ends the item loops; failure_ is what is reported
        }
    }

    // Streaming: whether the next type is a component or instance type, whose
    // declarations go to the sink as they are read.
    bool streamed_type_next(const Reader& s) const {
        // 0x41 opens a component type and 0x42 an instance type, the two forms that type() passes
        // to type_decls(). The byte is only peeked at, so type() still reads it itself.
        return sink_ && s.ok() && (s.peek() == 0x41 || s.peek() == 0x42);
    }

    // Streaming: hands everything pending to the sink, however few, so that a
    // streamed type that follows sees all that was declared before it.
    template <class T>
    void flush_all(Reader& s, std::vector<T>& items, const std::function<Result<void>()>& give) {
        if (items.empty() || !s.ok()) return;
        auto done = give();
        items.clear();
        if (!done) {
            failure_ = std::move(done.error());
            s.fail("stopped by the consumer");
        }
    }

    // Turns a sink's refusal into a failed Reader, which is what the surrounding loops watch, and
    // keeps the actual error in failure_ for run().
    void stop(Reader& s, Result<void> r) {
        if (r) return;
        failure_ = std::move(r.error());
        s.fail("stopped by the consumer");
    }

    // Custom section data and core modules: borrowed when streaming, copied otherwise.
    void payload(Reader& s, Section& sec) {
        auto b = s.bytes(s.remaining());
        if (sink_) payload_ = b;
        else sec.bytes.assign(b.begin(), b.end());
    }

    std::unexpected<Error> fail_at(size_t offset, std::string_view what) {
        return err(fmt::format("malformed component at byte offset {}: {}", offset, what));
    }

    // Bounds each item loop by the input size: a count of 1000 with 10 bytes left fails at once
    // instead of driving a long loop or a large reserve(). On that failure 0 is returned, so a
    // caller's loop does not start.
    uint32_t count(Reader& s, std::string_view what) {
        uint32_t n = s.u32();
        // Every entry takes at least one byte, so a count beyond the bytes left is a lie.
        if (s.ok() && n > s.remaining()) {
            s.fail(fmt::format("the count of {} ({}) exceeds the bytes left in the section", what, n));
            return 0;
        }
        return n;
    }

    // A byte length followed by that many bytes. Failure gives an empty string, which is also a
    // legal result, so callers must look at s.ok() to tell the two apart.
    std::string name(Reader& s) {
        uint32_t n = s.u32();
        auto b = s.bytes(n);
        if (!s.ok()) return {};
        if (!valid_utf8(b)) {
            s.fail("a name is not valid UTF-8");
            return {};
        }
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }

    // Forms 0 and 1 are a plain name; form 2 adds a counted list of attributes. On an error the
    // partly filled name is returned and the failed Reader carries the message.
    ExternName extern_name(Reader& s) {
        ExternName n;
        n.form = s.u8();
        if (n.form > 2) {
            s.fail(fmt::format("unknown name form 0x{:02x}", n.form));
            return n;
        }
        n.name = name(s);
        if (n.form == 2) {
            uint32_t k = count(s, "name attributes");
            for (uint32_t i = 0; i < k && s.ok(); ++i) {
                uint8_t a = s.u8();
                // Each attribute code picks the optional it fills. An optional that already has a
                // value reveals a duplicate, which also covers an attribute that was given as an
                // empty string.
                std::optional<std::string>* slot = a == 0 ? &n.implements : a == 1 ? &n.version_suffix : a == 2 ? &n.external_id : nullptr;
                if (!slot) return s.fail(fmt::format("unknown name attribute 0x{:02x}", a)), n;
                if (slot->has_value()) return s.fail("a name attribute appears twice"), n;
                *slot = name(s);
            }
        }
        return n;
    }

    // The valid codes have a gap between 0x04 and 0x10, so they are listed rather than compared
    // with an upper bound. Func after a failure is only a filler, as the Reader has failed by
    // then.
    CoreSort core_sort(Reader& s) {
        uint8_t b = s.u8();
        switch (b) {
        case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x10: case 0x11: case 0x12: return CoreSort(b);
        default: s.fail(fmt::format("unknown core sort 0x{:02x}", b)); return CoreSort::Func;
        }
    }

    // Component-level sorts take one byte; the core sort is followed by a second byte naming which
    // core sort. core is left untouched for the others, so it has meaning only when out is
    // Sort::Core.
    void sort(Reader& s, Sort& out, CoreSort& core) {
        uint8_t b = s.u8();
        if (b > 5) return s.fail(fmt::format("unknown sort 0x{:02x}", b));
        out = Sort(b);
        if (out == Sort::Core) core = core_sort(s);
    }

    SortIdx sort_idx(Reader& s) {
        SortIdx i;
        sort(s, i.sort, i.core);
        i.index = s.u32();
        return i;
    }

    // --- core types ------------------------------------------------------------

    Limits limits(Reader& s, bool memory, MemoryType* mem) {
        Limits l;
        uint8_t flags = s.u8();
        if (flags & ~uint8_t(memory ? 0x07 : 0x05)) {
            s.fail("malformed limits flags");
            return l;
        }
        bool is64 = flags & 0x04;
        if (mem) {
            mem->shared = flags & 0x02;
            mem->is64 = is64;
        }
        l.min = is64 ? s.u64() : s.u32();
        if (flags & 0x01) l.max = is64 ? s.u64() : s.u32();
        return l;
    }

    FuncType func_type(Reader& s) {
        FuncType t;
        uint32_t np = count(s, "parameters");
        for (uint32_t i = 0; i < np && s.ok(); ++i) {
            ValType v;
            if (read_val_type(s, v)) t.params.push_back(v);
        }
        uint32_t nr = count(s, "results");
        for (uint32_t i = 0; i < nr && s.ok(); ++i) {
            ValType v;
            if (read_val_type(s, v)) t.results.push_back(v);
        }
        return t;
    }

    CoreExternDesc core_extern(Reader& s) {
        CoreExternDesc d;
        uint8_t b = s.u8();
        switch (b) {
        case 0x00: d.kind = CoreSort::Func; d.type_index = s.u32(); break;
        case 0x01:
            d.kind = CoreSort::Table;
            read_ref_type(s, d.table.elem);
            d.table.limits = limits(s, false, nullptr);
            break;
        case 0x02: d.kind = CoreSort::Memory; d.memory.limits = limits(s, true, &d.memory); break;
        case 0x03: {
            d.kind = CoreSort::Global;
            read_val_type(s, d.global.type);
            uint8_t m = s.u8();
            if (m > 1) s.fail("malformed global mutability");
            d.global.mut = m == 1;
            break;
        }
        case 0x04:
            d.kind = CoreSort::Tag;
            if (s.u8() != 0x00) s.fail("malformed tag attribute");
            d.type_index = s.u32();
            break;
        default: s.fail(fmt::format("unknown core extern type 0x{:02x}", b));
        }
        return d;
    }

    // Reads a function type (0x60) or a module type (0x50). Only the module form can contain
    // further core types, so the depth limit is tested there and not for functions.
    CoreTypeDef core_type(Reader& s, uint32_t depth) {
        CoreTypeDef t;
        uint8_t b = s.u8();
        if (b == 0x60) {
            t.func = func_type(s);
        } else if (b == 0x50) {
            t.is_module = true;
            // The name before :: is looked up among namespaces and types only, so this finds the
            // limits namespace despite the method limits() in this class.
            if (depth >= limits::kMaxNesting) {
                s.fail("type declarations nest too deeply");
                return t;
            }
            uint32_t n = count(s, "module declarations");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                ModuleDecl d;
                uint8_t k = s.u8();
                switch (k) {
                case 0x00: d.kind = ModuleDecl::Kind::Import; d.module = name(s); d.name = name(s); d.desc = core_extern(s); break;
                // The nested type is held in a vector that gets a single element, which lets a
                // declaration contain the kind of type it is itself part of.
                case 0x01: d.kind = ModuleDecl::Kind::Type; d.type.push_back(core_type(s, depth + 1)); break;
                case 0x02:
                    d.kind = ModuleDecl::Kind::Alias;
                    // The two bytes are the sort (0x10, a core type) and the alias target (0x01,
                    // outer). No other pair is accepted, so neither needs storing.
                    if (s.u8() != 0x10 || s.u8() != 0x01) s.fail("a module type may only alias outer core types");
                    d.outer_count = s.u32();
                    d.outer_index = s.u32();
                    break;
                case 0x03: d.kind = ModuleDecl::Kind::Export; d.name = name(s); d.desc = core_extern(s); break;
                default: s.fail(fmt::format("unknown module type declaration 0x{:02x}", k));
                }
                t.decls.push_back(std::move(d));
            }
        } else if (b == 0x4E || b == 0x4F || b == 0x5E || b == 0x5F || b == 0x00) {
            s.fail("core types of the garbage-collection proposal are not supported");
        } else {
            s.fail(fmt::format("unknown core type 0x{:02x}", b));
        }
        return t;
    }

    // --- component types -----------------------------------------------------------

    ValRef val(Reader& s) {
        ValRef v;
        int64_t x = s.s33_full();
        if (!s.ok()) return v;
        if (x >= 0) {
            v.is_prim = false;
            v.index = uint32_t(x);
            return v;
        }
        // Codes fit in one byte, that is -64 to -1. Without the bound a longer number such as
        // -129, whose low seven bits are also 0x7F, would pass as a primitive. A compound code
        // such as 0x72 fails too: compound types must be referred to by index.
        auto p = x >= -64 ? prim_of_code(uint8_t(x & 0x7F)) : std::nullopt;
        if (!p) {
            s.fail(fmt::format("unknown value type code {}", x));
            return v;
        }
        v.prim = *p;
        return v;
    }

    std::optional<ValRef> opt_val(Reader& s) {
        uint8_t b = s.u8();
        if (b == 0) return std::nullopt;
        if (b != 1) {
            s.fail("malformed optional value type");
            return std::nullopt;
        }
        return val(s);
    }

    // Modules, values and types have an extra byte before their payload; the remaining kinds are
    // just a type index. For values and types that byte chooses between an index (0) and the other
    // form (1): a value type, or a fresh resource type that has no index to store.
    ExternDesc extern_desc(Reader& s) {
        ExternDesc d;
        uint8_t b = s.u8();
        if (b > 5) {
            s.fail(fmt::format("unknown extern type 0x{:02x}", b));
            return d;
        }
        d.kind = ExternKind(b);
        switch (d.kind) {
        case ExternKind::Module:
            if (s.u8() != 0x11) s.fail("malformed core module extern type");
            d.index = s.u32();
            break;
        case ExternKind::Value: {
            uint8_t k = s.u8();
            if (k == 0) d.index = s.u32();
            else if (k == 1) d.value = val(s);
            else s.fail("malformed value bound");
            break;
        }
        case ExternKind::Type: {
            uint8_t k = s.u8();
            if (k == 0) d.index = s.u32();
            else if (k == 1) d.sub_resource = true;
            else s.fail("malformed type bound");
            break;
        }
        default: d.index = s.u32();
        }
        return d;
    }

    AliasDef alias(Reader& s) {
        AliasDef a;
        sort(s, a.sort, a.core);
        uint8_t t = s.u8();
        switch (t) {
        case 0x00: a.target = AliasDef::Target::Export; a.instance = s.u32(); a.name = name(s); break;
        case 0x01: a.target = AliasDef::Target::CoreExport; a.instance = s.u32(); a.name = name(s); break;
        // For an outer alias, instance does not hold an instance index but the number of enclosing
        // scopes to go out, and index is the position found there.
        case 0x02: a.target = AliasDef::Target::Outer; a.instance = s.u32(); a.index = s.u32(); break;
        default: s.fail(fmt::format("unknown alias target 0x{:02x}", t));
        }
        return a;
    }

    // Reads the declarations inside a component or instance type; component says whether imports
    // are allowed. When streaming, out is just a buffer of pending declarations, emptied by each
    // hand-over, so the result matters only without a sink.
    std::vector<Decl> decls(Reader& s, bool component, uint32_t depth) {
        std::vector<Decl> out;
        uint32_t n = count(s, "type declarations");
        if (sink_) out.reserve(std::min<size_t>(n, kPieceItems));
        auto give = [&] { return sink_->type_decls(*current_, out); };
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            // 0x01 announces a type declaration, and the byte after it tells whether that type is
            // streamed. A copy of the Reader looks one byte further without consuming anything.
            // Pending declarations must go out first, because the nested type's own ones are
            // delivered while type() runs, before this declaration is pushed.
            if (sink_ && s.peek() == 0x01) {
                Reader ahead = s;
                ahead.u8();
                if (streamed_type_next(ahead)) flush_all(s, out, give);
            }
            Decl d;
            uint8_t k = s.u8();
            switch (k) {
            case 0x00: d.kind = Decl::Kind::CoreType; d.core_type.push_back(core_type(s, depth + 1)); break;
            case 0x01: d.kind = Decl::Kind::Type; d.type.push_back(type(s, depth + 1)); break;
            case 0x02: d.kind = Decl::Kind::Alias; d.alias = alias(s); break;
            case 0x03:
                if (!component) return s.fail("an instance type cannot declare imports"), out;
                d.kind = Decl::Kind::Import; d.name = extern_name(s); d.desc = extern_desc(s);
                break;
            case 0x04: d.kind = Decl::Kind::Export; d.name = extern_name(s); d.desc = extern_desc(s); break;
            default: s.fail(fmt::format("unknown type declaration 0x{:02x}", k));
            }
            out.push_back(std::move(d));
            if (sink_ && out.size() >= kPieceItems) flush_all(s, out, give);
        }
        // Delivers the remainder while the type is still open, as type_decls() calls end_type()
        // next.
        if (sink_) flush_all(s, out, give);
        return out;
    }

    // A component or instance type: its declarations are kept, or streamed.
    std::vector<Decl> type_decls(Reader& s, Kind kind, uint32_t depth) {
        if (!sink_) return decls(s, kind == Kind::Component, depth);
        stop(s, sink_->begin_type(*current_, kind));
        if (!s.ok()) return {};
        decls(s, kind == Kind::Component, depth);
        if (s.ok()) stop(s, sink_->end_type(*current_));
        return {};
    }

    std::vector<LabeledVal> labeled(Reader& s, std::string_view what) {
        std::vector<LabeledVal> out;
        uint32_t n = count(s, what);
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            LabeledVal f;
            f.name = name(s);
            f.type = val(s);
            out.push_back(std::move(f));
        }
        return out;
    }

    std::vector<LabeledVal> labels(Reader& s, std::string_view what) {
        std::vector<LabeledVal> out;
        uint32_t n = count(s, what);
        for (uint32_t i = 0; i < n && s.ok(); ++i) out.push_back({name(s), std::nullopt});
        return out;
    }

    // Reads one type definition. It recurses through type_decls() and decls(), which pass depth +
    // 1, so the check at the top bounds the call stack. In a component at depth 2, top-level types
    // start at 2 and types declared inside them at 3.
    TypeAst type(Reader& s, uint32_t depth) {
        TypeAst t;
        if (depth >= limits::kMaxNesting) {
            s.fail("type declarations nest too deeply");
            return t;
        }
        uint8_t b = s.u8();
        // Primitives are tried first; their codes, 0x73 to 0x7F and 0x64, do not overlap with the
        // cases below.
        if (auto p = prim_of_code(b)) {
            t.kind = Kind::Prim;
            t.prim = *p;
            return t;
        }
        switch (b) {
        case 0x72: t.kind = Kind::Record; t.fields = labeled(s, "record fields"); break;
        case 0x71: {
            t.kind = Kind::Variant;
            uint32_t n = count(s, "variant cases");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                LabeledVal c;
                c.name = name(s);
                c.type = opt_val(s);
                // Each case ends in a byte that must be zero. It has to be read even though
                // nothing is stored, or the next case would start one byte early.
                if (s.u8() != 0x00) s.fail("variant cases that refine other cases are not supported");
                t.fields.push_back(std::move(c));
            }
            break;
        }
        case 0x70: t.kind = Kind::List; t.a = val(s); break;
        case 0x67: t.kind = Kind::FixedList; t.a = val(s); t.length = s.u32(); break;
        case 0x6f: {
            t.kind = Kind::Tuple;
            uint32_t n = count(s, "tuple elements");
            // Elements have no names. The braces matter for the layout only: the empty first
            // member is the name, the second the type.
            for (uint32_t i = 0; i < n && s.ok(); ++i) t.fields.push_back({{}, val(s)});
            break;
        }
        case 0x6e: t.kind = Kind::Flags; t.fields = labels(s, "flags"); break;
        case 0x6d: t.kind = Kind::Enum; t.fields = labels(s, "enum cases"); break;
        case 0x6b: t.kind = Kind::Option; t.a = val(s); break;
        case 0x6a: t.kind = Kind::Result; t.a = opt_val(s); t.b = opt_val(s); break;
        // The index is read directly rather than through val(), so a primitive can't appear here.
        // Prim::Bool merely fills the member between is_prim and index and means nothing while
        // is_prim is false.
        case 0x69: t.kind = Kind::Own; t.a = ValRef{false, Prim::Bool, s.u32()}; break;
        case 0x68: t.kind = Kind::Borrow; t.a = ValRef{false, Prim::Bool, s.u32()}; break;
        case 0x66: t.kind = Kind::Stream; t.a = opt_val(s); break;
        case 0x65: t.kind = Kind::Future; t.a = opt_val(s); break;
        case 0x63: t.kind = Kind::Map; t.a = val(s); t.b = val(s); break;
        case 0x40:
        case 0x43: {
            t.kind = Kind::Func;
            t.async = b == 0x43;
            t.fields = labeled(s, "parameters");
            uint8_t r = s.u8();
            if (r == 0x00) t.a = val(s);
            else if (r != 0x01 || s.u8() != 0x00) s.fail("malformed function result list");
            break;
        }
        case 0x41: t.kind = Kind::Component; t.decls = type_decls(s, t.kind, depth); break;
        case 0x42: t.kind = Kind::Instance; t.decls = type_decls(s, t.kind, depth); break;
        case 0x3f: {
            t.kind = Kind::Resource;
            if (s.u8() != 0x7F) s.fail("a resource's representation must be i32");
            t.rep = ValType::I32;
            uint8_t d = s.u8();
            if (d == 1) t.dtor = s.u32();
            else if (d != 0) s.fail("malformed resource destructor");
            break;
        }
        default: s.fail(fmt::format("unknown type 0x{:02x}", b));
        }
        return t;
    }

    // --- definitions ---------------------------------------------------------------

    std::vector<CanonOpt> opts(Reader& s) {
        std::vector<CanonOpt> out;
        uint32_t n = count(s, "canonical options");
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            CanonOpt o;
            uint8_t b = s.u8();
            if (b > 0x07) return s.fail(fmt::format("unknown canonical option 0x{:02x}", b)), out;
            o.code = CanonOptCode(b);
            if (b >= 0x03 && b <= 0x05) o.index = s.u32();
            if (b == 0x07) o.index = s.u32();
            out.push_back(o);
        }
        return out;
    }

    bool flag(Reader& s) {
        uint8_t b = s.u8();
        if (b > 1) s.fail("malformed flag immediate");
        return b == 1;
    }

    // The opcode is kept as the raw byte, and the cases are grouped by which immediates follow it
    // and in what order. That order is part of the format: 0x11 has the type before the flag, 0x40
    // the flag before the type, so groups with the same fields can't simply be merged. What extra
    // means depends on op.
    CanonDef canon(Reader& s) {
        CanonDef c;
        c.op = s.u8();
        switch (c.op) {
        case 0x00:
            if (s.u8() != 0x00) s.fail("malformed canon lift");
            // opts() has a variable length, so the type after it can be found only once the
            // options have been read.
            c.func = s.u32(); c.opts = opts(s); c.type = s.u32();
            break;
        case 0x01:
            if (s.u8() != 0x00) s.fail("malformed canon lower");
            c.func = s.u32(); c.opts = opts(s);
            break;
        case 0x02: case 0x03: case 0x04: case 0x0e: case 0x13: case 0x14: case 0x15: case 0x1a: case 0x1b:
            c.type = s.u32();
            break;
        case 0x24: case 0x25: case 0x05: case 0x0d: case 0x1e: case 0x1f: case 0x22: case 0x23: case 0x26: case 0x28:
            break;
        case 0x09: {
            c.has_result_list = true;
            uint8_t r = s.u8();
            if (r == 0x00) c.result = val(s);
            else if (r != 0x01 || s.u8() != 0x00) s.fail("malformed result list");
            c.opts = opts(s);
            break;
        }
        case 0x0a: case 0x0b:
            read_val_type(s, c.core_type);
            c.extra = s.u32();
            break;
        case 0x06: case 0x0c: case 0x29: case 0x2a: case 0x2b: case 0x2c: case 0x2d: case 0x42:
            c.flag = flag(s);
            break;
        case 0x0f: case 0x10: case 0x16: case 0x17:
            c.type = s.u32(); c.opts = opts(s);
            break;
        case 0x11: case 0x12: case 0x18: case 0x19:
            c.type = s.u32(); c.flag = flag(s);
            break;
        case 0x1c: case 0x1d: c.opts = opts(s); break;
        case 0x20: case 0x21: c.flag = flag(s); c.extra = s.u32(); break;
        case 0x27: c.type = s.u32(); c.extra = s.u32(); break;
        case 0x40: c.flag = flag(s); c.type = s.u32(); break;
        case 0x41: c.flag = flag(s); c.type = s.u32(); c.extra = s.u32(); break;
        default: s.fail(fmt::format("unknown canonical definition 0x{:02x}", c.op));
        }
        return c;
    }

    // Fills the one member of sec that belongs to its id. Loops push each item into sec and then
    // call flush(), which may empty that member again when streaming. Errors are not returned but
    // left in s or failure_ for run() to pick up.
    void section(Reader& s, Section& sec) {
        switch (sec.id) {
        case SectionId::Custom:
            sec.custom_name = name(s);
            if (s.ok()) payload(s, sec);
            return;
        case SectionId::CoreModule:
            payload(s, sec);
            return;
        case SectionId::Component: {
            // Checked before the inner Decoder is made, so that nested components can't exhaust
            // the stack through run() and section().
            if (depth_ + 1 >= limits::kMaxNesting) return s.fail("components nest too deeply");
            if (sink_) {
                if (auto begun = sink_->begin_component(s.offset()); !begun) {
                    failure_ = std::move(begun.error());
                    s.skip(s.remaining());
                    return;
                }
            }
            // The nested component has a preamble and sections of its own, so it gets a full
            // Decoder over the bytes of this section. Passing s.offset() makes its error messages
            // count from the start of the whole input.
            Decoder inner(Reader(s.pos(), s.pos() + s.remaining(), s.offset()), depth_ + 1, sink_);
            auto c = inner.run();
            // inner worked on its own Reader and did not move s. Without this skip run() would
            // report the entire nested component as left-over bytes.
            s.skip(s.remaining());
            if (!c) {
                // The inner run() has already put the byte offset into its message, so the error
                // goes up through failure_ as it is, one level at a time.
                failure_ = std::move(c).error();
            } else if (sink_) {
                if (auto ended = sink_->end_component(); !ended) failure_ = std::move(ended.error());
            } else {
                sec.component.push_back(std::move(*c));
            }
            return;
        }
        case SectionId::CoreInstance: {
            uint32_t n = count(s, "core instances");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                CoreInstanceDef d;
                uint8_t k = s.u8();
                if (k == 0x00) {
                    d.module = s.u32();
                    uint32_t na = count(s, "instantiation arguments");
                    for (uint32_t j = 0; j < na && s.ok(); ++j) {
                        // Read into a local first because the order in which function arguments
                        // are evaluated is not fixed: with name(s) inside emplace_back() the index
                        // could be read before the name. The component instances below do the
                        // same.
                        std::string n2 = name(s);
                        if (s.u8() != 0x12) s.fail("a core instantiation argument must be an instance");
                        d.args.emplace_back(std::move(n2), s.u32());
                    }
                } else if (k == 0x01) {
                    d.instantiate = false;
                    uint32_t ne = count(s, "core exports");
                    for (uint32_t j = 0; j < ne && s.ok(); ++j) {
                        CoreInlineExport e;
                        e.name = name(s);
                        e.sort = core_sort(s);
                        e.index = s.u32();
                        d.exports.push_back(std::move(e));
                    }
                } else {
                    s.fail(fmt::format("unknown core instance form 0x{:02x}", k));
                }
                sec.core_instances.push_back(std::move(d));
                flush(s, sec, sec.core_instances);
            }
            return;
        }
        case SectionId::CoreType: {
            uint32_t n = count(s, "core types");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                sec.core_types.push_back(core_type(s, depth_));
                flush(s, sec, sec.core_types);
            }
            return;
        }
        case SectionId::Instance: {
            uint32_t n = count(s, "instances");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                InstanceDef d;
                uint8_t k = s.u8();
                if (k == 0x00) {
                    d.component = s.u32();
                    uint32_t na = count(s, "instantiation arguments");
                    for (uint32_t j = 0; j < na && s.ok(); ++j) {
                        std::string n2 = name(s);
                        d.args.emplace_back(std::move(n2), sort_idx(s));
                    }
                } else if (k == 0x01) {
                    d.instantiate = false;
                    uint32_t ne = count(s, "instance exports");
                    for (uint32_t j = 0; j < ne && s.ok(); ++j) {
                        InlineExport e;
                        e.name = extern_name(s);
                        e.item = sort_idx(s);
                        d.exports.push_back(std::move(e));
                    }
                } else {
                    s.fail(fmt::format("unknown instance form 0x{:02x}", k));
                }
                sec.instances.push_back(std::move(d));
                flush(s, sec, sec.instances);
            }
            return;
        }
        case SectionId::Alias: {
            uint32_t n = count(s, "aliases");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                sec.aliases.push_back(alias(s));
                flush(s, sec, sec.aliases);
            }
            return;
        }
        case SectionId::Type: {
            uint32_t n = count(s, "types");
            // count() allows one item per remaining byte, while a TypeAst is far larger than a
            // byte, so the claimed count is trusted only up to 65536. Beyond that the vector grows
            // as types really arrive. Streaming needs room for one piece only.
            sec.types.reserve(sink_ ? std::min<size_t>(n, kPieceItems) : std::min<uint32_t>(n, 1u << 16));
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                // Keeps the sink's view of the type order right: types already read are delivered
                // before begin_type() is called for the next one. The streamed type itself is
                // pushed after its declarations have gone out.
                if (streamed_type_next(s)) flush_all(s, sec.types, [&] { return sink_->section(sec, {}); });
                sec.types.push_back(type(s, depth_));
                flush(s, sec, sec.types);
            }
            return;
        }
        case SectionId::Canon: {
            uint32_t n = count(s, "canonical definitions");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                sec.canons.push_back(canon(s));
                flush(s, sec, sec.canons);
            }
            return;
        }
        // Holds a single definition, not a counted list, so flush() is not needed and run()
        // delivers it. results is a number of results, read after the arguments.
        case SectionId::Start: {
            StartDef d;
            d.func = s.u32();
            uint32_t n = count(s, "start arguments");
            for (uint32_t i = 0; i < n && s.ok(); ++i) d.args.push_back(s.u32());
            d.results = s.u32();
            sec.start.push_back(std::move(d));
            return;
        }
        case SectionId::Import: {
            uint32_t n = count(s, "imports");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                ImportDef d;
                d.name = extern_name(s);
                d.desc = extern_desc(s);
                sec.imports.push_back(std::move(d));
                flush(s, sec, sec.imports);
            }
            return;
        }
        case SectionId::Export: {
            uint32_t n = count(s, "exports");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                ExportDef d;
                d.name = extern_name(s);
                d.item = sort_idx(s);
                uint8_t has = s.u8();
                // A byte of 1 means an explicit type follows, 0 that there is none and desc stays
                // unset.
                if (has == 1) d.desc = extern_desc(s);
                else if (has != 0) s.fail("malformed export type ascription");
                sec.exports.push_back(std::move(d));
                flush(s, sec, sec.exports);
            }
            return;
        }
        case SectionId::Value: {
            uint32_t n = count(s, "values");
            for (uint32_t i = 0; i < n && s.ok(); ++i) {
                ValueDef d;
                d.type = val(s);
                uint32_t len = s.u32();
                // The value's encoding is copied without being interpreted against its type.
                // Unlike payload(), this copies when streaming too.
                auto b = s.bytes(len);
                d.bytes.assign(b.begin(), b.end());
                sec.values.push_back(std::move(d));
                flush(s, sec, sec.values);
            }
            return;
        }
        }
    }

    Reader r_;
    uint32_t depth_;
    // Null selects the mode that builds a Component. Nested Decoders are given the same pointer,
    // so a sink sees the whole tree in reading order.
    detail::SectionSink* sink_;
    std::span<const uint8_t> payload_; // of the section being read, when streaming
    const Section* current_ = nullptr; // the section being read
    // Set by a refusing sink or a failed nested component, and more telling than the Reader's own
    // message. run() moves it out and stops.
    std::optional<Error> failure_;
};

} // namespace

// Looks at the eight preamble bytes only, so true does not mean that decode() will succeed. The
// size test comes first to keep memcmp inside the span; a core module gives false.
bool is_component(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kPreamble, 8) == 0;
}

Result<Component> decode(std::span<const uint8_t> bytes) {
    Decoder d(Reader(bytes.data(), bytes.data() + bytes.size()), 0);
    return d.run();
}

// The Component from run() is dropped because it is empty when a sink is used. Delivery happens
// during reading, so on an error the sink may already hold the earlier sections and must be ready
// to discard them.
Result<void> detail::decode_into(std::span<const uint8_t> bytes, SectionSink& sink) {
    Decoder d(Reader(bytes.data(), bytes.data() + bytes.size()), 0, &sink);
    auto c = d.run();
    if (!c) return std::unexpected(std::move(c.error()));
    return {};
}

} // namespace wasm::component
