// Exceptions still unwind, on several threads, when the C++ runtime is linked
// in statically with bridge/glibc_compat.c standing in for the newer glibc
// functions the unwinder would otherwise call (as in libvantrel.so).
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
[[gnu::noinline]] int throwsOutOfRange(std::size_t index) {
    std::vector<int> empty;
    return empty.at(index);
}

bool catches() {
    try {
        throwsOutOfRange(3);
    } catch (const std::out_of_range&) {
        return true;
    }
    return false;
}
}  // namespace

int main() {
    std::vector<char> caught(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < caught.size(); t++) {
        threads.emplace_back([&caught, t] {
            bool all = true;
            for (int i = 0; i < 1000; i++) all = catches() && all;
            caught[t] = all;
        });
    }
    for (auto& thread : threads) thread.join();
    for (char c : caught) {
        if (!c) {
            std::puts("an exception was not caught");
            return 1;
        }
    }
    std::puts("caught on every thread");
    return 0;
}
