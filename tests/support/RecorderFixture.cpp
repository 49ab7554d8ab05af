/*
 * Sets up a real capture dialog for each test in a private world: a temporary directory holds the
 * settings, cache and data homes, a private sound server is started, and the global device choices
 * are reset. Message boxes and beeps are recorded rather than shown, and every modal dialog is
 * answered at once. Tests call Open, then drive the dialog; the Wait and WaitFor loops keep Qt
 * events flowing while the graph works. TearDown closes the dialog before removing the handlers,
 * so that late boxes are still caught.
 */
#include "support/RecorderFixture.h"

#include "app/CaptureApp.h"
#include "app/Settings.h"
#include "platform/OsVersion.h"
#include "platform/media/Interfaces.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

void RecorderFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    std::string error;
    // The directory is checked and the server started before anything points into the directory or
    // talks to the server; either failure ends the test here.
    ASSERT_TRUE(daemon.Start(&error)) << error;
    // Profile writes below land in the temporary directory, not the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
    // The temporary recording and the Trash: private to the test.
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    theApp.m_pszAppName = QStringLiteral("tombrello-test");
    theApp.InitSkin();
    // These globals outlive a single test, so a device chosen in one test would otherwise carry
    // over into the next.
    g_nSoundCaptureIndex = g_nCapturePinIndex = g_nSearchFlag = 0;
    g_strSoundCaptureDevice.clear();
    theApp.WriteProfileInt(kSectionOption, kEntryOnlyOnce, 1); // no guidance dialog in the way
    // No music-folder lookup: this machine's user may have no music folder.
    SetOsMajorVersionForTesting(5);
    RegisterMediaClasses();
    // Every box is logged for SawBox and answered with IDOK, so no test blocks on a box.
    SetMessageBoxHandler([this](const MessageBoxCall &call) {
        boxes.push_back(call);
        return IDOK;
    });
    SetBeepHandler([this](UINT type) { beeps.push_back(type); });
    // Each modal dialog gets command id 1 (IDOK in Win32) at once, so it closes as though
    // accepted.
    CDialog::SetModalHandler([](CDialog &d) { d.SendMessage(WM_COMMAND, MAKEWPARAM(1, 0), 0); });
}

void RecorderFixture::TearDown()
{
    // The dialog is closed while the box and modal handlers are still in place, so whatever
    // closing shows is still caught.
    if (dlg && dlg->isVisible())
        dlg->SendMessage(WM_CLOSE, 0, 0);
    dlg.reset();
    // Lets queued events from the close and destruction run before the handlers go.
    Wait(50);
    CDialog::SetModalHandler(nullptr);
    SetMessageBoxHandler(nullptr);
    SetBeepHandler(nullptr);
}

CCaptureDlg *RecorderFixture::Open()
{
    dlg = std::make_unique<CCaptureDlg>();
    // On a failed Create the dialog object stays in dlg, and TearDown still destroys it.
    return dlg->Create() ? dlg.get() : nullptr;
}

bool RecorderFixture::StopAndFinish(CCaptureDlg &d)
{
    d.OnStop();
    // The dialog holds its output claim until the take's files are written, so its release marks
    // the end.
    return WaitFor([&d] { return !d.m_outputClaim.Held(); }, 8000);
}

bool RecorderFixture::ChooseDevice(const QString &name)
{
    const int index = dlg->m_cboDevice->findText(name);
    if (index < 0)
        return false;
    dlg->m_cboDevice->setCurrentIndex(index);
    dlg->OnSelchangeDevice();
    // Whether choosing the entry actually bound a capture filter.
    return bool(dlg->m_pCaptureFilter);
}

void RecorderFixture::Wait(int ms)
{
    QElapsedTimer t;
    t.start();
    // Events are pumped in slices of at most 10 ms with 5 ms sleeps, so this runs at least `ms`
    // and may run a little longer.
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

bool RecorderFixture::WaitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // `done` is checked before the clock, so a condition that already holds returns true even
        // when `ms` is zero.
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QString RecorderFixture::OutputPath(const QString &name) const
{
    return dir.filePath(name);
}

bool RecorderFixture::SawBox(const QString &text) const
{
    // Only a box whose text matches exactly counts.
    for (const MessageBoxCall &b : boxes)
        if (b.text == text)
            return true;
    return false;
}
