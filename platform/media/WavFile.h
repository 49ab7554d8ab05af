// What a WAV file on disk holds, read from its own header and its length,
// and the mending of a header whose sizes were never filled in (a recorder
// that was killed, or a power loss, leaves the placeholders of the start).
#pragma once

#include <QString>

#include <cstdint>

struct WavLayout {
    bool ok = false;        // a RIFF/WAVE file with a format and a data chunk
    uint16_t formatTag = 0; // 1 integer PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0; // bytes of one frame (all channels)
    uint16_t bitsPerSample = 0;
    uint64_t dataOffset = 0; // where the samples start
    uint64_t dataOnDisk = 0; // whole frames from there to the end of the file (or the data chunk's own end)
    uint64_t fileSize = 0;

    double Seconds() const
    {
        return ok && blockAlign && sampleRate ? double(dataOnDisk / blockAlign) / sampleRate : 0.0;
    }
};

// Reads the header of `path`. A data chunk whose size field is a
// placeholder (0, or past the end of the file) counts up to the end of the
// file; a trailing piece of a frame is left out.
WavLayout ReadWavLayout(const QString &path);

// Writes the RIFF and data sizes that match `layout` into the file's header
// and makes them durable; a trailing piece of a frame is cut off. A take
// longer than a WAV can describe keeps the largest whole number of frames
// that fits.
bool MendWavHeader(const QString &path, const WavLayout &layout);
