// The disk filling up while recording: the user is told, what fit is a
// playable file, the program goes on (and records again elsewhere).
#include "support/FaultHelpers.h"
#include "support/MediaProbe.h"
#include "support/RecorderFixture.h"

#include <QLabel>
#include <QLineEdit>

#include <cstdlib>
#include <thread>

namespace {

struct DiskCase {
    const char *name;
    qint64 bytes;
    bool outputOnDisk; // the .wma there (else the temporary WAV)
};
void PrintTo(const DiskCase &c, std::ostream *os)
{
    *os << c.name;
}

// WMA at 128 kbit/s fills 96 KiB in about 6 s; the 44.1 kHz stereo WAV fills
// 512 KiB in about 3 s (16-bit PCM).
const DiskCase kDisks[] = {{"WmaOutput", 96 * 1024, true}, {"TemporaryWav", 512 * 1024, false}};

class FaultDiskTest : public RecorderFixture, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(FaultDiskTest, FullDiskStopsWithAMessageAndKeepsWhatFit)
{
    const DiskCase &c = GetParam();
    SmallDisk disk(c.bytes);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs in this sandbox: " << disk.Error();
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!c.outputOnDisk)
        qputenv("XDG_CACHE_HOME", disk.Path().toLocal8Bit()); // where the temporary WAV goes
    const bool opened = Open();
    qputenv("XDG_CACHE_HOME", cache);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    if (!c.outputOnDisk) {
        ASSERT_TRUE(dlg->m_szTempWavFile.startsWith(disk.Path())) << dlg->m_szTempWavFile.toStdString();
    }
    const QString out =
        c.outputOnDisk ? disk.Path() + QStringLiteral("/take.wma") : OutputPath(QStringLiteral("take.wma"));
    dlg->m_editOutput->setText(out);
    boxes.clear(); // start-up notices are not about the disk
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    std::thread speech([&] { daemon.Speak(daemon.SinkName(), "The disk is filling up while this is said."); });
    const bool told = WaitFor([&] { return !boxes.empty(); }, 15000);
    speech.join();
    ASSERT_TRUE(told) << "no message while the disk filled up; recording flag " << dlg->m_bRecording;
    // One box, naming the folder that filled up and where the take is.
    Wait(300);
    ASSERT_EQ(boxes.size(), 1u);
    const QString folder = c.outputOnDisk
                               ? QString(QStringLiteral("the output folder ") + disk.Path())
                               : QStringLiteral("the temporary folder ") + disk.Path() + QStringLiteral("/tombrello");
    EXPECT_TRUE(boxes[0].text.contains(folder)) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("What was recorded until then is in ") + out))
        << boxes[0].text.toStdString();
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_EQ(dlg->m_stcStatus->text(), QStringLiteral("Status : Ready"));
    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok) << "what fit is not a playable file: " << out.toStdString();
    EXPECT_GT(DecodedSeconds(out), 1.0);

    if (c.outputOnDisk) { // the temporary WAV would stay on the full disk
        const QString next = OutputPath(QStringLiteral("next.wma"));
        boxes.clear();
        dlg->m_editOutput->setText(next);
        dlg->OnRecord();
        Wait(1000);
        ASSERT_TRUE(StopAndFinish());
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(Probe(next).codec, QStringLiteral("wmav2"));
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FaultDiskTest, ::testing::ValuesIn(kDisks),
                         [](const ::testing::TestParamInfo<DiskCase> &p) { return std::string(p.param.name); });

} // namespace
