/*
 * Builds the schema from the inside out: small helpers make the nodes, rows go into sprites, steps
 * and tweens into animations, and both lists under one closed root. Objects are made through one
 * helper that fixes their member order, so a new node should go through it as well.
 */
#include "mosaikon/llm/schema.hpp"

#include "mosaikon/views.hpp"

#include <algorithm>
#include <initializer_list>

namespace mosaikon::schema {

namespace {

using base::json::Array;
using base::json::Member;
using base::json::Object;
using base::json::Value;

// Sorting here lets callers list members in whatever order reads best; nested objects were already
// sorted when they were made.
Value object(std::initializer_list<Member> members) {
    Object o(members);
    std::ranges::sort(o, {}, &Member::key);
    return Value(std::move(o));
}

Value strings(std::initializer_list<const char*> items) {
    Array a;
    for (const char* s : items) a.emplace_back(s);
    return Value(std::move(a));
}

Value range(std::int64_t lo, std::int64_t hi) {
    return object({{"type", "integer"}, {"minimum", lo}, {"maximum", hi}});
}

// One lower-case letter and up to 15 more characters: "slime_2" fits, "2slime" does not.
Value name_schema() { return object({{"type", "string"}, {"pattern", "^[a-z][a-z0-9_]{0,15}$"}}); }

// A closed object: properties outside the list are refused, and those not named in `required` may
// be left out.
Value record(std::initializer_list<Member> properties, std::initializer_list<const char*> required) {
    return object({{"type", "object"},
                   {"properties", object(properties)},
                   {"required", strings(required)},
                   {"additionalProperties", false}});
}

} // namespace

Value reply_schema(const Palette& palette, std::uint16_t width, std::uint16_t height, std::uint64_t sprite_limit) {
    Value row = object({{"type", "string"}, {"pattern", key_class(palette, width)}});
    // Equal lower and upper bounds demand exactly `height` rows; the row pattern is built from the
    // palette and the width.
    Value rows = object({{"type", "array"}, {"minItems", height}, {"maxItems", height}, {"items", row}});
    Value sprite = record({{"name", name_schema()}, {"rows", rows}}, {"name", "rows"});

    Value ops = object({{"type", "array"},
                        {"maxItems", 4},
                        {"items", object({{"type", "string"},
                                          {"enum", strings({"dim", "lit", "flip=h", "flip=v", "rot=90", "rot=180",
                                                            "rot=270"})}})}});
    // Just the sprite name is compulsory, so a step may omit its time, offset and ops.
    Value step = record(
        {{"sprite", name_schema()}, {"ms", range(20, 2000)}, {"dx", range(-32, 32)}, {"dy", range(-32, 32)}, {"ops", ops}},
        {"sprite"});
    Value tween = record({{"sprite", name_schema()},
                          {"effect", object({{"type", "string"},
                                             {"enum", strings({"bob", "sway", "shake", "pulse", "flash", "spin",
                                                               "wiggle"})}})},
                          {"frames", range(2, 32)},
                          {"amount", range(-8, 8)}},
                         {"sprite", "effect"});
    Value anim = record({{"name", name_schema()},
                         {"mode", object({{"type", "string"}, {"enum", strings({"loop", "once", "pingpong"})}})},
                         {"each_ms", range(20, 2000)},
                         {"steps", object({{"type", "array"}, {"maxItems", 32}, {"items", step}})},
                         {"tweens", object({{"type", "array"}, {"maxItems", 4}, {"items", tween}})}},
                        {"name", "mode", "steps"});

    // `sprite_limit` has to be at least 1, since with 0 the maximum would fall below the minimum
    // and no reply could match.
    return record({{"sprites", object({{"type", "array"}, {"minItems", 1}, {"maxItems", sprite_limit}, {"items", sprite}})},
                   {"anims", object({{"type", "array"}, {"minItems", 1}, {"maxItems", 8}, {"items", anim}})}},
                  {"sprites", "anims"});
}

} // namespace mosaikon::schema
