// Graph events: the graph posts WM_GRAPHNOTIFY for each event it queues and
// the dialog drains the queue. The capture device leaving and coming back
// are the events that matter; an error of a running recording ends it.
#include "app/Settings.h"
#include "platform/MessageBox.h"
#include "ui/CaptureDlg.h"

#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace {
const QString kEventTitle = QStringLiteral("DirectShow Audio Capture Sample");
} // namespace

LRESULT CCaptureDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_GRAPHNOTIFY && lParam == 0)
        OnGraphNotify();
    return CDialog::WindowProc(message, wParam, lParam);
}

HRESULT CCaptureDlg::OnGraphNotify()
{
    if (!m_pME)
        return S_OK;
    long code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    HRESULT hr = m_pME->GetEvent(&code, &param1, &param2, 0);
    while (SUCCEEDED(hr)) {
        m_pME->FreeEventParams(code, param1, param2);
        if (code == EC_DEVICE_LOST) {
            if (param2 == 0)
                OnDeviceRemoved();
            else
                OnDeviceReattached();
        } else if (code == EC_ERRORABORT) {
            OnGraphError(param1, param2);
        } else if (code == EC_DEVICES_CHANGED) {
            RefreshDeviceList();
        } else if (code == EC_STREAM_MOVED) {
            OnStreamMoved();
        } else if (code == EC_COMPLETE && !m_bRecording) {
            OnTakeFinished();
        }
        if (!m_pME)
            return S_OK;
        hr = m_pME->GetEvent(&code, &param1, &param2, 0);
    }
    return S_OK;
}

void CCaptureDlg::OnDeviceRemoved()
{
    // The capture's own failure stopped the take already; this box says why.
    m_bCaptureErrorPending = false;
    OnStop();
    TearDownCapture();
    ResetGraphPointers();
    // A graph without a device stays registered, so that the device's return
    // reaches this window; the released graph would have taken that notice
    // with it. The devices still there can be chosen at once.
    if (SUCCEEDED(CreateGraph()))
        RefreshDeviceList();
    MessageBeep(MB_OK);
    MessageBox(this, QStringLiteral("The selected input device was removed!"), kEventTitle, MB_OK | MB_ICONWARNING);
}

void CCaptureDlg::OnDeviceReattached()
{
    OnStop();
    TearDownCapture();
    ResetGraphPointers();
    if (SUCCEEDED(CreateGraph()))
        EnumerateCaptureDevices();
    MessageBeep(MB_OK);
    MessageBox(this, QStringLiteral("The audio input device has been reattached!"), kEventTitle,
               MB_OK | MB_ICONINFORMATION);
}

// Someone moved the recording stream to another source (a mixer such as
// pavucontrol): what follows would not come from the chosen device, so the
// take ends there, finished; the device stays bound and the next take reads
// it again. Moved between takes, the stream the dialog listens to opens
// again on the chosen line: the next take must not begin from elsewhere.
void CCaptureDlg::OnStreamMoved()
{
    if (!m_bRecording) {
        DropCapture();
        ListenToLine();
        return;
    }
    OnStop();
    QString text = QStringLiteral("The recording stopped: another program moved it to a different input device.");
    if (FileExists(m_strRecordingFile))
        text += QStringLiteral("\nWhat was recorded from the chosen device is in %1.").arg(m_strRecordingFile);
    MessageBox(this, text, QStringLiteral("Recording Stopped"), MB_OK | MB_ICONWARNING);
}

namespace {
LONG_PTR IdentityOf(IBaseFilter *filter)
{
    if (!filter)
        return 0;
    ComPtr<IUnknown> id;
    filter->QueryInterface(IID_IUnknown, id.put_void());
    return reinterpret_cast<LONG_PTR>(id.get());
}

QString FolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}
} // namespace

// A recording whose graph failed is stopped, keeping what was written,
// instead of counting on over a dead recording. The box says which folder
// failed and where the take is.
void CCaptureDlg::OnGraphError(LONG_PTR hr, LONG_PTR filter)
{
    // Between takes it is the stream listened to that failed, and the graph
    // stopped it; the next take opens its own and says what is wrong.
    if (!m_bRecording) {
        MeterLine(false);
        return;
    }
    const QString take = m_strRecordingFile;
    const bool fromCapture = filter != 0 && filter == IdentityOf(m_pCaptureFilter.get());
    const bool fromTemp = filter != 0 && filter == IdentityOf(m_pFileWriter.get());
    OnStop();
    if (fromCapture) {
        // An unplugged device fails its stream first; the removal notice
        // follows and carries the one box. Should none come, say it here.
        m_bCaptureErrorPending = true;
        QTimer::singleShot(kDeviceNoticeWaitMs, this, [this, hr, take] {
            if (std::exchange(m_bCaptureErrorPending, false))
                ShowRecordingError(hr, QString(), take);
        });
        return;
    }
    QString folder;
    if (HRESULT(hr) == VFW_E_FILE_ERROR)
        folder = fromTemp ? QStringLiteral("the temporary folder ") + FolderOf(m_szTempWavFile)
                          : QStringLiteral("the output folder ") + FolderOf(take);
    ShowRecordingError(hr, folder, take);
}

void CCaptureDlg::ShowRecordingError(LONG_PTR hr, const QString &folder, const QString &take)
{
    QString text =
        folder.isEmpty()
            ? QStringLiteral("The recording stopped because of an error (0x%1).")
                  .arg(quint32(hr), 8, 16, QLatin1Char('0'))
            : QStringLiteral("The recording stopped: %1 could not be written; its disk may be full.").arg(folder);
    // A take that got no audio gave its name back to the older file there.
    if (m_replacedFile.PutBack())
        text += QStringLiteral("\nNothing was recorded; %1 is as it was before.").arg(take);
    // After a write error the file may not have been made at all.
    else if (FileExists(take))
        text += QStringLiteral("\nWhat was recorded until then is in %1.").arg(take);
    else
        text += QStringLiteral("\nNothing of the recording could be kept.");
    MessageBox(this, text, QStringLiteral("Recording Error"), MB_OK | MB_ICONERROR);
}
