#pragma once
// What the gRPC module gives the program: it is the one file that links
// grpc++ and its abseil libraries, and the program opens it with the first
// channel it makes instead of loading them at every start.

#include "grpc-channel/channel.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace rpc_channel {

struct ChannelTarget {
    std::string target; // "host:port" as grpc++ dials it
    bool tls = false;
    int connect_attempt_ms = 10'000;
};

class Module {
  public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    virtual ~Module() = default;

    // A TLS fault only; the address was checked before.
    [[nodiscard]] virtual std::expected<std::shared_ptr<Channel>, ChannelError>
    channel(const ChannelTarget& target, const ChannelOptions& options) const = 0;
};

// The function the module exports, by this name.
inline constexpr const char* kModuleEntry = "tallowin_grpc_module";
using ModuleEntry = const Module* (*)();

// The module, opened by the first caller: beside the running program, else
// where the build put it. Later callers get the same module or the same sentence.
[[nodiscard]] std::expected<const Module*, std::string> load_module();

// The module at the first of `places` that holds one; the sentence saying why
// none could be opened otherwise.
[[nodiscard]] std::expected<const Module*, std::string> open_module(const std::vector<std::filesystem::path>& places);

} // namespace rpc_channel
