#include "daemon/brain/chat_line.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/random.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::daemon {

base::Result<std::string> chat_line(const ChatMessage& message) {
    base::json::Writer w;
    w.begin_object();
    w.key("id").string(message.id);
    w.key("at").string(utc_timestamp(message.at));
    w.key("speaker").string(kSpeakerWords[static_cast<std::size_t>(message.speaker)]);
    w.key("body").string(message.body);
    w.key("trigger");
    if (message.trigger)
        w.string(*message.trigger);
    else
        w.null();
    w.key("resolved").boolean(message.resolved);
    if (!message.consent.empty()) w.key("consent").string(message.consent);
    if (message.untrusted) w.key("untrusted").boolean(true);
    w.end_object();
    return w.take();
}

std::string new_uuid_v4() { return base::uuid_text(platform::random_uuid_v4()); }

base::Result<std::string> canonical_uuid(std::string_view text) {
    std::string_view t = text;
    // The URN prefix has always been read here in capitals too.
    if (t.starts_with("URN:UUID:")) t.remove_prefix(9);
    const auto id = base::parse_uuid(t);
    if (!id) return base::fail(fmt::format("`{}` is not a UUID", text));
    return base::uuid_text(*id);
}

base::Result<ChatMessage> read_chat_line(std::string_view line) {
    namespace msg = base::json::message;
    auto value = TALLOWIN_TRY(base::json::parse(line));
    const auto* members = value.as_object();
    if (!members) return base::fail(msg::invalid_type(value, "struct ChatMessage"));
    const base::json::Value *id = nullptr, *at = nullptr, *speaker = nullptr, *body = nullptr, *trigger = nullptr,
                            *resolved = nullptr, *consent = nullptr, *untrusted = nullptr;
    for (const auto& m : *members) {
        const base::json::Value** slot = m.key == "id"          ? &id
                                         : m.key == "at"        ? &at
                                         : m.key == "speaker"   ? &speaker
                                         : m.key == "body"      ? &body
                                         : m.key == "trigger"   ? &trigger
                                         : m.key == "resolved"  ? &resolved
                                         : m.key == "consent"   ? &consent
                                         : m.key == "untrusted" ? &untrusted
                                                                : nullptr;
        if (!slot) continue;
        if (*slot) return base::fail(msg::duplicate_field(m.key));
        *slot = &m.value;
    }
    for (auto [v, name] :
         {std::pair{id, "id"}, {at, "at"}, {speaker, "speaker"}, {body, "body"}, {resolved, "resolved"}})
        if (!v) return base::fail(msg::missing_field(name));
    const auto text_of = [](const base::json::Value* v) -> base::Result<std::string> {
        if (const auto* s = v->as_string()) return *s;
        return base::fail(msg::invalid_type(*v, "a string"));
    };
    ChatMessage m;
    m.id = TALLOWIN_TRY(canonical_uuid(TALLOWIN_TRY(text_of(id))));
    m.at = TALLOWIN_TRY(parse_rfc3339(TALLOWIN_TRY(text_of(at))));
    const std::string who = TALLOWIN_TRY(text_of(speaker));
    const auto word = std::ranges::find(kSpeakerWords, who);
    if (word == kSpeakerWords.end())
        return base::fail(msg::unknown_variant(who, kSpeakerWords.data(), kSpeakerWords.size()));
    m.speaker = static_cast<Speaker>(word - kSpeakerWords.begin());
    m.body = TALLOWIN_TRY(text_of(body));
    if (trigger && !trigger->is_null()) m.trigger = TALLOWIN_TRY(text_of(trigger));
    if (!resolved->as_bool()) return base::fail(msg::invalid_type(*resolved, "a boolean"));
    m.resolved = *resolved->as_bool();
    if (consent) m.consent = TALLOWIN_TRY(text_of(consent));
    if (untrusted) {
        if (!untrusted->as_bool()) return base::fail(msg::invalid_type(*untrusted, "a boolean"));
        m.untrusted = *untrusted->as_bool();
    }
    return m;
}

} // namespace tallowin::daemon
