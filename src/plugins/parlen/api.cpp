#include "plugins/parlen/api.hpp"

#include "base/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::parlen {
namespace {

constexpr std::size_t kShownIdChars = 60;
constexpr std::uint64_t kMaxThreadLimit = 100;

util::SendOutcome send_get(const ParlenApi& api, std::string_view path) {
    return util::build_get(api.base_url + std::string(path), api.token, api.timeouts[0]).send();
}

// A reader of one record that refuses null, in the shape the reply reader takes.
template <class T, base::Result<T> (*Read)(std::string_view)>
base::Result<std::optional<T>> some(std::string_view text) {
    auto record = Read(text);
    if (!record) return std::unexpected(std::move(record).error());
    return std::optional<T>(std::move(*record));
}

template <class T> Reply<T> one_record(util::SendOutcome outcome, util::RecordReader<T> read) {
    return util::present(util::read_with(std::move(outcome), read), "the service answered with no record");
}

template <class T> Reply<T> get_one(const ParlenApi& api, std::string_view path, util::RecordReader<T> read) {
    return one_record(send_get(api, path), read);
}


} // namespace

ParlenApi parlen_api(std::string_view surface_url, std::string token) {
    while (surface_url.ends_with('/'))
        surface_url.remove_suffix(1);
    ParlenApi api;
    api.base_url = std::string(surface_url) + "/api";
    api.token = std::move(token);
    return api;
}

Reply<std::string> parse_id(std::string_view text) {
    const auto trimmed = base::trim(text);
    // Braces and the URN prefix only around the hyphenated form.
    const bool framed = trimmed.starts_with('{') || trimmed.starts_with("urn:uuid:");
    const bool framed_length = trimmed.size() == 38 || trimmed.size() == 45;
    const auto bytes = framed && !framed_length ? std::nullopt : base::parse_uuid(trimmed);
    if (!bytes)
        return std::unexpected(SurfaceError::decode(
            fmt::format("`{}` is not a parlen id (a UUID)", util::clip_reply(trimmed, kShownIdChars))));
    return base::uuid_text(*bytes);
}

Reply<std::optional<std::vector<Conversation>>> get_conversations(const ParlenApi& api, std::string_view path) {
    return util::read_with(send_get(api, path), util::RecordReader<std::vector<Conversation>>(&read_conversations));
}

Reply<Conversation> get_conversation(const ParlenApi& api, std::string_view id) {
    return get_one<Conversation>(api, fmt::format("/conversations/{}", id), &some<Conversation, read_conversation>);
}

Reply<std::vector<Conversation>> get_conversations_page(const ParlenApi& api, std::uint64_t page) {
    return util::required(get_conversations(api, fmt::format("/conversations?page={}&pageSize={}", page, kPageSize)));
}

Reply<std::vector<Conversation>> get_space_channels(const ParlenApi& api, std::string_view space_id) {
    auto id = parse_id(space_id);
    if (!id) return std::unexpected(std::move(id).error());
    return util::required(get_conversations(api, fmt::format("/spaces/{}/channels", *id)));
}

Reply<std::vector<Space>> get_spaces(const ParlenApi& api) {
    return util::required(util::read_with(send_get(api, "/spaces"), util::RecordReader<std::vector<Space>>(&read_spaces)));
}

Reply<Message> get_message(const ParlenApi& api, std::string_view message_id) {
    auto id = parse_id(message_id);
    if (!id) return std::unexpected(std::move(id).error());
    return get_one<Message>(api, fmt::format("/messages/{}", *id), &some<Message, read_message>);
}

std::string threads_path(std::string_view scope, const std::optional<std::string>& cursor, std::uint64_t limit) {
    const auto held = std::clamp<std::uint64_t>(limit, 1, kMaxThreadLimit);
    return "/threads" +
           query_string({{"scope", std::string(scope)}, {"cursor", cursor}, {"limit", std::to_string(held)}});
}

Reply<ThreadPage> get_threads(const ParlenApi& api, std::string_view scope, const std::optional<std::string>& cursor,
                              std::uint64_t limit) {
    return util::required(util::read_with(send_get(api, threads_path(scope, cursor, limit)),
                                    util::RecordReader<ThreadPage>(&read_thread_page)));
}

Reply<std::int64_t> get_count(const ParlenApi& api, std::string_view path) {
    auto count = util::required(util::read_with(send_get(api, path), util::RecordReader<Count>(&read_count)));
    if (!count) return std::unexpected(std::move(count).error());
    return count->count;
}

std::expected<std::int64_t, std::string> thread_list_unread(const ParlenApi& api) {
    auto count = get_count(api, "/threads/unread-count");
    if (!count) return std::unexpected(util::explain_failure("parlen's thread list", std::move(count).error()));
    return *count;
}

std::expected<std::int64_t, std::string> mailbox_unread(const ParlenApi& api) {
    auto count = get_count(api, "/mailbox/unread");
    if (!count) return std::unexpected(util::explain_failure("parlen's mailbox", std::move(count).error()));
    return *count;
}

std::string threads_failure_text(SurfaceError error) {
    return util::explain_failure("parlen's threads", std::move(error));
}

Reply<std::vector<Message>> get_messages(const ParlenApi& api, std::string_view path) {
    return util::required(util::read_with(send_get(api, path), util::RecordReader<std::vector<Message>>(&read_messages)));
}

Reply<ActivityPage> get_activity(const ParlenApi& api, std::string_view query) {
    return util::required(util::read_with(send_get(api, fmt::format("/activity{}", query)),
                                    util::RecordReader<ActivityPage>(&read_activity_page)));
}

Reply<SearchPage> search_messages(const ParlenApi& api, std::string_view query) {
    return util::required(util::read_with(send_get(api, fmt::format("/search/messages{}", query)),
                                          util::RecordReader<SearchPage>(&read_search_page)));
}

Reply<std::optional<Summary>> latest_summary(const ParlenApi& api, std::string_view id) {
    return util::read_with(send_get(api, fmt::format("/conversations/{}/summary/latest", id)),
                           util::RecordReader<Summary>(&read_summary));
}

Reply<std::optional<Summary>> generate_summary(const ParlenApi& api, std::string_view id) {
    auto request = util::build_request(false, fmt::format("{}/conversations/{}/summary/generate", api.base_url, id),
                                       api.token.empty() ? std::nullopt : std::optional<std::string_view>(api.token),
                                       api.timeouts[2]);
    request.json_body(base::json::Value::object());
    auto made = util::written(util::required(util::read_with(request.send(), util::RecordReader<Summary>(&read_summary))));
    if (!made) return std::unexpected(std::move(made).error());
    return std::optional<Summary>(std::move(*made));
}

Reply<std::vector<Presence>> get_presence(const ParlenApi& api, const std::vector<std::string>& ids) {
    std::string query;
    for (const auto& id : ids)
        query += (query.empty() ? "ids=" : "&ids=") + id;
    return util::required(util::read_with(send_get(api, "/presence?" + query),
                                    util::RecordReader<std::vector<Presence>>(&read_presence)));
}

Reply<Message> message_reply(util::SendOutcome outcome) {
    return util::written(one_record<Message>(std::move(outcome), &some<Message, read_message>));
}

Reply<Conversation> conversation_reply(util::SendOutcome outcome) {
    return util::written(one_record<Conversation>(std::move(outcome), &some<Conversation, read_conversation>));
}

Reply<User> get_user(const ParlenApi& api, std::string_view id) {
    return get_one<User>(api, fmt::format("/users/{}", id), &some<User, read_user>);
}

Reply<UserPage> search_users(const ParlenApi& api, std::string_view query, std::uint64_t size) {
    return util::required(
        util::read_with(send_get(api, fmt::format("/users?query={}&size={}", util::url_encode(query), size)),
                        util::RecordReader<UserPage>(&read_user_page)));
}

} // namespace tallowin::plugins::parlen
