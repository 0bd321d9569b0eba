/*
 * Runs chat handles against a fake model: an opener starts one thread per chat, that thread pushes
 * text events into the queue the chat polls, and the chat ends the thread through the stop
 * callback it was given. Chats are opened through `model::Chat`, which ties the chat table to the
 * pending tickets, while the grant's meter shows what was booked and settled. Since a pump works
 * in its own time, a test polls repeatedly or waits for the pump to drain before it counts events.
 */
#include "zemlar-workload/model_chats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace zemlar_workload {
namespace {

// A pump on its own thread that streams the texts it is handed until stopped.
struct ChatPump {
    std::shared_ptr<ChatQueue> queue = std::make_shared<ChatQueue>();
    std::mutex lock;
    // The `_any` form has the `wait` that takes a stop token, so a stop request wakes the pump
    // without a notify.
    std::condition_variable_any ready;
    std::deque<std::string> texts;
    std::atomic<int> stops{0};
    // Declared last, so the members it uses exist before it starts and are still alive while its
    // destructor stops and joins it.
    std::jthread thread{[this](std::stop_token stop) {
        std::unique_lock l(lock);
        // On a stop, `wait` still returns whether texts remain, so the loop ends only once what
        // was sent before the stop has been pushed.
        while (ready.wait(l, stop, [this] { return !texts.empty(); })) {
            queue->push(ChatEvent{.kind = ChatEvent::Kind::Text, .text = texts.front(), .call = {}, .finish = {}});
            texts.pop_front();
        }
    }};
    void send(std::string text) {
        {
            std::lock_guard l(lock);
            texts.push_back(std::move(text));
        }
        ready.notify_all();
    }
    // Whether every text handed over is queued: the pump pushes under `lock`.
    bool drained() {
        std::lock_guard l(lock);
        return texts.empty();
    }
    // Gives up silently after 30,000 sleeps of 1 ms, at least 30 seconds, so a stuck pump shows up
    // in the caller's next check and not as a hang.
    void wait_drained() {
        for (int i = 0; i < 30'000 && !drained(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The callback holds a bare pointer to the pump, which must therefore outlive it. It may run
    // once per pump: a second `join` on a finished thread throws.
    std::function<void()> stopper() {
        return [this] {
            ++stops;
            thread.request_stop();
            thread.join();
        };
    }
};

// Opens chats on pumps it keeps, and refuses a model it does not know.
struct PumpOpener final : ModelChatOpener {
    // Held by pointer because each pump's thread and stopper keep its address, which must not move
    // when the vector grows. A refused open adds none, so `pumps[0]` belongs to the first chat
    // that opened.
    std::vector<std::unique_ptr<ChatPump>> pumps;
    std::string got_model;
    size_t got_messages = 0;
    std::optional<ChargeTicket> ticket; // booked for the next chat only
    std::expected<std::unique_ptr<ModelChat>, obrixnet::Refusal> open(const ChatOpening&, std::string model,
                                                                      std::vector<ChatMessage> messages,
                                                                      std::vector<ChatToolSpec>, ChatParams) override {
        got_model = model;
        got_messages = messages.size();
        if (model == "missing") return std::unexpected(obrixnet::Refusal::make("infer_unknown_model", "no such model"));
        auto& pump = pumps.emplace_back(std::make_unique<ChatPump>());
        auto chat = std::make_unique<ModelChat>(model == "auto" ? "small-1" : model, pump->queue, pump->stopper());
        // Emptying the field as it is read keeps one booking from being attached to two chats.
        if (ticket) chat->hold_ticket(*std::exchange(ticket, std::nullopt));
        return chat;
    }
};

// Collects at least `count` events; a batch may carry the total past it. After about 30 seconds it
// returns what it has, so callers check the size first.
std::vector<ChatEvent> poll_until(ModelChat& chat, size_t count) {
    std::vector<ChatEvent> out;
    for (int i = 0; i < 30'000 && out.size() < count; ++i) {
        for (auto& e : chat.poll(16))
            out.push_back(std::move(e));
        if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

TEST(ModelChatHandles, OpenHandsItsArgumentsOnAndARefusalBack) {
    PumpOpener opener; // outlives the chats, whose stops reach its pumps
    ModelChats chats;
    auto refused = model::Chat::open(chats, opener, "missing", {{.role = "user", .content = "hi"}}, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "infer_unknown_model: no such model");
    EXPECT_TRUE(chats.empty());
    auto a = model::Chat::open(chats, opener, "auto", {{.role = "user", .content = "hi"}, {.role = "user"}}, {}, {});
    auto b = model::Chat::open(chats, opener, "auto", {}, {}, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(opener.got_model, "auto");
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, 0u);
}

TEST(ModelChatHandles, CancelEndsTheTurnAfterWhatArrived) {
    PumpOpener opener; // outlives the chats, whose stops reach its pumps
    ModelChats chats;
    chats.cancel(9); // no chat at all
    auto handle = model::Chat::open(chats, opener, "auto", {}, {}, {});
    ASSERT_TRUE(handle);
    // A handle that names no chat must leave the open one untouched, which the texts received
    // below confirm.
    chats.cancel(*handle + 1);
    opener.pumps[0]->send("Hel");
    ModelChat* chat = chats.find(*handle);
    ASSERT_NE(chat, nullptr);
    auto first = poll_until(*chat, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, "Hel");
    opener.pumps[0]->send("lo");
    // Puts \"lo\" in the queue before the cancel, so that the order of text and closing event is
    // fixed.
    opener.pumps[0]->wait_drained();
    chats.cancel(*handle);
    EXPECT_EQ(opener.pumps[0]->stops, 1);
    opener.pumps[0]->send("late"); // the pump is stopped: nothing more arrives
    auto rest = chat->poll(16);
    // The text queued before the cancel is still delivered, followed by the closing event;
    // \"late\" stays in the pump's own list because its thread has been joined.
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].text, "lo");
    EXPECT_EQ(rest[1].kind, ChatEvent::Kind::Done);
    EXPECT_EQ(rest[1].finish, (ChatFinish{.reason = "cancelled", .tokens_in = 0, .tokens_out = 0, .model = "small-1"}));
    EXPECT_TRUE(chat->poll(16).empty());
    EXPECT_EQ(chats.find(*handle), chat); // stays until its handle is dropped
}

TEST(ModelChatHandles, DropStopsThePumpAndLeavesTheTicketUnsettled) {
    auto meter = std::make_shared<HostRecord>();
    GrantContext grant{.grant = std::make_shared<const Grant>(Grant::open()), .meter = meter};
    PumpOpener opener; // outlives the chats, whose stops reach its pumps
    ModelChats chats;
    auto a = model::Chat::open(chats, opener, "auto", {}, {}, {});
    auto b = model::Chat::open(chats, opener, "auto", {}, {}, {});
    ASSERT_TRUE(a && b);
    auto ticket = Grant::admit_call(grant, RungKind::Infer, 30);
    ASSERT_TRUE(ticket);
    // The second chat is listed twice to show that a drop removes one entry: b, a, b becomes a, b.
    PendingChatTickets tickets{{{*b, *ticket}, {*a, *ticket}, {*b, *ticket}}};

    auto queue = opener.pumps[1]->queue;
    opener.pumps[1]->send("partial");
    model::Chat::drop(&chats, &tickets, *b);
    EXPECT_EQ(chats.find(*b), nullptr);
    EXPECT_EQ(opener.pumps[1]->stops, 1);
    // Read from the queue itself, since the chat that polled it is gone. A drop, unlike a cancel,
    // must not add a closing event.
    auto left = queue->take(16);
    EXPECT_TRUE(std::ranges::none_of(left, [](const auto& e) { return e.kind == ChatEvent::Kind::Done; }));
    ASSERT_EQ(tickets.entries.size(), 2u);
    EXPECT_EQ(tickets.entries[0].first, *a);
    EXPECT_EQ(tickets.entries[1].first, *b);
    for (const auto& use : Grant::usage_record(*meter, Grant::open()))
        if (use.name == "infer") {
            // The 30 units booked stay charged: dropping a chat gives nothing back.
            EXPECT_EQ(use.units_this_minute, 30u);
        }

    // No grant context: the table alone changes; an unknown handle changes nothing.
    model::Chat::drop(&chats, nullptr, *a);
    EXPECT_TRUE(chats.empty());
    model::Chat::drop(nullptr, &tickets, 77);
    EXPECT_EQ(tickets.entries.size(), 2u);
}

TEST(ModelChatHandles, HandingBackTheDoneSettlesTheOpensTicketWithTheTurnsTokens) {
    auto meter = std::make_shared<HostRecord>();
    GrantContext grant{.grant = std::make_shared<const Grant>(Grant::open()), .meter = meter};
    auto infer_units = [&] {
        for (const auto& use : Grant::usage_record(*meter, Grant::open()))
            if (use.name == "infer") return use.units_this_minute;
        return uint64_t(0);
    };
    PumpOpener opener; // outlives the chats, whose stops reach its pumps
    ModelChats chats;
    PendingChatTickets tickets;
    auto booked = Grant::admit_call(grant, RungKind::Infer, 100);
    ASSERT_TRUE(booked);
    // The opener attaches this booking to the next chat, and the open then files it in `tickets`
    // under the new handle.
    opener.ticket = *booked;
    auto handle = model::Chat::open(chats, opener, "auto", {}, {}, {}, &tickets);
    ASSERT_TRUE(handle);
    ASSERT_EQ(tickets.entries.size(), 1u);
    EXPECT_EQ(tickets.entries[0].first, *handle);
    EXPECT_EQ(infer_units(), 100u);

    opener.pumps[0]->send("hi");
    // Without this wait the single poll below could run before the pump has pushed \"hi\".
    opener.pumps[0]->wait_drained();
    EXPECT_EQ(model::Chat::poll(&chats, &tickets, grant, *handle, 16).size(), 1u);
    EXPECT_EQ(tickets.entries.size(), 1u); // no `done` yet
    // The empty model is filled in from the chat, which opened \"auto\" as \"small-1\".
    chats.find(*handle)->finish({.reason = "stop", .tokens_in = 12, .tokens_out = 8, .model = {}, .error = {}});
    auto done = model::Chat::poll(&chats, &tickets, grant, *handle, 16);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].finish.model, "small-1");
    EXPECT_TRUE(tickets.entries.empty());
    // Settling replaces the 100 units booked with the tokens used: 12 in plus 8 out is 20.
    EXPECT_EQ(infer_units(), 20u);
    EXPECT_TRUE(model::Chat::poll(&chats, &tickets, grant, *handle + 1, 16).empty());

    // A failure that names no reason of its own gets one.
    auto failing = model::Chat::open(chats, opener, "auto", {}, {}, {}, &tickets);
    ASSERT_TRUE(failing);
    chats.find(*failing)->finish({.reason = "error", .tokens_in = 0, .tokens_out = 0, .model = {}, .error = {}});
    auto failed = model::Chat::poll(&chats, &tickets, grant, *failing, 16);
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_TRUE(failed[0].finish.error);
    EXPECT_EQ(failed[0].finish.error->text(), "model_backend: the model failed without saying why");
}

} // namespace
} // namespace zemlar_workload
