/*
 * Reads a WAV file's header straight from the file with pread, without trusting its size fields,
 * and rewrites those sizes in place. ReadWavLayout checks the 12-byte RIFF/WAVE preamble, then
 * WalkChunks steps from chunk to chunk, with ReadFormat filling the format fields, until the data
 * chunk gives where the samples start and how many whole frames are on disk. MendWavHeader takes
 * that layout, cuts off a trailing piece of a frame, writes the RIFF and data size fields, and
 * syncs them to disk.
 */
#include "platform/media/WavFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
uint16_t Le16(const unsigned char *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutLe32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool ReadAt(int fd, uint64_t offset, void *buffer, size_t size)
{
    // A short read counts as a failure, so a field that lies past the end of a truncated file is
    // never read as if it were there.
    return ::pread(fd, buffer, size, off_t(offset)) == ssize_t(size);
}

bool ReadFormat(int fd, uint64_t at, uint32_t size, WavLayout *w)
{
    unsigned char f[16];
    // A format chunk shorter than the basic 16-byte layout is refused; bytes 8 to 11 (bytes a
    // second) are not used.
    if (size < sizeof f || !ReadAt(fd, at, f, sizeof f))
        return false;
    w->formatTag = Le16(f);
    w->channels = Le16(f + 2);
    w->sampleRate = Le32(f + 4);
    w->blockAlign = Le16(f + 12);
    w->bitsPerSample = Le16(f + 14);
    return w->channels > 0 && w->sampleRate > 0 && w->blockAlign > 0;
}

// The chunks after "WAVE", up to the data chunk, whose size may be a placeholder.
bool WalkChunks(int fd, WavLayout *w)
{
    bool haveFormat = false;
    uint64_t at = 12;
    while (at + 8 <= w->fileSize) {
        unsigned char chunk[8];
        if (!ReadAt(fd, at, chunk, sizeof chunk))
            return false;
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0)
            haveFormat = ReadFormat(fd, at + 8, size, w);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return false;
            w->dataOffset = at + 8;
            uint64_t bytes = w->fileSize - w->dataOffset;
            // Example: a 1000-byte file whose samples start at 44 has 956 bytes; a size field of 0
            // or of 2000 keeps 956, while a size field of 900 keeps 900.
            if (size != 0 && size <= bytes)
                bytes = size; // a finished take, perhaps with chunks after its samples
            w->dataOnDisk = bytes - bytes % w->blockAlign;
            return true;
        }
        // Chunks are padded to an even length: a 17-byte chunk at offset 12 puts the next header
        // at 12 + 8 + 17 + 1 = 38.
        at += 8 + uint64_t(size) + (size & 1);
    }
    return false;
}
} // namespace

WavLayout ReadWavLayout(const QString &path)
{
    WavLayout w;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return w;
    struct stat st {};
    unsigned char riff[12];
    if (::fstat(fd, &st) == 0 && ReadAt(fd, 0, riff, sizeof riff) && std::memcmp(riff, "RIFF", 4) == 0 &&
        std::memcmp(riff + 8, "WAVE", 4) == 0) {
        w.fileSize = uint64_t(st.st_size);
        w.ok = WalkChunks(fd, &w);
    }
    ::close(fd);
    if (!w.ok)
        w.dataOnDisk = 0;
    return w;
}

bool MendWavHeader(const QString &path, const WavLayout &layout)
{
    if (!layout.ok)
        return false;
    constexpr uint64_t kLargest = 0xFFFFFFFFull - 64;
    uint64_t data = layout.dataOnDisk;
    if (layout.dataOffset + data > kLargest)
        data = (kLargest - layout.dataOffset) / layout.blockAlign * layout.blockAlign;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A piece of a frame at the end is no sound, and readers that find
    // bytes after the data look for another chunk there and give up.
    uint64_t fileSize = layout.fileSize;
    const uint64_t end = layout.dataOffset + data;
    bool ok = true;
    // With 4-byte frames, data ending at 1000 and a 1002-byte file, the file is cut to 1000; a gap
    // of 4 bytes or more is kept as chunks that follow the samples.
    if (fileSize > end && fileSize - end < layout.blockAlign) {
        ok = ::ftruncate(fd, off_t(end)) == 0;
        fileSize = end;
    }
    unsigned char riffSize[4], dataSize[4];
    // The RIFF size counts everything after its own 8-byte header; the data size field is the 4
    // bytes just before dataOffset.
    PutLe32(riffSize, uint32_t(std::min<uint64_t>(fileSize, kLargest) - 8));
    PutLe32(dataSize, uint32_t(data));
    ok = ok && ::pwrite(fd, riffSize, 4, 4) == 4 && ::pwrite(fd, dataSize, 4, off_t(layout.dataOffset - 4)) == 4 &&
         ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}
