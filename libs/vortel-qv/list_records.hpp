#pragma once
// The list records of a program image's header: owner (the owner's app
// methods it calls), sites, secrets and actor lines.

#include "vortel-qv/refusal.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

struct OwnerLine {
    std::string app;
    std::string scope;
    std::string method;
    friend bool operator==(const OwnerLine&, const OwnerLine&) = default;
};

[[nodiscard]] Read<std::vector<OwnerLine>> parse_owner_record(std::string_view body);
// The owner record's rules on any text; a failure comes back as one text,
// the refusal's code, ": " and its sentence.
[[nodiscard]] std::expected<std::vector<OwnerLine>, std::string> owner_lines_from_text(std::string_view text);
// The lines of `lines` that stand in `declared`, in their order.
[[nodiscard]] std::vector<OwnerLine> retain_owner_lines(std::vector<OwnerLine> lines,
                                                        const std::vector<OwnerLine>& declared);
[[nodiscard]] std::string owner_record_text(const std::vector<OwnerLine>& lines);

// A site line exactly in its canonical text, "api.example.com:443 tcp".
[[nodiscard]] bool is_site_line(std::string_view line);
[[nodiscard]] Read<std::vector<std::string>> parse_sites_record(std::string_view body);

[[nodiscard]] Read<std::vector<std::string>> parse_secrets_record(std::string_view body);

enum class ExposeTo : std::uint8_t { prompt, kin, fabric };
enum class PeerWay : std::uint8_t { live, post };

struct ActorIdentity {
    std::string name;
    std::string schema; // 16 lower-case hex digits
    friend bool operator==(const ActorIdentity&, const ActorIdentity&) = default;
};

struct ActorLine {
    struct Expose {
        ExposeTo to;
        ActorIdentity identity;
        friend bool operator==(const Expose&, const Expose&) = default;
    };
    struct Peer {
        std::string machine;
        ActorIdentity identity;
        PeerWay way;
        friend bool operator==(const Peer&, const Peer&) = default;
    };
    struct PeerHere {
        ActorIdentity identity;
        friend bool operator==(const PeerHere&, const PeerHere&) = default;
    };
    std::variant<Expose, Peer, PeerHere> line;

    [[nodiscard]] std::string text() const;
    friend bool operator==(const ActorLine&, const ActorLine&) = default;
};

[[nodiscard]] Read<ActorIdentity> actor_identity(std::string_view name, std::string_view schema);
[[nodiscard]] Read<ActorLine> parse_actor_line(std::string_view line);
[[nodiscard]] Read<std::vector<ActorLine>> parse_actor_record(std::string_view body);
[[nodiscard]] std::string actor_record_text(const std::vector<ActorLine>& lines);

inline constexpr std::size_t kMaxOwnerBytes = 32768;
inline constexpr std::size_t kMaxSecretsBytes = 4161;
inline constexpr std::size_t kMaxActorBytes = 16384;

} // namespace qv
