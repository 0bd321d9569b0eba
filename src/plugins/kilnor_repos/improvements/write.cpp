/*
 * Carries out the tools that file, edit, close and reopen improvements. Each one checks its
 * arguments first, then resolves the repository, then sends a single write through the request
 * functions, and words its answer from the record that comes back. Filing and editing share
 * ImprovementFields: fields_after_title reads the arguments into it and fields_body turns it into
 * JSON. A bad argument therefore ends the call before the improvement write is sent.
 */
#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/improvements/improvements.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::array<std::string_view, 4> kImprovementKinds{"BUG", "FEATURE", "TASK", "QUESTION"};
constexpr std::array<std::string_view, 4> kImprovementSeverities{"LOW", "NORMAL", "HIGH", "CRITICAL"};
// RESOLVED_BY_VIBE has to stay in this list although callers may not choose it: improvement_close
// needs opt_choice to let it through so that it can answer with its own explanation.
constexpr std::array<std::string_view, 5> kImprovementResolutions{"COMPLETED", "WONT_FIX", "DUPLICATE", "NOT_PLANNED",
                                                                  "RESOLVED_BY_VIBE"};
constexpr std::size_t kImprovementTitleChars = 512;
constexpr std::size_t kImprovementBodyChars = 60'000;
constexpr std::size_t kCloseNoteChars = 2'000;

// What filing and editing may send, in the order the keys are named.
struct ImprovementFields {
    // A disengaged field means "not mentioned" and stays out of the request, which is how an edit
    // leaves the other fields alone.
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> kind;
    std::optional<std::string> severity;
    std::optional<std::vector<std::string>> labels;
};

// Everything after `title`, which filing requires and editing does not.
base::Result<ImprovementFields> fields_after_title(const base::json::Value& args, std::optional<std::string> title) {
    // The caller reads the title itself, as required or optional, and passes it in; the designated
    // initializer leaves the remaining fields disengaged.
    ImprovementFields fields{.title = std::move(title)};
    // Each TALLOWIN_TRY returns at the first failure, so with both a bad `body` and a bad `kind`
    // the caller hears only about `body`.
    fields.body = TALLOWIN_TRY(arg_str_capped(args, "body", kImprovementBodyChars));
    fields.kind = TALLOWIN_TRY(util::args::opt_choice(args, "kind", kImprovementKinds));
    fields.severity = TALLOWIN_TRY(util::args::opt_choice(args, "severity", kImprovementSeverities));
    fields.labels = TALLOWIN_TRY(check_labels(args));
    return fields;
}

// The request body of the fields given, and their keys.
std::pair<base::json::Value, std::vector<std::string_view>> fields_body(const ImprovementFields& fields) {
    // Body and key list grow together: a key is listed exactly when its member is set, so an empty
    // list means an empty request. The keys are views of string literals and stay valid after this
    // function returns.
    base::json::Value body = base::json::Value::object();
    std::vector<std::string_view> keys;
    const auto text = [&](std::string_view key, const std::optional<std::string>& value) {
        if (!value) return;
        body.set(std::string(key), *value);
        keys.push_back(key);
    };
    text("title", fields.title);
    text("body", fields.body);
    text("kind", fields.kind);
    text("severity", fields.severity);
    // Tests for presence, not for content: an engaged but empty list is sent as an empty array and
    // counts as a change.
    if (fields.labels) {
        base::json::Value labels = base::json::Value::array();
        for (const std::string& label : *fields.labels)
            labels.push_back(label);
        body.set("labels", std::move(labels));
        keys.emplace_back("labels");
    }
    // Both locals are moved explicitly, because inside a braced return they would otherwise be
    // copied.
    return {std::move(body), std::move(keys)};
}

// An improvement line without its list dash, for a confirmation.
std::string confirmed_line(const records::Improvement& item, const util::Clock& clock) {
    std::string line = improvement_line(item, clock);
    // Loops rather than stripping once, so a line that starts with "- - " loses both dashes.
    while (line.starts_with("- "))
        line.erase(0, 2);
    return line;
}

} // namespace

// Files a new improvement. The title is required here, so the body is never empty and the key list
// from fields_body can be dropped.
Answer improvement_create(const KilnorApi& api, const base::json::Value& args) {
    auto title = req_str_capped(args, "title", kImprovementTitleChars);
    if (!title) return refused(title.error());
    auto fields = fields_after_title(args, std::move(*title));
    if (!fields) return refused(fields.error());
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());
    auto filed = create_improvement(api, *repo, fields_body(*fields).first);
    if (!filed) return std::unexpected(note_filing_error(*repo, std::move(filed).error()));
    // The number exists only in the reply, so the confirmation and the web address are both built
    // from the returned record.
    return fmt::format("filed improvement #{} in {}\n{}\nweb: {}", filed->number, *repo,
                       confirmed_line(*filed, api.clock), improvement_web_url(api, *repo, filed->number));
}

// Edits an existing improvement. Unlike filing, it accepts a missing title, and in exchange it has
// to check that at least one field was given.
Answer improvement_write(const KilnorApi& api, const base::json::Value& args) {
    auto number = number_arg(args);
    if (!number) return refused(number.error());
    auto title = arg_str_capped(args, "title", kImprovementTitleChars);
    if (!title) return refused(title.error());
    auto fields = fields_after_title(args, std::move(*title));
    if (!fields) return refused(fields.error());
    // Built before the repository is resolved, so an edit that names no field is turned down
    // without looking anything up.
    auto [body, keys] = fields_body(*fields);
    if (keys.empty())
        return std::unexpected(
            std::string("nothing to change — pass at least one of `title`, `body`, `kind`, `severity`, `labels`"));
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());
    auto updated = update_improvement(api, *repo, *number, body);
    if (!updated) return std::unexpected(note_improvement_error(*repo, *number, std::move(updated).error()));
    // Lists the keys that were sent, in the order fields_body adds them: a call with labels and
    // title reads "(title, labels changed)". They are not compared with the earlier values.
    return fmt::format("updated improvement #{} in {} ({} changed)\n{}", updated->number, *repo, fmt::join(keys, ", "),
                       confirmed_line(*updated, api.clock));
}

// Closes or, with `reopen` true, reopens. All arguments are read before the two paths part, so a
// malformed `resolution` or `note` is refused even when reopening.
Answer improvement_close(const KilnorApi& api, const base::json::Value& args) {
    auto number = number_arg(args);
    if (!number) return refused(number.error());
    auto reopen = util::args::opt_bool(args, "reopen");
    if (!reopen) return refused(reopen.error());
    auto resolution = util::args::opt_choice(args, "resolution", kImprovementResolutions);
    if (!resolution) return refused(resolution.error());
    // The forge records it itself when a merging vibe resolves the improvement.
    if (*resolution == "RESOLVED_BY_VIBE")
        return std::unexpected(std::string(
            "only a merging vibe records RESOLVED_BY_VIBE — pick COMPLETED, WONT_FIX, DUPLICATE or NOT_PLANNED"));
    auto note = arg_str_capped(args, "note", kCloseNoteChars);
    if (!note) return refused(note.error());
    // An absent `reopen` means closing, the same as an explicit false.
    const bool reopening = reopen->value_or(false);
    // Reopening sends no body, so a resolution or note would be lost silently; the call is refused
    // instead.
    if (reopening && (*resolution || *note))
        return std::unexpected(std::string("`resolution` and `note` are for closing — leave them out with `reopen`"));
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());

    if (reopening) {
        auto reopened = reopen_improvement(api, *repo, *number);
        if (!reopened) return std::unexpected(note_improvement_error(*repo, *number, std::move(reopened).error()));
        return fmt::format("reopened improvement #{} in {} — now {}", reopened->number, *repo,
                           util::one_line(reopened->status, 14));
    }
    // With neither argument given, the close still goes out with an empty object as its body.
    base::json::Value body = base::json::Value::object();
    if (*resolution) body.set("resolution", **resolution);
    if (*note) body.set("note", **note);
    auto closed = close_improvement(api, *repo, *number, body);
    if (!closed) return std::unexpected(note_improvement_error(*repo, *number, std::move(closed).error()));
    // Prefers the resolution the forge recorded, then the one asked for, then COMPLETED. If the
    // reply names none and the caller passed DUPLICATE, the text says DUPLICATE; if neither names
    // one, it says COMPLETED.
    const std::string as = closed->resolution.value_or(resolution->value_or("COMPLETED"));
    std::string out = fmt::format("closed improvement #{} in {} as {}", closed->number, *repo, util::one_line(as, 20));
    // Shows the note from the reply rather than the argument, so the text reports what was
    // recorded.
    if (given(closed->resolution_note))
        out += " — " + util::one_line(*closed->resolution_note, 200);
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
