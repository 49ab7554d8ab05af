// Record, Pause and Stop, the one-second status timer and the controls
// that follow the state of a recording.
#include "app/Recovery.h"
#include "app/Settings.h"
#include "platform/MessageBox.h"
#include "platform/media/WavFile.h"
#include "res/Resource.h"
#include "ui/CaptureDlg.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <sys/stat.h>

#include <cerrno>

namespace {

// Whether `path` names a regular file (a take), or nothing yet.
bool IsTakeOrNothing(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

const QString kReady = QStringLiteral("Status : Ready");

QString StartFailureText()
{
    return QStringLiteral("1. Your audio hardware may be used by other program. Please exit other program.\n"
                          "2. Or your audio hardware has unknown problem. The program can not start recording.\n"
                          "3. The output file is being used by other program. \n"
                          "4. The output file name is wrong , can not create the file.");
}

} // namespace

QString CCaptureDlg::FormatElapsed(int seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void CCaptureDlg::OnRecord()
{
    if (m_bPaused == 1) {
        if (m_pMC) {
            m_pMC->Run();
            SetTimer(ID_RECORD_TIMER, 1000);
        }
        m_bPaused = 0;
        m_btnRecord->setEnabled(false);
        return;
    }

    const QDateTime pressed = QDateTime::currentDateTime();
    RecoverInterruptedTakes();
    UpdateData(TRUE);
    if (!ReadyToRecord())
        return;
    StartCapture();
    // The last take's files are finished now, if its end was still under way.
    SettleReplacedFile();
    if (!ClaimOutputFile())
        return;
    WriteHandOffKey(kHandOffOutputName, m_strOutputFile);
    WriteHandOffKey(kHandOffOutputWave, QString::number(m_nOutputWave));

    if (FAILED(BuildRecordingChain())) {
        DropCapture();
        // Only a missing encoder has a box of its own.
        if (m_pEncoder)
            MessageBox(this, StartFailureText(), QStringLiteral("Start Recording Error"), MB_OK);
        m_replacedFile.Restore();
        m_outputClaim.Release();
        ListenToLine();
        return;
    }
    m_strRecordingFile = m_strOutputFile;

    bool runFailed = false;
    if (m_pMC) {
        if (FAILED(m_pMC->Run())) {
            // Back before the box, so that the old take is there while the user reads it.
            m_replacedFile.Restore();
            MessageBox(this, StartFailureText(), QStringLiteral("Start Recording Error"), MB_OK);
            runFailed = true;
        }
        m_stcStatus->setText(QStringLiteral("Status : Recording audio - Used Time: 00:00:00"));
        m_nRecordSeconds = 0;
        SetTimer(ID_RECORD_TIMER, 1000);
    }
    // The marker's syncs come after Run: the capture starts there, and time
    // spent before it is missing from the take's start. A crash in between
    // loses a take of a few milliseconds, which the marker would have found.
    WriteTakeMarker(m_szTempWavFile, m_strOutputFile, pressed);
    m_bRecording = 1;
    MeterLine(true);
    m_btnRecord->setEnabled(false);
    m_btnPlay->setEnabled(false);
    m_btnPause->setEnabled(true);
    m_cboInput->setEnabled(false);
    m_cboDevice->setEnabled(false);
    if (runFailed)
        PostMessage(this, WM_COMMAND, MAKEWPARAM(IDC_STOP, 0), 0);
}

// What a take needs before anything on disk is touched: a private place for
// the temporary recording and a bound device. Says so when one is missing.
bool CCaptureDlg::ReadyToRecord()
{
    if (m_szTempWavFile.isEmpty())
        m_szTempWavFile = m_tempWavClaim.Claim();
    if (m_szTempWavFile.isEmpty()) {
        MessageBox(this,
                   QStringLiteral("Nothing was recorded: the private folder for the temporary recording, %1, "
                                  "cannot be made or is not this user's own.")
                       .arg(TempRecordingFolder()),
                   QStringLiteral("Start Recording Error"), MB_OK | MB_ICONERROR);
        return false;
    }
    if (!m_pCaptureFilter) {
        MessageBox(this,
                   QStringLiteral("Nothing was recorded: no input device is chosen. Choose one in the device list."),
                   QStringLiteral("Start Recording Error"), MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

// Between takes the bound line streams with its audio dropped: the meter
// shows its level before a take (the reason the desktop's microphone
// indicator is lit), and the next take is cut from the running stream at
// the press of Record, missing nothing while a new stream would open.
void CCaptureDlg::ListenToLine()
{
    ComPtr<ICaptureStart> start;
    if (m_bRecording || !m_pCaptureFilter || !m_pGB || FAILED(m_pGB.As(&start)))
        return;
    if (start->PrepareCapture() == S_OK)
        MeterLine(true);
}

// The capture started at the press, so that the take begins there, and its
// audio waits while the take's files are prepared.
void CCaptureDlg::StartCapture()
{
    ComPtr<ICaptureStart> start;
    if (m_pGB && SUCCEEDED(m_pGB.As(&start)))
        start->StartCapture();
}

// The take does not come: the capture stops before any box is shown, so
// that no take's stream stays open behind it (the dialog listens again
// once the box is answered).
void CCaptureDlg::DropCapture()
{
    if (m_pMC)
        m_pMC->Stop();
    MeterLine(false);
}

// The output file for this take alone: no other recorder writes it, and an
// older take there is moved out of the way (to the Trash once the take has
// audio). Says why not when it cannot be had; nothing is touched then.
bool CCaptureDlg::ClaimOutputFile()
{
    auto refuse = [this](const QString &text, UINT type) {
        DropCapture();
        MessageBox(this, text, QStringLiteral("Start Recording Error"), type);
        ListenToLine();
        return false;
    };
    // Only a regular file is a take to replace: a folder, a pipe or a device
    // by that name is left as it is.
    if (!IsTakeOrNothing(m_strOutputFile))
        return refuse(StartFailureText(), MB_OK);
    if (!m_outputClaim.Claim(m_strOutputFile))
        return refuse(QStringLiteral("Another recorder is writing %1 right now, so this one does not start.\n"
                                     "Choose another output file, or stop the other recording first.")
                          .arg(m_strOutputFile),
                      MB_OK | MB_ICONWARNING);
    if (!m_replacedFile.SetAside(m_strOutputFile)) {
        m_outputClaim.Release();
        return refuse(QStringLiteral("%1 already exists and could not be moved to the Trash, so nothing was "
                                     "recorded and the file was left as it is.")
                          .arg(m_strOutputFile),
                      MB_OK | MB_ICONWARNING);
    }
    return true;
}

void CCaptureDlg::OnPause()
{
    if (m_bRecording == 0)
        return;
    if (m_pMC) {
        m_pMC->Pause();
        m_bPaused = 1;
        KillTimer(ID_RECORD_TIMER);
        m_stcStatus->setText(QStringLiteral("Status : Paused audio recording - Used Time: ") +
                             FormatElapsed(m_nRecordSeconds));
    }
    m_btnRecord->setEnabled(true);
}

// A take that ended before any of its audio came (the server or the device
// went just as it started) holds nothing worth the older take it replaced:
// that one goes back to its name. The temporary recording holds what the
// take got, whole, now that its files are finished.
void CCaptureDlg::SettleReplacedFile()
{
    if (!m_replacedFile.Pending())
        return;
    if (ReadWavLayout(m_szTempWavFile).dataOnDisk > 0)
        m_replacedFile.Commit();
    else
        m_replacedFile.Restore();
}

void CCaptureDlg::OnTakeFinished()
{
    SettleReplacedFile();
    m_outputClaim.Release();
    RemoveTakeMarker(m_szTempWavFile);
    ListenToLine();
}

void CCaptureDlg::OnStop()
{
    if (m_bRecording == 0)
        return;
    if (m_pMC) {
        m_pMC->StopWhenReady();
        KillTimer(ID_RECORD_TIMER);
        m_nRecordSeconds = 0;
    }
    RemoveRecordingChain();
    // The graph finishes the files behind StopWhenReady; the output stays
    // claimed, and the take marked, until it says it is done (EC_COMPLETE).
    if (!m_pMC)
        OnTakeFinished();
    m_bPaused = 0;
    m_bRecording = 0;
    MeterLine(false);
    EnableCommandControls(TRUE);
    m_stcStatus->setText(kReady);
}

void CCaptureDlg::OnTimer(UINT nIDEvent)
{
    if (nIDEvent == ID_RECORD_TIMER) {
        ++m_nRecordSeconds;
        m_stcStatus->setText(QStringLiteral("Status : Recording audio - Used Time: ") +
                             FormatElapsed(m_nRecordSeconds));
    }
}

void CCaptureDlg::EnableCommandControls(BOOL enable)
{
    m_btnRecord->setEnabled(enable);
    m_btnPause->setEnabled(enable);
    m_btnStop->setEnabled(enable);
    m_btnPlay->setEnabled(enable);
    m_cboInput->setEnabled(enable);
    m_cboDevice->setEnabled(enable);
}
