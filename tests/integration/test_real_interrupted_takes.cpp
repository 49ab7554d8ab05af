// Takes that did not end, tried on the real executable in a real X server:
// the recorder killed (SIGKILL) at different moments of a take or its
// temporary WAV cut as a power loss would leave it, then a new start that
// must give the take back; SIGTERM and SIGINT, which must finish the take
// as Stop does; and two recorders of which one is killed.
#include "app/Settings.h"
#include "res/Resource.h"
#include "support/FaultHelpers.h"
#include "support/MediaProbe.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <signal.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;

const QString kBoxTitle = QStringLiteral("Recording Recovered");

void Sleep(std::chrono::milliseconds ms)
{
    std::this_thread::sleep_for(ms);
}

// Every file of a folder with a digest of its contents.
std::map<QString, QByteArray> Snapshot(const QString &folder)
{
    std::map<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            files[name] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
    }
    return files;
}

// Seconds of whole frames in a WAV's data, from its bytes and the format
// ffprobe reads (the header's size fields may be placeholders).
double WavSecondsOnDisk(const QString &wav)
{
    const WavHeader header = ReadWavHeader(wav);
    const MediaInfo info = Probe(wav);
    const int sampleBytes = info.codec.contains(QLatin1String("32")) ? 4 : 2;
    if (!header.riff || info.sampleRate == 0 || info.channels == 0)
        return 0.0;
    const qint64 frame = qint64(sampleBytes) * info.channels;
    return double(header.dataBytes / frame) / info.sampleRate;
}

class InterruptedTakeTest : public PulseTest {
protected:
    void SetUp() override
    {
        PulseTest::SetUp();
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
        QDir().mkpath(music);
    }

    // Where the program keeps its temporary WAVs: the folder holding a
    // claimed name's lock.
    QString TempFolder() const
    {
        const QString runtime = QString::fromStdString(daemon.RuntimeDir());
        const QStringList folders{QString(home + QStringLiteral("/cache/tombrello")),
                                  QString(runtime + QStringLiteral("/tombrello"))};
        for (const QString &folder : folders)
            if (QFile::exists(folder + QStringLiteral("/zephtemp.lock")))
                return folder;
        return {};
    }

    QStringList Markers() const { return QDir(TempFolder()).entryList({QStringLiteral("*.take")}, QDir::Files); }

    // The names a recovery of a take started now would take first: they
    // are taken already, by files the recovery must leave alone.
    void PlantFirstNames() const
    {
        const QDateTime now = QDateTime::currentDateTime();
        for (const QDateTime &t : {now, now.addSecs(60)}) {
            QFile f(music +
                    QStringLiteral("/take (recovered %1).wma").arg(t.toString(QStringLiteral("yyyy-MM-dd HH.mm"))));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("an earlier file of this name");
        }
    }

    // Starts a program on the same home and waits for the recovery box;
    // takes its picture and answers it. Its stderr, or empty when no box came.
    std::string StartAndAnswerBox(RealProgram &program, const char *picture)
    {
        std::string error;
        EXPECT_TRUE(program.Start(&error)) << error;
        const unsigned long box = x.WaitWindow(program.Pid(), kBoxTitle, 30000);
        if (box == 0)
            return {};
        Sleep(300ms);
        QDir().mkpath(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts"));
        x.Screenshot().save(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts/") + QLatin1String(picture));
        // Keys go to the window under the pointer, as no window manager runs.
        EXPECT_TRUE(x.MoveTo(x.Geometry(box).center()));
        EXPECT_TRUE(x.Key("Return"));
        EXPECT_TRUE(x.WaitNoWindow(program.Pid(), kBoxTitle));
        return program.Stderr();
    }

    QTemporaryDir dir;
    XServer x;
    QString home = dir.filePath(QStringLiteral("home"));
    QString music = home + QStringLiteral("/Music");
    RealProgram first{x, home};
};

struct FaultCase {
    const char *name;
    int recordMs;   // from Record to the fault (or to Pause)
    int pausedMs;   // > 0: paused this long before the fault
    bool powerLoss; // the temporary WAV is cut at an arbitrary byte after the kill
};

// Test listings name a case, not its bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class InterruptedTakeCases : public InterruptedTakeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InterruptedTakeCases, NextStartRecoversWhatReachedTheDiskAndChangesNoFile)
{
    const FaultCase c = GetParam();
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString out = music + QStringLiteral("/take.wma");
    first.PresetOutput(out);
    PlantFirstNames();
    std::string error;
    ASSERT_TRUE(first.Start(&error)) << error;
    ASSERT_TRUE(first.ClickControl(IDC_RECORD));
    // The fault comes so long after the take really began (its marker is
    // there), however long a busy machine takes to handle the click.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Markers().isEmpty() && std::chrono::steady_clock::now() < bound)
        Sleep(std::chrono::milliseconds(10));
    ASSERT_FALSE(Markers().isEmpty()) << "the take never began";
    std::thread speech;
    if (c.recordMs >= 3000)
        speech = std::thread(
            [&] { daemon.Speak(daemon.SinkName(), "Every word of this take must come back after a crash."); });
    Sleep(std::chrono::milliseconds(c.recordMs));
    if (c.pausedMs > 0) {
        ASSERT_TRUE(first.ClickControl(IDC_PAUSE));
        Sleep(std::chrono::milliseconds(c.pausedMs));
    }
    first.Signal(SIGKILL);
    ASSERT_EQ(first.WaitExit(), 128 + SIGKILL);
    if (speech.joinable())
        speech.join();

    const QString wav = TempFolder() + QStringLiteral("/zephtemp.wav");
    ASSERT_EQ(Markers(), QStringList{QStringLiteral("zephtemp.take")})
        << "the killed take left no marker in " << TempFolder().toStdString() << ": "
        << QDir(TempFolder()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    if (c.powerLoss) {
        const qint64 size = QFile(wav).size();
        ASSERT_GT(size, 100000);
        ASSERT_TRUE(QFile(wav).resize(size * 3 / 5 + 3)); // mid-frame
    }
    const double onDisk = WavSecondsOnDisk(wav);
    ASSERT_GT(onDisk, 0.1) << "nothing reached the temporary WAV";
    const auto before = Snapshot(music);

    RealProgram next{x, home};
    const std::string err = StartAndAnswerBox(next, (std::string("recovered-") + c.name + ".png").c_str());
    ASSERT_FALSE(err.empty()) << "no recovery box came";

    // Every file that was there is unchanged; one new file is the take.
    const auto after = Snapshot(music);
    QStringList added;
    for (const auto &[name, digest] : after) {
        if (!before.count(name))
            added << name;
        else
            EXPECT_EQ(before.at(name), digest) << name.toStdString() << " was changed";
    }
    EXPECT_EQ(after.size(), before.size() + 1) << "a file was removed or more than one added";
    ASSERT_EQ(added.size(), 1) << added.join(QLatin1Char('|')).toStdString();
    const QString recovered = music + QLatin1Char('/') + added.front();
    EXPECT_TRUE(added.front().startsWith(QLatin1String("take (recovered "))) << added.front().toStdString();
    EXPECT_NE(err.find(recovered.toStdString()), std::string::npos) << "the box does not name it: " << err;

    const MediaInfo info = Probe(recovered);
    ASSERT_TRUE(info.ok) << QFile(recovered).size() << " bytes; " << err;
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    const double decoded = DecodedSeconds(recovered);
    EXPECT_GE(decoded, onDisk - 0.05) << "the temporary WAV held " << onDisk << " s";
    if (!c.powerLoss) {
        EXPECT_GE(decoded, c.recordMs / 1000.0 - 1.0) << "less than was recorded before the fault";
    }
    if (c.pausedMs > 0) {
        EXPECT_LE(decoded, c.recordMs / 1000.0 + 1.0) << "the pause was recorded";
    }
    if (c.recordMs >= 3000) {
        EXPECT_GT(MeanVolume(recovered), -60.0) << "speech, not silence";
    }
    EXPECT_TRUE(Markers().isEmpty()) << "the recovered take's marker is left";

    next.Signal(SIGTERM);
    EXPECT_EQ(next.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedTakeCases,
                         ::testing::Values(FaultCase{"SigkillAtTenSeconds", 10000, 0, false},
                                           FaultCase{"SigkillWhilePaused", 3000, 1500, false},
                                           FaultCase{"SigkillWithinHalfASecond", 400, 0, false},
                                           FaultCase{"PowerLossCutsTheWav", 4000, 0, true}),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

class EndingSignals : public InterruptedTakeTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignals, FinishTheTakeAsStopDoesAndEndWithStatusZero)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString out = music + QStringLiteral("/take.wma");
    first.PresetOutput(out);
    std::string error;
    ASSERT_TRUE(first.Start(&error)) << error;
    ASSERT_TRUE(first.ClickControl(IDC_RECORD));
    Sleep(300ms);
    ASSERT_TRUE(daemon.Speak(daemon.SinkName(), "A logout ends this take."));
    Sleep(500ms);
    first.Signal(GetParam());
    EXPECT_EQ(first.WaitExit(), 0) << first.Stderr();

    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    EXPECT_GT(DecodedSeconds(out), 1.5);
    EXPECT_NEAR(DecodedSeconds(out), info.duration, 0.2) << "the take's end is cut off";
    EXPECT_GT(MeanVolume(out), -60.0);
    EXPECT_TRUE(Markers().isEmpty()) << "a finished take left its marker";

    // Nothing to recover at the next start.
    const auto before = Snapshot(music);
    RealProgram next{x, home};
    ASSERT_TRUE(next.Start(&error)) << error;
    Sleep(1500ms);
    EXPECT_TRUE(x.Windows(next.Pid(), kBoxTitle).empty()) << next.Stderr();
    EXPECT_EQ(Snapshot(music), before);
    next.Signal(SIGINT);
    EXPECT_EQ(next.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignals, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(InterruptedTakeTest, ASurvivorsTakeIsNotRecoveredByTheNextStart)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    XServer other;
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    first.PresetOutput(music + QStringLiteral("/a.wma"));
    ASSERT_TRUE(first.Start(&error)) << error;
    ASSERT_TRUE(first.ClickControl(IDC_RECORD));
    first.PresetOutput(music + QStringLiteral("/b.wma"));
    RealProgram killed{other, home};
    ASSERT_TRUE(killed.Start(&error)) << error;
    ASSERT_TRUE(killed.ClickControl(IDC_RECORD));
    Sleep(2s);
    killed.Signal(SIGKILL);
    ASSERT_EQ(killed.WaitExit(), 128 + SIGKILL);
    ASSERT_EQ(Markers().size(), 2);

    RealProgram next{other, home};
    ASSERT_TRUE(next.Start(&error)) << error;
    const unsigned long box = other.WaitWindow(next.Pid(), kBoxTitle, 30000);
    ASSERT_NE(box, 0UL);
    const QStringList recovered = QDir(music).entryList({QStringLiteral("* (recovered *")}, QDir::Files);
    ASSERT_EQ(recovered.size(), 1) << recovered.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(recovered.front().startsWith(QLatin1String("b (recovered "))) << recovered.front().toStdString();
    EXPECT_EQ(Markers(), QStringList{QStringLiteral("zephtemp.take")}) << "the survivor's marker was touched";
    EXPECT_TRUE(other.MoveTo(other.Geometry(box).center()));
    EXPECT_TRUE(other.Key("Return"));

    // The survivor's take goes on and ends whole.
    Sleep(1s);
    ASSERT_TRUE(first.Running());
    ASSERT_TRUE(first.ClickControl(IDC_STOP));
    Sleep(1s);
    EXPECT_TRUE(Markers().isEmpty());
    EXPECT_GT(DecodedSeconds(music + QStringLiteral("/a.wma")), 3.0);
    first.Signal(SIGTERM);
    next.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(), 0);
    EXPECT_EQ(next.WaitExit(), 0);
}

} // namespace
