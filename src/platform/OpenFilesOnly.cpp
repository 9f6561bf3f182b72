#include "platform/OpenFilesOnly.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillbrook::platform {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this processor"
#endif

// Every call that yields a new descriptor of a file or socket, changes a path, runs a program or
// reaches into another process. io_uring would open files past the filter.
const std::vector<long> &refusedCalls()
{
    static const std::vector<long> calls = {
#ifdef __NR_open
        __NR_open,
#endif
#ifdef __NR_creat
        __NR_creat,
#endif
#ifdef __NR_link
        __NR_link,
#endif
#ifdef __NR_unlink
        __NR_unlink,
#endif
#ifdef __NR_rename
        __NR_rename,
#endif
#ifdef __NR_mkdir
        __NR_mkdir,
#endif
#ifdef __NR_rmdir
        __NR_rmdir,
#endif
#ifdef __NR_symlink
        __NR_symlink,
#endif
#ifdef __NR_chmod
        __NR_chmod,
#endif
#ifdef __NR_truncate
        __NR_truncate,
#endif
#ifdef __NR_mknod
        __NR_mknod,
#endif
        __NR_openat,           __NR_openat2,   __NR_open_by_handle_at, __NR_name_to_handle_at,
        __NR_linkat,           __NR_unlinkat,  __NR_renameat,          __NR_renameat2,
        __NR_mkdirat,          __NR_symlinkat, __NR_fchmodat,          __NR_mknodat,
        __NR_socket,           __NR_socketpair, __NR_execve,           __NR_execveat,
        __NR_ptrace,           __NR_process_vm_writev, __NR_process_vm_readv, __NR_pidfd_getfd,
        __NR_io_uring_setup,   __NR_memfd_create, __NR_mount,          __NR_chroot,
    };
    return calls;
}

// Landlock's file-system rights of its first version, which every kernel with Landlock handles.
constexpr std::uint64_t kEveryFileRight = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
constexpr std::uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// Flags of an opening that could change a file or yield more than a read-only descriptor.
constexpr std::uint32_t kNotReadOnly =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_PATH | (O_TMPFILE & ~O_DIRECTORY);

// Lets this process open nothing but the files below `folder`, and those only for reading; false
// when the kernel has no Landlock or refused (nothing changed then).
bool restrictOpeningTo(const std::string &folder)
{
    const long version = syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1)
        return false;
    landlock_ruleset_attr rules{};
    rules.handled_access_fs = kEveryFileRight;
    const int ruleset = static_cast<int>(syscall(__NR_landlock_create_ruleset, &rules, sizeof rules, 0));
    if (ruleset < 0)
        return false;
    bool restricted = false;
    const int parent = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = kReadRights;
        beneath.parent_fd = parent;
        restricted = syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0 &&
                     syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
        close(parent);
    }
    close(ruleset);
    return restricted;
}

sock_filter statement(std::uint16_t code, std::uint32_t value)
{
    return sock_filter{code, 0, 0, value};
}

sock_filter jumpIfEqual(std::uint32_t value, std::uint8_t whenEqual)
{
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, whenEqual, 0, value};
}

} // namespace

bool confineToOpenFiles(const std::string &readableFolder)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    // Landlock then bounds what openat() may reach; the filter below still refuses every other way
    // to a file and every opening that is not read-only.
    const bool readsFolder = !readableFolder.empty() && restrictOpeningTo(readableFolder);
    const std::vector<long> &refused = refusedCalls();
    std::vector<sock_filter> program;
    // Another architecture's numbers would mean other calls: such a call ends the process.
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(jumpIfEqual(kArchitecture, 1));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    // The x32 numbering reaches the same calls under other numbers.
    const std::size_t x32 = program.size();
    program.push_back(sock_filter{BPF_JMP | BPF_JGE | BPF_K, 0, 0, 0x40000000u});
#endif
    // openat() for reading only: its flags must hold none of kNotReadOnly. Loading them replaces the
    // call's number, so this comes before the list and ends in a verdict either way.
    std::size_t readOnlyOpen = 0;
    std::size_t readOnlyVerdict = 0;
    if (readsFolder) {
        readOnlyOpen = program.size();
        program.push_back(sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 0, 3, static_cast<std::uint32_t>(__NR_openat)});
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
        program.push_back(statement(BPF_ALU | BPF_AND | BPF_K, kNotReadOnly));
        readOnlyVerdict = program.size();
        program.push_back(jumpIfEqual(0, 0));
    }
    const std::size_t firstTest = program.size();
    for (std::size_t i = 0; i < refused.size(); ++i)
        program.push_back(jumpIfEqual(static_cast<std::uint32_t>(refused[i]), 0));
    const std::size_t allow = program.size();
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const std::size_t refuse = program.size();
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)));
    for (std::size_t i = firstTest; i < firstTest + refused.size(); ++i)
        program[i].jt = static_cast<std::uint8_t>(refuse - i - 1);
    if (readsFolder) {
        program[readOnlyOpen].jf = static_cast<std::uint8_t>(firstTest - readOnlyOpen - 1);
        program[readOnlyVerdict].jt = static_cast<std::uint8_t>(allow - readOnlyVerdict - 1);
        program[readOnlyVerdict].jf = static_cast<std::uint8_t>(refuse - readOnlyVerdict - 1);
    }
#if defined(__x86_64__)
    program[x32].jt = static_cast<std::uint8_t>(refuse - x32 - 1);
#endif
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

} // namespace quillbrook::platform
