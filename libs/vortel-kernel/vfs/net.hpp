#pragma once
// The network mount: "/net/{host}{path}" is what another machine serves.
// Every operation is one request through the kernel's gate to the host's
// fabric hook; remote names get numbers in memory only.

#include "vortel-kernel/ice/fabric_gate.hpp"
#include "vortel-kernel/ice/rungs.hpp"
#include "vortel-kernel/vfs/mounts.hpp"
#include "vortel-kernel/vfs/paths.hpp"

#include <functional>
#include <map>
#include <memory>

namespace vortel_kernel {

class NetFiles final : public NetMount {
  public:
    // `transport` none: the machine is on no network, and every request
    // fails with "this machine is not on {domain}".
    NetFiles(std::shared_ptr<FabricHook> transport, NetworkNames names, std::function<MachineFacts()> facts = {});

    [[nodiscard]] bool connected() const override { return transport_ != nullptr; }
    [[nodiscard]] FsResult<std::uint64_t> lookup(const FsScope& caller, std::string_view host,
                                                 std::string_view path) override;
    [[nodiscard]] std::optional<NetNode> node(std::uint64_t ino) override;
    [[nodiscard]] FsResult<Bytes> read(const FsScope& caller, const NetNode& node) override;
    [[nodiscard]] FsResult<std::vector<DirEntry>> list(const FsScope& caller, const NetNode& node) override;
    [[nodiscard]] FsResult<std::uint64_t> put(const FsScope& caller, std::string_view host, std::string_view path,
                                              std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] FsResult<void> remove(const FsScope& caller, std::string_view host, std::string_view path,
                                        bool recursive) override;
    void forget() override { cache_.clear(); }

    // One request; any status is answered, a refusal becomes `Other`.
    [[nodiscard]] FsResult<FabricResponse> request(const FsScope& caller, std::string_view host,
                                                   std::string_view method, std::string_view path,
                                                   NetHeaders headers = {}, Bytes body = {});
    // The number of a remote name, made or refreshed.
    std::uint64_t intern(std::string_view host, std::string_view path, bool is_dir, std::uint64_t size,
                         std::uint64_t mtime);
    [[nodiscard]] FsResult<std::vector<DirEntry>> list_folder(const FsScope& caller, std::string_view host,
                                                              std::string_view dir);

  private:
    std::shared_ptr<FabricHook> transport_;
    NetworkNames names_;
    std::function<MachineFacts()> facts_;
    std::map<std::uint64_t, NetNode> cache_;
    std::uint64_t next_ = kNetInode + 1;
};

namespace vfs {
// 1 to 63 of ASCII letters, digits and "-", not starting or ending with "-".
[[nodiscard]] bool is_net_host(std::string_view host);
// A remote body fit for an error sentence: no control characters, at most
// 300 characters.
[[nodiscard]] std::string remote_text(std::span<const std::uint8_t> body);
} // namespace vfs

} // namespace vortel_kernel
