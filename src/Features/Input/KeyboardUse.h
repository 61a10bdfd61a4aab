#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ulvano {

// Whether the user is working the keyboard: from a key press until the next press of the mouse
// or a touch. While it holds, the control with the keyboard focus shows its ring, however the
// focus got there (a menu closing, a sheet opening, a button that stays focused after Return).
//
// It also lets Return and Enter press the focused button as Space does, for every button of
// every screen (a button takes only Space by itself on this platform); on a check box or a
// switch inside an item that names a `defaultButton` (a dialog's content), Return presses that
// button instead and Space alone toggles. It scrolls whatever takes the focus into view in
// every scrolling area around it (strips, panels, pages), and brings it back whenever a change
// of the layout (a banner appearing, the window shrinking) moves it out of view.
class KeyboardUse final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active NOTIFY activeChanged FINAL)

public:
    explicit KeyboardUse(QObject* parent = nullptr);
    ~KeyboardUse() override;
    KeyboardUse(const KeyboardUse&) = delete;
    KeyboardUse& operator=(const KeyboardUse&) = delete;

    bool active() const { return active_; }

signals:
    void activeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActive(bool active);
    static void reveal(QQuickItem& item);
    // Watches where the focused item lies within what scrolls it, until it loses the focus.
    void follow(QQuickItem* item);
    void revealFollowed();

    bool active_ = false;
    QPointer<QQuickItem> followed_;
    std::vector<QMetaObject::Connection> watches_;
    bool revealPending_ = false;
};

}  // namespace ulvano
