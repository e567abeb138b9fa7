// SPDX-License-Identifier: MIT
#include "convert/state.hpp"

#include <cstdlib>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace
{
constexpr size_t LARGE_PAGE = size_t{2} << 20;
}

void FreeImage::operator()(uint8_t* image) const
{
    std::free(image);
}

// Large images are asked for in large pages where the system has them: a
// fresh image costs a page fault for every page first touched, and that is
// most of what loading and writing them costs.
OwnedImage allocate_image(size_t size)
{
#ifdef MADV_HUGEPAGE
    if (size >= LARGE_PAGE) {
        const size_t rounded = (size + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
        void* block = std::aligned_alloc(LARGE_PAGE, rounded);
        if (block != nullptr) {
            madvise(block, rounded, MADV_HUGEPAGE);
        }
        return OwnedImage(static_cast<uint8_t*>(block));
    }
#endif
    return OwnedImage(static_cast<uint8_t*>(std::malloc(size)));
}

void fail_conversion(Conversion& state, Reason reason, int track)
{
    if (state.report.reason == Reason::none) {
        state.report.reason = reason;
        state.report.reason_track = track;
    }
}

void release_images(Conversion& state)
{
    state.loaded_image.reset();
    state.output.output_image.reset();
    state.output.output_capacity = 0;
    state.input_image = nullptr;
}
