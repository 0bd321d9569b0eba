// libFuzzer target: server-sent events as the OpenAI-compatible and Anthropic
// back ends read them. Any bytes must give items or an error, never a crash.
#include "halvane/anthropic.hpp"
#include "halvane/http_call.hpp"
#include "halvane/openai.hpp"
#include "pieces.hpp"

namespace {

template <class Mapper> void read_all(const std::uint8_t* data, std::size_t size) {
    halvane::detail::SseDecoder<Mapper> decoder;
    halvane::ItemQueue out;
    halvane::fuzz::in_pieces(data, size, [&](std::string_view piece) {
        decoder.feed(piece);
        while (!decoder.finished()) {
            decoder.drain(out);
            if (out.empty()) break;
            while (!out.empty())
                (void)out.take_front();
        }
    });
    decoder.finish(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_all<halvane::openai::StreamMapper>(data, size);
    read_all<halvane::anthropic::StreamMapper>(data, size);
    return 0;
}
