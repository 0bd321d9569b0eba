#pragma once
// Engine (settings and the epoch counter) and compiled modules. Both are
// immutable after creation (apart from the atomic epoch) and shareable
// across threads; stores are per thread.

#include "wasm/code.hpp"
#include "wasm/config.hpp"
#include "wasm/error.hpp"
#include "wasm/module.hpp"
#include "wasm/vmem.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wasm {

namespace jit {
struct ModuleCode;
struct SavedCode;
}

struct EngineState {
    Config config;
    std::string description;
    uint64_t fingerprint = 0;
    std::atomic<uint64_t> epoch{0};
    std::atomic<uint64_t> next_module_id{1}; // Module::id() of the next compiled module
    vmem::Pool memory_pool; // shared by the engine's stores
};

class Engine {
public:
    explicit Engine(Config config = {});
    [[nodiscard]] const Config& config() const { return m_state->config; }
    // Advances the engine-wide epoch by one; safe from any thread.
    void increment_epoch() const { m_state->epoch.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] uint64_t epoch() const { return m_state->epoch.load(std::memory_order_relaxed); }
    // What makes compiled code compatible: version, target, settings.
    [[nodiscard]] const std::string& compatibility() const { return m_state->description; }
    // A 64-bit hash of compatibility(); serialised modules carry it.
    [[nodiscard]] uint64_t fingerprint() const { return m_state->fingerprint; }
    [[nodiscard]] const std::shared_ptr<EngineState>& state() const { return m_state; }
    friend bool operator==(const Engine& a, const Engine& b) { return a.m_state == b.m_state; }

private:
    std::shared_ptr<EngineState> m_state;
};

struct ModuleData {
    std::shared_ptr<EngineState> engine;
    uint64_t id = 0; // see Module::id()
    ModuleInfo info;
    std::vector<CompiledFunc> funcs; // defined functions
    // The compiled tier's machine code, when the engine runs it and it took
    // any function; freed with the module's last instance and copy.
    std::shared_ptr<const jit::ModuleCode> native;
};

struct ImportDesc {
    std::string module;
    std::string name;
    ExternKind kind;
    const Import* import;
};

class Module {
public:
    // Decodes, validates and compiles.
    [[nodiscard]] static Result<Module> compile(const Engine& engine, std::span<const uint8_t> bytes);
    // Rebuilds a module from serialize() output; any damage is an error.
    [[nodiscard]] static Result<Module> deserialize(const Engine& engine, std::span<const uint8_t> bytes);
    // The same for bytes the caller knows this program wrote (a MAC under
    // its own secret key matched): no validation, and the machine code in
    // them runs as it is, so nothing else may reach here. Fails, for a fresh
    // compile, when that code was made for another build or CPU.
    [[nodiscard]] static Result<Module> deserialize_vouched(const Engine& engine, std::span<const uint8_t> bytes);
    // Where serialize() put the machine code in its bytes, told by their
    // first kSerializedHeader bytes: its offset and length, or none.
    static constexpr size_t kSerializedHeader = 40;
    [[nodiscard]] static std::optional<std::pair<size_t, size_t>> saved_code_range(std::span<const uint8_t> head);
    // Why serialize() output of another format (an earlier build's) cannot be
    // read, told by its first kSerializedHeader bytes; none for this format's
    // bytes and for bytes that are no serialised module.
    [[nodiscard]] static std::optional<std::string> other_format(std::span<const uint8_t> head);
    // The same as deserialize_vouched for bytes whose machine code, at the
    // place saved_code_range tells, was read into `code` instead (`bytes`
    // need not hold it): it runs in those pages, which it takes when it
    // loads; a failed load leaves them to the caller.
    [[nodiscard]] static Result<Module> deserialize_vouched(const Engine& engine, std::span<const uint8_t> bytes,
                                                            vmem::CodeBuffer& code);
    [[nodiscard]] Result<std::vector<uint8_t>> serialize() const;
    // The header and checksum that serialize() puts around its payload. Anyone
    // can compute them, so deserialize() trusts nothing inside; fuzzers use
    // this to reach the checks behind the checksum.
    // `code` is where the payload's machine code lies in the bytes and its
    // length, which serialize() writes in the header; none by default.
    [[nodiscard]] static std::vector<uint8_t> envelope(const Engine& engine, std::span<const uint8_t> payload,
                                                       std::pair<size_t, size_t> code = {});

    [[nodiscard]] const ModuleInfo& info() const { return m_data->info; }
    // This compiled module's identity, shared by all its instances and copies
    // and by no other module of its engine; backtrace frames carry it.
    [[nodiscard]] uint64_t id() const { return m_data->id; }
    [[nodiscard]] const std::vector<Import>& imports() const { return m_data->info.imports; }
    [[nodiscard]] const std::vector<Export>& exports() const { return m_data->info.exports; }
    // The function type of export `name`, or nullptr when it is absent or no function.
    [[nodiscard]] const FuncType* export_func_type(std::string_view name) const;
    [[nodiscard]] const std::shared_ptr<const ModuleData>& data() const { return m_data; }
    [[nodiscard]] bool same_engine(const Engine& e) const { return m_data->engine == e.state(); }

    explicit Module(std::shared_ptr<const ModuleData> data) : m_data(std::move(data)) {}

private:
    [[nodiscard]] static Result<Module> rebuild(const Engine& engine, std::span<const uint8_t> bytes, bool vouched,
                                                const jit::SavedCode* code);

    std::shared_ptr<const ModuleData> m_data;
};

} // namespace wasm
