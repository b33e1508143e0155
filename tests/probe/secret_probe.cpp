// A stand-in for a user's password command in the tests: the same source for Linux and Windows,
// so that the tests need no shell or system command of either.
//
//   secret_probe print <line> [<line> ...]   prints each line, CR LF ended, exits with 0
//   secret_probe exit <code>                 prints a line, exits with code
//   secret_probe silent                      prints nothing, exits with 0
//   secret_probe hang                        prints a line, then sleeps for a minute
//   secret_probe flood                       prints a megabyte without a line break, exits with 0

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "print") == 0) {
        for (int index = 2; index < argc; ++index) std::printf("%s\r\n", argv[index]);
        return 0;
    }
    if (std::strcmp(argv[1], "exit") == 0 && argc > 2) {
        std::printf("not-the-secret\n");
        return std::atoi(argv[2]);
    }
    if (std::strcmp(argv[1], "silent") == 0) return 0;
    if (std::strcmp(argv[1], "hang") == 0) {
        std::printf("too-late\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (std::strcmp(argv[1], "flood") == 0) {
        for (int index = 0; index < 1024 * 1024; ++index) std::putchar('x');
        return 0;
    }
    return 2;
}
