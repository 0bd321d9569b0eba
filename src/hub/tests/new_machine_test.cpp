/*
 * Plays the new-machine dialog without drawing it, calling open, start_creation, take_replies and
 * close on a plain state as frames would. Opening starts the device read and start_creation sends
 * the post. Each reply waits in a slot of the state until take_replies moves it into the device
 * list, the selection, an error text or the created machine. The tests therefore loop over
 * take_replies before they look at the state. A held reply lets a test close the dialog while the
 * hub is still working.
 */
#include "hub/new_machine.hpp"

#include "hub/tests/worker_support.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;
using hub_test::HeldHub;
using testing_support::Response;

namespace {

constexpr const char* kDevices = "/gantrel/api/devices/eligible";
constexpr const char* kCreate = "/gantrel/api/machines";

// Polls the state as each frame would, until `done` holds (30 s at most).
template <class Done>
std::optional<Machine> frames_until(NewMachineState& state, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        // Replies are taken before done is asked. The call that empties the creation slot also
        // returns the machine, so leaving on done first could lose it.
        if (auto made = new_machine::take_replies(state)) return made;
        if (done()) return std::nullopt;
        // Waits up to 20 ms on a slot that is in use, so the loop neither spins nor misses a reply
        // for long. Either slot may be empty.
        if (state.devices_reply) (void)state.devices_reply->wait_for(std::chrono::milliseconds(20));
        if (state.creation_reply) (void)state.creation_reply->wait_for(std::chrono::milliseconds(20));
    }
    // A timeout marks the test as failed and then returns no machine, the same value as a normal
    // end without one.
    ADD_FAILURE() << "the dialog's workers did not answer";
    return std::nullopt;
}

// Builds the device list as the hub would send it: {"a", true} becomes
// [{"id":"a","name":"n-a","platform":"Linux","online":true}]. A comma is added once the text is
// longer than its opening bracket.
std::string devices_json(std::initializer_list<std::pair<const char*, bool>> devices) {
    std::string out = "[";
    for (const auto& [id, online] : devices) {
        if (out.size() > 1) out += ",";
        out += std::string(R"({"id":")") + id + R"(","name":"n-)" + id + R"(","platform":"Linux","online":)" +
               (online ? "true" : "false") + "}";
    }
    return out + "]";
}

} // namespace

TEST(NewMachineLabel, TheRuleWorksOnTheTrimmedText) {
    // Leading blanks are trimmed before the rule applies, 40 characters is the longest label
    // allowed, and a digit may come first.
    for (const std::string& ok : std::initializer_list<std::string>{"web-1", "  web-1", "a", std::string(40, 'z'), "0-x"})
        EXPECT_TRUE(new_machine::label_valid(ok)) << ok;
    // Blank text, capitals, underscores, inner spaces, a hyphen at either end, 41 characters and a
    // non-ASCII letter are each refused.
    for (const std::string& bad : std::initializer_list<std::string>{"", "  ", "Web", "web_1", "a b", "-a", "a-", std::string(41, 'z'), "wéb"})
        EXPECT_FALSE(new_machine::label_valid(bad)) << bad;
}

TEST(NewMachineDevices, AFreshListChoosesTheFirstOnlineDeviceUnlessOneIsChosen) {
    struct Case {
        std::string reply;
        std::optional<std::string> before, after;
    };
    // With nobody online the first device is taken, "a". With only "c" online the two before it
    // are skipped. An earlier choice stays even when the new list lacks it, and an empty list
    // chooses nothing.
    const Case cases[] = {
        {devices_json({{"a", false}, {"b", false}}), std::nullopt, "a"},
        {devices_json({{"a", false}, {"b", false}, {"c", true}}), std::nullopt, "c"},
        {devices_json({{"a", true}}), std::string("gone"), "gone"},
        {"[]", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        HeldHub hub;
        hub.answer(kDevices, Response::json(200, c.reply));
        hub_test::Repaints repaints;
        auto client = hub_test::counted_client(repaints, hub.url());
        NewMachineState state;
        state.selected_device = c.before;
        // A leftover label and error show what opening resets: the error goes and the label stays.
        state.label = "kept";
        state.creation_error = "old";
        new_machine::open(state, *client);
        EXPECT_TRUE(state.open);
        EXPECT_FALSE(state.creation_error);
        (void)frames_until(state, [&] { return !state.devices_reply; });
        EXPECT_EQ(state.selected_device, c.after) << c.reply;
        EXPECT_EQ(state.label, "kept");
    }
}

TEST(NewMachineDevices, AFailedReadKeepsTheListAndSignedOutShowsTheStatus) {
    HeldHub hub;
    hub.answer(kDevices, Response::json(200, devices_json({{"a", true}})));
    hub_test::Repaints repaints;
    auto client = hub_test::counted_client(repaints, hub.url());
    NewMachineState state;
    new_machine::open(state, *client);
    (void)frames_until(state, [&] { return !state.devices_reply; });
    ASSERT_EQ(state.devices.size(), 1u);
    hub.answer(kDevices, Response::json(502, "bad gateway"));
    new_machine::open(state, *client);
    (void)frames_until(state, [&] { return !state.devices_reply; });
    // The body is not JSON, so its raw text follows the status code.
    EXPECT_EQ(state.devices_error, std::optional<std::string>("HTTP 502: bad gateway"));
    // The failed read reports its error but leaves the device from the first read in place.
    EXPECT_EQ(state.devices.size(), 1u);

    client->clear_session();
    client->set_status(SignedOut{});
    new_machine::open(state, *client);
    EXPECT_FALSE(state.devices_error);  // cleared on opening, filled by the next frame
    (void)new_machine::take_replies(state);
    EXPECT_EQ(state.devices_error, std::optional<std::string>(status_text(*client)));
}

TEST(NewMachineCreation, CreatedErrorGoneAndCancel) {
    HeldHub hub;
    hub.answer(kDevices, Response::json(200, devices_json({{"d1", true}})));
    hub.answer(kCreate, Response::json(201, R"({"label":"web-1","status":"starting","device":{"name":"box"}})"));
    hub_test::Repaints repaints;
    auto client = hub_test::counted_client(repaints, hub.url());
    NewMachineState state;
    new_machine::open(state, *client);
    (void)frames_until(state, [&] { return !state.devices_reply; });

    state.label = "Web";
    // The device is already chosen, so the label alone stops this call.
    new_machine::start_creation(state, *client);
    EXPECT_FALSE(state.creating());  // an invalid label sends nothing
    state.label = "  web-1 ";
    ASSERT_TRUE(new_machine::can_create(state));
    new_machine::start_creation(state, *client);
    ASSERT_TRUE(state.creating());
    // While a creation is running the dialog must refuse another, or a second press would post
    // twice.
    EXPECT_FALSE(new_machine::can_create(state));
    const auto made = frames_until(state, [&] { return !state.creating(); });
    ASSERT_TRUE(made);
    EXPECT_EQ(made->label, "web-1");
    // Success closes the dialog, and take_replies hands the machine over to its caller.
    EXPECT_FALSE(state.open);
    const auto posts = hub.requests();
    // Opening already sent the device read, so the post is the last request recorded.
    EXPECT_EQ(posts.back().method, "POST");
    EXPECT_EQ(posts.back().body, R"({"deviceId":"d1","label":"web-1"})");

    // A failure keeps everything for another try.
    hub.answer(kCreate, Response::json(409, R"({"message":"label taken"})"));
    new_machine::open(state, *client);
    // The label and the device survived the first creation and the reopening, so this can send
    // without filling anything in.
    new_machine::start_creation(state, *client);
    EXPECT_FALSE(frames_until(state, [&] { return !state.creating(); }));
    EXPECT_EQ(state.creation_error, std::optional<std::string>("HTTP 409: label taken"));
    EXPECT_TRUE(state.open);
    EXPECT_EQ(state.selected_device, std::optional<std::string>("d1"));

    // A worker gone without a word.
    state.creation_reply.emplace(start_worker<Machine>(
        *client, "machine-create", [](const ReplySender<Machine>&, const SharedSession&, const RepaintRequest&) {}));
    // The worker body above returns without using its sender, so the slot ends with no message.
    // That has to become an error, or the dialog would wait forever.
    EXPECT_FALSE(frames_until(state, [&] { return !state.creating(); }));
    EXPECT_EQ(state.creation_error, std::optional<std::string>("gantrel did not answer"));

    // Closing while the hub works drops its answer: no machine comes back.
    hub.answer(kCreate, Response::json(201, R"({"label":"web-2"})"));
    hub.hold(kCreate);
    new_machine::open(state, *client);
    new_machine::start_creation(state, *client);
    // The request has reached the hub before the dialog closes, so this covers closing in mid-call
    // and not before it.
    ASSERT_TRUE(hub.arrived(kCreate));
    new_machine::close(state);
    EXPECT_FALSE(state.open);
    // Closing empties the slot at once, without waiting for the worker that is still blocked on
    // the hub.
    EXPECT_FALSE(state.creating());
    hub.release(kCreate);
    // With the slot gone there is nothing to take, however soon the released reply arrives.
    EXPECT_FALSE(new_machine::take_replies(state));
}

TEST(NewMachineTexts, HintAndTheLineAboveTheRows) {
    // Empty text gets no hint although it is not a valid label, so an untouched field is not
    // marked as wrong.
    EXPECT_FALSE(new_machine::shows_label_hint(""));
    EXPECT_FALSE(new_machine::shows_label_hint("  web-1"));
    EXPECT_TRUE(new_machine::shows_label_hint("Web"));
    using Kind = new_machine::DevicesNotice::Kind;
    // Nothing is ever sent on this channel. It only makes the state look as if a device read were
    // running.
    auto channel = base::make_channel<WorkerReply<std::vector<EligibleDevice>>>(1);
    NewMachineState state;
    EXPECT_EQ(new_machine::devices_notice(state),
              (new_machine::DevicesNotice{Kind::NoDevices, "no eligible devices — enroll one with nexary and turn hosting on"}));
    state.devices_reply.emplace(channel);
    EXPECT_EQ(new_machine::devices_notice(state), (new_machine::DevicesNotice{Kind::Asking, "· asking gantrel…"}));
    // The read still counts as running, so the error must win over the asking line. The line break
    // and the space after it shrink to one space, and the direction mark is dropped.
    state.devices_error = "HTTP 502:\n bad\u202E gateway";
    EXPECT_EQ(new_machine::devices_notice(state),
              (new_machine::DevicesNotice{Kind::Failed, "✗ HTTP 502: bad gateway"}));
    // A list received earlier stays without the asking line while a new read runs.
    state.devices_error.reset();
    state.devices = {EligibleDevice{"d1", "box", "linux", true, 0, 0}};
    EXPECT_EQ(new_machine::devices_notice(state), std::nullopt);
}
