#include "platform/memory.hpp"

#include <cstdint>
#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tallowin::platform {

void return_free_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

void map_large_buffers_apart() {
#if defined(__GLIBC__)
    // Naming the threshold also stops it rising to each large buffer let go of.
    (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

namespace {

// A range of bytes and whether a read-only segment of a loaded file holds it whole.
struct ConstantRange {
    std::uintptr_t from = 0, to = 0;
    bool constant = false;
};

// Whether the object's segments were written when it was loaded: its text
// relocations make private copies of read-only pages, which must be kept.
bool patched_at_load(const dl_phdr_info& info) {
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC) continue;
        for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d)
            if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0)) return true;
    }
    return false;
}

int find_constant_segment(dl_phdr_info* info, std::size_t, void* data) {
    auto& range = *static_cast<ConstantRange*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
        const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
        // Past the file's bytes a segment is zeros the kernel made: none is read-only data.
        if (range.from < from || range.to > from + ph.p_filesz) continue;
        range.constant = !patched_at_load(*info);
        return 1;
    }
    return 0;
}

} // namespace

void drop_constant_pages(std::span<const std::byte> bytes) noexcept {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (bytes.empty() || page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    ConstantRange range{reinterpret_cast<std::uintptr_t>(bytes.data()),
                        reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size()};
    (void)::dl_iterate_phdr(find_constant_segment, &range);
    if (!range.constant) return;
    // Whole pages only: the ones at the ends hold other data too.
    const std::uintptr_t first = (range.from + page - 1) / page * page, end = range.to / page * page;
    // The pages are the file's, never written here: the next read maps them again.
    if (first < end) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

std::size_t free_heap_bytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    return ::mallinfo2().fordblks;
#else
    return 0;
#endif
}

} // namespace tallowin::platform
