#pragma once
// The hub's REST calls for signing in and for the account: the device start
// and token poll of the browser sign-in, the user call, the token mint and
// the Meridel list. Every call blocks (run it on a hub thread), goes to the
// hub URL without trailing "/" plus its path, and waits at most 25 seconds.

#include "hub/client.hpp"
#include "rest/rest.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::hub {

inline constexpr std::chrono::seconds kAccountCallLimit{25};

// The hub's answer to a device start.
struct DeviceInit {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0; // seconds
    std::uint64_t interval = 0;   // seconds
};

// An approved token poll.
struct DeviceToken {
    std::string access_token;
};

// The body of a refused token poll.
struct DeviceError {
    std::string error;
    std::string error_description; // the sentence beside the word, when the hub gives one
};

// A freshly minted Meridel-scoped token.
struct MintedPat {
    std::string id;
    std::string plain_text_token;
};

// The hub URL without trailing "/", then `path`.
[[nodiscard]] std::string hub_call_url(std::string_view hub_url, std::string_view path);

// POST /api/auth/device, no token.
[[nodiscard]] std::expected<DeviceInit, plugins::SurfaceError> start_device(std::string_view hub_url,
                                                                            std::string_view computer_name);
// POST /api/auth/device/token, no token; the reply of any status, for the
// caller to read.
[[nodiscard]] plugins::util::SendOutcome poll_device(std::string_view hub_url, std::string_view device_code);

// GET /api/user/me with the hub token.
[[nodiscard]] std::expected<Me, plugins::SurfaceError> fetch_me(std::string_view hub_url, std::string_view hub_token);

// GET /api/meridels/mine with the hub token; null or a blank body is a decode
// failure, not an empty list.
[[nodiscard]] std::expected<std::vector<MeridelInfo>, plugins::SurfaceError> list_meridels(std::string_view hub_url,
                                                                                           std::string_view hub_token);

// "tallowin:<hub key>/<slug>", the name a minted token carries at the hub.
[[nodiscard]] std::string minted_token_name(std::string_view hub_key, std::string_view slug);

// POST /api/user/tokens with the hub token: a token scoped to `meridel`. A
// reply whose plain text is empty is a decode failure.
[[nodiscard]] std::expected<MintedPat, plugins::SurfaceError> mint_meridel_token(std::string_view hub_url,
                                                                                 std::string_view hub_token,
                                                                                 std::string_view hub_key,
                                                                                 const MeridelInfo& meridel);

} // namespace tallowin::hub

template <>
struct base::json::Record<tallowin::hub::DeviceInit> {
    using T = tallowin::hub::DeviceInit;
    static constexpr std::string_view name = "DeviceInit";
    static constexpr auto fields = std::tuple{
        field("device_code", &T::device_code),
        field("user_code", &T::user_code),
        field("verification_uri", &T::verification_uri),
        field("expires_in", &T::expires_in, Default),
        field("interval", &T::interval, Default),
    };
};

template <>
struct base::json::Record<tallowin::hub::DeviceToken> {
    using T = tallowin::hub::DeviceToken;
    static constexpr std::string_view name = "DeviceToken";
    static constexpr auto fields = std::tuple{field("access_token", &T::access_token, Default)};
};

template <>
struct base::json::Record<tallowin::hub::DeviceError> {
    using T = tallowin::hub::DeviceError;
    static constexpr std::string_view name = "DeviceError";
    static constexpr auto fields =
        std::tuple{field("error", &T::error, Default), field("error_description", &T::error_description, Default)};
};

template <>
struct base::json::Record<tallowin::hub::MintedPat> {
    using T = tallowin::hub::MintedPat;
    static constexpr std::string_view name = "MintedPat";
    static constexpr auto fields = std::tuple{
        field("id", &T::id, Default),
        field("plainTextToken", &T::plain_text_token),
    };
};
