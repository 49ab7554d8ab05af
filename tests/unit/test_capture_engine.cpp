// The capture graph, the device list and the recording chain on fake media.
#include "support/DialogFixture.h"

#include "app/Settings.h"
#include "capture/CaptureEngine.h"

#include <QComboBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>

namespace {

using EngineTest = DialogFixture;

// Each release runs twice in a row, so each must cope with what it already freed; no fake object
// may remain afterwards.
TEST_F(EngineTest, EveryReleaseCanRunTwice)
{
    ASSERT_TRUE(Open());
    dlg->BuildRecordingChain();
    for (int round = 0; round < 2; ++round) {
        dlg->RemoveRecordingChain();
        dlg->TearDownCapture();
        dlg->ReleaseGraph();
        ReleaseDeviceList(dlg->m_cboDevice);
    }
    EXPECT_EQ(fake::LiveObjects(), 0);
    EXPECT_FALSE(dlg->m_pGB || dlg->m_pMC || dlg->m_pME || dlg->m_pBuilder || dlg->m_pCaptureFilter ||
                 dlg->m_pEncoder || dlg->m_pFileWriter);
    EXPECT_EQ(dlg->m_cboDevice->count(), 0);
}

TEST_F(EngineTest, TheChainJoinsEncoderAndWriterAndAimsTheWriterAtTheTemporaryFile)
{
    ASSERT_TRUE(Open());
    // Clears the open's calls so that only the chain's own calls are compared.
    fake::Calls().clear();
    ASSERT_EQ(dlg->BuildRecordingChain(), S_OK);
    // Both filters are created, then added, and only then is the writer set to mode 1 and aimed at
    // the temporary WAV before Render.
    const std::vector<std::string> expected = {"Create WAV Dest",
                                               "Create File Writer",
                                               "AddFilter WAV Dest",
                                               "AddFilter File Writer",
                                               "SetMode 1",
                                               "SetFileName " + dlg->m_szTempWavFile.toStdString(),
                                               "Render"};
    EXPECT_EQ(fake::Calls(), expected);
    EXPECT_EQ(Graph()->FilterNames(), (std::vector<std::string>{"Audio Capture", "WAV Dest", "File Writer"}));
    dlg->RemoveRecordingChain();
    EXPECT_EQ(Graph()->FilterNames(), std::vector<std::string>{"Audio Capture"});
}

TEST_F(EngineTest, ACaptureFilterWithoutOutputPinFailsAfterBothFiltersWereAdded)
{
    // A capture filter built without an output pin, so Render has nothing to start from.
    config.devices = {{"No Output", {{"Line In"}}, false, false, false, /*outputPin=*/false}};
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->BuildRecordingChain(), E_FAIL);
    EXPECT_EQ(Graph()->FilterNames(), (std::vector<std::string>{"Audio Capture", "WAV Dest", "File Writer"}));
    EXPECT_FALSE(fake::Called("Render"));
    // A second build first clears away what the failed one left.
    EXPECT_EQ(dlg->BuildRecordingChain(), E_FAIL);
    EXPECT_EQ(Graph()->FilterNames(), (std::vector<std::string>{"Audio Capture", "WAV Dest", "File Writer"}));
}

TEST_F(EngineTest, WithoutAGraphTheBuildFailsBeforeCreatingAnything)
{
    ASSERT_TRUE(Open());
    // Removes the graph, so the build has nothing to add filters to.
    dlg->TearDownCapture();
    fake::Calls().clear();
    EXPECT_TRUE(FAILED(dlg->BuildRecordingChain()));
    EXPECT_TRUE(fake::Calls().empty());
}

// The two trace lines appear only when the graph lacks an interface.
struct TraceCase {
    // Each case names the graph interface left missing and the source text its trace should quote.
    const char *name;
    bool noControl, noEvent;
    const char *trace; // expected substring, or null for no trace
};
void PrintTo(const TraceCase &c, std::ostream *os)
{
    *os << c.name;
}

class TraceTest : public DialogFixture, public ::testing::WithParamInterface<TraceCase> {};

// Global because the Qt message handler is a plain function and cannot capture.
std::vector<QString> g_traces;
void CollectTraces(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtDebugMsg)
        g_traces.push_back(msg);
}

TEST_P(TraceTest, TracesOnlyAMissingInterface)
{
    config.graph.noMediaControl = GetParam().noControl;
    config.graph.noMediaEvent = GetParam().noEvent;
    g_traces.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectTraces);
    const bool opened = Open() != nullptr;
    // The previous handler is restored before any assertion runs.
    qInstallMessageHandler(previous);
    std::vector<QString> graphTraces;
    for (const QString &t : g_traces)
        if (t.startsWith(QStringLiteral("FAILED(")))
            graphTraces.push_back(t);
    if (GetParam().trace) {
        EXPECT_FALSE(opened) << "start-up ends when the graph cannot be made";
        ASSERT_EQ(graphTraces.size(), 1u);
        EXPECT_TRUE(graphTraces[0].contains(QString::fromLatin1(GetParam().trace))) << graphTraces[0].toStdString();
        // 0x80004002 is E_NOINTERFACE.
        EXPECT_TRUE(graphTraces[0].startsWith(QStringLiteral("FAILED(0x80004002)")));
    } else {
        EXPECT_TRUE(opened);
        EXPECT_TRUE(graphTraces.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, TraceTest,
                         ::testing::Values(TraceCase{"complete", false, false, nullptr},
                                           TraceCase{"no_control", true, false, "IID_IMediaControl, (void **)&m_pMC"},
                                           TraceCase{"no_events", false, true, "IID_IMediaEventEx, (void **)&m_pME"}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(EngineTest, GetNthPinCountsOnlyPinsOfTheWantedDirection)
{
    ASSERT_TRUE(Open());
    IBaseFilter *filter = dlg->m_pCaptureFilter.get();
    struct Case {
        PIN_DIRECTION dir;
        int index;
        HRESULT hr;
        const char *name;
    };
    // Pin 2 finds "Stereo Mix" and pin 3 fails, so inputs and outputs are counted apart; only one
    // output exists.
    for (const Case &c :
         {Case{PINDIR_INPUT, 0, S_OK, "Microphone"}, Case{PINDIR_INPUT, 2, S_OK, "Stereo Mix"},
          Case{PINDIR_INPUT, 3, E_FAIL, nullptr}, Case{PINDIR_OUTPUT, 0, S_OK, "Capture Built-in Audio out"},
          Case{PINDIR_OUTPUT, 1, E_FAIL, nullptr}}) {
        // A non-null sentinel shows that a failing lookup writes nullptr.
        IPin *pin = reinterpret_cast<IPin *>(1);
        EXPECT_EQ(GetNthPin(filter, c.dir, c.index, &pin), c.hr) << c.index;
        if (c.name) {
            ASSERT_NE(pin, nullptr);
            PIN_INFO info;
            pin->QueryPinInfo(&info);
            EXPECT_EQ(info.achName, c.name);
            // QueryPinInfo hands back a reference to the owning filter, which is released here.
            info.pFilter->Release();
            pin->Release();
        } else {
            EXPECT_EQ(pin, nullptr);
        }
    }
    IPin *pin = nullptr;
    EXPECT_EQ(GetNthPin(nullptr, PINDIR_INPUT, 0, &pin), E_POINTER);
}

TEST_F(EngineTest, WithoutTheEncoderRecordShowsTheErrorOnceAndChangesNothing)
{
    config.encoderMissing = true;
    ASSERT_TRUE(Open());
    // Record fails with its error box and leaves the dialog ready, not recording, and listening.
    dlg->OnRecord();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("The program does not detect its file writer. Please install the program again!"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(dlg->m_stcStatus->text(), QStringLiteral("Status : Ready"));
    EXPECT_TRUE(dlg->m_btnRecord->isEnabled());
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_EQ(Graph()->state, "listening") << "back to listening to the line once the box is answered";
    EXPECT_FALSE(fake::Called("Run"));
    dlg->OnRecord();
    EXPECT_EQ(boxes.size(), 2u) << "once per press";
}

// ---- device list ----

TEST_F(EngineTest, AFailingLastDeviceFailsTheListingAndStartUp)
{
    // A failing name on the last device makes the listing fail, and start-up then fails with no
    // box.
    config.devices.push_back({"Broken", {{"x"}}, /*bagFails=*/false, /*nameFails=*/true});
    EXPECT_EQ(Open(), nullptr);
    EXPECT_TRUE(boxes.empty()) << "the program ends silently";
}

TEST_F(EngineTest, AFailingDeviceBeforeTheLastIsLeftOut)
{
    // A failing property bag on the first device drops only that entry; the two others remain.
    config.devices.insert(config.devices.begin(), {"Broken", {{"x"}}, /*bagFails=*/true});
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
    EXPECT_EQ(dlg->m_cboDevice->itemText(0), QStringLiteral("Built-in Audio"));
}

TEST_F(EngineTest, ARememberedDeviceBeyondTheListBindsNothingAndBecomesMinusOne)
{
    // Index 9 lies beyond the three listed devices.
    StoreInt(kEntrySoundCaptureIndex, 9);
    ASSERT_TRUE(Open());
    EXPECT_EQ(g_nSoundCaptureIndex, -1);
    EXPECT_FALSE(dlg->m_pCaptureFilter);
    EXPECT_EQ(dlg->m_cboInput->count(), 0);
    // Choosing by hand binds and repairs the index.
    dlg->m_cboDevice->setCurrentIndex(1);
    dlg->OnSelchangeDevice();
    EXPECT_EQ(g_nSoundCaptureIndex, 1);
    EXPECT_TRUE(dlg->m_pCaptureFilter);
    CloseWithExit();
    // The repaired index is what gets stored on exit.
    EXPECT_EQ(ProfileInt(kEntrySoundCaptureIndex, 0), 1);
}

TEST_F(EngineTest, AnIndexBeyondTheListIsStoredAsMinusOne)
{
    StoreInt(kEntrySoundCaptureIndex, 9);
    ASSERT_TRUE(Open());
    CloseWithExit();
    EXPECT_EQ(ProfileInt(kEntrySoundCaptureIndex, 0), -1);
}

TEST_F(EngineTest, TwoDevicesWithTheSameNameBindTheirOwnDevices)
{
    // Selection follows the list position, not the name, so each entry binds its own pins.
    config.devices = {{"USB Audio", {{"Left"}}}, {"USB Audio", {{"Right"}}}};
    ASSERT_TRUE(Open());
    ASSERT_EQ(dlg->m_cboDevice->count(), 2);
    EXPECT_EQ(dlg->m_cboInput->itemText(0), QStringLiteral("Left"));
    dlg->m_cboDevice->setCurrentIndex(1);
    dlg->OnSelchangeDevice();
    EXPECT_EQ(dlg->m_cboInput->itemText(0), QStringLiteral("Right"));
}

TEST_F(EngineTest, ChangingDeviceRebuildsTheGraph)
{
    ASSERT_TRUE(Open());
    // A rebuilt graph carries a higher serial than the one it replaces.
    const int oldGraph = Graph()->serial;
    dlg->m_cboDevice->setCurrentIndex(1);
    dlg->OnSelchangeDevice();
    EXPECT_EQ(fake::LiveGraphs().size(), 1u) << "the old graph is released";
    EXPECT_GT(Graph()->serial, oldGraph);
    EXPECT_EQ(static_cast<IMediaControl *>(Graph()), dlg->m_pMC.get());
    EXPECT_EQ(Graph()->FilterNames(), std::vector<std::string>{"Audio Capture"});
    EXPECT_EQ(Graph()->NotifyWindow(), dlg.get());
    EXPECT_EQ(dlg->m_cboInput->count(), 1);
    // Changing device offers the guidance once.
    EXPECT_EQ(hintShown, 1) << "a change of device offers the guidance";
}

TEST_F(EngineTest, AnEmptyCategoryListsNoEntries)
{
    QComboBox list;
    // A null category returns S_FALSE and adds one placeholder entry with no moniker.
    EXPECT_EQ(AddDevicesToList(nullptr, &list), S_FALSE);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.itemText(0), QStringLiteral("<< No entries >>"));
    EXPECT_EQ(DeviceMonikerAt(&list, 0), nullptr);
    ReleaseDeviceList(&list);
}

} // namespace
