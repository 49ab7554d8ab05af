// Graph events: draining the queue, the device leaving and coming back.
#include "support/DialogFixture.h"

#include "app/CaptureApp.h"
#include "app/Settings.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

using EventsTest = DialogFixture;

TEST_F(EventsTest, OneNotificationTakesEveryQueuedEventInOrder)
{
    ASSERT_TRUE(Open());
    fake::Calls().clear();
    fake::FakeGraph *graph = Graph();
    graph->QueueEvent(EC_COMPLETE, 0, 0);
    graph->QueueEvent(EC_USERABORT, 0, 0);
    graph->QueueEvent(EC_COMPLETE, 0, 7);
    // Only the first of the three posted notifications finds anything. A
    // finished take sends the dialog back to listening to its line.
    dlg->SendMessage(WM_GRAPHNOTIFY, 0, 0);
    const std::vector<std::string> expected = {"GetEvent 1 0",      "FreeEventParams 1", "PrepareCapture",
                                               "GetEvent 2 0",      "FreeEventParams 2", "GetEvent 1 7",
                                               "FreeEventParams 1", "PrepareCapture"};
    EXPECT_EQ(fake::Calls(), expected);
    Pump(); // the posted ones find an empty queue and do nothing
    EXPECT_EQ(fake::Calls(), expected);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dlg->m_cboDevice->count(), 2) << "EC_COMPLETE leaves the device list alone";
}

TEST_F(EventsTest, ANotificationWithAnotherInstanceReachesOnlyTheBase)
{
    ASSERT_TRUE(Open());
    Graph()->QueueEvent(EC_DEVICE_LOST, 0, 0);
    fake::Calls().clear();
    dlg->SendMessage(WM_GRAPHNOTIFY, 0, 1);
    EXPECT_TRUE(fake::Calls().empty());
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
}

TEST_F(EventsTest, RemovalWhileRecordingStopsTearsDownAndWarns)
{
    ASSERT_TRUE(Open());
    dlg->OnRecord();
    fake::FakeGraph *old = Graph();
    const int oldSerial = old->serial;
    config.devices.erase(config.devices.begin()); // the bound device left the server
    old->QueueEvent(EC_DEVICE_LOST, 0, 0);
    old->QueueEvent(EC_DEVICE_LOST, 0, 1); // dropped with the released graph
    Pump();
    EXPECT_EQ(dlg->m_stcStatus->text(), QStringLiteral("Status : Ready"));
    EXPECT_EQ(dlg->m_bRecording, 0);
    // The devices still there can be chosen at once; none is chosen for the user.
    ASSERT_EQ(dlg->m_cboDevice->count(), 1);
    EXPECT_EQ(dlg->m_cboDevice->itemText(0), QStringLiteral("Null Output"));
    EXPECT_EQ(dlg->m_cboDevice->currentIndex(), -1);
    EXPECT_EQ(dlg->m_cboInput->count(), 0);
    EXPECT_FALSE(dlg->m_pCaptureFilter);
    EXPECT_EQ(fake::CountCalls("StopWhenReady"), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("The selected input device was removed!"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("DirectShow Audio Capture Sample"));
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(beeps, std::vector<UINT>{MB_OK});
    // A device-less graph stays registered to hear of the return.
    ASSERT_EQ(fake::LiveGraphs().size(), 1u);
    EXPECT_GT(Graph()->serial, oldSerial);
    EXPECT_TRUE(Graph()->FilterNames().empty());
}

TEST_F(EventsTest, ReattachmentRebuildsTheListsWithTheRememberedDevice)
{
    ASSERT_TRUE(Open());
    dlg->m_cboDevice->setCurrentIndex(1);
    dlg->OnSelchangeDevice();
    Graph()->QueueEvent(EC_DEVICE_LOST, 0, 0);
    Pump();
    boxes.clear();
    beeps.clear();
    Graph()->QueueEvent(EC_DEVICE_LOST, 0, 1);
    Pump();
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
    EXPECT_EQ(dlg->m_cboDevice->currentIndex(), 1);
    EXPECT_TRUE(dlg->m_pCaptureFilter);
    EXPECT_EQ(Graph()->FilterNames(), std::vector<std::string>{"Audio Capture"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("The audio input device has been reattached!"));
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(beeps, std::vector<UINT>{MB_OK});
    dlg->OnRecord();
    EXPECT_EQ(dlg->m_bRecording, 1) << "a new recording works";
}

TEST_F(EventsTest, ReattachmentWithAFailingGraphStillTellsTheUserAndSkipsTheListing)
{
    ASSERT_TRUE(Open());
    fake::FakeGraph *graph = Graph();
    config.graphFails = true;
    graph->QueueEvent(EC_DEVICE_LOST, 0, 1);
    Pump();
    EXPECT_EQ(dlg->m_cboDevice->count(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("The audio input device has been reattached!"));
    EXPECT_FALSE(dlg->m_pME);
    dlg->SendMessage(WM_GRAPHNOTIFY, 0, 0); // nothing to drain
    config.graphFails = false;
}

TEST_F(EventsTest, AnEventArrivingWhileTheWarningIsOpenIsHandledInsideIt)
{
    ASSERT_TRUE(Open());
    int nested = 0;
    SetMessageBoxHandler([&](const MessageBoxCall &call) {
        boxes.push_back(call);
        if (call.text.contains(QStringLiteral("removed")) && nested++ == 0) {
            Graph()->QueueEvent(EC_DEVICE_LOST, 0, 1);
            Pump(); // the box's own loop dispatches the notification
        }
        return IDOK;
    });
    Graph()->QueueEvent(EC_DEVICE_LOST, 0, 0);
    Pump();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, QStringLiteral("The audio input device has been reattached!"));
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
}

fake::Config DevicesWithPaths(std::vector<std::string> names)
{
    fake::Config c;
    for (const std::string &name : names)
        c.devices.push_back({name, {{"Line of " + name}}, false, false, false, true, false, "sink:" + name});
    return c;
}

// The remembered device is found by its identity wherever it stands now;
// without one stored the index decides; a stored identity that is not there
// selects nothing rather than another device.
TEST_F(EventsTest, StartUpSelectsTheRememberedDeviceByItsIdentity)
{
    struct Case {
        const char *storedPath;
        int storedIndex;
        int selected;
        const char *storedAtClose;
    };
    for (const Case &c :
         {Case{"sink:two", 0, 2, "sink:two"}, Case{"", 1, 1, "sink:one"}, Case{"sink:gone", 1, -1, "sink:gone"}}) {
        SCOPED_TRACE(c.storedPath);
        config = DevicesWithPaths({"new", "one", "two"});
        theApp.WriteProfileInt(kSectionOption, kEntrySoundCaptureIndex, c.storedIndex);
        theApp.WriteProfileString(kSectionOption, kEntrySoundCaptureDevice, QString::fromLatin1(c.storedPath));
        ASSERT_TRUE(Open());
        EXPECT_EQ(dlg->m_cboDevice->currentIndex(), c.selected);
        EXPECT_EQ(bool(dlg->m_pCaptureFilter), c.selected >= 0);
        CloseWithExit();
        EXPECT_EQ(theApp.GetProfileString(kSectionOption, kEntrySoundCaptureDevice, QStringLiteral("?")),
                  QString::fromLatin1(c.storedAtClose))
            << "a missing device is kept for its return";
        Destroy();
    }
}

// While idle the list follows the server: a device added ahead of the bound
// one neither moves the selection nor rebinds; a removed other device goes.
TEST_F(EventsTest, TheDeviceListFollowsTheServerAndKeepsTheBoundDevice)
{
    config = DevicesWithPaths({"one", "two"});
    ASSERT_TRUE(Open());
    dlg->m_cboDevice->setCurrentIndex(1);
    dlg->OnSelchangeDevice();
    const int graphSerial = Graph()->serial;
    hintShown = 0;
    config = DevicesWithPaths({"aaa", "one", "two"});
    Graph()->QueueEvent(EC_DEVICES_CHANGED, 0, 0);
    Pump();
    ASSERT_EQ(dlg->m_cboDevice->count(), 3);
    EXPECT_EQ(dlg->m_cboDevice->currentText(), QStringLiteral("two"));
    EXPECT_EQ(g_nSoundCaptureIndex, 2);
    EXPECT_EQ(Graph()->serial, graphSerial) << "the bound device is not bound again";
    EXPECT_EQ(hintShown, 0);
    config = DevicesWithPaths({"aaa", "two"});
    Graph()->QueueEvent(EC_DEVICES_CHANGED, 0, 0);
    Pump();
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
    EXPECT_EQ(dlg->m_cboDevice->currentText(), QStringLiteral("two"));
    EXPECT_TRUE(boxes.empty());
}

// A stream moved away by another program ends the take with its file and a
// plain message; the device stays bound and every control usable.
TEST_F(EventsTest, AMovedStreamEndsTheTakeAndLeavesTheDialogUsable)
{
    ASSERT_TRUE(Open());
    fake::Calls().clear();
    Graph()->QueueEvent(EC_STREAM_MOVED, 0, 0);
    Pump();
    EXPECT_TRUE(boxes.empty()) << "no take, nothing to say";
    // The stream listened to between takes opens again on the chosen line:
    // the next take must not begin from where it was moved.
    const std::vector<std::string> &calls = fake::Calls();
    auto at = [&](const char *call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("Stop"), at("PrepareCapture"));
    EXPECT_LT(at("PrepareCapture"), std::ptrdiff_t(calls.size()));
    EXPECT_EQ(Graph()->state, "listening");
    dlg->OnRecord();
    Graph()->QueueEvent(EC_STREAM_MOVED, 0, 0);
    Pump();
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_TRUE(fake::Called("StopWhenReady"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Recording Stopped"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The recording stopped: another program moved it")));
    EXPECT_TRUE(dlg->m_pCaptureFilter);
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
    EXPECT_TRUE(dlg->m_cboDevice->isEnabled());
    EXPECT_TRUE(dlg->m_cboInput->isEnabled());
    EXPECT_TRUE(dlg->m_btnRecord->isEnabled());
}

} // namespace
