/*
 * Adds or removes an emoji reaction and opens a direct conversation, each ending in one sentence
 * of text or an error. The public functions leave the request to a helper that checks the id
 * first, then word the outcome. The emoji, handle, display name and conversation id go through
 * one_line for those sentences, while the requests carry the values as given.
 */
#include "plugins/parlen/writes.hpp"

#include "base/text.hpp"
#include "hub/client.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/people.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::parlen {
namespace {

constexpr std::size_t kReactEmojiChars = 40;
constexpr std::size_t kReactHandleChars = 60;
constexpr std::size_t kReactIdChars = 40;

// The id is parsed before a request is built, so a message reference that is not an id fails
// without touching the network. Adding posts the emoji in a JSON body; removing names it as the
// last path segment of a DELETE, where it must be percent-encoded.
std::expected<void, SurfaceError> send_reaction(const ParlenApi& api, const verb::React& reaction) {
    auto id = parse_id(reaction.message);
    if (!id) return std::unexpected(std::move(id).error());
    const auto url = fmt::format("{}/messages/{}/reactions", api.base_url, *id);
    if (reaction.remove)
        return util::read_empty_reply(
            util::build_delete(url + "/" + util::url_encode(reaction.emoji), api.token, api.timeouts[1]).send());
    auto body = base::json::Value::object();
    body.set("emoji", reaction.emoji);
    return util::post_json(url, api.token, body, api.timeouts[1]);
}

Reply<Conversation> post_dm(const ParlenApi& api, const User& person) {
    auto id = parse_id(person.id);
    if (!id) return std::unexpected(std::move(id).error());
    auto body = base::json::Value::object();
    body.set("identityId", *id);
    auto request = util::build_request(false, api.base_url + "/conversations/dm", api.token, api.timeouts[1]);
    request.json_body(body);
    return conversation_reply(request.send());
}

} // namespace

std::expected<std::string, std::string> react(const ParlenApi& api, const verb::React& reaction, const hub::Me& me) {
    if (auto sent = send_reaction(api, reaction); !sent)
        return std::unexpected(
            util::explain_failure(fmt::format("message {}", reaction.message), std::move(sent).error()));
    // For display alone: by now the service has had the emoji in full.
    const auto emoji = util::one_line(reaction.emoji, kReactEmojiChars);
    if (reaction.remove)
        return fmt::format("Removed {}'s {} reaction from message {}.", hub::shown_name(me), emoji, reaction.message);
    return fmt::format("Reacted {} to message {} as {}.", emoji, reaction.message, hub::shown_name(me));
}

std::expected<std::string, std::string> open_dm(const ParlenApi& api, std::string_view person, const hub::Me& me) {
    auto found = resolve_person(api, person);
    if (!found) return std::unexpected(std::move(found).error());
    const auto handle = util::one_line(handle_of(found->username), kReactHandleChars);
    // An unset in_meridel does not equal false, so only an explicit no stops here. When the
    // directory did not say, the request goes out and the service decides.
    if (found->in_meridel == false)
        return std::unexpected(fmt::format("@{} is not in this Meridel, so they could never open the conversation — "
                                           "invite them to the Meridel first",
                                           handle));
    auto dm = post_dm(api, *found);
    if (!dm) return std::unexpected(util::explain_failure("@" + handle, std::move(dm).error()));
    const auto theirs = base::trim(found->id);
    // Without the empty check, a blank id on both sides would compare equal and the DM would be
    // announced as notes-to-self.
    const bool self = !theirs.empty() && platform::text::equal_ignoring_ascii_case(theirs, base::trim(me.id));
    const auto name =
        self ? std::string("your notes-to-self")
             : fmt::format("the DM with {} (@{})", util::one_line(found->display_name, kReactHandleChars), handle);
    const auto id = util::one_line(dm->id, kReactIdChars);
    // Doubled braces print as single ones, so id c1 gives parlen.send {conversation: "c1", body}.
    return fmt::format(
        "Opened {} — conversation {}. Post there with parlen.send {{conversation: \"{}\", body}}; read it "
        "with parlen.read.",
        name, id, id);
}

} // namespace tallowin::plugins::parlen
