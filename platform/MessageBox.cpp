/*
 * Shows message boxes and sounds beeps through handlers set by the setters, falling back to
 * QMessageBox and QApplication::beep when none is set. The handlers live in function-local
 * statics, created on first use.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
MessageBoxHandler &BoxHandler()
{
    static MessageBoxHandler handler;
    return handler;
}
BeepHandler &Beeper()
{
    static BeepHandler handler;
    return handler;
}

QMessageBox::Icon IconOf(UINT flags)
{
    // Only the icon bits (mask 0xF0) choose the icon; any other value there gives no icon.
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}
} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    BoxHandler() = std::move(handler);
}
void SetBeepHandler(BeepHandler handler)
{
    Beeper() = std::move(handler);
}

int MessageBox(QWidget *owner, const QString &text, const QString &caption, UINT flags)
{
    // The handler's return value becomes the result, and it is told only whether an owner was
    // given.
    if (BoxHandler())
        return BoxHandler()(MessageBoxCall{text, caption, flags, owner != nullptr});
    QString shown = text;
    // Windows-style CRLF line breaks become plain LF.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(IconOf(flags), caption, shown, QMessageBox::Ok, owner);
    // A box shows its text as written: a file name such as "<b>x.wma" must
    // not turn into markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    // The box has only an Ok button, so the result is always IDOK.
    return IDOK;
}

void MessageBeep(UINT type)
{
    if (Beeper())
        Beeper()(type);
    else
        QApplication::beep();
}
