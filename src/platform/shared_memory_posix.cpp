/*
 * Makes, maps and frees a System V shared memory block, with a SharedMemory object as its one
 * owner. create() takes a number and then maps the block, and only a block with both becomes an
 * object. Moves hand both over, and the destructor gives back whatever is still held.
 */
#include "platform/shared_memory.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace tallowin::platform {

base::Result<SharedMemory> SharedMemory::create(std::size_t bytes) {
    if (bytes == 0) return base::fail("A shared memory block needs at least one byte.");
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return base::fail("A shared memory block of " + std::to_string(bytes) +
                          " bytes could not be made: " + std::strerror(errno) + ".");
    void* at = ::shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. No object owns the number yet, so it is removed here
    // or the block would outlive the process; errno is saved first because shmctl may change it.
    if (at == reinterpret_cast<void*>(-1)) {
        const int error = errno;
        ::shmctl(id, IPC_RMID, nullptr);
        return base::fail("A shared memory block could not be mapped: " + std::string(std::strerror(error)) + ".");
    }
    return SharedMemory(id, static_cast<unsigned char*>(at), bytes);
}

SharedMemory::~SharedMemory() { release(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : id_(std::exchange(other.id_, -1)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    // Without this test a self-move would release the block and keep nothing.
    if (this != &other) {
        release();
        id_ = std::exchange(other.id_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedMemory::forget_id() {
    // Only the number goes: data_ and size_ stay usable, and a second call does nothing because
    // id_ is then -1.
    if (id_ >= 0) ::shmctl(id_, IPC_RMID, nullptr);
    id_ = -1;
}

void SharedMemory::release() {
    forget_id();
    if (data_) ::shmdt(data_);
    data_ = nullptr;
    size_ = 0;
}

} // namespace tallowin::platform
