/*
 * Binds the JSON-mode reply's key names to the members of the document core's records and lets the
 * generic JSON reader do the whole parse. Each Record specialisation pairs key strings with member
 * pointers, and json_doc_from_json starts the reading at JsonDoc. The specialisations stand at
 * global scope because a specialisation has to be declared in a namespace that encloses its
 * template's own.
 */
#include "mosaikon/llm/json_reply.hpp"

#include "base/json.hpp"

#include <tuple>

namespace json = base::json;
using mosaikon::JsonAnim;
using mosaikon::JsonDoc;
using mosaikon::JsonSprite;
using mosaikon::JsonStep;
using mosaikon::JsonTween;

template <>
struct base::json::Record<JsonSprite> {
    static constexpr std::string_view name = "JsonSprite";
    static constexpr auto fields = std::tuple{
        json::field("name", &JsonSprite::name),
        json::field("rows", &JsonSprite::rows),
    };
};
// The key strings are the format the model writes, the member pointers the C++ side. A member can
// be renamed freely, but a changed key string changes which replies are understood.
template <>
struct base::json::Record<JsonStep> {
    static constexpr std::string_view name = "JsonStep";
    static constexpr auto fields = std::tuple{
        json::field("sprite", &JsonStep::sprite),
        json::field("ms", &JsonStep::ms),
        json::field("dx", &JsonStep::dx, json::Default),
        json::field("dy", &JsonStep::dy, json::Default),
        json::field("ops", &JsonStep::ops, json::Default),
    };
};
template <>
struct base::json::Record<JsonTween> {
    static constexpr std::string_view name = "JsonTween";
    static constexpr auto fields = std::tuple{
        json::field("sprite", &JsonTween::sprite),
        json::field("effect", &JsonTween::effect),
        json::field("frames", &JsonTween::frames),
        json::field("amount", &JsonTween::amount),
    };
};
template <>
struct base::json::Record<JsonAnim> {
    static constexpr std::string_view name = "JsonAnim";
    static constexpr auto fields = std::tuple{
        json::field("name", &JsonAnim::name),
        json::field("mode", &JsonAnim::mode, json::Default),
        json::field("each_ms", &JsonAnim::each_ms),
        json::field("steps", &JsonAnim::steps, json::Default),
        json::field("tweens", &JsonAnim::tweens, json::Default),
    };
};
template <>
struct base::json::Record<JsonDoc> {
    static constexpr std::string_view name = "JsonDoc";
    static constexpr auto fields = std::tuple{
        json::field("sprites", &JsonDoc::sprites, json::Default),
        json::field("anims", &JsonDoc::anims, json::Default),
    };
};

namespace mosaikon::llm {

// Instantiating from_text here needs the specialisations above already declared, so a new record
// type belongs before this line.
base::Result<JsonDoc> json_doc_from_json(std::string_view text) { return json::from_text<JsonDoc>(text); }

} // namespace mosaikon::llm
