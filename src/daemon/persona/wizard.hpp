#pragma once
// The persona wizard's state, kept by the application and touched on the
// window thread only: the description, the drafted persona as the user edits
// it, the drawn face with its preview, and the channel of the job started
// last. Jobs run on threads of their own and are never stopped: starting
// another job or resetting drops the channel, so their later messages are lost.

#include "daemon/face/zeln_avatar.hpp"
#include "daemon/persona/events.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::daemon::persona {

inline constexpr std::size_t kMaxProgressLines = 30;

// What Save hands to the application for adoption.
struct AdoptRequest {
    std::string name;
    std::string identity_md;
    std::vector<std::pair<std::string, float>> traits;
    bool use_drawn_face = true;
    std::optional<bool> ambient; // the watching chosen with the draft, kept only with the persona
    friend bool operator==(const AdoptRequest&, const AdoptRequest&) = default;
};

// How jobs are started; tests run them in place or hold them back.
struct JobLauncher {
    // Runs `body` on a new thread of that name, never joined.
    std::function<void(std::string thread_name, std::function<void()> body)> spawn;
    std::function<void(WizardSender, std::string description)> draft;
    std::function<void(WizardSender, std::string subject)> draw;
    Repaint repaint;
};

// Detached named threads running the real jobs.
[[nodiscard]] JobLauncher real_jobs(Repaint repaint);

struct PersonaWizard {
    std::optional<WizardReceiver> events;
    std::string description;
    std::string name;
    std::string identity_md;
    std::string sprite_subject;
    std::vector<std::string> progress;
    std::optional<PersonaDraft> draft;
    std::optional<std::string> error;
    std::optional<std::string> avatar_text;
    std::optional<Avatar> preview;
    std::optional<FaceCritique> critique;
    std::uint64_t instance = 0;
    bool open = false;
    bool busy = false;
    // Whether the Daemon watches on its own once this persona is saved; a
    // draft closed unsaved changes nothing.
    std::optional<bool> ambient_on_save;
    // How jobs start; kept across resets.
    JobLauncher jobs = real_jobs({});

    // Every field back to empty, closed; `instance` and `jobs` stay.
    void reset();
    // Reset, opened afresh with this description; drafts at once when it is not blank.
    void restart(std::string text);

    // Whether the buttons may act now.
    [[nodiscard]] bool can_draft() const;
    [[nodiscard]] bool can_draw() const;
    [[nodiscard]] bool can_save() const { return !busy && preview.has_value(); }
    [[nodiscard]] bool can_redraw() const { return !busy; }

    void start_draft();
    // Nothing without a draft. The subject is the field when it is not blank, as typed.
    void start_drawing();

    // Takes in every message waiting on the channel, in order.
    void take_events();
    void apply(WizardEvent message);

    // Writes the face to `avatar_file` and, on success, resets the wizard and
    // gives the persona to adopt; on failure sets `error` and stays open.
    [[nodiscard]] std::optional<AdoptRequest> save(const std::filesystem::path& avatar_file);

  private:
    void launch(const char* thread_name, const char* failure_prefix,
                const std::function<void(WizardSender, std::string)>& job, std::string text);
};

} // namespace tallowin::daemon::persona
