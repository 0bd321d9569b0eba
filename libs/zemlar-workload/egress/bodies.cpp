#include "zemlar-workload/egress/bodies.hpp"

#include "zemlar-workload/egress/access.hpp"
#include "zemlar-workload/egress/fetch.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/run_host.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using Params = std::span<Val>;

HeaderList header_pairs(const Val& list) {
    HeaderList out;
    for (const Val& pair : list.items())
        out.emplace_back(pair.parts()[0].as_string(), pair.parts()[1].as_string());
    return out;
}

Val header_list(HeaderList headers) {
    std::vector<Val> items;
    items.reserve(headers.size());
    for (auto& [name, value] : headers)
        items.push_back(Val::tuple({Val::string(std::move(name)), Val::string(std::move(value))}));
    return Val::list(std::move(items));
}

Val site_record(const EgressSite& site) {
    std::vector<std::string> kinds;
    for (SiteKind k : site.kinds)
        kinds.emplace_back(egress::site_kind_word(k));
    return Val::record(
        {Val::string(site.name), Val::u16(site.port), string_list(std::move(kinds)), string_list(site.addresses)});
}

// No carrier here holds connections open yet: past the access check every
// open is refused in words, and no handle is ever given out.
std::string connection_refusal(const RunHost& run) {
    if (auto refused = egress::admit(run)) return std::move(*refused);
    return "egress_refused: this computer carries no connections for its machines yet";
}

Val unknown_connection(const Val& self) {
    return Val::err(Val::string(fmt::format("egress_io: {} is not a connection of this machine", self.rep())));
}

} // namespace

BodyTable<RunHost> egress_bodies() {
    BodyTable<RunHost> t;
    t.functions["grants"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::vector<Val> items;
        if (!egress::admit(run))
            for (const EgressSite& site : egress::sites_of(*Grant::current_arc(run.grant)))
                items.push_back(site_record(site));
        out[0] = Val::list(std::move(items));
        return {};
    };
    t.functions["fetch"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        const auto& req = p[1].parts();
        std::vector<uint8_t> room;
        const auto body = list_bytes(req[3], room);
        EgressRequest guest{.method = req[0].as_string(),
                            .path = req[1].as_string(),
                            .headers = header_pairs(req[2]),
                            .body = room.empty() ? std::vector<uint8_t>(body.begin(), body.end()) : std::move(room)};
        auto answer = egress::fetch(run, p[0].as_string(), std::move(guest));
        if (!answer) {
            out[0] = Val::err(Val::string(std::move(answer).error()));
            return {};
        }
        out[0] = Val::ok(Val::record(
            {Val::u16(answer->status), header_list(std::move(answer->headers)), Val::bytes(std::move(answer->body))}));
        return {};
    };
    t.functions["[static]connection.open"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = Val::err(Val::string(connection_refusal(run)));
        return {};
    };
    for (const char* method :
         {"[method]connection.open-stream", "[method]connection.write", "[method]connection.read",
          "[method]connection.send-datagram", "[method]connection.recv-datagram", "[method]connection.accept-stream"})
        t.functions[method] = [](RunHost&, Params p, Params out) -> wasm::Result<void> {
            out[0] = unknown_connection(p[0]);
            return {};
        };
    t.functions["[method]connection.close"] = [](RunHost&, Params, Params) -> wasm::Result<void> { return {}; };
    t.functions["[method]connection.max-datagram"] = [](RunHost&, Params, Params out) -> wasm::Result<void> {
        out[0] = Val::none();
        return {};
    };
    t.drops["connection"] = [](RunHost&, uint32_t) {};
    return t;
}

} // namespace zemlar_workload
