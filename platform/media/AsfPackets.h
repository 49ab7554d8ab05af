// A repair of what asfmux writes, shared by everything that makes .wma
// files: the encoder module and the recovery of an interrupted take.
#pragma once

#include <gst/gst.h>

// asfmux gives the last packet of a take, the one that ends in padding, a
// length that leaves the padding out as well as the padding itself. ffmpeg
// (and readers like it) take the length as the whole packet's and drop that
// packet as invalid: the end of every take is lost, and all of a take
// shorter than one packet. Writing the whole packet size as its length reads
// the same to GStreamer's own demuxer and right to the others. Call once per
// muxer, before it runs.
void FixPaddedPackets(GstElement *asfmux);

// The WMA v2 decoders leave out the first 2048 samples of a stream (the
// encoder's first frame); the encoder drops a last frame that is not whole,
// and a frame decodes whole only with the next one overlapping it. Both
// ends get silence here: one frame before the stream's first sample, and
// after its last what completes the frame and one frame more, so that the
// .wma plays every sample of the take from its first, followed by one to
// two frames (46-93 ms) of silence. Call once per encoder element, before
// it runs.
void PadWmaStream(GstElement *encoder);
