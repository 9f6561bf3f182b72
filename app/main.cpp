// quillbrook: the setup app and, started with "--agent", the background agent.

#include "platform/SecretService.h"
#include "agent/QuillbrookAgent.h"

#include <cstdio>
#include <string_view>

int main(int argc, char **argv)
{
    // Before any thread: the keyring's bus for a process started without its address.
    quillbrook::platform::adoptSessionBus();
    for (int index = 1; index < argc; ++index) {
        if (std::string_view(argv[index]) == "--agent") {
            quillbrook::agent::QuillbrookAgent agent;
            agent.run();
        }
    }
    std::fputs("usage: quillbrook --agent\n", stderr);
    return 1;
}
