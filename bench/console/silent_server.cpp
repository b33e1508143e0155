// A server that accepts connections and never says a word: every protocol client that connects
// waits for a greeting until the benchmark ends it.
//   silent_server SECONDS      prints the port it listens on (127.0.0.1), then serves SECONDS long
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("silent_server");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    std::vector<int> clients;   // kept open, never written to
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd waiting {listener, POLLIN, 0};
        if (::poll(&waiting, 1, 200) == 1) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0) clients.push_back(client);
        }
    }
    for (int client : clients) ::close(client);
    ::close(listener);
    return 0;
}
