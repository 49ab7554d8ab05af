// The element that captures one sound-server source (an input line, or the
// monitor of an output) for the capture filter.
//
// It is made for a recorder, not a call: the server sends a record stream
// its audio in the blocks its source runs at (10 ms whenever another client
// asks for that), and a general capture element wakes for each of them and
// for the server's answer to each question about the stream's timing. This
// one takes what has come once a step of its latency-time (50 ms), woken a
// little after the server's block is due, and asks where the stream stands
// once a step, the answer coming in with the next step's audio. Its clock
// is the monotonic clock set to the server's account of the audio, so that
// a press finds its place in the audio to a few milliseconds between steps.
//
// Properties: "device" (the source to read; set while running, the stream
// moves there), "current-device" (read only: where the server has the
// stream now, notified from the capture thread on every change, a move by
// the server included), "client-name" (the name the server shows for the
// program), and GstAudioBaseSrc's "latency-time" and "buffer-time". When
// the server ends the stream, the element posts an error.
#pragma once

#include <gst/gst.h>

namespace pulse {

// A new, floating element; nullptr when GStreamer's audio library is missing.
GstElement *MakeLineSource(const char *name);

} // namespace pulse
