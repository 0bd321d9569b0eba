#pragma once
// What program preparation and the install checks need of a QV program
// image: the image reader and the program shell's check live with the image
// code, and reach this library through these interfaces.

#include "zemlar-workload/caches.hpp"

#include "obrixnet-wire/exec_error.hpp"
#include "wasm/canon/linker.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {
class SourceMap;
}

namespace zemlar_workload {

// A method of one of the owner's apps, as an image's owner record and a
// program's stamp name it.
struct OwnerMethod {
    std::string app;
    std::string scope;
    std::string method;
    friend bool operator==(const OwnerMethod&, const OwnerMethod&) = default;
};

// What a guest is started as.
enum class ImageKind : uint8_t { Program, App, Service };

// The image reader's refusal: a `qv_*` code and its sentence.
struct QvRefusal {
    std::string code;
    std::string sentence;
};

// Plan (a): the image carries a whole component in one section.
struct ComponentSectionPlan {
    Digest digest{}; // as the image records it
    // The section's bytes, inflated and checked against the digest.
    std::function<std::expected<std::vector<uint8_t>, QvRefusal>()> read;
};
// Plan (b): core modules that the program shell component runs.
struct ShellModulesPlan {
    wasm::canon::Component shell;
    std::vector<std::pair<std::string, wasm::Module>> modules; // by the names the shell imports them under
};
using ShellPlan = std::variant<ComponentSectionPlan, ShellModulesPlan>;

class QvImage {
  public:
    virtual ~QvImage() = default;
    // The world the image was built for, as its world record names it.
    [[nodiscard]] virtual std::string world() const = 0;
    // The image's own name record; none without one.
    [[nodiscard]] virtual std::optional<std::string> name() const = 0;
    // The entry is a component held in a section, not core modules.
    [[nodiscard]] virtual bool entry_is_component() const = 0;
    // The section table has a source-map section named "srcmap".
    [[nodiscard]] virtual bool has_source_map() const = 0;
    [[nodiscard]] virtual std::vector<std::string> site_lines() const = 0;
    [[nodiscard]] virtual std::vector<OwnerMethod> owner_methods() const = 0;
    // The image against the program shell for the program world row (built
    // for `vortel-program` or `vortel-program-par`) and `memory_ceiling`.
    [[nodiscard]] virtual std::expected<ShellPlan, obrixnet::ExecError>
    check_program_shell(uint64_t memory_ceiling) const = 0;
    // The image against the shell for a guest of `kind`: its world, the
    // executor it needs and the memory it declares, then the plan.
    [[nodiscard]] virtual std::expected<ShellPlan, obrixnet::ExecError> check_shell(ImageKind kind,
                                                                                    uint64_t memory_ceiling) const {
        (void)kind;
        return check_program_shell(memory_ceiling);
    }
    // The map read from the "srcmap" section; null without one, or when it
    // does not read.
    [[nodiscard]] virtual std::shared_ptr<const qv::SourceMap> read_source_map() const { return nullptr; }
};

class QvImages {
  public:
    virtual ~QvImages() = default;
    [[nodiscard]] virtual std::expected<std::unique_ptr<QvImage>, QvRefusal>
    parse(std::span<const uint8_t> bytes) const = 0;
};

// At least 8 bytes that begin with the QV image magic.
[[nodiscard]] bool is_qv_image(std::span<const uint8_t> bytes);

} // namespace zemlar_workload
