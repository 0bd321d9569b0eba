#include "zemlar-workload/bindings.hpp"

#include "zemlar-workload/package.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

namespace comp = wasm::component;
namespace wit = wasm::component::wit;

wasm::Error no_run_state() {
    return wasm::Error("the store holds no run state of the kind this host function serves");
}

namespace {

// Why `bodies` does not match what the text declares, or empty.
std::string table_mismatch(const std::string& iface, const Declared& d, const StoreBodies& bodies) {
    for (const auto& f : d.functions)
        if (!bodies.functions.contains(f))
            return fmt::format("The host bodies of `{}` lack `{}`, which the package declares.", iface, f);
    for (const auto& r : d.resources)
        if (!bodies.drops.contains(r))
            return fmt::format("The host bodies of `{}` lack the drop of the resource `{}`, which the package declares.",
                               iface, r);
    for (const auto& [name, fn] : bodies.functions)
        if (std::find(d.functions.begin(), d.functions.end(), name) == d.functions.end())
            return fmt::format("The host bodies of `{}` name `{}`, which the package does not declare.", iface, name);
    for (const auto& [name, fn] : bodies.drops)
        if (std::find(d.resources.begin(), d.resources.end(), name) == d.resources.end())
            return fmt::format("The host bodies of `{}` name a drop for `{}`, which is no resource the package declares there.",
                               iface, name);
    return {};
}

} // namespace

namespace {

// `make` set: bodies and drops the table lacks are made rather than refused.
wasm::Result<BoundResources> bind_impl(wasm::canon::Linker& linker, std::string_view short_name, StoreBodies bodies,
                                       const BodyMaker* make) {
    const ObrixNet& pkg = obrix_net();
    const wit::Resolve& r = pkg.resolve;
    auto decl = declared(short_name);
    if (!decl) return std::unexpected(std::move(decl).error());
    std::string name = full_name(short_name);
    if (make) {
        for (const auto& res : decl->resources) bodies.drops.emplace(res, wasm::canon::ResourceDtor{});
    } else if (auto why = table_mismatch(name, *decl, bodies); !why.empty()) {
        return wasm::err(std::move(why));
    }

    const wit::Interface& iface = r.interfaces[*pkg.interface(short_name)];
    auto inst = linker.instance(name);
    if (!inst) return std::unexpected(std::move(inst).error().context(fmt::format("open the instance `{}`", name)));

    wasm::canon::ResourceMap resources;
    BoundResources bound;
    for (const auto& [type_name, id] : iface.types) {
        if (r.types[id].kind != comp::Kind::Resource) continue;
        if (auto used = iface.used.find(type_name); used != iface.used.end()) {
            std::string origin = r.interface_name(used->second.first);
            auto from = linker.instance(origin);
            std::optional<wasm::canon::ResourceType> type;
            if (from) type = from->find_resource(used->second.second);
            if (!type)
                return wasm::err(fmt::format("Bind `{}` before `{}`: its resource `{}` is used there as `{}`.", origin, name,
                                             used->second.second, type_name));
            if (auto ok = inst->resource_type(type_name, *type); !ok)
                return std::unexpected(std::move(ok).error().context(fmt::format("register the resource `{}` of `{}`", type_name, name)));
            resources.emplace(id, *type);
            bound.emplace(type_name, *type);
            continue;
        }
        auto type = inst->resource(type_name, std::move(bodies.drops.find(type_name)->second));
        if (!type)
            return std::unexpected(std::move(type).error().context(fmt::format("register the resource `{}` of `{}`", type_name, name)));
        resources.emplace(id, *type);
        bound.emplace(type_name, *type);
    }

    for (const auto& f : iface.functions) {
        std::string fname = f.component_name();
        auto type = wasm::canon::func_type_of(r.types, f.type, resources);
        if (!type) return std::unexpected(std::move(type).error().context(fmt::format("the type of `{}` in `{}`", fname, name)));
        wasm::canon::HostFn body = make ? (*make)(fname, *type) : std::move(bodies.functions.find(fname)->second);
        if (auto ok = inst->func(fname, std::move(*type), std::move(body)); !ok)
            return std::unexpected(std::move(ok).error().context(fmt::format("register `{}` in `{}`", fname, name)));
    }
    return bound;
}

} // namespace

wasm::Result<BoundResources> bind_interface(wasm::canon::Linker& linker, std::string_view short_name,
                                            StoreBodies bodies) {
    return bind_impl(linker, short_name, std::move(bodies), nullptr);
}

wasm::Result<BoundResources> bind_generated(wasm::canon::Linker& linker, std::string_view short_name,
                                            const BodyMaker& make) {
    return bind_impl(linker, short_name, {}, &make);
}

Val string_list(std::vector<std::string> texts) {
    std::vector<Val> items;
    items.reserve(texts.size());
    for (auto& t : texts)
        items.push_back(Val::string(std::move(t)));
    return Val::list(std::move(items));
}

std::span<const uint8_t> list_bytes(const Val& v, std::vector<uint8_t>& room) {
    if (v.is_bytes()) return v.as_bytes();
    room.reserve(v.list_size());
    for (const auto& item : v.items())
        room.push_back(uint8_t(item.as_u32()));
    return room;
}

wasm::Result<wasm::canon::FuncType> export_type(std::string_view world, std::string_view name) {
    const ObrixNet& pkg = obrix_net();
    auto w = pkg.resolve.select_world(pkg.package, world);
    if (!w) return wasm::err(fmt::format("the package {} declares no world `{}`", package_name, world));
    for (const auto& e : pkg.resolve.worlds[*w].exports)
        if (e.kind == wit::WorldItem::Kind::Func && e.name == name)
            return wasm::canon::func_type_of(pkg.resolve.types, e.func.type, {});
    return wasm::err(fmt::format("the world `{}` exports no function `{}`", world, name));
}

wasm::Result<wasm::canon::ExportIndex> find_export(const wasm::canon::InstancePre& pre, std::string_view world,
                                                   std::string_view name) {
    auto want = export_type(world, name);
    if (!want) return std::unexpected(std::move(want).error());
    return pre.func_index(name, &*want);
}

} // namespace zemlar_workload
