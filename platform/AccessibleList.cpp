/*
 * Installs, once, an accessibility factory for combo boxes that carry an accessible name of their
 * own: each gets an interface whose value is its current item and whose show-menu or press action
 * opens its popup.
 */
#include "platform/AccessibleList.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace {

class NamedList : public QAccessibleWidget {
public:
    explicit NamedList(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return List()->currentText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            List()->showPopup();
    }

private:
    QComboBox *List() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *NamedListFactory(const QString &key, QObject *object)
{
    auto *list = qobject_cast<QComboBox *>(object);
    // Returning nullptr leaves unnamed lists and other widgets to Qt's default interfaces.
    if (key != QLatin1String("QComboBox") || !list || list->accessibleName().isEmpty())
        return nullptr;
    return new NamedList(list);
}

} // namespace

void InstallAccessibleListNames()
{
    // Repeated calls install the factory only once.
    static bool installed = false;
    if (!installed)
        QAccessible::installFactory(NamedListFactory);
    installed = true;
}
