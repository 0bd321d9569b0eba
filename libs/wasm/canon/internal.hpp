#pragma once
// Shared by the linker, the instantiator and the canonical ABI: what a
// compiled component, a resolved component (its plan) and a live instance hold.

#include "wasm/canon/linker.hpp"
#include "wasm/canon/type_node.hpp"
#include "wasm/component/ast.hpp"

#include <deque>
#include <map>
#include <variant>

namespace wasm::canon {

struct ComponentData {
    Engine engine;
    component::Component ast;
    component::ComponentInfo info;
    // Every core module section, compiled, keyed by its section.
    std::map<const component::Section*, wasm::Module> modules;
    // The outermost component's core-module index space; none where the
    // module comes from outside (an import, an alias).
    std::vector<std::optional<wasm::Module>> core_modules;
};

// --- the linker's tree ----------------------------------------------------------------

struct HostFuncEntry {
    FuncType type;
    HostFn fn;
};

struct LinkerNode {
    std::map<std::string, std::shared_ptr<const HostFuncEntry>, std::less<>> funcs;
    std::map<std::string, ResourceType, std::less<>> resources;
    std::map<std::string, wasm::Module, std::less<>> modules;
    std::map<std::string, std::unique_ptr<LinkerNode>, std::less<>> instances;

    [[nodiscard]] std::unique_ptr<LinkerNode> clone() const;
    // Exact name first, then a semver-compatible interface version.
    [[nodiscard]] const LinkerNode* find_instance(std::string_view name) const;
};

// --- the plan ---------------------------------------------------------------------------

enum class Encoding : uint8_t { Utf8, Utf16, Latin1Utf16 };

struct Options {
    std::optional<uint32_t> memory, realloc, post_return; // core item slots
    Encoding encoding = Encoding::Utf8;
};

// A component-level function: a host function or a lifted core function.
struct FuncDef {
    uint32_t index = 0;     // in PreData::funcs
    std::string name;
    FuncType type;
    std::shared_ptr<const HostFuncEntry> host;
    uint32_t core_func = 0; // slot of the lifted core function
    Options opts;
    // Flattening decided once.
    bool params_in_memory = false, result_in_memory = false;
    Type params_tuple;      // the parameters as one tuple (for memory passing)
};

// A canon lower: a core function calling `callee` with the caller's options.
struct LowerDef {
    const FuncDef* callee = nullptr;
    Options opts;
    wasm::FuncType core_type;
};

struct ResourceOp {
    enum class Kind : uint8_t { New, Drop, Rep } kind = Kind::New;
    ResourceType type;
};

struct Step {
    enum class Op : uint8_t { Instantiate, Bag, Alias, Lower, Resource } op = Op::Instantiate;
    uint32_t slot = 0;                    // the core instance or core item it makes
    uint32_t module = 0;                  // Instantiate
    // Instantiate: for each import of the module, where it comes from (core instance slot, export name).
    std::vector<std::pair<uint32_t, std::string>> imports;
    std::vector<std::pair<std::string, uint32_t>> items; // Bag: name -> core item slot
    uint32_t instance = 0;                // Alias: core instance slot
    std::string name;                     // Alias: export name
    const LowerDef* lower = nullptr;      // Lower
    ResourceOp resource;                  // Resource
};

struct StaticInstance;
// An item of a component instance known when linking.
struct Item {
    component::ExternKind kind = component::ExternKind::Func;
    const FuncDef* func = nullptr;
    std::shared_ptr<const StaticInstance> instance;
    std::optional<ResourceType> resource; // types that are resources
    std::optional<uint32_t> module;       // core module index
};

struct StaticInstance {
    std::map<std::string, Item, std::less<>> exports;
};

struct GuestResource {
    std::optional<uint32_t> dtor; // core item slot
};

struct PreData {
    Component component;
    std::vector<wasm::Module> modules;
    std::vector<Step> steps;
    std::deque<FuncDef> funcs;
    std::deque<LowerDef> lowers;
    std::vector<GuestResource> guest_resources;
    std::shared_ptr<const StaticInstance> exports;
    uint32_t core_item_count = 0, core_instance_count = 0;
    uint32_t max_handles = 65'536;
};

// --- live instances ---------------------------------------------------------------------------

struct HandleEntry {
    ResourceType type;
    uint32_t rep = 0;
    bool own = false;
    uint32_t lends = 0;
    bool live = false;
};

using CoreInstance = std::variant<wasm::Instance, std::map<std::string, wasm::Extern, std::less<>>>;

struct InstanceState {
    Store* store = nullptr;
    std::shared_ptr<const PreData> pre;
    std::vector<wasm::Extern> core_items;
    std::vector<CoreInstance> core_instances;
    std::vector<HandleEntry> handles; // index 0 unused
    std::vector<uint32_t> free_handles;
    size_t live_handles = 0;
    bool poisoned = false;
    bool in_call = false;
    // Borrow handles given to the guest during the current export call.
    uint32_t call_borrows = 0;

    ~InstanceState();
    Result<uint32_t> add_handle(HandleEntry e);
    Result<HandleEntry*> handle(uint32_t index);
    Result<HandleEntry> remove_handle(uint32_t index);
    // Runs the destructor of an owned resource that a guest dropped.
    Result<void> destroy(const ResourceType& type, uint32_t rep);
};

// --- the canonical ABI (abi.cpp) -----------------------------------------------------------------

struct AbiContext {
    Store& store;
    InstanceState& inst;
    MemoryInst* memory = nullptr;
    const FuncInst* realloc = nullptr;
    Encoding encoding = Encoding::Utf8;
    // Lowering borrows into a guest during an export call counts them here.
    bool borrow_scope = false;
};

AbiContext make_context(Store& store, InstanceState& inst, const Options& opts);

[[nodiscard]] Result<Val> load(AbiContext& cx, uint32_t ptr, const TypeNode& t);
[[nodiscard]] Result<void> store_val(AbiContext& cx, const Val& v, const TypeNode& t, uint32_t ptr);
[[nodiscard]] Result<Val> lift_flat(AbiContext& cx, std::span<const Value> flat, size_t& at, const TypeNode& t);
[[nodiscard]] Result<void> lower_flat(AbiContext& cx, const Val& v, const TypeNode& t, std::vector<Value>& out);
[[nodiscard]] Result<uint32_t> guest_alloc(AbiContext& cx, uint32_t align, uint32_t size);

// Calls a function (host or lifted) with values; used by exports and by lowered imports.
[[nodiscard]] Result<void> call_func(Store& store, InstanceState& inst, const FuncDef& f, std::span<Val> params,
                                     std::span<Val> results);

// Converts a component-binary type into a Type, resources through `resources`.
[[nodiscard]] Result<Type> convert_type(const component::TypeArena& arena, component::TypeId id, const ResourceMap& resources,
                                        std::map<component::TypeId, Type>& memo);
[[nodiscard]] Result<FuncType> convert_func(const component::TypeArena& arena, component::TypeId id,
                                            const ResourceMap& resources, std::map<component::TypeId, Type>& memo);

} // namespace wasm::canon
