// Another running copy of the application, as far as the settings file goes: assigns
// `<prefix>0` ... `<prefix><count - 1>` (the integers 0 ... count - 1) one by one, each written
// before the next, then exits.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Defaults/DefaultsStore.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <file> <key prefix> <count>\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[3]);
    ulvano::DefaultsStore store(argv[1]);
    for (int i = 0; i < count; ++i) {
        store.setInteger(argv[2] + std::to_string(i), i);
        store.flush();
    }
    return 0;
}
