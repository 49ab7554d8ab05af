// The real GStreamer work behind an interrupted take: a temporary WAV left
// with placeholder sizes becomes a complete .wma of the same length, and a
// running file is made durable once a second.
#include "app/Recovery.h"
#include "platform/media/DataSync.h"
#include "support/FaultHelpers.h"
#include "support/MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct SineWav {
    const char *name;
    int formatTag; // 1 PCM 16-bit, 3 float
    int channels;
    int rate;
    double seconds;
    // Zero leaves both RIFF and data sizes at 0; any other value is written as the data size.
    quint32 sizeField; // the placeholder the header was left with
};

// A 440 Hz tone of `seconds` behind a header whose sizes were never filled in.
QByteArray MakeSine(const SineWav &w)
{
    // Bytes per sample: 4 for float (tag 3), 2 for 16-bit PCM.
    const int bytes = w.formatTag == 3 ? 4 : 2;
    const auto frames = qint64(w.seconds * w.rate);
    QByteArray b("RIFF");
    auto le = [&b](quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    // The RIFF size is the data size plus the 36 header bytes after it for a 16-byte fmt chunk,
    // e.g. 0x7FFF0000 becomes 0x7FFF0024; zero stays zero.
    le(w.sizeField ? w.sizeField + 36 : 0, 4);
    b.append("WAVEfmt ");
    le(16, 4);
    le(quint32(w.formatTag), 2);
    le(quint32(w.channels), 2);
    le(quint32(w.rate), 4);
    // Byte rate is rate × channels × bytes, e.g. 44100 × 2 × 4 = 352800 for float stereo.
    le(quint32(w.rate * w.channels * bytes), 4);
    le(quint32(w.channels * bytes), 2);
    le(quint32(bytes * 8), 2);
    b.append("data");
    le(w.sizeField, 4);
    for (qint64 i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440.0 * double(i) / w.rate);
        for (int c = 0; c < w.channels; ++c) {
            if (w.formatTag == 3) {
                const float f = float(v);
                quint32 u;
                // The float's bit pattern is copied out whole and written little-endian like the
                // integers.
                std::memcpy(&u, &f, 4);
                le(u, 4);
            } else {
                // The sample is scaled to signed 16 bits, and its two's-complement low bytes are
                // written.
                le(quint32(qint16(v * 32767)), 2);
            }
        }
    }
    return b;
}

class RecoverEncoded : public ::testing::TestWithParam<SineWav> {};

TEST_P(RecoverEncoded, GivesACompleteWmaOfTheWholeTakeBesideTheOutput)
{
    const SineWav w = GetParam();
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("zephtemp.wav"));
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(MakeSine(w));
    f.close();
    const QString out = dir.filePath(QStringLiteral("capture.wma"));
    // The marker ties the WAV to its intended output and a time; the recovered file's name is
    // built from both.
    ASSERT_TRUE(WriteTakeMarker(wav, out, QDateTime(QDate(2026, 12, 12), QTime(16, 40))));

    std::vector<InterruptedTake> takes = FindInterruptedTakes(wav);
    ASSERT_EQ(takes.size(), 1u);
    const RecoveredTake r = RecoverTake(takes[0]);
    ASSERT_EQ(r.saved, dir.filePath(QStringLiteral("capture (recovered 2026-12-12 16.40).wma")));
    // The length comes from the samples on disk, since the header sizes give none.
    EXPECT_NEAR(r.seconds, w.seconds, 0.001);
    const MediaInfo info = Probe(r.saved);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    EXPECT_EQ(info.sampleRate, w.rate);
    EXPECT_EQ(info.channels, w.channels);
    const double decoded = DecodedSeconds(r.saved);
    EXPECT_GE(decoded, w.seconds - 0.05);
    EXPECT_LE(decoded, w.seconds + 0.1);
    EXPECT_GT(MeanVolume(r.saved), -20.0) << "the tone, not silence";
    // A successful recovery removes its marker, so the take is not found again.
    EXPECT_FALSE(QFile::exists(takes[0].marker));
    EXPECT_TRUE(RecoveryMessage({r}).contains(r.saved));
}

// Float stereo with zero sizes, 16-bit mono behind a large wrong size, and a take a fifth of a
// second long.
INSTANTIATE_TEST_SUITE_P(Formats, RecoverEncoded,
                         ::testing::Values(SineWav{"FloatStereo44k", 3, 2, 44100, 3.7, 0},
                                           SineWav{"Pcm16Mono48k", 1, 1, 48000, 2.3, 0x7FFF0000u},
                                           SineWav{"FloatStereoFifthOfASecond", 3, 2, 48000, 0.2, 0}),
                         [](const ::testing::TestParamInfo<SineWav> &i) { return std::string(i.param.name); });

TEST(RecoverOnAFullDisk, MovesTheTakeAsideForTheNextStartAndLeavesNoPiece)
{
    // A 64 KiB disk; the test is skipped where one cannot be mounted.
    SmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Error();
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("zephtemp.wav"));
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 10 s at 352800 bytes a second is about 3.5 MB, far above the 64 KiB.
    f.write(MakeSine({"", 3, 2, 44100, 10.0, 0})); // more than the disk holds, as WMA too
    f.close();
    const qint64 size = f.size();
    ASSERT_TRUE(WriteTakeMarker(wav, disk.Path() + QStringLiteral("/capture.wma"), QDateTime::currentDateTime()));

    std::vector<InterruptedTake> takes = FindInterruptedTakes(wav);
    ASSERT_EQ(takes.size(), 1u);
    const RecoveredTake r = RecoverTake(takes[0]);
    // Cleared so that the search below counts only what is found anew.
    takes.clear();
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.saved.isEmpty());
    EXPECT_TRUE(RecoveryMessage({r}).contains(QLatin1String("try again")));
    EXPECT_TRUE(QDir(disk.Path()).entryList(QDir::Files).isEmpty()) << "a piece of a file was left";
    // The claimed name is free for the next take; the take waits under another.
    EXPECT_FALSE(QFile::exists(wav));
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("interrupted-*")}, QDir::Files);
    // Two files are set aside under the interrupted- prefix.
    ASSERT_EQ(aside.size(), 2) << aside.join(QLatin1Char(' ')).toStdString();
    takes = FindInterruptedTakes(wav);
    ASSERT_EQ(takes.size(), 1u);
    // The take found again has its full original size, so nothing was cut from it.
    EXPECT_EQ(QFileInfo(takes[0].wav).size(), size);
}

// A live tone written through a filesink the way both of the recorder's
// files are, for `ms`; how often its data was made durable.
int SyncsOfALiveFile(const QString &path, int ms)
{
    // A live source sends audio at real time, so the sleep below is the length of the file.
    GstElement *pipeline =
        gst_parse_launch("audiotestsrc is-live=true samplesperbuffer=1764 ! wavenc ! filesink name=sink", nullptr);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, "location", QFile::encodeName(path).constData(), nullptr);
    // Unbuffered, so each buffer goes to the file as it comes and the syncs have data to make
    // durable.
    gst_util_set_object_arg(G_OBJECT(sink), "buffer-mode", "unbuffered");
    int syncs = -1;
    {
        // Scoped so that it ends before the sink and the pipeline are released; its count is read
        // while the pipeline still stands.
        PeriodicDataSync sync(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        g_usleep(gulong(ms) * 1000);
        // End of stream, then a wait of up to 5 s for it, so wavenc finishes the file and the last
        // sync is counted.
        gst_element_send_event(pipeline, gst_event_new_eos());
        GstBus *bus = gst_element_get_bus(pipeline);
        gst_message_unref(gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_EOS));
        gst_object_unref(bus);
        syncs = sync.Syncs();
        gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return syncs;
}

TEST(DataSync, MakesARunningFileDurableOnceASecondAndAtItsEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.wav"));
    // 2.6 s gives periods at 1 s and 2 s plus one at the end, 3 in all; 2 to 4 allows one period
    // missed or added.
    const int syncs = SyncsOfALiveFile(path, 2600);
    // Two periods and the end; a loaded machine may miss one period.
    EXPECT_GE(syncs, 2);
    EXPECT_LE(syncs, 4);
    EXPECT_GT(DecodedSeconds(path), 2.0) << "the file itself is whole";

    // A period of 0 switches the syncs off; the variable is removed at once so later tests are not
    // affected.
    setenv("TOMBRELLO_DATASYNC_MS", "0", 1);
    EXPECT_EQ(SyncsOfALiveFile(path, 1200), 0) << "switched off for measuring";
    unsetenv("TOMBRELLO_DATASYNC_MS");
}

} // namespace
