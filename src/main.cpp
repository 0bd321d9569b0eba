#include "app/host_app.hpp"
#include "base/log.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <string_view>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-V" || arg == "--version") {
            fmt::print("tallowin {}\n", tallowin::kVersion);
            return 0;
        }
    }
    base::log::init();
    return tallowin::app::run_window();
}
