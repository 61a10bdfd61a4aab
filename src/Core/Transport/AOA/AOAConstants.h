#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ulvano {

// The ids, requests and identification strings of the Android accessory protocol (AOA 2.0).
struct AOAConstants {
    static constexpr std::uint16_t googleVendorID = 0x18D1;
    static constexpr std::uint16_t accessoryPID = 0x2D00;          // accessory
    static constexpr std::uint16_t accessoryAdbPID = 0x2D01;       // accessory + adb
    static constexpr std::uint16_t audioPID = 0x2D02;              // audio
    static constexpr std::uint16_t audioAdbPID = 0x2D03;           // audio + adb
    static constexpr std::uint16_t accessoryAudioPID = 0x2D04;     // accessory + audio
    static constexpr std::uint16_t accessoryAudioAdbPID = 0x2D05;  // accessory + audio + adb

    static constexpr std::uint8_t reqGetProtocol = 51;
    static constexpr std::uint8_t reqSendString = 52;
    static constexpr std::uint8_t reqStartAccessory = 53;

    static constexpr std::string_view manufacturer = "YoxelDisplay";
    static constexpr std::string_view modelName = "YoxelAoaServer";
    static constexpr std::string_view description = "Yoxel Display Video Streamer";
    static constexpr std::string_view version = "1.0";
    // Shown by the phone when no app answers the accessory; an address of the project's own
    // that names no company.
    static constexpr std::string_view uri = "https://ulvano.invalid/";
    static constexpr std::string_view serialNumber = "000000001";

    // The identification strings in AOA string-index order (0 manufacturer ... 5 serial).
    static constexpr std::array<std::string_view, 6> identificationStrings{
        manufacturer, modelName, description, version, uri, serialNumber,
    };

    // The interface subclass of adb on an accessory-plus-adb device.
    static constexpr std::uint8_t adbInterfaceSubClass = 0x42;

    // True for a device that exposes the accessory interface: Google's vendor id and one of
    // 0x2D00, 0x2D01, 0x2D04, 0x2D05 (the audio-only ids 0x2D02 and 0x2D03 do not).
    static constexpr bool isAccessoryMode(std::uint16_t vendorID, std::uint16_t productID) {
        if (vendorID != googleVendorID) return false;
        if (productID < accessoryPID || productID > accessoryAudioAdbPID) return false;
        return ((0x33u >> (productID - accessoryPID)) & 1u) != 0;
    }
};

}  // namespace ulvano
