/*
 * Drives the persona wizard through opening, drafting, drawing and saving without a model or, in
 * all but one test, a thread. Held jobs start in place, note what they were asked and hand their
 * sending end to the test, which then plays the job by sending messages. Those reach the wizard's
 * fields when the test calls take_events, so each step is send, take, check. The last tests cover
 * the job guard and a launch on a real thread.
 */
#include "daemon/persona/tests/fakes.hpp"
#include "daemon/persona/wizard.hpp"

#include "base/files.hpp"
#include "base/thread.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>

namespace tallowin::daemon::persona {
namespace {

// A small drawing that does build: one 4x4 sprite and one animation named idle, the name the
// preview is later expected to be playing.
constexpr std::string_view kFace =
    "mosaikon 1\nsize 4x4\npalette aurora\nsprite face 4x4\n.kk.\nkNNk\nkNNk\n.kk.\nanim idle loop\n  step face 500ms\n";

// Jobs that start in place and hand their sending end to the test.
struct HeldJobs {
    // What the wizard asked for: the name given to the thread, which job it was and the text it
    // got.
    struct Started {
        std::string thread;
        std::string kind;
        std::string text;
    };
    std::shared_ptr<std::vector<Started>> started = std::make_shared<std::vector<Started>>();
    std::shared_ptr<std::vector<WizardSender>> senders = std::make_shared<std::vector<WizardSender>>();

    JobLauncher launcher() {
        // Links the two calls of a launch. Spawn stores the thread name and runs the body at once,
        // and the draft or draw call made inside that body reads the name back. The lambdas for
        // both jobs also capture this object, so it must outlive the wizard that uses them.
        auto current = std::make_shared<std::string>();
        return {
            .spawn = [current](std::string name, std::function<void()> body) { *current = std::move(name); body(); },
            .draft = [this, current](WizardSender s, std::string text) { hold(*current, "draft", std::move(s), std::move(text)); },
            .draw = [this, current](WizardSender s, std::string text) { hold(*current, "draw", std::move(s), std::move(text)); },
            .repaint = {},
        };
    }
    void hold(const std::string& thread, const char* kind, WizardSender sender, std::string text) {
        started->push_back({thread, kind, std::move(text)});
        senders->push_back(std::move(sender));
    }
    // Needs at least one started job. The reference is good until the next job starts, since
    // adding a sender may move the others.
    WizardSender& last() { return senders->back(); }
};

PersonaDraft sample_draft() {
    return {.name = "Quill", .identity_md = "I ship carefully.", .sprite_subject = "a quill pen",
            .traits = {{"blunt", 0.3F}, {"focus", 0.9F}}};
}

struct WizardTest : ::testing::Test {
    // Declared before the wizard, so it is destroyed after it and the launcher's pointer to it
    // stays valid.
    HeldJobs held;
    PersonaWizard wizard;
    void SetUp() override { wizard.jobs = held.launcher(); }

    // Opens, drafts and receives the sample draft.
    void drafted() {
        wizard.restart("a careful release manager");
        held.last().send(event::Drafted{sample_draft()});
        wizard.take_events();
    }
};

TEST_F(WizardTest, DraftStartsOnlyForADescriptionAndSendsItAsTyped) {
    // Blank text opens the wizard and counts as an instance, but gives no draft to start.
    wizard.restart("  \n\t ");
    EXPECT_TRUE(wizard.open);
    EXPECT_EQ(wizard.instance, 1U);
    EXPECT_FALSE(wizard.can_draft());
    EXPECT_TRUE(held.started->empty());

    wizard.restart("\n\n  a careful release manager");
    EXPECT_EQ(wizard.instance, 2U);
    ASSERT_EQ(held.started->size(), 1U);
    EXPECT_EQ(held.started->at(0).thread, "tallowin-persona-draft");
    // The blanks around the text decide nothing once there is a word in it, and they are not
    // trimmed away.
    EXPECT_EQ(held.started->at(0).text, "\n\n  a careful release manager");
    EXPECT_TRUE(wizard.busy);
    EXPECT_FALSE(wizard.can_draft());

    // What is typed while the job runs is overwritten by the draft when it arrives.
    wizard.name = "typed meanwhile";
    held.last().send(event::Drafted{sample_draft()});
    wizard.take_events();
    EXPECT_FALSE(wizard.busy);
    EXPECT_EQ(wizard.name, "Quill");
    EXPECT_EQ(wizard.identity_md, "I ship carefully.");
    EXPECT_EQ(wizard.sprite_subject, "a quill pen");
    EXPECT_EQ(wizard.draft, sample_draft());
}

TEST_F(WizardTest, ProgressKeepsTheNewestThirtyAndANewJobClearsThem) {
    wizard.restart("x");
    for (int i = 1; i <= 31; ++i) held.last().progress("line " + std::to_string(i));
    wizard.take_events();
    ASSERT_EQ(wizard.progress.size(), 30U);
    EXPECT_EQ(wizard.progress.front(), "line 2");
    EXPECT_EQ(wizard.progress.back(), "line 31");
    wizard.start_draft();
    EXPECT_TRUE(wizard.progress.empty());
}

TEST_F(WizardTest, OnlyTheNewestJobIsHeard) {
    wizard.restart("first");
    // Starting again while the first draft is still running launches a second job and cuts off the
    // first.
    wizard.start_draft();
    held.senders->at(0).progress("stale");
    held.senders->at(0).send(event::Failed{"persona draft: stale"});
    wizard.take_events();
    // The stale failure must not end the wait, as the second job has yet to answer.
    EXPECT_TRUE(wizard.busy);
    EXPECT_TRUE(wizard.progress.empty());
    EXPECT_FALSE(wizard.error.has_value());

    held.senders->at(1).send(event::Drafted{sample_draft()});
    wizard.take_events();
    EXPECT_EQ(wizard.name, "Quill");
}

TEST_F(WizardTest, ResetDropsTheRunningJobAndKeepsTheInstance) {
    wizard.restart("first");
    wizard.reset(); // Escape while drafting
    EXPECT_FALSE(wizard.open);
    // The sender outlives the reset, but its queue no longer listens, so this draft is dropped.
    held.last().send(event::Drafted{sample_draft()});
    wizard.restart("");
    wizard.take_events();
    EXPECT_FALSE(wizard.draft.has_value());
    EXPECT_TRUE(wizard.name.empty());
    EXPECT_TRUE(wizard.description.empty());
    // One for each restart; the reset in between does not set the count back.
    EXPECT_EQ(wizard.instance, 2U);
}

TEST_F(WizardTest, DrawingNeedsADraftAndPicksItsSubject) {
    wizard.restart("");
    // There is no draft yet, so this starts nothing and the wizard does not become busy.
    wizard.start_drawing();
    EXPECT_TRUE(held.started->empty());
    EXPECT_FALSE(wizard.busy);
    EXPECT_TRUE(wizard.can_redraw());

    drafted();
    // With a blank subject can_draw says no, yet start_drawing still runs and uses the subject of
    // the draft, "a quill pen".
    wizard.sprite_subject = "  ";
    EXPECT_FALSE(wizard.can_draw());
    wizard.start_drawing();
    EXPECT_EQ(held.started->back().thread, "tallowin-persona-avatar");
    EXPECT_EQ(held.started->back().text, "a quill pen");
    // Ends the first drawing before the next one is started.
    held.last().send(event::Failed{"avatar draw: nope"});
    wizard.take_events();

    wizard.sprite_subject = " a fox, grinning ";
    wizard.start_drawing();
    // A subject that is not blank goes out as typed, outer spaces included.
    EXPECT_EQ(held.started->back().text, " a fox, grinning ");
}

TEST_F(WizardTest, ADrawingThatDoesNotBuildCanBeRedrawn) {
    drafted();
    wizard.start_drawing();
    // A drawing of size 0x0 arrives as a normal result but cannot be built. The text is kept while
    // the preview stays empty, and without a preview there is nothing to save.
    held.last().send(event::Drawn{"mosaikon 1\nsize 0x0\n", FaceCritique{"blob", 2, false}});
    wizard.take_events();
    ASSERT_TRUE(wizard.error.has_value());
    EXPECT_TRUE(wizard.error->starts_with("drew something, but it didn't parse: ")) << *wizard.error;
    EXPECT_TRUE(wizard.avatar_text.has_value());
    EXPECT_FALSE(wizard.preview.has_value());
    EXPECT_FALSE(wizard.can_save());
    EXPECT_TRUE(wizard.can_redraw());

    // The old text and verdict go as soon as the new drawing starts, not when its result comes in.
    wizard.start_drawing();
    EXPECT_FALSE(wizard.avatar_text.has_value());
    EXPECT_FALSE(wizard.critique.has_value());
    held.last().send(event::Drawn{std::string(kFace), std::nullopt});
    wizard.take_events();
    EXPECT_FALSE(wizard.error.has_value());
    ASSERT_TRUE(wizard.preview.has_value());
    EXPECT_EQ(wizard.preview->current(), "idle");
    EXPECT_TRUE(wizard.can_save());
}

TEST_F(WizardTest, ANewDraftKeepsTheFaceAndAFailureKeepsEverything) {
    drafted();
    wizard.start_drawing();
    held.last().send(event::Drawn{std::string(kFace), FaceCritique{"a quill", 9, true}});
    wizard.take_events();
    // A new draft concerns the text alone, so the face and its verdict stay during the run.
    wizard.start_draft();
    EXPECT_TRUE(wizard.preview.has_value());
    EXPECT_TRUE(wizard.critique.has_value());
    held.last().send(event::Failed{"persona draft: HTTP 500: down"});
    wizard.take_events();
    EXPECT_FALSE(wizard.busy);
    EXPECT_EQ(wizard.error, "persona draft: HTTP 500: down");
    // The failure ends the wait and sets the error, and leaves the earlier draft in place.
    EXPECT_EQ(wizard.draft, sample_draft());
    EXPECT_TRUE(wizard.preview.has_value());
}

TEST_F(WizardTest, SaveReplacesTheFaceFileAndHandsThePersonaOn) {
    testing_support::TempDir dir;
    // The old face exists beforehand with access for its owner only, so the test sees both that
    // the content is replaced and that the permissions are no wider afterwards.
    const auto file = dir.path() / "daemon" / "avatar.zeln";
    ASSERT_TRUE(base::create_private_folders(file.parent_path()).has_value());
    ASSERT_TRUE(base::write_file_atomic(file, std::string_view("old face")).has_value());
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    drafted();
    wizard.ambient_on_save = true;
    // An emptied name is handed on as empty; saving does not put the drafted "Quill" back.
    wizard.name = "";
    wizard.start_drawing();
    held.last().send(event::Drawn{std::string(kFace), std::nullopt});
    wizard.take_events();
    // Success writes the drawing to the file, returns the persona for the caller to adopt and
    // closes the wizard.
    const auto adopt = wizard.save(file);
    ASSERT_TRUE(adopt.has_value()) << wizard.error.value_or("");
    EXPECT_EQ(*adopt, (AdoptRequest{.name = "",
                                    .identity_md = "I ship carefully.",
                                    .traits = sample_draft().traits,
                                    .use_drawn_face = true,
                                    .ambient = true}));
    EXPECT_FALSE(wizard.ambient_on_save) << "the next draft starts with no choice of its own";
    EXPECT_EQ(*base::read_file(file), kFace);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(wizard.open);
    EXPECT_FALSE(wizard.avatar_text.has_value());
    // Closing by a save leaves the count alone, like a reset.
    EXPECT_EQ(wizard.instance, 1U);
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "avatar.zeln"); // no temporary left behind
}

TEST_F(WizardTest, SaveIntoAFolderThatCannotBeMadeStaysOpen) {
    testing_support::TempDir dir;
    // A plain file sits where the parent folder belongs, so creating that folder fails on any
    // platform.
    const auto blocker = dir.path() / "daemon";
    ASSERT_TRUE(base::write_file_atomic(blocker, std::string_view("a file where the folder goes")).has_value());
    const auto file = blocker / "avatar.zeln";

    drafted();
    wizard.start_drawing();
    held.last().send(event::Drawn{std::string(kFace), std::nullopt});
    wizard.take_events();
    EXPECT_FALSE(wizard.save(file).has_value());
    ASSERT_TRUE(wizard.error.has_value());
    EXPECT_TRUE(wizard.error->starts_with("couldn't create " + blocker.string() + ": ")) << *wizard.error;
    // A failed save keeps the wizard open with its preview, which is what lets the same save work
    // below.
    EXPECT_TRUE(wizard.open);
    EXPECT_TRUE(wizard.preview.has_value());

    std::filesystem::remove(blocker);
    // The second try creates the missing folder itself and needs no new drawing.
    EXPECT_TRUE(wizard.save(file).has_value());
    EXPECT_EQ(*base::read_file(file), kFace);
}

TEST(WizardJobGuard, AJobThatEndsWithoutAnAnswerStillEndsTheWait) {
    test_support::Listener threw;
    // The body throws after a progress line, so the guard adds the failure as the second message.
    run_guarded(threw.sender(), "persona draft: ", [](WizardSender& s) {
        s.progress("asking…");
        throw std::runtime_error("lost the runtime");
    });
    auto events = threw.take();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(std::get<event::Failed>(events[1]).message, "persona draft: the job stopped without an answer");

    test_support::Listener answered;
    // A Failed sent by the body already counts as its answer, so the guard adds none and one
    // message remains.
    run_guarded(answered.sender(), "avatar draw: ", [](WizardSender& s) { s.send(event::Failed{"avatar draw: x"}); });
    EXPECT_EQ(answered.take().size(), 1U);
}

TEST(WizardRealJobs, RunOnNamedThreadsAndRepaint) {
    // Held through a shared pointer by both callbacks, so the job's thread can still use it if the
    // test ends first.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::string thread;
        int repaints = 0;
    };
    auto shared = std::make_shared<Shared>();
    auto jobs = real_jobs([shared] {
        std::lock_guard lock(shared->mutex);
        ++shared->repaints;
        shared->cv.notify_all();
    });
    // Replaces just the job's body, so no model is asked, while the launcher's thread and repaint
    // stay the real ones.
    jobs.draft = [shared](WizardSender s, std::string) {
        {
            // The inner block gives the lock back before the send. The send calls the repaint,
            // which takes the same mutex, and holding it here would hang the thread.
            std::lock_guard lock(shared->mutex);
            shared->thread = base::current_thread_name();
        }
        s.send(event::Drafted{sample_draft()});
    };
    PersonaWizard wizard;
    wizard.jobs = jobs;
    wizard.restart("x");
    std::unique_lock lock(shared->mutex);
    // The condition also covers a repaint that came before the wait began. A message is queued
    // before its repaint, so once the count is above zero the draft is there for take_events.
    ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(30), [&] { return shared->repaints > 0; }));
    EXPECT_EQ(shared->thread, "tallowin-persona-draft");
    lock.unlock();
    wizard.take_events();
    EXPECT_EQ(wizard.name, "Quill");
}

} // namespace
} // namespace tallowin::daemon::persona
