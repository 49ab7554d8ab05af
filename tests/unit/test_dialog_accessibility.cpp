// What assistive tools read from the main dialog, and how message boxes
// show their text.
#include "support/DialogFixture.h"

#include "app/Settings.h"
#include "platform/MessageBox.h"
#include "res/Resource.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>
#include <QTimer>

namespace {

class AccessibilityTest : public DialogFixture {};

QString NameOf(QWidget *w)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Every control a person can reach is named by the caption that goes with
// it on the screen; inputs by the label beside them, which points at them.
TEST_F(AccessibilityTest, EveryControlIsNamedByItsCaption)
{
    StoreInt(kEntrySearchFlag, 1);
    ASSERT_TRUE(Open());
    struct Case {
        int control;
        int label; // 0: the control carries its own caption
        const char *name;
    };
    const Case cases[] = {
        {IDC_OUTPUT_EDIT, IDC_OUTPUT_LABEL, "Output"},
        {IDC_INPUT_COMBO, IDC_INPUT_LABEL, "Select an Input Device"},
        {IDC_DEVICE_COMBO, IDC_DEVICE_LABEL, "Select a Sound Device"},
        {IDC_VOLUME_SLIDER, IDC_VOLUME_LABEL, "Volume"},
        {IDC_RECORD, 0, "Record"},
        {IDC_PAUSE, 0, "Pause"},
        {IDC_STOP, 0, "Stop"},
        {IDC_PLAY, 0, "Play"},
        {IDC_BROWSE, 0, "Browse"},
        {IDC_HELP_BUTTON, 0, "Help"},
        {IDC_EXIT, 0, "Exit"},
        {IDC_STATUS, 0, "Status : Ready"},
    };
    for (const Case &c : cases) {
        QWidget *w = dlg->GetDlgItem(c.control);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(NameOf(w), QString::fromUtf8(c.name)) << "control " << c.control;
        if (!c.label)
            continue;
        auto *label = dlg->Item<QLabel>(c.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->buddy(), w) << c.name;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        bool labelled = false;
        for (const auto &[other, relation] : a->relations(QAccessible::Label))
            labelled = labelled || (other->object() == label && relation & QAccessible::Label);
        EXPECT_TRUE(labelled) << c.name << " has no label relation";
    }
    // A list still tells its current item, as its value.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg->m_cboDevice)->text(QAccessible::Value),
              dlg->m_cboDevice->currentText());
    // The level the assistive tool sets is the one recorded.
    QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(dlg->m_sliderVolume);
    ASSERT_NE(slider->valueInterface(), nullptr);
    slider->valueInterface()->setCurrentValue(120);
    EXPECT_EQ(dlg->m_sliderVolume->value(), 120);
    EXPECT_DOUBLE_EQ(fake::Line("Microphone").level, 0.6);
}

// A file name that looks like markup is shown as written, in the box's own
// font: one line of ordinary height, not a line of seven-size letters.
TEST(MessageBoxText, IsShownAsPlainText)
{
    SetMessageBoxHandler({});
    const QString text = QStringLiteral("<font color=red size=7>BIG.wma does not exist!");
    QString shown;
    int height = -1, lineHeight = 0;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text() == text) {
                shown = label->text();
                height = label->sizeHint().height();
                lineHeight = label->fontMetrics().height();
            }
        }
        box->accept();
    });
    EXPECT_EQ(MessageBox(nullptr, text, QStringLiteral("Error"), MB_OK), IDOK);
    EXPECT_EQ(shown, text);
    EXPECT_GT(height, 0);
    EXPECT_LT(height, 2 * lineHeight) << "the tags were taken as markup";
}

} // namespace
