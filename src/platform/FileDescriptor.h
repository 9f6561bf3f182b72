#pragma once

#include <unistd.h>
#include <utility>

namespace quillbrook::platform {

// Owns one open file descriptor and closes it when dropped; a failed close is
// ignored, since nothing could be done about it there.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int descriptor) noexcept : m_descriptor(descriptor) {}
    FileDescriptor(FileDescriptor &&other) noexcept : m_descriptor(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return m_descriptor; }
    explicit operator bool() const noexcept { return m_descriptor >= 0; }

    // Gives up ownership without closing.
    int release() noexcept { return std::exchange(m_descriptor, -1); }

    void reset(int descriptor = -1) noexcept
    {
        const int old = std::exchange(m_descriptor, descriptor);
        if (old >= 0)
            ::close(old);
    }

private:
    int m_descriptor = -1;
};

} // namespace quillbrook::platform
