#include "zemlar-workload/qv_reader.hpp"

#include "zemlar-workload/qv_images.hpp"

#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/run_failure.hpp"

#include "vortel-qv/image.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

namespace {

using obrixnet::ExecError;

// The refusal of an image that cannot run as `kind` under `ceiling`, or none.
std::optional<ExecError> shell_refusal(const qv::ImageHeader& header, ImageKind kind, uint64_t ceiling) {
    if (kind_of_world(header.world) != kind)
        return ExecError(ExecError::Kind::UnsupportedWorld,
                         fmt::format("this image is a `{}`, and only {} can run here", header.world, kind_words(kind)));
    if (header.minimum_executor) {
        const auto wanted = image::parse_version(*header.minimum_executor);
        if (wanted && *wanted > *image::parse_version(executor_version))
            return ExecError(ExecError::Kind::UnsupportedWorld,
                             fmt::format("executor_too_old: this program needs version {} of this computer's app, and "
                                         "it has {}. Update the app on this computer.",
                                         *header.minimum_executor, executor_version));
    }
    const uint64_t pages = std::max(header.memory.initial_pages, header.memory.maximum_pages);
    if (pages * qv::kPageBytes > ceiling)
        return ExecError(ExecError::Kind::OverBudget,
                         fmt::format("the program says it may need {} MiB of memory, and {} may have at most {} MiB",
                                     pages / 16, kind_words(kind), ceiling / 1'048'576));
    return std::nullopt;
}

class ParsedQvImage final : public QvImage {
  public:
    explicit ParsedQvImage(qv::ProgramImage image) : m_image(std::move(image)) {}

    std::string world() const override { return m_image.header().world; }
    std::optional<std::string> name() const override { return m_image.header().name; }
    bool entry_is_component() const override { return m_image.layout().form == qv::LayoutForm::component; }
    bool has_source_map() const override {
        for (const auto& s : m_image.header().sections)
            if (s.kind == qv::SectionKind::source_map && s.name == "srcmap") return true;
        return false;
    }
    std::vector<std::string> site_lines() const override { return m_image.header().sites; }
    std::vector<OwnerMethod> owner_methods() const override {
        std::vector<OwnerMethod> out;
        for (const auto& line : m_image.header().owner)
            out.push_back({line.app, line.scope, line.method});
        return out;
    }
    std::expected<ShellPlan, obrixnet::ExecError> check_shell(ImageKind kind, uint64_t ceiling) const override {
        if (auto refused = shell_refusal(m_image.header(), kind, ceiling)) return std::unexpected(std::move(*refused));
        return check_program_shell(ceiling);
    }
    std::expected<ShellPlan, obrixnet::ExecError> check_program_shell(uint64_t) const override {
        if (!entry_is_component())
            return std::unexpected(obrixnet::ExecError(
                obrixnet::ExecError::Kind::UnsupportedWorld,
                "this image carries core modules, and this computer has no program shell to run them in"));
        const size_t index = m_image.layout().component;
        const qv::ProgramImage image = m_image;
        return ComponentSectionPlan{.digest = m_image.header().sections[index].digest,
                                    .read = [image, index]() -> std::expected<std::vector<uint8_t>, QvRefusal> {
                                        auto bytes = image.section_bytes(index);
                                        if (!bytes)
                                            return std::unexpected(QvRefusal{
                                                std::string(qv::code_text(bytes.error().code)), bytes.error().message});
                                        auto span = bytes->span();
                                        return std::vector<uint8_t>(span.begin(), span.end());
                                    }};
    }

  private:
    qv::ProgramImage m_image;
};

class QvImageReader final : public QvImages {
  public:
    std::expected<std::unique_ptr<QvImage>, QvRefusal> parse(std::span<const uint8_t> bytes) const override {
        auto image = qv::ProgramImage::parse(std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
        if (!image)
            return std::unexpected(QvRefusal{std::string(qv::code_text(image.error().code)), image.error().message});
        return std::make_unique<ParsedQvImage>(std::move(*image));
    }
};

} // namespace

std::shared_ptr<const QvImages> qv_image_reader() { return std::make_shared<QvImageReader>(); }

} // namespace zemlar_workload
