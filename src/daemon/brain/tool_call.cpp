#include "daemon/brain/tool_call.hpp"

#include <fmt/format.h>

#include <utility>

namespace daemon_ns = tallowin::daemon;

namespace tallowin::daemon {
bool read_tool_call(const base::json::Value& value, ToolCall& out, base::json::Reader& reader, bool positions_allowed);
}

namespace base::json {

bool Codec<daemon_ns::NestedToolCall>::read(const Value& v, daemon_ns::NestedToolCall& out, Reader& r) {
    return daemon_ns::read_tool_call(v, out.get(), r, true);
}
void Codec<daemon_ns::NestedToolCall>::write(Writer& w, const daemon_ns::NestedToolCall& nested) {
    nested.get().serialize(w);
}

#define TALLOWIN_PATHS_RECORD(Type)                                                                     \
    template <>                                                                                         \
    struct Record<daemon_ns::Type> {                                                                    \
        static constexpr std::string_view name = #Type;                                                 \
        static constexpr auto fields =                                                                  \
            std::tuple{field("path", &daemon_ns::Type::path), field("paths", &daemon_ns::Type::paths)}; \
    };
TALLOWIN_PATHS_RECORD(ReadFile)
TALLOWIN_PATHS_RECORD(DeleteFile)
#undef TALLOWIN_PATHS_RECORD

// The variants whose fields are a command or an address and a purpose.
#define TALLOWIN_PURPOSE_RECORD(Type, first)                                                                      \
    template <>                                                                                                   \
    struct Record<daemon_ns::Type> {                                                                              \
        static constexpr std::string_view name = #Type;                                                           \
        static constexpr auto fields =                                                                            \
            std::tuple{field(#first, &daemon_ns::Type::first), field("purpose", &daemon_ns::Type::purpose)};      \
    };
TALLOWIN_PURPOSE_RECORD(BrowseWeb, url)
TALLOWIN_PURPOSE_RECORD(Shell, command)
TALLOWIN_PURPOSE_RECORD(RunInTab, command)
TALLOWIN_PURPOSE_RECORD(TestDestructive, command)
#undef TALLOWIN_PURPOSE_RECORD

#define TALLOWIN_EMPTY_RECORD(Type)                                     \
    template <>                                                         \
    struct Record<daemon_ns::Type> {                                    \
        static constexpr std::string_view name = #Type;                 \
        static constexpr auto fields = std::tuple{};                    \
    };
TALLOWIN_EMPTY_RECORD(ReflectNow)
TALLOWIN_EMPTY_RECORD(Now)
TALLOWIN_EMPTY_RECORD(ListSchedule)
#undef TALLOWIN_EMPTY_RECORD

template <>
struct Record<daemon_ns::FileWrite> {
    using T = daemon_ns::FileWrite;
    static constexpr std::string_view name = "FileWrite";
    static constexpr auto fields = std::tuple{field("path", &T::path), field("contents", &T::contents)};
};

template <>
struct Record<daemon_ns::WriteFile> {
    using T = daemon_ns::WriteFile;
    static constexpr std::string_view name = "WriteFile";
    static constexpr auto fields =
        std::tuple{field("path", &T::path), field("contents", &T::contents), field("files", &T::files)};
};

template <>
struct Record<daemon_ns::AppendDaemonMd> {
    static constexpr std::string_view name = "AppendDaemonMd";
    static constexpr auto fields = std::tuple{field("line", &daemon_ns::AppendDaemonMd::line)};
};

template <>
struct Record<daemon_ns::SaveMemory> {
    using T = daemon_ns::SaveMemory;
    static constexpr std::string_view name = "SaveMemory";
    static constexpr auto fields =
        std::tuple{field("memory_kind", &T::memory_kind), field("body", &T::body), field("tags", &T::tags, Default)};
};

template <>
struct Record<daemon_ns::SearchMemory> {
    using T = daemon_ns::SearchMemory;
    static constexpr std::string_view name = "SearchMemory";
    static constexpr auto fields = std::tuple{field("query", &T::query), field("k", &T::k, Default)};
};

template <>
struct Record<daemon_ns::AdjustTraits> {
    static constexpr std::string_view name = "AdjustTraits";
    static constexpr auto fields = std::tuple{field("delta", &daemon_ns::AdjustTraits::delta)};
};

template <>
struct Record<daemon_ns::UpdateUserModel> {
    static constexpr std::string_view name = "UpdateUserModel";
    static constexpr auto fields = std::tuple{field("delta", &daemon_ns::UpdateUserModel::delta)};
};

template <>
struct Record<daemon_ns::Terminal> {
    using T = daemon_ns::Terminal;
    static constexpr std::string_view name = "Terminal";
    static constexpr auto fields =
        std::tuple{field("command", &T::command),       field("stdin", &T::stdin_text), field("timeout_secs", &T::timeout_secs),
                   field("cwd", &T::cwd),               field("env", &T::env),          field("strip_ansi", &T::strip_ansi),
                   field("shell", &T::shell),           field("purpose", &T::purpose)};
};

template <>
struct Record<daemon_ns::SetActivity> {
    using T = daemon_ns::SetActivity;
    static constexpr std::string_view name = "SetActivity";
    static constexpr auto fields = std::tuple{field("activity", &T::activity), field("flavor", &T::flavor)};
};

template <>
struct Record<daemon_ns::ScheduleAt> {
    using T = daemon_ns::ScheduleAt;
    static constexpr std::string_view name = "ScheduleAt";
    static constexpr auto fields = std::tuple{field("at", &T::at), field("mode", &T::mode), field("body", &T::body),
                                              field("tool", &T::tool), field("note", &T::note)};
};

template <>
struct Record<daemon_ns::ScheduleEvery> {
    using T = daemon_ns::ScheduleEvery;
    static constexpr std::string_view name = "ScheduleEvery";
    static constexpr auto fields =
        std::tuple{field("interval_secs", &T::interval_secs), field("mode", &T::mode),
                   field("body", &T::body),                   field("tool", &T::tool),
                   field("until", &T::until),                 field("max_runs", &T::max_runs),
                   field("first_after_secs", &T::first_after_secs), field("note", &T::note)};
};

template <>
struct Record<daemon_ns::CancelSchedule> {
    static constexpr std::string_view name = "CancelSchedule";
    static constexpr auto fields = std::tuple{field("id", &daemon_ns::CancelSchedule::id)};
};

template <>
struct Record<daemon_ns::OpenTab> {
    using T = daemon_ns::OpenTab;
    static constexpr std::string_view name = "OpenTab";
    static constexpr auto fields = std::tuple{field("path", &T::path), field("title", &T::title),
                                              field("contents", &T::contents), field("focus", &T::focus, Default),
                                              field("purpose", &T::purpose)};
};

template <>
struct Record<daemon_ns::Plugin> {
    using T = daemon_ns::Plugin;
    static constexpr std::string_view name = "Plugin";
    static constexpr auto fields = std::tuple{field("tool", &T::tool), field("args", &T::args, Default)};
};

} // namespace base::json

namespace tallowin::daemon {
namespace {

using base::json::Array;
using base::json::Member;
using base::json::Object;
using base::json::Reader;
using base::json::Value;
namespace message = base::json::message;

constexpr std::size_t kVariants = std::variant_size_v<ToolCall::Variant>;
static_assert(kVariants == ToolCall::kTags.size());

template <std::size_t I>
bool read_alternative(const Value& fields, ToolCall& out, Reader& r) {
    return base::json::read_members(fields, out.call.emplace<I>(), r);
}

using AlternativeReader = bool (*)(const Value&, ToolCall&, Reader&);
constexpr auto kAlternativeReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<AlternativeReader, sizeof...(I)>{&read_alternative<I>...};
}(std::make_index_sequence<kVariants>{});

bool has_repeated_keys(const Value& v) {
    if (const Object* members = v.as_object()) {
        for (std::size_t i = 0; i < members->size(); ++i) {
            for (std::size_t j = i + 1; j < members->size(); ++j)
                if ((*members)[i].key == (*members)[j].key) return true;
            if (has_repeated_keys((*members)[i].value)) return true;
        }
    } else if (const Array* items = v.as_array()) {
        for (const Value& item : *items)
            if (has_repeated_keys(item)) return true;
    }
    return false;
}

// As a JSON document reader would have kept it: the last value of a repeated key.
void keep_last_values(Value& v) {
    if (Object* members = v.as_object()) {
        Object kept;
        for (std::size_t i = 0; i < members->size(); ++i) {
            bool repeated_later = false;
            for (std::size_t j = i + 1; j < members->size() && !repeated_later; ++j)
                repeated_later = (*members)[i].key == (*members)[j].key;
            if (!repeated_later) kept.push_back(std::move((*members)[i]));
        }
        *members = std::move(kept);
        for (Member& m : *members) keep_last_values(m.value);
    } else if (Array* items = v.as_array()) {
        for (Value& item : *items) keep_last_values(item);
    }
}

} // namespace

namespace {
bool read_variant_tag(const Value& tag, std::span<const std::string_view> tags, bool positions_allowed,
                      std::size_t& index, Reader& r) {
    if (const std::string* word = tag.as_string()) {
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (tags[i] == *word) {
                index = i;
                return true;
            }
        }
        return r.fail(message::unknown_variant(*word, tags.data(), tags.size()), tag);
    }
    if (positions_allowed && tag.kind() == base::json::Kind::Integer) {
        if (auto position = tag.as_u64()) {
            if (*position < tags.size()) {
                index = static_cast<std::size_t>(*position);
                return true;
            }
            return r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", *position,
                                      tags.size()),
                          tag);
        }
    }
    return r.fail(message::invalid_type(tag, "a variant tag"), tag);
}
} // namespace

bool read_kind_member(const Value& object, std::span<const std::string_view> tags, bool positions_allowed,
                      std::size_t& index, Reader& r) {
    const Value* tag = nullptr;
    for (const Member& m : *object.as_object()) {
        if (m.key != "kind") continue;
        if (tag) return r.fail(message::duplicate_field("kind"), m.value, false);
        tag = &m.value;
    }
    if (!tag) return r.fail_at_end(message::missing_field("kind"), object);
    auto scope = r.enter("kind");
    return read_variant_tag(*tag, tags, positions_allowed, index, r);
}

bool read_tool_call(const Value& v, ToolCall& out, Reader& r, bool positions_allowed) {
    std::size_t index = 0;
    if (v.is_object()) {
        if (!read_kind_member(v, ToolCall::kTags, positions_allowed, index, r)) return false;
        return kAlternativeReaders[index](v, out, r);
    }
    if (const Array* items = v.as_array()) {
        if (items->empty()) return r.fail_at_end(message::missing_field("kind"), v);
        if (!read_variant_tag(items->front(), ToolCall::kTags, positions_allowed, index, r)) return false;
        Value fields(Array(items->begin() + 1, items->end()));
        fields.set_offsets(v.begin_offset(), v.end_offset());
        return kAlternativeReaders[index](fields, out, r);
    }
    return r.fail(message::invalid_type(v, "a tagged tool call"), v);
}

NestedToolCall::NestedToolCall() : call_(std::make_unique<ToolCall>()) {}
NestedToolCall::NestedToolCall(ToolCall call) : call_(std::make_unique<ToolCall>(std::move(call))) {}
NestedToolCall::NestedToolCall(const NestedToolCall& other) : call_(std::make_unique<ToolCall>(*other.call_)) {}
NestedToolCall& NestedToolCall::operator=(const NestedToolCall& other) {
    if (this != &other) *call_ = *other.call_;
    return *this;
}
NestedToolCall::NestedToolCall(NestedToolCall&&) noexcept = default;
NestedToolCall& NestedToolCall::operator=(NestedToolCall&&) noexcept = default;
NestedToolCall::~NestedToolCall() = default;
bool operator==(const NestedToolCall& a, const NestedToolCall& b) { return *a.call_ == *b.call_; }

namespace {
// `text` is the source of `value`, when known, for positions in the error.
base::Result<ToolCall> decode(const Value& value, ToolCallSource source, std::string_view text) {
    Reader r(base::json::Mode::Strict, text);
    ToolCall out;
    bool ok = false;
    if (source == ToolCallSource::ModelReply && has_repeated_keys(value)) {
        Value last_wins = value;
        keep_last_values(last_wins);
        ok = read_tool_call(last_wins, out, r, false);
    } else {
        ok = read_tool_call(value, out, r, source == ToolCallSource::Stored);
    }
    if (!ok) return std::unexpected(r.take_error());
    return out;
}
} // namespace

base::Result<ToolCall> ToolCall::from_json(const Value& value, ToolCallSource source) {
    return decode(value, source, {});
}

base::Result<ToolCall> ToolCall::from_text(std::string_view text, ToolCallSource source) {
    auto value = TALLOWIN_TRY(base::json::parse(text));
    return decode(value, source, text);
}

void ToolCall::serialize(base::json::Writer& w) const {
    w.begin_object();
    w.key("kind").string(tag());
    std::visit([&](const auto& payload) { base::json::write_members(w, payload); }, call);
    w.end_object();
}

std::string ToolCall::serialize() const {
    base::json::Writer w;
    serialize(w);
    return w.take();
}

} // namespace tallowin::daemon
