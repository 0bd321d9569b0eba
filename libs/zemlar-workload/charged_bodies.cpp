/*
 * Builds the tables of host functions behind the mail, fabric and host-info interfaces, and
 * converts between component values and the C++ records they use. `charged_bodies` picks a table
 * by interface name. A body reads its parameters from `p`, calls the run host's function and
 * writes its one answer to `out[0]`. Record fields are read and written by position, so their
 * order here must match the interface's own.
 */
#include "zemlar-workload/charged_bodies.hpp"

#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/host_info.hpp"
#include "zemlar-workload/infer/bodies.hpp"
#include "zemlar-workload/mail.hpp"
#include "zemlar-workload/run_host.hpp"

#include <algorithm>
#include <array>

namespace zemlar_workload {

namespace {

using Table = BodyTable<RunHost>;
using Params = std::span<Val>;

// Must name the same interfaces as the branches of `charged_bodies`: a name listed only here would
// be reported as present and then get an empty table.
constexpr std::array<std::string_view, 4> kChargedInterfaces = {"mail", "fabric", "host-info", "infer"};

// A byte list comes either packed or as one value per element, and both forms give the same
// vector. An empty list gives an empty vector.
std::vector<uint8_t> bytes_of(const Val& v) {
    if (v.is_bytes()) return {v.as_bytes().begin(), v.as_bytes().end()};
    std::vector<uint8_t> out;
    out.reserve(v.list_size());
    for (const auto& item : v.items())
        out.push_back(uint8_t(item.as_u32()));
    return out;
}

Val strings(const std::vector<std::string>& texts) {
    std::vector<Val> items;
    items.reserve(texts.size());
    for (const auto& t : texts)
        items.push_back(Val::string(t));
    return Val::list(std::move(items));
}

Val pairs(const std::vector<std::pair<std::string, std::string>>& list) {
    std::vector<Val> items;
    items.reserve(list.size());
    for (const auto& [a, b] : list)
        items.push_back(Val::tuple({Val::string(a), Val::string(b)}));
    return Val::list(std::move(items));
}

// Field order is method, path, headers, body. Headers keep their order, and a repeated name stays
// as separate entries.
HttpRequest request_of(const Val& v) {
    const auto& f = v.parts();
    HttpRequest r{.method = f[0].as_string(), .path = f[1].as_string(), .headers = {}, .body = bytes_of(f[3])};
    for (const auto& h : f[2].items())
        r.headers.emplace_back(h.parts()[0].as_string(), h.parts()[1].as_string());
    return r;
}

// Taken by value so that the body can be moved into the record; the headers are copied.
Val response_val(HttpResponse r) {
    return Val::record({Val::u16(r.status), pairs(r.headers), Val::bytes(std::move(r.body))});
}

// The order of the fields is the order of the record the guest reads: id, sender, subject, body,
// time sent, kin.
Val message_val(MailMessage m) {
    return Val::record({Val::string(std::move(m.id)), Val::string(std::move(m.sender)),
                        Val::string(std::move(m.subject)), Val::bytes(std::move(m.body)), Val::u64(m.sent_unix_ms),
                        Val::bool_(m.kin)});
}

// A refusal becomes an `err` value that the guest can read, not a wasm error, so the body still
// returns normally and the guest goes on running. `ok` receives the whole expected rather than the
// value in it, and is called only when there is no error.
template <class T, class Ok> Val charged_answer(std::expected<T, std::string> r, Ok ok) {
    if (!r) return Val::err(Val::string(std::move(r).error()));
    return ok(std::move(r));
}

Table mail_table() {
    Table t;
    t.functions["send"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        const std::vector<uint8_t> body = bytes_of(p[2]);
        out[0] = charged_answer(mail::send(run, p[0].as_string(), p[1].as_string(), body), [](auto) { return Val::ok(); });
        return {};
    };
    t.functions["fetch"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        // The lambda takes the result by value, which lets it move the messages out instead of
        // copying their bodies.
        out[0] = charged_answer(mail::fetch(run, p[0].as_u32()), [](auto r) {
            std::vector<Val> items;
            items.reserve(r->size());
            for (auto& m : *r)
                items.push_back(message_val(std::move(m)));
            return Val::ok(Val::list(std::move(items)));
        });
        return {};
    };
    t.functions["ack"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<std::string> ids;
        for (const auto& id : p[0].items())
            ids.push_back(id.as_string());
        out[0] = charged_answer(mail::ack(run, ids), [](auto) { return Val::ok(); });
        return {};
    };
    return t;
}

Table fabric_table() {
    Table t;
    t.functions["fetch"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = charged_answer(fabric::fetch(run, p[0].as_string(), request_of(p[1])),
                        [](auto r) { return Val::ok(response_val(std::move(*r))); });
        return {};
    };
    return t;
}

// These answers are bare values with no ok or err around them, so neither function has a way to
// refuse. Only the features depend on the run.
Table host_info_table() {
    Table t;
    t.functions["version"] = [](RunHost&, Params, Params out) -> wasm::Result<void> {
        out[0] = Val::string(std::string(host_info::version()));
        return {};
    };
    t.functions["features"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = strings(host_info::service_features(run));
        return {};
    };
    return t;
}

} // namespace

// The converters above are local to this file; these wrappers let other code use the same ones, so
// both sides agree on field order.
HttpRequest http_request_of(const Val& v) { return request_of(v); }
Val http_response_val(HttpResponse r) { return response_val(std::move(r)); }

// Writes the fields in the order `request_of` reads them.
Val http_request_val(HttpRequest r) {
    return Val::record({Val::string(std::move(r.method)), Val::string(std::move(r.path)), pairs(r.headers),
                        Val::bytes(std::move(r.body))});
}

// The counterpart of `response_val`: status, headers, body. The status is narrowed to 16 bits.
HttpResponse http_response_of(const Val& v) {
    const auto& f = v.parts();
    HttpResponse r{.status = uint16_t(f[0].as_u32()), .headers = {}, .body = bytes_of(f[2])};
    for (const auto& h : f[1].items())
        r.headers.emplace_back(h.parts()[0].as_string(), h.parts()[1].as_string());
    return r;
}

Val string_pairs_val(const std::vector<std::pair<std::string, std::string>>& list) { return pairs(list); }

bool has_charged_bodies(std::string_view iface) {
    return std::find(kChargedInterfaces.begin(), kChargedInterfaces.end(), iface) != kChargedInterfaces.end();
}

// An unknown name gives an empty table. Only the `infer` branch can supply a `bound` hook;
// elsewhere it is empty, and an empty `std::function` throws when called, so test it first.
ChargedBodies charged_bodies(std::string_view iface) {
    if (iface == "infer") return infer::bodies();
    if (iface == "mail") return {mail_table(), {}};
    if (iface == "fabric") return {fabric_table(), {}};
    if (iface == "host-info") return {host_info_table(), {}};
    return {};
}

} // namespace zemlar_workload
