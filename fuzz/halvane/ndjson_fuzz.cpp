// libFuzzer target: Ollama's newline-delimited JSON stream, line by line.
#include "halvane/ollama.hpp"
#include "halvane/sse.hpp"
#include "pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvane::LineSplitter lines(halvane::LineSplitter::Endings::LineFeed);
    halvane::ollama::LineMapper mapper("fuzz");
    halvane::ItemQueue out;
    auto take = [&] {
        while (auto line = lines.next_line()) {
            // Checked after a line is taken, so the mapper gets no further line once it has
            // finished.
            if (mapper.finished()) return;
            mapper.on_line(*line, out);
            while (!out.empty())
                (void)out.take_front();
        }
    };
    halvane::fuzz::in_pieces(data, size, [&](std::string_view piece) {
        lines.feed(piece);
        take();
    });
    // The splitter is finished before the last take, so a line it gives up only at the end still
    // reaches the mapper ahead of on_end.
    lines.finish();
    take();
    mapper.on_end(out);
    return 0;
}
