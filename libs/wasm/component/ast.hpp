#pragma once
// The syntax of a component binary, section by section, exactly as written:
// indices are not resolved here (validate.hpp does that). The decoder reads
// it, the writer writes it back, and the encoder builds one from WIT.

#include "wasm/component/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wasm::component {

enum class CoreSort : uint8_t {
    Func = 0x00, Table = 0x01, Memory = 0x02, Global = 0x03, Tag = 0x04,
    Type = 0x10, Module = 0x11, Instance = 0x12,
};
enum class Sort : uint8_t { Core = 0x00, Func = 0x01, Value = 0x02, Type = 0x03, Component = 0x04, Instance = 0x05 };

struct SortIdx {
    Sort sort = Sort::Func;
    CoreSort core = CoreSort::Func; // when sort is Core
    uint32_t index = 0;
    bool operator==(const SortIdx&) const = default;
};

// An import or export name with its attributes.
struct ExternName {
    std::string name;
    uint8_t form = 0; // 0x00, 0x01 or 0x02 (with attributes)
    std::optional<std::string> implements;
    std::optional<std::string> version_suffix;
    std::optional<std::string> external_id;
    bool operator==(const ExternName&) const = default;
};

// --- core types -------------------------------------------------------------

struct CoreExternDesc {
    CoreSort kind = CoreSort::Func; // Func, Table, Memory, Global or Tag
    uint32_t type_index = 0;        // functions and tags
    TableType table;
    MemoryType memory;
    GlobalType global;
    bool operator==(const CoreExternDesc&) const;
};

struct CoreTypeDef;
struct ModuleDecl {
    enum class Kind : uint8_t { Import = 0x00, Type = 0x01, Alias = 0x02, Export = 0x03 };
    Kind kind = Kind::Import;
    std::string module, name;            // imports: module and name; exports: name
    CoreExternDesc desc;
    std::vector<CoreTypeDef> type;       // Type: exactly one
    uint32_t outer_count = 0, outer_index = 0; // Alias (outer core type)
    bool operator==(const ModuleDecl&) const;
};

struct CoreTypeDef {
    bool is_module = false;
    FuncType func;
    std::vector<ModuleDecl> decls;
    bool operator==(const CoreTypeDef&) const;
};

// --- component types ----------------------------------------------------------

// A value type: a primitive or an index into the type index space.
struct ValRef {
    bool is_prim = true;
    Prim prim = Prim::Bool;
    uint32_t index = 0;
    bool operator==(const ValRef&) const = default;
};

struct LabeledVal {
    std::string name;
    std::optional<ValRef> type;
    bool operator==(const LabeledVal&) const = default;
};

struct ExternDesc {
    ExternKind kind = ExternKind::Func;
    uint32_t index = 0;          // type index (core type index for modules)
    bool sub_resource = false;   // Type: (sub resource) instead of (eq index)
    std::optional<ValRef> value; // Value with a type bound
    bool operator==(const ExternDesc&) const = default;
};

struct AliasDef {
    enum class Target : uint8_t { Export = 0x00, CoreExport = 0x01, Outer = 0x02 };
    Sort sort = Sort::Func;
    CoreSort core = CoreSort::Func;
    Target target = Target::Export;
    uint32_t instance = 0; // or the outer count
    std::string name;
    uint32_t index = 0;    // outer index
    bool operator==(const AliasDef&) const = default;
};

struct TypeAst;
struct Decl {
    enum class Kind : uint8_t { CoreType = 0x00, Type = 0x01, Alias = 0x02, Import = 0x03, Export = 0x04 };
    Kind kind = Kind::Type;
    std::vector<CoreTypeDef> core_type; // exactly one for CoreType
    std::vector<TypeAst> type;          // exactly one for Type
    AliasDef alias;
    ExternName name;
    ExternDesc desc;
    bool operator==(const Decl&) const;
};

struct TypeAst {
    Kind kind = Kind::Prim;
    Prim prim = Prim::Bool;
    std::vector<LabeledVal> fields; // record fields, variant cases, tuple elements, labels, params
    std::optional<ValRef> a, b;
    uint32_t length = 0;
    bool async = false;
    std::vector<Decl> decls;        // component and instance types
    ValType rep = ValType::I32;     // resources
    std::optional<uint32_t> dtor;
    bool operator==(const TypeAst&) const;
};

// --- definitions ----------------------------------------------------------------

struct CoreInlineExport {
    std::string name;
    CoreSort sort = CoreSort::Func;
    uint32_t index = 0;
    bool operator==(const CoreInlineExport&) const = default;
};

struct CoreInstanceDef {
    bool instantiate = true;
    uint32_t module = 0;
    std::vector<std::pair<std::string, uint32_t>> args; // name, core instance
    std::vector<CoreInlineExport> exports;
    bool operator==(const CoreInstanceDef&) const = default;
};

struct InlineExport {
    ExternName name;
    SortIdx item;
    bool operator==(const InlineExport&) const = default;
};

struct InstanceDef {
    bool instantiate = true;
    uint32_t component = 0;
    std::vector<std::pair<std::string, SortIdx>> args;
    std::vector<InlineExport> exports;
    bool operator==(const InstanceDef&) const = default;
};

enum class CanonOptCode : uint8_t {
    Utf8 = 0x00, Utf16 = 0x01, Latin1Utf16 = 0x02, Memory = 0x03, Realloc = 0x04,
    PostReturn = 0x05, Async = 0x06, Callback = 0x07,
};
struct CanonOpt {
    CanonOptCode code = CanonOptCode::Utf8;
    uint32_t index = 0;
    bool operator==(const CanonOpt&) const = default;
};

// Canonical definitions by their opcode byte (0x00 lift and 0x01 lower carry a
// second 0x00 byte, which the decoder checks and the writer adds).
namespace canon_op {
inline constexpr uint8_t kLift = 0x00, kLower = 0x01, kResourceNew = 0x02, kResourceDrop = 0x03,
                         kResourceRep = 0x04, kTaskCancel = 0x05, kSubtaskCancel = 0x06,
                         kResourceDropAsync = 0x07, kTaskReturn = 0x09, kContextGet = 0x0a,
                         kContextSet = 0x0b, kThreadYield = 0x0c;
}

struct CanonDef {
    uint8_t op = canon_op::kLift;
    uint32_t func = 0;   // lift: core function; lower: component function
    uint32_t type = 0;   // lift: function type; resource and stream/future built-ins: the type
    std::vector<CanonOpt> opts;
    bool flag = false;   // async?, cancel? or shared? immediates
    ValType core_type = ValType::I32; // context.get/set
    uint32_t extra = 0;  // context slot, memory or table index
    std::optional<ValRef> result; // task.return
    bool has_result_list = false;
    bool operator==(const CanonDef&) const = default;
};

struct StartDef {
    uint32_t func = 0;
    std::vector<uint32_t> args;
    uint32_t results = 0;
    bool operator==(const StartDef&) const = default;
};

struct ImportDef {
    ExternName name;
    ExternDesc desc;
    bool operator==(const ImportDef&) const = default;
};

struct ExportDef {
    ExternName name;
    SortIdx item;
    std::optional<ExternDesc> desc;
    bool operator==(const ExportDef&) const = default;
};

struct ValueDef {
    ValRef type;
    std::vector<uint8_t> bytes;
    bool operator==(const ValueDef&) const = default;
};

enum class SectionId : uint8_t {
    Custom = 0, CoreModule = 1, CoreInstance = 2, CoreType = 3, Component = 4, Instance = 5,
    Alias = 6, Type = 7, Canon = 8, Start = 9, Import = 10, Export = 11, Value = 12,
};

struct Component;
struct Section {
    SectionId id = SectionId::Custom;
    size_t offset = 0; // of the payload in the outermost binary; not compared
    std::string custom_name;
    std::vector<uint8_t> bytes; // custom section data or a core module's binary
    std::vector<Component> component; // exactly one for a nested component
    std::vector<CoreInstanceDef> core_instances;
    std::vector<CoreTypeDef> core_types;
    std::vector<InstanceDef> instances;
    std::vector<AliasDef> aliases;
    std::vector<TypeAst> types;
    std::vector<CanonDef> canons;
    std::vector<StartDef> start; // at most one
    std::vector<ImportDef> imports;
    std::vector<ExportDef> exports;
    std::vector<ValueDef> values;
    bool operator==(const Section&) const;
};

struct Component {
    std::vector<Section> sections;
    bool operator==(const Component&) const;
};

} // namespace wasm::component
