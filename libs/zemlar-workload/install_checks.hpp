#pragma once
// What binds a run to what the program's owner decided outside it: the sites
// allowed at install, the bytes a program stamp's signature covers, and the
// owner's app methods a stamp may name.

#include "zemlar-workload/qv_images.hpp"

#include "obrixnet-wire/exec_error.hpp"
#include "vortel-kernel/sites.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

inline constexpr std::string_view kStampDomain = "sh.halvane.obrixnet.program.v1";

// A program installed with a list of sites runs only while its image names
// exactly those sites. `allowed` is in site order without repeats; empty
// means none were recorded. Anything that is not a readable program image
// with core modules passes: preparation refuses a damaged image first.
[[nodiscard]] std::expected<void, obrixnet::ExecError> check_install_sites(const QvImages& images,
                                                                           std::span<const uint8_t> bytes,
                                                                           std::span<const sites::Site> allowed);

// The bytes a stamp's Ed25519 signature covers: the domain, a zero byte, the
// 36-character id, the name's length byte, the name and the digest.
[[nodiscard]] std::vector<uint8_t> program_stamp_message(std::string_view id, uint8_t name_length,
                                                         std::string_view name, const std::array<uint8_t, 32>& digest);

// The owner methods the image declares; none for bytes that are no readable image.
[[nodiscard]] std::vector<OwnerMethod> image_owner_methods(const QvImages& images, std::span<const uint8_t> bytes);

// What a run's `surfaces` calls start from.
struct SurfacesRequest {
    std::vector<OwnerMethod> owner_methods; // as the program's stamp names them
    std::string program;                    // the program's name
};
struct SurfacesState {
    std::vector<OwnerMethod> owner_methods; // those the image declares as well
    std::string program;
};

namespace stamp {
// Keeps, in the stamp's order, the methods the image declares too; warns
// once under `zemlar_workload::surfaces` when any were left out.
[[nodiscard]] SurfacesState apply_owner_methods(const QvImages& images, SurfacesRequest request,
                                                std::span<const uint8_t> bytes);
} // namespace stamp

} // namespace zemlar_workload
