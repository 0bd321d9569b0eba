#pragma once
// The actor record of a program image: one line per name the actor system
// exposes and per peer it reaches, checked before the machine trusts it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel::ice {

struct ActorLine {
    enum class Form : std::uint8_t { Expose, PeerHere, PeerThere };
    enum class To : std::uint8_t { Prompt, Kin, Fabric };
    enum class How : std::uint8_t { Live, Post };
    Form form = Form::Expose;
    To to = To::Prompt;  // for Expose
    How how = How::Live; // for PeerThere
    std::string machine; // for PeerThere
    std::string name;
    std::string schema;
    friend bool operator==(const ActorLine&, const ActorLine&) = default;
};

inline constexpr std::size_t kActorRecordBytes = 16384;
inline constexpr std::size_t kActorLines = 256;
inline constexpr std::size_t kActorLineBytes = 200;

// Exactly 16 of 0-9 and a-f.
[[nodiscard]] bool is_schema(std::string_view text);
[[nodiscard]] std::expected<ActorLine, std::string> read_actor_line(std::string_view line);
// The lines in order, or the sentence of the first problem.
[[nodiscard]] std::expected<std::vector<ActorLine>, std::string> read_actor_record(std::string_view record);

} // namespace vortel_kernel::ice
