/*
 * Binds the guest's calls by name to the host functions that run programs, from the machine's disk
 * or by digest. Each body reads its arguments by position from p, calls the host function and
 * writes its single answer to out[0]. A refusal is written there as an error value while the body
 * itself returns success, so the guest receives a sentence it can handle.
 */
#include "zemlar-workload/exec_local_bodies.hpp"

#include "zemlar-workload/exec.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/run_host.hpp"

namespace zemlar_workload {

namespace {

using Params = std::span<Val>;

// The fields go by position: status, standard output, standard error.
Val outcome_val(Outcome o) {
    return Val::record(
        {Val::u8(o.status), Val::bytes(std::move(o.stdout_bytes)), Val::bytes(std::move(o.stderr_bytes))});
}

} // namespace

std::vector<std::string> string_list_of(const Val& list) {
    std::vector<std::string> out;
    for (const Val& v : list.items())
        out.push_back(v.as_string());
    return out;
}

// Keeps order and repeated names. owner_scope_from_env depends on that: it refuses a doubled
// entry, which a map would have merged unseen.
EnvList env_list_of(const Val& list) {
    EnvList out;
    for (const Val& pair : list.items())
        out.emplace_back(pair.parts()[0].as_string(), pair.parts()[1].as_string());
    return out;
}

BodyTable<RunHost> exec_local_bodies() {
    BodyTable<RunHost> t;
    t.functions["run"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        // Storage for list_bytes, declared here so that it lasts until the bytes are copied into
        // args.
        std::vector<uint8_t> room;
        const auto input = list_bytes(p[3], room);
        LocalRunArgs args{.path = p[0].as_string(),
                          .argv = string_list_of(p[1]),
                          .env = env_list_of(p[2]),
                          .stdin_bytes = {input.begin(), input.end()},
                          .cwd = p[4].as_string()};
        auto answer = exec_local::run(run, std::move(args));
        out[0] = answer ? Val::ok(outcome_val(std::move(*answer))) : Val::err(Val::string(std::move(answer).error()));
        return {};
    };
    // Apps open from a machine's disk through their own host; services are
    // opened by the service host (service_local.hpp).
    t.functions["open-app"] = [](RunHost&, Params, Params out) -> wasm::Result<void> {
        out[0] = Val::err(Val::string("exec_unreachable: this run cannot start apps"));
        return {};
    };
    t.functions["last-failure"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        // Asking takes the failure away, so the next call answers none.
        auto failure = exec_local::last_failure(run);
        out[0] = failure ? Val::some(outcome_val(std::move(*failure))) : Val::none();
        return {};
    };
    t.functions["last-denials"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::vector<Val> items;
        // The strings are moved out of the list, which last_denials has already detached from the
        // machine.
        for (auto& [path, kind] : exec_local::last_denials(run))
            items.push_back(Val::tuple({Val::string(std::move(path)), Val::string(std::move(kind))}));
        out[0] = Val::list(std::move(items));
        return {};
    };
    return t;
}

BodyTable<RunHost> exec_bodies() {
    BodyTable<RunHost> t;
    t.functions["run"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        // Two separate buffers, because signature and input are both still in use when args is
        // built.
        std::vector<uint8_t> signature_room, input_room;
        const auto signature = list_bytes(p[2], signature_room);
        const auto input = list_bytes(p[5], input_room);
        DigestRunArgs args{.digest = p[0].as_string(),
                           .kid = p[1].as_string(),
                           .signature = {signature.begin(), signature.end()},
                           .argv = string_list_of(p[3]),
                           .env = env_list_of(p[4]),
                           .stdin_bytes = {input.begin(), input.end()},
                           .cwd = p[6].as_string()};
        // Takes args by move; the signature and kid reach the host as the guest gave them, with no
        // check here.
        auto answer = exec::run(run, std::move(args));
        out[0] = answer ? Val::ok(outcome_val(std::move(*answer))) : Val::err(Val::string(std::move(answer).error()));
        return {};
    };
    return t;
}

} // namespace zemlar_workload
