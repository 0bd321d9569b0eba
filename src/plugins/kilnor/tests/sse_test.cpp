#include "plugins/kilnor/code/sse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace code = tallowin::plugins::kilnor_code;

namespace {

// A body handing out its pieces one read at a time, then ending or failing.
class SseMemoryBody final : public code::ByteReader {
  public:
    SseMemoryBody(std::vector<std::string> pieces, std::optional<code::ReadError> failure)
        : pieces_(std::move(pieces)), failure_(std::move(failure)) {}
    Read read(std::string& out, code::ReadError& error) override {
        if (next_ < pieces_.size()) {
            out += pieces_[next_++];
            return Read::Data;
        }
        if (!failure_) return Read::End;
        error = *failure_;
        return Read::Failed;
    }

  private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    std::optional<code::ReadError> failure_;
};

struct SseRun {
    std::vector<std::string> outcomes; // "name|data" per event, then "end" or "failed: …"
    bool cut = false;
};

SseRun sse_run(std::vector<std::string> pieces, std::uint64_t cap = 1 << 20,
               std::optional<code::ReadError> failure = std::nullopt) {
    code::SseReader reader(std::make_unique<SseMemoryBody>(std::move(pieces), std::move(failure)), cap);
    SseRun run;
    for (int calls = 0; calls < 100; ++calls) {
        auto next = reader.next_event();
        if (!next) {
            run.outcomes.push_back("failed: " + next.error().message);
            continue;
        }
        if (!*next) {
            run.outcomes.emplace_back("end");
            break;
        }
        run.outcomes.push_back((*next)->event + "|" + (*next)->data);
    }
    run.cut = reader.cut();
    return run;
}

using SseOutcomes = std::vector<std::string>;

} // namespace

TEST(ForgeSse, ReadsEventsByTheirLines) {
    struct Case {
        std::string body;
        SseOutcomes outcomes;
    };
    const std::vector<Case> cases = {
        {"data: a\ndata: b\n\n", {"message|a\nb", "end"}},
        {"event: log\ndata: {}\n\n", {"log|{}", "end"}},
        {"data:x\n\n", {"message|x", "end"}},
        {"data:  x\n\n", {"message| x", "end"}},
        {"data\n\n", {"message|", "end"}},
        {"event: x\n\n", {"x|", "end"}},
        {"event:\ndata: d\n\n", {"|d", "end"}},
        {": comment\n\ndata: after\n\n", {"message|after", "end"}},
        {"\n\n\ndata: 1\n\n\n\n\ndata: 2\n\n", {"message|1", "message|2", "end"}},
        {"id: 1\nretry: 5\ndata: d\n\n", {"message|d", "end"}},
        {"Data: x\nEVENT: y\n\n", {"end"}},
        {"event: a\nevent: b\ndata: d\n\n", {"b|d", "end"}},
        {"data: x\r\n\r\n", {"message|x", "end"}},
        {"data: x\r\r\n\n", {"message|x", "end"}},
        {"data: a\rb\n\n", {"message|a\rb", "end"}},
        {"data: y\n\ndata: z", {"message|y", "message|z", "end"}},
        {"data: y\n\n", {"message|y", "end"}},
        {"", {"end"}},
        {"data: ok\n\ndata: \xff\n\ndata: later\n\n",
         {"message|ok", "failed: stream did not contain valid UTF-8", "end"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sse_run({c.body}).outcomes, c.outcomes) << c.body;

    // Lines and characters split between reads are joined.
    EXPECT_EQ(sse_run({"da", "ta: \xc3", "\xa9\n", "\n"}).outcomes, (SseOutcomes{"message|\xc3\xa9", "end"}));
}

TEST(ForgeSse, TheCapEndsTheBodyAndSaysSoOnlyWhenMoreCame) {
    const std::string body = "data: aaaa\n\ndata: bbbb\n\n"; // 24 bytes
    const auto exact = sse_run({body.substr(0, 10), body.substr(10)}, body.size());
    EXPECT_EQ(exact.outcomes, (SseOutcomes{"message|aaaa", "message|bbbb", "end"}));
    EXPECT_FALSE(exact.cut);

    const auto longer = sse_run({body + "x"}, body.size());
    EXPECT_EQ(longer.outcomes, (SseOutcomes{"message|aaaa", "message|bbbb", "end"}));
    EXPECT_TRUE(longer.cut);

    const auto half = sse_run({body.substr(0, 12), "data: bb", "bb\n\n"}, 19);
    EXPECT_EQ(half.outcomes, (SseOutcomes{"message|aaaa", "message|b", "end"}));
    EXPECT_TRUE(half.cut);
}

TEST(ForgeSse, AFailureEndsTheReaderAndIsToldApartFromATimeOut) {
    const auto broken = sse_run({"data: a\n\ndata: lost"}, 1 << 20, code::ReadError{{}, "connection reset by peer"});
    EXPECT_EQ(broken.outcomes, (SseOutcomes{"message|a", "failed: connection reset by peer", "end"}));

    struct Case {
        code::ReadError error;
        bool timeout;
    };
    const std::vector<Case> cases = {
        {{code::ReadError::Kind::Other, "Operation TIMEOUT"}, true},
        {{code::ReadError::Kind::Other, "Operation timed out after 280000 milliseconds"}, true},
        {{code::ReadError::Kind::TimedOut, "stalled"}, true},
        {{code::ReadError::Kind::Other, "connection reset"}, false},
        {{code::ReadError::Kind::InvalidData, "stream did not contain valid UTF-8"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code::error_is_timeout(c.error), c.timeout) << c.error.message;
}
