/*
 * Dispatches a command variant to the function that carries it out, by visiting it with a set of
 * call operators. Each operator unpacks the fields its function takes and adds the shared service
 * context, plus the operator's identity where the function needs one. Success text and failure
 * sentences share one result type, so neither is reworded on the way back.
 */
#include "plugins/parlen/runner.hpp"

#include "plugins/parlen/inbox.hpp"
#include "plugins/parlen/mark_read.hpp"
#include "plugins/parlen/messages.hpp"
#include "plugins/parlen/people.hpp"
#include "plugins/parlen/presence.hpp"
#include "plugins/parlen/summary.hpp"
#include "plugins/parlen/writes.hpp"

#include "hub/client.hpp"

namespace tallowin::plugins::parlen {
namespace {

using Answer = std::expected<std::string, std::string>;

// A verb is matched to its overload at compile time, so an alternative added to the command
// variant needs an operator here before the visit compiles. Both members are references and own
// nothing.
struct Route {
    const ParlenApi& api;
    const hub::Me& me;

    Answer operator()(const verb::Conversations& c) const { return list_conversations(api, c); }
    Answer operator()(const verb::Read& c) const { return read_recent(api, c.conversation, c.limit, c.before); }
    Answer operator()(const verb::Thread& c) const { return read_thread(api, c.message); }
    Answer operator()(const verb::Search& c) const { return search(api, c); }
    Answer operator()(const verb::Inbox& c) const { return inbox(api, c.limit); }
    Answer operator()(const verb::Activity& c) const { return activity(api, c.since, c.limit); }
    Answer operator()(const verb::Threads& c) const { return threads(api, c.scope, c.unread, c.limit); }
    Answer operator()(const verb::Summary& c) const { return summary(api, c.conversation); }
    Answer operator()(const verb::People& c) const { return people(api, c.query, c.presence); }
    Answer operator()(const verb::Send& c) const { return send(api, c, me); }
    Answer operator()(const verb::React& c) const { return react(api, c, me); }
    Answer operator()(const verb::MarkRead& c) const { return mark_read(api, c.conversation, c.mentions); }
    Answer operator()(const verb::OpenDm& c) const { return open_dm(api, c.person, me); }
    Answer operator()(const verb::Summarize& c) const { return summarize(api, c.conversation); }
};

} // namespace

Answer run_verb(const ParlenCommand& command, const ParlenApi& api, const hub::HubSession& session) {
    // The temporary Route lives until the visit has returned, so its references need to hold only
    // for this call.
    return std::visit(Route{api, session.user}, command);
}

} // namespace tallowin::plugins::parlen
