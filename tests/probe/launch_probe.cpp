// A stand-in for the windowed program that Q-LAUNCH starts in the end-to-end tests.
//
//   launch_probe <marker file> <delay in ms> [argument ...]
//
// It waits for the delay and only then writes the marker file, with every further argument on a
// line of its own, so a test can tell both that the launcher waited for it and exactly which
// arguments arrived. It ends with exit code 3 so that its own code cannot be mistaken for the
// launcher's. Standard library only: the same source is built for Linux and for Windows.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    std::ofstream marker(argv[1], std::ios::binary);
    for (int index = 3; index < argc; ++index) marker << argv[index] << '\n';
    marker.close();
    return marker ? 3 : 2;
}
