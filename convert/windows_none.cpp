// SPDX-License-Identifier: MIT
// The merge in windows where there are no threads: every merge is left to
// merge_tracks.
#include "convert/windows.hpp"

int16_t merge_tracks_in_windows(Conversion& /*state*/, int16_t /*track_count*/)
{
    return 1;
}
