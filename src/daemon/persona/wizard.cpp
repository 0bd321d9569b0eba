/*
 * Runs the persona wizard as a small state machine. A start method marks the wizard busy, opens a
 * fresh channel and spawns a job with the sending end; `take_events` later drains the receiving
 * end into `apply`, which fills the fields and clears the busy flag once a result or a failure
 * arrives. Drawing needs a draft, and saving needs the face text that a drawing left behind. The
 * fields change only when the caller asks for the waiting messages, so a job never writes to them
 * from its own thread.
 */
#include "daemon/persona/wizard.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "daemon/persona/draft.hpp"
#include "daemon/persona/zeln_gen.hpp"

#include <system_error>
#include <thread>

namespace tallowin::daemon::persona {
namespace {

bool blank(std::string_view text) { return base::trim(text).empty(); }

} // namespace

JobLauncher real_jobs(Repaint repaint) {
    return {
        .spawn =
            [](std::string thread_name, std::function<void()> body) {
                // The name and the body move into the thread's own closure because a detached
                // thread may outlive this call, and references to the parameters would dangle.
                std::thread([thread_name = std::move(thread_name), body = std::move(body)] {
                    base::set_current_thread_name(thread_name);
                    body();
                }).detach();
            },
        .draft = [](WizardSender events, std::string text) { persona::draft(std::move(events), std::move(text)); },
        .draw = [](WizardSender events, std::string text) { zeln_gen::draw_avatar(std::move(events), std::move(text)); },
        .repaint = std::move(repaint),
    };
}

void PersonaWizard::reset() {
    // The assignment below overwrites the whole object, so what must survive is set aside first. A
    // field added to the struct later is cleared without any change here.
    const std::uint64_t kept = instance;
    JobLauncher launcher = std::move(jobs);
    *this = PersonaWizard{};
    instance = kept;
    jobs = std::move(launcher);
}

void PersonaWizard::restart(std::string text) {
    reset();
    ++instance;
    open = true;
    description = std::move(text);
    if (!blank(description)) start_draft();
}

bool PersonaWizard::can_draft() const { return !busy && !blank(description); }
bool PersonaWizard::can_draw() const { return !busy && !blank(sprite_subject); }

void PersonaWizard::launch(const char* thread_name, const char* failure_prefix,
                           const std::function<void(WizardSender, std::string)>& job, std::string text) {
    busy = true;
    auto [sender, receiver] = wizard_channel(jobs.repaint);
    // Replacing the receiver drops the one from an earlier job, so nothing that job still sends
    // can reach these fields.
    events.emplace(std::move(receiver));
    // The sender is shared with the spawner only until the thread owns it.
    auto handed = std::make_shared<std::optional<WizardSender>>(std::move(sender));
    try {
        // The job is captured as a copy, since `jobs` may be moved or replaced while the thread
        // runs. The body empties the shared slot before it starts the job.
        jobs.spawn(thread_name, [handed, job, text = std::move(text)]() mutable {
            WizardSender own = std::move(**handed);
            handed->reset();
            job(std::move(own), std::move(text));
        });
    } catch (const std::system_error& e) {
        // If the thread could not start, the body never ran and the slot still holds the sender.
        // The failure then takes the same road as a job's own, and `apply` clears the busy flag at
        // the next `take_events`.
        if (*handed) (*handed)->send(event::Failed{std::string(failure_prefix) + "couldn't start a thread: " + e.what()});
    }
}

void PersonaWizard::start_draft() {
    error.reset();
    progress.clear();
    launch("tallowin-persona-draft", "persona draft: ", jobs.draft, description);
}

void PersonaWizard::start_drawing() {
    if (!draft) return;
    std::string subject = blank(sprite_subject) ? draft->sprite_subject : sprite_subject;
    error.reset();
    progress.clear();
    // The old face goes before the new job starts, so a drawing that fails leaves no preview and
    // `can_save` stays false.
    avatar_text.reset();
    preview.reset();
    critique.reset();
    launch("tallowin-persona-avatar", "avatar draw: ", jobs.draw, std::move(subject));
}

void PersonaWizard::take_events() {
    if (!events) return;
    for (auto& message : events->take_all()) apply(std::move(message));
}

void PersonaWizard::apply(WizardEvent message) {
    if (auto* line = std::get_if<event::Progress>(&message)) {
        progress.push_back(std::move(line->line));
        // Keeps the newest lines: with 31 collected, the erased range ends 30 before the end,
        // which removes just the oldest one.
        if (progress.size() > kMaxProgressLines)
            progress.erase(progress.begin(), progress.end() - static_cast<std::ptrdiff_t>(kMaxProgressLines));
    } else if (auto* drafted = std::get_if<event::Drafted>(&message)) {
        // The editable fields are copied out before the draft is moved into place; after the move
        // they would be read from an emptied draft.
        name = drafted->draft.name;
        identity_md = drafted->draft.identity_md;
        sprite_subject = drafted->draft.sprite_subject;
        draft = std::move(drafted->draft);
        busy = false;
        error.reset();
    } else if (auto* drawn = std::get_if<event::Drawn>(&message)) {
        busy = false;
        critique = std::move(drawn->critique);
        auto built = Avatar::from_text(drawn->zeln);
        avatar_text = std::move(drawn->zeln);
        if (built) {
            built->set_mood("idle");
            preview.emplace(std::move(*built));
            error.reset();
        } else {
            preview.reset();
            error = "drew something, but it didn't parse: " + built.error().message;
        }
    } else if (auto* failed = std::get_if<event::Failed>(&message)) {
        busy = false;
        error = std::move(failed->message);
    }
}

std::optional<AdoptRequest> PersonaWizard::save(const std::filesystem::path& avatar_file) {
    if (!avatar_text) return std::nullopt;
    const auto folder = avatar_file.parent_path();
    // A bare file name has an empty parent path, and then there is no folder to create.
    if (!folder.empty()) {
        if (auto made = base::create_private_folders(folder); !made) {
            error = "couldn't create " + folder.string() + ": " + made.error().message;
            return std::nullopt;
        }
    }
    if (auto written = base::write_file_atomic(avatar_file, *avatar_text); !written) {
        error = "couldn't write " + avatar_file.string() + ": " + written.error().message;
        return std::nullopt;
    }
    // Built before the reset, which clears the fields copied here. The traits come from the draft
    // because the wizard has no editable field for them.
    AdoptRequest request{
        .name = name, .identity_md = identity_md, .traits = {}, .use_drawn_face = true, .ambient = ambient_on_save};
    if (draft) request.traits = draft->traits;
    reset();
    return request;
}

} // namespace tallowin::daemon::persona
