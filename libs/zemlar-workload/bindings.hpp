#pragma once
// Host bindings registered from the package text: an interface's instance is
// opened under its full name, its resources and functions are registered under
// their component-model names with the types the text declares, and each is
// served by a body the caller supplies. No signature is written by hand, so
// the host can never drift from what guests are built against.
//
//   BodyTable<RunState> kv;
//   kv.functions["get"] = [](RunState& run, std::span<Val> args, std::span<Val> out) -> wasm::Result<void> {
//       out[0] = run.kv_get(args[0].as_string());   // result<option<list<u8>>, string>
//       return {};
//   };
//   ... "set", "delete", "list-keys"
//   auto bound = *bind_interface(linker, "kv", std::move(kv));

#include "wasm/canon/linker.hpp"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

using wasm::canon::Val;

// Bodies that reach their state through the store themselves.
struct StoreBodies {
    std::map<std::string, wasm::canon::HostFn, std::less<>> functions; // by component-model name
    std::map<std::string, wasm::canon::ResourceDtor, std::less<>> drops; // by resource name
};

// The resource types an interface registered, by name: what a host body puts
// in the handles it answers with.
using BoundResources = std::map<std::string, wasm::canon::ResourceType, std::less<>>;

// Registers the interface `short_name` ("kv", "infer") of the package on
// `linker`: its resources in declaration order (a resource `use`d from
// another interface is that interface's type, which must be bound first),
// then its functions in declaration order. A type-only interface gets its
// empty instance. Fails, registering nothing, when `bodies` lacks a declared
// function or resource drop or names one the text does not declare.
[[nodiscard]] wasm::Result<BoundResources> bind_interface(wasm::canon::Linker& linker, std::string_view short_name,
                                                          StoreBodies bodies);

// Registers `short_name` as bind_interface does, each function served by the
// body `make` gives for its name and type, each resource with no drop work.
using BodyMaker = std::function<wasm::canon::HostFn(std::string_view function, const wasm::canon::FuncType& type)>;
[[nodiscard]] wasm::Result<BoundResources> bind_generated(wasm::canon::Linker& linker, std::string_view short_name,
                                                          const BodyMaker& make);

// A host body on the run state: the store's data, handed over unchanged.
template <class State>
using Body = std::function<wasm::Result<void>(State& run, std::span<Val> params, std::span<Val> results)>;
template <class State>
using DropBody = std::function<void(State& run, uint32_t rep)>;

template <class State>
struct BodyTable {
    std::map<std::string, Body<State>, std::less<>> functions; // by component-model name
    std::map<std::string, DropBody<State>, std::less<>> drops;  // by resource name
};

// The type of a world's export as the text declares it ("workload", "run").
[[nodiscard]] wasm::Result<wasm::canon::FuncType> export_type(std::string_view world, std::string_view name);

// Looks a world's export up on a linked component and checks it against the
// text before the first call: "no export `run` found", "export `run` is not
// a function", or the mismatch under "type-checking export func `run`".
[[nodiscard]] wasm::Result<wasm::canon::ExportIndex> find_export(const wasm::canon::InstancePre& pre,
                                                                 std::string_view world, std::string_view name);

// A list<u8> argument's bytes: the value's own when it holds them as bytes,
// else gathered into `room`.
[[nodiscard]] std::span<const uint8_t> list_bytes(const Val& v, std::vector<uint8_t>& room);

// A list<string> of `texts`.
[[nodiscard]] Val string_list(std::vector<std::string> texts);

// The error of a host call made in a store whose data is not this run state.
[[nodiscard]] wasm::Error no_run_state();

template <class State>
[[nodiscard]] wasm::Result<BoundResources> bind_interface(wasm::canon::Linker& linker, std::string_view short_name,
                                                          BodyTable<State> table) {
    StoreBodies bodies;
    for (auto& [name, body] : table.functions)
        bodies.functions.emplace(name, [body = std::move(body)](wasm::canon::CallContext& cx, std::span<Val> params,
                                                                std::span<Val> results) -> wasm::Result<void> {
            State* run = cx.data<State>();
            if (!run) return std::unexpected(no_run_state());
            return body(*run, params, results);
        });
    for (auto& [name, drop] : table.drops)
        bodies.drops.emplace(name, [drop = std::move(drop)](wasm::Store& store, uint32_t rep) {
            if (State* run = store.data<State>()) drop(*run, rep);
        });
    return bind_interface(linker, short_name, std::move(bodies));
}

} // namespace zemlar_workload
