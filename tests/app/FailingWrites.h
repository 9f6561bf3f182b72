#pragma once

#include <csignal>
#include <sys/resource.h>

namespace quillbrook::app::testing {

// While it lives, no file of this process can grow: every write of a non-empty file fails with
// EFBIG, even for root (which permissions would not stop), while reading goes on.
class FailingWrites {
public:
    FailingWrites()
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FailingWrites()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FailingWrites(const FailingWrites &) = delete;
    FailingWrites &operator=(const FailingWrites &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace quillbrook::app::testing
