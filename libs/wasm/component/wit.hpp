#pragma once
// WIT text: packages, interfaces and worlds, resolved into one set whose types
// live in a TypeArena. Errors name the file, line and column.

#include "wasm/component/names.hpp"
#include "wasm/component/types.hpp"
#include "wasm/error.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wasm::component::wit {

struct PackageName {
    std::string ns, name;
    std::optional<Semver> version;
    std::string version_text;
    // "ns:name@1.0.0"
    [[nodiscard]] std::string text() const;
};

enum class FuncKind : uint8_t { Freestanding, Method, Static, Constructor };

struct Function {
    std::string name;            // as written: "bump", or the resource name for a constructor
    FuncKind kind = FuncKind::Freestanding;
    std::string resource;        // for methods, statics and constructors
    TypeId type = 0;             // the function type (parameters include `self` for methods)
    // The component-level name: "bump", "[constructor]counter", "[method]counter.bump".
    [[nodiscard]] std::string component_name() const;
};

struct Interface {
    std::string name;              // empty for an interface written inline in a world
    std::optional<uint32_t> package;
    // Named types in declaration order, including those brought in by `use`.
    std::vector<std::pair<std::string, TypeId>> types;
    // For each `use`d type: the interface it comes from and its name there.
    std::map<std::string, std::pair<uint32_t, std::string>> used;
    std::vector<Function> functions;
    // Interfaces whose types this one uses, in first-use order.
    std::vector<uint32_t> depends_on;
};

struct WorldItem {
    enum class Kind : uint8_t { Interface, Func, Type };
    Kind kind = Kind::Interface;
    // The import or export name: a plain name, or the full interface name.
    std::string name;
    uint32_t interface = 0;
    Function func;
    TypeId type = 0;
};

struct World {
    std::string name;
    uint32_t package = 0;
    std::vector<WorldItem> imports, exports;
    // For `use`d types at world level: the interface they come from and their name there.
    std::map<std::string, std::pair<uint32_t, std::string>> used;
};

struct Package {
    PackageName name;
    std::vector<uint32_t> interfaces, worlds;
};

class Resolve {
public:
    TypeArena types;
    std::vector<Package> packages;
    std::vector<Interface> interfaces;
    std::vector<World> worlds;
    // Which interface or world defined each named type, and under what name.
    std::map<TypeId, std::pair<std::optional<uint32_t>, std::string>> type_owner;

    // Adds one package written across several files (or one file holding one or
    // more packages), resolving against the packages added before. Gives the
    // index of the last package added.
    Result<uint32_t> add(const std::vector<std::pair<std::string, std::string>>& files);
    Result<uint32_t> add(std::string_view file_name, std::string_view text) {
        return add({{std::string(file_name), std::string(text)}});
    }

    [[nodiscard]] std::optional<uint32_t> find_package(std::string_view ns_name_version) const;
    [[nodiscard]] std::optional<uint32_t> find_interface(uint32_t package, std::string_view name) const;
    [[nodiscard]] Result<uint32_t> select_world(uint32_t package, std::string_view name) const;
    // "ns:pkg/iface@ver" for a package's interface, or the plain name of an inline one.
    [[nodiscard]] std::string interface_name(uint32_t iface) const;
};

} // namespace wasm::component::wit
