/*
 * Finds the gRPC library among a list of paths, opens it and calls its entry function to get the
 * module. open_first does the search for both public functions; load_module keeps its result for
 * the whole process, while open_module searches anew on each call.
 */
#include "grpc-channel/module.hpp"

#include "base/shared_library.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

namespace rpc_channel {

namespace {

constexpr const char* kModuleFile = "tallowin-grpc.so";

struct Opened {
    base::SharedLibrary library;
    const Module* module = nullptr;
};

// A missing file or one that fails to load moves the search on, and the last load failure is the
// one reported. A library that loads but lacks the entry function ends the search at once.
std::expected<Opened, std::string> open_first(const std::vector<std::filesystem::path>& places) {
    std::error_code error;
    std::string why;
    for (const auto& place : places) {
        // The error_code overload does not throw; a place that cannot be examined counts as
        // absent.
        if (!std::filesystem::exists(place, error)) continue;
        auto library = base::SharedLibrary::open(place.string());
        if (!library) {
            why = library.error().message;
            continue;
        }
        ModuleEntry entry = nullptr;
        if (auto bound = library->bind(entry, kModuleEntry); !bound)
            return std::unexpected("gRPC calls cannot be made: " + bound.error().message);
        const Module* module = entry();
        return Opened{std::move(*library), module};
    }
    if (why.empty()) {
        why = std::string(kModuleFile) + " is in none of";
        for (const auto& place : places)
            why.append(" ").append(place.parent_path().string());
        why.append(".");
    }
    return std::unexpected("gRPC calls cannot be made: " + why);
}

} // namespace

std::expected<const Module*, std::string> open_module(const std::vector<std::filesystem::path>& places) {
    auto opened = open_first(places);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The library stays mapped when its holder goes: it is never unloaded.
    return opened->module;
}

std::expected<const Module*, std::string> load_module() {
    // Initialised once, even with several threads calling. A failure is kept too, so a library put
    // in place later is not noticed until the program restarts.
    static const std::expected<Opened, std::string> loaded = [] {
        std::vector<std::filesystem::path> places;
        std::error_code error;
        if (const auto program = std::filesystem::read_symlink("/proc/self/exe", error); !error)
            places.push_back(program.parent_path() / kModuleFile);
        // The build tree's copy, for the test programs that stand in other folders.
        places.emplace_back(TALLOWIN_GRPC_MODULE_PATH);
        return open_first(places);
    }();
    if (!loaded) return std::unexpected(loaded.error());
    return loaded->module;
}

} // namespace rpc_channel
