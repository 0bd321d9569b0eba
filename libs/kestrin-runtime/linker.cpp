#include "kestrin-runtime/linker.hpp"

#include "kestrin-runtime/engine/settings.hpp"
#include "kestrin-runtime/images/imports.hpp"
#include "kestrin-runtime/imports/service.hpp"
#include "kestrin-runtime/imports/simple.hpp"
#include "kestrin-runtime/imports/storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin_runtime {

namespace {

using C = Capability;

constexpr std::array<ImportSpec, kImportCount> kTable{{
    {"host", "log", "II", std::nullopt, false},
    {"host", "clear", "NNN", C::Canvas, false},
    {"host", "set_fill", "NNNN", C::Canvas, false},
    {"host", "set_stroke", "NNNN", C::Canvas, false},
    {"host", "set_line_width", "N", C::Canvas, false},
    {"host", "set_font", "N", C::Canvas, false},
    {"host", "fill_rect", "NNNN", C::Canvas, false},
    {"host", "stroke_rect", "NNNN", C::Canvas, false},
    {"host", "fill_circle", "NNN", C::Canvas, false},
    {"host", "stroke_circle", "NNN", C::Canvas, false},
    {"host", "begin_path", "", C::Canvas, false},
    {"host", "move_to", "NN", C::Canvas, false},
    {"host", "line_to", "NN", C::Canvas, false},
    {"host", "close_path", "", C::Canvas, false},
    {"host", "stroke", "", C::Canvas, false},
    {"host", "fill", "", C::Canvas, false},
    {"host", "fill_text", "IINN", C::Canvas, false},
    {"host", "measure_text", "II", C::Canvas, true},
    {"host", "image_load", "II", C::Image, true},
    {"host", "image_ready", "I", C::Image, true},
    {"host", "image_width", "I", C::Image, true},
    {"host", "image_height", "I", C::Image, true},
    {"host", "image_draw", "INNNN", C::Image, false},
    {"host", "image_draw_sub", "INNNNNNNN", C::Image, false},
    {"host", "image_free", "I", C::Image, false},
    {"host", "play_tone", "NNNN", C::Audio, false},
    {"host", "kv_set", "IIII", C::StorageKv, false},
    {"host", "kv_del", "II", C::StorageKv, false},
    {"host", "kv_get", "IIII", C::StorageKv, true},
    {"host", "kv_keys", "IIII", C::StorageKv, true},
    {"host", "fs_read", "II", C::StorageFs, true},
    {"host", "fs_write", "IIII", C::StorageFs, true},
    {"host", "fs_list", "II", C::StorageFs, true},
    {"host", "fs_del", "II", C::StorageFs, true},
    {"host", "host_call", "IIII", C::HostCall, true},
    {"host", "server_invoke", "IIII", C::ServerLogic, true},
    {"host", "ai", "II", C::Ai, true},
    {"host", "realtime_subscribe", "II", C::Realtime, true},
    {"host", "realtime_publish", "IIII", C::Realtime, false},
    {"host", "text_prompt", "IIII", C::InputKeyboard, true},
    {"host", "post_message", "II", C::PostMessage, false},
    {"host", "notify", "II", C::Notify, false},
    {"host", "open_url", "II", C::OpenUrl, false},
    {"host", "set_embed", "II", C::SetEmbed, false},
    {"host", "random", "", C::Randomness, true},
    {"host", "now_ms", "", C::Wallclock, true},
    {"host", "epoch_ms", "", C::Wallclock, true},
    {"env", "abort", "IIII", std::nullopt, false},
    {"env", "seed", "", std::nullopt, true},
}};

// An import this host answers without acting: it links, charges its fuel and answers 0.
std::expected<double, std::string> no_body(HostState&, std::span<const double>) { return 0.0; }

HostBodies make_default_bodies() {
    HostBodies bodies{};
    bodies.fill(&no_body);
    add_simple_bodies(bodies);
    add_storage_bodies(bodies);
    add_service_bodies(bodies);
    add_image_bodies(bodies);
    bodies[kImportCount - 2] = &env_abort;
    bodies[kImportCount - 1] = &env_seed;
    return bodies;
}

double to_double(const wasm::Value& v) {
    switch (v.type) {
    case wasm::ValType::I32:
        return double(v.as_i32());
    case wasm::ValType::I64:
        return double(v.as_i64());
    case wasm::ValType::F32:
        return double(v.as_f32());
    default:
        return v.as_f64();
    }
}

std::int64_t saturate_i64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9'223'372'036'854'775'808.0) return std::numeric_limits<std::int64_t>::max();
    if (d < -9'223'372'036'854'775'808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(d);
}

wasm::Value from_double(double d, wasm::ValType type) {
    switch (type) {
    case wasm::ValType::I32:
        return wasm::Value{type, wrap_u32(d)};
    case wasm::ValType::I64:
        return wasm::Value::i64(saturate_i64(d));
    case wasm::ValType::F32:
        return wasm::Value::f32(float(d));
    default:
        return wasm::Value::f64(d);
    }
}

// Every host call: fuel first, then the numbers as doubles, the body, the answer.
wasm::HostFunc call_host_fn(HostFn body, std::optional<wasm::ValType> answer) {
    return [body, answer](wasm::Caller& caller, std::span<const wasm::Value> args,
                          std::span<wasm::Value> results) -> wasm::Result<void> {
        HostState* state = caller.data<HostState>();
        if (!state) return wasm::err("the kestrin's store holds no host state");
        if (auto fuel = caller.fuel()) {
            if (*fuel < state->host_call_fuel) {
                WASM_CHECK(caller.set_fuel(0));
                return wasm::trap(wasm::TrapKind::OutOfFuel);
            }
            WASM_CHECK(caller.set_fuel(*fuel - state->host_call_fuel));
        }
        std::array<double, kMaxImportParams> numbers{};
        const std::size_t n = std::min(args.size(), numbers.size());
        for (std::size_t i = 0; i < n; ++i)
            numbers[i] = to_double(args[i]);
        std::expected<double, std::string> answered;
        try {
            answered = body(*state, std::span<const double>(numbers.data(), n));
        } catch (...) {
            // An exception must not unwind through the guest's frames; the loop sees the mark.
            state->host_panicked = true;
            return wasm::err("the host failed inside an import");
        }
        if (!answered) return wasm::err(std::move(answered.error()));
        if (answer && !results.empty()) results[0] = from_double(*answered, *answer);
        return {};
    };
}

// The sentence for the first way `declared` breaks the row, or nothing.
std::optional<std::string> type_refusal(const ImportSpec& row, const wasm::FuncType& declared,
                                        std::string_view display) {
    if (declared.params.size() != row.params())
        return fmt::format("it imports {} with {} parameter{}, and {} takes {}", display, declared.params.size(),
                           declared.params.size() == 1 ? "" : "s", display, row.params());
    for (wasm::ValType t : declared.params)
        if (!wasm::is_num(t))
            return fmt::format("it imports {} with {} as a parameter; only numbers cross", display, value_type_name(t));
    if (declared.results.size() > 1)
        return fmt::format("it imports {} expecting {} results; an import answers at most one", display,
                           declared.results.size());
    if (declared.results.size() == 1 && !wasm::is_num(declared.results[0]))
        return fmt::format("it imports {} expecting {} back; only numbers cross", display,
                           value_type_name(declared.results[0]));
    if (declared.results.size() == 1 && !row.answers)
        return fmt::format("it imports {} expecting a value back, and {} answers nothing", display, display);
    return std::nullopt;
}

} // namespace

std::span<const ImportSpec, kImportCount> import_table() { return kTable; }

std::optional<std::size_t> find_import(std::string_view module, std::string_view name) {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (kTable[i].module == module && kTable[i].name == name) return i;
    return std::nullopt;
}

const HostBodies& default_host_bodies() {
    static const HostBodies bodies = make_default_bodies(); // filled once, never changed
    return bodies;
}

void add_bodies(HostBodies& bodies, std::span<const NamedBody> named) {
    for (const NamedBody& n : named)
        if (auto row = find_import("host", n.name)) bodies[*row] = n.body;
}

std::string_view value_type_name(wasm::ValType type) {
    return wasm::is_ref(type) ? std::string_view("a reference") : wasm::type_name(type);
}

base::Result<wasm::Linker> Linker::link(const wasm::Engine& engine, const wasm::Module& module,
                                        std::string_view host_name, const HostBodies& bodies) {
    wasm::Linker linker(engine);
    const wasm::ModuleInfo& info = module.info();
    for (const wasm::Import& im : info.imports) {
        const auto row = find_import(im.module, im.name);
        if (!row) {
            if (im.module == "env" || im.module == "host")
                return base::fail(
                    fmt::format("it imports {}.{}, which {} doesn't provide (yet)", im.module, im.name, host_name));
            return base::fail(
                fmt::format("it imports {}.{}; a kestrin may import only from host (and env.abort / env.seed)",
                            im.module, im.name));
        }
        if (im.kind != wasm::ExternKind::Func)
            return base::fail(fmt::format("it imports {}.{} as something other than a function", im.module, im.name));
        const std::string display = fmt::format("{}.{}", im.module, im.name);
        const wasm::FuncType& declared = info.types[im.type_index];
        if (auto refusal = type_refusal(kTable[*row], declared, display)) return base::fail(std::move(*refusal));
        std::optional<wasm::ValType> answer;
        if (!declared.results.empty()) answer = declared.results[0];
        if (auto defined = linker.func_new(im.module, im.name, declared, call_host_fn(bodies[*row], answer)); !defined)
            return base::fail(
                fmt::format("{}.{} couldn't be linked: {}", im.module, im.name, describe_error(defined.error())));
    }
    return linker;
}

} // namespace kestrin_runtime
