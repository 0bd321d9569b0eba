#pragma once
// Running components: compile once, link against host definitions once
// (pre-instantiation), instantiate in any store of the engine, call exports
// with component values. Values cross by the canonical ABI (abi.cpp).
//
//   auto component = *canon::Component::compile(engine, bytes);
//   canon::Linker linker(engine);
//   auto io = *linker.instance("test:app/log@0.1.0");            // opened or created
//   auto rt = *io.resource("stream", [](wasm::Store&, uint32_t rep) { ... });
//   *io.func("write", {{{"self", canon::Type::borrow(rt)}, {"msg", canon::Type::string()}}, std::nullopt},
//            [](canon::CallContext& cx, std::span<canon::Val> args, std::span<canon::Val>) -> wasm::Result<void> {
//                uint32_t rep = args[0].rep();  // the host's own number for the stream
//                ...; return {};
//            });
//   *linker.root().func("print", ...);                             // world-level import "print"
//   auto pre = *linker.instantiate_pre(component);                 // imports resolved and type-checked
//   wasm::Store store(engine);
//   auto inst = *pre.instantiate(store);
//   auto run = *inst.func(store, "wasi:cli/run@0.2.12", "run");    // function of an exported instance
//   canon::Val out;
//   *run.call(store, {}, std::span(&out, 1));
//
// Names: host functions are registered under their component-model names:
// "name", "[constructor]r", "[static]r.f", "[method]r.f". Interface instances
// are named in full ("wasi:cli/environment@0.2.12"); an import at 0.2.0 is
// served by a host at 0.2.12 (same major.minor for 0.x, same major otherwise).
//
// A Linker is copyable (copies share the host functions and resource types)
// and immutable while it links; InstancePre and Component are shared,
// immutable and usable from any thread. Instances belong to their store.

#include "wasm/canon/val.hpp"
#include "wasm/component/validate.hpp"
#include "wasm/engine.hpp"
#include "wasm/error.hpp"
#include "wasm/store.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace wasm::canon {

struct ComponentData;
struct LinkerNode;
struct PreData;
struct InstanceState;
struct FuncDef;

// The host form of a function type written in a type arena (a component's, or
// a WIT package's); handles name their resources through `resources`, keyed
// by the arena's resource type ids. Async types and streams are refused.
using ResourceMap = std::map<component::TypeId, ResourceType>;
[[nodiscard]] Result<FuncType> func_type_of(const component::TypeArena& arena, component::TypeId id,
                                            const ResourceMap& resources);

// A compiled component: decoded, validated, every core module compiled.
class Component {
public:
    [[nodiscard]] static Result<Component> compile(const Engine& engine, std::span<const uint8_t> bytes);
    [[nodiscard]] const component::ComponentInfo& info() const;
    [[nodiscard]] const Engine& engine() const;
    // The core module at `index` of the component's core-module index space
    // (its id is what its backtrace frames carry); none when out of range or
    // when the module is imported, which makes it the linker's module.
    [[nodiscard]] std::optional<wasm::Module> core_module(uint32_t index) const;
    [[nodiscard]] const std::shared_ptr<const ComponentData>& data() const { return m_d; }

private:
    explicit Component(std::shared_ptr<const ComponentData> d) : m_d(std::move(d)) {}
    std::shared_ptr<const ComponentData> m_d;
};

// What a host function sees of the call.
class CallContext {
public:
    CallContext(Store& store, InstanceState* instance) : m_store(store), m_instance(instance) {}
    [[nodiscard]] Store& store() { return m_store; }
    template <class T>
    [[nodiscard]] T* data() { return m_store.data<T>(); }
    [[nodiscard]] InstanceState* instance() const { return m_instance; }

private:
    Store& m_store;
    InstanceState* m_instance;
};

// Reads `params`, writes `results` (sized to the function's 0 or 1 results).
// An error traps the calling guest; a refusal meant for the guest is a value.
using HostFn = std::function<Result<void>(CallContext&, std::span<Val> params, std::span<Val> results)>;

// One named instance inside a Linker (or its root). A handle: valid while the
// Linker it came from lives (a copy of the Linker has a tree of its own).
class LinkerInstance {
public:
    // A host function under its component-model name.
    [[nodiscard]] Result<void> func(std::string_view name, FuncType type, HostFn fn);
    // A host resource type named `name`; the destructor runs when a guest drops
    // the last owning handle (or its store ends with handles still held).
    [[nodiscard]] Result<ResourceType> resource(std::string_view name, ResourceDtor dtor = {});
    // An existing resource type under `name` (the same type in two interfaces).
    [[nodiscard]] Result<void> resource_type(std::string_view name, ResourceType type);
    // A nested instance, opened or created.
    [[nodiscard]] Result<LinkerInstance> instance(std::string_view name);
    // A core module for components that import one under this name.
    [[nodiscard]] Result<void> module(std::string_view name, wasm::Module module);
    // A resource type defined here, for building function types.
    [[nodiscard]] std::optional<ResourceType> find_resource(std::string_view name) const;

    LinkerInstance(LinkerNode* n, const bool* shadowing) : m_n(n), m_shadowing(shadowing) {}

private:
    LinkerNode* m_n;
    const bool* m_shadowing; // the Linker's setting

};

class InstancePre;
class Instance;

class Linker {
public:
    explicit Linker(Engine engine);
    Linker(const Linker& other);
    Linker& operator=(const Linker& other);
    Linker(Linker&&) noexcept;
    Linker& operator=(Linker&&) noexcept;
    ~Linker();

    [[nodiscard]] const Engine& engine() const { return m_engine; }
    // The world-level namespace: plain-named functions, instances by full name.
    [[nodiscard]] LinkerInstance root();
    // The instance `name` at the root, opened or created. An instance with no
    // definitions still satisfies a component that only uses its types.
    [[nodiscard]] Result<LinkerInstance> instance(std::string_view name) { return root().instance(name); }
    // A core module under `name` at the root.
    [[nodiscard]] Result<void> module(std::string_view name, wasm::Module module) { return root().module(name, module); }
    // Later definitions replace earlier ones instead of failing.
    void allow_shadowing(bool allow) { *m_shadowing = allow; }
    // Most handles one component instance may hold at once; more traps the guest.
    void set_max_handles(uint32_t n) { m_max_handles = n; }

    // Resolves and type-checks every import once.
    [[nodiscard]] Result<InstancePre> instantiate_pre(const Component& component) const;
    [[nodiscard]] Result<Instance> instantiate(Store& store, const Component& component) const;

private:
    Engine m_engine;
    std::unique_ptr<LinkerNode> m_root;
    std::unique_ptr<bool> m_shadowing = std::make_unique<bool>(false); // stable for LinkerInstance handles
    uint32_t m_max_handles = 65'536;
};

// Where a function sits among a component's exports: found once, used for every instance.
struct ExportIndex {
    uint32_t slot = 0;
};

// A component with its imports resolved: instantiates without any lookup,
// in any store of the engine, from any thread.
class InstancePre {
public:
    [[nodiscard]] Result<Instance> instantiate(Store& store) const;
    [[nodiscard]] const Component& component() const;
    // An exported function (`instance` empty: a world-level export; else a
    // function of the exported instance). Errors: "no export `X` found",
    // "export `X` is not a function", and with `want` a mismatch under the
    // context "type-checking export func `X`".
    [[nodiscard]] Result<ExportIndex> func_index(std::string_view instance, std::string_view name,
                                                 const FuncType* want = nullptr) const;
    [[nodiscard]] Result<ExportIndex> func_index(std::string_view name, const FuncType* want = nullptr) const {
        return func_index({}, name, want);
    }
    [[nodiscard]] const std::shared_ptr<const PreData>& data() const { return m_d; }
    explicit InstancePre(std::shared_ptr<const PreData> d) : m_d(std::move(d)) {}

private:
    std::shared_ptr<const PreData> m_d;
};

// A function of a component instance (or a host function), callable with values.
class Func {
public:
    Func() = default;
    [[nodiscard]] const FuncType& type() const;
    [[nodiscard]] const std::string& name() const;
    // Lowers `params`, runs the function, lifts into `results` (size 0 or 1),
    // then runs the guest's post-return. Fuel, epochs and limits of the store apply.
    [[nodiscard]] Result<void> call(Store& store, std::span<const Val> params, std::span<Val> results) const;
    // Calls with a result, when the function has one.
    [[nodiscard]] Result<Val> call(Store& store, std::span<const Val> params) const;
    // Fails with the context "type-checking export func `name`" when the type is not `want`.
    [[nodiscard]] Result<void> typecheck(const FuncType& want) const;
    explicit operator bool() const { return m_def != nullptr; }

    Func(InstanceState* inst, const FuncDef* def) : m_inst(inst), m_def(def) {}

private:
    InstanceState* m_inst = nullptr;
    const FuncDef* m_def = nullptr;
};

// A component instance; owned by its store, valid while the store lives.
class Instance {
public:
    Instance() = default;
    explicit Instance(InstanceState* s) : m_s(s) {}
    // Errors: "no export `X` found", "export `X` is not a function".
    [[nodiscard]] Result<Func> func(Store& store, std::string_view name) const;
    [[nodiscard]] Result<Func> func(Store& store, std::string_view instance, std::string_view name) const;
    [[nodiscard]] Result<Func> func(Store& store, ExportIndex index) const;
    // A looked-up export checked against `want` ("type-checking export func `X`").
    [[nodiscard]] Result<Func> typed_func(Store& store, std::string_view instance, std::string_view name,
                                          const FuncType& want) const;
    // Ends a resource the host owns: a guest resource's destructor runs in
    // this instance, a host resource's destructor in the host.
    [[nodiscard]] Result<void> drop_resource(Store& store, const Val& own) const;
    // Handles the instance holds now (own and borrow), for tests and limits.
    [[nodiscard]] size_t handle_count() const;
    [[nodiscard]] InstanceState* raw() const { return m_s; }
    explicit operator bool() const { return m_s != nullptr; }

private:
    InstanceState* m_s = nullptr;
};

} // namespace wasm::canon
