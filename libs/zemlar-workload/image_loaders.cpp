/*
 * Turns the bytes of an app or a service into a pre-instantiated component with its export indexes
 * found. `run_app_image` and `run_service_image` hand `load` two callbacks, one that links a whole
 * component and one that links an image's shell modules. `load` tries the pre-linked cache first,
 * then the component cache, and compiles only when both miss. Successful links go back into the
 * pre-linked cache, which the host shares between bare components and images, so the two need
 * distinct keys.
 */
#include "zemlar-workload/image_loaders.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/prepare.hpp"

#include "base/sha256.hpp"

#include <functional>
#include <string_view>
#include <variant>

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {

// The closing `@` lets any version match while keeping out a longer interface name that merely
// begins the same way.
constexpr std::string_view kAppLoopImport = "obrix:net/app-loop@";

std::unexpected<ExecError> loader_refusal(std::string detail) {
    return std::unexpected(ExecError(ExecError::Kind::UnsupportedWorld, std::move(detail)));
}

// What both loaders share: the engine, the caches and the counters.
template <class Host>
wasm::Result<wasm::canon::Component> compiled(const Host& host, const Digest& key, std::span<const uint8_t> bytes) {
    // The caches and counters are reached through the host's pointers without a check, so a host
    // must have them set before it loads anything.
    return compile_counted(host.engine, *host.component_cache, *host.compile_count, *host.stats, key, bytes);
}

// One load, for either kind: a bare component by its digest, an image by its
// image key, and an image's stored component by the digest its table records.
template <class Host, class Pre>
std::expected<Pre, ExecError>
load(const Host& host, const QvImages& images, std::span<const uint8_t> bytes, ImageKind kind,
     const std::function<std::expected<Pre, ExecError>(const wasm::canon::Component&)>& link,
     const std::function<std::expected<Pre, ExecError>(const ShellModulesPlan&, const QvImage&)>& link_shell) {
    const Digest digest = base::sha256(bytes);
    // Serves both a bare component and one stored in an image. `read` is called only when both
    // caches miss, so a repeated load neither extracts the bytes again nor compiles them.
    auto linked_component = [&](const Digest& key, auto read) -> std::expected<Pre, ExecError> {
        if (auto hit = host.pre_linked->get(key)) return std::move(*hit);
        std::optional<wasm::canon::Component> component = host.component_cache->get(key);
        if (!component) {
            auto raw = read();
            if (!raw) return std::unexpected(std::move(raw).error());
            auto made = compiled(host, key, *raw);
            if (!made) return loader_refusal(chain_text(made.error()));
            component = std::move(*made);
        }
        auto pre = link(*component);
        // Only a successful link is kept; a refused one is tried again on the next load.
        if (pre) host.pre_linked->insert(key, *pre);
        return pre;
    };
    if (!is_qv_image(bytes))
        return linked_component(digest, [&] { return std::expected<std::span<const uint8_t>, ExecError>(bytes); });

    // The image's own key is looked up before parsing, so a repeated start of the same image costs
    // one hash and one lookup and skips the parse and the shell check.
    const Digest key = image_key(digest);
    if (auto hit = host.pre_linked->get(key)) return std::move(*hit);
    auto image = images.parse(bytes);
    if (!image) return loader_refusal(image.error().code + ": " + image.error().sentence);
    // The kind and the memory ceiling are checked before anything is compiled or linked. The plan
    // that comes back also picks the route: a stored component, or a shell with its modules.
    auto plan = (*image)->check_shell(kind, kGuestImageMemoryCeiling);
    if (!plan) return std::unexpected(std::move(plan).error());
    // A placeholder, since the type needs a value; both branches below overwrite it.
    std::expected<Pre, ExecError> pre = std::unexpected(ExecError(ExecError::Kind::UnsupportedWorld, ""));
    if (const auto* stored = std::get_if<ComponentSectionPlan>(&*plan)) {
        // Caches under the component's recorded digest, and the insert at the end adds the image
        // key. An image A that stores component C thus leaves two entries, and C handed over bare
        // later hits the first of them.
        pre = linked_component(stored->digest, [&]() -> std::expected<std::vector<uint8_t>, ExecError> {
            auto raw = stored->read();
            if (!raw) return loader_refusal(raw.error().code + ": " + raw.error().sentence);
            // Refused before compiling, which keeps nesting to a single level.
            if (is_qv_image(*raw)) return loader_refusal("an image may not wrap another image");
            return std::move(*raw);
        });
        // A stored component carries no program piece to place a trap in.
        if (pre) pre->source_module.reset();
    } else {
        pre = link_shell(std::get<ShellModulesPlan>(*plan), **image);
    }
    if (pre) host.pre_linked->insert(key, *pre);
    return pre;
}

// The shell's pieces defined on a copy of `linker`, then the shell pre-instantiated.
std::expected<wasm::canon::InstancePre, ExecError> shell_pre(const wasm::canon::Linker& linker,
                                                             const ShellModulesPlan& plan) {
    // The host's linker is shared by its loads and is const here, so the modules of one image are
    // defined on a copy and cannot meet the names of another image.
    wasm::canon::Linker copy = linker;
    for (const auto& [name, module] : plan.modules)
        if (auto defined = copy.module(name, module); !defined) return loader_refusal(chain_text(defined.error()));
    // Runs after the modules are defined, because the shell's imports may name them.
    auto pre = copy.instantiate_pre(plan.shell);
    if (!pre) return std::unexpected(exec_error_from_link(pre.error()));
    return std::move(*pre);
}

// Finds the module in which a trap can be placed. Without a source map, or without a module named
// `qv-program`, the result is empty and the image still loads.
std::optional<wasm::Module> program_piece(const ShellModulesPlan& plan, const QvImage& image) {
    if (!image.has_source_map()) return std::nullopt;
    for (const auto& [name, module] : plan.modules)
        if (name == "qv-program") return module;
    return std::nullopt;
}

// Looks up the three exports every service needs; the first one missing refuses the load. The
// lookups go through `out.pre`, because `pre` has already been moved from.
std::expected<ServicePre, ExecError> with_service_exports(wasm::canon::InstancePre pre, bool parallel) {
    ServicePre out{.pre = std::move(pre),
                   .boot = {},
                   .handle = {},
                   .tick = {},
                   .parallel = parallel,
                   .source_module = std::nullopt};
    // The first element names the pair type and the braced ones convert to it. Each pointer aims
    // into `out`, so the found index lands in its own field.
    for (auto [name, index] : {std::pair{"boot", &out.boot}, {"handle", &out.handle}, {"tick", &out.tick}}) {
        auto found = find_export(out.pre, "vortel-service", name);
        if (!found) return loader_refusal(chain_text(found.error()));
        *index = *found;
    }
    return out;
}

// Fills only the indexes that belong to the shape: `run` for Loop, `boot` and `frame` for Call.
// The others stay value-initialised, so a caller must check `shape` before using an index.
std::expected<AppPre, ExecError> with_app_exports(wasm::canon::InstancePre pre, AppPre::Shape shape) {
    AppPre out{
        .shape = shape, .pre = std::move(pre), .boot = {}, .frame = {}, .run = {}, .source_module = std::nullopt};
    if (shape == AppPre::Shape::Loop) {
        auto found = find_export(out.pre, "vortel-app-loop", "run");
        if (!found) return std::unexpected(exec_error_from_link(found.error()));
        out.run = *found;
        return out;
    }
    for (auto [name, index] : {std::pair{"boot", &out.boot}, {"frame", &out.frame}}) {
        auto found = find_export(out.pre, "vortel-app", name);
        if (!found) return std::unexpected(exec_error_from_link(found.error()));
        *index = *found;
    }
    return out;
}

std::expected<ServicePre, ExecError> link_service(const ServiceWorldHost& host,
                                                  const wasm::canon::Component& component) {
    // The component's own imports choose the linker, and the same answer is recorded in the
    // result, so `parallel` agrees with the linker used.
    const bool parallel = imports_workers(component);
    // Checked ahead of linking, so the guest's author gets this sentence and not a link error.
    if (parallel && !component.info().find_export("run-worker"))
        return loader_refusal("the service imports workers but exports no `run-worker`");
    auto pre = (parallel ? host.service_par_linker : host.service_linker).instantiate_pre(component);
    if (!pre) return std::unexpected(exec_error_from_link(pre.error()));
    return with_service_exports(std::move(*pre), parallel);
}

} // namespace

bool imports_workers(const wasm::canon::Component& component) {
    for (const auto& i : component.info().imports)
        if (i.name == "obrix:net/workers" || i.name.starts_with("obrix:net/workers@")) return true;
    return false;
}

ExecError exec_error_from_link(const wasm::Error& error) {
    return ExecError(ExecError::Kind::UnsupportedWorld, explain_link_error(chain_text(error)));
}

std::expected<AppPre, ExecError> prelink_app_component(const AppWorldHost& loader,
                                                       const wasm::canon::Component& component) {
    // Call is the default; a single matching import is enough to turn the app into a Loop, which
    // changes both the linker and the exports looked for.
    AppPre::Shape shape = AppPre::Shape::Call;
    for (const auto& i : component.info().imports)
        if (i.name.starts_with(kAppLoopImport)) shape = AppPre::Shape::Loop;
    const auto& linker = shape == AppPre::Shape::Loop ? loader.app_loop_linker : loader.app_linker;
    auto pre = linker.instantiate_pre(component);
    if (!pre) return std::unexpected(exec_error_from_link(pre.error()));
    return with_app_exports(std::move(*pre), shape);
}

std::expected<AppPre, ExecError> run_app_image(const AppWorldHost& loader, const QvImages& images,
                                               std::span<const uint8_t> bytes) {
    // The template arguments are spelled out because a lambda does not let them be deduced through
    // `std::function`.
    return load<AppWorldHost, AppPre>(
        loader, images, bytes, ImageKind::App,
        [&](const wasm::canon::Component& c) { return prelink_app_component(loader, c); },
        [&](const ShellModulesPlan& plan, const QvImage& image) -> std::expected<AppPre, ExecError> {
            // A shell image states its world, so the shape comes from that name and not from a
            // scan of imports as for a component. Any other name is linked as Call.
            const bool loop = image.world() == "vortel-app-loop";
            auto pre = shell_pre(loop ? loader.app_loop_linker : loader.app_linker, plan);
            if (!pre) return std::unexpected(std::move(pre).error());
            auto out = with_app_exports(std::move(*pre), loop ? AppPre::Shape::Loop : AppPre::Shape::Call);
            // Set before `load` caches the result, so later hits carry the program piece as well.
            if (out) out->source_module = program_piece(plan, image);
            return out;
        });
}

std::expected<ServicePre, ExecError> run_service_image(const ServiceWorldHost& loader, const QvImages& images,
                                                       std::span<const uint8_t> bytes) {
    return load<ServiceWorldHost, ServicePre>(
        loader, images, bytes, ImageKind::Service,
        [&](const wasm::canon::Component& c) { return link_service(loader, c); },
        [&](const ShellModulesPlan& plan, const QvImage& image) -> std::expected<ServicePre, ExecError> {
            // A service shell is linked with the plain service linker and marked not parallel; the
            // choice by imports applies to whole components only.
            auto pre = shell_pre(loader.service_linker, plan);
            if (!pre) return std::unexpected(std::move(pre).error());
            auto out = with_service_exports(std::move(*pre), false);
            if (out) out->source_module = program_piece(plan, image);
            return out;
        });
}

} // namespace zemlar_workload
