/*
 * Each dialog test runs in isolation: settings, runtime, cache and data folders all live in a
 * temporary directory, the app profile and capture globals are reset, and the fake media layer is
 * installed from `config`. Message boxes, beeps and the input hint dialog are recorded or answered
 * in code instead of being shown. TearDown destroys the dialog before it counts live fake objects,
 * so that count covers everything the dialog held. The other helpers open and close the dialog,
 * read and write profile values in the option section, and find the newest fake graph.
 */
#include "support/DialogFixture.h"

#include "app/CaptureApp.h"
#include "app/Settings.h"
#include "platform/OsVersion.h"
#include "ui/InputHintDlg.h"

#include <QCoreApplication>
#include <QSettings>

void DialogFixture::SetUp()
{
    ASSERT_TRUE(settingsDir.isValid());
    // QSettings user-scope files are redirected here, so profile reads and writes never touch the
    // real user settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    qputenv("XDG_RUNTIME_DIR", settingsDir.path().toLocal8Bit());
    // The temporary recording and the Trash: private to the test as well.
    qputenv("XDG_CACHE_HOME", settingsDir.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", settingsDir.filePath(QStringLiteral("data")).toLocal8Bit());
    theApp.m_pszAppName = QStringLiteral("tombrello-test");
    theApp.SetRegistryKey(QStringLiteral("ZORBANE"));
    theApp.InitSkin();
    // These globals outlive a single test in the same process, so a device chosen by one test
    // would otherwise carry into the next.
    g_nSoundCaptureIndex = g_nCapturePinIndex = g_nSearchFlag = 0;
    g_strSoundCaptureDevice.clear();
    // No music-folder lookup: the dialog's own tests do not depend on the user's folders.
    SetOsMajorVersionForTesting(5);
    // A test that filled `config.devices` before SetUp keeps its own devices; an empty list gets
    // the two-device default.
    if (config.devices.empty())
        config = TwoDeviceConfig();
    fake::Install(&config);
    // Each box is recorded in `boxes` and answered with IDOK, so code that branches on the answer
    // always takes the OK path.
    SetMessageBoxHandler([this](const MessageBoxCall &call) {
        boxes.push_back(call);
        return IDOK;
    });
    SetBeepHandler([this](UINT type) { beeps.push_back(type); });
    // Only the input hint dialog is answered, with `hintAnswer`, and counted; any other modal
    // dialog returns from the handler untouched.
    CDialog::SetModalHandler([this](CDialog &d) {
        if (dynamic_cast<CInputHintDlg *>(&d)) {
            ++hintShown;
            d.SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(hintAnswer), 0), 0);
        }
    });
}

void DialogFixture::TearDown()
{
    // The dialog goes first, so the live-object check below runs after it has released its graph,
    // monikers and pins.
    Destroy();
    EXPECT_EQ(fake::LiveObjects(), 0) << "every graph object, moniker and pin is released with the dialog";
    CDialog::SetModalHandler(nullptr);
    SetMessageBoxHandler(nullptr);
    SetBeepHandler(nullptr);
    fake::Uninstall();
}

CCaptureDlg *DialogFixture::Open()
{
    dlg = std::make_unique<CCaptureDlg>();
    // On a failed Create the caller gets null, but `dlg` still holds the object, which TearDown
    // destroys.
    if (!dlg->Create())
        return nullptr;
    return dlg.get();
}

void DialogFixture::CloseWithExit()
{
    dlg->OnExit();
    Pump();
}

void DialogFixture::CloseWithEsc()
{
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(2, 0), 0);
}

void DialogFixture::Destroy()
{
    if (!dlg)
        return;
    // EndDialog is called only on a dialog still showing; one already closed is just deleted.
    if (dlg->isVisible())
        dlg->EndDialog(IDCANCEL);
    dlg.reset();
    Pump();
}

void DialogFixture::Pump()
{
    // Several passes give events posted while earlier ones are handled a chance to run as well.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int DialogFixture::ProfileInt(const QString &entry, int fallback) const
{
    return theApp.GetProfileInt(kSectionOption, entry, fallback);
}

QString DialogFixture::ProfileString(const QString &entry, const QString &fallback) const
{
    return theApp.GetProfileString(kSectionOption, entry, fallback);
}

void DialogFixture::StoreInt(const QString &entry, int value) const
{
    theApp.WriteProfileInt(kSectionOption, entry, value);
}

void DialogFixture::StoreString(const QString &entry, const QString &value) const
{
    theApp.WriteProfileString(kSectionOption, entry, value);
}

fake::FakeGraph *DialogFixture::Graph() const
{
    const auto graphs = fake::LiveGraphs();
    // LiveGraphs lists graphs in creation order, so the last one is the most recently created;
    // with no graph alive the result is null.
    return graphs.empty() ? nullptr : graphs.back();
}

fake::Config TwoDeviceConfig()
{
    fake::Config c;
    c.devices = {
        {"Built-in Audio", {{"Microphone"}, {"Line In"}, {"Stereo Mix"}}},
        {"Null Output", {{"Monitor of Null Output"}}},
    };
    return c;
}
