#include "kestrin/catalog/messages.hpp"

#include "grpc-channel/wire.hpp"

namespace tallowin::kestrin::catalog {

namespace {

using grpc_wire::Field;
using grpc_wire::WireType;
using Step = std::expected<void, std::string>;

std::unexpected<std::string> broken(std::string_view where, std::string_view why) {
    std::string text(where);
    text += ": ";
    text += why;
    return std::unexpected(std::move(text));
}

// Hands each field of `bytes` to `take`, which names the field it read.
template <class Take>
Step walk(std::string_view bytes, int depth, std::string_view message, Take&& take) {
    grpc_wire::Reader reader(bytes, depth);
    for (;;) {
        auto field = reader.next();
        if (!field) return broken(message, field.error());
        if (!*field) return {};
        if (auto step = take(**field); !step) return step;
    }
}

Step text_into(const Field& f, std::string_view where, std::string& into) {
    if (auto wrong = grpc_wire::expect_type(f, WireType::Len)) return broken(where, *wrong);
    auto text = grpc_wire::utf8_string(f);
    if (!text) return broken(where, text.error());
    into = std::move(*text);
    return {};
}

Step bytes_into(const Field& f, std::string_view where, std::vector<std::uint8_t>& into) {
    if (auto wrong = grpc_wire::expect_type(f, WireType::Len)) return broken(where, *wrong);
    into.assign(f.bytes.begin(), f.bytes.end());
    return {};
}

Step entry_from(std::string_view bytes, AvailableKestrin& into) {
    return walk(bytes, 2, "AvailableKestrin", [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return text_into(f, "AvailableKestrin.repository", into.repository);
        case 2: return text_into(f, "AvailableKestrin.name", into.name);
        case 3: return text_into(f, "AvailableKestrin.registry_slug", into.registry_slug);
        case 4: return text_into(f, "AvailableKestrin.version", into.version);
        case 5: return text_into(f, "AvailableKestrin.versions", into.versions.emplace_back());
        case 6: return text_into(f, "AvailableKestrin.manifest_json", into.manifest_json);
        case 7: return text_into(f, "AvailableKestrin.published_at", into.published_at);
        default: return {};
        }
    });
}

} // namespace

std::string encode_list_request(CatalogScope scope) {
    std::string out;
    grpc_wire::Writer(out).uint32_field(1, wire_scope(scope));
    return out;
}

std::string encode_pull_request(CatalogScope scope, std::string_view repository) {
    std::string out;
    grpc_wire::Writer w(out);
    w.uint32_field(1, wire_scope(scope));
    w.string_field(2, repository);
    // The reference (3) stays empty, so it is never written.
    return out;
}

std::expected<KestrinList, std::string> decode_list(std::string_view bytes) {
    KestrinList list;
    auto step = walk(bytes, 1, "ListKestrinsResponse", [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: {
            if (auto wrong = grpc_wire::expect_type(f, WireType::Len))
                return broken("ListKestrinsResponse.kestrins", *wrong);
            auto entry = entry_from(f.bytes, list.kestrins.emplace_back());
            if (!entry) return std::unexpected("ListKestrinsResponse.kestrins → " + entry.error());
            return {};
        }
        case 2: return text_into(f, "ListKestrinsResponse.catalog_label", list.catalog_label);
        case 3:
            if (auto wrong = grpc_wire::expect_type(f, WireType::Varint))
                return broken("ListKestrinsResponse.configured", *wrong);
            list.configured = f.varint != 0;
            return {};
        default: return {};
        }
    });
    if (!step) return std::unexpected(std::move(step.error()));
    return list;
}

std::expected<PulledKestrin, std::string> decode_pull(std::string_view bytes) {
    PulledKestrin pulled;
    auto step = walk(bytes, 1, "PullKestrinResponse", [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return text_into(f, "PullKestrinResponse.repository", pulled.repository);
        case 2: return text_into(f, "PullKestrinResponse.reference", pulled.reference);
        case 3: return text_into(f, "PullKestrinResponse.manifest_digest", pulled.manifest_digest);
        case 4: return bytes_into(f, "PullKestrinResponse.config", pulled.config);
        case 5: return text_into(f, "PullKestrinResponse.config_digest", pulled.config_digest);
        case 6: return bytes_into(f, "PullKestrinResponse.wasm", pulled.wasm);
        case 7: return text_into(f, "PullKestrinResponse.wasm_digest", pulled.wasm_digest);
        case 8: return bytes_into(f, "PullKestrinResponse.server_wasm", pulled.server_wasm);
        case 9: return text_into(f, "PullKestrinResponse.server_wasm_digest", pulled.server_wasm_digest);
        default: return {};
        }
    });
    if (!step) return std::unexpected(std::move(step.error()));
    return pulled;
}

} // namespace tallowin::kestrin::catalog
