#include <algorithm>
#include <string>
#include <vector>

#include "Features/StreamControl/ViewModels/StreamControlTasks.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Log/Log.h"

namespace ulvano {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool anotherDeviceStreaming(const std::vector<ConnectedDeviceItem>& devices, const std::string& deviceID) {
    return std::any_of(devices.begin(), devices.end(), [&](const ConnectedDeviceItem& device) {
        return device.id() != deviceID && device.state() == DeviceConnectionState::streaming;
    });
}

}  // namespace

void StreamControlViewModel::setIsSending(bool value) {
    isSending_.set(value);
    if (isInternalStateUpdate_) return;
    if (!value) {
        std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
        postToMain([weak] {
            if (auto self = weak.lock()) detach(runFullStop(std::move(self)));
        });
        return;
    }
    setIsSending(false);
    startTransmission();
}

void StreamControlViewModel::writeIsSendingInternally(bool value) {
    isInternalStateUpdate_ = true;
    setIsSending(value);
    isInternalStateUpdate_ = false;
}

void StreamControlViewModel::setIsMuted(bool value) { isMuted_.set(value); }

void StreamControlViewModel::setErrorMessage(std::optional<std::string> value) { errorMessage_.set(std::move(value)); }

void StreamControlViewModel::setIsCheckingConnection(bool value) { isCheckingConnection_.set(value); }

void StreamControlViewModel::setConnectingDeviceIDs(std::set<std::string> value) {
    connectingDeviceIDs_.set(std::move(value));
}

void StreamControlViewModel::toggleTransmission() {
    if (isSending_.get()) stopTransmission();
    else startTransmission();
}

void StreamControlViewModel::toggleSending() { toggleTransmission(); }

void StreamControlViewModel::startTransmission() {
    if (isSending_.get() || isCheckingConnection_.get()) return;
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak] {
        if (auto self = weak.lock()) detach(runGlobalStart(std::move(self)));
    });
}

void StreamControlViewModel::stopTransmission() {
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak] {
        if (auto self = weak.lock()) detach(runFullStop(std::move(self)));
    });
}

void StreamControlViewModel::toggleTransmission(const ConnectedDeviceItem& device) {
    if (device.state() == DeviceConnectionState::streaming) stopTransmission(device);
    else startTransmission(device);
}

void StreamControlViewModel::startTransmission(const ConnectedDeviceItem& device) {
    if (connectingDeviceIDs_.get().count(device.id())) return;
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak, device] {
        if (auto self = weak.lock()) detach(runDeviceStart(std::move(self), device));
    });
}

void StreamControlViewModel::stopTransmission(const ConnectedDeviceItem& device) {
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak, device] {
        if (auto self = weak.lock()) detach(runDeviceStop(std::move(self), device));
    });
}

std::string StreamControlViewModel::formatConnectionError(const Error& error, const ConnectedDeviceItem& device) {
    const std::string& description = error.localizedDescription();
    const std::string& name = device.name();
    switch (device.platform()) {
        case DevicePlatform::android:
            if (contains(description, "Connection refused") || contains(description, "61"))
                return "无法连接至 Android 设备 (" + name + "): 端口 8282 拒绝连接。请确认设备端已打开 Yoxel Verdo 应用。";
            break;
        case DevicePlatform::androidAOA:
            if (contains(description, "Bulk Interface") || contains(description, "open"))
                return "无法连接至 AOA 设备 (" + name +
                       "): 无法声明 USB Bulk 接口，请重新插拔 USB 或在手机上允许 USB 配件弹窗。";
            break;
        case DevicePlatform::iOS:
            if (contains(description, "rejected") || contains(description, "Connect"))
                return "无法连接至 iOS 设备 (" + name + "): 请确认已在 iPad/iPhone 上启动 Yoxel Verdo 客户端应用。";
            break;
        case DevicePlatform::network: break;
    }
    return "连接 " + name + " 失败: " + description;
}

Task<void> StreamControlViewModel::runGlobalStart(std::shared_ptr<StreamControlViewModel> self) {
    self->setErrorMessage(std::nullopt);
    self->setIsCheckingConnection(true);

    std::vector<ConnectedDeviceItem> targets;
    for (const auto& device : self->deviceHub_->connectedDevices.get())
        if (device.id() != DeviceHubManager::placeholderID) targets.push_back(device);
    if (targets.empty()) {
        self->setErrorMessage(std::string(noDeviceMessage));
        self->setIsCheckingConnection(false);
        co_return;
    }

    int successes = 0;
    std::vector<std::string> failures;
    for (const auto& target : targets) {
        auto failure = co_await streamcontrol::failureOf(self->deviceHub_->startStreaming(target.id()));
        co_await streamcontrol::onMain();
        if (!failure) {
            ++successes;
            continue;
        }
        std::string text = formatConnectionError(*failure, target);
        Log::info("[StreamControlViewModel] Connection check failed for %s: %s", target.name().c_str(), text.c_str());
        failures.push_back(std::move(text));
    }

    if (successes == 0) {
        std::string joined;
        for (const auto& text : failures) joined += (joined.empty() ? "" : "\n") + text;
        self->setErrorMessage(joined.empty() ? std::string(noDeviceAnsweredMessage) : joined);
        self->setIsCheckingConnection(false);
        co_return;
    }

    if (const auto source = self->selectedSource_.get())
        if (auto descriptor = self->findDescriptor(*source)) {
            co_await streamcontrol::failureOf(self->pipeline_->updateSource(std::move(*descriptor)));
            co_await streamcontrol::onMain();
        }
    auto failure = co_await streamcontrol::failureOf(self->pipeline_->startTransmission());
    co_await streamcontrol::onMain();
    if (!failure) {
        self->writeIsSendingInternally(true);
        self->setIsCheckingConnection(false);
        co_return;
    }
    self->setErrorMessage(std::string(pipelineStartFailedPrefix) + failure->localizedDescription());
    self->writeIsSendingInternally(false);
    self->setIsCheckingConnection(false);
    for (const auto& target : targets) self->deviceHub_->stopStreaming(target.id());
}

Task<void> StreamControlViewModel::runFullStop(std::shared_ptr<StreamControlViewModel> self) {
    self->pipeline_->stopTransmission();
    for (const auto& device : self->deviceHub_->connectedDevices.get()) self->deviceHub_->stopStreaming(device.id());
    self->writeIsSendingInternally(false);
    self->setIsCheckingConnection(false);
    co_return;
}

Task<void> StreamControlViewModel::runDeviceStart(std::shared_ptr<StreamControlViewModel> self,
                                                  ConnectedDeviceItem device) {
    if (self->connectingDeviceIDs_.get().count(device.id())) co_return;
    self->setErrorMessage(std::nullopt);
    {
        auto ids = self->connectingDeviceIDs_.get();
        ids.insert(device.id());
        self->setConnectingDeviceIDs(std::move(ids));
    }
    const auto finish = [&] {
        auto ids = self->connectingDeviceIDs_.get();
        ids.erase(device.id());
        self->setConnectingDeviceIDs(std::move(ids));
    };

    if (!self->isSending_.get()) {
        if (const auto source = self->selectedSource_.get())
            if (auto descriptor = self->findDescriptor(*source)) {
                co_await streamcontrol::failureOf(self->pipeline_->updateSource(std::move(*descriptor)));
                co_await streamcontrol::onMain();
            }
        auto failure = co_await streamcontrol::failureOf(self->pipeline_->startTransmission());
        co_await streamcontrol::onMain();
        if (failure) {
            self->setErrorMessage(std::string(pipelineStartFailedPrefix) + failure->localizedDescription());
            finish();
            co_return;
        }
        self->writeIsSendingInternally(true);
    }

    auto failure = co_await streamcontrol::failureOf(self->deviceHub_->startStreaming(device.id()));
    co_await streamcontrol::onMain();
    if (!failure) {
        finish();
        co_return;
    }
    self->setErrorMessage("向 " + device.name() + " 推流失败: " + formatConnectionError(*failure, device));
    finish();
    if (anotherDeviceStreaming(self->deviceHub_->connectedDevices.get(), device.id())) co_return;
    self->pipeline_->stopTransmission();
    self->writeIsSendingInternally(false);
}

Task<void> StreamControlViewModel::runDeviceStop(std::shared_ptr<StreamControlViewModel> self,
                                                 ConnectedDeviceItem device) {
    self->deviceHub_->stopStreaming(device.id());
    if (anotherDeviceStreaming(self->deviceHub_->connectedDevices.get(), device.id())) co_return;
    self->pipeline_->stopTransmission();
    self->writeIsSendingInternally(false);
    co_return;
}

}  // namespace ulvano
