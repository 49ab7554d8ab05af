// What a source's audio lets into a take: cut at the capture time of each
// press, to the sample, and re-timed so that the take reads as one
// continuous recording. Each sample of the fixture holds its own frame
// number, so the test sees which frames went through, not only how many.
#include "platform/media/SourceTap.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// 8000 frames a second makes 1 ms exactly 8 frames, so the presses in the cases map onto whole
// frames.
constexpr int kRate = 8000;        // frames a second, mono 16-bit
constexpr int kBufferFrames = 320; // 40 ms, near what a capture delivers
// 125000 ns, an exact quotient, so frame times multiply out with no rounding.
constexpr GstClockTime kFrame = GST_SECOND / kRate;
constexpr GstClockTime Ms(int ms)
{
    return static_cast<GstClockTime>(ms) * GST_MSECOND;
}

// One call to `Hold`: the capture time in milliseconds and whether the source is held from then
// on.
struct Press {
    int ms;
    bool held;
};
// A half-open range: {400, 1040} stands for frames 400 through 1039.
struct Frames {
    int first;
    int last; // past the end
};
// `knowsFormat` says whether `SetFormat` gets the caps before any buffer, and `letFirstThrough`
// whether `LetFirstThrough` is called.
struct TapCase {
    const char *what;
    std::vector<Press> presses;
    bool knowsFormat;
    bool letFirstThrough;
    std::vector<Frames> expected; // the frames the take holds, in order
};
// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const TapCase &c, std::ostream *os)
{
    *os << c.what;
}

// Buffer i holds frames i*320 through i*320+319, each sample set to its own frame number, and is
// stamped at that frame's time: index 2 starts at frame 640, which is 80 ms. The six buffers the
// test sends end at frame 1919, well inside `gint16`.
GstBuffer *Capture(int index)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kBufferFrames * sizeof(gint16), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto *samples = reinterpret_cast<gint16 *>(map.data);
    for (int i = 0; i < kBufferFrames; ++i)
        samples[i] = static_cast<gint16>(index * kBufferFrames + i);
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(index) * kBufferFrames * kFrame;
    GST_BUFFER_DURATION(buffer) = kBufferFrames * kFrame;
    return buffer;
}

// Reads the samples back as frame numbers, one per 16-bit sample, so a cut buffer shows exactly
// which frames it kept.
std::vector<int> FramesOf(GstBuffer *buffer)
{
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const auto *samples = reinterpret_cast<const gint16 *>(map.data);
    std::vector<int> frames(samples, samples + map.size / sizeof(gint16));
    gst_buffer_unmap(buffer, &map);
    return frames;
}

class SourceTapCases : public ::testing::TestWithParam<TapCase> {};

TEST_P(SourceTapCases, TakesTheFramesBetweenThePressesContinuously)
{
    const TapCase &c = GetParam();
    // The process may already have initialised GStreamer in an earlier test, and initialising once
    // is enough.
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    SourceTap tap;
    // These caps match what `Capture` writes. Without them the tap cannot cut inside a buffer and
    // keeps or drops it whole by its middle. In UnknownFormatDecidesByTheMiddle, buffer 1 spans
    // 40–80 ms with its middle at 60, so the pause at 50 drops it. Buffer 3 spans 120–160 ms, and
    // the resume at 130 lies before its middle of 140, so that buffer is kept, giving frames 0–319
    // and then 960 onward.
    if (c.knowsFormat) {
        GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=8000,channels=1");
        tap.SetFormat(caps);
        gst_caps_unref(caps);
    }
    // Every press is registered before the first buffer flows, in stream time.
    for (const Press &press : c.presses)
        tap.Hold(Ms(press.ms), press.held);
    if (c.letFirstThrough)
        tap.LetFirstThrough();

    // Held from the stream's start: the stream ran before the take.
    const bool listened = !c.presses.empty() && c.presses.front().ms == 0 && c.presses.front().held;
    std::vector<int> got;
    // Starts unset, so the first buffer taken is checked against the start rule rather than
    // against a predecessor.
    GstClockTime expectedPts = GST_CLOCK_TIME_NONE;
    // Six 40 ms buffers cover 240 ms, frames 0 to 1919. In ResumeInsideABuffer the pause at 50 ms
    // is frame 400 and the resume at 130 ms is frame 1040, so the take holds 0–399 and then
    // 1040–1919, with the second piece stamped at 50 ms.
    for (int i = 0; i < 6; ++i) { // 240 ms
        GstBuffer *buffer = Capture(i);
        // `Take` gets the buffer's address, so whatever it leaves there is what this test unrefs,
        // taken or not.
        if (!tap.Take(&buffer)) {
            gst_buffer_unref(buffer);
            continue;
        }
        const std::vector<int> frames = FramesOf(buffer);
        ASSERT_FALSE(frames.empty());
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // Later buffers must start where the previous one ended, within 1000 ns. The first starts
        // at 0 for a listened stream (frame 400 gives 0, not 50 ms), otherwise at its first
        // frame's own time.
        if (GST_CLOCK_TIME_IS_VALID(expectedPts))
            EXPECT_NEAR(static_cast<double>(pts), static_cast<double>(expectedPts), 1000.0)
                << "buffer " << i << " does not follow the one before: the take has a gap or an overlap";
        else if (listened)
            EXPECT_EQ(pts, 0u) << "a take cut from a stream listened to starts at 0, as a new stream's";
        else
            EXPECT_EQ(pts, static_cast<GstClockTime>(frames.front()) * kFrame) << "the take starts in its place";
        // A cut buffer's duration shrinks to its frames: 80 frames give 10 ms.
        EXPECT_NEAR(static_cast<double>(GST_BUFFER_DURATION(buffer)), static_cast<double>(frames.size() * kFrame),
                    1000.0);
        expectedPts = pts + GST_BUFFER_DURATION(buffer);
        got.insert(got.end(), frames.begin(), frames.end());
        gst_buffer_unref(buffer);
    }

    // Expands the expected ranges into the frame list the take should hold, in order.
    std::vector<int> expected;
    for (const Frames &f : c.expected)
        for (int frame = f.first; frame < f.last; ++frame)
            expected.push_back(frame);
    // Comparing sizes first keeps a failure message short when whole pieces are missing or extra.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
}

// 1 ms is 8 frames; a buffer is 40 ms (320 frames).
INSTANTIATE_TEST_SUITE_P(
    Presses, SourceTapCases,
    ::testing::Values(
        TapCase{"NoPressTakesAll", {}, true, false, {{0, 1920}}},
        TapCase{"PauseInsideABuffer", {{50, true}}, true, false, {{0, 400}}},
        TapCase{"PauseOnABufferEdge", {{80, true}}, true, false, {{0, 640}}},
        TapCase{"ResumeInsideABuffer", {{50, true}, {130, false}}, true, false, {{0, 400}, {1040, 1920}}},
        TapCase{"StopWhilePausedEndsAtThePause",
                {{50, true}, {130, false}, {170, true}, {200, true}},
                true,
                false,
                {{0, 400}, {1040, 1360}}},
        TapCase{"PauseAndResumeInsideOneBuffer", {{50, true}, {60, false}}, true, false, {{0, 400}, {480, 1920}}},
        TapCase{"StopBeforeAnyAudioLetsTheFirstThrough", {{0, true}}, true, true, {{0, 320}}},
        // Without the format, a buffer goes or stays whole, by its middle.
        TapCase{"ListenedTakeStartsInsideABuffer", {{0, true}, {50, false}}, true, false, {{400, 1920}}},
        TapCase{"ListenedTakeStartsOnABufferEdge", {{0, true}, {80, false}}, true, false, {{640, 1920}}},
        TapCase{"ListenedTakeWithAPause",
                {{0, true}, {50, false}, {130, true}, {170, false}},
                true,
                false,
                {{400, 1040}, {1360, 1920}}},
        TapCase{"UnknownFormatDecidesByTheMiddle", {{50, true}, {130, false}}, false, false, {{0, 320}, {960, 1920}}}),
    [](const auto &p) { return std::string(p.param.what); });

TEST(SourceTap, TellsHowFarTheSourceDeliveredAndDropsAllOnceEnded)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    SourceTap tap;
    // Before any buffer arrives, the tap reports no position at all.
    EXPECT_FALSE(GST_CLOCK_TIME_IS_VALID(tap.Reached()));
    GstBuffer *first = Capture(0);
    ASSERT_TRUE(tap.Take(&first));
    gst_buffer_unref(first);
    EXPECT_TRUE(tap.Passed());
    // After `End`, every later buffer is refused.
    tap.End();
    GstBuffer *second = Capture(1);
    EXPECT_FALSE(tap.Take(&second));
    gst_buffer_unref(second);
    // `Reached` counts the dropped second buffer too, so it reads 80 ms, while 40 ms was passed
    // and 40 ms dropped.
    EXPECT_EQ(tap.Reached(), Ms(80)) << "what was delivered, taken or not";
    EXPECT_EQ(tap.PassedNs(), Ms(40));
    EXPECT_EQ(tap.DroppedNs(), Ms(40));
}

} // namespace
