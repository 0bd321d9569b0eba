/*
 * Builds the tables of host functions a guest can call, one table per interface name, with
 * shared_bodies() choosing by name. The bodies read their arguments by position, call the
 * component that does the work and write any result to the output slot; refusals are written there
 * as values, so the returned wasm::Result stays a success. The secret-keeper and model tables are
 * built here, and the others come from functions of their own. Small converters stand between
 * guest values and the chat types, and their field order must match the interface's records.
 */
#include "zemlar-workload/shared_bodies.hpp"

#include "zemlar-workload/keeper_consent.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/messaging/mailbox.hpp"
#include "zemlar-workload/model/train.hpp"
#include "zemlar-workload/model_chats.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secrets/secret_keeper_bodies.hpp"
#include "zemlar-workload/surfaces.hpp"
#include "zemlar-workload/surfaces/host.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace zemlar_workload {

namespace {

using Table = BodyTable<RunHost>;
using Params = std::span<Val>;

// Must name the same interfaces as the chain in shared_bodies(): a name listed only here would be
// reported as present yet get an empty table.
constexpr std::array<std::string_view, 7> kShared = {"secret-keeper", "topics", "bus",  "surfaces",
                                                     "model",         "train",  "mailbox"};

constexpr std::string_view kNoModels = "model_unavailable: this machine has no model to talk to";

// Gathered afresh for each call. The slot is a bare pointer into the machine's parts, null when
// the run has no machine.
KeeperConsentHost consent_host(const RunHost& run) {
    return {
        .in_look = run.in_look, .grant = run.grant.grant, .slot = run.machine ? run.machine->keepers.get() : nullptr};
}

Table secret_keeper_table() {
    Table t;
    t.functions["keeper-allow"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto r = keeper::keeper_allow(consent_host(run), p[0].as_string());
        out[0] = r ? Val::ok() : Val::err(refusal_val(r.error()));
        return {};
    };
    t.functions["keeper-disallow"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto r = keeper::keeper_disallow(consent_host(run), p[0].as_string());
        // The success value carries the boolean that keeper_disallow() returned, where
        // keeper-allow answers success with no payload.
        out[0] = r ? Val::ok(Val::bool_(*r)) : Val::err(refusal_val(r.error()));
        return {};
    };
    t.functions["keepers-allowed"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        auto r = keeper::keepers_allowed(consent_host(run));
        out[0] = r ? Val::ok(string_list(std::move(*r))) : Val::err(refusal_val(r.error()));
        return {};
    };
    // Adds to this same table, so these bodies answer under `secret-keeper` too.
    add_secret_store_bodies(t);
    return t;
}

std::vector<uint8_t> bytes_of(const Val& v) {
    std::vector<uint8_t> room;
    // The span may point into `room`, which dies with this function, so the bytes are copied out
    // before returning.
    std::span<const uint8_t> bytes = list_bytes(v, room);
    return {bytes.begin(), bytes.end()};
}

// Fields are read by position: id, name, arguments. tool_call_val() writes the same order back.
ChatToolCall tool_call_of(const Val& v) {
    const auto& f = v.parts();
    return {.id = f[0].as_string(), .name = f[1].as_string(), .arguments = f[2].as_string()};
}

// Field 2 holds the tool calls and field 4 the images, both lists that may be empty; fields 0, 1
// and 3 are plain strings.
std::vector<ChatMessage> messages_of(const Val& v) {
    std::vector<ChatMessage> out;
    for (const auto& m : v.items()) {
        const auto& f = m.parts();
        ChatMessage message{.role = f[0].as_string(),
                            .content = f[1].as_string(),
                            .tool_calls = {},
                            .tool_call_id = f[3].as_string(),
                            .images = {}};
        for (const auto& c : f[2].items())
            message.tool_calls.push_back(tool_call_of(c));
        for (const auto& image : f[4].items())
            message.images.push_back(bytes_of(image));
        out.push_back(std::move(message));
    }
    return out;
}

std::vector<ChatToolSpec> tools_of(const Val& v) {
    std::vector<ChatToolSpec> out;
    for (const auto& s : v.items()) {
        const auto& f = s.parts();
        out.push_back({.name = f[0].as_string(), .description = f[1].as_string(), .parameters = f[2].as_string()});
    }
    return out;
}

ChatParams params_of(const Val& v) {
    const auto& f = v.parts();
    ChatParams params{.max_tokens = f[0].as_u32(), .temperature = f[1].as_f32(), .options = {}};
    // Options are appended as pairs in the order given; a repeated name is neither merged nor
    // rejected here.
    for (const auto& o : f[2].items())
        params.options.emplace_back(o.parts()[0].as_string(), o.parts()[1].as_string());
    return params;
}

Val tool_call_val(ChatToolCall c) {
    return Val::record(
        {Val::string(std::move(c.id)), Val::string(std::move(c.name)), Val::string(std::move(c.arguments))});
}

// The numbers 0 to 3 are the variant's cases, so they must keep the interface's order. Done leaves
// the switch and is built below from e.finish, whose error is optional.
Val event_val(ChatEvent e) {
    switch (e.kind) {
    case ChatEvent::Kind::Text:
        return Val::variant(0, Val::string(std::move(e.text)));
    case ChatEvent::Kind::Thinking:
        return Val::variant(1, Val::string(std::move(e.text)));
    case ChatEvent::Kind::ToolCall:
        return Val::variant(2, tool_call_val(std::move(e.call)));
    case ChatEvent::Kind::Done:
        break;
    }
    ChatFinish& f = e.finish;
    return Val::variant(
        3, Val::record({Val::string(std::move(f.reason)), Val::record({Val::u64(f.tokens_in), Val::u64(f.tokens_out)}),
                        Val::string(std::move(f.model)), f.error ? Val::some(refusal_val(*f.error)) : Val::none()}));
}

Val model_entry_val(ChatModelEntry m) {
    return Val::record({Val::string(std::move(m.id)), Val::string(std::move(m.name)), Val::string(std::move(m.source)),
                        Val::string(std::move(m.provider_model)), Val::string(std::move(m.family)),
                        Val::u32(m.context_len), Val::bool_(m.native_tools)});
}

// The charge tickets of the machine's open chats; none without a grant, where nothing is metered.
PendingChatTickets* tickets_of(RunHost& run) {
    return run.machine && run.grant.has_grant() ? run.machine->chat_tickets.get() : nullptr;
}

ChargedBodies model_bodies() {
    // Starts as an empty resource type that the open body and the `bound` callback share. The
    // callback fills it in from the bound types, so it must run before the first chat.open for the
    // handle to carry the right type.
    auto chat = std::make_shared<wasm::canon::ResourceType>();
    ChargedBodies b;
    Table& t = b.table;
    t.functions["[static]chat.open"] = [chat](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        const MonotonicInstant start = std::chrono::steady_clock::now();
        MachineParts* parts = run.machine.get();
        // Any missing part gives the same refusal, and the refused call is still observed with its
        // start time.
        if (!parts || !parts->models || !parts->chats) {
            out[0] = refused_with(kNoModels);
            TraceStats::observe_call(run, CallFamily::ModelOpen, start, CallOutcome::Refused);
            return {};
        }
        auto opened =
            model::Chat::open(*parts->chats, *parts->models, p[0].as_string(), messages_of(p[1]), tools_of(p[2]),
                              params_of(p[3]), tickets_of(run), run.grant, parts->call_deadline);
        // The guest gets an owned handle of the bound chat type; poll and cancel later read the
        // chat back from it with rep().
        out[0] = opened ? Val::ok(Val::own(*chat, *opened)) : Val::err(refusal_val(opened.error()));
        TraceStats::observe_call(run, CallFamily::ModelOpen, start, opened ? CallOutcome::Ok : CallOutcome::Refused);
        return {};
    };
    t.functions["[method]chat.poll"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        const MonotonicInstant start = std::chrono::steady_clock::now();
        std::vector<Val> events;
        ModelChats* chats = run.machine ? run.machine->chats.get() : nullptr;
        for (auto& e : model::Chat::poll(chats, tickets_of(run), run.grant, p[0].rep(), p[1].as_u32(), run.trace.get()))
            events.push_back(event_val(std::move(e)));
        // A poll has no error case: its answer is a list, possibly empty, and the call is observed
        // as Ok whatever the events say.
        out[0] = Val::list(std::move(events));
        TraceStats::observe_call(run, CallFamily::ModelPoll, start, CallOutcome::Ok);
        return {};
    };
    t.functions["[method]chat.cancel"] = [](RunHost& run, Params p, Params) -> wasm::Result<void> {
        // Without a machine or its chats there is nothing to cancel, and the call still succeeds.
        if (run.machine && run.machine->chats) run.machine->chats->cancel(p[0].rep());
        return {};
    };
    t.functions["models"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::vector<Val> entries;
        // Without models the guest gets an empty list, not a refusal.
        if (MachineParts* parts = run.machine.get(); parts && parts->models)
            for (auto& m : parts->models->models(parts->call_deadline))
                entries.push_back(model_entry_val(std::move(m)));
        out[0] = Val::list(std::move(entries));
        return {};
    };
    t.drops["chat"] = [](RunHost& run, uint32_t handle) {
        if (run.machine) model::Chat::drop(run.machine->chats.get(), tickets_of(run), handle, run.grant);
    };
    b.bound = [chat](const BoundResources& types) {
        // Types without a `chat` entry leave the shared one as it was.
        if (auto it = types.find("chat"); it != types.end()) *chat = it->second;
    };
    return b;
}

} // namespace

Val refused_with(std::string_view text) { return Val::err(refusal_val(obrixnet::Refusal::from_message(text))); }

// The kind's numeric value becomes the enum case, so the enumerators must stay in the interface's
// order.
Val refusal_val(const obrixnet::Refusal& refusal) {
    return Val::record({Val::enum_(uint32_t(refusal.kind)), Val::string(refusal.code), Val::string(refusal.message)});
}

bool has_shared_bodies(std::string_view iface) { return std::ranges::find(kShared, iface) != kShared.end(); }

// An unlisted name gets an empty ChargedBodies. Plain tables are wrapped with an empty second
// member; surfaces, model and train return the whole struct themselves.
ChargedBodies shared_bodies(std::string_view iface) {
    if (iface == "secret-keeper") return {secret_keeper_table(), {}};
    if (iface == "topics") return {topics_bodies(), {}};
    if (iface == "bus") return {bus_bodies(), {}};
    if (iface == "mailbox") return {mailbox_bodies(), {}};
    if (iface == "surfaces") return machine_surfaces_bodies();
    if (iface == "model") return model_bodies();
    if (iface == "train") return model::train_bodies();
    return {};
}

} // namespace zemlar_workload
