// libFuzzer target: the one-shot answers of every back end, success and
// failure bodies alike.
#include "halvane/anthropic.hpp"
#include "halvane/bedrock.hpp"
#include "halvane/ollama.hpp"
#include "halvane/openai.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)halvane::openai::parse_reply(body);
    (void)halvane::anthropic::parse_reply(body);
    (void)halvane::ollama::parse_reply(body, "fuzz");
    (void)halvane::bedrock::parse_reply(body, "m");
    (void)halvane::bedrock::error_from_answer(400, {}, body);
    (void)halvane::JsonValue::parse(body);
    return 0;
}
