#pragma once
// A program's file on a machine, its card: "vortel-program 1" and one line
// per property. Values that could break a line out of place are refused.

#include "vortel-kernel/ice/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vortel_kernel::programs {

struct CardAsset {
    std::string name;
    std::string digest;
    std::uint64_t size = 0;
};

struct CardPublisher {
    std::string publisher;
    std::string claim;
    std::vector<std::uint8_t> claim_bytes;
};

struct ProgramCard {
    std::string name;
    std::string version;
    std::string digest;
    std::string kid;
    std::vector<std::uint8_t> signature;
    std::string summary;
    std::string world;
    std::vector<CardAsset> assets;
    std::string mount;
    std::vector<std::string> actors;
    std::vector<ice::OwnerEntry> owner;
    std::optional<CardPublisher> publisher;
    std::uint64_t size = 0;
    bool gpu = false;

    // The whole card, or the sentence naming the first value that cannot go in it.
    [[nodiscard]] std::expected<std::string, std::string> render() const;
};

} // namespace vortel_kernel::programs
