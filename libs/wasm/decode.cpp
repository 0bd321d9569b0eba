/*
 * Parses a core WebAssembly binary into a ModuleInfo, checking its structure but not whether the
 * indices in it are in range. run() walks the sections and gives each a sub-reader limited to that
 * section's bytes. The section methods append to the shared ModuleInfo and report trouble by
 * failing their reader, which stops their loops and which run() turns into an error with a byte
 * offset. Later sections lean on earlier ones: code bodies need the imported and declared
 * functions first. Bodies and data segments are kept as offsets into the module's own copy of the
 * bytes.
 */
#include "wasm/decode.hpp"

#include "wasm/limits.hpp"

#include <fmt/format.h>

namespace wasm {
namespace {

// Maps a section id to its required position. Data count has id 12 but must come between elements
// and code, so it ranks 10 and pushes code to 11 and data to 12.
constexpr uint8_t kSectionRank[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};

} // namespace

// Strict UTF-8: besides stray and missing continuation bytes it refuses overlong forms, surrogates
// and values above 0x10FFFF. E2 82 AC builds up as 0x2, then 0x82, then 0x20AC. An empty span is
// valid.
bool valid_utf8(std::span<const uint8_t> s) {
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // A value that would fit a shorter form is overlong: C0 80 gives 0 with n = 1 and is
        // refused.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// On failure out is left untouched and the reader is failed, so callers must test the result or
// the reader before using it. v128 is accepted here whatever the configuration.
bool read_val_type(Reader& r, ValType& out) {
    uint8_t b = r.u8();
    switch (b) {
    case 0x7F: case 0x7E: case 0x7D: case 0x7C: case 0x7B: case 0x70: case 0x6F:
        out = ValType(b);
        return true;
    default:
        r.fail("malformed value type");
        return false;
    }
}

bool read_ref_type(Reader& r, ValType& out) {
    uint8_t b = r.u8();
    if (b == 0x70 || b == 0x6F) {
        out = ValType(b);
        return true;
    }
    r.fail("malformed reference type");
    return false;
}

namespace {

// Holds a reference to the module and a reader into its bytes, so the bytes must be in place
// before construction and must not be moved or resized while decoding runs.
class Decoder {
public:
    explicit Decoder(ModuleInfo& m) : m_(m), r_(m.bytes.data(), m.bytes.data() + m.bytes.size()) {}

    Result<void> run() {
        if (m_.bytes.size() < 4 || std::memcmp(m_.bytes.data(), "\0asm", 4) != 0)
            return err("magic header not detected");
        r_.skip(4);
        if (m_.bytes.size() < 8) return err("unexpected end: the version is missing");
        uint32_t version = r_.fixed32();
        if (version != 1) return err(fmt::format("unknown binary version {}", version));
        unsigned last_rank = 0;
        uint32_t func_count = 0;
        bool saw_code = false;
        while (r_.ok() && !r_.at_end()) {
            uint8_t id = r_.u8();
            uint32_t size = r_.u32();
            if (!r_.ok()) break;
            if (id > 12) return err(fmt::format("malformed section id {}", id));
            if (size > r_.remaining()) return err("length out of bounds: section size is past the end");
            // The sub-reader starts at the outer reader's offset, so error positions and stored
            // offsets count from the start of the module. The outer reader moves on at once, so
            // nothing a section method does can shift where the next section begins.
            Reader s(r_.pos(), r_.pos() + size, r_.offset());
            r_.skip(size);
            if (id != 0) {
                unsigned rank = kSectionRank[id];
                // Equal ranks fail too, which is what refuses a repeated section. Custom sections
                // skip the test and may appear anywhere, any number of times.
                if (rank <= last_rank) return err("unexpected content after last section (sections out of order or repeated)");
                last_rank = rank;
            }
            switch (id) {
            case 0: custom(s); break;
            case 1: types(s); break;
            case 2: imports(s); break;
            case 3: func_count = functions(s); break;
            case 4: tables(s); break;
            case 5: memories(s); break;
            case 6: globals(s); break;
            case 7: exports(s); break;
            case 8: m_.start = s.u32(); break;
            case 9: elems(s); break;
            case 10: saw_code = true; code(s, func_count); break;
            case 11: datas(s); break;
            case 12: m_.data_count = s.u32(); break;
            }
            if (!s.ok()) return err(fmt::format("{} (at byte {})", s.error(), s.error_offset()));
            if (!s.at_end()) return err(fmt::format("section size mismatch in section {}", id));
        }
        if (!r_.ok()) return err(r_.error());
        // With no code section, code() never ran its count check, so declared functions without
        // bodies are caught here.
        if (!saw_code && func_count != 0)
            return err("function and code section have inconsistent lengths");
        // Checked at the end because the data count comes before the data section, which may
        // itself be absent.
        if (m_.data_count && *m_.data_count != m_.datas.size())
            return err("data count and data section have inconsistent lengths");
        return {};
    }

private:
    std::string name(Reader& s) {
        uint32_t n = s.u32();
        auto b = s.bytes(n);
        if (!s.ok()) return {};
        if (!valid_utf8(b)) {
            s.fail("malformed UTF-8 encoding");
            return {};
        }
        return std::string(b.begin(), b.end());
    }

    // Reads a vector length and returns 0 on failure, so callers' loops do not run. An item takes
    // at least one byte, so a length above the bytes left is impossible: 500 items with 10 bytes
    // left fail before any reserve().
    uint32_t count(Reader& s, uint32_t limit, const char* what) {
        uint32_t n = s.u32();
        if (!s.ok()) return 0;
        if (n > limit) {
            s.fail(fmt::format("too many {}: {} is over the limit of {}", what, n, limit));
            return 0;
        }
        if (n > s.remaining()) {
            s.fail("unexpected end of section or function: length out of bounds");
            return 0;
        }
        return n;
    }

    void custom(Reader& s) {
        std::string n = name(s);
        if (!s.ok()) return;
        if (n == "name") {
            // Names are read from a copy, so damage there does not fail s. s then skips to its end
            // to satisfy the size check in run().
            Reader copy = s;
            names(copy);
        }
        s.skip(s.remaining());
    }

    // The name section is advisory: a damaged one is ignored, never an error.
    void names(Reader s) {
        // Collected locally and stored at the end, so a damaged section leaves no half-filled
        // names behind. A repeated function index keeps the last name.
        std::map<uint32_t, std::string> funcs;
        std::string module_name;
        while (s.ok() && !s.at_end()) {
            uint8_t id = s.u8();
            uint32_t size = s.u32();
            if (!s.ok() || size > s.remaining()) return;
            Reader sub(s.pos(), s.pos() + size, s.offset());
            s.skip(size);
            if (id == 0) {
                module_name = name(sub);
            } else if (id == 1) {
                uint32_t n = sub.u32();
                for (uint32_t i = 0; i < n && sub.ok(); ++i) {
                    uint32_t idx = sub.u32();
                    std::string fn = name(sub);
                    if (sub.ok()) funcs[idx] = std::move(fn);
                }
            }
            if (!sub.ok()) return;
        }
        m_.name = std::move(module_name);
        m_.func_names = std::move(funcs);
    }

    void types(Reader& s) {
        uint32_t n = count(s, limits::kMaxTypes, "types");
        m_.types.reserve(n);
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            if (s.u8() != 0x60) return s.fail("malformed function type: expected 0x60");
            FuncType t;
            uint32_t np = count(s, limits::kMaxParams, "parameters");
            for (uint32_t k = 0; k < np && s.ok(); ++k) {
                ValType v;
                if (read_val_type(s, v)) t.params.push_back(v);
            }
            uint32_t nr = count(s, limits::kMaxResults, "results");
            for (uint32_t k = 0; k < nr && s.ok(); ++k) {
                ValType v;
                if (read_val_type(s, v)) t.results.push_back(v);
            }
            m_.types.push_back(std::move(t));
        }
    }

    // Bit 0 means a maximum follows; for memories bit 1 is shared and bit 2 is 64-bit. Memory
    // flags of 5 therefore read two 64-bit bounds. Tables accept just bit 0.
    Limits limits_of(Reader& s, bool memory, bool* shared = nullptr, bool* is64 = nullptr) {
        Limits l;
        uint8_t flags = s.u8();
        if (!s.ok()) return l;
        bool has_max = flags & 1;
        if (memory) {
            if (flags > 7) {
                s.fail("integer too large: malformed limits flags");
                return l;
            }
            if (shared) *shared = flags & 2;
            if (is64) *is64 = flags & 4;
        } else if (flags > 1) {
            s.fail("integer too large: malformed limits flags");
            return l;
        }
        bool wide = memory && (flags & 4);
        l.min = wide ? s.u64() : s.u32();
        if (has_max) l.max = wide ? s.u64() : s.u32();
        return l;
    }

    TableType table_type(Reader& s) {
        TableType t;
        read_ref_type(s, t.elem);
        t.limits = limits_of(s, false);
        return t;
    }

    MemoryType memory_type(Reader& s) {
        MemoryType t;
        t.limits = limits_of(s, true, &t.shared, &t.is64);
        return t;
    }

    GlobalType global_type(Reader& s) {
        GlobalType g;
        read_val_type(s, g.type);
        uint8_t m = s.u8();
        if (m > 1) s.fail("malformed mutability");
        g.mut = m == 1;
        return g;
    }

    // An import goes both into the import list and into the index space for its kind. This section
    // ranks before the ones that define items, so imports take the lowest indices: with two
    // imported functions, the first defined one is 2.
    void imports(Reader& s) {
        uint32_t n = count(s, limits::kMaxImports, "imports");
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            Import im;
            im.module = name(s);
            im.name = name(s);
            uint8_t kind = s.u8();
            if (!s.ok()) return;
            switch (kind) {
            case 0:
                im.kind = ExternKind::Func;
                im.type_index = s.u32();
                m_.func_types.push_back(im.type_index);
                ++m_.imported_funcs;
                break;
            case 1:
                im.kind = ExternKind::Table;
                im.table = table_type(s);
                m_.tables.push_back(im.table);
                ++m_.imported_tables;
                break;
            case 2:
                im.kind = ExternKind::Memory;
                im.memory = memory_type(s);
                m_.memories.push_back(im.memory);
                ++m_.imported_memories;
                break;
            case 3:
                im.kind = ExternKind::Global;
                im.global = global_type(s);
                m_.globals.push_back(im.global);
                ++m_.imported_globals;
                break;
            default: return s.fail("malformed import kind");
            }
            m_.imports.push_back(std::move(im));
        }
    }

    uint32_t functions(Reader& s) {
        uint32_t n = count(s, limits::kMaxFunctions, "functions");
        for (uint32_t i = 0; i < n && s.ok(); ++i) m_.func_types.push_back(s.u32());
        return n;
    }

    void tables(Reader& s) {
        uint32_t n = count(s, limits::kMaxTables, "tables");
        for (uint32_t i = 0; i < n && s.ok(); ++i) m_.tables.push_back(table_type(s));
    }

    void memories(Reader& s) {
        uint32_t n = count(s, limits::kMaxTables, "memories");
        for (uint32_t i = 0; i < n && s.ok(); ++i) m_.memories.push_back(memory_type(s));
    }

    // Accepts exactly one instruction followed by end. Numbers are kept as raw bits. For
    // global.get the type is left at its default, because the global is not looked up here.
    ConstExpr const_expr(Reader& s) {
        ConstExpr e;
        uint8_t op = s.u8();
        switch (op) {
        // Going through uint32_t keeps the upper half zero: -1 is stored as 0xFFFFFFFF.
        case 0x41: e.op = ConstExpr::Op::I32; e.type = ValType::I32; e.value = uint32_t(s.s32()); break;
        case 0x42: e.op = ConstExpr::Op::I64; e.type = ValType::I64; e.value = uint64_t(s.s64()); break;
        case 0x43: e.op = ConstExpr::Op::F32; e.type = ValType::F32; e.value = s.fixed32(); break;
        case 0x44: e.op = ConstExpr::Op::F64; e.type = ValType::F64; e.value = s.fixed64(); break;
        case 0x23: e.op = ConstExpr::Op::GlobalGet; e.value = s.u32(); break;
        case 0xD0: e.op = ConstExpr::Op::RefNull; read_ref_type(s, e.type); break;
        case 0xD2: e.op = ConstExpr::Op::RefFunc; e.type = ValType::FuncRef; e.value = s.u32(); break;
        case 0xFD:
            if (s.u32() != 12) return s.fail("constant expression required"), e;
            e.op = ConstExpr::Op::V128;
            e.type = ValType::V128;
            e.value = s.fixed64();
            e.value_hi = s.fixed64();
            break;
        case 0x0B: s.fail("type mismatch: empty constant expression"); return e;
        default: s.fail("constant expression required"); return e;
        }
        if (!s.ok()) return e;
        uint8_t end = s.u8();
        // If the read itself worked, there was a further instruction; otherwise the bytes ran out.
        if (end != 0x0B) s.fail(s.ok() ? "constant expression required" : "unexpected end of section or function");
        return e;
    }

    void globals(Reader& s) {
        uint32_t n = count(s, limits::kMaxGlobals, "globals");
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            m_.globals.push_back(global_type(s));
            // Imported globals have no initialiser, so global_inits[i] belongs to
            // globals[imported_globals + i].
            m_.global_inits.push_back(const_expr(s));
        }
    }

    void exports(Reader& s) {
        uint32_t n = count(s, limits::kMaxExports, "exports");
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            Export e;
            e.name = name(s);
            uint8_t kind = s.u8();
            if (kind > 3) return s.fail("malformed export kind");
            e.kind = ExternKind(kind);
            e.index = s.u32();
            m_.exports.push_back(std::move(e));
        }
    }

    void elems(Reader& s) {
        uint32_t n = count(s, limits::kMaxElemSegments, "element segments");
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            ElemSegment e;
            // Bit 0 clear means active. Bit 1 then adds a table index; with bit 0 set it marks the
            // segment declarative. Bit 2 says the items are expressions, not function indices.
            // Flags of 6 are active with a table index, a reference type and expressions.
            uint32_t flags = s.u32();
            if (flags > 7) return s.fail("malformed elements segment kind");
            bool passive_or_decl = flags & 1;
            bool explicit_table = flags & 2;
            bool exprs = flags & 4;
            if (!passive_or_decl) {
                e.mode = SegmentMode::Active;
                if (explicit_table) e.table = s.u32();
                e.offset = const_expr(s);
            } else {
                e.mode = explicit_table ? SegmentMode::Declarative : SegmentMode::Passive;
            }
            // Flags 0 and 4 carry no type or kind byte, so the segment's default type stands.
            if (passive_or_decl || explicit_table) {
                if (exprs) {
                    read_ref_type(s, e.type);
                } else if (s.u8() != 0x00) {
                    return s.fail("malformed element kind");
                }
            }
            uint32_t k = count(s, limits::kMaxTableElements, "elements");
            for (uint32_t j = 0; j < k && s.ok(); ++j) {
                if (exprs) {
                    e.items.push_back(const_expr(s));
                } else {
                    // A bare function index is wrapped as ref.func, so users of items meet a
                    // single form.
                    ConstExpr c;
                    c.op = ConstExpr::Op::RefFunc;
                    c.type = ValType::FuncRef;
                    c.value = s.u32();
                    e.items.push_back(c);
                }
            }
            m_.elems.push_back(std::move(e));
        }
    }

    void code(Reader& s, uint32_t func_count) {
        uint32_t n = s.u32();
        if (!s.ok()) return;
        if (n != func_count) return s.fail("function and code section have inconsistent lengths");
        m_.bodies.reserve(n);
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            uint32_t size = s.u32();
            if (!s.ok()) return;
            if (size > limits::kMaxFunctionSize)
                return s.fail(fmt::format("function body of {} bytes is over the limit of {}", size,
                                          limits::kMaxFunctionSize));
            if (size > s.remaining()) return s.fail("unexpected end of section or function");
            Reader b(s.pos(), s.pos() + size, s.offset());
            FuncBody body;
            body.body_begin = uint32_t(s.offset());
            s.skip(size);
            // In range because n equals the declared count and those entries follow the imported
            // ones. Body i is function imported_funcs + i.
            body.type_index = m_.func_types[m_.imported_funcs + i];
            uint32_t groups = b.u32();
            // Locals come in runs of a count and a type. The total is 64-bit so that 32-bit counts
            // cannot wrap it, and it is tested before insert() so that a tiny body cannot ask for
            // a huge vector.
            uint64_t total = 0;
            for (uint32_t g = 0; g < groups && b.ok(); ++g) {
                uint32_t c = b.u32();
                ValType t;
                if (!read_val_type(b, t)) break;
                total += c;
                if (total > limits::kMaxLocals) return s.fail("too many locals");
                body.locals.insert(body.locals.end(), c, t);
            }
            // b is a separate reader, so its failure has to be handed to s for run() to see it.
            if (!b.ok()) return s.fail(b.error());
            body.code_begin = uint32_t(b.offset());
            body.code_end = uint32_t(b.offset() + b.remaining());
            // Without the emptiness test, the last byte of the locals could pass for the closing
            // end of a body that has no code.
            if (body.code_end == body.code_begin || m_.bytes[body.code_end - 1] != 0x0B)
                return s.fail("unexpected end of section or function: END opcode expected");
            m_.bodies.push_back(std::move(body));
        }
    }

    void datas(Reader& s) {
        uint32_t n = count(s, limits::kMaxDataSegments, "data segments");
        for (uint32_t i = 0; i < n && s.ok(); ++i) {
            DataSegment d;
            uint32_t flags = s.u32();
            if (flags > 2) return s.fail("malformed data segment kind");
            // Flags of 0 mean active in the default memory, 1 passive, 2 active with an explicit
            // memory index.
            if (flags == 1) {
                d.mode = SegmentMode::Passive;
            } else {
                if (flags == 2) d.memory = s.u32();
                d.offset = const_expr(s);
            }
            uint32_t size = s.u32();
            if (!s.ok()) return;
            if (size > s.remaining()) return s.fail("unexpected end of section or function");
            // The contents stay in the module's bytes; the segment records just their place.
            d.begin = uint32_t(s.offset());
            d.size = size;
            s.skip(size);
            m_.datas.push_back(d);
        }
    }

    ModuleInfo& m_;
    Reader r_;
};

} // namespace

Result<ModuleInfo> decode_module(std::span<const uint8_t> bytes) {
    if (bytes.size() > limits::kMaxModuleSize)
        return err(fmt::format("the module is {} bytes, over the limit of {}", bytes.size(), limits::kMaxModuleSize));
    ModuleInfo m;
    // The module owns a copy, so stored offsets stay good after the caller's buffer is gone. The
    // copy must come before the Decoder, whose reader points into it.
    m.bytes.assign(bytes.begin(), bytes.end());
    Decoder d(m);
    if (auto r = d.run(); !r) return std::unexpected(std::move(r.error()));
    // Imports and defined functions were each capped on their own, so their sum can still be over
    // the limit.
    if (m.func_types.size() > limits::kMaxFunctions) return err("too many functions");
    return m;
}

} // namespace wasm
