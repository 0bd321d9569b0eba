#pragma once
// A program image around one whole component: the header records a reader
// needs (world, interface version, memory plan, section table) and the
// component stored as the section "main".

#include "vortel-qv/header_records.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qv {

[[nodiscard]] std::vector<std::uint8_t> component_image(std::string_view world, std::span<const std::uint8_t> component,
                                                        MemoryPlan memory);

} // namespace qv
