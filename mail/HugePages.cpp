/*
 * Trims a buffer's address range to 2 MiB boundaries and passes it to madvise; without
 * MADV_HUGEPAGE it does nothing.
 */
#include "mail/HugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mail {

void AdviseHugePages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    if (data == nullptr || bytes < kHugePageAdviceMinBytes)
        return;
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end down: 5 MiB from address 1 MiB gives 2 to 6 MiB.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (first >= last)
        return;
    // Advice only: when it is refused, the buffer simply keeps small pages.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace mail
