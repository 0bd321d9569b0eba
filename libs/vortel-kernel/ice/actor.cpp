/*
 * Checks an actor record and turns each line into an ActorLine, stopping at the first problem.
 * read_actor_record holds the limits on size and order, read_actor_line picks the form from the
 * number of words and the first of them, and with_name finishes each form by checking the name and
 * schema. One bad line refuses the whole record, so a caller gets either the full list or an
 * error.
 */
#include "vortel-kernel/ice/actor.hpp"

#include "vortel-kernel/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace vortel_kernel::ice {
namespace {

constexpr std::string_view kUnreadable = "its actor record has a line it cannot read";

// One to 40 characters, the first a letter from a to z. A hyphen may stand anywhere after it, even
// at the end.
bool is_actor_name(std::string_view name) {
    return !name.empty() && name.size() <= 40 && name[0] >= 'a' && name[0] <= 'z' &&
           std::ranges::all_of(name, [](char c) { return lower_or_digit(c) || c == '-'; });
}

// Longer than an actor's name may be, at up to 63 characters, but with no hyphen at either end.
bool is_machine_label(std::string_view label) {
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
           std::ranges::all_of(label, [](char c) { return lower_or_digit(c) || c == '-'; });
}

std::expected<ActorLine, std::string> with_name(ActorLine line, std::string_view name, std::string_view schema) {
    if (!is_actor_name(name)) return std::unexpected("its actor record names something that is not an actor's name");
    if (!is_schema(schema)) return std::unexpected("its actor record has a schema that is not 16 lowercase hex digits");
    line.name = name;
    line.schema = schema;
    return line;
}

// The position of the word becomes the enum value, so a table must list its words in the order of
// the enumerators: "kin" is at index 1, which is To::Kin.
template <class E, std::size_t N> std::optional<E> word_of(std::string_view word, const std::string_view (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i]) return static_cast<E>(i);
    return std::nullopt;
}

} // namespace

bool is_schema(std::string_view text) {
    return text.size() == 16 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<ActorLine, std::string> read_actor_line(std::string_view text) {
    static constexpr std::string_view kHows[] = {"live", "post"};
    static constexpr std::string_view kTos[] = {"prompt", "kin", "fabric"};
    const auto parts = base::split(text, ' ');
    ActorLine line;
    // Five words are a peer on a named machine, as in "peer live box name schema". The forms with
    // four are "peer here name schema" and "expose kin name schema", told apart by the first word.
    if (parts.size() == 5) {
        if (parts[0] != "peer") return std::unexpected(std::string(kUnreadable));
        const auto how = word_of<ActorLine::How>(parts[1], kHows);
        if (!how) return std::unexpected("its actor record reaches a peer some way other than live or post");
        if (!is_machine_label(parts[2]))
            return std::unexpected("its actor record names a machine by something that is not a machine's label");
        line.form = ActorLine::Form::PeerThere;
        line.how = *how;
        line.machine = parts[2];
        return with_name(std::move(line), parts[3], parts[4]);
    }
    if (parts.size() == 4 && parts[0] == "peer") {
        if (parts[1] != "here") return std::unexpected(std::string(kUnreadable));
        line.form = ActorLine::Form::PeerHere;
        return with_name(std::move(line), parts[2], parts[3]);
    }
    if (parts.size() == 4 && parts[0] == "expose") {
        const auto to = word_of<ActorLine::To>(parts[1], kTos);
        if (!to)
            return std::unexpected("its actor record exposes a name to something other than prompt, kin or fabric");
        line.form = ActorLine::Form::Expose;
        line.to = *to;
        return with_name(std::move(line), parts[2], parts[3]);
    }
    return std::unexpected(std::string(kUnreadable));
}

std::expected<std::vector<ActorLine>, std::string> read_actor_record(std::string_view record) {
    if (record.size() > kActorRecordBytes)
        return std::unexpected(fmt::format("its actor record is longer than {} bytes", kActorRecordBytes));
    if (record.empty()) return std::unexpected("its actor record is empty");
    std::vector<ActorLine> lines;
    std::optional<std::string_view> before;
    for (const auto text : base::split(record, '\n')) {
        // Tested before the line is added, so 256 lines pass and a 257th is refused.
        if (lines.size() == kActorLines)
            return std::unexpected(fmt::format("its actor record has more than {} lines", kActorLines));
        if (text.size() > kActorLineBytes)
            return std::unexpected(fmt::format("its actor record has a line longer than {} bytes", kActorLineBytes));
        if (text.empty()) return std::unexpected("its actor record has an empty line");
        // Each line must be strictly greater than the one before, so this one comparison catches
        // both disorder and repeats, and a given set of lines has a single accepted order.
        if (before && !(text > *before))
            return std::unexpected("its actor record is out of order or lists something twice");
        auto line = read_actor_line(text);
        if (!line) return std::unexpected(line.error());
        lines.push_back(std::move(*line));
        // A view into `record`, not into the moved line, so it stays valid for the next turn.
        before = text;
    }
    return lines;
}

} // namespace vortel_kernel::ice
