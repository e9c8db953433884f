// Where two versions of a song first differ, channel by channel: how far the states of one serve the other.
// SPDX-License-Identifier: MIT
#include "session_record.h"

#include "sequencer.h"

#include <algorithm>
#include <cstring>

namespace {

// A state of one version serves another only when both have the same row length and play the
// same channels: the echo lines' length and count, and the mix's rows, are those. Not even row 0
// is shared otherwise.
bool sameShape(const Synth& a, const Synth& b)
{
    return a.state.rowLength == b.state.rowLength && playedChannels(a) == playedChannels(b);
}

// The first row at which the mix states of `a` and `b` may differ, or `horizon` if they do not
// before it: the tempo, the channels played, each row's event on each channel (and where it is
// read), and the smoothing and sample of each channel that has sounded. Channels are independent
// in the mix (only the sums join them), so each channel's own first row goes into `firsts`: a
// change of tempo or of the channels played is every channel's at row 0.
int64_t firstDifference(const Synth& a, const Synth& b, int64_t horizon, int64_t* firsts)
{
    const SynthState &x = a.state, &y = b.state;
    const int played = playedChannels(a);
    std::fill(firsts, firsts + channelSlots, horizon);
    if (x.rowLength != y.rowLength || played != playedChannels(b)) {
        std::fill(firsts, firsts + channelSlots, 0);
        return 0;
    }
    int64_t first = horizon;
    for (int j = 1; j < played; j++) {
        int64_t& own = firsts[j];
        if (x.filterCoef[j] != y.filterCoef[j])
            own = 0;
        const bool sameSample =
            x.instrumentLengths[j] == y.instrumentLengths[j] &&
            std::memcmp(x.instrumentSamples[j], y.instrumentSamples[j], sizeof(float) * size_t(x.instrumentLengths[j])) ==
                0;
        int32_t tx = -1, px = 0, ty = -1, py = 0;
        for (int64_t row = 0; row < own; row++) {
            const int32_t kx = advanceRow(x, j, tx, px), ky = advanceRow(y, j, ty, py);
            if (kx != ky || tx != ty || px != py) {
                own = row;
                break;
            }
            if (kx < 0)
                break;  // both finished: nothing more happens on this channel
            const int32_t* sx = x.patterns[x.tracks[j][tx]];
            const int32_t* sy = y.patterns[y.tracks[j][ty]];
            if (sx[kx] != sy[ky] || (rowSlots(sx[kx]) == 2 && sx[kx + 1] != sy[ky + 1]) ||
                (!sameSample && sx[kx] > 0)) {
                own = row;
                break;
            }
        }
        first = std::min(first, own);
    }
    return first;
}

}  // namespace

int64_t sharedFrames(Session& session, const VersionPtr& from, const VersionPtr& to, int64_t horizonFrames)
{
    if (!from || !to)
        return -1;
    if (from == to)
        return never;
    if (!sameShape(*from->parsed, *to->parsed))
        return -1;
    const int64_t rows = rowFrames(*from);
    const int64_t horizon = horizonFrames / rows + 1;
    Session::Difference& d = session.difference;
    if (d.from != from || d.to != to || (d.reachesHorizon && d.horizon < horizon)) {
        d.from = from;
        d.to = to;
        d.horizon = horizon;
        d.first = firstDifference(*from->parsed, *to->parsed, horizon, d.firsts);
        d.reachesHorizon = false;
        for (int j = 1; j < playedChannels(*to->parsed); j++)
            d.reachesHorizon |= d.firsts[j] == horizon;
    }
    return std::min(d.first, horizon) * rows;
}

uint32_t changedChannels(Session& session, const VersionPtr& to, int64_t frame, int64_t marginRows)
{
    const VersionPtr& from = session.heard;
    if (!from || !to || from == to || rowFrames(*from) != rowFrames(*to) ||
        playedChannels(*from->parsed) != playedChannels(*to->parsed))
        return 0;
    const int64_t rows = rowFrames(*from);
    const int64_t reach = frame + marginRows * rows;
    sharedFrames(session, from, to, reach);
    const Session::Difference& d = session.difference;
    const int played = playedChannels(*to->parsed);
    uint32_t changed = 0;
    for (int j = 1; j < played; j++)
        if (std::min(d.firsts[j], d.horizon) * rows < reach)
            changed |= 1u << j;
    const uint32_t all = ((played >= 32 ? 0u : (1u << played)) - 1u) & ~1u;
    return changed == all ? 0 : changed;
}
