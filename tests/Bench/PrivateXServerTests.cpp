// The stream bench's own X server leaves nothing behind when the bench ends with it: no lock
// file and no socket, which would make the next server on that number refuse to start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "BenchSupport.h"

namespace {

// A display number no server on this machine uses now.
int freeDisplayNumber() {
    for (int number = 180 + static_cast<int>(getpid() % 400);; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!std::filesystem::exists(lock) && !std::filesystem::exists(socket)) return number;
    }
}

}  // namespace

TEST(PrivateXServer, EndsLeavingNeitherItsLockNorItsSocket) {
    const int number = freeDisplayNumber();
    const std::filesystem::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
    {
        ulvano::bench::PrivateXServer server(number, 320, 240);
        ASSERT_TRUE(std::filesystem::exists(lock)) << "the server keeps no lock at " << lock;
    }
    EXPECT_FALSE(std::filesystem::exists(lock)) << lock << " was left behind";
    EXPECT_FALSE(std::filesystem::exists(socket)) << socket << " was left behind";
    // And the number is free for the next server at once.
    EXPECT_NO_THROW(ulvano::bench::PrivateXServer(number, 320, 240));
}
