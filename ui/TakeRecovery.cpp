// What the dialog does about takes that did not end: those of recorders
// that died are recovered at the next start, and a termination signal ends
// the running take as Stop does.
#include "app/Recovery.h"
#include "platform/MessageBox.h"
#include "ui/CaptureDlg.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

void CCaptureDlg::RecoverInterruptedTakes()
{
    if (m_bRecoveryDone)
        return;
    m_bRecoveryDone = true;
    std::vector<InterruptedTake> takes = FindInterruptedTakes(m_szTempWavFile);
    if (takes.empty())
        return;
    const QString status = m_stcStatus->text();
    m_stcStatus->setText(QStringLiteral("Status : Recovering an interrupted recording..."));
    m_stcStatus->repaint();
    std::vector<RecoveredTake> recovered;
    for (InterruptedTake &take : takes) {
        recovered.push_back(RecoverTake(take));
        take.claim.reset();
    }
    m_stcStatus->setText(status);
    MessageBox(this, RecoveryMessage(recovered), QStringLiteral("Recording Recovered"), MB_OK | MB_ICONINFORMATION);
}

void CCaptureDlg::EndOnSignal()
{
    // Open boxes and dialogs would hold the dialog's end until someone
    // answered them.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *other = qobject_cast<QDialog *>(w);
        if (other && other != this && other->isVisible())
            other->reject();
    }
    StopBeforeEnding();
    PostMessage(this, WM_CLOSE, 0, 0);
}
