// make_image: the build's maker of components. It wraps a core module,
// compiled for wasm32, as a component of one world of a WIT package, and
// with --image puts that component in a program image as a disk holds it.
//
//   make_image <package.wit> <world> <module.wasm> <out> [--image]
//
// A world written "vortel-program+secret-keeping" is the first world with the
// imports of the others added, as the host's linker offers them beside it;
// the image names the first.

#include "vortel-qv/component_image.hpp"

#include "wasm/component/encode.hpp"
#include "wasm/component/wit.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int refuse(const std::string& sentence) {
    std::fprintf(stderr, "make_image: %s\n", sentence.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool image = argc == 6 && std::string(argv[5]) == "--image";
    if (argc != 5 && !image) return refuse("usage: make_image <package.wit> <world> <module.wasm> <out> [--image]");
    const auto wit = read_file(argv[1]);
    if (!wit) return refuse(std::string("cannot read ") + argv[1]);
    const auto module = read_file(argv[3]);
    if (!module) return refuse(std::string("cannot read ") + argv[3]);

    const std::string worlds = argv[2];
    const std::string first = worlds.substr(0, worlds.find('+'));
    std::vector<std::pair<std::string, std::string>> files{{argv[1], *wit}};
    std::string chosen = first;
    if (first != worlds) {
        chosen = "made-with-sides";
        std::string text = "world " + chosen + " {\n";
        for (size_t from = 0; from <= worlds.size();) {
            const size_t plus = std::min(worlds.find('+', from), worlds.size());
            text += "    include " + worlds.substr(from, plus - from) + ";\n";
            from = plus + 1;
        }
        files.emplace_back("worlds given to make_image", text + "}\n");
    }
    wasm::component::wit::Resolve resolve;
    auto package = resolve.add(files);
    if (!package) return refuse(package.error().text());
    auto world = resolve.select_world(*package, chosen);
    if (!world) return refuse(world.error().text());
    const std::vector<uint8_t> core(module->begin(), module->end());
    auto component = wasm::component::encode_component(resolve, *world, core);
    if (!component) return refuse(std::string(argv[3]) + ": " + component.error().text());

    // Programs ask for at most 16 MiB: far below what a program may have.
    const std::vector<uint8_t> bytes =
        image ? qv::component_image(first, *component, qv::MemoryPlan{.initial_pages = 2, .maximum_pages = 256})
              : *component;
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return refuse(std::string("cannot write ") + argv[4]);
    return 0;
}
