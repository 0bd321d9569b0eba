/*
 * Puts the qv image parser and shell check behind the QvImages and QvImage interfaces. The reader
 * keeps one shell host and hands a share of it to each image it parses. A parsed image answers
 * questions from its header and layout, and its shell check turns the qv plan into this library's
 * own variant. Parser errors are rewritten as a code text and a message, while shell check errors
 * pass through unchanged.
 */
#include "zemlar-workload/qv_reader.hpp"

#include "zemlar-workload/qv_images.hpp"

#include "vortel-qv/image.hpp"
#include "vortel-qv/shell_check.hpp"

namespace zemlar_workload {

namespace {

qv::RunKind run_kind_of(ImageKind kind) {
    switch (kind) {
    case ImageKind::Program:
        return qv::RunKind::program;
    case ImageKind::App:
        return qv::RunKind::app;
    case ImageKind::Service:
        return qv::RunKind::service;
    }
    // Reached only by a value outside the three enumerators, which is then treated as a program.
    return qv::RunKind::program;
}

class ParsedQvImage final : public QvImage {
  public:
    ParsedQvImage(qv::ProgramImage image, std::shared_ptr<qv::ShellHost> shells)
        : m_image(std::make_shared<const qv::ProgramImage>(std::move(image))), m_shells(std::move(shells)) {}

    std::string world() const override { return m_image->header().world; }
    std::optional<std::string> name() const override { return m_image->header().name; }
    bool entry_is_component() const override { return m_image->layout().form == qv::LayoutForm::component; }
    bool has_source_map() const override {
        // Kind and name must both match: a source-map section under another name does not count.
        for (const auto& s : m_image->header().sections)
            if (s.kind == qv::SectionKind::source_map && s.name == "srcmap") return true;
        return false;
    }
    std::vector<std::string> site_lines() const override { return m_image->header().sites; }
    std::vector<OwnerMethod> owner_methods() const override {
        std::vector<OwnerMethod> out;
        for (const auto& line : m_image->header().owner)
            out.push_back({line.app, line.scope, line.method});
        return out;
    }
    std::expected<ShellPlan, obrixnet::ExecError> check_shell(ImageKind kind, uint64_t ceiling) const override {
        auto plan = qv::check_shell(*m_shells, m_image, run_kind_of(kind), ceiling);
        if (!plan) return std::unexpected(std::move(plan).error());
        // The plan is a local value, so the shell and its modules are moved out rather than
        // copied. The std::get below relies on Component being the only other form.
        if (auto* modules = std::get_if<qv::ShellPlan::Modules>(&plan->plan))
            return ShellModulesPlan{std::move(modules->shell), std::move(modules->modules)};
        auto& stored = std::get<qv::ShellPlan::Component>(plan->plan);
        // The closure holds its own copy of the handle because `plan` ends with this function. The
        // bytes are not asked for until `read` is called, so a section that cannot be read is
        // refused there and not by this check.
        return ComponentSectionPlan{
            .digest = stored.digest, .read = [cell = stored.main]() -> std::expected<std::vector<uint8_t>, QvRefusal> {
                auto bytes = cell->bytes();
                if (!bytes)
                    return std::unexpected(
                        QvRefusal{std::string(qv::code_text(bytes.error().code)), bytes.error().message});
                return std::vector<uint8_t>(bytes->begin(), bytes->end());
            }};
    }
    // The base class forwards check_shell to this method; here the forwarding runs the other way.
    // Both overrides must stay together: without the check_shell override, the two would call each
    // other without end.
    std::expected<ShellPlan, obrixnet::ExecError> check_program_shell(uint64_t ceiling) const override {
        return check_shell(ImageKind::Program, ceiling);
    }

  private:
    std::shared_ptr<const qv::ProgramImage> m_image;
    std::shared_ptr<qv::ShellHost> m_shells;
};

class QvImageReader final : public QvImages {
  public:
    explicit QvImageReader(std::shared_ptr<qv::ShellHost> shells) : m_shells(std::move(shells)) {}
    std::expected<std::unique_ptr<QvImage>, QvRefusal> parse(std::span<const uint8_t> bytes) const override {
        // The bytes are copied into a vector the parser shares, so the caller's span need not
        // outlive this call.
        auto image = qv::ProgramImage::parse(std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
        if (!image)
            return std::unexpected(QvRefusal{std::string(qv::code_text(image.error().code)), image.error().message});
        return std::make_unique<ParsedQvImage>(std::move(*image), m_shells);
    }

  private:
    std::shared_ptr<qv::ShellHost> m_shells;
};

} // namespace

std::shared_ptr<const QvImages> qv_image_reader(std::shared_ptr<qv::ShellHost> shells) {
    return std::make_shared<QvImageReader>(std::move(shells));
}

} // namespace zemlar_workload
