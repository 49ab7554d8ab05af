// What a source's audio lets into a take. The graph puts one on the output
// of each source while it runs and tells it of each press of Pause, Run and
// Stop at the capture time (running time) of the press; the tap cuts the
// audio there, to the sample, however late the audio reaches it: a busy
// machine or server delivers late, and what was captured before a press
// belongs to the take while what was captured after it does not. While
// paused it drops the capture and afterwards moves later timestamps back by
// the part it dropped, so a paused take reads as one continuous recording
// (the encoder's file takes its length from the timestamps). A take cut
// from a stream that ran before it starts at 0 all the same.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <vector>

class SourceTap {
public:
    // From the capture time `at` on, the take is held (or goes on again).
    // Presses come in the order they were made.
    void Hold(GstClockTime at, bool held);
    // The stream ends: nothing more goes through.
    void End() { m_ended = true; }
    // Lets the first audio of the run through whatever the presses say: a
    // stream without audio has no format, and its files no player reads.
    void LetFirstThrough() { m_letFirstThrough = true; }

    // Streaming thread: the format of the audio that follows (raw audio
    // caps); without one, a buffer is taken or left whole, by its middle.
    void SetFormat(const GstCaps *caps);
    bool KnowsFormat() const { return m_rate > 0; }
    // Streaming thread: whether any of `*buffer` belongs to the take; when
    // it does, `*buffer` is replaced by that part, re-timed.
    bool Take(GstBuffer **buffer);

    bool Passed() const { return m_passed; }
    // When the first audio went through (monotonic time).
    gint64 FirstAudioUs() const { return m_firstAudioUs; }
    // The capture time up to which the source delivered; NONE before any.
    GstClockTime Reached() const { return m_reached; }
    // Audio let through and held back, for the log.
    GstClockTime PassedNs() const { return m_passedNs; }
    GstClockTime DroppedNs() const { return m_droppedNs; }

private:
    struct Gate {
        GstClockTime at;
        bool held;
    };
    // A stretch of capture time, [from, to).
    struct Span {
        GstClockTime from;
        GstClockTime to;
    };
    // The stretches of [start, end) that no press holds, in order.
    std::vector<Span> Kept(GstClockTime start, GstClockTime end) const;
    bool HeldAt(GstClockTime t) const; // with m_gatesLock held
    bool Drop(GstClockTime duration);
    GstClockTime Duration(GstBuffer *buffer) const;
    bool Cut(GstBuffer **buffer, GstClockTime start, const std::vector<Span> &kept) const;
    void Pass(GstBuffer **buffer);

    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_letFirstThrough{false};
    std::atomic<bool> m_passed{false};
    std::atomic<gint64> m_firstAudioUs{0};
    std::atomic<GstClockTime> m_reached{GST_CLOCK_TIME_NONE};
    std::atomic<GstClockTime> m_passedNs{0};
    std::atomic<GstClockTime> m_droppedNs{0};

    mutable std::mutex m_gatesLock;
    std::vector<Gate> m_gates;

    // Streaming thread only.
    int m_rate = 0;
    int m_frameBytes = 0;
    bool m_skipped = false; // audio was left out since the last that passed
    GstClockTime m_lastEnd = GST_CLOCK_TIME_NONE;
    GstClockTime m_shift = 0;
};
