/*
 * Drives the four key-value imports from inside a small wasm module and checks what comes back to
 * the guest, what goes out over the recording bridge and what is logged. A test builds a
 * StorageGuest with its starting entries, and the constructor grants the capability and opens the
 * view on the bridge. The helpers then copy keys and values to fixed offsets in guest memory and
 * call the re-exported imports. Reads are judged by the returned number and the bytes at kOutAt,
 * writes by the messages in bridge->sent, and refusals by the log lines taken from the outbox.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/imports/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrin_runtime {
namespace {

using kestrin_test::Guest;
using kestrin_test::ManualClock;
using kestrin_test::RecordingBridge;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using kestrin_test::product_engine;

// The four imports exported as they are; 512 KiB of memory, so a value over its limit fits.
constexpr std::string_view kStorageGuest = R"((module
  (import "host" "kv_get" (func $kv_get (param i32 i32 i32 i32) (result i32)))
  (import "host" "kv_set" (func $kv_set (param i32 i32 i32 i32)))
  (import "host" "kv_del" (func $kv_del (param i32 i32)))
  (import "host" "kv_keys" (func $kv_keys (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 8)
  (export "kv_get" (func $kv_get)) (export "kv_set" (func $kv_set))
  (export "kv_del" (func $kv_del)) (export "kv_keys" (func $kv_keys))))";

// Three regions of one memory: a key has 2,048 bytes before it would run into the output, and a
// value runs from 4,096 upward. The longest key used here is 800 bytes, and a value of 262,145
// bytes ends at 266,241.
constexpr std::uint32_t kKeyAt = 0;
constexpr std::uint32_t kOutAt = 2048;
constexpr std::uint32_t kValueAt = 4096;

// The clock has to be declared before the guest, since members are initialised in that order and
// the guest's initialiser takes it.
struct StorageGuest {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    Guest guest{product_engine(), std::string(kStorageGuest), clock};

    explicit StorageGuest(KvEntries entries = {}, bool granted = true) {
        if (granted) guest.state().capabilities = {Capability::StorageKv};
        // Filled before the view is opened on the bridge, so the guest finds these entries from
        // its first call.
        bridge->shared = std::move(entries);
        guest.state().kv = KvView::open(bridge, StorageScope::Install);
    }
    // Writes exactly the given bytes and no terminator, so the rest of a longer earlier key stays
    // behind; the length passed to the import is what ends a key.
    void put(std::uint32_t at, std::string_view bytes) {
        guest.write(at, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    static wasm::Value i(std::uint64_t n) { return wasm::Value::i32(std::int32_t(n)); }
    // A failed call answers -99, which no test expects, so a trap can't pass for the -1 of a
    // missing key.
    std::int32_t get(std::string_view key, std::uint32_t capacity) {
        put(kKeyAt, key);
        auto out = guest.call("kv_get", {i(kKeyAt), i(key.size()), i(kOutAt), i(capacity)});
        EXPECT_TRUE(out) << out.error().text();
        return out ? out->at(0).as_i32() : -99;
    }
    std::int32_t keys(std::string_view prefix, std::uint32_t capacity) {
        put(kKeyAt, prefix);
        auto out = guest.call("kv_keys", {i(kKeyAt), i(prefix.size()), i(kOutAt), i(capacity)});
        EXPECT_TRUE(out) << out.error().text();
        return out ? out->at(0).as_i32() : -99;
    }
    void set(std::string_view key, std::string_view value) { set_raw(key, value, value.size()); }
    // The import returns nothing, so a refusal shows only in the log and the bridge. A failed
    // ASSERT_TRUE leaves this helper alone, and the calling test goes on.
    void set_raw(std::string_view key, std::string_view value, std::uint64_t length) {
        put(kKeyAt, key);
        put(kValueAt, value);
        ASSERT_TRUE(guest.call("kv_set", {i(kKeyAt), i(key.size()), i(kValueAt), i(length)}));
    }
    void del(std::string_view key) {
        put(kKeyAt, key);
        ASSERT_TRUE(guest.call("kv_del", {i(kKeyAt), i(key.size())}));
    }
    // Takes n bytes whatever the last call answered, so a test can also look at bytes the import
    // should have left alone.
    std::string out(std::size_t n) {
        const auto bytes = guest.state().memory_bytes();
        return {reinterpret_cast<const char*>(bytes.data()) + kOutAt, n};
    }
    // Empties the outbox as it reads it, so a second call returns only the lines logged since the
    // first.
    std::vector<std::string> logs() { return kestrin_test::log_lines(std::exchange(guest.state().outbox, {})); }
};

TEST(StorageImports, GetAnswersTheLengthOrMinusItWhenTheBufferIsShort) {
    const struct {
        const char* key;
        std::uint32_t capacity;
        // -1 comes about in two ways: "missing" has no value, while "one" has a single byte and no
        // room for it.
        std::int32_t want;
    } cases[] = {{"ten", 4, -10}, {"ten", 10, 10}, {"missing", 100, -1}, {"one", 0, -1}};
    for (const auto& c : cases) {
        StorageGuest g({{"ten", "0123456789"}, {"one", "x"}});
        // Marks the buffer, so a partial copy would show: "ten" into 4 bytes must answer -10 and
        // leave all ten dashes.
        g.put(kOutAt, "----------");
        EXPECT_EQ(g.get(c.key, c.capacity), c.want) << c.key << " into " << c.capacity;
        EXPECT_EQ(g.out(10), c.want == 10 ? "0123456789" : "----------") << "nothing is written when it doesn't fit";
    }
}

TEST(StorageImports, KeysAreCheckedBeforeTheyReachTheHost) {
    // Each of these takes four bytes in UTF-8 and two units in UTF-16. Counted by code points the
    // key would be 200 long and pass, so its refusal shows that the limit of 256 isn't counted
    // that way.
    std::string astral;
    for (int n = 0; n < 200; ++n)
        astral += "\U00010000";
    const struct {
        // kv_keys parts its keys with a newline, so "line\nfeed" would read there as two keys; a
        // carriage return parts nothing and is accepted.
        std::string key;
        const char* refusal; // none: stored
    } cases[] = {
        {std::string(256, 'k'), nullptr},
        {std::string(257, 'k'), "a key longer than 256 characters"},
        {astral, "a key longer than 256 characters"}, // 400 UTF-16 units in 200 characters
        {"line\rreturn", nullptr},
        {"line\nfeed", "a key with a line break in it"},
    };
    for (const auto& c : cases) {
        StorageGuest g;
        g.set(c.key, "v");
        const auto logs = g.logs();
        if (!c.refusal) {
            EXPECT_THAT(logs, IsEmpty()) << c.key;
            ASSERT_EQ(g.bridge->sent.size(), 1U) << c.key;
            EXPECT_EQ(std::get<bridge_message::KvSet>(g.bridge->sent[0]).key, c.key);
            // 1 is the length of "v": the view shows a write to the very next read.
            EXPECT_EQ(g.get(c.key, 8), 1);
        } else {
            EXPECT_THAT(logs, ElementsAre(HasSubstr(std::string("a storage write was refused: ") + c.refusal)));
            EXPECT_THAT(g.bridge->sent, IsEmpty()) << c.key;
            EXPECT_EQ(g.get(c.key, 8), -1) << c.key;
        }
    }
}

TEST(StorageImports, TheStoreMayNotGrowPastFourMebibytes) {
    const struct {
        const char* what;
        std::uint64_t used;
        std::string key;
        std::string value;
        bool taken;
    } cases[] = {
        {"a new key of 1 + 10 bytes at 4,194,300", 4'194'300, "n", "0123456789", false},
        {"a 10-byte value made 5 at 4,194,400", 4'194'400, "k", "01234", true},
        {"a 10-byte value made 20 at 4,194,400", 4'194'400, "k", std::string(20, 'x'), false},
    };
    // The limit is 4,194,304 bytes. In the first case 4,194,300 + 11 makes 4,194,311, which is
    // refused. The second ends at 4,194,395, still over, but it shrinks the store and is taken;
    // the third would grow it by 10 and is refused.
    for (const auto& c : cases) {
        // A store from disk may already be over the limit; "k" holds 10 bytes of it.
        const std::uint64_t k_bytes = 1 + 10;
        // The size counts key and value bytes: 11 for "k", 3 for the name "big", and a filler of
        // used - 14 to make up the rest.
        KvEntries entries{{"k", "0123456789"}, {"big", std::string(c.used - k_bytes - 3, 'b')}};
        ASSERT_EQ(kv_bytes(entries), c.used);
        StorageGuest g(std::move(entries));
        g.set(c.key, c.value);
        EXPECT_EQ(g.bridge->sent.size(), c.taken ? 1U : 0U) << c.what;
        if (!c.taken) {
            EXPECT_THAT(g.logs(), ElementsAre(HasSubstr("more than its 4 MiB of storage"))) << c.what;
        }
        // The running total must match a fresh count after a refusal as well as after a write, or
        // later limit checks would work from a wrong figure.
        EXPECT_EQ(g.guest.state().kv->used, kv_bytes(g.guest.state().kv->entries)) << c.what;
    }
}

TEST(StorageImports, AValueIsLimitedAsReadAndAsDecoded) {
    {
        StorageGuest g;
        // One byte over 256 KiB is turned down at the read, with the message for bad memory,
        // although the bytes lie inside the guest's 524,288.
        g.set(std::string("k"), std::string(262'145, 'v'));
        EXPECT_THAT(g.logs(), ElementsAre(HasSubstr("kv_set was handed bytes outside the kestrin's memory")));
        EXPECT_THAT(g.bridge->sent, IsEmpty());
    }
    {
        // 262,144 bytes pass the read; as text each 0xFF is a three-byte U+FFFD.
        StorageGuest g;
        // Decoding makes 786,432 bytes of these, so the limit has to be checked again on the text.
        g.set("k", std::string(262'144, '\xFF'));
        EXPECT_THAT(g.logs(), ElementsAre(HasSubstr("a storage write was refused: a value larger than 256 KiB")));
        EXPECT_THAT(g.bridge->sent, IsEmpty());
    }
    {
        StorageGuest g;
        // Exactly 256 KiB of ASCII keeps its size when decoded and is accepted, so the limit
        // itself is allowed.
        g.set("k", std::string(262'144, 'v'));
        EXPECT_THAT(g.logs(), IsEmpty());
        EXPECT_EQ(g.bridge->sent.size(), 1U);
    }
}

TEST(StorageImports, KeysListsThePrefixsKeysOneALine) {
    StorageGuest g({{"a", "1"}, {"ab", "2"}, {"b", "3"}});
    // 1 + 1 + 2 bytes: the newline stands between keys, with none after the last. One byte less of
    // room gives -4, as kv_get does for a short buffer.
    EXPECT_EQ(g.keys("a", 100), 4);
    EXPECT_EQ(g.out(4), "a\nab");
    EXPECT_EQ(g.keys("a", 3), -4);
    EXPECT_EQ(g.keys("c", 100), 0);
    // The empty prefix matches all three keys: "a\nab\nb" is 6 bytes.
    EXPECT_EQ(g.keys("", 100), 6);
}

TEST(StorageImports, DeleteIsSentEvenForAKeyTheViewLacks) {
    StorageGuest g(KvEntries{{"a", "1"}});
    g.del("a");
    g.del("never");
    ASSERT_EQ(g.bridge->sent.size(), 2U);
    EXPECT_EQ(std::get<bridge_message::KvDelete>(g.bridge->sent[1]).key, "never");
    EXPECT_EQ(g.get("a", 8), -1);
    // Removing "a" gives back its 2 bytes, and deleting the absent key must not take the total any
    // lower.
    EXPECT_EQ(g.guest.state().kv->used, 0U);
}

TEST(StorageImports, WithoutTheCapabilityNothingIsReadOrWritten) {
    // The calls themselves still succeed, as set() asserts; the guest gets the same answers as
    // from an empty store.
    StorageGuest g(KvEntries{}, false);
    g.set("a", "1");
    EXPECT_EQ(g.get("a", 8), -1);
    EXPECT_EQ(g.keys("", 8), 0);
    EXPECT_THAT(g.bridge->sent, IsEmpty());
}

} // namespace
} // namespace kestrin_runtime
