/*
 * Builds the shell around a core module: encodes the module as a component of the requested world,
 * then swaps the embedded module for an import of the same module, already compiled. rewrite_shell
 * drives the work; decode_into walks the encoded bytes and calls ShellSink, which copies the other
 * sections unchanged and counts the core type, module and instance indices in use. Those counts
 * let a second module be appended and linked to the first. Copied sections refer to each other by
 * index, so an encoding whose indices the swap would shift is refused. Failures come back as text.
 */
#include "vortel-qv/shell_rewrite.hpp"

#include "vortel-qv/wit_texts.hpp"

#include "wasm/component/decode_stream.hpp"
#include "wasm/component/encode.hpp"
#include "wasm/component/wit.hpp"
#include "wasm/component/write.hpp"
#include "wasm/engine.hpp"
#include "wasm/module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

namespace qv {

namespace wc = wasm::component;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

Files files_of(std::span<const WitFile> texts) {
    Files out;
    for (const auto& f : texts)
        out.emplace_back(std::string(f.name), std::string(f.text));
    return out;
}

// Adds each package in order; the interface package is the one before the last.
std::expected<ShellPackages, std::string> build_set(const std::vector<std::span<const WitFile>>& packages) {
    // Held by a unique_ptr until the loop ends, so a failed add frees it. With five packages,
    // index 3 becomes the interface package and index 4 the shell package; with two, they are 0
    // and 1.
    auto resolve = std::make_unique<wc::wit::Resolve>();
    ShellPackages set;
    for (size_t i = 0; i < packages.size(); ++i) {
        auto added = resolve->add(files_of(packages[i]));
        if (!added) return std::unexpected(added.error().text());
        if (i + 2 == packages.size()) set.interface_package = *added;
        if (i + 1 == packages.size()) set.shell_package = *added;
    }
    set.resolve = resolve.release(); // lives as long as the process, like the set
    return set;
}

wc::CoreSort core_sort(wasm::ExternKind kind) {
    switch (kind) {
    case wasm::ExternKind::Func:
        return wc::CoreSort::Func;
    case wasm::ExternKind::Table:
        return wc::CoreSort::Table;
    case wasm::ExternKind::Memory:
        return wc::CoreSort::Memory;
    case wasm::ExternKind::Global:
        return wc::CoreSort::Global;
    }
    return wc::CoreSort::Func;
}

// The bytes `section` would be written as: id, size, contents.
void append_section(std::vector<std::uint8_t>& out, const wc::Section& section) {
    wc::Component one;
    one.sections.push_back(section);
    const std::vector<std::uint8_t> written = wc::write(one);
    out.insert(out.end(), written.begin() + 8, written.end()); // without the preamble
}

wc::Section module_type_section(wc::CoreTypeDef type) {
    wc::Section s;
    s.id = wc::SectionId::CoreType;
    s.core_types.push_back(std::move(type));
    return s;
}

// `type_index` counts the component's core types, so the section declaring that type must already
// be in the output.
wc::Section module_import_section(std::string_view name, std::uint32_t type_index) {
    wc::Section s;
    s.id = wc::SectionId::Import;
    wc::ImportDef import;
    import.name.name = std::string(name);
    import.desc.kind = wc::ExternKind::Module;
    import.desc.index = type_index;
    s.imports.push_back(std::move(import));
    return s;
}

struct RawSection {
    std::uint8_t id = 0;
    std::span<const std::uint8_t> whole; // id, size and contents
};

// The top-level sections of a component by where their contents begin.
std::map<size_t, RawSection> top_sections(std::span<const std::uint8_t> bytes) {
    // Keyed by content offset because ShellSink looks sections up by `piece.offset`. A first
    // section with 5 bytes of contents has its id at byte 8, its size at 9 and its contents at 10,
    // so it is stored under 10 with a `whole` of 7 bytes.
    std::map<size_t, RawSection> out;
    size_t at = 8;
    while (at < bytes.size()) {
        const size_t start = at;
        const std::uint8_t id = bytes[at++];
        std::uint64_t size = 0;
        // The size is LEB128: seven bits a byte, lowest first, the high bit set while more follow,
        // five bytes at most. E5 8E 26 gives 101 + (14 << 7) + (38 << 14) = 624485.
        for (unsigned shift = 0; at < bytes.size() && shift < 35; shift += 7) {
            const std::uint8_t b = bytes[at++];
            size |= std::uint64_t(b & 0x7f) << shift;
            if ((b & 0x80) == 0) break;
        }
        if (size > bytes.size() - at) break; // the decoder reports it
        out[at] = RawSection{id, bytes.subspan(start, at - start + size)};
        at += size;
    }
    return out;
}

// Copies the encoded shell section by section, replacing the core module
// that carries the main module by an import of that module, compiled, and
// counting the index spaces the replacement and the appended program use.
class ShellSink final : public wc::detail::SectionSink {
  public:
    // The spans in `raw`, `main_bytes`, `main_name` and `out` refer to data the caller owns, which
    // must outlive the sink.
    ShellSink(std::map<size_t, RawSection> raw, std::span<const std::uint8_t> main_bytes, wc::CoreTypeDef main_type,
              std::string_view main_name, std::vector<std::uint8_t>& out)
        : raw_(std::move(raw)), main_bytes_(main_bytes), main_type_(std::move(main_type)), main_name_(main_name),
          out_(out) {}

    wasm::Result<void> section(const wc::Section& piece, std::span<const std::uint8_t> payload) override {
        // Pieces inside a streamed type belong to bytes that begin_type has already handled, and
        // their definitions take no index in the component's own spaces.
        if (type_depth_ > 0) return {};
        const auto found = raw_.find(piece.offset);
        if (found == raw_.end()) return wasm::err(fmt::format("no section begins at byte {}", piece.offset));
        // A section can arrive as several pieces with one offset. Its raw bytes go out with the
        // first piece, while the counters below take in every piece.
        const bool first_piece = found->first != last_written_;
        auto copy = [&] {
            if (!first_piece) return;
            out_.insert(out_.end(), found->second.whole.begin(), found->second.whole.end());
            last_written_ = found->first;
        };
        switch (piece.id) {
        case wc::SectionId::Custom:
            copy();
            break;
        // The main module is recognised by its exact bytes, so the encoder must have embedded it
        // unaltered. If no module matches, each is copied and rewrite_shell stops at its
        // `instantiated_` check.
        case wc::SectionId::CoreModule:
            // The encoder may define small helper modules before the main one.
            if (!replaced_ && std::ranges::equal(payload, main_bytes_)) {
                append_section(out_, module_type_section(main_type_));
                // `types_` is the index of the type just appended: with 3 types before it, the
                // import names type 3 and `types_` then becomes 4.
                append_section(out_, module_import_section(main_name_, types_));
                last_written_ = piece.offset;
                main_index_ = modules_;
                replaced_ = true;
                ++types_;
            } else {
                copy();
            }
            // Whether imported or copied, the module uses one index, so module numbers in later
            // sections still hold.
            ++modules_;
            break;
        case wc::SectionId::CoreInstance:
            copy();
            for (const auto& instance : piece.core_instances) {
                // `main_index_` starts at 0, so without the `replaced_` test a helper module at
                // index 0 would pass for the main one. Only the first instance is recorded.
                if (replaced_ && !instantiated_ && instance.instantiate && instance.module == main_index_) {
                    instantiated_ = true;
                    main_instance_ = instances_;
                }
                ++instances_;
            }
            break;
        case wc::SectionId::CoreType:
            copy();
            types_ += static_cast<std::uint32_t>(piece.core_types.size());
            if (replaced_ && !piece.core_types.empty()) types_after_ = true;
            break;
        case wc::SectionId::Alias:
            copy();
            for (const auto& alias : piece.aliases) {
                // An alias of an outer core type or core module uses up an index counted here.
                // Aliases of core functions, memories and the like belong to index spaces that the
                // rewrite does not touch.
                if (alias.target != wc::AliasDef::Target::Outer || alias.sort != wc::Sort::Core) continue;
                if (alias.core == wc::CoreSort::Type) {
                    ++types_;
                    if (replaced_) types_after_ = true;
                } else if (alias.core == wc::CoreSort::Module) {
                    ++modules_;
                }
            }
            break;
        case wc::SectionId::Import:
            copy();
            for (const auto& import : piece.imports)
                if (import.desc.kind == wc::ExternKind::Module) ++modules_;
            break;
        case wc::SectionId::Instance:
        case wc::SectionId::Type:
        case wc::SectionId::Canon:
        case wc::SectionId::Start:
        case wc::SectionId::Export:
            copy();
            break;
        default:
            return refuse(fmt::format("the encoded shell has a section a shell never has (section {})",
                                      static_cast<int>(piece.id)));
        }
        return {};
    }
    // `raw_` holds top-level sections only, so the sections of a nested component could not be
    // looked up in it.
    wasm::Result<void> begin_component(size_t) override {
        return refuse("the encoded shell nests a component, which a shell never does");
    }
    wasm::Result<void> end_component() override { return {}; }
    // Writes the section when its outermost type opens; section() tests the same `last_written_`,
    // so the two do not write it twice. Types can nest, hence a depth rather than a flag.
    wasm::Result<void> begin_type(const wc::Section& section, wc::Kind) override {
        // The section a streamed type sits in is written whole, once.
        if (type_depth_ == 0) {
            const auto found = raw_.find(section.offset);
            if (found != raw_.end() && found->first != last_written_) {
                out_.insert(out_.end(), found->second.whole.begin(), found->second.whole.end());
                last_written_ = found->first;
            }
        }
        ++type_depth_;
        return {};
    }
    wasm::Result<void> type_decls(const wc::Section&, const std::vector<wc::Decl>&) override { return {}; }
    wasm::Result<void> end_type(const wc::Section&) override {
        --type_depth_;
        return {};
    }

    // Read by rewrite_shell once decoding ends. The three counts are then the next free indices,
    // and `refusal_` keeps the sink's own wording apart from a decoder error.
    std::optional<std::string> refusal_;
    std::uint32_t modules_ = 0, types_ = 0, instances_ = 0;
    std::uint32_t main_index_ = 0, main_instance_ = 0;
    bool replaced_ = false, instantiated_ = false, types_after_ = false;

  private:
    wasm::Result<void> refuse(std::string text) {
        refusal_ = text;
        return wasm::err(std::move(text));
    }

    std::map<size_t, RawSection> raw_;
    std::span<const std::uint8_t> main_bytes_;
    wc::CoreTypeDef main_type_;
    std::string_view main_name_;
    std::vector<std::uint8_t>& out_;
    // Zero matches no section: contents begin at byte 10 at the earliest, after the preamble, an
    // id and a size byte.
    size_t last_written_ = 0;
    int type_depth_ = 0;
};

} // namespace

// Built on the first call and kept, a failure included, so later calls return copies of the same
// outcome. The copies share one Resolve.
std::expected<ShellPackages, std::string> shell_package_networked() {
    static const std::expected<ShellPackages, std::string> set =
        build_set({wasi_io_wit(), wasi_clocks_wit(), wasi_sockets_wit(), obrix_net_wit(), qv_shell_networked_wit()});
    return set;
}

// The same one-time build from the interface and shell packages alone, without the WASI ones.
std::expected<ShellPackages, std::string> shell_package_plain() {
    static const std::expected<ShellPackages, std::string> set = build_set({obrix_net_wit(), qv_shell_plain_wit()});
    return set;
}

std::expected<wc::CoreTypeDef, std::string> module_type(const wasm::Module& module) {
    // This engine's value types are numbers, v128, funcref and externref, all
    // of which a shell declares; nothing at a boundary needs refusing.
    const wasm::ModuleInfo& info = module.info();
    wc::CoreTypeDef type;
    type.is_module = true;
    std::vector<std::pair<wasm::FuncType, std::uint32_t>> declared;
    // Returns the type's index among the Type declarations, adding one the first time a type is
    // seen. Import and export declarations sit in the same list but take no type index: after
    // types 0 and 1 and three imports, the next new type is 2.
    auto func_index = [&](const wasm::FuncType& f) {
        for (const auto& [t, i] : declared)
            if (t == f) return i;
        wc::ModuleDecl decl;
        decl.kind = wc::ModuleDecl::Kind::Type;
        decl.type.push_back(wc::CoreTypeDef{.is_module = false, .func = f, .decls = {}});
        type.decls.push_back(std::move(decl));
        const auto index = static_cast<std::uint32_t>(declared.size());
        declared.emplace_back(f, index);
        return index;
    };
    for (const auto& import : info.imports) {
        wc::ModuleDecl decl;
        decl.kind = wc::ModuleDecl::Kind::Import;
        decl.module = import.module;
        decl.name = import.name;
        decl.desc.kind = core_sort(import.kind);
        switch (import.kind) {
        case wasm::ExternKind::Func:
            // func_index may append a Type declaration, which has to come before the declaration
            // that uses it, so `decl` is pushed only after the switch.
            decl.desc.type_index = func_index(info.types[import.type_index]);
            break;
        case wasm::ExternKind::Table:
            decl.desc.table = import.table;
            break;
        case wasm::ExternKind::Memory:
            decl.desc.memory = import.memory;
            break;
        case wasm::ExternKind::Global:
            decl.desc.global = import.global;
            break;
        }
        type.decls.push_back(std::move(decl));
    }
    for (const auto& exported : info.exports) {
        wc::ModuleDecl decl;
        decl.kind = wc::ModuleDecl::Kind::Export;
        decl.name = exported.name;
        decl.desc.kind = core_sort(exported.kind);
        switch (exported.kind) {
        case wasm::ExternKind::Func:
            // An export carries a function index, not a type index, so func_type resolves it
            // first.
            decl.desc.type_index = func_index(info.func_type(exported.index));
            break;
        case wasm::ExternKind::Table:
            decl.desc.table = info.tables[exported.index];
            break;
        case wasm::ExternKind::Memory:
            decl.desc.memory = info.memories[exported.index];
            break;
        case wasm::ExternKind::Global:
            decl.desc.global = info.globals[exported.index];
            break;
        }
        type.decls.push_back(std::move(decl));
    }
    return type;
}

// `main_bytes` and `main` must be the same module: the bytes are encoded and then searched for,
// while the compiled module supplies the type of the import that replaces them.
std::expected<std::vector<std::uint8_t>, std::string> rewrite_shell(const ShellInputs& in) {
    const wc::wit::Resolve& resolve = *in.packages.resolve;
    auto world = resolve.select_world(in.packages.shell_package, in.world);
    // If the shell package lacks the world, the interface package is tried; when both miss, the
    // second error is the one returned.
    if (!world) world = resolve.select_world(in.packages.interface_package, in.world);
    if (!world) return std::unexpected(world.error().text());
    auto encoded = wc::encode_component(resolve, *world, in.main_bytes);
    if (!encoded) return std::unexpected(encoded.error().text());
    auto main_type = module_type(*in.main);
    if (!main_type) return std::unexpected(main_type.error());
    std::optional<wc::CoreTypeDef> second_type;
    if (in.second) {
        auto t = module_type(*in.second);
        if (!t) return std::unexpected(t.error());
        second_type = std::move(*t);
    }

    std::vector<std::uint8_t> out{0x00, 0x61, 0x73, 0x6D, 0x0D, 0x00, 0x01, 0x00};
    // An estimate, as the main module's bytes drop out: 400000 encoded bytes reserve 100256.
    out.reserve(encoded->size() / 4 + 256);
    // The map's spans point into `encoded`, which must stay unchanged until decoding ends.
    ShellSink sink(top_sections(*encoded), in.main_bytes, std::move(*main_type), in.main_name, out);
    if (auto read = wc::detail::decode_into(*encoded, sink); !read) {
        if (sink.refusal_) return std::unexpected(*sink.refusal_);
        return std::unexpected("reading the encoded shell: " + read.error().text());
    }
    // With 2 core types before the main module, the inserted type takes index 2. A later type that
    // the encoder numbered 2 would become 3, while the copied sections would still say 2.
    if (sink.types_after_)
        return std::unexpected(std::string(
            "the encoded shell defines core types after its main module; the rewrite cannot keep their indices"));
    // This also catches a main module that was not found, since `instantiated_` is set only once
    // `replaced_` is.
    if (!sink.instantiated_)
        return std::unexpected(std::string("the encoded shell never instantiates its main module"));
    if (second_type) {
        // The program's type takes index `types_` and its import takes module index `modules_`,
        // the next free ones. The counters are not advanced, because nothing after the instance
        // needs them.
        append_section(out, module_type_section(std::move(*second_type)));
        append_section(out, module_import_section("qv-program", sink.types_));
        wc::Section instance;
        instance.id = wc::SectionId::CoreInstance;
        // Passing the main module's instance as `qv:rt` lets the runtime's exports satisfy the
        // program's imports.
        instance.core_instances.push_back(wc::CoreInstanceDef{
            .instantiate = true, .module = sink.modules_, .args = {{"qv:rt", sink.main_instance_}}, .exports = {}});
        append_section(out, instance);
    }
    return out;
}

} // namespace qv
