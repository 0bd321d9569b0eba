#pragma once
// A stand-in for the QV image reader: every image it parses is the one the
// test set up, and it counts how often it was asked.

#include "zemlar-workload/qv_images.hpp"

#include "vortel-qv/image.hpp"
#include "vortel-qv/srcmap.hpp"

#include <functional>
#include <optional>

namespace zemlar_workload::testing {

struct FixedImage final : QvImage {
    bool component_entry = false;
    bool source_map = false;
    std::vector<std::string> sites;
    std::vector<OwnerMethod> owners;
    std::function<std::expected<ShellPlan, obrixnet::ExecError>(uint64_t ceiling)> plan;
    std::shared_ptr<const qv::SourceMap> map;
    std::string world_name = "vortel-program";
    std::optional<std::string> own_name;

    std::string world() const override { return world_name; }
    std::optional<std::string> name() const override { return own_name; }
    bool entry_is_component() const override { return component_entry; }
    bool has_source_map() const override { return source_map; }
    std::vector<std::string> site_lines() const override { return sites; }
    std::vector<OwnerMethod> owner_methods() const override { return owners; }
    std::expected<ShellPlan, obrixnet::ExecError> check_program_shell(uint64_t ceiling) const override {
        return plan(ceiling);
    }
    std::shared_ptr<const qv::SourceMap> read_source_map() const override { return map; }
};

struct FixedImages final : QvImages {
    FixedImage image;
    std::optional<QvRefusal> refusal;
    mutable int parses = 0;

    std::expected<std::unique_ptr<QvImage>, QvRefusal> parse(std::span<const uint8_t>) const override {
        ++parses;
        if (refusal) return std::unexpected(*refusal);
        return std::make_unique<FixedImage>(image);
    }
};

// Bytes that begin with the image magic; `tag` tells two images apart.
inline std::vector<uint8_t> image_bytes(std::string_view tag = "one") {
    std::vector<uint8_t> out(qv::kMagic.begin(), qv::kMagic.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

} // namespace zemlar_workload::testing
