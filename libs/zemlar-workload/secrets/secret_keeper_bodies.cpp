#include "zemlar-workload/secrets/secret_keeper_bodies.hpp"

#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets/secret_keeper.hpp"
#include "zemlar-workload/secrets/store.hpp"
#include "zemlar-workload/shared_bodies.hpp"

namespace zemlar_workload {

namespace {

using Params = std::span<Val>;

// The store calls' view of the run host; `fallback` keeps a store for a run
// that has no machine, which keeps no secrets.
SecretKeeperHost secret_keeper_host(RunHost& run, std::shared_ptr<SecretStore>& fallback) {
    MachineParts* parts = run.machine.get();
    SecretKeeperHost host;
    host.in_look = run.in_look;
    if (parts && parts->secrets) {
        host.store = parts->secrets.get();
    } else {
        fallback = no_secrets();
        host.store = fallback.get();
    }
    if (parts && parts->exec) {
        host.claims = parts->exec->source.get();
        if (const auto& local = parts->exec->local; local && local->disk)
            host.read_file = [local](std::string_view path) -> std::expected<std::vector<uint8_t>, std::string> {
                auto opener = local->disk();
                if (!opener) return std::unexpected(std::string("the machine's disk cannot be opened"));
                return exec_local::read_image(*opener, nullptr, std::nullopt, "/", path);
            };
    }
    host.note = [&run](std::string_view kind, const ProgramKey& program, std::string_view name) {
        trace::secret_change(run, kind, program, name);
    };
    return host;
}

Val secret_refused(const SecretError& error) { return Val::err(refusal_val(from_secrets_error(error))); }

} // namespace

void add_secret_store_bodies(BodyTable<RunHost>& t) {
    t.functions["list"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::shared_ptr<SecretStore> keep;
        auto r = secret_keeper::list(secret_keeper_host(run, keep), p[0].as_string());
        if (!r) {
            out[0] = secret_refused(r.error());
            return {};
        }
        std::vector<Val> items;
        for (auto& k : *r)
            items.push_back(Val::record(
                {Val::string(std::move(k.name)), Val::u64(k.set_unix_ms), Val::string(std::move(k.set_from))}));
        out[0] = Val::ok(Val::list(std::move(items)));
        return {};
    };
    t.functions["set"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::shared_ptr<SecretStore> keep;
        auto r = secret_keeper::set(secret_keeper_host(run, keep), p[0].as_string(), p[1].as_string(),
                                    take_guest_value(p[2]));
        out[0] = r ? Val::ok() : secret_refused(r.error());
        return {};
    };
    t.functions["delete"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::shared_ptr<SecretStore> keep;
        auto r = secret_keeper::remove(secret_keeper_host(run, keep), p[0].as_string(), p[1].as_string());
        out[0] = r ? Val::ok() : secret_refused(r.error());
        return {};
    };
    t.functions["programs"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::shared_ptr<SecretStore> keep;
        auto r = secret_keeper::programs(secret_keeper_host(run, keep));
        out[0] = r ? Val::ok(string_list(std::move(*r))) : secret_refused(r.error());
        return {};
    };
    t.functions["forget"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::shared_ptr<SecretStore> keep;
        auto r = secret_keeper::forget(secret_keeper_host(run, keep), p[0].as_string());
        out[0] = r ? Val::ok(Val::u32(*r)) : secret_refused(r.error());
        return {};
    };
    t.functions["store"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::shared_ptr<SecretStore> keep;
        SecretStoreInfo info = secret_keeper::store(secret_keeper_host(run, keep));
        out[0] = Val::record({Val::string(std::move(info.description)), Val::bool_(info.console_through_hub),
                              Val::bool_(info.available)});
        return {};
    };
}

} // namespace zemlar_workload
