/*
 * Checks the stream types and the blocking helpers built on them, from the reading side through to
 * the buffer that collects a guest's output. Inputs are a fixed block of memory or a pipe fed by
 * another thread, and both report Closed only once their bytes are gone. Waits are bounded by a
 * `DeadlineScope` that the test sets around them, so a blocking call ends with data, Closed or a
 * trap. The output tests pin down exact limits by writing right up to an edge and then one byte
 * past it.
 */
#include "wasm/wasi/streams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace wasm::wasi;
using namespace std::chrono_literals;

namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Keeps what it is given in arrival order; tests hold a second `shared_ptr` to it so that they can
// look at `data` after writing through a `SinkOutput`.
class CollectSink final : public Sink {
public:
    void write(std::span<const uint8_t> b) override { data.insert(data.end(), b.begin(), b.end()); }
    Bytes data;
};

} // namespace

TEST(MemoryInput, ReadsToTheEndThenClosed) {
    MemoryInput in(bytes_of("hello world"));
    EXPECT_EQ(*in.read(5), bytes_of("hello"));
    EXPECT_EQ(*in.skip(1), 1u);
    EXPECT_EQ(*blocking_read(in, 100), bytes_of("world"));
    auto end = in.read(1);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, StreamError::Kind::Closed);
    EXPECT_EQ(blocking_read(in, 1).error().kind, StreamError::Kind::Closed);
}

TEST(PipeInput, BlockingReadWaitsForTheFeeder) {
    PipeInput in;
    EXPECT_FALSE(in.ready());
    EXPECT_EQ(*in.read(10), Bytes{}); // open and empty: nothing yet, not closed
    std::thread feeder([&] {
        std::this_thread::sleep_for(50ms);
        in.feed(bytes_of("abc"));
    });
    // Far longer than the feeder's 50 ms, so it plays no part when the bytes arrive, yet a missed
    // wake-up ends in a failed test and not a hang.
    DeadlineScope d(DeadlineSlot::Call, Clock::now() + 10s);
    auto got = blocking_read(in, 10);
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    feeder.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes_of("abc"));
    in.close();
    EXPECT_EQ(blocking_read(in, 10).error().kind, StreamError::Kind::Closed);
}

TEST(PipeInput, BlockingReadOnAnOpenEmptyInputStopsAtTheDeadline) {
    PipeInput in;
    // The deadline is built from this same instant, so the elapsed time checked below cannot come
    // out under 150 ms unless the read gave up early.
    Instant start = Clock::now();
    DeadlineScope d(DeadlineSlot::Call, start + 150ms);
    auto got = blocking_read(in, 10);
    ASSERT_FALSE(got);
    ASSERT_EQ(got.error().kind, StreamError::Kind::Trap);
    EXPECT_EQ(got.error().trap.trap_kind(), wasm::TrapKind::Interrupt);
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_LT(Clock::now() - start, 5s);
    // The scope is still in force and its deadline has passed, so a skip traps as well.
    EXPECT_EQ(blocking_skip(in, 10).error().kind, StreamError::Kind::Trap);
}

TEST(SinkOutput, NeverRefusesNorWaits) {
    auto sink = std::make_shared<CollectSink>();
    SinkOutput out(sink);
    // Past its deadline, a wait on a sink still completes: it is always ready.
    DeadlineScope d(DeadlineSlot::Call, Clock::now() - 1s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*out.check_write(), 65'536u);
        ASSERT_TRUE(out.write(Bytes(65'536, 'x')));
    }
    EXPECT_TRUE(blocking_write_and_flush(out, bytes_of("tail")));
    EXPECT_TRUE(blocking_flush(out));
    EXPECT_TRUE(blocking_write_zeroes_and_flush(out, 2));
    // Three full blocks, 4 bytes of "tail" and 2 zeroes: 196,608 + 6 = 196,614.
    EXPECT_EQ(sink->data.size(), 3u * 65'536 + 6);
    EXPECT_EQ(sink->data[3 * 65'536], 't');
    EXPECT_EQ(sink->data.back(), 0);
}

TEST(BlockingWrites, MoreThan4096BytesIsTheStandardError) {
    SinkOutput out(std::make_shared<DiscardSink>());
    auto big = blocking_write_and_flush(out, Bytes(4097, 1));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, StreamError::Kind::Trap);
    // Tells the size refusal apart from a wait cut off by a deadline, which is also a Trap but of
    // kind Interrupt.
    EXPECT_NE(big.error().trap.trap_kind(), wasm::TrapKind::Interrupt);
    EXPECT_FALSE(blocking_write_zeroes_and_flush(out, 4097));
    EXPECT_TRUE(blocking_write_and_flush(out, Bytes(4096, 1)));
    // write-zeroes is held to the room check-write gave, so a guest cannot make the host allocate at will.
    EXPECT_FALSE(write_zeroes(out, 1ull << 40));
}

TEST(Splice, MovesBytesUntilTheInputCloses) {
    MemoryInput in(bytes_of("0123456789"));
    auto sink = std::make_shared<CollectSink>();
    SinkOutput out(sink);
    EXPECT_EQ(*splice(out, in, 4), 4u);
    // Asking for 100 moves just the 6 bytes left after the first 4.
    EXPECT_EQ(*blocking_splice(out, in, 100), 6u);
    EXPECT_EQ(splice(out, in, 1).error().kind, StreamError::Kind::Closed);
    EXPECT_EQ(sink->data, bytes_of("0123456789"));
}

TEST(GuestOutput, CapIsForBothStreamsTogetherAndWritesAreWhole) {
    auto out = std::make_shared<GuestOutput>();
    OutputPipe to_out(out, GuestOutput::Stream::Stdout), to_err(out, GuestOutput::Stream::Stderr);
    to_out.write(Bytes(600'000, 'o'));
    // 600,000 + 448,576 = 1,048,576, which fills the shared cap exactly and still counts as
    // fitting.
    to_err.write(Bytes(448'576, 'e'));
    EXPECT_FALSE(out->overflowed());
    to_out.write({}); // an empty write never marks the buffer
    EXPECT_FALSE(out->overflowed());
    to_err.write(Bytes(1, 'e'));
    EXPECT_TRUE(out->overflowed());
    auto taken = out->take();
    EXPECT_EQ(taken.stdout_bytes.size(), 600'000u);
    EXPECT_EQ(taken.stderr_bytes.size(), 448'576u);
    EXPECT_TRUE(out->overflowed()); // the mark outlives take
    // The buffer is empty again, but the mark is still set, so even 10 bytes are dropped until
    // `reset`.
    to_out.write(Bytes(10, 'o'));
    EXPECT_TRUE(out->take().stdout_bytes.empty());

    out->reset();
    // One byte too many for an empty buffer: the write is dropped whole, not cut down to the cap.
    to_out.write(Bytes(GuestOutput::kCap + 1, 'o'));
    EXPECT_TRUE(out->overflowed());
    to_out.write(Bytes(10, 'o')); // dropped too, though it would fit
    EXPECT_TRUE(out->take().stdout_bytes.empty());
}

TEST(GuestOutput, TakeErrKeepsStdout) {
    GuestOutput out;
    out.write(GuestOutput::Stream::Stdout, bytes_of("out"));
    out.write(GuestOutput::Stream::Stderr, bytes_of("err"));
    EXPECT_EQ(out.take_err(), bytes_of("err"));
    auto rest = out.take();
    EXPECT_EQ(rest.stdout_bytes, bytes_of("out"));
    EXPECT_TRUE(rest.stderr_bytes.empty());
}
