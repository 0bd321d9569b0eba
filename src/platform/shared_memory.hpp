#pragma once
// Memory that another process of this computer maps by its number (System V
// shared memory): the X server's MIT-SHM extension reads a window's pixels
// from such a block instead of from the connection.

#include "base/error.hpp"

#include <cstddef>

namespace tallowin::platform {

class SharedMemory {
public:
    [[nodiscard]] static base::Result<SharedMemory> create(std::size_t bytes);
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    [[nodiscard]] int id() const { return id_; }
    [[nodiscard]] unsigned char* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    // Takes the number off the system once the other side has mapped the
    // block: it then goes with the last process that maps it, a crash included.
    void forget_id();

private:
    SharedMemory(int id, unsigned char* data, std::size_t size) : id_(id), data_(data), size_(size) {}
    void release();
    int id_ = -1;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace tallowin::platform
