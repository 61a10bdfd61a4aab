#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QProcess>
#include <QSet>
#include <QUrl>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

#include "Core/Capture/Protocols/ScreenCaptureProvider.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModelObject.h"
#include "Platform/Dispatch/Completion.h"

class QQmlEngine;

namespace ulvano::testing {

class FakeDiscovery;
class MediaFixtures;
class FakeLinkFactory;
class FakeProducer;
class PipelineSandbox;

// The real stream control view model and its QML face over a hub with fake discovery and links
// and a real pipeline over a fake capture producer, for the screens' Qt Quick Tests. One per
// test file (QML singleton `Fixture`); everything runs on the GUI thread's main queue.
class StreamControlQuickFixture final : public QObject {
    Q_OBJECT
    Q_PROPERTY(ulvano::StreamControlViewModelObject* viewModel READ viewModel CONSTANT)

public:
    // Serves the source cards' thumbnails in `engine`, as the application does.
    explicit StreamControlQuickFixture(QQmlEngine& engine, QObject* parent = nullptr);
    ~StreamControlQuickFixture() override;

    StreamControlViewModelObject* viewModel() const { return face_; }

    // Lists exactly these devices and starts a refresh (until the first call the hub's first
    // refresh is held, so the list starts empty). Each element: { id, name, modelName,
    // platform ("iOS", "androidAOA", "android", "network"), touch (bool), and optionally the
    // screen's native width and height }.
    Q_INVOKABLE void listDevices(const QVariantList& devices);
    // Starts a refresh of the same list, as the hub's polling does every 3 s.
    Q_INVOKABLE void refreshDevices();
    // While held, a device's link does not finish connecting until releaseConnections(), which
    // lets every held link connect and ends the holding.
    Q_INVOKABLE void holdConnections(bool hold);
    Q_INVOKABLE void releaseConnections();
    // The next link start fails with this message.
    Q_INVOKABLE void failNextConnection(const QString& message);
    // The device's route as the hub stores it: "<none>" when it follows the selection.
    Q_INVOKABLE QString assignedSourceOf(const QString& deviceId) const;
    // The capturable displays and windows the next source scan finds (names), then a scan.
    Q_INVOKABLE void setSources(const QStringList& displays, const QStringList& windows);
    Q_INVOKABLE void setErrorMessage(const QString& message);
    // A real file made for the test: "image" (a 320x180 PNG), "video" (a short MP4), "upper"
    // (a PNG named in capitals), "folder" (a directory), "fifo" (a named pipe), "device" (a
    // device node), "zeroLink" (a link to /dev/zero) or "loop" (a link that leads to itself).
    Q_INVOKABLE QUrl mediaFile(const QString& kind);
    // Opens a small window of another program titled `windowTitle` on this X display, waits
    // (up to 20 s) until the real screen scan lists it, and then lets the view model scan what
    // that real scan finds. False when the window never showed up.
    Q_INVOKABLE bool scanDesktopWith(const QString& windowTitle);
    // The stored value behind the face, in the view model's own type.
    Q_INVOKABLE double storedBitrate() const;
    // Makes a font whose digits differ in width the application's font, as a desktop may, until
    // this fixture goes (the next test file starts with the font it had); returns its family,
    // empty when it cannot be loaded.
    Q_INVOKABLE QString useFontWithUnevenDigits();

    // The file dialog shown now (Qt's widget dialog, the one without a desktop's own): { title,
    // filters (the names it shows), buttons (their texts), upName (the accessible name of its
    // "up" button), entries (the accessible names of its list's entries), folder (local path),
    // focus (the object name of the widget that has the dialog's focus), message (the line it
    // shows) }; an empty map when none is shown.
    Q_INVOKABLE QVariantMap fileDialogState() const;
    // The process's working folder.
    Q_INVOKABLE QString workingFolder() const;
    // Opens `folder` in the shown file dialog.
    Q_INVOKABLE bool showFolderInFileDialog(const QUrl& folder);
    // Presses the shown file dialog's button of that text as a screen reader does, through its
    // accessible press action.
    Q_INVOKABLE bool pressFileDialogButton(const QString& text);
    // Chooses `file` in the shown file dialog and presses its accept button.
    Q_INVOKABLE bool chooseInFileDialog(const QUrl& file);
    // Saves what the shown file dialog draws to the screenshots as <name>.png.
    Q_INVOKABLE bool saveFileDialogScreenshot(const QString& name) const;
    // Types `text` into the shown file dialog as the keyboard does (through its window, so a
    // completion list that opens takes the keys it takes), then, when `thenReturn`, Return once
    // the completion list offers the name typed (false when it never does, within 10 s).
    Q_INVOKABLE bool typeInFileDialog(const QString& text, bool thenReturn);
    // Whether nothing can open a completion list late any more: the dialog is gone (its list
    // goes with it), or the folder it shows has come in from the disk since it was opened there
    // with showFolderInFileDialog() (and all its coming in set off has run).
    Q_INVOKABLE bool fileDialogSettled() const;
    // What the widget file dialog leaves or shows besides its window, shown or not: { name (the
    // text of its file name field), completionShown (a name-completion list is on screen),
    // completionLightness (0-255, of the list's background), cutColumns (detail columns
    // narrower than what they show), columns ("width/needed" of each), windowModal }; empty
    // before the dialog was first made.
    Q_INVOKABLE QVariantMap fileDialogSurroundings() const;
    // Whether a window of the application's own other than the main window (as the tray menu
    // is) takes a click now.
    Q_INVOKABLE bool anotherWindowTakesAClick();

private:
    void installLinks();
    void releaseHeldScans();

    std::unique_ptr<PipelineSandbox> sandbox_;
    std::shared_ptr<FakeProducer> producer_;
    std::shared_ptr<FakeDiscovery> discovery_;
    std::shared_ptr<FakeLinkFactory> links_;
    std::shared_ptr<DeviceHubManager> hub_;
    std::shared_ptr<StreamControlViewModel> model_;
    std::shared_ptr<std::vector<StreamSourceDescriptor>> sources_;
    StreamControlViewModelObject* face_ = nullptr;
    bool holdConnections_ = false;
    std::vector<Completion<>> heldConnections_;
    std::optional<QString> nextFailure_;
    std::unique_ptr<MediaFixtures> media_;
    QProcess windowManager_;
    QProcess desktopWindow_;
    std::optional<QFont> fontBefore_;
    int fontID_ = -1;
    QSet<QString> loadedFolders_;
};

}  // namespace ulvano::testing
