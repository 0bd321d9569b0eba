/*
 * Builds read_record for the reply types listed here from their field tables, and defines by hand
 * the two codecs whose JSON shape a table alone cannot express. A conversation detail is split
 * into its messages and the rest, and the rest goes through the conversation's own table. Settings
 * go through their table first, and the members it does not name are gathered afterwards. Both
 * writers put everything back side by side in one object.
 */
#include "plugins/kilnor/code/records.hpp"

#include "platform/text.hpp"
#include "plugins/kilnor/code/records_json.hpp"
#include "plugins/kilnor/read_record_json.hpp"

namespace json = base::json;

namespace tallowin::plugins::kilnor {

namespace code = kilnor_code;
template base::Result<std::optional<code::DunmarkConversation>>
    read_record<code::DunmarkConversation>(std::string_view);
// A list needs its own instantiation; the one for a single conversation does not produce it.
template base::Result<std::optional<std::vector<code::DunmarkConversation>>>
    read_record<std::vector<code::DunmarkConversation>>(std::string_view);
template base::Result<std::optional<code::DunmarkConversationDetail>>
    read_record<code::DunmarkConversationDetail>(std::string_view);
template base::Result<std::optional<std::vector<code::DunmarkVibe>>>
    read_record<std::vector<code::DunmarkVibe>>(std::string_view);
template base::Result<std::optional<std::vector<code::ReviewSummary>>>
    read_record<std::vector<code::ReviewSummary>>(std::string_view);
template base::Result<std::optional<code::Review>> read_record<code::Review>(std::string_view);
template base::Result<std::optional<code::Comment>> read_record<code::Comment>(std::string_view);
template base::Result<std::optional<code::Mergeability>> read_record<code::Mergeability>(std::string_view);
template base::Result<std::optional<code::Insights>> read_record<code::Insights>(std::string_view);
template base::Result<std::optional<code::ReviewSettings>> read_record<code::ReviewSettings>(std::string_view);
template base::Result<std::optional<code::BudgetSummary>> read_record<code::BudgetSummary>(std::string_view);

} // namespace tallowin::plugins::kilnor

namespace tallowin::plugins::kilnor_code {

// An empty or unknown state counts as not used up: "Used_Up" matches, "used up" with a space does
// not.
bool BudgetSummary::used_up() const { return platform::text::equal_ignoring_ascii_case(state, "used_up"); }

bool Fix::pending() const { return platform::text::equal_ignoring_ascii_case(status, "pending"); }

} // namespace tallowin::plugins::kilnor_code

namespace base::json {

using tallowin::plugins::kilnor_code::DunmarkConversation;
using tallowin::plugins::kilnor_code::DunmarkConversationDetail;
using tallowin::plugins::kilnor_code::DunmarkMessage;
using tallowin::plugins::kilnor_code::SettingsValues;

bool Codec<DunmarkConversationDetail>::read(const Value& v, DunmarkConversationDetail& out, Reader& r) {
    const Object* members = v.as_object();
    if (!members) return r.fail(message::invalid_type(v, expected), v);
    Object rest;
    bool seen_messages = false;
    for (const Member& m : *members) {
        if (m.key != "messages") {
            rest.push_back(m);
            continue;
        }
        // The table's reader is never handed this key, so a second one has to be caught here.
        if (seen_messages) return r.fail(message::duplicate_field(m.key), m.value, false);
        seen_messages = true;
        auto scope = r.enter(m.key);
        if (m.value.is_null())
            out.messages.clear();
        else if (!Codec<std::vector<DunmarkMessage>>::read(m.value, out.messages, r))
            return false;
    }
    // Kept as a named value so that the object behind as_object() outlives the read below. For
    // {"id":"c1","messages":[]} it holds {"id":"c1"}.
    const Value conversation(std::move(rest));
    return detail::read_object(*conversation.as_object(), v, out.conversation, r);
}

void Codec<DunmarkConversationDetail>::write(Writer& w, const DunmarkConversationDetail& in) {
    w.begin_object();
    write_members(w, in.conversation);
    w.key("messages");
    Codec<std::vector<DunmarkMessage>>::write(w, in.messages);
    w.end_object();
}

bool Codec<SettingsValues>::read(const Value& v, SettingsValues& out, Reader& r) {
    const Object* members = v.as_object();
    if (!members) return r.fail(message::invalid_type(v, expected), v);
    if (!detail::read_object(*members, v, out, r)) return false;
    // Cleared only once the known settings have been read, so a failed read leaves the earlier
    // extras in place.
    out.extra.clear();
    for (const Member& m : *members) {
        bool known = false;
        detail::for_each_field<SettingsValues>([&](auto, const auto& f) { known = known || f.name == m.key; });
        // An unknown key given twice keeps its last value, unlike a known one, which refuses the
        // reply.
        if (!known) out.extra.insert_or_assign(m.key, m.value);
    }
    return true;
}

void Codec<SettingsValues>::write(Writer& w, const SettingsValues& in) {
    w.begin_object();
    write_members(w, in);
    // extra must hold no name from the table, or that key would be written twice; read keeps to
    // this. Extras come out in key order, not as received.
    for (const auto& [key, value] : in.extra) {
        w.key(key);
        w.value(value);
    }
    w.end_object();
}

} // namespace base::json
