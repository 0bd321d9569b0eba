/*
 * Tests the decoder for AWS event stream frames against frames built by `encode_event`, and its
 * checksum against zlib's. Bytes go in through `feed`, and `next` is called until it has no
 * further complete message.
 */
#include "halvane/eventstream.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace halvane::aws;

TEST(EventStream, MessagesWhateverTheSplit) {
    std::string stream = encode_event({{":message-type", "event"}, {":event-type", "contentBlockDelta"}},
                                      R"({"delta":{"text":"Hel"}})") +
                         encode_event({{":message-type", "event"}, {":event-type", "messageStop"}}, "{}");
    // Single bytes cut through every field of a frame, while the full size delivers both messages
    // in one feed, which is why `next` is called in a loop.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{13}, stream.size()}) {
        EventStreamDecoder d;
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            d.feed(std::string_view(stream).substr(i, piece));
            while (d.next() == EventStreamDecoder::Step::Message)
                seen.push_back(std::string(*d.message().header(":event-type")) + " " + std::string(d.message().payload));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{R"(contentBlockDelta {"delta":{"text":"Hel"}})", "messageStop {}"}))
            << piece;
        EXPECT_EQ(d.pending(), 0u);
    }
}

TEST(EventStream, DamagedFramesAreErrors) {
    std::string good = encode_event({{":message-type", "event"}}, "{}");
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    std::string payload_flip = good;
    // The last four bytes are the message checksum and the two before them the payload `{}`, so
    // this alters the `{` and leaves the prelude intact.
    payload_flip[payload_flip.size() - 6] ^= 1;
    std::string prelude_flip = good;
    // Byte 1 belongs to the big-endian total length, so the flip changes it by 65536. The prelude
    // checksum must be tested first, or the decoder would wait for bytes that never come.
    prelude_flip[1] ^= 1;
    const Case cases[] = {
        {"message checksum", payload_flip, "the event stream's message checksum does not match"},
        {"prelude checksum", prelude_flip, "the event stream's prelude checksum does not match"},
    };
    for (const auto& c : cases) {
        EventStreamDecoder d;
        d.feed(c.bytes);
        EXPECT_EQ(d.next(), EventStreamDecoder::Step::Error) << c.name;
        EXPECT_EQ(d.error(), c.error) << c.name;
        EXPECT_EQ(d.next(), EventStreamDecoder::Step::Error) << c.name; // stays failed
    }
}

TEST(EventStream, ChecksumMatchesZlibAtEveryLengthAndOffset) {
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    std::string bytes;
    // A fixed seed gives the same mixed bytes on each run.
    std::uint32_t x = 12345;
    for (int i = 0; i < 1100; ++i) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 24);
    }
    // Covers each length from 0 to 64, then steps of 61 (125, 186 and so on), from aligned and
    // unaligned starts.
    for (std::size_t offset : {0u, 1u, 3u, 7u})
        for (std::size_t len = 0; len + offset <= bytes.size(); len += len < 64 ? 1 : 61) {
            std::string_view piece = std::string_view(bytes).substr(offset, len);
            // The leading `::` selects zlib's function over the one under test.
            auto want = static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
            ASSERT_EQ(crc32(piece), want) << "offset " << offset << ", length " << len;
        }
}
