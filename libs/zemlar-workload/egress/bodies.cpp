/*
 * Connects the guest's `egress` calls to the functions in `egress::`. Each body reads its
 * arguments from `p` by position, calls its counterpart with the run, and puts the answer in
 * `out[0]` if it has a result. Refusals travel as error values inside that result while the body
 * itself returns success, so a refused call does not stop the guest. A connection is known by a
 * number: `open` wraps it in an owned handle, the methods read it back with `rep()`, and the drop
 * hook receives it at the end.
 */
#include "zemlar-workload/egress/bodies.hpp"

#include "zemlar-workload/egress/connection.hpp"
#include "zemlar-workload/egress/fetch.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/run_host.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using Params = std::span<Val>;

// Builds a list and not a map, so repeated header names and their order are kept.
HeaderList header_pairs(const Val& list) {
    HeaderList out;
    for (const Val& pair : list.items())
        out.emplace_back(pair.parts()[0].as_string(), pair.parts()[1].as_string());
    return out;
}

// Takes the headers by value so that names and values can be moved out of them; a caller done with
// its list should pass it with `std::move`.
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
    // The fields carry no names here, so their order has to match the record the guest expects:
    // name, port, kinds, addresses.
    return Val::record(
        {Val::string(site.name), Val::u16(site.port), string_list(std::move(kinds)), string_list(site.addresses)});
}

Val refused_text(std::string text) { return Val::err(Val::string(std::move(text))); }

// For answers whose value needs a single conversion: `ok` turns the value into a Val, and a
// refusal becomes an error text.
template <class T> Val done(std::expected<T, std::string> answer, Val (*ok)(T)) {
    return answer ? Val::ok(ok(std::move(*answer))) : refused_text(std::move(answer).error());
}

} // namespace

ChargedBodies egress_bodies() {
    // Shared by the `open` body and the `bound` hook below, and kept alive by their captures after
    // this function returns. It starts out blank.
    auto connection = std::make_shared<wasm::canon::ResourceType>();
    ChargedBodies b;
    BodyTable<RunHost>& t = b.table;
    t.functions["grants"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::vector<Val> items;
        for (const EgressSite& site : egress::grants(run))
            items.push_back(site_record(site));
        out[0] = Val::list(std::move(items));
        return {};
    };
    t.functions["fetch"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        const auto& req = p[1].parts();
        std::vector<uint8_t> room;
        // `list_bytes` returns a view of the bytes and may use `room` to hold them, so `room` must
        // outlive `body`.
        const auto body = list_bytes(req[3], room);
        // The request owns its body. A filled `room` is moved in, which saves a second copy; an
        // empty one means that the view lies elsewhere or has no bytes, and it is copied.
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
    // Captures the shared pointer and not the type itself, so it sees what `bound` fills in later.
    t.functions["[static]connection.open"] = [connection](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto id = egress::open_connection(run, p[0].as_string(), uint16_t(p[1].as_u32()), p[2].as_string());
        // The handle is made with the type as it stands at the call, so `bound` must have run
        // before a guest opens a connection.
        out[0] = id ? Val::ok(Val::own(*connection, *id)) : refused_text(std::move(id).error());
        return {};
    };
    t.functions["[method]connection.open-stream"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = done<uint32_t>(egress::open_stream(run, p[0].rep(), p[1].as_bool()), &Val::u32);
        return {};
    };
    t.functions["[method]connection.write"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        const auto bytes = list_bytes(p[2], room);
        // The same choice as in `fetch`: move `room` when it was used, otherwise copy from the
        // view.
        auto written = egress::write(run, p[0].rep(), p[1].as_u32(),
                                     room.empty() ? std::vector<uint8_t>(bytes.begin(), bytes.end()) : std::move(room),
                                     p[3].as_bool());
        out[0] = written ? Val::ok() : refused_text(std::move(written).error());
        return {};
    };
    t.functions["[method]connection.read"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto got = egress::read(run, p[0].rep(), p[1].as_u32(), p[2].as_u32());
        // Success carries two values, the bytes and a flag, as one tuple.
        out[0] = got ? Val::ok(Val::tuple({Val::bytes(std::move(got->first)), Val::bool_(got->second)}))
                     : refused_text(std::move(got).error());
        return {};
    };
    t.functions["[method]connection.accept-stream"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto got = egress::accept_stream(run, p[0].rep());
        if (!got) {
            out[0] = refused_text(std::move(got).error());
        } else {
            // There are three outcomes: an error, success with nothing to hand over, and success
            // with a stream number and its flag. `*got` tests the inner optional, not the call.
            out[0] = Val::ok(*got ? Val::some(Val::tuple({Val::u32((*got)->first), Val::bool_((*got)->second)}))
                                  : Val::none());
        }
        return {};
    };
    t.functions["[method]connection.send-datagram"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        // The view is passed straight on without a copy of its own; `room` lives until the call
        // has returned.
        auto sent = egress::send_datagram(run, p[0].rep(), list_bytes(p[1], room));
        out[0] = sent ? Val::ok() : refused_text(std::move(sent).error());
        return {};
    };
    t.functions["[method]connection.recv-datagram"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto got = egress::recv_datagram(run, p[0].rep());
        if (!got) {
            out[0] = refused_text(std::move(got).error());
        } else {
            // The first star opens the expected and the second the optional, so `**got` is reached
            // only when a datagram is there.
            out[0] = Val::ok(*got ? Val::some(Val::bytes(std::move(**got))) : Val::none());
        }
        return {};
    };
    // Has no result, so the output span is left unnamed and untouched.
    t.functions["[method]connection.close"] = [](RunHost& run, Params p, Params) -> wasm::Result<void> {
        egress::close_connection(run, p[0].rep(), p[1].as_u32(), p[2].as_string());
        return {};
    };
    t.functions["[method]connection.max-datagram"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        // An option and not a result: when there is no size to give, the guest gets none, without
        // a reason.
        const auto largest = egress::max_datagram(run, p[0].rep());
        out[0] = largest ? Val::some(Val::u32(*largest)) : Val::none();
        return {};
    };
    // Runs for the handle itself, apart from the `close` method, and gets the same number that
    // `open` put in it.
    t.drops["connection"] = [](RunHost& run, uint32_t id) { egress::drop_connection(run, id); };
    b.bound = [connection](const BoundResources& types) {
        // Fills the shared type in place, which is how the `open` body made earlier learns it. If
        // `types` has no "connection", it stays as it was.
        if (auto it = types.find("connection"); it != types.end()) *connection = it->second;
    };
    return b;
}

} // namespace zemlar_workload
