// quillbrook: the setup app and, started with "--agent", the background agent.

#include "server/QuillbrookAgent.h"

#include <cstdio>
#include <malloc.h>
#include <string_view>

int main(int argc, char **argv)
{
    for (int index = 1; index < argc; ++index) {
        if (std::string_view(argv[index]) == "--agent") {
            // Every session runs on a thread of its own, and glibc would give each its own malloc
            // arena, kept at its peak after the session: two arenas bound the agent's memory at
            // no measurable cost in speed.
            mallopt(M_ARENA_MAX, 2);
            quillbrook::QuillbrookAgent agent;
            agent.run();
        }
    }
    std::fputs("usage: quillbrook --agent\n", stderr);
    return 1;
}
