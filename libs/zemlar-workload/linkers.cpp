#include "zemlar-workload/linkers.hpp"

#include "zemlar-workload/app_thread.hpp"
#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/host_bodies.hpp"
#include "zemlar-workload/image_loaders.hpp"
#include "zemlar-workload/model/gpu.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/prepare.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/run_state.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets/program_bodies.hpp"
#include "zemlar-workload/sockets/host.hpp"
#include "zemlar-workload/surfaces/host.hpp"
#include "zemlar-workload/trace/host.hpp"
#include "zemlar-workload/workers.hpp"

#include "base/error.hpp"
#include "obrixnet-wire/refusal.hpp"
#include "vortel-qv/shell_host.hpp"
#include "wasm/wasi/link.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace zemlar_workload {

namespace canon = wasm::canon;
using canon::Linker;
using canon::Type;
using canon::TypeKind;
using canon::Val;

namespace {

// What a host function answers until the body of its interface is there.
struct NotHere {
    // The bare interface name, without the `obrix:net/` prefix, compared exactly.
    std::string_view iface;
    // A code, a colon and a sentence. A string error carries it whole; a refusal record gets it
    // through `Refusal::from_message`.
    std::string_view refusal;
};
constexpr NotHere kNotHere[] = {
    {"fabric", "fabric_unreachable: this run has no fabric on obrixnet"},
    {"mail", "mail_unreachable: this run has no mailbox on obrixnet"},
    {"mailbox", "mail_unreachable: this run has no mailbox on obrixnet"},
    {"infer", "infer_unavailable: this device holds no model"},
    {"model", "model_unavailable: this computer lends no models to machines"},
    {"exec", "exec_unreachable: this run cannot start programs"},
    {"exec-local", "exec_unreachable: this run cannot start programs"},
    {"app", "exec_unreachable: this run cannot start apps"},
    {"svc", "exec_unreachable: this run cannot start services"},
    {"workers", "exec_unreachable: this run has no worker threads"},
    {"program-fs", "fs_io: this run has no file system"},
    {"program-io", "fs_io: this run has no file system"},
    {"grant", "owner_none: this run holds no grant"},
    {"secrets", "secret_unavailable: this computer keeps no secrets for programs"},
    {"secret-keeper", "secret_unavailable: this computer keeps no secrets for programs"},
    {"keeper", "keeper_unreachable: this run reaches no keeper"},
    {"vault", "vault_unreachable: this run reaches no vault"},
    {"bus", "bus_no_route: this run has no bus on obrixnet"},
    {"topics", "bus_no_route: this run publishes to no topics"},
    {"surfaces", "owner_none: this machine is not signed in to anyone's apps"},
};

// The view returned points at a string literal, so closures may keep it for as long as they live.
std::string_view not_here(std::string_view iface) {
    for (const auto& n : kNotHere)
        if (n.iface == iface) return n.refusal;
    return "exec_unreachable: this host function is not available on this run";
}

// The plainest value of a type: zero, empty, none, the first case. A handle
// is the host's handle 0, on which every later call refuses again.
Val zero(const Type& t) {
    // Recurses through records, tuples, variant payloads and ok payloads, so the value has the
    // full shape the type declares. A record of a u32 and an option gives {0, none}.
    switch (t.kind()) {
    case TypeKind::Bool:
        return Val::bool_(false);
    case TypeKind::S8:
        return Val::s8(0);
    case TypeKind::U8:
        return Val::u8(0);
    case TypeKind::S16:
        return Val::s16(0);
    case TypeKind::U16:
        return Val::u16(0);
    case TypeKind::S32:
        return Val::s32(0);
    case TypeKind::U32:
        return Val::u32(0);
    case TypeKind::S64:
        return Val::s64(0);
    case TypeKind::U64:
        return Val::u64(0);
    case TypeKind::F32:
        return Val::f32(0);
    case TypeKind::F64:
        return Val::f64(0);
    case TypeKind::Char:
        // A space, not the zero code point, stands for the plainest character.
        return Val::char_(U' ');
    case TypeKind::String:
        return Val::string({});
    case TypeKind::List:
        return Val::list({});
    case TypeKind::Record:
    case TypeKind::Tuple: {
        // One value per field in declared order, since the parts are matched to the fields by
        // position and carry no names.
        std::vector<Val> parts;
        for (const auto& f : t.fields())
            parts.push_back(zero(Type(f.type)));
        return t.kind() == TypeKind::Record ? Val::record(std::move(parts)) : Val::tuple(std::move(parts));
    }
    case TypeKind::Variant: {
        // Case 0 is the first declared case, so the variant must have at least one. Its payload is
        // filled in when the case declares one.
        const auto& c = t.fields().front();
        return c.type ? Val::variant(0, zero(Type(c.type))) : Val::variant(0);
    }
    case TypeKind::Enum:
        return Val::enum_(0);
    case TypeKind::Option:
        return Val::none();
    case TypeKind::Result:
        // Reached for a result nested inside another type, which counts as success here. A result
        // that is a function's whole answer is caught earlier by `stand_in_answer` and becomes an
        // error.
        return t.a() ? Val::ok(zero(*t.a())) : Val::ok();
    case TypeKind::Flags:
        return Val::flags(0);
    case TypeKind::Own:
        // The resource type has to come along with the 0, because a handle value is tied to the
        // resource it names.
        return Val::own(t.resource(), 0);
    case TypeKind::Borrow:
        return Val::borrow(t.resource(), 0);
    }
    // The cases above all return, so this is reached just for a kind the switch does not list.
    return Val{};
}

// Recognises the record by its three field names in order and does not look at their types.
// `stand_in_answer` then fills them as enum, string, string, so a record with these names must
// have those types.
bool is_refusal_record(const Type& t) {
    if (t.kind() != TypeKind::Record || t.fields().size() != 3) return false;
    return t.fields()[0].name == "kind" && t.fields()[1].name == "code" && t.fields()[2].name == "message";
}

// A function with an error channel refuses; one without answers its plainest value.
Val stand_in_answer(const Type& t, std::string_view refusal_text) {
    // No error channel means the refusal text has nowhere to go: a function returning a list
    // answers an empty list, and the guest sees no failure.
    if (t.kind() != TypeKind::Result) return zero(t);
    std::optional<Type> e = t.b();
    // The result declares an error without a payload, so the guest learns that the call failed but
    // not why.
    if (!e) return Val::err();
    if (e->kind() == TypeKind::String) return Val::err(Val::string(std::string(refusal_text)));
    if (is_refusal_record(*e)) {
        obrixnet::Refusal r = obrixnet::Refusal::from_message(refusal_text);
        // The kind crosses as a case index, so the order of `Refusal::Kind` must match the case
        // order of the guest's enum. Adding or moving a kind on one side alone would change what
        // guests read.
        return Val::err(Val::record({Val::enum_(uint32_t(r.kind)), Val::string(r.code), Val::string(r.message)}));
    }
    // An error of another shape still reports failure, with the plainest value of that type and
    // without the text.
    return Val::err(zero(*e));
}

// Binds `iface` with stand-in bodies: later work replaces them with the real ones.
wasm::Result<void> bind_stand_in(Linker& linker, std::string_view iface) {
    std::string_view refusal = not_here(iface);
    // `make` captures `iface` as a view and serves while binding runs. The function it returns
    // captures just `answer`, by value, so it does not depend on the caller's string.
    auto make = [iface, refusal](std::string_view fname, const canon::FuncType& type) -> canon::HostFn {
        // Worked out once from the declared result type, then copied out on each call. It stays
        // empty for a function that declares no result.
        std::optional<Val> answer;
        if (iface == "host-info" && fname == "version")
            answer = Val::string(std::string(executor_version));
        else if (type.result)
            answer = stand_in_answer(*type.result, refusal);
        return [answer](canon::CallContext&, std::span<Val>, std::span<Val> results) -> wasm::Result<void> {
            // A refusal is an ordinary result value, so the host call itself succeeds and the
            // guest goes on running. With no result declared, the call does nothing and succeeds.
            if (answer && !results.empty()) results[0] = *answer;
            return {};
        };
    };
    auto bound = bind_generated(linker, iface, make);
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

// Success passes through unchanged; a failure keeps its own error and gains `context`, so nested
// steps build up a readable trail.
wasm::Result<void> with_context(wasm::Result<void> r, std::string context) {
    if (!r) return std::unexpected(std::move(r).error().context(std::move(context)));
    return {};
}

// The guest's own bodies where they are built, stand-ins elsewhere.
wasm::Result<void> bind_guest_or_stand_in(Linker& linker, std::string_view iface) {
    if (iface == "program-io") return bind_program_io(linker);
    if (iface == "wall-clock") return bind_program_wall_clock(linker);
    if (iface == "clock") return bind_program_clock(linker);
    if (iface == "logging") return bind_program_logging(linker);
    if (iface == "program-fs") return bind_program_fs(linker);
    if (iface == "secrets") return bind_program_secrets(linker);
    if (iface == "keeper") return bind_program_keeper(linker);
    if (iface == "vault") return bind_program_vault(linker);
    if (iface == "workers") return bind_workers(linker);
    if (iface == "trace") return bind_trace(linker);
    if (iface == "surfaces") return bind_program_surfaces(linker);
    // One binder serves both names and is told which of them to bind.
    if (iface == "gpu" || iface == "gpu-lease") return model::bind_gpu(linker, iface);
    return bind_stand_in(linker, iface);
}

// Stops at the first failure and leaves the earlier interfaces bound, so the caller must drop the
// linker. All names share one context; callers that want the failing interface named pass a single
// name per call.
wasm::Result<void> bind_all(Linker& linker, std::initializer_list<std::string_view> ifaces, std::string context) {
    for (std::string_view i : ifaces)
        if (auto ok = bind_guest_or_stand_in(linker, i); !ok) return with_context(std::move(ok), context);
    return {};
}

// A job world's interfaces: the run host's bodies where they are built, stand-ins elsewhere.
wasm::Result<void> bind_job(Linker& linker, std::initializer_list<std::string_view> ifaces, std::string context) {
    for (std::string_view i : ifaces) {
        auto ok = has_run_host_bodies(i) ? bind_run_host_bodies(linker, i) : bind_stand_in(linker, i);
        if (!ok) return with_context(std::move(ok), context);
    }
    return {};
}

// The linker is built before any run exists, so WASI calls find their context through the store at
// call time. `State` needs a `wasi` member, and a store without that state yields null.
template <class State> wasm::wasi::WasiAccessor wasi_of() {
    return [](wasm::Store& store) -> wasm::wasi::WasiCtx* {
        State* s = store.data<State>();
        return s ? &s->wasi : nullptr;
    };
}

// A linker whose WASI base set is registered for the run state `State`.
template <class State>
wasm::Result<Linker> with_wasi(const wasm::Engine& engine, std::string_view world, std::string context,
                               const LinkerSeam& seam) {
    Linker linker(engine);
    if (auto ok = with_context(wasm::wasi::add_base_to_linker(linker, wasi_of<State>()), std::move(context)); !ok)
        return std::unexpected(std::move(ok).error());
    // Comes before any `obrix:net` interface is bound, so a definition placed here can collide
    // with a later step. The test is needed because calling an empty `std::function` throws.
    if (seam) seam(world, linker);
    return linker;
}

// The side worlds every program-family linker offers; the `accelerated`
// rows only where `gpu` belongs.
wasm::Result<void> side_worlds(Linker& linker, bool accelerated) {
    // None of these names may also stand in a world's own list, or the same interface would be
    // bound twice in one linker.
    std::initializer_list<std::string_view> rows = {"host-info", "trace",    "refusals", "secrets",  "keeper",
                                                    "vault",     "surfaces", "gpu",      "gpu-lease"};
    for (std::string_view row : rows) {
        if (!accelerated && (row == "gpu" || row == "gpu-lease")) continue;
        // Bound one row at a time so that the context names the row that failed.
        TALLOWIN_TRY(bind_all(linker, {row}, fmt::format("link obrix:net/{} (program worlds)", row)));
    }
    return {};
}

wasm::Result<void> run_sockets_set(Linker& linker, std::string_view world) {
    // Runs at call time against the store of the calling run, which keeps socket state apart
    // between runs that share this linker.
    sockets::SocketsAccessor run_sockets = [](wasm::Store& store) -> std::shared_ptr<sockets::SocketsHost> {
        GuestState* s = store.data<GuestState>();
        if (!s) return nullptr;
        // Made on first use and kept in the guest state, so later socket calls of the run reach
        // the same host and a run that never opens a socket does not pay for one.
        if (!s->sockets) s->sockets = std::make_shared<sockets::SocketsHost>();
        return s->sockets;
    };
    return with_context(sockets::add_to_linker(linker, wasi_of<GuestState>(), std::move(run_sockets)),
                        fmt::format("link wasi:sockets ({} world)", world));
}

// A program-family linker: WASI, the world's own interfaces under one
// context, the side worlds, then the sockets set.
wasm::Result<Linker> family_linker(const wasm::Engine& engine, std::string_view world, std::string_view label,
                                   std::initializer_list<std::string_view> own, bool accelerated,
                                   const LinkerSeam& seam) {
    // `world` is what the seam is told, `label` what error texts say: `vortel-program` and
    // `program` for the same linker.
    auto linker = with_wasi<GuestState>(engine, world, fmt::format("link WASI imports ({} world)", label), seam);
    if (!linker) return linker;
    TALLOWIN_TRY(bind_all(*linker, own, fmt::format("link obrix:net {} imports", label)));
    TALLOWIN_TRY(side_worlds(*linker, accelerated));
    TALLOWIN_TRY(run_sockets_set(*linker, label));
    return linker;
}

} // namespace

wasm::Result<Linker> link_workload_world(const wasm::Engine& engine, const LinkerSeam& seam) {
    auto linker = with_wasi<RunHost>(engine, "workload", "link WASI imports", seam);
    if (!linker) return linker;
    // Both names share one context, so a failure in either reads "link obrix:net imports" around
    // the inner error.
    TALLOWIN_TRY(bind_job(*linker, {"logging", "clock"}, "link obrix:net imports"));
    return linker;
}

wasm::Result<Linker> link_hosted_service_world(const wasm::Engine& engine, const LinkerSeam& seam) {
    auto linker = with_wasi<RunHost>(engine, "service", "link WASI imports (service world)", seam);
    if (!linker) return linker;
    // These names share one context, while the side interfaces below are bound singly: a failure
    // in `kv` reads "link obrix:net service imports", one in `grant` names `obrix:net/grant`.
    TALLOWIN_TRY(bind_job(*linker, {"logging", "clock", "kv", "http", "fabric", "mail", "wall-clock", "usage"},
                          "link obrix:net service imports"));
    for (std::string_view side : {"host-info", "refusals", "kv-typed", "grant"})
        TALLOWIN_TRY(bind_job(*linker, {side}, fmt::format("link obrix:net/{} (service world)", side)));
    return linker;
}

wasm::Result<Linker> link_inference_world(const wasm::Engine& engine, const LinkerSeam& seam) {
    auto linker = with_wasi<RunHost>(engine, "inference-workload", "link WASI imports (inference world)", seam);
    if (!linker) return linker;
    // If the run host has no body for `infer`, the job still links and its calls are refused with
    // `infer_unavailable`.
    TALLOWIN_TRY(bind_job(*linker, {"logging", "clock", "infer"}, "link obrix:net infer imports"));
    return linker;
}

wasm::Result<Linker> link_training_world(const wasm::Engine& engine, const LinkerSeam& seam) {
    auto linker = with_wasi<RunHost>(engine, "train-workload", "link WASI imports (training world)", seam);
    if (!linker) return linker;
    TALLOWIN_TRY(bind_job(*linker, {"logging", "clock", "train"}, "link obrix:net train imports"));
    return linker;
}

wasm::Result<Linker> link_machine_world(const wasm::Engine& engine, const LinkerSeam& seam) {
    auto linker = with_wasi<RunHost>(engine, "machine", "link WASI imports (machine world)", seam);
    if (!linker) return linker;
    // Bound singly so that the context names the interface at fault in this long list.
    for (std::string_view i : {"logging",       "clock", "kv",       "http",       "fabric", "mail",       "wall-clock",
                               "usage",         "infer", "refusals", "console",    "exec",   "app-frames", "app",
                               "svc",           "model", "grant",    "exec-local", "egress", "mailbox",    "trace-host",
                               "secret-keeper", "bus",   "surfaces", "topics"})
        TALLOWIN_TRY(bind_job(*linker, {i}, fmt::format("link obrix:net/{} (machine world)", i)));
    return linker;
}

wasm::Result<std::shared_ptr<ProgramWorldHost>> link_program_worlds(const WorldShare& share, size_t pre_entries,
                                                                    ShellLimits shell, const LinkerSeam& seam) {
    // The two program worlds differ in two ways: this one offers the gpu rows and no `workers`,
    // the `-par` one offers `workers` and no gpu rows.
    auto program = family_linker(share.engine, "vortel-program", "program",
                                 {"logging", "clock", "wall-clock", "program-io", "program-fs"}, true, seam);
    if (!program) return std::unexpected(std::move(program).error());
    auto par = family_linker(share.engine, "vortel-program-par", "program-par",
                             {"logging", "clock", "wall-clock", "program-io", "program-fs", "workers"}, false, seam);
    if (!par) return std::unexpected(std::move(par).error());
    // The list of prepared programs keeps room for at least one entry: `pre_entries` of 0 becomes
    // 1.
    size_t capacity = std::max<size_t>(pre_entries, 1);
    // Designated initializers must follow the order in which the struct declares its fields. What
    // comes from `share` is held in common with the other world hosts, while the QV shell and the
    // list of prepared programs are new on each call.
    return std::make_shared<ProgramWorldHost>(ProgramWorldHost{
        .program_linker = std::move(*program),
        .program_par_linker = std::move(*par),
        .engine = share.engine,
        .component_cache = share.component_cache,
        .compile_count = share.compile_count,
        .worker_limits = share.worker_limits,
        .qv_shell = std::make_shared<QvShellHost>(QvShellHost{
            share.engine, shell,
            std::make_shared<qv::ShellHost>(share.engine, qv::ShellCapacities{shell.a, shell.b, shell.c},
                                            explain_link_error)}),
        .stats = share.stats,
        .host_share = share.host_share,
        .pre_linked = std::make_shared<ProgramPres>(capacity),
        .pre_linked_capacity = capacity,
        .pool_slots = share.pool_slots,
    });
}

// Does the steps of `family_linker` by hand, with a context per interface, then adds the
// `app-loop` instance that the plain app world lacks.
wasm::Result<Linker> link_app_loop_world(const wasm::Engine& engine, const LinkerSeam& seam) {
    auto linker = with_wasi<GuestState>(engine, "vortel-app-loop", "link WASI imports (app-loop world)", seam);
    if (!linker) return linker;
    for (std::string_view i : {"logging", "clock", "wall-clock", "program-io", "program-fs", "app-frames"})
        TALLOWIN_TRY(bind_all(*linker, {i}, fmt::format("link obrix:net/{} (app-loop world)", i)));
    TALLOWIN_TRY(side_worlds(*linker, true));
    TALLOWIN_TRY(run_sockets_set(*linker, "app-loop"));

    // `present` is the one function bound by hand: the app loop's host body
    // answers it, not a table generated from the text.
    auto inst = linker->instance(full_name("app-loop"));
    if (!inst) return std::unexpected(std::move(inst).error().context("define obrix:net/app-loop"));
    const ObrixNet& pkg = obrix_net();
    const auto& iface = pkg.resolve.interfaces[*pkg.interface("app-loop")];
    auto present = std::find_if(iface.functions.begin(), iface.functions.end(),
                                [](const auto& f) { return f.component_name() == "present"; });
    if (present == iface.functions.end()) return wasm::err("the package declares no `present` in obrix:net/app-loop");
    // The signature comes from the package's own text, so a change there reaches this binding
    // without a second copy of the type to keep in step.
    auto type = canon::func_type_of(pkg.resolve.types, present->type, {});
    if (!type) return std::unexpected(std::move(type).error().context("link obrix:net/app-loop.present"));
    TALLOWIN_TRY(with_context(
        inst->func("present", std::move(*type),
                   [](canon::CallContext& cx, std::span<Val> params, std::span<Val> results) -> wasm::Result<void> {
                       // Takes one parameter and fills one result, so the declaration in the
                       // package must keep that shape. A failure leaves as the host call's error,
                       // not as a value the guest can inspect.
                       auto tick = app_loop::present(cx.store(), params[0]);
                       if (!tick) return std::unexpected(std::move(tick).error());
                       results[0] = std::move(*tick);
                       return {};
                   }),
        "link obrix:net/app-loop.present"));
    return linker;
}

wasm::Result<std::shared_ptr<AppWorldHost>> link_app_world(const WorldShare& share, size_t pre_entries,
                                                           std::shared_ptr<QvShellHost> qv_shell,
                                                           const LinkerSeam& seam) {
    auto app = family_linker(share.engine, "vortel-app", "app",
                             {"logging", "clock", "wall-clock", "program-io", "program-fs", "app-frames"}, true, seam);
    if (!app) return std::unexpected(std::move(app).error());
    auto loop = link_app_loop_world(share.engine, seam);
    if (!loop) return std::unexpected(std::move(loop).error());
    size_t capacity = std::max<size_t>(pre_entries, 1);
    // Both app counters start at zero for this host. The QV shell is handed in by the caller, so
    // it can be the one the program worlds use. There are no worker limits to carry, since neither
    // linker binds `workers`.
    return std::make_shared<AppWorldHost>(AppWorldHost{
        .app_linker = std::move(*app),
        .app_loop_linker = std::move(*loop),
        .engine = share.engine,
        .component_cache = share.component_cache,
        .compile_count = share.compile_count,
        .app_counter = std::make_shared<std::atomic<uint64_t>>(0),
        .qv_shell = std::move(qv_shell),
        .apps_running = std::make_shared<std::atomic<uint64_t>>(0),
        .host_share = share.host_share,
        .pre_linked = std::make_shared<AppPres>(capacity),
        .pre_linked_capacity = capacity,
        .pool_slots = share.pool_slots,
        .stats = share.stats,
    });
}

wasm::Result<std::shared_ptr<ServiceWorldHost>> link_service_worlds(const WorldShare& share, size_t pre_entries,
                                                                    std::shared_ptr<QvShellHost> qv_shell,
                                                                    const LinkerSeam& seam) {
    // As with programs, the plain world has the gpu rows and the `-par` world has `workers`
    // instead; both also list `http`.
    auto service = family_linker(share.engine, "vortel-service", "vortel-service",
                                 {"logging", "clock", "wall-clock", "program-io", "program-fs", "http"}, true, seam);
    if (!service) return std::unexpected(std::move(service).error());
    auto par =
        family_linker(share.engine, "vortel-service-par", "vortel-service-par",
                      {"logging", "clock", "wall-clock", "program-io", "program-fs", "http", "workers"}, false, seam);
    if (!par) return std::unexpected(std::move(par).error());
    size_t capacity = std::max<size_t>(pre_entries, 1);
    // The field order follows `ServiceWorldHost`, where `worker_limits` comes before
    // `compile_count`, the reverse of the program host.
    return std::make_shared<ServiceWorldHost>(ServiceWorldHost{
        .service_linker = std::move(*service),
        .service_par_linker = std::move(*par),
        .engine = share.engine,
        .component_cache = share.component_cache,
        .worker_limits = share.worker_limits,
        .compile_count = share.compile_count,
        .service_counter = std::make_shared<std::atomic<uint64_t>>(0),
        .qv_shell = std::move(qv_shell),
        .host_share = share.host_share,
        .pre_linked = std::make_shared<ServicePres>(capacity),
        .pre_linked_capacity = capacity,
        .pool_slots = share.pool_slots,
        .stats = share.stats,
    });
}

std::string explain_link_error(std::string_view text) {
    // Both this phrase and the mark below must be present. They are matched against the engine's
    // wording, so if that wording changes, errors pass through unexplained.
    if (text.find("was not found in the linker") == std::string_view::npos) return std::string(text);
    constexpr std::string_view mark = "imports instance `";
    size_t at = text.find(mark);
    if (at == std::string_view::npos) return std::string(text);
    // The name lies between the mark's closing backtick and the next one: "imports instance
    // `obrix:net/bus`" gives `obrix:net/bus`. Without a second backtick the text is returned
    // untouched.
    size_t start = at + mark.size();
    size_t end = text.find('`', start);
    if (end == std::string_view::npos) return std::string(text);
    return fmt::format(
        "executor_too_old: this machine's system needs a newer version of the computer's app \u2014 it asks "
        "for `{}`, which this executor ({}) does not have. Update the app on this computer and the machine "
        "will come up. ({})",
        text.substr(start, end - start), executor_version, text);
}

PoolLimits PoolLimits::for_instances(uint32_t instances) {
    uint32_t z = std::max<uint32_t>(instances, 1);
    // Multiplies in 64 bits and then clamps, so a large count cannot wrap to a small limit:
    // 600,000,000 times 8 is 4,800,000,000 and becomes 4,294,967,295.
    auto times = [z](uint64_t k) { return uint32_t(std::min<uint64_t>(uint64_t(z) * k, UINT32_MAX)); };
    // Fields not set below keep their defaults. Three instances give 24 core instances, 12
    // memories, 12 tables, 12 GC heaps and 3 stacks; the factors 8 and 4 equal the default
    // per-component limits.
    PoolLimits p;
    p.component_instances = z;
    p.core_instances = times(8);
    p.memories = times(4);
    p.tables = times(4);
    p.stacks = z;
    p.gc_heaps = times(4);
    return p;
}

std::shared_ptr<WorkerLimits> WorkerLimits::make(size_t per_call, size_t threads, size_t hardware,
                                                 std::shared_ptr<PoolSlots> pool_slots) {
    // An unknown count of 0 becomes 1, which would otherwise clamp both limits to zero workers.
    size_t hw = std::max<size_t>(hardware, 1);
    auto w = std::make_shared<WorkerLimits>();
    // Asking for 16 per call and 64 in all on 8 hardware threads gives 8 and 8. There is no lower
    // bound, so a requested 0 stays 0.
    w->per_call = std::min(per_call, hw);
    w->threads = std::min(threads, hw);
    w->pool_slots = std::move(pool_slots);
    // `run_slots` is still null here; whoever has run slots to share must set it afterwards.
    return w;
}

} // namespace zemlar_workload
