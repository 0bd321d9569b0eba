/*
 * Connects the guest's `infer` functions to the session and catalogue calls. Each body lifts its
 * parameters from `Val`s, makes one call on the run host and writes the lowered answer to
 * `out[0]`. A refusal from an `infer` call travels to the guest as an `err` value, while the body
 * itself returns success. The table is built once per `bodies()` call, and the resource type its
 * session handles need is filled in later through `bound`.
 */
#include "zemlar-workload/infer/bodies.hpp"

#include "zemlar-workload/infer/catalogue.hpp"
#include "zemlar-workload/infer/session.hpp"
#include "zemlar-workload/run_host.hpp"

#include <memory>

namespace zemlar_workload::infer {

namespace {

using Params = std::span<Val>;
using Result = wasm::Result<void>;

// Reads the record by position, so the indexes must follow the field order of the guest's record:
// f[0] is `max_tokens` and f[6] is `seed`. Reordering the fields there without changing this would
// read values into the wrong settings.
GenParams params_of(const Val& v) {
    const auto& f = v.parts();
    return GenParams{.max_tokens = f[0].as_u32(),
                     .temperature = f[1].as_f32(),
                     .top_p = f[2].as_f32(),
                     .top_k = f[3].as_u32(),
                     .min_p = f[4].as_f32(),
                     .repeat_penalty = f[5].as_f32(),
                     .seed = f[6].as_u64()};
}

std::vector<std::string> strings_of(const Val& v) {
    std::vector<std::string> out;
    out.reserve(v.list_size());
    for (const auto& item : v.items())
        out.push_back(item.as_string());
    return out;
}

Images images_of(const Val& v) {
    Images out;
    out.reserve(v.list_size());
    // Scratch space reused for each item, which is why the bytes are copied into `out` before the
    // next turn of the loop.
    std::vector<uint8_t> room;
    for (const auto& item : v.items()) {
        const std::span<const uint8_t> bytes = list_bytes(item, room);
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

Val err_of(std::string text) { return Val::err(Val::string(std::move(text))); }

Val done(const std::expected<void, std::string>& r) { return r ? Val::ok() : err_of(r.error()); }

// An empty list is lowered as an ordinary `ok` value, which matters because the engine uses it to
// say the generation has ended.
Val tokens_val(Tokens tokens) {
    std::vector<Val> items;
    items.reserve(tokens.size());
    for (auto& t : tokens)
        items.push_back(Val::string(std::move(t)));
    return Val::list(std::move(items));
}

// Keeps the order and shape of the engine's answer: two vectors of three floats become a list of
// two lists with three `f32` values each.
Val vectors_val(const Embeddings& vectors) {
    std::vector<Val> rows;
    rows.reserve(vectors.size());
    for (const auto& v : vectors) {
        std::vector<Val> row;
        row.reserve(v.size());
        for (float x : v)
            row.push_back(Val::f32(x));
        rows.push_back(Val::list(std::move(row)));
    }
    return Val::list(std::move(rows));
}

Val models_val(std::vector<ModelInfo> models) {
    std::vector<Val> items;
    items.reserve(models.size());
    for (auto& m : models)
        items.push_back(Val::record({Val::string(std::move(m.digest)), Val::string(std::move(m.name)),
                                     Val::string(std::move(m.family)), Val::u32(m.context_len)}));
    return Val::list(std::move(items));
}

} // namespace

ChargedBodies bodies() {
    // The resource type is not known yet, so the constructor, `open` and `bound` share one object.
    // When `bound` writes to it, the bodies already in the table see the real type; separate
    // copies would leave them making handles of a default one.
    auto session = std::make_shared<wasm::canon::ResourceType>();
    ChargedBodies b;
    BodyTable<RunHost>& t = b.table;
    t.functions["[constructor]session"] = [session](RunHost& run, Params p, Params out) -> Result {
        // The constructor lowers a bare handle with no `ok` or `err` around it, so unlike
        // `session.open` it has no place for a refusal.
        out[0] = Val::own(*session, session_new(run, p[0].as_string()));
        return {};
    };
    t.functions["[static]session.open"] = [session](RunHost& run, Params p, Params out) -> Result {
        auto id = open(run, p[0].as_string(), params_of(p[1]));
        // The engine's refusal is moved out only on the failing branch; on success the session's
        // id becomes the handle's representation, which the methods read back with `rep()`.
        out[0] = id ? Val::ok(Val::own(*session, *id)) : err_of(std::move(id).error());
        return {};
    };
    t.functions["[method]session.prompt"] = [](RunHost& run, Params p, Params out) -> Result {
        out[0] = done(prompt(run, p[0].rep(), p[1].as_string()));
        return {};
    };
    t.functions["[method]session.prompt-media"] = [](RunHost& run, Params p, Params out) -> Result {
        out[0] = done(prompt_media(run, p[0].rep(), p[1].as_string(), images_of(p[2])));
        return {};
    };
    t.functions["[method]session.next-tokens"] = [](RunHost& run, Params p, Params out) -> Result {
        auto tokens = next_tokens(run, p[0].rep(), p[1].as_u32());
        out[0] = tokens ? Val::ok(tokens_val(std::move(*tokens))) : err_of(std::move(tokens).error());
        return {};
    };
    t.functions["[static]session.embed"] = [](RunHost& run, Params p, Params out) -> Result {
        auto vectors = embed(run, p[0].as_string(), strings_of(p[1]));
        out[0] = vectors ? Val::ok(vectors_val(*vectors)) : err_of(std::move(vectors).error());
        return {};
    };
    t.functions["list-models"] = [](RunHost& run, Params, Params out) -> Result {
        out[0] = models_val(list_models(run));
        return {};
    };
    t.functions["supports-vision"] = [](RunHost& run, Params p, Params out) -> Result {
        out[0] = Val::bool_(supports_vision(run, p[0].as_string()));
        return {};
    };
    // Called with the representation itself, so the id goes straight to `release` with no `Val` to
    // lift.
    t.drops["session"] = [](RunHost& run, uint32_t id) { release(run, id); };
    b.bound = [session](const BoundResources& types) {
        // Without a `session` entry the shared type is left as it was.
        if (auto it = types.find("session"); it != types.end()) *session = it->second;
    };
    return b;
}

} // namespace zemlar_workload::infer
