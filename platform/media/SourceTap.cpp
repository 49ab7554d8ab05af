/*
 * Lets a source's audio through or holds it back by timestamp. Hold appends gates that switch the
 * stream between held and open at a stream time, and Take works out, for each buffer, which
 * stretches fall in open time. With an interleaved format known from SetFormat, buffers are cut at
 * the gates to the frame; otherwise each buffer is kept or dropped whole by its midpoint. Pass
 * moves the timestamps of what goes through back by the pauses so far, so the passed audio runs on
 * without gaps, and counters add up what was passed and dropped.
 */
#include "platform/media/SourceTap.h"

#include <gst/audio/audio.h>

#include <algorithm>

void SourceTap::Hold(GstClockTime at, bool held)
{
    // The gate list is read and written only under m_gatesLock.
    const std::lock_guard lock(m_gatesLock);
    m_gates.push_back({at, held});
}

void SourceTap::SetFormat(const GstCaps *caps)
{
    GstAudioInfo info;
    // Planar audio is not cut, since its frames are not contiguous byte ranges. A rate or frame
    // size of 0 makes the tap judge whole buffers.
    const bool cuttable = caps && gst_audio_info_from_caps(&info, caps) &&
                          GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_INTERLEAVED &&
                          GST_AUDIO_INFO_RATE(&info) > 0 && GST_AUDIO_INFO_BPF(&info) > 0;
    m_rate = cuttable ? GST_AUDIO_INFO_RATE(&info) : 0;
    m_frameBytes = cuttable ? GST_AUDIO_INFO_BPF(&info) : 0;
}

bool SourceTap::Take(GstBuffer **buffer)
{
    const GstClockTime start = GST_BUFFER_PTS(*buffer);
    const GstClockTime duration = Duration(*buffer);
    // How far the stream has come is recorded whether or not the buffer is kept.
    if (GST_CLOCK_TIME_IS_VALID(start))
        m_reached = start + duration;
    if (m_ended)
        return Drop(duration);
    // A buffer without a timestamp cannot be placed against the gates, so it passes whole; so does
    // the first buffer when m_letFirstThrough is set.
    if (!GST_CLOCK_TIME_IS_VALID(start) || (!m_passed && m_letFirstThrough)) {
        Pass(buffer);
        return true;
    }
    const GstClockTime end = start + duration;
    std::vector<Span> kept;
    if (m_rate > 0 && duration > 0)
        kept = Kept(start, end);
    else if (const std::lock_guard lock(m_gatesLock); !HeldAt(start + duration / 2))
        kept.push_back({start, end}); // taken or left whole
    // Dropping also covers a cut that left no whole frame.
    if (kept.empty() || !Cut(buffer, start, kept))
        return Drop(duration);
    // Example: a 100 ms buffer at 0, with a hold at 30 ms and a release at 60 ms, keeps 0-30 and
    // 60-100. Inner is 30 ms and taken is 70 ms, so 30 ms counts as dropped.
    GstClockTime inner = 0; // pauses inside the buffer
    for (size_t i = 1; i < kept.size(); ++i)
        inner += kept[i].from - kept[i - 1].to;
    const GstClockTime taken = kept.back().to - kept.front().from - inner;
    m_droppedNs += duration - taken;
    // A take that resumes inside the buffer moves its audio back by the
    // pause; one held inside it moves what comes after.
    m_skipped = m_skipped || kept.front().from > start;
    Pass(buffer);
    // Later buffers move back by the inner pause as well. In the example, the next buffer at 100
    // ms is stamped 70 ms, right after the joined 70 ms.
    m_shift += inner;
    // Set after Pass on the original timeline, because the joined buffer's own end leaves out the
    // inner pauses.
    m_lastEnd = kept.back().to;
    // A hold before the buffer's end marks a skip, so the gap up to the next kept audio is added
    // to the shift.
    m_skipped = kept.back().to < end;
    return true;
}

bool SourceTap::Drop(GstClockTime duration)
{
    // The next passed buffer then closes the gap this leaves.
    m_skipped = true;
    m_droppedNs += duration;
    return false;
}

bool SourceTap::HeldAt(GstClockTime t) const
{
    bool held = false;
    // The last gate in the list at or before `t` decides; with none, the stream counts as open.
    for (const Gate &gate : m_gates)
        if (gate.at <= t)
            held = gate.held;
    return held;
}

std::vector<SourceTap::Span> SourceTap::Kept(GstClockTime start, GstClockTime end) const
{
    const std::lock_guard lock(m_gatesLock);
    bool held = HeldAt(start);
    GstClockTime from = start;
    std::vector<Span> kept;
    for (const Gate &gate : m_gates) {
        // Gates at or before start are already in HeldAt's state, gates at or after end belong to
        // later buffers, and a gate repeating the current state changes nothing.
        if (gate.at <= start || gate.at >= end || gate.held == held)
            continue;
        if (gate.held)
            kept.push_back({from, gate.at});
        else
            from = gate.at;
        held = gate.held;
    }
    if (!held)
        kept.push_back({from, end});
    return kept;
}

GstClockTime SourceTap::Duration(GstBuffer *buffer) const
{
    if (GST_BUFFER_DURATION_IS_VALID(buffer))
        return GST_BUFFER_DURATION(buffer);
    // Example: 17640 bytes of stereo 16-bit audio (4-byte frames) at 44100 Hz is 4410 frames, so
    // 100 ms.
    if (m_rate > 0 && m_frameBytes > 0)
        return gst_util_uint64_scale(gst_buffer_get_size(buffer) / static_cast<gsize>(m_frameBytes), GST_SECOND,
                                     static_cast<guint64>(m_rate));
    return 0;
}

// Keeps the frames of `*buffer` (which starts at `start`) inside the
// stretches `kept`, joined.
bool SourceTap::Cut(GstBuffer **buffer, GstClockTime start, const std::vector<Span> &kept) const
{
    // With no known rate, the kept span is the whole buffer, so it passes unchanged.
    if (m_rate <= 0)
        return true; // taken whole
    const auto rate = static_cast<guint64>(m_rate);
    const guint64 frames = gst_buffer_get_size(*buffer) / static_cast<gsize>(m_frameBytes);
    auto frameAt = [&](GstClockTime t) {
        // Times are rounded to the nearest frame and clamped to the buffer's frame count; at 48000
        // Hz, 10 ms past start is frame 480.
        return std::min(gst_util_uint64_scale_round(t - start, rate, GST_SECOND), frames);
    };
    // A single span that covers every frame needs no copy.
    if (kept.size() == 1 && frameAt(kept[0].from) == 0 && frameAt(kept[0].to) == frames)
        return true;
    GstBuffer *joined = nullptr;
    guint64 total = 0;
    for (const Span &span : kept) {
        const guint64 first = frameAt(span.from);
        const guint64 last = frameAt(span.to);
        if (last <= first)
            continue;
        // The copy takes flags and memory but not timestamps, which are set on the joined buffer
        // below.
        GstBuffer *part = gst_buffer_copy_region(
            *buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_MEMORY),
            first * static_cast<gsize>(m_frameBytes), (last - first) * static_cast<gsize>(m_frameBytes));
        joined = joined ? gst_buffer_append(joined, part) : part;
        total += last - first;
    }
    // Every span rounded to no frames, so nothing is left to pass.
    if (!joined)
        return false;
    // The joined buffer starts at the first kept frame and lasts exactly its frame count.
    GST_BUFFER_PTS(joined) = start + gst_util_uint64_scale(frameAt(kept.front().from), GST_SECOND, rate);
    GST_BUFFER_DTS(joined) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(joined) = gst_util_uint64_scale(total, GST_SECOND, rate);
    // The original's reference is dropped, and the caller's pointer takes the cut buffer.
    gst_buffer_unref(*buffer);
    *buffer = joined;
    return true;
}

void SourceTap::Pass(GstBuffer **buffer)
{
    // The monotonic time the first audio went through is recorded once.
    if (!m_passed.exchange(true))
        m_firstAudioUs = g_get_monotonic_time();
    const GstClockTime pts = GST_BUFFER_PTS(*buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return;
    // After a skip, the gap between the last passed end and this buffer joins the shift. A skip
    // before any audio has passed shifts this buffer to 0.
    if (m_skipped && GST_CLOCK_TIME_IS_VALID(m_lastEnd) && pts > m_lastEnd)
        m_shift += pts - m_lastEnd;
    else if (m_skipped && !GST_CLOCK_TIME_IS_VALID(m_lastEnd))
        m_shift = pts; // cut from a stream that ran before it, a take still begins at 0
    m_skipped = false;
    const GstClockTime duration = Duration(*buffer);
    m_lastEnd = pts + duration;
    m_passedNs += duration;
    // With no shift, the buffer keeps its timestamps and is not made writable, which could copy
    // it.
    if (m_shift == 0)
        return;
    *buffer = gst_buffer_make_writable(*buffer);
    // The shift is clamped to the timestamp, so a timestamp never wraps below 0.
    GST_BUFFER_PTS(*buffer) -= std::min(m_shift, GST_BUFFER_PTS(*buffer));
    if (GST_BUFFER_DTS_IS_VALID(*buffer))
        GST_BUFFER_DTS(*buffer) -= std::min(m_shift, GST_BUFFER_DTS(*buffer));
}
