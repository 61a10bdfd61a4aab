#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace ulvano {

// Holds a window's content and, while `veiled`, hides all of it from screen readers: the
// accessibility bus shows it as not showing and lists nothing under it. A modal sheet or dialog
// veils what is behind it, so that it is all a screen reader can reach until it closes; the
// content stays drawn as before. Give it an Accessible role so that the bus lists it; its
// interface on the bus comes with installAccessibleInterfaces() (SpokenRole.h).
class AccessibleVeil : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool veiled READ veiled WRITE setVeiled NOTIFY veiledChanged FINAL)

public:
    explicit AccessibleVeil(QQuickItem* parent = nullptr);

    bool veiled() const { return veiled_; }
    void setVeiled(bool veiled);

signals:
    void veiledChanged();

private:
    bool veiled_ = false;
};

}  // namespace ulvano
