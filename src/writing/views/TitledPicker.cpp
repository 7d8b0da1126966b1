/*
 * Gives a combo box a spoken title by replacing the accessible interface Qt would build for it.
 * The constructor stores the title as the accessible name and registers a factory; when an
 * assistive technology asks about a picker, the factory wraps it in an object that reads title,
 * entry and popup state live from the widget.
 */
#include "writing/views/TitledPicker.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace tz::writing {

namespace {

// The picker as assistive technologies see it: a combo box named by its
// title, valued by its chosen entry, with the list of entries as its child.
class TitledPickerAccessible final : public QAccessibleWidget {
public:
    explicit TitledPickerAccessible(QComboBox* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return picker()->accessibleName();
        case QAccessible::Value:
            return picker()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(picker()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == picker()->view() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Read from the list view at each query, so no copy of the open state has to be kept in
        // step.
        s.expanded = picker()->view()->isVisible();
        return s;
    }
    QStringList actionNames() const override { return QStringList{showMenuAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        // Press and show-menu both open the list; other actions go to the base class.
        if (action == showMenuAction() || action == pressAction())
            picker()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a QComboBox.
    QComboBox* picker() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* titledPickerAccessible(const QString& className, QObject* object) {
    // Qt offers the factory the class names of many objects. Returning null for the others leaves
    // them to the remaining factories and Qt's own.
    if (className == QLatin1String(TitledPicker::staticMetaObject.className()))
        if (auto* picker = qobject_cast<TitledPicker*>(object)) return new TitledPickerAccessible(picker);
    return nullptr;
}

}  // namespace

TitledPicker::TitledPicker(const QString& title, QWidget* parent) : QComboBox(parent) {
    // A function-local static runs its initializer once, so further pickers don't register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&titledPickerAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setAccessibleName(title);
}

}  // namespace tz::writing
