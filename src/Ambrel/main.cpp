#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/DataRoot.hpp"

#include <csignal>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN); // A peer or child that goes away must not end the host.
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--version") == 0) {
            std::cout << Ambrel::Support::appVersionString() << "\n";
            return 0;
        }
    }
    std::cout << "Ambrel " << Ambrel::Support::appVersionString() << "\n"
              << "data root: " << Ambrel::Support::appDataRoot().string() << "\n";
    return 0;
}
