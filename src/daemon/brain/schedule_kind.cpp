#include "daemon/brain/schedule_kind.hpp"

namespace daemon_ns = tallowin::daemon;

template <>
struct base::json::Record<daemon_ns::ScheduleKind::Reminder> {
    static constexpr std::string_view name = "Reminder";
    static constexpr auto fields = std::tuple{field("body", &daemon_ns::ScheduleKind::Reminder::body)};
};
template <>
struct base::json::Record<daemon_ns::ScheduleKind::Prompt> {
    static constexpr std::string_view name = "Prompt";
    static constexpr auto fields = std::tuple{field("body", &daemon_ns::ScheduleKind::Prompt::body)};
};
template <>
struct base::json::Record<daemon_ns::ScheduleKind::Tool> {
    using T = daemon_ns::ScheduleKind::Tool;
    static constexpr std::string_view name = "Tool";
    static constexpr auto fields = std::tuple{field("tool", &T::tool), field("label", &T::label)};
};

namespace base::json {

bool Codec<daemon_ns::ScheduleKind>::read(const Value& v, daemon_ns::ScheduleKind& out, Reader& r) {
    if (!v.is_object()) return r.fail(message::invalid_type(v, expected), v);
    std::size_t index = 0;
    if (!daemon_ns::read_kind_member(v, daemon_ns::ScheduleKind::kTags, true, index, r)) return false;
    switch (index) {
    case 0: return read_members(v, out.kind.emplace<0>(), r);
    case 1: return read_members(v, out.kind.emplace<1>(), r);
    default: return read_members(v, out.kind.emplace<2>(), r);
    }
}

} // namespace base::json

namespace tallowin::daemon {

base::Result<ScheduleKind> ScheduleKind::from_json(const base::json::Value& value) {
    return base::json::from_value<ScheduleKind>(value);
}

void ScheduleKind::serialize(base::json::Writer& w) const {
    w.begin_object();
    w.key("kind").string(kTags[kind.index()]);
    std::visit([&](const auto& payload) { base::json::write_members(w, payload); }, kind);
    w.end_object();
}

std::string ScheduleKind::serialize() const {
    base::json::Writer w;
    serialize(w);
    return w.take();
}

} // namespace tallowin::daemon
