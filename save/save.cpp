// SPDX-License-Identifier: MIT
#include "save/save.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr size_t WRITE_PIECE = 16384;
// The signals that end a process by default and come from outside it or from
// its own writes and timers. Left out: the faults of a program gone wrong
// (SIGSEGV, SIGABRT...), whose state no handler should trust, and SIGPROF,
// which profilers take before main.
constexpr int CLEANUP_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
    SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The list of temporary files is read by signal handlers, so it is built of
// lock-free atomics alone: fixed blocks of slots, chained, never freed. A
// slot's state says who may touch its path:
//   FREE      no file; any save may claim the slot.
//   CREATING  its save is making the file, with every signal blocked on its
//             thread; a cleanup marks it CLEANING and waits, and the save then
//             removes the file itself.
//   LIVE      the file exists under path; a cleanup may take it.
//   CLEANING  a cleanup is removing the file (or waits for its save to).
//   CLEANED   the cleanup has removed it; only the save frees the slot.
enum SlotState : int { SLOT_FREE, SLOT_CREATING, SLOT_LIVE, SLOT_CLEANING, SLOT_CLEANED };

struct Slot {
    std::atomic<int> state{SLOT_FREE};
    const char* path = nullptr; // the save's own string, set while CREATING
};

constexpr size_t SLOTS_PER_BLOCK = 16;

struct SlotBlock {
    Slot slots[SLOTS_PER_BLOCK];
    std::atomic<SlotBlock*> next{nullptr};
};

static_assert(std::atomic<int>::is_always_lock_free, "slot states must be usable in a handler");
static_assert(std::atomic<SlotBlock*>::is_always_lock_free,
              "the chain must be usable in a handler");

SlotBlock g_first_block;

// Set by the cleanup handler before it removes the files: a save on another
// thread makes no new one in the moment before the signal ends the process.
std::atomic<bool> g_process_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a handler");

// Takes a free slot, adding a block when every slot is taken. Null (ENOMEM)
// when no block can be had.
Slot* claim_slot()
{
    SlotBlock* block = &g_first_block;
    for (;;) {
        for (Slot& slot : block->slots) {
            int expected = SLOT_FREE;
            if (slot.state.compare_exchange_strong(expected, SLOT_CREATING)) {
                return &slot;
            }
        }
        SlotBlock* next = block->next.load();
        if (next == nullptr) {
            SlotBlock* fresh = new (std::nothrow) SlotBlock;
            if (fresh == nullptr) {
                errno = ENOMEM;
                return nullptr;
            }
            if (block->next.compare_exchange_strong(next, fresh)) {
                next = fresh;
            } else {
                delete fresh; // another save linked one first: next is that one
            }
        }
        block = next;
    }
}

// In a child made by fork only the thread that forked lives on, and it was not
// saving: the slots of the parent's saves must not lead a cleanup in the child
// to the parent's files, nor make it wait for saves that no thread will end.
void forget_parents_saves()
{
    for (SlotBlock* block = &g_first_block; block != nullptr; block = block->next.load()) {
        for (Slot& slot : block->slots) {
            slot.state.store(SLOT_FREE);
        }
    }
}

uint64_t next_random()
{
    static std::atomic<uint64_t> g_sequence{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = g_sequence.fetch_add(0x9E3779B97F4A7C15U) ^
                 (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(getpid()) << 20);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9U;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBU;
    return x ^ (x >> 31);
}

// Replaces the six characters at the end of name by random letters and digits.
void randomise_name(std::string& name)
{
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t random = next_random();
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
        name[i] = LETTERS[random % 62];
        random /= 62;
    }
}

// Creates a file of a new random name from temp.path, as mkstemp does but with
// the caller's permission bits, so that the umask applies without being read.
int open_new_file(std::string& path, unsigned mode)
{
    for (int attempt = 0; attempt < TMP_MAX; ++attempt) {
        randomise_name(path);
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Writes size bytes in pieces, at the file's own offset when at is null, or
// else at *at, which it moves along.
bool write_pieces(int fd, const uint8_t* data, size_t size, uint64_t* at)
{
    while (size != 0) {
        const size_t piece = size > WRITE_PIECE ? WRITE_PIECE : size;
        const ssize_t written = at == nullptr ? write(fd, data, piece)
                                              : pwrite(fd, data, piece, static_cast<off_t>(*at));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        if (at != nullptr) {
            *at += static_cast<uint64_t>(written);
        }
    }
    return true;
}

bool write_all(int fd, const uint8_t* data, size_t size)
{
    return write_pieces(fd, data, size, nullptr);
}

// Writes, syncs when asked and closes the file, which happens also after a
// failure; errno tells the first failure.
SaveResult write_and_close(int fd, const uint8_t* data, size_t size, bool sync)
{
    const bool written = write_all(fd, data, size) && (!sync || fsync(fd) == 0);
    const int error = errno;
    const bool closed = close(fd) == 0;
    if (!written) {
        errno = error;
    }
    return written && closed ? SaveResult::saved : SaveResult::write_error;
}

// For targets that can't be replaced by a renamed file: devices and FIFOs,
// and a symbolic link whose file does not exist yet.
SaveResult save_directly(const char* path, const uint8_t* data, size_t size)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return SaveResult::save_error;
    }
    return write_and_close(fd, data, size, false);
}

std::string directory_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A symbolic link is followed: the file it names is replaced, the link stays.
// Empty when the path is a link whose file does not exist.
std::string resolve_target(const char* path)
{
    struct stat link_status {
    };
    if (lstat(path, &link_status) != 0 || !S_ISLNK(link_status.st_mode)) {
        return path;
    }
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string target = resolved;
    std::free(resolved);
    return target;
}

// After a rename over an existing file, so that the new name survives a crash.
// The file is in place already, so a folder that can't be synced (some file
// systems refuse) does not fail the save.
void sync_directory(const std::string& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Removes the temporary file after a failure, keeping the failure's errno.
SaveResult give_up(Temporary& temp, SaveResult result)
{
    const int error = errno;
    unlink(temp.path.c_str());
    release_temporary(temp);
    errno = error;
    return result;
}

// A regular target, new or existing, is replaced by a temporary file renamed
// over it; anything else is written directly.
bool replaceable(const std::string& target, struct stat& status, bool& exists)
{
    if (stat(target.c_str(), &status) != 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    return S_ISREG(status.st_mode);
}

// Makes the temporary file beside the target, with the owner and permission
// bits of the existing file it replaces.
bool start_temporary(StreamedSave& save, const struct stat* existing)
{
    save.directory = directory_of(save.target);
    save.replacing = existing != nullptr;
    if (!create_temporary(save.directory, existing != nullptr ? 0600 : 0666, save.temp)) {
        return false; // writing over the target in place could destroy it
    }
    if (existing != nullptr) {
        // Keeps the owner where we may; otherwise the file becomes ours.
        if (fchown(save.temp.fd, existing->st_uid, existing->st_gid) != 0) {
            errno = 0;
        }
        fchmod(save.temp.fd, existing->st_mode & 07777);
    }
    return true;
}

bool write_all_at(int fd, uint64_t offset, const uint8_t* data, size_t size)
{
    return write_pieces(fd, data, size, &offset);
}

// Writes a new file beside the target and renames it over the target only
// once it is complete, so a failed save never damages an existing file (the
// input itself, when both paths name it). A replaced file's contents reach
// the disk before its name does.
SaveResult save_by_rename(const std::string& target, const struct stat* existing,
                          const uint8_t* data, size_t size)
{
    StreamedSave save;
    save.target = target;
    if (!start_temporary(save, existing)) {
        return SaveResult::save_error;
    }
    write_streamed(save, 0, data, size);
    return finish_streamed_save(save);
}

} // namespace

extern "C" {
// Removes what the saves in progress have made, then lets the signal end the
// process as it would have without this handler: it is blocked while the
// handler runs, so it is delivered, with its default action, once unblocked.
static void on_cleanup_signal(int signal_number)
{
    end_saves();
    struct sigaction default_action {
    };
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal_number);
    // Not reached: the signal has ended the process. Should it come back, the
    // interrupted save must not go on.
    // cppcheck-suppress unreachableCode
    _exit(128 + signal_number);
}
}

bool create_temporary(const std::string& directory, unsigned mode, Temporary& temp)
{
    static const int fork_handler = pthread_atfork(nullptr, nullptr, forget_parents_saves);
    if (fork_handler != 0) {
        errno = fork_handler;
        return false;
    }
    temp.path = directory + "/.tracmeld-XXXXXX";
    // No handler may run on this thread while the slot is CREATING: a cleanup
    // there would wait for this very save.
    sigset_t every_signal;
    sigset_t old_mask;
    sigfillset(&every_signal);
    pthread_sigmask(SIG_SETMASK, &every_signal, &old_mask);
    Slot* slot = claim_slot();
    // Seen here after the slot is claimed, or else the cleanup that set it
    // sees the slot: either way no file is left behind.
    if (slot != nullptr && g_process_ending.load()) {
        slot->state.store(SLOT_FREE);
        slot = nullptr;
        errno = EINTR;
    }
    int fd = -1;
    if (slot != nullptr) {
        slot->path = temp.path.c_str();
        fd = open_new_file(temp.path, mode);
        int expected = SLOT_CREATING;
        if (fd >= 0 && !slot->state.compare_exchange_strong(expected, SLOT_LIVE)) {
            // A cleanup ran while the file was made and waits for us to remove it.
            close(fd);
            unlink(temp.path.c_str());
            fd = -1;
            errno = EINTR;
        }
        if (fd < 0) {
            // Also after a cleanup's mark: from CREATING it never touches the slot again.
            slot->state.store(SLOT_FREE);
        }
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = error;
    if (fd < 0) {
        return false;
    }
    temp.fd = fd;
    temp.slot = slot;
    return true;
}

void release_temporary(Temporary& temp)
{
    Slot* slot = static_cast<Slot*>(temp.slot);
    if (slot == nullptr) {
        return;
    }
    int expected = SLOT_LIVE;
    if (!slot->state.compare_exchange_strong(expected, SLOT_FREE)) {
        // A cleanup took the file: its path must stay until it is done.
        while (slot->state.load() == SLOT_CLEANING) {
            sched_yield();
        }
        slot->state.store(SLOT_FREE);
    }
    temp.slot = nullptr;
}

void end_saves()
{
    // Set first: a save that claims its slot after this sees it and gives up,
    // and one that claimed it before is swept below.
    g_process_ending.store(true);
    remove_save_temporaries();
}

void remove_save_temporaries()
{
    const int saved_errno = errno;
    for (SlotBlock* block = &g_first_block; block != nullptr; block = block->next.load()) {
        for (Slot& slot : block->slots) {
            int state = slot.state.load();
            while (state == SLOT_LIVE || state == SLOT_CREATING) {
                if (slot.state.compare_exchange_strong(state, SLOT_CLEANING)) {
                    if (state == SLOT_LIVE) {
                        unlink(slot.path);
                        slot.state.store(SLOT_CLEANED);
                    }
                    break;
                }
            }
        }
    }
    // Files being made, and files other cleanups (other signals on other
    // threads) are removing, are gone only once their slots leave CLEANING.
    for (SlotBlock* block = &g_first_block; block != nullptr; block = block->next.load()) {
        for (Slot& slot : block->slots) {
            while (slot.state.load() == SLOT_CLEANING) {
            }
        }
    }
    errno = saved_errno;
}

namespace
{

// Whether the signal is ignored; has_handler tells whether the program has a
// handler of its own for it.
bool ignored(int signal_number, bool& has_handler)
{
    struct sigaction current {
    };
    if (sigaction(signal_number, nullptr, &current) != 0) {
        return false;
    }
    const bool simple = (current.sa_flags & SA_SIGINFO) == 0;
    has_handler = !simple || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    return simple && current.sa_handler == SIG_IGN;
}

// Every handler of the policy runs with every cleanup signal blocked: one
// inside another would wait for ever for the slot the outer one holds.
void block_cleanup_signals(sigset_t& mask)
{
    sigemptyset(&mask);
    for (const int signal_number : CLEANUP_SIGNALS) {
        sigaddset(&mask, signal_number);
    }
}

} // namespace

int install_signal_policy(unsigned flags, void (*stop)(int))
{
    if ((flags & ~(SIGNALS_KEEP_HANDLERS | SIGNALS_IGNORE_XFSZ)) != 0) {
        errno = EINVAL;
        return -1;
    }
    struct sigaction action {
    };
    block_cleanup_signals(action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : CLEANUP_SIGNALS) {
        const bool stops = stop != nullptr && (signal_number == SIGINT || signal_number == SIGTERM);
        const bool ignores = signal_number == SIGXFSZ && (flags & SIGNALS_IGNORE_XFSZ) != 0;
        action.sa_handler = ignores ? SIG_IGN : stops ? stop : on_cleanup_signal;
        // Handlers of the program's own stay, but for the four signals the
        // cleanup always took over, unless it asks to keep those too.
        const bool taken_over = signal_number == SIGINT || signal_number == SIGTERM ||
                                signal_number == SIGHUP || signal_number == SIGPIPE;
        const bool keep = (flags & SIGNALS_KEEP_HANDLERS) != 0 || !taken_over;
        bool has_handler = false;
        if (ignored(signal_number, has_handler) || (has_handler && !stops && !ignores && keep)) {
            continue;
        }
        if (sigaction(signal_number, &action, nullptr) != 0) {
            return -1;
        }
    }
    return 0;
}

SaveResult save_file(const char* path, const uint8_t* data, size_t size)
{
    const std::string target = resolve_target(path);
    if (target.empty()) {
        return save_directly(path, data, size);
    }
    struct stat status {
    };
    bool exists = false;
    if (replaceable(target, status, exists)) {
        if (exists && access(target.c_str(), W_OK) != 0) {
            return SaveResult::save_error;
        }
        return save_by_rename(target, exists ? &status : nullptr, data, size);
    }
    if (!exists) {
        return SaveResult::save_error;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return SaveResult::save_error;
    }
    return save_directly(target.c_str(), data, size);
}

bool start_streamed_save(const char* path, StreamedSave& save)
{
    save.target = resolve_target(path);
    struct stat status {
    };
    bool exists = false;
    if (save.target.empty() || !replaceable(save.target, status, exists) ||
        (exists && access(save.target.c_str(), W_OK) != 0)) {
        return false;
    }
    return start_temporary(save, exists ? &status : nullptr);
}

void write_streamed(StreamedSave& save, uint64_t offset, const uint8_t* data, size_t size)
{
    if (save.error != 0) {
        return;
    }
    // In order, the file's own offset moves along; the one piece out of order
    // is written at its place and leaves it.
    const bool written = offset == save.size ? write_all(save.temp.fd, data, size)
                                             : write_all_at(save.temp.fd, offset, data, size);
    if (!written) {
        save.error = errno;
    } else if (offset == save.size) {
        save.size += size;
    }
}

SaveResult finish_streamed_save(StreamedSave& save)
{
    const bool written = save.error == 0 && (!save.replacing || fsync(save.temp.fd) == 0);
    const int error = save.error != 0 ? save.error : errno;
    const bool closed = close(save.temp.fd) == 0;
    save.temp.fd = -1;
    if (!written || !closed) {
        if (!written) {
            errno = error;
        }
        return give_up(save.temp, SaveResult::write_error);
    }
    if (std::rename(save.temp.path.c_str(), save.target.c_str()) != 0) {
        return give_up(save.temp, SaveResult::save_error);
    }
    release_temporary(save.temp);
    if (save.replacing) {
        sync_directory(save.directory);
    }
    return SaveResult::saved;
}

void abandon_streamed_save(StreamedSave& save)
{
    const int error = errno;
    close(save.temp.fd);
    save.temp.fd = -1;
    unlink(save.temp.path.c_str());
    release_temporary(save.temp);
    errno = error;
}
