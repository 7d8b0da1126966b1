#include "core/AccessibleApplication.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QWindow>

namespace tz {

namespace {

class ApplicationAccessible final : public QAccessibleObject {
public:
    ApplicationAccessible() : QAccessibleObject(qApp) {}

    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    int childCount() const override { return static_cast<int>(windows().size()); }
    QAccessibleInterface* child(int index) const override {
        const QObjectList roots = windows();
        return index >= 0 && index < roots.size() ? QAccessible::queryAccessibleInterface(roots.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(windows().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* focusChild() const override {
        QWindow* focused = QGuiApplication::focusWindow();
        QAccessibleInterface* root = focused ? focused->accessibleRoot() : nullptr;
        if (!root) return nullptr;
        QAccessibleInterface* inner = root->focusChild();
        return inner ? inner : root;
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return QGuiApplication::applicationName();
        case QAccessible::Description:
            return QGuiApplication::applicationFilePath();
        default:
            return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        return s;
    }

private:
    // The root objects of the top-level windows, popups included.
    static QObjectList windows() {
        QObjectList roots;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Desktop) continue;
            if (QAccessibleInterface* root = window->accessibleRoot(); root && root->object()) roots << root->object();
        }
        return roots;
    }
};

QAccessibleInterface* applicationAccessible(const QString&, QObject* object) {
    if (object && object == QCoreApplication::instance()) return new ApplicationAccessible;
    return nullptr;
}

}  // namespace

void AccessibleApplication::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&applicationAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace tz
