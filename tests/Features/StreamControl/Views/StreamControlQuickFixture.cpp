/*
 * Builds a stream control view model on fake devices, links and sources, and gives tests calls
 * that steer those fakes and operate the application's widget file dialog. A call such as
 * listDevices() or setSources() first rewrites the list a fake reads and then asks the hub or the
 * model to read it again. Links come from a factory callback that looks at the hold and failure
 * settings at the moment a link is requested, so those must be set before the connection starts.
 * Device scans stay held from construction until the first listDevices(). The dialog calls look
 * the dialog up afresh among the top-level widgets, and fileDialogSettled() relies on the folder
 * watch that showFolderInFileDialog() installs.
 */
#include "StreamControlQuickFixture.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <sys/stat.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QAbstractItemView>
#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QQmlEngine>
#include <QTest>
#include <QTreeView>
#include <QThread>

#include <algorithm>
#include <chrono>

#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Transport/DeviceHubTestSupport.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Features/StreamControl/ViewModels/SourceThumbnailProvider.h"
#include "Features/Support/StreamControlQuickDependencies.h"
#include "Platform/Base/Error.h"
#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Platform/Media/MediaFixtures.h"
#include "UnevenDigitsFont.h"

namespace ulvano::testing {

namespace {

// A link whose start waits at a gate the test opens.
class HeldLink final : public FrameTransporter {
public:
    HeldLink(std::string deviceID, Completion<> gate) : deviceID_(std::move(deviceID)), gate_(std::move(gate)) {}
    const std::string& deviceID() const override { return deviceID_; }
    bool isConnected() const override { return connected_; }
    Task<void> start() override {
        // The copy lives in the coroutine frame, so the wait does not lean on the member while
        // start() is suspended. The line after the wait still writes to the link, so the link must
        // outlive its start.
        const Completion<> gate = gate_;
        co_await gate;
        connected_ = true;
    }
    void stop() override { connected_ = false; }
    // Frames are dropped without a record, so a held link can show connection state but nothing
    // about what was sent.
    void sendFrame(Bytes, std::uint64_t, std::int64_t, std::int64_t, std::uint8_t, bool) override {}
    bool wantsKeyFrame() const override { return false; }
    void markFramesMissed() override {}

private:
    const std::string deviceID_;
    const Completion<> gate_;
    // Atomic, so that isConnected() may be asked on another thread than the one where start()
    // resumes.
    std::atomic<bool> connected_{false};
};

// The match is exact and case-sensitive. Any other name, including the empty one from an entry
// without a platform, gives android.
DevicePlatform platformNamed(const QString& name) {
    if (name == QStringLiteral("iOS")) return DevicePlatform::iOS;
    if (name == QStringLiteral("androidAOA")) return DevicePlatform::androidAOA;
    if (name == QStringLiteral("network")) return DevicePlatform::network;
    return DevicePlatform::android;
}

// Keeps a missing key apart from a zero: an entry without "width" gives no value, while a width of
// 0 gives 0.
std::optional<std::int64_t> nativeSize(const QVariantMap& entry, const char* key) {
    const QVariant value = entry.value(QString::fromLatin1(key));
    return value.isValid() ? std::optional<std::int64_t>(value.toLongLong()) : std::nullopt;
}

}  // namespace

// The starting source list holds one entry, display 1 marked as main, which agrees with the main
// display ID handed to the model below.
StreamControlQuickFixture::StreamControlQuickFixture(QQmlEngine& engine, QObject* parent)
    : QObject(parent),
      sandbox_(std::make_unique<PipelineSandbox>()),
      producer_(std::make_shared<FakeProducer>()),
      discovery_(std::make_shared<FakeDiscovery>()),
      links_(std::make_shared<FakeLinkFactory>()),
      sources_(std::make_shared<std::vector<StreamSourceDescriptor>>(
          std::vector{StreamSourceDescriptor::display(1, "Test Display", true)})) {
    // Installed before the hub exists, so the factory has its callback whenever the hub asks for a
    // link.
    installLinks();
    // The first refresh waits for the first listDevices(), so a test sees the empty list first.
    discovery_->holdScans = true;
    // With an hour between polls, a periodic scan does not fall into a normal test run and change
    // the list behind its back.
    hub_ = DeviceHubManager::create({.discovery = discovery_, .linkFactory = links_, .pollInterval = std::chrono::hours(1),
                                     .releaseTouches = {}});

    auto deps = streamControlQuickDependencies(*sandbox_, hub_, sandbox_->environment(producer_));
    // The fetch function holds its own share of the list instead of the fixture pointer, so the
    // list lives as long as that function does.
    auto sources = sources_;
    // The coroutine reads the list through the closure, so the stored function must stay alive
    // until the task is done. It returns a copy, so a later setSources() does not alter a result
    // already given out.
    deps.fetchAvailableSources = [sources]() -> Task<std::vector<StreamSourceDescriptor>> { co_return *sources; };
    // This is the ID that setSources() gives to the first display.
    deps.mainDisplayID = [] { return std::optional<std::uint32_t>(1); };
    model_ = StreamControlViewModel::create(std::move(deps), PreviewViewModel::create());
    face_ = new StreamControlViewModelObject(model_, this);
    // The engine takes ownership of the provider, so the fixture keeps no pointer to it and does
    // not delete it.
    engine.addImageProvider(QString::fromLatin1(SourceThumbnailProvider::providerName),
                            new SourceThumbnailProvider(model_));
}

StreamControlQuickFixture::~StreamControlQuickFixture() {
    // The old font goes back first, so the application font no longer names the test family when
    // that family is removed.
    if (fontBefore_) QGuiApplication::setFont(*fontBefore_);
    if (fontID_ >= 0) QFontDatabase::removeApplicationFont(fontID_);
    // The window is ended before its window manager. Each kill is followed by a wait of up to five
    // seconds, so the process has normally ended before its QProcess is destroyed.
    for (QProcess* process : {&desktopWindow_, &windowManager_}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(5000);
    }
    // As a child object it would otherwise be deleted in the QObject destructor, after this
    // class's members are gone. Deleting it here ends it while the model still exists and before
    // the transmission stops.
    delete face_;
    face_ = nullptr;
    if (model_) model_->stopTransmission();
}

void StreamControlQuickFixture::installLinks() {
    // The callback captures the fixture, so links may be requested only while the fixture lives.
    links_->make = [this](const ConnectedDeviceItem& device) -> std::shared_ptr<FrameTransporter> {
        // The hold is checked before the failure. A link made during a hold leaves nextFailure_
        // set, and the failure then goes to the first link made after the hold ends.
        if (holdConnections_) {
            heldConnections_.emplace_back();
            return std::make_shared<HeldLink>(device.id(), heldConnections_.back());
        }
        auto link = std::make_shared<FakeLink>(device.id());
        if (nextFailure_) {
            link->failStartsWith(Error("FakeLink", 1, nextFailure_->toStdString()));
            // A failure is used up by one link; the next one requested is not told to fail.
            nextFailure_.reset();
        }
        return link;
    };
}

// Replaces the whole set of devices rather than adding to it, so an empty list means that no
// device is attached.
void StreamControlQuickFixture::listDevices(const QVariantList& devices) {
    discovery_->adb.clear();
    discovery_->accessory.clear();
    discovery_->usbmuxd.clear();
    for (const QVariant& value : devices) {
        const QVariantMap entry = value.toMap();
        const DevicePlatform platform = platformNamed(entry.value(QStringLiteral("platform")).toString());
        ConnectedDeviceItem device(entry.value(QStringLiteral("id")).toString().toStdString(),
                                   entry.value(QStringLiteral("name")).toString().toStdString(),
                                   entry.value(QStringLiteral("modelName")).toString().toStdString(), platform,
                                   DeviceConnectionState::online, entry.value(QStringLiteral("touch")).toBool(),
                                   std::nullopt, 0, 60.0, "", nativeSize(entry, "width"),
                                   nativeSize(entry, "height"));
        // The switch reads the local platform, not the device, because the device is moved away in
        // each branch. Both android and network devices go to the adb list.
        switch (platform) {
            case DevicePlatform::iOS: discovery_->usbmuxd.push_back(std::move(device)); break;
            case DevicePlatform::androidAOA: discovery_->accessory.push_back(std::move(device)); break;
            default: discovery_->adb.push_back(std::move(device)); break;
        }
    }
    // The lists must be complete before this call, since a held scan reads them as soon as it goes
    // on. The refresh after it covers the case where no scan was waiting.
    releaseHeldScans();
    hub_->refreshDevices();
}

void StreamControlQuickFixture::refreshDevices() { hub_->refreshDevices(); }

// Works once: after the first release the flag stays off and further calls return at once. The
// flag is cleared before the waiting scans continue, so scans that begin from then on are not
// held. Either pending scan may be absent if it has not reached its wait.
void StreamControlQuickFixture::releaseHeldScans() {
    if (!discovery_->holdScans) return;
    discovery_->holdScans = false;
    // The held refresh goes on and reads the lists as they are now.
    if (discovery_->pendingAccessory) discovery_->pendingAccessory->succeed();
    if (discovery_->pendingAdb) discovery_->pendingAdb->succeed();
}

// Turning the hold off here affects new links only. Those already waiting stay at their gates
// until releaseConnections().
void StreamControlQuickFixture::holdConnections(bool hold) { holdConnections_ = hold; }

void StreamControlQuickFixture::releaseConnections() {
    holdConnections_ = false;
    // The gates are taken out of the member before they are opened, so nothing that runs on
    // opening can change the list being walked, and a second call finds no old gates.
    for (const auto& gate : std::exchange(heldConnections_, {})) gate.succeed();
}

void StreamControlQuickFixture::failNextConnection(const QString& message) { nextFailure_ = message; }

QString StreamControlQuickFixture::assignedSourceOf(const QString& deviceId) const {
    for (const auto& device : hub_->connectedDevices.get()) {
        if (device.id() == deviceId.toStdString()) {
            const auto assigned = device.assignedSourceID();
            return assigned ? QString::fromStdString(*assigned) : QStringLiteral("<none>");
        }
    }
    return QStringLiteral("<unlisted>");
}

// Displays count from 1 and the first is the main one. Two displays and one window get the IDs 1,
// 2 and 100.
void StreamControlQuickFixture::setSources(const QStringList& displays, const QStringList& windows) {
    sources_->clear();
    std::uint32_t id = 1;
    for (const QString& name : displays) {
        sources_->push_back(StreamSourceDescriptor::display(id, name.toStdString(), id == 1));
        ++id;
    }
    std::uint32_t windowID = 100;
    for (const QString& name : windows) sources_->push_back(StreamSourceDescriptor::window(windowID++, name.toStdString(), "App"));
    // The model fetches through the shared list, so the list has to be filled before this call.
    model_->loadSources();
}

QUrl StreamControlQuickFixture::mediaFile(const QString& kind) {
    // Made on first use and then kept, so files from earlier calls stay in the same folder. An
    // unknown kind returns that folder itself.
    if (!media_) media_ = std::make_unique<MediaFixtures>();
    std::filesystem::path path;
    if (kind == QStringLiteral("image")) path = media_->image("beach.png", 320, 180);
    else if (kind == QStringLiteral("upper")) path = media_->image("HOLIDAY.PNG", 64, 64);
    else if (kind == QStringLiteral("video")) path = media_->clip(30);
    else if (kind == QStringLiteral("device")) path = "/dev/null";
    else if (kind == QStringLiteral("foldersOnly")) {
        path = media_->dir() / "folders";
        std::filesystem::create_directories(path / "Holiday pictures");
    }
    else if (kind == QStringLiteral("fifo")) {
        path = media_->dir() / "pipe.mp4";
        // mkfifo fails on an existing path, so a repeated call reuses the pipe. The name looks
        // like a video, but opening it for plain reading blocks until something opens it for
        // writing.
        if (!std::filesystem::exists(path)) ::mkfifo(path.c_str(), 0600);
    } else if (kind == QStringLiteral("zeroLink") || kind == QStringLiteral("loop")) {
        path = media_->dir() / (kind == QStringLiteral("loop") ? "loop.png" : "zero.mp4");
        // is_symlink looks at the link itself. A check that follows links could not resolve
        // "loop.png", which points to itself. "zero.mp4" leads to /dev/zero, which has no end.
        if (!std::filesystem::is_symlink(path))
            std::filesystem::create_symlink(kind == QStringLiteral("loop") ? path : "/dev/zero", path);
    } else path = media_->dir();
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Fills the source list from a real desktop scan instead of made-up names. A window that is
// already running keeps the title of the call that started it, so later calls find it only under
// that title.
bool StreamControlQuickFixture::scanDesktopWith(const QString& windowTitle) {
    // Windows are listed from the window manager's client list.
    if (windowManager_.state() == QProcess::NotRunning) {
        windowManager_.start(QStringLiteral("openbox"), {});
        if (!windowManager_.waitForStarted(10000)) return false;
    }
    if (desktopWindow_.state() == QProcess::NotRunning) {
        desktopWindow_.start(QStringLiteral("xmessage"),
                             {QStringLiteral("-title"), windowTitle, QStringLiteral("-geometry"),
                              QStringLiteral("420x240+40+40"), QStringLiteral("A window of the test desktop")});
        if (!desktopWindow_.waitForStarted(10000)) return false;
    }
    // The twenty seconds cover the scanning alone; each process start above has its own limit of
    // ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        auto found = syncWait(SCKCaptureEngine::fetchAvailableSources());
        const bool listed = std::any_of(found.begin(), found.end(), [&](const StreamSourceDescriptor& source) {
            // Displays are in the same result and give null here, so only windows are compared by
            // name.
            const auto* window = source.asWindow();
            return window != nullptr && window->name == windowTitle.toStdString();
        });
        // xmessage names no window type; an application window of a desktop has the normal one.
        QProcess::execute(QStringLiteral("xprop"),
                          {QStringLiteral("-name"), windowTitle, QStringLiteral("-f"),
                           QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("32a"), QStringLiteral("-set"),
                           QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL")});
        // The answer comes from the scan made before xprop ran. On success the window was
        // therefore already there when its type was set; in earlier rounds xprop may have found no
        // such window, which is why it runs again each time.
        if (listed) {
            *sources_ = std::move(found);
            model_->loadSources();
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

void StreamControlQuickFixture::setErrorMessage(const QString& message) {
    model_->setErrorMessage(message.toStdString());
}

double StreamControlQuickFixture::storedBitrate() const { return model_->targetBitrateMbps().get(); }

QString StreamControlQuickFixture::useFontWithUnevenDigits() {
    if (fontID_ < 0) fontID_ = QFontDatabase::addApplicationFontFromData(unevenDigitsFont());
    // A font that could not be loaded has ID -1 and no families, so the name is empty. The
    // application font is then left alone, and the next call tries to load again.
    const QString family = QFontDatabase::applicationFontFamilies(fontID_).value(0);
    if (family.isEmpty()) return family;
    // Saved only once. A second call would otherwise store the test font as the one to restore.
    if (!fontBefore_) fontBefore_ = QGuiApplication::font();
    QGuiApplication::setFont(QFont(family));
    return family;
}

namespace {

QFileDialog* shownFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Mnemonic marks are ignored, so "&Open" matches "Open". The text is a copy, and the button keeps
// its mark. The dialog must contain a button box.
QAbstractButton* fileDialogButton(QFileDialog* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
        if (button->text().remove(QLatin1Char('&')) == text) return button;
    return nullptr;
}

// The widget file dialog, shown or not.
QFileDialog* madeFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget)) return dialog;
    return nullptr;
}

}  // namespace

// Returns an empty map when no dialog is visible, so a test can tell that from a dialog with empty
// lists.
QVariantMap StreamControlQuickFixture::fileDialogState() const {
    QFileDialog* dialog = shownFileDialog();
    if (!dialog) return {};
    QStringList filters, buttons, entries;
    if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < combo->count(); ++i) filters << combo->itemText(i);
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
        buttons << button->text().remove(QLatin1Char('&'));
    QString upName;
    // This is the name a screen reader would speak, not the tooltip or the object name.
    if (auto* up = dialog->findChild<QWidget*>(QStringLiteral("toParentButton")))
        upName = QAccessible::queryAccessibleInterface(up)->text(QAccessible::Name);
    // The list or the detail view, whichever the dialog shows.
    const QString viewName = dialog->viewMode() == QFileDialog::Detail ? QStringLiteral("treeView") : QStringLiteral("listView");
    if (auto* list = dialog->findChild<QAbstractItemView*>(viewName)) {
        // Entries are read through accessibility as well. A view without an interface gives an
        // empty list.
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
        for (int i = 0; view && i < view->childCount(); ++i)
            if (QAccessibleInterface* entry = view->child(i)) entries << entry->text(QAccessible::Name);
    }
    // Where the keyboard is in the dialog (its focus widget, also while another window is active).
    const QString focus = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
    const auto* message = dialog->findChild<QLabel*>(QStringLiteral("messageLabel"));
    return {{QStringLiteral("title"), dialog->windowTitle()}, {QStringLiteral("filters"), filters},
            {QStringLiteral("buttons"), buttons},         {QStringLiteral("upName"), upName},
            {QStringLiteral("entries"), entries},         {QStringLiteral("folder"), dialog->directory().path()},
            {QStringLiteral("focus"), focus},
            {QStringLiteral("message"), message && message->isVisible() ? message->text() : QString()}};
}

QString StreamControlQuickFixture::workingFolder() const { return QDir::currentPath(); }

bool StreamControlQuickFixture::showFolderInFileDialog(const QUrl& folder) {
    QFileDialog* dialog = shownFileDialog();
    if (!dialog) return false;
    // Connected after the dialog's own completer: by the time this hears that a folder came in,
    // a completion list it would open has opened.
    for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>()) {
        // The mark on the model keeps a repeated call from connecting a second time.
        if (model->property("ulvanoFolderWatch").toBool()) continue;
        model->setProperty("ulvanoFolderWatch", true);
        // Paths are cleaned here and again in fileDialogSettled(), so "/tmp/a/" and "/tmp/a" count
        // as the same folder.
        connect(model, &QFileSystemModel::directoryLoaded, this,
                [this](const QString& path) { loadedFolders_.insert(QDir::cleanPath(path)); });
    }
    // Comes after the connections, so the signal for this folder cannot arrive before someone
    // listens.
    dialog->setDirectoryUrl(folder);
    return true;
}

// With no dialog there is nothing to wait for, and the answer is true. A hidden dialog still
// counts. Folders are known only from the time the watch was installed, and one that has loaded
// once stays settled.
bool StreamControlQuickFixture::fileDialogSettled() const {
    QFileDialog* dialog = madeFileDialog();
    return !dialog || loadedFolders_.contains(QDir::cleanPath(dialog->directory().path()));
}

// Presses through the accessibility action, as assistive tools do. True means that the action was
// sent, not that the dialog closed.
bool StreamControlQuickFixture::pressFileDialogButton(const QString& text) {
    QFileDialog* dialog = shownFileDialog();
    QAbstractButton* button = dialog ? fileDialogButton(dialog, text) : nullptr;
    QAccessibleInterface* accessible = button ? QAccessible::queryAccessibleInterface(button) : nullptr;
    if (!accessible || !accessible->actionInterface()) return false;
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

bool StreamControlQuickFixture::chooseInFileDialog(const QUrl& file) {
    QFileDialog* dialog = shownFileDialog();
    if (!dialog) return false;
    dialog->selectUrl(file);
    // The label is asked from the dialog, so a changed accept text or a save dialog works too. If
    // no button carries it, the result is false but the file stays selected.
    QAbstractButton* accept = fileDialogButton(dialog, dialog->labelText(QFileDialog::Accept));
    if (!accept) return false;
    accept->click();
    return true;
}

bool StreamControlQuickFixture::saveFileDialogScreenshot(const QString& name) const {
    QFileDialog* dialog = shownFileDialog();
    if (!dialog) return false;
    QDir().mkpath(QStringLiteral(ULVANO_SCREENSHOT_DIR));
    // The widget is drawn into a picture directly, so windows lying over it on screen do not show.
    return dialog->grab().save(QStringLiteral(ULVANO_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

bool StreamControlQuickFixture::typeInFileDialog(const QString& text, bool thenReturn) {
    QFileDialog* dialog = shownFileDialog();
    if (!dialog || !dialog->windowHandle()) return false;
    // Through the dialog's window, as the window system delivers keys: Qt hands them to an open
    // completion list as the list's grab does on screen.
    for (const QChar c : text) {
        // Each character goes through Latin-1, so the text must not hold characters outside that
        // set.
        QTest::keyClick(dialog->windowHandle(), c.toLatin1());
        // Runs the event loop between keys, which lets the completer react to each one.
        QTest::qWait(20);
    }
    if (!thenReturn) return true;
    // Return once the completion list offers what was typed, as a person presses it when the
    // list is up: the list opens once the folder is read, late on a busy machine, and takes the
    // key while it is open. False when it never does.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QAbstractItemView* offered = nullptr;
    const bool shown = edit && QTest::qWaitFor(
                                   [&] {
                                       for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
                                           QAbstractItemView* list = completer->popup();
                                           // The prefix may carry the folder in front of the typed
                                           // name, so only its end is compared. With "be" in the
                                           // field, "be" and "/tmp/m/be" both pass, while a list
                                           // still at "b" does not.
                                           if (list && list->isVisible() && completer->completionCount() > 0 &&
                                               completer->completionPrefix().endsWith(edit->text()))
                                               offered = list;
                                       }
                                       return offered != nullptr;
                                   },
                                   10000);
    // If the wait failed, offered is still null, and the first test keeps it from being used.
    if (!shown || !offered->window()->windowHandle()) return false;
    // The list is a window of its own, so Return is sent there and not to the dialog.
    QTest::keyClick(offered->window()->windowHandle(), Qt::Key_Return);
    return true;
}

QVariantMap StreamControlQuickFixture::fileDialogSurroundings() const {
    QFileDialog* dialog = madeFileDialog();
    if (!dialog) return {};
    bool completionShown = false;
    // Stays at -1 when the dialog has no completer; a real lightness runs from 0 to 255. With
    // several completers the last one sets the value.
    int lightness = -1;
    for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
        QAbstractItemView* list = completer->popup();
        completionShown = completionShown || list->isVisible();
        lightness = list->palette().color(QPalette::Base).lightness();
    }
    int cut = 0;
    QStringList columns;
    if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView")); details && details->isVisible()) {
        // Starts at 1, so the first column is neither measured nor counted as cut.
        for (int column = 1; column < details->header()->count(); ++column) {
            if (details->header()->isSectionHidden(column)) continue;
            // The cast is needed because QTreeView makes this method protected while the base
            // class has it public. The larger of the content and header widths is what the column
            // needs.
            const int needed = std::max(static_cast<const QAbstractItemView*>(details)->sizeHintForColumn(column),
                                        details->header()->sectionSizeHint(column));
            // Written as actual width over needed width: "80/95" counts as cut, "95/95" does not.
            columns << QStringLiteral("%1/%2").arg(details->columnWidth(column)).arg(needed);
            if (details->columnWidth(column) < needed) ++cut;
        }
    }
    QString name;
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name = edit->text();
    return {{QStringLiteral("name"), name},
            {QStringLiteral("completionShown"), completionShown},
            {QStringLiteral("completionLightness"), lightness},
            {QStringLiteral("cutColumns"), cut},
            {QStringLiteral("columns"), columns.join(QLatin1Char(' '))},
            {QStringLiteral("windowModal"), dialog->windowModality() == Qt::WindowModal}};
}

// Tells whether a separate window still reacts to the mouse while a dialog may be open. False also
// covers a window that never became exposed.
bool StreamControlQuickFixture::anotherWindowTakesAClick() {
    QPushButton button(QStringLiteral("Quit"));
    button.setWindowFlag(Qt::Tool);
    button.resize(120, 40);
    button.show();
    if (!QTest::qWaitForWindowExposed(&button)) return false;
    bool clicked = false;
    QObject::connect(&button, &QPushButton::clicked, &button, [&clicked] { clicked = true; });
    // Through the window, as the window system delivers a click, where a modal dialog blocks it.
    QTest::mouseClick(button.windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
    // Handles events still waiting in the queue, so that the click has had its effect before the
    // flag is read.
    QCoreApplication::processEvents();
    return clicked;
}

}  // namespace ulvano::testing
