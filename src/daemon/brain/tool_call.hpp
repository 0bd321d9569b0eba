#pragma once
// `ToolCall`: every action the Daemon's models may ask for, as a JSON object
// tagged by `kind`. The writer puts every field in table order (an absent one
// as null); the reader takes each value only in its own JSON type and leaves
// limits to whoever runs the call, so malformed model output never becomes an
// action and stored files stay readable.

#include "base/json.hpp"
#include "daemon/brain/persona.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::daemon {

struct ToolCall;

// A nested tool call held by value (deep copies, compared by content).
class NestedToolCall {
public:
    NestedToolCall();
    explicit NestedToolCall(ToolCall call);
    NestedToolCall(const NestedToolCall& other);
    NestedToolCall& operator=(const NestedToolCall& other);
    NestedToolCall(NestedToolCall&&) noexcept;
    NestedToolCall& operator=(NestedToolCall&&) noexcept;
    ~NestedToolCall();

    [[nodiscard]] const ToolCall& get() const { return *call_; }
    [[nodiscard]] ToolCall& get() { return *call_; }
    friend bool operator==(const NestedToolCall& a, const NestedToolCall& b);

private:
    std::unique_ptr<ToolCall> call_;
};

struct ReadFile {
    std::optional<std::string> path;
    std::optional<std::vector<std::string>> paths;
    friend bool operator==(const ReadFile&, const ReadFile&) = default;
};
struct FileWrite {
    std::string path;
    std::string contents;
    friend bool operator==(const FileWrite&, const FileWrite&) = default;
};
struct WriteFile {
    std::optional<std::string> path;
    std::optional<std::string> contents;
    std::optional<std::vector<FileWrite>> files;
    friend bool operator==(const WriteFile&, const WriteFile&) = default;
};
struct DeleteFile {
    std::optional<std::string> path;
    std::optional<std::vector<std::string>> paths;
    friend bool operator==(const DeleteFile&, const DeleteFile&) = default;
};
struct AppendDaemonMd {
    std::string line;
    friend bool operator==(const AppendDaemonMd&, const AppendDaemonMd&) = default;
};
struct SaveMemory {
    std::string memory_kind;
    std::string body;
    std::vector<std::string> tags;
    friend bool operator==(const SaveMemory&, const SaveMemory&) = default;
};
struct SearchMemory {
    std::string query;
    std::uint64_t k = 5;
    friend bool operator==(const SearchMemory&, const SearchMemory&) = default;
};
struct AdjustTraits {
    PersonalityDelta delta;
    friend bool operator==(const AdjustTraits&, const AdjustTraits&) = default;
};
struct UpdateUserModel {
    UserModelDelta delta;
    friend bool operator==(const UpdateUserModel&, const UpdateUserModel&) = default;
};
struct ReflectNow {
    friend bool operator==(const ReflectNow&, const ReflectNow&) = default;
};
struct BrowseWeb {
    std::string url;
    std::optional<std::string> purpose;
    friend bool operator==(const BrowseWeb&, const BrowseWeb&) = default;
};
struct Shell {
    std::string command;
    std::optional<std::string> purpose;
    friend bool operator==(const Shell&, const Shell&) = default;
};
struct RunInTab {
    std::string command;
    std::optional<std::string> purpose;
    friend bool operator==(const RunInTab&, const RunInTab&) = default;
};
struct Terminal {
    std::string command;
    std::optional<std::string> stdin_text;
    std::optional<std::uint64_t> timeout_secs;
    std::optional<std::string> cwd;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<bool> strip_ansi;
    std::optional<std::string> shell;
    std::optional<std::string> purpose;
    friend bool operator==(const Terminal&, const Terminal&) = default;
};
struct SetActivity {
    std::string activity;
    std::optional<std::string> flavor;
    friend bool operator==(const SetActivity&, const SetActivity&) = default;
};
struct Now {
    friend bool operator==(const Now&, const Now&) = default;
};
struct ScheduleAt {
    std::string at;
    std::string mode;
    std::optional<std::string> body;
    std::optional<NestedToolCall> tool;
    std::optional<std::string> note;
    friend bool operator==(const ScheduleAt&, const ScheduleAt&) = default;
};
struct TestDestructive {
    std::string command;
    std::optional<std::string> purpose;
    friend bool operator==(const TestDestructive&, const TestDestructive&) = default;
};
struct ScheduleEvery {
    std::uint64_t interval_secs = 0;
    std::string mode;
    std::optional<std::string> body;
    std::optional<NestedToolCall> tool;
    std::optional<std::string> until;
    std::optional<std::uint32_t> max_runs;
    std::optional<std::uint64_t> first_after_secs;
    std::optional<std::string> note;
    friend bool operator==(const ScheduleEvery&, const ScheduleEvery&) = default;
};
struct CancelSchedule {
    std::string id;
    friend bool operator==(const CancelSchedule&, const CancelSchedule&) = default;
};
struct ListSchedule {
    friend bool operator==(const ListSchedule&, const ListSchedule&) = default;
};
struct OpenTab {
    std::optional<std::string> path;
    std::optional<std::string> title;
    std::optional<std::string> contents;
    bool focus = false;
    std::optional<std::string> purpose;
    friend bool operator==(const OpenTab&, const OpenTab&) = default;
};
struct Plugin {
    std::string tool;
    base::json::Value args;
    friend bool operator==(const Plugin&, const Plugin&) = default;
};

// Where a tool call is read from. A model reply has been read as a document,
// so a repeated key keeps its last value and the tag must be a string; stored
// (buffered) content refuses repeated keys and also takes a variant's position
// as its tag. A nested tool call always follows the stored rules.
enum class ToolCallSource { ModelReply, Stored };

struct ToolCall {
    using Variant = std::variant<ReadFile, WriteFile, DeleteFile, AppendDaemonMd, SaveMemory, SearchMemory, AdjustTraits,
                                 UpdateUserModel, ReflectNow, BrowseWeb, Shell, RunInTab, Terminal, SetActivity, Now,
                                 ScheduleAt, TestDestructive, ScheduleEvery, CancelSchedule, ListSchedule, OpenTab, Plugin>;
    Variant call;

    // The tags in variant order: the order is part of the format.
    static constexpr std::array<std::string_view, 22> kTags{
        "read_file",     "write_file",   "delete_file",  "append_daemon_md", "save_memory",      "search_memory",
        "adjust_traits", "update_user_model", "reflect", "browse_web",       "shell",            "run_in_tab",
        "terminal",      "set_activity", "now",          "schedule_at",      "test_destructive", "schedule_every",
        "cancel_schedule", "list_schedule", "open_tab",  "plugin"};

    [[nodiscard]] std::string_view tag() const { return kTags[call.index()]; }
    template <class T>
    [[nodiscard]] const T* as() const {
        return std::get_if<T>(&call);
    }

    [[nodiscard]] static base::Result<ToolCall> from_json(const base::json::Value& value, ToolCallSource source);
    [[nodiscard]] static base::Result<ToolCall> from_text(std::string_view text, ToolCallSource source);
    // Compact JSON, every field written.
    [[nodiscard]] std::string serialize() const;
    void serialize(base::json::Writer& writer) const;

    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// The variant the `kind` member of a tagged object names: a tag text or, when
// `positions_allowed`, a position in `tags`. The member must appear once.
// Fails with the missing, repeated, unknown-variant, out-of-range or
// wrong-type sentence.
[[nodiscard]] bool read_kind_member(const base::json::Value& object, std::span<const std::string_view> tags,
                                    bool positions_allowed, std::size_t& index, base::json::Reader& reader);

} // namespace tallowin::daemon

// A nested tool call reads by the stored rules (a position may stand for its tag).
template <>
struct base::json::Codec<tallowin::daemon::NestedToolCall> {
    static constexpr std::string_view expected = "a tagged tool call";
    static bool read(const Value& v, tallowin::daemon::NestedToolCall& out, Reader& r);
    static void write(Writer& w, const tallowin::daemon::NestedToolCall& nested);
};
