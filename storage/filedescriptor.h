/*
 * Owns one POSIX descriptor; a negative value means none and is never closed, and a move hands the
 * descriptor over through release, leaving -1 behind.
 */
#pragma once

#include <unistd.h>

// Owns one POSIX file descriptor and closes it when it goes.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        // Without this check, self-move would release the descriptor and then close nothing while
        // losing it, or close its own.
        if (this != &other)
            reset(other.release());
        return *this;
    }
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};
