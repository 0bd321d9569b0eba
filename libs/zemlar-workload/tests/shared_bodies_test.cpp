// A booted machine's guest calls the owner's keeper consents, topics, bus,
// surfaces and model chats, and the test reads what the guest received in
// the console frame it answers with.
#include "exchange_guest.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/keeper_consent.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/messaging/bus_host.hpp"
#include "zemlar-workload/model_chats.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_bodies.hpp"
#include "zemlar-workload/surfaces.hpp"
#include "zemlar-workload/surfaces/carrier.hpp"

#include "base/rt.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zemlar_workload {
namespace {

// The three guest strings form one program: this world names the interfaces, the imports bind
// their functions, and the body's `$answer` picks a call by letter and writes its outcome as text.
// A test boots that guest, gives it fakes for the owner's services, sends a line through `ask()`
// and compares the reply. The guest keeps one `$chat` and one `$stream` handle, so a second open
// overwrites the first, and several table counts below depend on that.
const std::string kSharedCallsWorld = testing::exchange_world("shared-calls", R"(
    import obrix:net/secret-keeper@0.1.0;
    import obrix:net/topics@0.1.0;
    import obrix:net/bus@0.1.0;
    import obrix:net/surfaces@0.1.0;
    import obrix:net/model@0.1.0;
)");

// These are lowered signatures: a string or list is a pointer and a length, and an optional value
// is a flag followed by the value. Where the last i32 is a result address, the body passes 512. A
// fallible call writes its outcome byte there and its payload at 516, or at 520 when the payload
// holds a u64. `reach` and `poll` return a bare list, so its pointer and length start at 512
// itself. A signature that differs from the interface keeps the guest from booting.
const std::string kSharedCallsImports = R"(
  (import "obrix:net/secret-keeper@0.1.0" "keeper-allow" (func $allow (param i32 i32 i32)))
  (import "obrix:net/secret-keeper@0.1.0" "keeper-disallow" (func $disallow (param i32 i32 i32)))
  (import "obrix:net/secret-keeper@0.1.0" "keepers-allowed" (func $allowed (param i32)))
  (import "obrix:net/topics@0.1.0" "declare" (func $declare (param i32 i32 i32)))
  (import "obrix:net/topics@0.1.0" "publish" (func $publish (param i32 i32 i32 i32 i32 i32 i32 i64 i32)))
  (import "obrix:net/topics@0.1.0" "subscribe" (func $subscribe (param i32 i32 i32 i32)))
  (import "obrix:net/bus@0.1.0" "post"
    (func $post (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i64 i32)))
  (import "obrix:net/surfaces@0.1.0" "reach" (func $reach (param i32)))
  (import "obrix:net/surfaces@0.1.0" "call" (func $call (param i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/surfaces@0.1.0" "open" (func $sopen (param i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/surfaces@0.1.0" "[method]stream.next" (func $snext (param i32 i32)))
  (import "obrix:net/surfaces@0.1.0" "[resource-drop]stream" (func $sdrop (param i32)))
  (import "obrix:net/model@0.1.0" "[static]chat.open"
    (func $open (param i32 i32 i32 i32 i32 i32 i32 f32 i32 i32 i32)))
  (import "obrix:net/model@0.1.0" "[method]chat.poll" (func $poll (param i32 i32 i32)))
  (import "obrix:net/model@0.1.0" "[method]chat.cancel" (func $cancel (param i32)))
  (import "obrix:net/model@0.1.0" "[resource-drop]chat" (func $drop (param i32))))";

// `exchange` makes the call its input's first byte names, with the rest of
// the input as its argument, and answers what came back as text: "ok", a
// refusal as "<code>: <message>", or the answer's own fields.
const std::string kSharedCallsBody = R"(
  (data (i32.const 108) "true")
  (data (i32.const 112) "false")
  (data (i32.const 119) " ")
  (data (i32.const 120) ";")
  (data (i32.const 121) "\n")
  (data (i32.const 124) "text ")
  (data (i32.const 130) "done ")
  (data (i32.const 136) "news")
  (data (i32.const 140) "m1")
  (data (i32.const 144) "hi")
  (data (i32.const 148) "l1")
  (data (i32.const 152) "notes")
  (data (i32.const 160) "notes.List")
  (data (i32.const 172) "open")
  (data (i32.const 180) "cancelled")
  (data (i32.const 192) "dropped")
  (data (i32.const 200) "other\n")
  (data (i32.const 208) "obrixnet")
  (data (i32.const 220) "pending")
  (data (i32.const 228) "end")
  (global $chat (mut i32) (i32.const 0))
  (global $stream (mut i32) (i32.const 0))
  ;; each string of a list, after a blank
  (func $strings (param $p i32) (param $n i32)
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (call $put (i32.const 119) (i32.const 1))
      (call $put (i32.load (local.get $p)) (i32.load offset=4 (local.get $p)))
      (local.set $p (i32.add (local.get $p) (i32.const 8)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next))))
  (func $reaches (param $p i32) (param $n i32)
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (call $put (i32.load (local.get $p)) (i32.load offset=4 (local.get $p)))
      (call $strings (i32.load offset=8 (local.get $p)) (i32.load offset=12 (local.get $p)))
      (call $put (i32.const 120) (i32.const 1))
      (local.set $p (i32.add (local.get $p) (i32.const 16)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next))))
  (func $events (param $p i32) (param $n i32)
    (local $kind i32)
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (local.set $kind (i32.load8_u (local.get $p)))
      (if (i32.eqz (local.get $kind))
        (then (call $put (i32.const 124) (i32.const 5))
              (call $put (i32.load offset=8 (local.get $p)) (i32.load offset=12 (local.get $p))))
        (else (if (i32.eq (local.get $kind) (i32.const 3))
          (then (call $put (i32.const 130) (i32.const 5))
                (call $put (i32.load offset=8 (local.get $p)) (i32.load offset=12 (local.get $p)))
                (call $put (i32.const 119) (i32.const 1))
                (call $put (i32.load offset=32 (local.get $p)) (i32.load offset=36 (local.get $p))))
          (else (call $put (i32.const 200) (i32.const 5))))))
      (call $put (i32.const 121) (i32.const 1))
      (local.set $p (i32.add (local.get $p) (i32.const 64)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next))))
  (func $answer (param $op i32) (param $arg i32) (param $n i32)
    (if (i32.eq (local.get $op) (i32.const 65)) (then ;; A: keeper-allow
      (call $allow (local.get $arg) (local.get $n) (i32.const 512))
      (call $outcome (i32.const 512))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 68)) (then ;; D: keeper-disallow
      (call $disallow (local.get $arg) (local.get $n) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (if (i32.load8_u (i32.const 516))
          (then (call $put (i32.const 108) (i32.const 4)))
          (else (call $put (i32.const 112) (i32.const 5))))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 76)) (then ;; L: keepers-allowed
      (call $allowed (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (call $put (i32.const 100) (i32.const 2))
              (call $strings (i32.load (i32.const 516)) (i32.load (i32.const 520)))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 84)) (then ;; T: topics.declare
      (call $declare (local.get $arg) (local.get $n) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (call $put (i32.load (i32.const 524)) (i32.load (i32.const 528)))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 80)) (then ;; P: topics.publish to "news", the argument as the body
      (call $publish (i32.const 136) (i32.const 4) (local.get $arg) (local.get $n) (i32.const 140) (i32.const 2)
                     (i32.const 0) (i64.const 0) (i32.const 512))
      (call $outcome (i32.const 512))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 87)) (then ;; W: topics.publish of 65,537 bytes
      (call $publish (i32.const 136) (i32.const 4) (i32.const 0) (i32.const 65537) (i32.const 140) (i32.const 2)
                     (i32.const 0) (i64.const 0) (i32.const 512))
      (call $outcome (i32.const 512))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 83)) (then ;; S: topics.subscribe
      (call $subscribe (local.get $arg) (local.get $n) (i32.const 0) (i32.const 512))
      ;; a subscription holds a u64, so the answer's payload is 8-aligned
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 520)))
        (else (call $put (i32.load (i32.const 520)) (i32.load (i32.const 524)))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 66)) (then ;; B: bus.post to the machine the argument names
      (call $post (i32.const 0) (local.get $arg) (local.get $n) (i32.const 144) (i32.const 2) (i32.const 0)
                  (i32.const 0) (i32.const 148) (i32.const 2) (i32.const 0) (i32.const 0) (i32.const 0)
                  (i32.const 0) (i64.const 0) (i32.const 512))
      (call $outcome (i32.const 512))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 82)) (then ;; R: surfaces.reach
      (call $reach (i32.const 512))
      (call $reaches (i32.load (i32.const 512)) (i32.load (i32.const 516)))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 67)) (then ;; C: surfaces.call of notes, the argument as the method
      (call $call (i32.const 152) (i32.const 5) (local.get $arg) (local.get $n) (i32.const 0) (i32.const 0)
                  (i32.const 1000) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (call $put (i32.load (i32.const 516)) (i32.load (i32.const 520)))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 89)) (then ;; Y: surfaces.call of obrixnet, the argument as the method
      (call $call (i32.const 208) (i32.const 8) (local.get $arg) (local.get $n) (i32.const 0) (i32.const 0)
                  (i32.const 1000) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (call $put (i32.load (i32.const 516)) (i32.load (i32.const 520)))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 86)) (then ;; V: surfaces.open of notes, the argument as the method
      (call $sopen (i32.const 152) (i32.const 5) (local.get $arg) (local.get $n) (i32.const 0) (i32.const 0)
                   (i32.const 1000) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (global.set $stream (i32.load (i32.const 516)))
              (call $put (i32.const 172) (i32.const 4))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 78)) (then ;; N: stream.next: the message, "pending" or "end"
      (call $snext (global.get $stream) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else
          (if (i32.eqz (i32.load8_u (i32.const 516)))
            (then (call $put (i32.load (i32.const 520)) (i32.load (i32.const 524))))
            (else (if (i32.eq (i32.load8_u (i32.const 516)) (i32.const 1))
              (then (call $put (i32.const 220) (i32.const 7)))
              (else (call $put (i32.const 228) (i32.const 3))))))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 75)) (then ;; K: drop the stream
      (call $sdrop (global.get $stream))
      (call $put (i32.const 192) (i32.const 7))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 79)) (then ;; O: model chat.open with the argument as the model
      (call $open (local.get $arg) (local.get $n) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
                  (i32.const 0) (f32.const 0) (i32.const 0) (i32.const 0) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (global.set $chat (i32.load (i32.const 516)))
              (call $put (i32.const 172) (i32.const 4))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 81)) (then ;; Q: chat.poll
      (call $poll (global.get $chat) (i32.const 16) (i32.const 512))
      (call $events (i32.load (i32.const 512)) (i32.load (i32.const 516)))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 88)) (then ;; X: chat.cancel
      (call $cancel (global.get $chat))
      (call $put (i32.const 180) (i32.const 9))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 90)) (then ;; Z: drop the chat
      (call $drop (global.get $chat))
      (call $put (i32.const 192) (i32.const 7))
      (return))))
)";

// `$answer` has no default branch, so a letter it doesn't know writes nothing. An empty reply
// therefore looks the same as an empty list from `R` or `Q`; a new call needs its own letter, its
// import and its interface in the world.
std::vector<uint8_t> shared_calls_machine() {
    return testing::exchange_machine("shared-calls", kSharedCallsWorld, kSharedCallsImports, kSharedCallsBody);
}

// Keeps one flat list of personas and ignores the owner and label when it removes or lists them.
// Nothing is validated here, so a persona refused with `keeper_invalid` was refused before it came
// this far.
struct ConsentBook final : KeeperDirectory {
    // Cleared by a test to show that an unreachable keeper is reported ahead of a missing signed
    // grant.
    bool can_reach = true;
    std::vector<std::string> consents;
    // One "owner/label" entry for each consent that reached this directory, which shows that the
    // identity came from the grant and not from the guest's input.
    std::vector<std::string> asked;
    bool reachable() const override { return can_reach; }
    // The persona is stored exactly as it arrives, so `Ann@M` keeps its capitals and would not
    // match `ann@m` on removal.
    std::expected<void, KeeperError> allow(std::string_view owner, std::string_view label,
                                           std::string_view persona) override {
        asked.push_back(std::string(owner) + "/" + std::string(label));
        consents.emplace_back(persona);
        return {};
    }
    // `std::erase` removes every equal entry and returns how many went, so the first removal of
    // `bob@m` answers true and a repeat answers false.
    std::expected<bool, KeeperError> disallow(std::string_view, std::string_view, std::string_view persona) override {
        return std::erase(consents, std::string(persona)) > 0;
    }
    // Hands back each consent twice and in the order of arrival, so the caller has to sort and
    // drop duplicates. With bob@m and then Ann@M stored, this returns bob, Ann, bob, Ann, while
    // the guest must see `Ann@M bob@m`; capital A sorts before lower-case b in byte order.
    std::expected<std::vector<std::string>, KeeperError> list(std::string_view, std::string_view) override {
        auto twice = consents;
        twice.insert(twice.end(), consents.begin(), consents.end());
        return twice;
    }
};

// Carries topics in memory; a body "full" is refused as the topic's quota.
struct TopicsInMemory final : TopicsCarrier {
    // Holds the text and the lifetime the carrier was given, such as `first 604800000`, so a test
    // sees the value filled in when the guest names no lifetime.
    std::vector<std::string> published_bodies;
    std::optional<std::string> refusal() const override { return std::nullopt; }
    // The `@box` suffix is fixed to match the label in `shared_calls_grant()`; it is not read from
    // the machine.
    Answer<TopicEntry> declare(std::string_view name) override {
        return TopicEntry{
            .name = std::string(name), .address = std::string(name) + "@box", .subscribers = 0, .waiting = 0};
    }
    // A refusal is one string with its code before the colon, and the guest receives it as that
    // code and message. The refused body is not recorded.
    Answer<void> publish(std::string_view, std::span<const uint8_t> body, std::string_view, uint64_t life_ms) override {
        std::string text(body.begin(), body.end());
        if (text == "full") return std::unexpected(std::string("bus_quota: this topic holds 1000 messages"));
        published_bodies.push_back(text + " " + std::to_string(life_ms));
        return {};
    }
    // Echoes the address without checking it, so a `bus_malformed` answer to a subscription comes
    // from the checks ahead of the carrier.
    Answer<TopicSubscription> subscribe(std::string_view address, bool wake) override {
        return TopicSubscription{
            .address = std::string(address), .standing = TopicStanding::Waiting, .wake = wake, .since_unix_ms = 5};
    }
};

// Takes every letter.
struct SealsEverything final : SealedCarrier {
    std::optional<std::string> refusal() const override { return std::nullopt; }
    // Succeeds without looking at the recipient or the letter, which leaves the host's own checks
    // as the source of a `bus_malformed` refusal.
    Answer<void> post(const bus::Recipient&, const OutgoingLetter&) override { return {}; }
};

// Offers more than the grant allows: the catalogue has notes.read and notes.write, the grant only
// notes.read. The reach must be the overlap, `notes notes.read;`. The grant passed in is ignored,
// so the narrowing has to happen in the caller.
struct NotesCatalog final : OwnerAppsProvider {
    std::vector<OwnerAppEntry> catalog(const Grant&) override {
        return {{.surface = "notes",
                 .scopes = {"notes.read", "notes.write"},
                 .reading_by_suffix = false,
                 .reading_all = false}};
    }
};
// Signed in, with the catalogue given beside it; asks nothing of any app.
struct NotesCarrier final : SurfaceCarrier {
    // Empty on purpose of the pairing: with this carrier, the surfaces come from the `apps`
    // provider that `attach()` sets next to it.
    std::vector<OwnerAppEntry> catalog(const Grant&) override { return {}; }
    // No test expects this code, so a call that slipped past the host's checks to this carrier
    // would show up as a wrong reply.
    static AppFailure unready() { return {.code = "owner_unready", .message = "notes is not set up"}; }
    Pending<CallAnswer> call(SurfaceRequest) override {
        return Pending<CallAnswer>::spawn(
            [](Completer<CallAnswer>& done) { done.complete(std::unexpected(unready())); });
    }
    Pending<OpenAnswer> open(SurfaceRequest) override {
        return Pending<OpenAnswer>::spawn(
            [](Completer<OpenAnswer>& done) { done.complete(std::unexpected(unready())); });
    }
};

// Signed in to the owner's notes: answers each request with its method's last
// part, or with the failure it is given.
struct AnsweringNotesCarrier final : SurfaceCarrier {
    // While set, it replaces the answer of every `call`, whatever the method. `open` doesn't read
    // it; a stream's failure is set through `ends_with`.
    std::optional<AppFailure> failure;
    // Calls and opens are both recorded here, in order, so a test clears it before it checks a
    // single request.
    std::vector<SurfaceRequest> asked;
    // Used when the tests set no separate `apps` provider, so the reach comes from the carrier's
    // own catalogue.
    std::vector<OwnerAppEntry> catalog(const Grant&) override {
        return {{.surface = "notes", .scopes = {"notes.read"}, .reading_by_suffix = false, .reading_all = false}};
    }
    Pending<CallAnswer> call(SurfaceRequest request) override {
        // Takes the bytes after the last slash: in `/notes.Notes/List` that slash is at index 12,
        // so the copy starts at 13 and gives `List`. This must come before the request is moved
        // into `asked`, since it reads the method from it.
        CallAnswer answer =
            std::vector<uint8_t>(request.method.begin() + long(request.method.rfind('/')) + 1, request.method.end());
        if (failure) answer = std::unexpected(*failure);
        asked.push_back(std::move(request));
        // The answer is captured by value because the local one is gone once this function
        // returns.
        return Pending<CallAnswer>::spawn([answer](Completer<CallAnswer>& done) { done.complete(answer); });
    }
    // Streams the given messages, then ends unless `hold` keeps the method answering.
    std::vector<std::string> messages;
    // Once the messages run out, a held stream neither delivers nor ends, which lets a test reach
    // the deadline, a replaced carrier or a drop.
    bool hold = false;
    std::optional<AppFailure> ends_with; // how the method ends after its messages
    // Plays one stream's script in a fixed order: the messages, then the hold, then the failure,
    // then the plain end. Since the hold is tested before the failure, a stream with both set
    // never delivers the failure.
    struct Source final : AnswerSource {
        std::vector<std::string> left;
        bool hold = false;
        std::optional<AppFailure> ends_with;
        // Index of the next message to deliver; it only moves forward, so a source plays its
        // messages once.
        size_t at = 0;
        // Keeps the unanswered callback alive for as long as the source lives; nothing here ever
        // calls it.
        std::function<void(StreamAnswer)> held;
        // Calls `done` before returning, except in the hold case. An optional with bytes is a
        // message, an empty optional is the end, and an unexpected value is a failure; an empty
        // message would thus still differ from the end.
        void next(std::function<void(StreamAnswer)> done) override {
            if (at < left.size()) {
                const std::string& m = left[at++];
                done(std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(m.begin(), m.end())));
            } else if (hold) {
                held = std::move(done);
            } else if (ends_with) {
                done(std::unexpected(*ends_with));
            } else {
                done(std::optional<std::vector<uint8_t>>());
            }
        }
    };
    // Copies the script when the stream is opened, so later changes to `messages`, `hold` or
    // `ends_with` affect later streams only. The spawned function then builds a fresh source with
    // its position at 0 and hands over its ownership.
    Pending<OpenAnswer> open(SurfaceRequest request) override {
        asked.push_back(std::move(request));
        auto source = std::make_shared<Source>();
        source->left = messages;
        source->hold = hold;
        source->ends_with = ends_with;
        return Pending<OpenAnswer>::spawn([source](Completer<OpenAnswer>& done) mutable {
            auto owned = std::make_unique<Source>();
            owned->left = source->left;
            owned->hold = source->hold;
            owned->ends_with = source->ends_with;
            done.complete(OpenAnswer(std::move(owned)));
        });
    }
};

// Opens chats whose answer so far is one text; counts the pumps it stops.
struct OneTextOpener final : ModelChatOpener {
    // Goes up when a chat's stop function runs; the chat test expects one stop for the cancelled
    // chat and one more for the chat dropped mid-turn.
    int stops = 0;
    std::optional<ChargeTicket> ticket; // what the next open booked
    // The chat starts with one text already queued and no finish event, so the first poll gives
    // `hello`, the next gives nothing, and the turn stays open until it is cancelled or dropped.
    std::expected<std::unique_ptr<ModelChat>, obrixnet::Refusal> open(const ChatOpening&, std::string model,
                                                                      std::vector<ChatMessage>,
                                                                      std::vector<ChatToolSpec>, ChatParams) override {
        if (model == "missing") return std::unexpected(obrixnet::Refusal::make("infer_unknown_model", "no such model"));
        // Shared with the chat, and filled before the chat exists so that the first poll finds the
        // text without waiting.
        auto queue = std::make_shared<ChatQueue>();
        queue->push(ChatEvent{.kind = ChatEvent::Kind::Text, .text = "hello", .call = {}, .finish = {}});
        // The name `auto` becomes `small-1`, which the guest later reads in the finish event as
        // `done cancelled small-1`. The stop function holds a plain pointer to this opener, so the
        // opener must outlive the chats it opens.
        auto chat = std::make_unique<ModelChat>(model == "auto" ? "small-1" : model, queue, [this] { ++stops; });
        // `std::exchange` empties the member as the chat takes the ticket, so one booking can't be
        // held by two chats. Without a ticket the chat is opened with nothing to settle.
        if (ticket) chat->hold_ticket(*std::exchange(ticket, std::nullopt));
        return chat;
    }
};

// The signed grant behind most tests. Its owner id and label produce the `u-17/box` that the
// keeper directory records, and its single notes.read scope sets the limit of the reach.
Grant shared_calls_grant() {
    Grant g{.label = "box", .owner_id = "u-17", .owner = {.name = "ann@m", .kind = "person"}, .is_signed = true};
    // Topics are counted on `mail`, app calls on `owner` and chats on `infer`. The usage lookups
    // below search by these names, so a renamed rung would read as no usage.
    for (const char* r : {"mail", "owner", "infer"})
        g.rungs.push_back(Rung{.name = r, .budget = {}});
    g.owner_apps = {{.surface = "notes", .scopes = {"notes.read"}}};
    return g;
}

// Builds a new engine, usage record and set of fakes for each test. `boot()` passes only the usage
// record and the sealed carrier; the other fakes stay unknown to the machine until `attach()` or a
// direct `set` hands them over. That gap is what lets a test see the answers of a computer that
// carries nothing. `boot()` must come before `attach()`, `ask()` and `mail()`, as they use the
// machine it creates.
class SharedCallsMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
    }
    // Boots the machine under `grant` (none: the open grant).
    void boot(std::optional<Grant> grant) {
        BootContext context;
        // The same record is used by every boot in a test, so usage carries over when a test boots
        // a second machine.
        context.meter = meter;
        // Read only here: a test that sets `sealed` later must boot again before its letters can
        // go out.
        context.bus = sealed;
        // The grant carries the same usage record as the context, so charges made under it are the
        // ones `mail()` reads back.
        if (grant) context.grant = {.grant = std::make_shared<const Grant>(std::move(*grant)), .meter = meter};
        WorkloadPool pool(engine, {});
        auto booted = pool.instantiate(shared_calls_machine(), nullptr, std::move(context), 80, 24);
        // A fatal assertion leaves only this function, not the test that called it, which is why
        // each test checks `machine` after booting.
        ASSERT_TRUE(booted) << testing::boot_failure_text(booted.error());
        // Replaces an earlier machine, so references into the old host are dead after a second
        // boot.
        machine.emplace(std::move(*booted));
    }
    // What this computer hands the machine host.
    void attach() {
        MachineParts& parts = *machine->host().machine;
        parts.keepers->set(keepers);
        parts.topics = topics;
        parts.models = models;
        // The grant, the carrier and the catalogue are set as one value, so surface calls find a
        // matching set of the three.
        parts.surfaces->grants->set({.grant = machine->host().grant, .carrier = carrier, .apps = apps});
    }
    // The first character of the input picks the call and the rest is its argument, so `Tnews`
    // declares the topic `news`.
    std::string ask(std::string_view input) { return testing::console_reply(*machine, input); }
    // Searches the usage of the grant the machine was booted with, so it needs a machine booted
    // with a signed grant. A grant without a `mail` rung gives a default record.
    RungUse mail() {
        for (auto& u : Grant::usage_record(*meter, *machine->host().grant.grant))
            if (u.name == "mail") return u;
        return {};
    }

    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::optional<MachineInstance> machine;
    std::shared_ptr<ConsentBook> keepers = std::make_shared<ConsentBook>();
    std::shared_ptr<TopicsInMemory> topics = std::make_shared<TopicsInMemory>();
    std::shared_ptr<OneTextOpener> models = std::make_shared<OneTextOpener>();
    std::shared_ptr<NotesCatalog> apps = std::make_shared<NotesCatalog>();
    std::shared_ptr<NotesCarrier> carrier = std::make_shared<NotesCarrier>();
    std::shared_ptr<SealedCarrier> sealed; // none: the computer's default
};

TEST_F(SharedCallsMachine, AComputerThatCarriesNothingAnswersEachCallWithItsRefusal) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    struct Case {
        std::string input;
        std::string want;
    };
    // Several rows also fix which check comes first. An empty recipient still gets
    // `bus_cannot_seal`, so sealing is tested before the name; `notes.List` gets `owner_invalid`,
    // so the method's form is tested before the sign-in. `R` has no refusal to give and answers an
    // empty list.
    const std::vector<Case> cases = {
        {"Abob@m", "keeper_unreachable: this computer cannot reach a keeper"},
        {"L", "keeper_unreachable: this computer cannot reach a keeper"},
        {"Tnews", "bus_no_route: this computer can't carry topics"},
        {"Pbody", "bus_no_route: this computer can't carry topics"},
        {"Bticker", "bus_cannot_seal: this computer has no sealed carrier"},
        {"B", "bus_cannot_seal: this computer has no sealed carrier"},
        {"R", ""},
        {"C/notes.Notes/List", "owner_none: this machine is not signed in to anyone's apps"},
        {"Cnotes.List", "owner_invalid: `notes.List` is not a method; write it as /package.Service/Method"},
        {"V/notes.Notes/Watch", "owner_none: this machine is not signed in to anyone's apps"},
        {"Vnotes.Watch", "owner_invalid: `notes.Watch` is not a method; write it as /package.Service/Method"},
        {"Oauto", "model_unavailable: this machine has no model to talk to"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ask(c.input), c.want) << c.input;
    // Neither the publish nor the two letters may use up the mail allowance when the computer has
    // no way to send them.
    EXPECT_EQ(mail().calls_this_minute, 0u);
}

TEST_F(SharedCallsMachine, TheOwnersConsentsReachTheKeeperDirectory) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    attach();
    EXPECT_EQ(ask("Abob@m"), "ok");
    EXPECT_EQ(ask("AAnn@M"), "ok");
    EXPECT_EQ(ask("Aa/b@m"), "keeper_invalid: \"a/b@m\" is not a person or an agent on obrixnet (name@meridel)");
    // Two entries for three requests: `a/b@m` was refused before it reached the directory.
    EXPECT_EQ(keepers->asked, (std::vector<std::string>{"u-17/box", "u-17/box"}));
    EXPECT_EQ(ask("L"), "ok Ann@M bob@m");
    EXPECT_EQ(ask("Dbob@m"), "true");
    EXPECT_EQ(ask("Dbob@m"), "false");

    // The next input is not a valid persona either, so the `keeper_denied` reply shows that the
    // look is tested before the name.
    machine->host().in_look = true;
    EXPECT_EQ(ask("Dnot a persona"), "keeper_denied: looking at a machine never changes whom it may ask");
}

TEST_F(SharedCallsMachine, AMachineWithoutASignedGrantAsksNoKeeper) {
    boot(std::nullopt);
    ASSERT_TRUE(machine);
    attach();
    EXPECT_EQ(ask("L"),
              "keeper_denied: this computer has not said whose machine this is, so its programs ask no keeper yet");
    // The grant is still missing, yet the reply changes, so reachability is tested before the
    // grant.
    keepers->can_reach = false;
    EXPECT_EQ(ask("L"), "keeper_unreachable: this computer cannot reach a keeper");
}

TEST_F(SharedCallsMachine, TopicsAreCheckedAdmittedAndCarried) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    attach();
    EXPECT_EQ(ask("Tnews"), "news@box");
    EXPECT_EQ(ask("Pfirst"), "ok");
    // The guest gave no lifetime, and the carrier received seven days: 7 × 24 × 3,600 × 1,000 =
    // 604,800,000 milliseconds.
    EXPECT_EQ(topics->published_bodies, (std::vector<std::string>{"first 604800000"}));
    // One unit after a declare and a publish: the publish takes a mail send, the declare does not.
    EXPECT_EQ(mail().units_this_minute, 1u);

    // A publish the carrier refused keeps its mail send; one refused here gives it back.
    EXPECT_EQ(ask("Pfull"), "bus_quota: this topic holds 1000 messages");
    EXPECT_EQ(mail().units_this_minute, 2u);
    // The declare and the two publishes make three calls, although only the publishes took units.
    EXPECT_EQ(mail().calls_this_minute, 3u);
    // One byte over the cap. The guest names 65,537 bytes from address 0, one more than a
    // 65,536-byte wasm page, so its memory needs at least two pages for the host to get as far as
    // the size check.
    EXPECT_EQ(ask("W"), "mail_too_large: the message is 65537 bytes; the cap is 65536");
    EXPECT_EQ(mail().units_this_minute, 2u);

    EXPECT_EQ(ask("Sprices@ticker"), "prices@ticker");
    EXPECT_EQ(ask("Sprices"), "bus_malformed: a topic is named <topic>@<machine>, like prices@ticker");
    EXPECT_EQ(ask("Sprices@"), "bus_malformed: the machine after a topic's @ is 1 to 253 bytes long");
    // Of the three subscriptions only `prices@ticker` was well formed, so the count rises from 2
    // to 3 and the malformed ones leave no charge.
    EXPECT_EQ(mail().units_this_minute, 3u);

    machine->host().in_look = true;
    // `prices` was malformed a moment ago; now the look answers first, before the address is
    // examined.
    EXPECT_EQ(ask("Sprices"), "bus_no_route: looking at a machine never sends anything");
    EXPECT_EQ(ask("Tnews"), "bus_no_route: looking at a machine never sends anything");
}

TEST_F(SharedCallsMachine, ALetterIsCheckedOnceTheComputerCanSealIt) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    // The name is one byte too long, but without a sealed carrier the length is never reported.
    EXPECT_EQ(ask("B" + std::string(254, 'm')), "bus_cannot_seal: this computer has no sealed carrier");
    sealed = std::make_shared<SealsEverything>();
    // The carrier is picked up at boot, so the machine has to be built again after `sealed`
    // changes.
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    // 253 bytes is the longest name accepted; the next line goes one over.
    EXPECT_EQ(ask("B" + std::string(253, 'm')), "ok");
    EXPECT_EQ(ask("B" + std::string(254, 'm')), "bus_malformed: a recipient's name is 1 to 253 bytes long");
    EXPECT_EQ(ask("Bti\tcker"), "bus_malformed: a recipient's name can't hold control characters");
}

TEST_F(SharedCallsMachine, TheReachIsWhatTheGrantAndTheCatalogAgreeOn) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    EXPECT_EQ(ask("R"), "");
    attach();
    // The catalogue also offers notes.write, which the grant lacks, so it must not appear.
    EXPECT_EQ(ask("R"), "notes notes.read;");
    machine->host().in_look = true;
    // Had the call reached `NotesCarrier`, the reply would have been `owner_unready`.
    EXPECT_EQ(ask("C/notes.Notes/List"), "owner_denied: a look at this machine reaches none of your apps");
}

TEST_F(SharedCallsMachine, ASignedInMachineAsksItsOwnersAppsAndObrixnetAsItsKernel) {
    boot(std::nullopt);
    ASSERT_TRUE(machine);
    EXPECT_EQ(ask("C/notes.Notes/List"), "owner_none: this machine may not act as its owner in their apps");

    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    auto notes = std::make_shared<AnsweringNotesCarrier>();
    // With `apps` empty, the carrier's own catalogue is used. The fixture's `attach()` would have
    // installed the carrier that fails every call.
    machine->host().machine->surfaces->grants->set({.grant = machine->host().grant, .carrier = notes, .apps = {}});
    // Reads usage through the grant from boot, so it doesn't follow a grant later put in with
    // `set`; the count stays comparable because the usage record is shared.
    auto owner_units = [this] {
        for (auto& u : Grant::usage_record(*meter, *machine->host().grant.grant))
            if (u.name == "owner") return u.units_this_minute;
        return uint64_t(0);
    };
    EXPECT_EQ(ask("C/notes.Notes/List"), "List");
    ASSERT_EQ(notes->asked.size(), 1u);
    EXPECT_EQ(notes->asked[0].surface, "notes");
    EXPECT_EQ(notes->asked[0].caller, "kernel");
    // The request body is empty and the answer `List` is four bytes long, which makes the 4 units.
    EXPECT_EQ(owner_units(), 4u);
    // Each export call is a turn of its own: the 64 a turn are counted afresh.
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(ask("Y/obrixnet.Programs/Find"), "Find") << i;
    // The list already holds the first call and the 70 in the loop; clearing it lets the size
    // check below cover one request.
    notes->asked.clear();
    EXPECT_EQ(ask("Y/obrixnet.Programs/Find"), "Find");
    EXPECT_EQ(owner_units(), 4u) << "obrixnet's answers are not charged to the owner's apps";
    ASSERT_EQ(notes->asked.size(), 1u);
    EXPECT_EQ(notes->asked[0].surface, "obrixnet");
    EXPECT_EQ(notes->asked[0].caller, "kernel");

    // A code that starts with `owner_` reaches the guest unchanged, while the line break at the
    // end of the message is removed.
    notes->failure = AppFailure{"owner_not_found", "no such list\n"};
    EXPECT_EQ(ask("C/notes.Notes/List"), "owner_not_found: no such list");
    // A code from outside the `owner_` family is turned into `owner_failed`, and an empty message
    // gets a stock sentence in its place.
    notes->failure = AppFailure{"kv_quota_exceeded", ""};
    EXPECT_EQ(ask("C/notes.Notes/List"), "owner_failed: the app failed without saying why");
    EXPECT_EQ(ask("C/notes.Notes/Drop"), "owner_failed: the app failed without saying why");
    EXPECT_EQ(owner_units(), 4u) << "a failed call is charged its request only";

    // Replaces the grant under the running machine without a new boot. The carrier still offers
    // notes, so the refusal comes from the new grant, which lists only mail.
    Grant other = shared_calls_grant();
    other.owner_apps = {{.surface = "mail", .scopes = {"mail.read"}}};
    machine->host().machine->surfaces->grants->set(
        {.grant = {.grant = std::make_shared<const Grant>(std::move(other)), .meter = meter},
         .carrier = notes,
         .apps = {}});
    EXPECT_EQ(ask("C/notes.Notes/List"), "owner_denied: this machine has not been allowed to act as you in notes");
}

TEST_F(SharedCallsMachine, AStreamHandsOverTheAppsMessagesInOrderThenItsEnd) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    auto notes = std::make_shared<AnsweringNotesCarrier>();
    notes->messages = {"first", "second"};
    SurfacesRun& surfaces = *machine->host().machine->surfaces;
    surfaces.grants->set({.grant = machine->host().grant, .carrier = notes, .apps = {}});
    ASSERT_EQ(ask("V/notes.Notes/Watch"), "open");
    std::vector<std::string> got;
    // A poll may come before the message has arrived, so `pending` replies are skipped and the
    // rest kept in order, with `end` as the last.
    ASSERT_TRUE(testing_support::eventually([&] {
        std::string item = ask("N");
        if (item != "pending") got.push_back(item);
        return item == "end";
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "end"}));
    // Polling past the end is allowed and repeats the same answer.
    EXPECT_EQ(ask("N"), "end");
    EXPECT_EQ(surfaces.link->machine_in_flight(), 0u) << "an ended stream holds no place";

    // A stream the app keeps answering stops once the carrier is replaced.
    notes->messages = {};
    // The first stream copied its script when it opened, so this only shapes the streams opened
    // from here on.
    notes->hold = true;
    ASSERT_EQ(ask("V/notes.Notes/Watch"), "open");
    EXPECT_EQ(ask("N"), "pending");
    EXPECT_EQ(surfaces.link->machine_in_flight(), 1u);
    // The new carrier is of the same kind but a different object, and that is enough to cut off a
    // stream opened through the old one.
    surfaces.grants->set(
        {.grant = machine->host().grant, .carrier = std::make_shared<AnsweringNotesCarrier>(), .apps = {}});
    EXPECT_EQ(ask("N"), "owner_unreachable: this computer stopped carrying calls to your apps");
    // The failure is remembered: a second poll gets the same refusal instead of waiting again.
    EXPECT_EQ(ask("N"), "owner_unreachable: this computer stopped carrying calls to your apps");
    EXPECT_EQ(surfaces.link->machine_in_flight(), 0u);

    // Dropping a waiting stream gives its place back.
    surfaces.grants->set({.grant = machine->host().grant, .carrier = notes, .apps = {}});
    ASSERT_EQ(ask("V/notes.Notes/Watch"), "open");
    EXPECT_EQ(surfaces.link->machine_in_flight(), 1u);
    EXPECT_EQ(ask("K"), "dropped");
    EXPECT_EQ(surfaces.link->machine_in_flight(), 0u);
    // The guest overwrote its handle at each open, so `K` dropped only the third stream. The first
    // two have given up their places in flight but keep their table entries.
    EXPECT_EQ(surfaces.streams.entries.size(), 2u) << "the ended and the failed stream stay until let go";
}

TEST_F(SharedCallsMachine, ObrixnetAnswersTheMachineOnceAndOnlyToAPathOfAMethod) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    machine->host().machine->surfaces->grants->set(
        {.grant = machine->host().grant, .carrier = std::make_shared<AnsweringNotesCarrier>(), .apps = {}});
    EXPECT_EQ(ask("Yx"), "owner_invalid: `x` is not a method; write it as /package.Service/Method");
    EXPECT_EQ(ask("Y/obrixnet.Programs/Find"), "Find");

    // The guest's `V` always opens `notes`, so this case calls the host function directly, with
    // the arguments as values in place of guest memory.
    ChargedBodies bodies = shared_bodies("surfaces");
    using wasm::canon::Val;
    std::vector<Val> args = {Val::string("obrixnet"), Val::string("/obrixnet.Programs/Watch"), Val::bytes({}),
                             Val::u32(0)};
    std::vector<Val> out(1);
    // The function itself succeeds; the refusal is a value in `out`. Discriminant 1 marks the
    // error side, and its parts 1 and 2 are the code and the message.
    ASSERT_TRUE(bodies.table.functions.at("open")(machine->host(), args, out));
    ASSERT_EQ(out[0].discriminant(), 1u);
    const auto& refusal = out[0].payload()->parts();
    EXPECT_EQ(refusal[1].as_string() + ": " + refusal[2].as_string(),
              "owner_invalid: obrixnet answers that once, not as a stream");
}

TEST_F(SharedCallsMachine, ReachAndStreamNextAreCountedByHowTheyEnded) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    // Reads the live totals on each use, so the checks below add up over the whole test.
    auto counted = [this](CallFamily family, CallOutcome outcome) {
        return machine->host().stats.reported.cell(family, outcome).count;
    };
    // Signed in to nobody's apps: an empty reach, not counted.
    EXPECT_EQ(ask("R"), "");
    EXPECT_EQ(counted(CallFamily::SurfacesReach, CallOutcome::Ok), 0u);

    auto notes = std::make_shared<AnsweringNotesCarrier>();
    SurfacesGrantState& grants = *machine->host().machine->surfaces->grants;
    grants.set({.grant = machine->host().grant, .carrier = notes, .apps = {}});
    EXPECT_EQ(ask("R"), "notes notes.read;");
    EXPECT_EQ(counted(CallFamily::SurfacesReach, CallOutcome::Ok), 1u);

    // An app's failure (trapped) counts as refused; the stream's deadline (timeout) as an error.
    auto next_until_refused = [this] {
        std::string item;
        EXPECT_TRUE(testing_support::eventually([&] {
            item = ask("N");
            return item.starts_with("owner_");
        }));
        return item;
    };
    notes->messages = {"one"};
    notes->ends_with = AppFailure{"kv_quota_exceeded", "full"};
    ASSERT_EQ(ask("V/notes.Notes/Watch"), "open");
    EXPECT_EQ(next_until_refused(), "owner_failed: full");
    EXPECT_EQ(counted(CallFamily::SurfacesNext, CallOutcome::Refused), 1u);
    EXPECT_EQ(counted(CallFamily::SurfacesNext, CallOutcome::Error), 0u);
    // The number of polls before the failure isn't fixed, so only a lower bound is checked.
    EXPECT_GE(counted(CallFamily::SurfacesNext, CallOutcome::Ok), 1u) << "the message";

    notes->messages = {};
    // `ends_with` is still set from the stream before, but the source tests the hold first, so
    // this one runs into its deadline instead of failing.
    notes->hold = true;
    ASSERT_EQ(ask("V/notes.Notes/Watch"), "open");
    EXPECT_EQ(next_until_refused(), "owner_timeout: notes did not finish answering in time");
    EXPECT_EQ(counted(CallFamily::SurfacesNext, CallOutcome::Error), 1u);
    EXPECT_EQ(counted(CallFamily::SurfacesOpen, CallOutcome::Ok), 2u);

    // Signed out under an open stream: `next` says so, and counts it refused.
    ASSERT_EQ(ask("V/notes.Notes/Watch"), "open");
    // An empty carrier is what being signed out looks like here; the stream opened just above is
    // left in place.
    grants.set({.grant = machine->host().grant, .carrier = {}, .apps = {}});
    EXPECT_EQ(ask("N"), "owner_none: this machine is not signed in to anyone's apps");
    EXPECT_EQ(counted(CallFamily::SurfacesNext, CallOutcome::Refused), 2u);

    grants.set({.grant = machine->host().grant, .carrier = notes, .apps = {}});
    // A copy, so the comparison at the end sees a change in any cell and not just in the ones
    // named above.
    const CallStatsTable before = machine->host().stats.reported;
    machine->host().in_look = true;
    EXPECT_EQ(ask("N"), "owner_denied: a look at this machine reaches none of your apps");
    // A look may still list the reach, though it can't call an app or read on in a stream.
    EXPECT_EQ(ask("R"), "notes notes.read;");
    EXPECT_EQ(machine->host().stats.reported, before) << "a look counts nothing";
}

TEST_F(SharedCallsMachine, AChatIsOpenedPolledCancelledAndDropped) {
    boot(shared_calls_grant());
    ASSERT_TRUE(machine);
    attach();
    auto infer_units = [this] {
        for (auto& u : Grant::usage_record(*meter, *machine->host().grant.grant))
            if (u.name == "infer") return u.units_this_minute;
        return uint64_t(0);
    };
    // Books 30 units on the machine's `infer` rung, standing in for what a real open would charge.
    // `value()` fails the test if the booking is refused.
    auto book = [this] { return Grant::admit_call(machine->host().grant, RungKind::Infer, 30).value(); };
    const PendingChatTickets& tickets = *machine->host().machine->chat_tickets;
    const ModelChats& chats = *machine->host().machine->chats;

    EXPECT_EQ(ask("Omissing"), "infer_unknown_model: no such model");
    models->ticket = book();
    EXPECT_EQ(ask("Oauto"), "open");
    // The ticket the chat was opened with is now in the machine's table, where it waits for the
    // turn to finish.
    EXPECT_EQ(tickets.entries.size(), 1u);
    EXPECT_EQ(ask("Q"), "text hello\n");
    // The text was consumed by the first poll, and an unfinished turn has nothing more to report.
    EXPECT_EQ(ask("Q"), "");
    EXPECT_EQ(ask("X"), "cancelled");
    EXPECT_EQ(models->stops, 1);
    // Cancelling stops the pump but settles nothing yet; the booking is held until the guest reads
    // the finish event.
    EXPECT_EQ(infer_units(), 30u);
    // The cancelled turn's `done` settles what its open booked: nothing was used.
    EXPECT_EQ(ask("Q"), "done cancelled small-1\n");
    EXPECT_TRUE(tickets.entries.empty());
    EXPECT_EQ(infer_units(), 0u);

    // A chat dropped mid-turn leaves the table, and what its open booked stays charged.
    models->ticket = book();
    EXPECT_EQ(ask("Oauto"), "open");
    EXPECT_EQ(ask("Z"), "dropped");
    // Rises by exactly one since the cancel, so reading the cancelled chat's finish did not stop
    // its pump a second time.
    EXPECT_EQ(models->stops, 2);
    EXPECT_TRUE(tickets.entries.empty());
    EXPECT_EQ(infer_units(), 30u);
    // The second open overwrote the guest's only chat handle, so `Z` dropped the second chat and
    // the first can no longer be reached from the guest.
    EXPECT_FALSE(chats.empty()); // the cancelled chat stays until its handle is dropped
}

} // namespace
} // namespace zemlar_workload
