/*
 * Feeds byte streams to the event reader and the line splitter in pieces, and checks that what
 * comes out does not depend on where the input was cut. The event tests go through read_all, which
 * feeds a piece, takes every event that is ready, and ends the input once all pieces are in.
 * Events are copied as they appear, because the reader hands out views, and datas reduces them to
 * their data for comparison.
 */
#include "halvane/sse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace halvane;

namespace {

// An event copied out of the reader, whose views last only until its next step.
struct Copied {
    std::optional<std::string> event;
    std::string data;
    std::optional<std::string> id;
    std::optional<std::uint32_t> retry;
};

struct Read {
    // Events read before an error stay here, so a test can check both.
    std::vector<Copied> events;
    bool error = false;
};

// Feeds `body` in pieces of `piece` bytes, then ends it.
Read read_all(std::string_view body, std::size_t piece) {
    Read r;
    SseReader reader;
    // Takes events until the reader answers with anything else, and returns that answer. An error
    // is noted in the result as well, which covers the last call, whose return value is dropped.
    auto pump = [&] {
        for (;;) {
            auto step = reader.next();
            if (step == SseReader::Step::Event) {
                const SseEvent& e = reader.event();
                r.events.push_back({.event = e.event ? std::optional<std::string>(*e.event) : std::nullopt,
                                    .data = std::string(e.data),
                                    .id = e.id ? std::optional<std::string>(*e.id) : std::nullopt,
                                    .retry = e.retry});
                continue;
            }
            if (step == SseReader::Step::Error) r.error = true;
            return step;
        }
    };
    // The piece size must not be zero, or the loop would not advance. The last piece may be
    // shorter, as substr stops at the end.
    for (std::size_t i = 0; i < body.size(); i += piece) {
        // Each piece is scribbled over once read, as a receive buffer is
        // reused: what the reader keeps of it must have been copied.
        std::string bytes(body.substr(i, piece));
        reader.feed(bytes);
        // Has to run before the bytes are overwritten, since the reader may still be working on
        // them.
        auto step = pump();
        std::ranges::fill(bytes, '#');
        if (step == SseReader::Step::Error) return r;
    }
    // Brings out an event that no blank line closed: "data: a\n\ndata: tail" yields "tail" only
    // after this.
    reader.finish();
    pump();
    return r;
}

std::vector<std::string> datas(const Read& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) out.push_back(e.data);
    return out;
}

} // namespace

TEST(SseReader, EventsWhateverTheSplit) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> data;
    };
    // Blanks and newlines are removed sparingly. "data:  two" loses one of its two blanks, and
    // "data: a\ndata:\n\n" joins to "a\n", whose final newline is then dropped.
    const std::vector<Case> cases = {
        {"plain", "data: a\n\ndata: b\n\n", {"a", "b"}},
        {"multi-line data joined", "data: a\ndata: b\n\n", {"a\nb"}},
        {"crlf", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
        {"bare cr", "data: a\r\rdata: b\r\r", {"a", "b"}},
        {"comments and unknown fields", ": ping\nfoo: bar\nnocolon\ndata: x\n\n", {"x"}},
        {"one leading blank removed", "data:  two\ndata:none\n\n", {" two\nnone"}},
        {"empty lines without data", "\n\n\ndata: z\n\n", {"z"}},
        {"last event without closing line", "data: a\n\ndata: tail", {"a", "tail"}},
        {"trailing newlines of data removed", "data: a\ndata:\n\n", {"a"}},
        {"multibyte", "data: h\xC3\xA9llo \xF0\x9F\x98\x80\n\n", {"h\xC3\xA9llo \xF0\x9F\x98\x80"}},
        // Past the first 32 bytes of a piece, which are read in blocks.
        {"crlf after a long line", "data: " + std::string(40, 'x') + "\r\n\r\ndata: " + std::string(60, 'y') + "\n\n",
         {std::string(40, 'x'), std::string(60, 'y')}},
        {"multibyte after a long line", "data: " + std::string(50, 'a') + "\n\ndata: \xC3\xA9\n\n", {std::string(50, 'a'), "\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        // Pieces of 10 keep whole lines in a piece while their event ends in the next.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{10}, c.body.size()}) {
            // Pieces of one byte part a CR from its LF and cut through multibyte characters. The
            // pair must still count as one line ending, and half a character must not be taken for
            // bad UTF-8.
            auto r = read_all(c.body, piece);
            EXPECT_FALSE(r.error) << c.name;
            EXPECT_EQ(datas(r), c.data) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(SseReader, FieldsAreKeptAndCleared) {
    // At 30 the first piece holds the event and id lines whole (29 bytes), but the event ends at
    // byte 52, so both values must outlive the piece they came in. At 4 the cuts fall inside names
    // and values.
    for (std::size_t piece : {4, 30}) {
        auto r = read_all("event:  message_start \nid: 7\nretry: +1500\ndata: {}\n\nretry: x\ndata: 2\n\n", piece);
        ASSERT_EQ(r.events.size(), 2u);
        // Blanks on both sides of the name are gone, whereas data keeps all but one leading blank.
        EXPECT_EQ(r.events[0].event, "message_start") << "in pieces of " << piece;
        EXPECT_EQ(r.events[0].id, "7") << "in pieces of " << piece;
        EXPECT_EQ(r.events[0].retry, 1500u);
        EXPECT_FALSE(r.events[1].event);
        // The value "x" is not a number, so the field is ignored and the 1500 of the event before
        // does not carry over.
        EXPECT_FALSE(r.events[1].retry);
    }

    auto dropped = read_all("event: x\n\ndata: y\n\n", 100); // a name without data is forgotten
    ASSERT_EQ(dropped.events.size(), 1u);
    EXPECT_FALSE(dropped.events[0].event);
}

TEST(SseReader, InvalidUtf8IsAnError) {
    // In turn: a lead byte without its continuation, an encoded surrogate, an overlong form, and a
    // four-byte character cut short by the line end.
    for (std::string bad : {"data: \xC3\x28\n\n", "data: \xED\xA0\x80\n\n", "data: \xC0\xAF\n\n", "data: \xF0\x9F\n"}) {
        for (std::size_t piece : {3, 1000}) {
            auto r = read_all("data: ok\n\n" + bad, piece);
            EXPECT_TRUE(r.error);
            EXPECT_EQ(datas(r), std::vector<std::string>{"ok"});
            // Long enough to put the bad bytes beyond the first 32 of a piece when everything
            // arrives at once.
            const std::string long_ok = "data: " + std::string(60, 'o') + "\n\n";
            r = read_all(long_ok + bad, piece);
            EXPECT_TRUE(r.error) << "after a long line";
            EXPECT_EQ(datas(r), std::vector<std::string>{std::string(60, 'o')});
        }
    }
}

TEST(LineSplitter, NdjsonLines) {
    LineSplitter s(LineSplitter::Endings::LineFeed);
    std::vector<std::string> lines;
    for (std::string_view piece : {"{\"a\"", ":1}\r\n\n{", "}\n", "tail"}) {
        s.feed(piece);
        while (auto l = s.next_line()) lines.emplace_back(*l);
    }
    s.finish();
    while (auto l = s.next_line()) lines.emplace_back(*l);
    // Only a line feed ends a line in this mode, so the CR stays and the blank line is reported.
    // "{" and "}" come from two pieces and form one line, and "tail" appears after finish.
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}\r", "", "{}", "tail"}));
    EXPECT_TRUE(s.drained());
}
