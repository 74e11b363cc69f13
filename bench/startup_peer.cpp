// Start-up peers for pacely: a C++ program that only links libstdc++ (no arguments), or one
// that also starts and joins N threads (argument N). Built by bench/run, not by CMake.
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::thread> threads;
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([] {});
    for (auto& t : threads)
        t.join();
    std::cout.flush();
}
