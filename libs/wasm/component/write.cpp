/*
 * Turns a component syntax tree into its binary form and defines equality for the tree's recursive
 * types. write() puts down an eight-byte preamble, then has payload() encode each section into a
 * separate buffer, because a section's size goes in front of its contents. Nested components go
 * back through write(), and nested types recurse inside Writer. Writer methods append to one byte
 * buffer as they go, so the order of calls is the order of bytes. They take the tree as well
 * formed and do not validate it.
 */
#include "wasm/component/write.hpp"

#include <span>
#include <string_view>

namespace wasm::component {

// Unsigned LEB128: seven bits a byte, lowest first, with the top bit set while more follow. 300
// comes out as 0xAC 0x02. The loop tests at the end so that zero still gives one byte.
void ByteWriter::u32(uint64_t v) {
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
}

// Signed LEB128. It stops once the remaining value is pure sign and bit 6 of the byte just taken
// agrees with that sign. 64 has bit 6 set but is positive, so it needs a second byte: 0xC0 0x00.
void ByteWriter::s33(int64_t v) {
    for (;;) {
        uint8_t b = v & 0x7F;
        v >>= 7;
        bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
        if (!done) b |= 0x80;
        out.push_back(b);
        if (done) return;
    }
}

void ByteWriter::name(std::string_view s) {
    u32(s.size());
    out.insert(out.end(), s.begin(), s.end());
}

void ByteWriter::section(uint8_t id, const std::vector<uint8_t>& payload) {
    byte(id);
    u32(payload.size());
    bytes(payload);
}

namespace {

// Primitive codes run down from 0x7F in enumerator order, so value 1 gives 0x7E. Reordering Prim
// would change the binary; ErrorContext sits outside the run.
uint8_t prim_code(Prim p) { return p == Prim::ErrorContext ? 0x64 : uint8_t(0x7F - uint8_t(p)); }

class Writer {
public:
    ByteWriter w;

    // Indices are written signed so that they cannot be mistaken for primitive codes, which have
    // bit 6 set and read as negative numbers. Index 0x73 therefore becomes 0xF3 0x00, distinct
    // from the single byte 0x73.
    void val(ValRef v) {
        if (v.is_prim) w.byte(prim_code(v.prim));
        else w.s33(v.index);
    }
    void opt_val(const std::optional<ValRef>& v) {
        if (!v) return w.byte(0);
        w.byte(1);
        val(*v);
    }
    // Form 2 alone carries options: a count, then each present one behind its tag. With a version
    // suffix and an external id the count is 2 and the tags are 1 and 2. For other forms these
    // fields are not written.
    void extern_name(const ExternName& n) {
        w.byte(n.form);
        w.name(n.name);
        if (n.form != 2) return;
        uint32_t k = n.implements.has_value() + n.version_suffix.has_value() + n.external_id.has_value();
        w.u32(k);
        if (n.implements) w.byte(0), w.name(*n.implements);
        if (n.version_suffix) w.byte(1), w.name(*n.version_suffix);
        if (n.external_id) w.byte(2), w.name(*n.external_id);
    }
    void sort(Sort s, CoreSort c) {
        w.byte(uint8_t(s));
        if (s == Sort::Core) w.byte(uint8_t(c));
    }
    void sort_idx(const SortIdx& i) {
        sort(i.sort, i.core);
        w.u32(i.index);
    }
    // Bit 0 of the flags says a maximum follows; the caller supplies the other bits. The bounds go
    // through a LEB128 writer that takes 64 bits, so one path serves both address widths.
    void limits(const Limits& l, uint8_t extra_flags, bool is64) {
        w.byte(uint8_t((l.max ? 1 : 0) | extra_flags));
        w.u32(l.min);
        if (l.max) w.u32(*l.max);
        (void)is64;
    }
    void func_type(const FuncType& f) {
        w.u32(f.params.size());
        for (auto v : f.params) w.byte(uint8_t(v));
        w.u32(f.results.size());
        for (auto v : f.results) w.byte(uint8_t(v));
    }
    void core_extern(const CoreExternDesc& d) {
        switch (d.kind) {
        case CoreSort::Func: w.byte(0x00); w.u32(d.type_index); break;
        case CoreSort::Table: w.byte(0x01); w.byte(uint8_t(d.table.elem)); limits(d.table.limits, 0, false); break;
        case CoreSort::Memory:
            w.byte(0x02);
            // A shared 64-bit memory with a maximum gets flags of 1 + 2 + 4 = 7.
            limits(d.memory.limits, uint8_t((d.memory.shared ? 2 : 0) | (d.memory.is64 ? 4 : 0)), d.memory.is64);
            break;
        case CoreSort::Global: w.byte(0x03); w.byte(uint8_t(d.global.type)); w.byte(d.global.mut ? 1 : 0); break;
        default: w.byte(0x04); w.byte(0x00); w.u32(d.type_index); break;
        }
    }
    void core_type(const CoreTypeDef& t) {
        if (!t.is_module) {
            w.byte(0x60);
            func_type(t.func);
            return;
        }
        w.byte(0x50);
        w.u32(t.decls.size());
        for (const auto& d : t.decls) {
            w.byte(uint8_t(d.kind));
            switch (d.kind) {
            case ModuleDecl::Kind::Import: w.name(d.module); w.name(d.name); core_extern(d.desc); break;
            case ModuleDecl::Kind::Type: core_type(d.type.front()); break;
            // An alias here is an outer alias of a type, so sort and target are constants and just
            // the two numbers vary.
            case ModuleDecl::Kind::Alias: w.byte(0x10); w.byte(0x01); w.u32(d.outer_count); w.u32(d.outer_index); break;
            case ModuleDecl::Kind::Export: w.name(d.name); core_extern(d.desc); break;
            }
        }
    }
    void extern_desc(const ExternDesc& d) {
        w.byte(uint8_t(d.kind));
        switch (d.kind) {
        case ExternKind::Module: w.byte(0x11); w.u32(d.index); break;
        // Values and types both have two forms. 0 refers to an index; 1 gives a value type or, in
        // the type case, declares a fresh resource with nothing after it.
        case ExternKind::Value:
            if (d.value) w.byte(1), val(*d.value);
            else w.byte(0), w.u32(d.index);
            break;
        case ExternKind::Type:
            if (d.sub_resource) w.byte(1);
            else w.byte(0), w.u32(d.index);
            break;
        default: w.u32(d.index);
        }
    }
    // For an outer alias the instance field holds how many enclosing scopes to go up, and the
    // index counts within that scope. The other targets name an export of the instance.
    void alias(const AliasDef& a) {
        sort(a.sort, a.core);
        w.byte(uint8_t(a.target));
        w.u32(a.instance);
        if (a.target == AliasDef::Target::Outer) w.u32(a.index);
        else w.name(a.name);
    }
    void labeled(const std::vector<LabeledVal>& fs) {
        w.u32(fs.size());
        for (const auto& f : fs) {
            w.name(f.name);
            val(*f.type);
        }
    }
    void labels(const std::vector<LabeledVal>& fs) {
        w.u32(fs.size());
        for (const auto& f : fs) w.name(f.name);
    }
    void type(const TypeAst& t) {
        switch (t.kind) {
        case Kind::Prim: w.byte(prim_code(t.prim)); break;
        case Kind::Record: w.byte(0x72); labeled(t.fields); break;
        case Kind::Variant:
            w.byte(0x71);
            w.u32(t.fields.size());
            for (const auto& c : t.fields) {
                w.name(c.name);
                opt_val(c.type);
                w.byte(0x00);
            }
            break;
        case Kind::List: w.byte(0x70); val(*t.a); break;
        case Kind::FixedList: w.byte(0x67); val(*t.a); w.u32(t.length); break;
        case Kind::Tuple:
            w.byte(0x6f);
            w.u32(t.fields.size());
            for (const auto& f : t.fields) val(*f.type);
            break;
        case Kind::Flags: w.byte(0x6e); labels(t.fields); break;
        case Kind::Enum: w.byte(0x6d); labels(t.fields); break;
        case Kind::Option: w.byte(0x6b); val(*t.a); break;
        case Kind::Result: w.byte(0x6a); opt_val(t.a); opt_val(t.b); break;
        // A handle refers to a resource, so its index is a plain unsigned number with no primitive
        // codes to keep clear of. Index 64 takes one byte here and two through val().
        case Kind::Own: w.byte(0x69); w.u32(t.a->index); break;
        case Kind::Borrow: w.byte(0x68); w.u32(t.a->index); break;
        case Kind::Stream: w.byte(0x66); opt_val(t.a); break;
        case Kind::Future: w.byte(0x65); opt_val(t.a); break;
        case Kind::Map: w.byte(0x63); val(*t.a); val(*t.b); break;
        case Kind::Func:
            w.byte(t.async ? 0x43 : 0x40);
            labeled(t.fields);
            if (t.a) w.byte(0x00), val(*t.a);
            else w.byte(0x01), w.byte(0x00);
            break;
        // Component and instance types share one declarator encoding and differ in the leading
        // byte. Nested types recurse through type().
        case Kind::Component:
        case Kind::Instance:
            w.byte(t.kind == Kind::Component ? 0x41 : 0x42);
            w.u32(t.decls.size());
            for (const auto& d : t.decls) {
                w.byte(uint8_t(d.kind));
                switch (d.kind) {
                case Decl::Kind::CoreType: core_type(d.core_type.front()); break;
                case Decl::Kind::Type: type(d.type.front()); break;
                case Decl::Kind::Alias: alias(d.alias); break;
                case Decl::Kind::Import:
                case Decl::Kind::Export: extern_name(d.name); extern_desc(d.desc); break;
                }
            }
            break;
        case Kind::Resource:
            w.byte(0x3f);
            w.byte(0x7f);
            if (t.dtor) w.byte(1), w.u32(*t.dtor);
            else w.byte(0);
            break;
        }
    }
    void opts(const std::vector<CanonOpt>& os) {
        w.u32(os.size());
        for (const auto& o : os) {
            w.byte(uint8_t(o.code));
            // These four options name a function or memory by index. The others are complete with
            // the code alone, and an index after them would be read as the next option.
            if (o.code == CanonOptCode::Memory || o.code == CanonOptCode::Realloc || o.code == CanonOptCode::PostReturn ||
                o.code == CanonOptCode::Callback)
                w.u32(o.index);
        }
    }
    void canon(const CanonDef& c) {
        w.byte(c.op);
        switch (c.op) {
        case 0x00: w.byte(0x00); w.u32(c.func); opts(c.opts); w.u32(c.type); break;
        case 0x01: w.byte(0x00); w.u32(c.func); opts(c.opts); break;
        case 0x02: case 0x03: case 0x04: case 0x0e: case 0x13: case 0x14: case 0x15: case 0x1a: case 0x1b: w.u32(c.type); break;
        case 0x09:
            if (c.result) w.byte(0x00), val(*c.result);
            else w.byte(0x01), w.byte(0x00);
            opts(c.opts);
            break;
        case 0x0a: case 0x0b: w.byte(uint8_t(c.core_type)); w.u32(c.extra); break;
        case 0x06: case 0x0c: case 0x29: case 0x2a: case 0x2b: case 0x2c: case 0x2d: case 0x42: w.byte(c.flag); break;
        case 0x0f: case 0x10: case 0x16: case 0x17: w.u32(c.type); opts(c.opts); break;
        case 0x11: case 0x12: case 0x18: case 0x19: w.u32(c.type); w.byte(c.flag); break;
        case 0x1c: case 0x1d: opts(c.opts); break;
        case 0x20: case 0x21: w.byte(c.flag); w.u32(c.extra); break;
        case 0x27: w.u32(c.type); w.u32(c.extra); break;
        case 0x40: w.byte(c.flag); w.u32(c.type); break;
        case 0x41: w.byte(c.flag); w.u32(c.type); w.u32(c.extra); break;
        // The remaining ops are written without operands. A new op that has some needs a case
        // above, with its operands in the order a decoder expects.
        default: break;
        }
    }

    // Encodes into its own Writer and leaves this object's buffer alone, so the caller can append
    // the id and size first. Vector sections go through vec, which puts the item count before the
    // items; custom, core module, component and start sections have no such count.
    std::vector<uint8_t> payload(const Section& s) {
        Writer p;
        auto vec = [&](const auto& items, auto&& each) {
            p.w.u32(items.size());
            for (const auto& i : items) each(i);
        };
        switch (s.id) {
        case SectionId::Custom: p.w.name(s.custom_name); p.w.bytes(s.bytes); break;
        case SectionId::CoreModule: p.w.bytes(s.bytes); break;
        // write() gives a whole binary with its own preamble. Assigning loses nothing because p's
        // buffer is still empty.
        case SectionId::Component: p.w.out = write(s.component.front()); break;
        case SectionId::CoreInstance:
            vec(s.core_instances, [&](const CoreInstanceDef& d) {
                p.w.byte(d.instantiate ? 0 : 1);
                if (d.instantiate) {
                    p.w.u32(d.module);
                    p.w.u32(d.args.size());
                    // 0x12 is the core instance sort: arguments to a core module are instances, so
                    // the sort is a constant.
                    for (const auto& [n, i] : d.args) p.w.name(n), p.w.byte(0x12), p.w.u32(i);
                } else {
                    p.w.u32(d.exports.size());
                    for (const auto& e : d.exports) p.w.name(e.name), p.w.byte(uint8_t(e.sort)), p.w.u32(e.index);
                }
            });
            break;
        case SectionId::CoreType: vec(s.core_types, [&](const CoreTypeDef& t) { p.core_type(t); }); break;
        case SectionId::Instance:
            vec(s.instances, [&](const InstanceDef& d) {
                p.w.byte(d.instantiate ? 0 : 1);
                if (d.instantiate) {
                    p.w.u32(d.component);
                    p.w.u32(d.args.size());
                    for (const auto& [n, i] : d.args) p.w.name(n), p.sort_idx(i);
                } else {
                    p.w.u32(d.exports.size());
                    for (const auto& e : d.exports) p.extern_name(e.name), p.sort_idx(e.item);
                }
            });
            break;
        case SectionId::Alias: vec(s.aliases, [&](const AliasDef& a) { p.alias(a); }); break;
        case SectionId::Type: vec(s.types, [&](const TypeAst& t) { p.type(t); }); break;
        case SectionId::Canon: vec(s.canons, [&](const CanonDef& c) { p.canon(c); }); break;
        case SectionId::Start: {
            const auto& d = s.start.front();
            p.w.u32(d.func);
            p.w.u32(d.args.size());
            for (auto a : d.args) p.w.u32(a);
            p.w.u32(d.results);
            break;
        }
        case SectionId::Import:
            vec(s.imports, [&](const ImportDef& d) { p.extern_name(d.name), p.extern_desc(d.desc); });
            break;
        case SectionId::Export:
            vec(s.exports, [&](const ExportDef& d) {
                p.extern_name(d.name);
                p.sort_idx(d.item);
                if (d.desc) p.w.byte(1), p.extern_desc(*d.desc);
                else p.w.byte(0);
            });
            break;
        case SectionId::Value:
            vec(s.values, [&](const ValueDef& d) {
                p.val(d.type);
                p.w.u32(d.bytes.size());
                p.w.bytes(d.bytes);
            });
            break;
        }
        return std::move(p.w.out);
    }
};

} // namespace

std::vector<uint8_t> write(const Component& c) {
    Writer wr;
    // The core magic, then version 0x0D and layer 1. The layer separates a component from a core
    // module, whose last two bytes here are zero.
    const uint8_t preamble[8] = {0x00, 0x61, 0x73, 0x6D, 0x0D, 0x00, 0x01, 0x00};
    wr.w.bytes(preamble);
    // Sections keep the tree's order and are not merged or sorted, as later ones can refer to
    // items defined by earlier ones.
    for (const auto& s : c.sections) wr.w.section(uint8_t(s.id), wr.payload(s));
    return std::move(wr.w.out);
}

// --- syntax tree equality (recursive types need the definitions out of line) ---

bool CoreExternDesc::operator==(const CoreExternDesc& o) const {
    // Just the fields that belong to the kind count, so leftovers from another kind do not make
    // two descriptions differ.
    if (kind != o.kind) return false;
    switch (kind) {
    case CoreSort::Table: return table.elem == o.table.elem && table.limits == o.table.limits;
    case CoreSort::Memory:
        return memory.limits == o.memory.limits && memory.shared == o.memory.shared && memory.is64 == o.memory.is64;
    case CoreSort::Global: return global.type == o.global.type && global.mut == o.global.mut;
    default: return type_index == o.type_index;
    }
}
// These fields are compared whatever the kind, so values that the kind does not use still have to
// match.
bool ModuleDecl::operator==(const ModuleDecl& o) const {
    return kind == o.kind && module == o.module && name == o.name && desc == o.desc && type == o.type &&
           outer_count == o.outer_count && outer_index == o.outer_index;
}
bool CoreTypeDef::operator==(const CoreTypeDef& o) const {
    return is_module == o.is_module && func == o.func && decls == o.decls;
}
bool Decl::operator==(const Decl& o) const {
    return kind == o.kind && core_type == o.core_type && type == o.type && alias == o.alias && name == o.name &&
           desc == o.desc;
}
// Structural comparison, field by field and in order: two records with the same fields in a
// different order are unequal.
bool TypeAst::operator==(const TypeAst& o) const {
    return kind == o.kind && prim == o.prim && fields == o.fields && a == o.a && b == o.b && length == o.length &&
           async == o.async && decls == o.decls && rep == o.rep && dtor == o.dtor;
}
bool Section::operator==(const Section& o) const {
    return id == o.id && custom_name == o.custom_name && bytes == o.bytes && component == o.component &&
           core_instances == o.core_instances && core_types == o.core_types && instances == o.instances &&
           aliases == o.aliases && types == o.types && canons == o.canons && start == o.start &&
           imports == o.imports && exports == o.exports && values == o.values;
}
bool Component::operator==(const Component& o) const { return sections == o.sections; }

} // namespace wasm::component
