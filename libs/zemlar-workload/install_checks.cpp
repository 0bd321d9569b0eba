/*
 * Compares what a program image declares with what was settled outside the run, and builds the
 * byte string that a program stamp signs. The site check and the owner-method filter both parse
 * the image through QvImages, but treat unreadable bytes differently: the site check lets them
 * pass, while the method lookup yields an empty list, so no method is kept.
 */
#include "zemlar-workload/install_checks.hpp"

#include "base/log.hpp"

#include <algorithm>

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {
constexpr size_t kMaxSites = 64;
}

std::expected<void, ExecError> check_install_sites(const QvImages& images, std::span<const uint8_t> bytes,
                                                   std::span<const sites::Site> allowed) {
    // The cheap tests come first: with no recorded sites, or bytes that are not an image, nothing
    // is parsed.
    if (allowed.empty() || !is_qv_image(bytes)) return {};
    auto image = images.parse(bytes);
    if (!image || (*image)->entry_is_component()) return {};
    std::vector<std::string> lines = (*image)->site_lines();
    if (lines.empty()) return {};
    std::vector<sites::Site> named = sites::parse_all(lines);
    // Brings the image's sites into the form that allowed already has, sorted and without repeats,
    // so that declaration order and duplicates do not matter: b, a, b becomes a, b.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    if (named.size() > kMaxSites) named.resize(kMaxSites);
    // The four-iterator form also compares lengths, so an image naming only a does not match an
    // allowed list of a, b.
    if (std::equal(named.begin(), named.end(), allowed.begin(), allowed.end())) return {};
    return std::unexpected(ExecError(ExecError::Kind::Io, "this program connects to other sites than its owner "
                                                          "allowed at install, so it was not run; install it again"));
}

// The layout must stay byte for byte the same, or signatures made over it no longer verify. The
// domain is 30 bytes, so with a 36-character id and the name "clock" the result is 30 + 1 + 36 + 1
// + 5 + 32 = 105 bytes. name_length is written as given and is not compared with name.size(), so
// the caller must pass matching values.
std::vector<uint8_t> program_stamp_message(std::string_view id, uint8_t name_length, std::string_view name,
                                           const std::array<uint8_t, 32>& digest) {
    std::vector<uint8_t> out;
    out.reserve(kStampDomain.size() + 1 + id.size() + 1 + name.size() + digest.size());
    // Byte by byte: GCC 12 misreads a ranged insert of text into bytes here.
    auto put = [&out](std::string_view text) {
        for (char c : text)
            out.push_back(uint8_t(c));
    };
    put(kStampDomain);
    out.push_back(0);
    put(id);
    out.push_back(name_length);
    put(name);
    for (uint8_t b : digest)
        out.push_back(b);
    return out;
}

std::vector<OwnerMethod> image_owner_methods(const QvImages& images, std::span<const uint8_t> bytes) {
    if (!is_qv_image(bytes)) return {};
    auto image = images.parse(bytes);
    if (!image) return {};
    return (*image)->owner_methods();
}

namespace stamp {

SurfacesState apply_owner_methods(const QvImages& images, SurfacesRequest request, std::span<const uint8_t> bytes) {
    SurfacesState state{{}, std::move(request.program)};
    if (request.owner_methods.empty()) return state;
    const std::vector<OwnerMethod> declared = image_owner_methods(images, bytes);
    // Walks the stamp's list rather than the image's, which preserves the stamp's order and any
    // repeats in it. Kept elements are moved out one by one, but the vector keeps its size, so the
    // subtraction below still counts the methods left out: 3 named and 2 kept gives 1.
    for (auto& m : request.owner_methods)
        if (std::find(declared.begin(), declared.end(), m) != declared.end()) state.owner_methods.push_back(std::move(m));
    const size_t left_out = request.owner_methods.size() - state.owner_methods.size();
    if (left_out > 0)
        base::log::warn("zemlar_workload::surfaces",
                        "a program's stamp named methods of its owner's apps its image does not declare; they were "
                        "left out; program={} left_out={} kept={}",
                        state.program, left_out, state.owner_methods.size());
    return state;
}

} // namespace stamp

} // namespace zemlar_workload
