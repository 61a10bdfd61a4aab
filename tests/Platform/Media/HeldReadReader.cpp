// held_read_reader <file>: serves <file> through a HeldReadMount, holds its reads and reads it
// on a thread of its own, as a media test does; once that read waits in the hold it prints
// "held <mount point> <server pid>" and waits to be killed. On a machine where FUSE cannot be
// used it prints "cannot mount: <why>" and ends.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Platform/Media/HeldReadMount.h"

int main(int argc, char* argv[]) {
    using namespace std::chrono_literals;
    if (argc != 2) return 2;
    std::optional<ulvano::testing::HeldReadMount> mount;
    try {
        mount.emplace(argv[1]);
    } catch (const std::runtime_error& error) {
        std::cout << "cannot mount: " << error.what() << std::endl;
        return 0;
    }
    mount->hold();
    std::thread reader([path = mount->path()] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char bytes[16];
        if (fd >= 0 && ::read(fd, bytes, sizeof bytes) >= 0) ::close(fd);
    });
    if (!mount->waitForHeldRead(120s)) {
        std::cout << "no read was held" << std::endl;
        mount->release();
        reader.join();
        return 1;
    }
    std::cout << "held " << mount->mountPoint().string() << ' ' << mount->serverPid() << std::endl;
    reader.join();
    return 0;
}
