/*
 * Starts the delay proxy script as a child python3 process and learns its port from the first line
 * the child writes to a pipe. The destructor sends SIGTERM and reaps the child.
 */
#include "tests/support/servers/DelayProxy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

const std::string ProxyScript = std::string(QRELAY_SOURCE_DIR) + "/tests/support/delay-proxy.py";

}  // namespace

DelayProxy::DelayProxy(int targetPort, int oneWayMs) {
    int output[2];
    if (::pipe(output) != 0) return;
    std::string target = std::to_string(targetPort), delay = std::to_string(oneWayMs);
    pid_ = ::fork();
    // In the child, standard output goes into the pipe. Exit code 127 marks an exec that failed.
    if (pid_ == 0) {
        ::dup2(output[1], 1);
        ::close(output[0]);
        ::close(output[1]);
        ::execlp("python3", "python3", ProxyScript.c_str(), "0", target.c_str(), delay.c_str(), "1200",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    // Its first line names the port once it listens; end of file means it failed.
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(output[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(output[0]);
    // The port is taken only from a non-empty line of digits; otherwise port_ stays 0.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) port_ = std::stoi(line);
}

DelayProxy::~DelayProxy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}
