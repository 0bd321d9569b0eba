// libFuzzer target: Bedrock's event-stream frames and the events inside them.
#include "halvane/bedrock.hpp"
#include "halvane/eventstream.hpp"
#include "pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvane::aws::EventStreamDecoder frames;
    halvane::bedrock::StreamMapper mapper("m", "id");
    halvane::ItemQueue out;
    bool broken = false;
    // Runs after each piece, since one piece may complete several frames or none: it reads until
    // the decoder needs more, the mapper finishes or a frame fails.
    auto take = [&] {
        while (!broken && !mapper.finished()) {
            auto step = frames.next();
            if (step == halvane::aws::EventStreamDecoder::Step::NeedMore) return;
            if (step == halvane::aws::EventStreamDecoder::Step::Error) {
                broken = true;
                return;
            }
            mapper.on_message(frames.message(), out);
            while (!out.empty())
                (void)out.take_front();
        }
    };
    halvane::fuzz::in_pieces(data, size, [&](std::string_view piece) {
        frames.feed(piece);
        take();
    });
    // Skipped after a frame error. Otherwise the mapper is told whether the input ended with
    // nothing pending, that is, not partway through a frame.
    if (!broken) mapper.on_end(frames.pending() == 0, out);
    return 0;
}
