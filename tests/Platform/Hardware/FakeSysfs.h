/*
 * Builds a throwaway folder tree that hardware detection can read in place of the real system
 * folders. A test creates the object, adds cards or single attribute files, and hands roots() to
 * the code under test. Everything is written below root_, which belongs to the temporary folder
 * member, so keep the object alive while its roots are in use.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Hardware/HostHardware.h"
#include "Support/TempFolder.h"

namespace ulvano::testing {

// A temporary tree laid out like /sys, /proc and /dev with a small PCI id database.
class FakeSysfs {
public:
    FakeSysfs() {
        // Made even without cards, so a machine with no GPU shows an empty folder, not a missing
        // one.
        std::filesystem::create_directories(root_ / "sys" / "class" / "drm");
        std::filesystem::create_directories(root_ / "proc");
        // The doubly indented subsystem line and the class section at the end resemble device
        // entries, so a lookup must tell them apart.
        write("pci.ids",
              "# comment\n"
              "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
              "\t15d8  Picasso/Raven 2 [Radeon Vega Series / Radeon Vega Mobile Series]\n"
              "\t731f  Navi 10 [Radeon RX 5600 OEM/5600 XT / 5700/5700 XT]\n"
              "\t\t1002 0b36  Reference RX 5700 XT\n"
              "10de  NVIDIA Corporation\n"
              "\t1f07  TU106 [GeForce RTX 2070 Rev. A]\n"
              "8086  Intel Corporation\n"
              "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
              "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
              "C 03  Display controller\n"
              "\t00  VGA compatible controller\n");
    }

    HardwareRoots roots() const {
        HardwareRoots roots;
        roots.sys = root_ / "sys";
        roots.proc = root_ / "proc";
        roots.dev = root_ / "dev";
        // The first path is not created here, so a lookup has to pass over a missing list to reach
        // the second.
        roots.pciIds = {root_ / "missing.ids", root_ / "pci.ids"};
        return roots;
    }

    // A PCI GPU under /sys/class/drm/card<number>.
    void addPciCard(int number, const std::string& slot, const std::string& vendor, const std::string& device,
                    const std::string& driver, const std::string& extraFiles = {}, bool renderNode = true) {
        const std::string dir = "sys/class/drm/card" + std::to_string(number) + "/device/";
        write(dir + "uevent", "DRIVER=" + driver + "\nPCI_CLASS=30000\nPCI_SLOT_NAME=" + slot + "\n");
        write(dir + "vendor", vendor + "\n");
        write(dir + "device", device + "\n");
        write(dir + "removable", "fixed\n");
        // Render nodes count from 128: card 0 gets renderD128, card 1 renderD129.
        if (renderNode) std::filesystem::create_directories(root_ / (dir + "drm/renderD" + std::to_string(128 + number)));
        // Attribute files given as "name=value;name=value".
        size_t start = 0;
        // For "a=1;b=2" the first pass writes 1 to a and moves start to 4; the second finds no
        // semicolon, writes 2 to b and stops. Each item needs an equals sign, and a value cannot
        // contain a semicolon. Running last, these can replace the files above, such as removable.
        while (start < extraFiles.size()) {
            const size_t end = extraFiles.find(';', start);
            const std::string item = extraFiles.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const size_t eq = item.find('=');
            write(dir + item.substr(0, eq), item.substr(eq + 1) + "\n");
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }

    // A GPU on the system bus (no PCI address); `busName` is the device folder's own name.
    void addPlatformCard(int number, const std::string& busName, const std::string& driver) {
        const std::string target = "sys/devices/platform/" + busName;
        write(target + "/uevent", "DRIVER=" + driver + "\nOF_NAME=gpu\n");
        std::filesystem::create_directories(root_ / (target + "/drm/renderD" + std::to_string(128 + number)));
        std::filesystem::create_directories(root_ / ("sys/class/drm/card" + std::to_string(number)));
        // The card's device entry is a link, so resolving it leads to the folder named busName.
        // Creating it throws if the link exists, so use each card number once.
        std::filesystem::create_directory_symlink(root_ / target,
                                                  root_ / ("sys/class/drm/card" + std::to_string(number) + "/device"));
    }

    // Replaces existing content, and the file is closed when the call returns. The path must not
    // start with a slash, or joining it would discard root_.
    void write(const std::string& relative, const std::string& text) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    const std::filesystem::path& root() const { return root_; }

private:
    // Must stay declared before root_, whose initializer reads it.
    TempFolder folder_{"ulvano-sysfs"};
    std::filesystem::path root_ = folder_.path();
};

}  // namespace ulvano::testing
