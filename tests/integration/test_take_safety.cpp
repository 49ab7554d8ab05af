// What the user of a recorder cares about most, on a real sound server: the
// take is there, whole, from the chosen device, and no file is lost to it.
#include "app/Settings.h"
#include "capture/CaptureEngine.h"
#include "support/FaultHelpers.h"
#include "support/MediaProbe.h"
#include "support/RecorderFixture.h"
#include "support/Sweep.h"
#include "support/ToneFilter.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class TakeSafetyTest : public RecorderFixture {
protected:
    // A short take into `out` while `speaker` (a sink, or empty) is spoken into.
    void Take(const QString &out, const std::string &speaker, int ms = 2500)
    {
        dlg->m_editOutput->setText(out);
        dlg->OnRecord();
        ASSERT_EQ(dlg->m_bRecording, 1) << (boxes.empty() ? "" : boxes.back().text.toStdString());
        std::thread speech([&] {
            if (!speaker.empty())
                daemon.Speak(speaker, "Only this device is heard.");
        });
        Wait(ms);
        speech.join();
        ASSERT_TRUE(StopAndFinish());
    }

    QString SelectedPath() const { return DevicePathAt(dlg->m_cboDevice, dlg->m_cboDevice->currentIndex()); }
};

TEST_F(TakeSafetyTest, TheTemporaryWavIs16BitPcmInTheCacheFolderOnDisk)
{
    // The cache folder in the build tree, which is on disk here; the runtime
    // folder stays the server's.
    const QString cache = QStringLiteral(TOMBRELLO_BUILD_DIR "/test-cache-%1").arg(getpid());
    QDir(cache).removeRecursively();
    qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    EXPECT_EQ(dlg->m_szTempWavFile, cache + QStringLiteral("/tombrello/zephtemp.wav"));
    Take(OutputPath(QStringLiteral("take.wma")), daemon.SinkName(), 1500);
    const MediaInfo wav = Probe(dlg->m_szTempWavFile);
    EXPECT_EQ(wav.codec, QStringLiteral("pcm_s16le"));
    EXPECT_GT(DecodedSeconds(dlg->m_szTempWavFile), 1.0);
    struct statfs fs {};
    ASSERT_EQ(statfs(QFile::encodeName(dlg->m_szTempWavFile).constData(), &fs), 0);
    EXPECT_NE(fs.f_type, TMPFS_MAGIC);
    EXPECT_EQ(QFileInfo(cache + QStringLiteral("/tombrello")).permissions() & 0x0077, 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(daemon.RuntimeDir()) + QStringLiteral("/tombrello")));
    dlg.reset();
    QDir(cache).removeRecursively();
}

TEST_F(TakeSafetyTest, ASecondTakeOnOnePathPutsTheFirstInTheTrashPlayable)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    const QString out = OutputPath(QStringLiteral("twice.wma"));
    Take(out, daemon.SinkName());
    const QByteArray first = ReadAll(out);
    Take(out, {}, 1200);
    const QString trashed = dir.filePath(QStringLiteral("data/Trash/files/twice.wma"));
    EXPECT_EQ(ReadAll(trashed), first);
    EXPECT_EQ(Probe(trashed).codec, QStringLiteral("wmav2"));
    EXPECT_GT(MeanVolume(trashed), -60.0) << "the first take, with its speech";
    EXPECT_NEAR(Probe(out).duration, 1.2, 0.5);
}

// Record starts the capture and connects the take's filters while the
// capture's streaming thread is still starting: however the two meet, every
// take of a row of short ones holds its audio.
TEST_F(TakeSafetyTest, EveryTakeOfARowHoldsItsAudio)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(Take(OutputPath(QStringLiteral("row.wma")), {}, 400)) << "take " << i;
        EXPECT_GT(DecodedSeconds(dlg->m_szTempWavFile), 0.2) << "take " << i;
    }
}

// A disk that stops taking writes for a while, as a busy one does: the
// temporary file's sink holds one buffer, half a second into the take,
// for `stall` before it writes it.
struct StallingDisk {
    std::chrono::milliseconds stall;
    std::atomic<int> buffers{0};

    static GstPadProbeReturn OnBuffer(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        auto *self = static_cast<StallingDisk *>(data);
        if (self->buffers++ == 10)
            std::this_thread::sleep_for(self->stall);
        return GST_PAD_PROBE_OK;
    }
};

// The writes of both files run where the capture is emptied; while they
// stall, the capture keeps the line's audio, and the take holds all of it,
// without a hole.
TEST_F(TakeSafetyTest, AWriteThatStallsForTwoSecondsLosesNothingOfTheTake)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    const PulseDaemon::Playing tone(daemon, daemon.SinkName(), daemon.ToneFile(0.5, 8.0));
    ASSERT_TRUE(tone.Started());
    Wait(700); // the tone under way
    StallingDisk disk{std::chrono::milliseconds(2000)};
    dlg->m_editOutput->setText(OutputPath(QStringLiteral("stalled.wma")));
    QElapsedTimer take;
    take.start();
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    GstElement *sink = InnerFileSink(dlg->m_pFileWriter.get());
    ASSERT_NE(sink, nullptr);
    // Held until the take is finished: the probe knows `disk`, which goes
    // with this test.
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    const gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &StallingDisk::OnBuffer, &disk, nullptr);
    Wait(4500);
    const double seconds = double(take.elapsed()) / 1000.0;
    const bool finished = StopAndFinish();
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    ASSERT_TRUE(finished);
    ASSERT_GT(disk.buffers.load(), 10) << "the disk never stalled";

    const std::vector<float> audio = DecodeMono(dlg->m_szTempWavFile);
    EXPECT_NEAR(double(audio.size()) / kSweepRate, seconds, 0.15) << "the take lost part of its length";
    // A 997 Hz tone at half of full scale reaches 0.4 in every 5 ms.
    const size_t window = kSweepRate / 200;
    int holes = 0;
    for (size_t at = 0; at + window <= audio.size(); at += window) {
        float peak = 0.0f;
        for (size_t i = at; i < at + window; ++i)
            peak = std::max(peak, std::abs(audio[i]));
        holes += peak < 0.4f ? 1 : 0;
    }
    EXPECT_EQ(holes, 0) << "5 ms stretches without the tone";
    EXPECT_NEAR(DecodedSeconds(OutputPath(QStringLiteral("stalled.wma"))), seconds, 0.25);
}

// Record pressed as soon as the line is listened to, before its stream
// brought any audio: the take is cut from that stream, whose audio is on
// its way, rather than from a new one, which would begin later still.
TEST_F(TakeSafetyTest, ARecordBeforeTheLinesFirstAudioRecordsFromTheStreamAlreadyOpen)
{
    // Nothing reads the sink: its monitor's first audio takes a while.
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    std::vector<std::string> listened;
    ASSERT_TRUE(WaitFor([&] { return !(listened = daemon.RecordingStreamsOf("Tombrello")).empty(); }, 3000));
    ASSERT_EQ(listened.size(), 1u);
    const QString out = OutputPath(QStringLiteral("early.wma"));
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    std::thread speech([&] { daemon.Speak(daemon.SinkName(), "Recorded from the stream already open."); });
    Wait(2500);
    EXPECT_EQ(daemon.RecordingStreamsOf("Tombrello"), listened);
    speech.join();
    ASSERT_TRUE(StopAndFinish());
    EXPECT_EQ(Probe(out).codec, QStringLiteral("wmav2"));
    EXPECT_GT(MeanVolume(out), -60.0) << "the speech is in the take";
}

// No device, no encoder, a server that is gone, or one that goes as Record
// is pressed, before the take's first audio: no take comes of it, the old
// file stays byte for byte, and a box says why.
TEST_F(TakeSafetyTest, RecordThatCannotStartKeepsTheOldFile)
{
    const QString modules = dir.filePath(QStringLiteral("no-modules"));
    QDir().mkpath(modules);
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::function<void()> undo;
        std::function<void()> afterRecord = [] {};
    };
    const QByteArray modulePath = qgetenv("TOMBRELLO_MODULE_PATH");
    const Case cases[] = {
        {"no device chosen",
         [&] {
             dlg->m_cboDevice->setCurrentIndex(-1);
             dlg->OnSelchangeDevice();
         },
         [] {}},
        {"encoder missing", [&] { qputenv("TOMBRELLO_MODULE_PATH", modules.toLocal8Bit()); },
         [&] { qputenv("TOMBRELLO_MODULE_PATH", modulePath); }},
        // The stopped server sends no more audio; killed, it ends the stream.
        {"server gone just after the press",
         [&] {
             // Stopped once the line is listened to: the take is cut from that stream.
             ASSERT_TRUE(WaitFor([&] { return !daemon.RecordingStreamsOf("Tombrello").empty(); }, 3000));
             Wait(300);
             ASSERT_EQ(::kill(daemon.Pid(), SIGSTOP), 0);
         },
         [&] {
             std::string error;
             ASSERT_TRUE(daemon.Restart(&error)) << error;
         },
         [&] { daemon.Kill(); }},
        {"server gone", [&] { daemon.Kill(); }, [] {}},
    };
    const QString out = OutputPath(QStringLiteral("precious.wma"));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(86 * 1024, 'w'));
    f.close();
    const QByteArray before = ReadAll(out);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Open());
        ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
        c.arrange();
        boxes.clear();
        dlg->m_editOutput->setText(out);
        dlg->OnRecord();
        c.afterRecord();
        // A take that ran ends when its stream fails, and is finished after.
        WaitFor([&] { return !boxes.empty() && !dlg->m_outputClaim.Held(); }, 8000);
        Wait(300); // a posted Stop included
        c.undo();
        EXPECT_EQ(dlg->m_bRecording, 0);
        EXPECT_EQ(ReadAll(out), before);
        EXPECT_FALSE(boxes.empty()) << "nothing started and nobody was told";
        EXPECT_FALSE(dlg->m_outputClaim.Held()) << "the file stays claimed by a take that never ran";
        EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("data/Trash/files"))).isEmpty());
        dlg.reset();
    }
}

TEST_F(TakeSafetyTest, ASecondRecorderOnTheSamePathSaysSoAndLeavesTheFirstTakeWhole)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    const QString out = OutputPath(QStringLiteral("shared.wma"));
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    std::thread speech([&] { daemon.Speak(daemon.SinkName(), "The first recorder keeps its take."); });

    CCaptureDlg second;
    ASSERT_TRUE(second.Create());
    second.m_editOutput->setText(out);
    boxes.clear();
    second.OnRecord();
    EXPECT_EQ(second.m_bRecording, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Another recorder is writing ") + out));
    Wait(2500);
    speech.join();
    ASSERT_TRUE(StopAndFinish());
    second.SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(Probe(out).codec, QStringLiteral("wmav2"));
    EXPECT_GT(DecodedSeconds(out), 2.0) << "the first take was cut by the second recorder";
    EXPECT_GT(MeanVolume(out), -60.0);
}

struct ReplugCase {
    const char *name;
    const char *sink; // sorts first, in the middle or last among the devices
    bool recording;
};
void PrintTo(const ReplugCase &c, std::ostream *os)
{
    *os << c.name;
}
// The devices by name: a_first, m_middle, tombrello_out, z_last.
const ReplugCase kReplugs[] = {{"FirstIdle", "a_first", false},   {"FirstRecording", "a_first", true},
                               {"MiddleIdle", "m_middle", false}, {"MiddleRecording", "m_middle", true},
                               {"LastIdle", "z_last", false},     {"LastRecording", "z_last", true}};

class ReplugTest : public TakeSafetyTest, public ::testing::WithParamInterface<ReplugCase> {};

// Unplugged and plugged back (a new server index, loaded last), the device
// is selected again, never the one standing at its old place, and a take
// holds only its audio.
TEST_P(ReplugTest, TheSameDeviceIsSelectedAgainAndRecordsOnlyItself)
{
    const ReplugCase &c = GetParam();
    std::map<std::string, int> modules;
    for (const char *name : {"a_first", "m_middle", "z_last"})
        modules[name] = daemon.AddNullSink(name, std::string("Deck ") + name);
    auto reader = daemon.KeepReading(c.sink);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QStringLiteral("Deck ") + QString::fromLatin1(c.sink)));
    const QString path = QStringLiteral("sink:") + QString::fromLatin1(c.sink);
    ASSERT_EQ(SelectedPath(), path);
    if (c.recording) {
        dlg->m_editOutput->setText(OutputPath(QStringLiteral("cut.wma")));
        dlg->OnRecord();
        Wait(800);
    }
    reader.reset();
    ASSERT_TRUE(daemon.UnloadModule(modules[c.sink]));
    ASSERT_TRUE(WaitFor([&] { return SawBox(QStringLiteral("The selected input device was removed!")); }, 5000));
    ASSERT_GE(daemon.AddNullSink(c.sink, std::string("Deck ") + c.sink), 0);
    ASSERT_TRUE(WaitFor([&] { return SawBox(QStringLiteral("The audio input device has been reattached!")); }, 5000));
    Wait(300);
    EXPECT_EQ(SelectedPath(), path);
    EXPECT_EQ(dlg->m_cboDevice->count(), 4);
    if (c.recording) {
        EXPECT_EQ(Probe(OutputPath(QStringLiteral("cut.wma"))).codec, QStringLiteral("wmav2"));
    }

    // Speech into a neighbour is not heard; speech into the device is.
    const std::string neighbour = std::string(c.sink) == "z_last" ? "a_first" : "z_last";
    auto again = daemon.KeepReading(c.sink);
    Take(OutputPath(QStringLiteral("neighbour.wma")), neighbour);
    EXPECT_LT(MeanVolume(OutputPath(QStringLiteral("neighbour.wma"))), -80.0) << "another device was recorded";
    Take(OutputPath(QStringLiteral("own.wma")), c.sink);
    EXPECT_GT(MeanVolume(OutputPath(QStringLiteral("own.wma"))), -60.0);
}

INSTANTIATE_TEST_SUITE_P(Places, ReplugTest, ::testing::ValuesIn(kReplugs),
                         [](const ::testing::TestParamInfo<ReplugCase> &p) { return std::string(p.param.name); });

TEST_F(TakeSafetyTest, ARestartAfterADeviceWasAddedAheadSelectsTheRememberedDevice)
{
    ASSERT_GE(daemon.AddNullSink("m_middle", "Middle Deck"), 0);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QStringLiteral("Middle Deck")));
    dlg->SendMessage(WM_CLOSE, 0, 0);
    dlg.reset();
    ASSERT_GE(daemon.AddNullSink("a_ahead", "Ahead Deck"), 0);
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->m_cboDevice->currentText(), QStringLiteral("Middle Deck"));
    EXPECT_EQ(SelectedPath(), QStringLiteral("sink:m_middle"));
    EXPECT_TRUE(dlg->m_pCaptureFilter);
}

TEST_F(TakeSafetyTest, WhileIdleTheListFollowsTheServerAndTheSelectionStays)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    const QString chosen = SelectedPath();
    const int module = daemon.AddNullSink("a_new", "New Deck");
    ASSERT_GE(module, 0);
    QElapsedTimer listed;
    listed.start();
    ASSERT_TRUE(WaitFor([&] { return dlg->m_cboDevice->findText(QStringLiteral("New Deck")) >= 0; }, 3000));
    EXPECT_LT(listed.elapsed(), 1000);
    EXPECT_EQ(SelectedPath(), chosen);
    ASSERT_TRUE(daemon.UnloadModule(module));
    ASSERT_TRUE(WaitFor([&] { return dlg->m_cboDevice->findText(QStringLiteral("New Deck")) < 0; }, 3000));
    EXPECT_EQ(SelectedPath(), chosen);
    EXPECT_TRUE(boxes.empty()) << "another device's coming and going is no news";
}

// Moved by hand to another source (pavucontrol, pactl): the take ends with
// its file and a plain message; the lists stay usable and the next take
// reads the chosen device again.
TEST_F(TakeSafetyTest, AMovedRecordingStreamEndsTheTakeAndTheDialogStaysUsable)
{
    ASSERT_GE(daemon.AddNullSink("other_out", "Other Output"), 0);
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    const QString out = OutputPath(QStringLiteral("moved.wma"));
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    std::thread speech([&] { daemon.Speak(daemon.SinkName(), "Recorded before the move."); });
    Wait(2000);
    speech.join();
    // Every recording stream (ours and the test's reader) goes to the other
    // device. pipewire-pulse now and then acknowledges a move and leaves the
    // stream where it was, so the move is repeated until the server shows it.
    auto streams = [&] {
        std::string outputs;
        daemon.Pactl({"list", "short", "source-outputs"}, &outputs);
        std::vector<std::pair<std::string, std::string>> found; // id, source
        std::istringstream lines(outputs);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string id, source;
            fields >> id >> source;
            found.emplace_back(id, source);
        }
        return found;
    };
    const auto before = streams();
    ASSERT_FALSE(before.empty());
    const std::string from = before.front().second;
    boxes.clear();
    auto movedAway = [&] {
        const auto now = streams();
        return std::none_of(now.begin(), now.end(), [&](const auto &s) { return s.second == from; });
    };
    for (int attempt = 0; attempt < 3 && !movedAway(); ++attempt) {
        for (const auto &[id, source] : streams())
            daemon.Pactl({"move-source-output", id, "other_out.monitor"});
        WaitFor(movedAway, 1000);
    }
    // wireplumber may put our stream straight back on the device it names;
    // whether the program saw it away for a moment or not at all, it must
    // not go on from another device.
    const bool moved = movedAway();
    if (!WaitFor([&] { return dlg->m_bRecording == 0; }, moved ? 5000 : 1500)) {
        ASSERT_FALSE(moved) << "the take went on from another device";
        EXPECT_TRUE(boxes.empty());
        GTEST_SKIP() << "the server kept the recording stream on its device; no move to test";
    }
    Wait(300);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Recording Stopped"));
    EXPECT_GT(MeanVolume(out), -60.0);
    EXPECT_TRUE(dlg->m_cboDevice->isEnabled());
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
    EXPECT_TRUE(dlg->m_pCaptureFilter) << "the device stays chosen";
    reader = daemon.KeepReading(daemon.SinkName());
    Take(OutputPath(QStringLiteral("after.wma")), daemon.SinkName());
    EXPECT_GT(MeanVolume(OutputPath(QStringLiteral("after.wma"))), -60.0);
    EXPECT_EQ(boxes.size(), 1u);
}

// Stop on a source that has not delivered yet (an idle sink's first buffer
// comes a second or two late) gives the dialog back at once; the files are
// finished behind it, and a Record right after waits for that, not races it.
TEST_F(TakeSafetyTest, StopGivesTheDialogBackAtOnceAndTheFilesAreFinishedBehindIt)
{
    ASSERT_GE(daemon.AddNullSink("cold_out", "Cold Output"), 0);
    Wait(2500); // the new sink falls idle
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QStringLiteral("Cold Output")));
    const QString first = OutputPath(QStringLiteral("first.wma"));
    dlg->m_editOutput->setText(first);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    QElapsedTimer stop;
    stop.start();
    dlg->OnStop();
    const qint64 back = stop.elapsed();
    std::cout << "Stop gave the dialog back after " << back << " ms\n";
    EXPECT_LT(back, 1000) << "Stop waited for the idle source";
    EXPECT_EQ(dlg->m_stcStatus->text(), QStringLiteral("Status : Ready"));

    // At once the next take, on the same file: the first goes whole to the Trash.
    // The idle sink's monitor gives its first audio only after 1.2-2 s, so the
    // take runs long enough to hold some whatever that start costs.
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    Wait(3500);
    ASSERT_TRUE(StopAndFinish());
    const QString trashed = dir.filePath(QStringLiteral("data/Trash/files/first.wma"));
    EXPECT_EQ(Probe(trashed).codec, QStringLiteral("wmav2")) << "the first take was not finished";
    EXPECT_EQ(Probe(first).codec, QStringLiteral("wmav2"));
    EXPECT_GT(DecodedSeconds(first), 0.5);
}

} // namespace
