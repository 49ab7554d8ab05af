// What an interrupted take leaves and how the next start reads it: WAV
// headers with placeholder sizes, the marker, which takes count as
// interrupted, names that never replace a file, the termination signals.
#include "app/Recovery.h"
#include "app/Settings.h"
#include "app/TermSignals.h"
#include "platform/media/WavFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <cstring>

namespace {

// Low byte first: 0x1234 appends 0x34, then 0x12.
void Le16(QByteArray *b, int v)
{
    b->append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
// Four bytes, least significant first.
void Le32(QByteArray *b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b->append(char((v >> (8 * i)) & 0xFF));
}

// `dataField` of 0 stands for sizes a recorder never filled in. `dataBytes` is what actually
// follows the header, which may differ from `dataField`.
struct WavShape {
    int formatTag;
    int channels;
    int rate;
    int bits;
    int fmtSize;       // 16, 18 or 40
    bool listChunk;    // a LIST chunk between "fmt " and "data"
    quint32 dataField; // what the data size field says
    qint64 dataBytes;  // what follows on disk
};

// A WAV as a recorder leaves it: header fields as given, then data bytes.
QByteArray MakeWav(const WavShape &s)
{
    // The RIFF size is left 0 whenever the data size is 0, as an unfinished recording leaves both.
    QByteArray b("RIFF");
    Le32(&b, s.dataField ? s.dataField + 36 : 0);
    b.append("WAVEfmt ");
    Le32(&b, quint32(s.fmtSize));
    Le16(&b, s.formatTag);
    Le16(&b, s.channels);
    Le32(&b, quint32(s.rate));
    // Byte rate and block align derive from channels*bits/8. Float stereo at 32 bits gives a block
    // of 8 and 352800 bytes a second at 44100.
    Le32(&b, quint32(s.rate * s.channels * s.bits / 8));
    Le16(&b, s.channels * s.bits / 8);
    Le16(&b, s.bits);
    // Zero bytes fill out the format chunk: 2 for size 18, 24 for size 40.
    b.append(QByteArray(s.fmtSize - 16, '\0'));
    if (s.listChunk) {
        b.append("LIST");
        // An odd size of 5 needs one pad byte, so six bytes follow. A reader that ignores the pad
        // misses the "data" chunk.
        Le32(&b, 5);
        b.append("INFOx\0", 6); // odd size, padded
    }
    b.append("data");
    Le32(&b, s.dataField);
    // Distinct byte values, so the mend check would catch any shifted or changed sample byte.
    for (qint64 i = 0; i < s.dataBytes; ++i)
        b.append(char(i * 7));
    return b;
}

// The file closes when `f` leaves scope, so the bytes are on disk before the returned path is
// used.
QString Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Reads the four bytes at offset `at` as a `quint32` in host order, for checking the header fields
// `MendWavHeader` writes.
quint32 FieldAt(const QString &path, qint64 at)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(at);
    const QByteArray b = f.read(4);
    quint32 v = 0;
    std::memcpy(&v, b.constData(), 4);
    return v;
}

// `dataOnDisk` is the byte count of whole frames the layout should report, whatever the header
// claims.
struct LayoutCase {
    const char *name;
    WavShape shape;
    bool ok;
    qint64 dataOnDisk;
};

class WavLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavLayoutCases, CountsTheWholeFramesOnDiskWhateverTheHeaderSays)
{
    const LayoutCase c = GetParam();
    QTemporaryDir dir;
    const QByteArray bytes = MakeWav(c.shape);
    const QString wav = Write(dir.filePath(QStringLiteral("t.wav")), bytes);
    const WavLayout layout = ReadWavLayout(wav);
    ASSERT_EQ(layout.ok, c.ok);
    EXPECT_EQ(qint64(layout.dataOnDisk), c.dataOnDisk);
    if (!c.ok)
        return;
    EXPECT_EQ(layout.channels, c.shape.channels);
    EXPECT_EQ(layout.sampleRate, quint32(c.shape.rate));
    // Seconds are whole frames over the rate: 8000 bytes with a block of 8 is 1000 frames, over
    // 44100.
    EXPECT_DOUBLE_EQ(layout.Seconds(), double(c.dataOnDisk / layout.blockAlign) / c.shape.rate);

    // Mended: the sizes describe those frames; only a piece of a frame at
    // the end goes, and no sample changes.
    ASSERT_TRUE(MendWavHeader(wav, layout));
    // The end of the last whole frame.
    const qint64 end = qint64(layout.dataOffset + layout.dataOnDisk);
    // Fewer than one frame's worth of bytes past that end are cut off by the mend.
    // FloatStereoZeroSizesCutMidFrame drops its 5 trailing bytes, while FinishedWithTrailingBytes
    // keeps its 200 extra bytes, since they exceed a block of 4.
    const qint64 size = bytes.size() > end && bytes.size() - end < layout.blockAlign ? end : bytes.size();
    // The RIFF size at offset 4 counts everything after the first 8 bytes.
    EXPECT_EQ(FieldAt(wav, 4), quint32(size - 8));
    // The data size field sits in the 4 bytes just before the data starts.
    EXPECT_EQ(FieldAt(wav, qint64(layout.dataOffset) - 4), quint32(layout.dataOnDisk));
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray mended = f.readAll();
    EXPECT_EQ(mended.size(), size);
    // Everything from the data onward matches the original up to the new end, so the mend touches
    // only header fields.
    EXPECT_EQ(mended.mid(qsizetype(layout.dataOffset)),
              bytes.mid(qsizetype(layout.dataOffset), size - qsizetype(layout.dataOffset)));
    // Reading the mended file gives the same count, so a second recovery sees the same take.
    const WavLayout again = ReadWavLayout(wav);
    EXPECT_EQ(again.dataOnDisk, layout.dataOnDisk);
}

// PcmMonoHugeSize claims 0x7FFFF000 bytes but counts the 1554 that exist. NoFrameSize has 0
// channels, hence a block align of 0, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Headers, WavLayoutCases,
    ::testing::Values(
        // float stereo, sizes never written (0), a trailing piece of a frame
        LayoutCase{"FloatStereoZeroSizesCutMidFrame", {3, 2, 44100, 32, 16, false, 0, 8 * 1000 + 5}, true, 8 * 1000},
        // 16-bit mono with a size far past the end of the file
        LayoutCase{"PcmMonoHugeSize", {1, 1, 48000, 16, 16, false, 0x7FFFF000u, 2 * 777}, true, 2 * 777},
        // extensible format with a chunk before the data
        LayoutCase{"ExtensibleWithListChunk", {0xFFFE, 2, 48000, 32, 40, true, 0, 8 * 300}, true, 8 * 300},
        // a finished file: its own size counts, not what follows
        LayoutCase{"FinishedWithTrailingBytes", {1, 2, 44100, 16, 18, false, 4 * 100, 4 * 150}, true, 4 * 100},
        LayoutCase{"HeaderOnly", {1, 2, 44100, 16, 16, false, 0, 0}, true, 0},
        LayoutCase{"NoFrameSize", {1, 0, 44100, 16, 16, false, 0, 100}, false, 0}),
    [](const ::testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

TEST(WavLayout, RefusesWhatIsNoWavOrLacksItsDataChunk)
{
    QTemporaryDir dir;
    QByteArray wav = MakeWav({1, 2, 44100, 16, 16, false, 0, 400});
    // The cases are an empty file, 400 zero bytes with no RIFF tag, a header cut inside the format
    // chunk, and a 16-byte format whose "data" tag at offset 36 is overwritten with "junk".
    const QByteArray cases[] = {QByteArray(), QByteArray(400, '\0'), wav.left(30), wav.left(40).replace(36, 4, "junk")};
    for (const QByteArray &bytes : cases) {
        const QString path = Write(dir.filePath(QStringLiteral("bad.wav")), bytes);
        EXPECT_FALSE(ReadWavLayout(path).ok) << bytes.size() << " bytes";
        // A layout that is not ok is never mended.
        EXPECT_FALSE(MendWavHeader(path, ReadWavLayout(path)));
    }
    EXPECT_FALSE(ReadWavLayout(dir.filePath(QStringLiteral("missing.wav"))).ok);
}

// A private folder with the names recorders use.
class TakeFolder : public ::testing::Test {
protected:
    // Temporary WAVs sit directly in the folder, and outputs in its "out" subfolder.
    QString Wav(const QString &stem) const { return dir.filePath(stem + QStringLiteral(".wav")); }
    QString Out(const QString &name) const { return dir.filePath(QStringLiteral("out/") + name); }
    // The "out" folder must exist before any recovered take can be placed there.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("out")))); }

    QTemporaryDir dir;
    // A fixed local start, so the names derived from it are known in advance.
    const QDateTime started{QDate(2026, 12, 12), QTime(16, 40, 5)};
};

TEST_F(TakeFolder, OnlyTakesNoRunningRecorderHoldsAreInterrupted)
{
    for (const char *stem : {"zephtemp", "zephtemp-1", "zephtemp-2"})
        ASSERT_TRUE(WriteTakeMarker(Wav(QLatin1String(stem)), Out(QStringLiteral("a.wma")), started));
    // zephtemp is ours (claimed, not yet used); zephtemp-1 runs elsewhere.
    TempRecordingFile running;
    // `running` holds the -1 file as another recorder would, for as long as it lives.
    ASSERT_TRUE(running.ClaimExisting(Wav(QStringLiteral("zephtemp-1"))));

    // The path passed is this process's own temporary file. It is listed because its marker
    // exists, while -1 is skipped because `running` holds it.
    std::vector<InterruptedTake> takes = FindInterruptedTakes(Wav(QStringLiteral("zephtemp")));
    QStringList found;
    for (const InterruptedTake &t : takes) {
        found << t.wav;
        // Each marker's path follows from its WAV's path.
        EXPECT_EQ(t.marker, TakeMarkerPath(t.wav));
    }
    QStringList expected{Wav(QStringLiteral("zephtemp")), Wav(QStringLiteral("zephtemp-2"))};
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);
    // While it is recovered, zephtemp-2 is held: a new recorder takes another name.
    EXPECT_FALSE(TempRecordingFile().ClaimExisting(Wav(QStringLiteral("zephtemp-2"))));
    takes.clear();
    EXPECT_TRUE(TempRecordingFile().ClaimExisting(Wav(QStringLiteral("zephtemp-2"))));
    // No own path means no takes.
    EXPECT_TRUE(FindInterruptedTakes(QString()).empty());
}

TEST_F(TakeFolder, AFinishedTakeLeavesNoMarker)
{
    const QString wav = Wav(QStringLiteral("zephtemp"));
    ASSERT_TRUE(WriteTakeMarker(wav, Out(QStringLiteral("a.wma")), started));
    EXPECT_TRUE(QFile::exists(TakeMarkerPath(wav)));
    // The marker cannot be read by the group or by others.
    EXPECT_EQ(QFile(TakeMarkerPath(wav)).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    RemoveTakeMarker(wav);
    EXPECT_TRUE(FindInterruptedTakes(wav).empty());
    // Removing the marker leaves no `*.take*` file behind in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.take*")}, QDir::Files), QStringList());
}

TEST_F(TakeFolder, ADamagedTemporaryFileIsKeptUnderANameNoFileHas)
{
    const QString wav = Write(Wav(QStringLiteral("zephtemp")), QByteArray("not a wave file at all"));
    ASSERT_TRUE(WriteTakeMarker(wav, Out(QStringLiteral("my.take.wma")), started));
    // The name a damaged take would first get: the output's stem, " (damaged", the start time,
    // then ".wav". It is already taken here.
    const QString taken = Out(QStringLiteral("my.take (damaged 2026-12-12 16.40).wav"));
    Write(taken, "someone else's file");

    std::vector<InterruptedTake> takes = FindInterruptedTakes(wav);
    ASSERT_EQ(takes.size(), 1u);
    const RecoveredTake r = RecoverTake(takes[0]);
    // Because that name exists, ", 2" is added inside the parentheses, and the other file is left
    // as it was.
    EXPECT_EQ(r.kept, Out(QStringLiteral("my.take (damaged 2026-12-12 16.40, 2).wav")));
    // Nothing could be decoded, so there is no saved output, only the kept copy, and that does not
    // count as a failure.
    EXPECT_TRUE(r.saved.isEmpty());
    EXPECT_FALSE(r.failed);
    QFile kept(r.kept), other(taken);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly) && other.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a wave file at all"));
    EXPECT_EQ(other.readAll(), QByteArray("someone else's file"));
    EXPECT_TRUE(QFile::exists(wav)) << "the damaged file is kept where it was too";
    EXPECT_FALSE(QFile::exists(takes[0].marker));

    // The message gives the start time, says the take was damaged and names where the copy was
    // kept.
    const QString text = RecoveryMessage({r});
    EXPECT_TRUE(text.contains(QLatin1String("2026-12-12 at 16:40"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("damaged"))) << text.toStdString();
    EXPECT_TRUE(text.contains(r.kept)) << text.toStdString();
}

TEST_F(TakeFolder, NamesCarryTheLocalStartTimeInAnyTimeZone)
{
    const QByteArray savedTz = qgetenv("TZ");
    // A POSIX zone 5:30 east of UTC, so any conversion would move the minutes off :40.
    qputenv("TZ", "IST-5:30");
    ::tzset();
    const QDateTime localStart(QDate(2026, 12, 12), QTime(16, 40, 5));
    const QString wav = Write(Wav(QStringLiteral("zephtemp")), QByteArray("damaged"));
    ASSERT_TRUE(WriteTakeMarker(wav, Out(QStringLiteral("a.wma")), localStart));
    std::vector<InterruptedTake> takes = FindInterruptedTakes(wav);
    ASSERT_EQ(takes.size(), 1u);
    const RecoveredTake r = RecoverTake(takes[0]);
    // TZ is put back before the checks, so later tests run in the zone they started with.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    ::tzset();
    // The name carries the local time the marker was given, 16.40, unconverted.
    EXPECT_EQ(r.kept, Out(QStringLiteral("a (damaged 2026-12-12 16.40).wav")));
}

TEST_F(TakeFolder, ATakeWithoutSoundIsToldAndNothingIsWritten)
{
    // With float stereo a frame takes 8 bytes, so 7 data bytes hold no whole frame and the take is
    // silent.
    const QString wav = Write(Wav(QStringLiteral("zephtemp")), MakeWav({3, 2, 48000, 32, 16, false, 0, 7}));
    ASSERT_TRUE(WriteTakeMarker(wav, Out(QStringLiteral("a.wma")), started));
    std::vector<InterruptedTake> takes = FindInterruptedTakes(wav);
    ASSERT_EQ(takes.size(), 1u);
    const RecoveredTake r = RecoverTake(takes[0]);
    EXPECT_TRUE(r.silent);
    // A silent take writes no file into the output folder, yet its marker still goes.
    EXPECT_TRUE(QDir(Out(QString())).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFile::exists(takes[0].marker));
    EXPECT_TRUE(RecoveryMessage({r}).contains(QLatin1String("nothing to recover")));
}

TEST_F(TakeFolder, AnUnreadableMarkerStillGivesTheTakeBackInTheHomeFolder)
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    // HOME points at a temporary folder, so the fallback copy never lands in the real home.
    qputenv("HOME", home.path().toLocal8Bit());
    const QString wav = Write(Wav(QStringLiteral("zephtemp")), "RIFF but then nothing useful");
    // A marker that cannot be parsed leaves no output path, so the copy goes to the home folder
    // under the stem "capture".
    Write(TakeMarkerPath(wav), "{ half a mark");
    std::vector<InterruptedTake> takes = FindInterruptedTakes(wav);
    ASSERT_EQ(takes.size(), 1u);
    const RecoveredTake r = RecoverTake(takes[0]);
    qputenv("HOME", savedHome);
    EXPECT_TRUE(r.kept.startsWith(home.path() + QStringLiteral("/capture (damaged "))) << r.kept.toStdString();
}

TEST(TerminationSignals, ArriveInTheEventLoopAndNotBefore)
{
    std::vector<int> seen;
    {
        // `raise` runs the handler in this thread, but the callback is deferred to the event loop.
        TerminationSignals signals([&](int sig) { seen.push_back(sig); });
        ASSERT_TRUE(signals.Installed());
        // While one instance is installed, a second one fails to install.
        EXPECT_FALSE(TerminationSignals([](int) {}).Installed()) << "only one at a time";
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(seen.empty()) << "handled inside the signal handler";
        QElapsedTimer t;
        t.start();
        // Events are processed in 50 ms slices until both signals are seen, for at most 5 s.
        while (seen.size() < 2 && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
    // Querying with a null new action only reads the handler now in place, which must be the
    // default again after `signals` left scope.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default comes back";
}

} // namespace
