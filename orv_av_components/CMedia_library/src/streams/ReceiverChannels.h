#pragma once
// What the audio and video receivers do alike over their channel arrays.

// Runs `op` on the receiver of every open channel (elements with `receiver`
// and `open`), in order; stops at and returns the first non-zero result.
template <typename Channels, typename Op> int ORV_ForEachOpenReceiver(Channels& channels, Op op)
{
    for (auto& c : channels) {
        if (!c.open)
            continue;
        if (const int rc = op(c.receiver); rc != 0)
            return rc;
    }
    return 0;
}
