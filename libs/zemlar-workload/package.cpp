/*
 * Parses the built-in package once and answers from that shared copy which interfaces it has and
 * what each declares.
 */
#include "zemlar-workload/package.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace wit = wasm::component::wit;

std::optional<uint32_t> ObrixNet::interface(std::string_view short_name) const {
    return resolve.find_interface(package, short_name);
}

const ObrixNet& obrix_net() {
    // Initialised by the first call, while other threads wait; later calls return the same object.
    // The text is built in rather than input, so a parse failure panics instead of returning an
    // error.
    static const ObrixNet parsed = [] {
        ObrixNet p;
        auto index = p.resolve.add("obrix-net.wit", package_text());
        if (!index) base::panic("the built-in package obrix:net@0.1.0 does not parse: " + index.error().text());
        p.package = *index;
        return p;
    }();
    return parsed;
}

std::string full_name(std::string_view short_name) {
    return fmt::format("obrix:net/{}@0.1.0", short_name);
}

wasm::Result<Declared> declared(std::string_view short_name) {
    const ObrixNet& p = obrix_net();
    auto index = p.interface(short_name);
    if (!index) return wasm::err(fmt::format("the package {} declares no interface `{}`", package_name, short_name));
    const wit::Interface& iface = p.resolve.interfaces[*index];
    Declared d;
    // Names in `used` are skipped, so an interface does not list a resource it only borrows. Types
    // of other kinds are left out too.
    for (const auto& [name, id] : iface.types)
        if (!iface.used.contains(name) && p.resolve.types[id].kind == wasm::component::Kind::Resource) d.resources.push_back(name);
    for (const auto& f : iface.functions) d.functions.push_back(f.component_name());
    return d;
}

} // namespace zemlar_workload
