// The Windows Media Audio v2 encoder element, on libavcodec directly.
// GStreamer's own wrapper of it loads all of FFmpeg's libraries with it
// (the muxers and filters too), some 20 MB more memory for a recorder that
// needs only the one encoder.
#pragma once

#include <gst/gst.h>

// Makes an encoder element inside `bin`: raw audio (16-bit or float,
// interleaved) in, audio/x-wma (version 2) out, at the "bitrate" property
// (bits a second). nullptr (and a warning) when libavcodec has no WMA v2
// encoder.
GstElement *AddWmaEncoder(GstElement *bin);
