// SPDX-License-Identifier: MIT
#include "save/save.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr size_t WRITE_PIECE = 16384;
// The most one write of bytes already whole in memory hands over: Linux takes
// at most about 2 GiB a call.
constexpr size_t LARGEST_WRITE = size_t{1} << 30;
const char TEMPORARY_PREFIX[] = ".tracmeld-";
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
// slot's state says who may touch its name:
//   FREE      no file; any save may claim the slot.
//   CREATING  its save is making the file, with every signal blocked on its
//             thread; a cleanup marks it CLEANING and waits, and the save then
//             removes the file itself.
//   LIVE      the file exists under its name; a cleanup may take it.
//   CLEANING  a cleanup is removing the file (or waits for its save to).
//   CLEANED   the cleanup has removed it; only the save frees the slot.
enum SlotState : int { SLOT_FREE, SLOT_CREATING, SLOT_LIVE, SLOT_CLEANING, SLOT_CLEANED };

struct Slot {
    std::atomic<int> state{SLOT_FREE};
    int folder_fd = -1;         // the folder of the file, open while the slot is taken
    const char* name = nullptr; // the save's own string, set while CREATING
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

// Set once a link by the descriptor itself was refused and one through /proc
// then made: the process may not read every folder (CAP_DAC_READ_SEARCH).
std::atomic<bool> g_link_by_descriptor_refused{false};

// The unnamed file fd linked into the folder as name. By its descriptor alone
// only a privileged process may, which spares the kernel a walk through /proc
// for each file; through /proc any user may link a file of its own.
bool link_unnamed(int fd, int folder_fd, const char* name)
{
    const bool refused = g_link_by_descriptor_refused.load(std::memory_order_relaxed);
    if (!refused) {
        if (linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) {
            return true;
        }
        if (errno != ENOENT) {
            return false;
        }
    }
    char own_path[40];
    std::snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, own_path, folder_fd, name, AT_SYMLINK_FOLLOW) != 0) {
        return false;
    }
    if (!refused) {
        g_link_by_descriptor_refused.store(true, std::memory_order_relaxed);
    }
    return true;
}

// Gives a file a name of its own in the folder, as mkstemp does but relative
// to the folder: the unnamed file unnamed_fd is linked in, or, where it is
// -1, a new file made with the caller's permission bits (so that the umask
// applies without being read). The descriptor of a made file, 0 for a linked
// one, or -1 with errno set.
int name_new_file(int folder_fd, std::string& name, int unnamed_fd, unsigned mode)
{
    for (int attempt = 0; attempt < TMP_MAX; ++attempt) {
        randomise_name(name);
        if (unnamed_fd >= 0) {
            if (link_unnamed(unnamed_fd, folder_fd, name.c_str())) {
                return 0;
            }
        } else {
            const int fd = openat(folder_fd, name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  static_cast<mode_t>(mode));
            if (fd >= 0) {
                return fd;
            }
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

// Gives the file its temporary name and puts it on the list, so that a
// cleanup removes it: true, or false with errno set and nothing made.
bool register_temporary(int folder_fd, int unnamed_fd, unsigned mode, Temporary& temp)
{
    static const int fork_handler = pthread_atfork(nullptr, nullptr, forget_parents_saves);
    if (fork_handler != 0) {
        errno = fork_handler;
        return false;
    }
    temp.folder_fd = folder_fd;
    // The process's number in the name tells a later run whether the file
    // was left by a process that has ended.
    temp.name = TEMPORARY_PREFIX + std::to_string(getpid()) + "-XXXXXX";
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
    int made = -1;
    if (slot != nullptr) {
        slot->folder_fd = folder_fd;
        slot->name = temp.name.c_str();
        made = name_new_file(folder_fd, temp.name, unnamed_fd, mode);
        int expected = SLOT_CREATING;
        if (made >= 0 && !slot->state.compare_exchange_strong(expected, SLOT_LIVE)) {
            // A cleanup ran while the file was made and waits for us to remove it.
            if (unnamed_fd < 0) {
                close(made);
            }
            unlinkat(folder_fd, temp.name.c_str(), 0);
            made = -1;
            errno = EINTR;
        }
        if (made < 0) {
            // Also after a cleanup's mark: from CREATING it never touches the slot again.
            slot->state.store(SLOT_FREE);
        }
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = error;
    if (made < 0) {
        return false;
    }
    temp.fd = unnamed_fd >= 0 ? -1 : made;
    temp.slot = slot;
    return true;
}

// Writes size bytes in pieces of at most largest, at the file's own offset
// when at is null, or else at *at, which it moves along.
bool write_pieces(int fd, const uint8_t* data, size_t size, uint64_t* at, size_t largest)
{
    while (size != 0) {
        const size_t piece = size > largest ? largest : size;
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
    return write_pieces(fd, data, size, nullptr, WRITE_PIECE);
}

// For targets that can't be replaced by a renamed file: devices and FIFOs,
// and a symbolic link whose file does not exist yet, all named by the user.
SaveResult save_directly(const char* path, const uint8_t* data, size_t size)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return SaveResult::save_error;
    }
    const bool written = write_all(fd, data, size);
    const int error = errno;
    const bool closed = close(fd) == 0;
    if (!written) {
        errno = error;
    }
    return written && closed ? SaveResult::saved : SaveResult::write_error;
}

// A symbolic link is followed: the file it names is replaced, the link stays.
// Empty when the path is a link whose file does not exist. *missing, when
// asked for, tells whether nothing stands at path.
std::string resolve_target(const char* path, bool* missing = nullptr)
{
    struct stat link_status {
    };
    const bool found = lstat(path, &link_status) == 0;
    if (missing != nullptr) {
        *missing = !found && errno == ENOENT;
    }
    if (!found || !S_ISLNK(link_status.st_mode)) {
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
void sync_folder(int folder_fd)
{
    fsync(folder_fd);
}

// Whether the folder holds unnamed files that can be linked in: /proc lets
// any user link them, and some file systems have none.
bool make_unnamed(int folder_fd, unsigned mode, int& fd)
{
    static const bool linkable = access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
    if (!linkable) {
        return false;
    }
    fd = openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    return fd >= 0;
}

void close_folder(StreamedSave& save)
{
    if (save.owns_folder && save.folder_fd >= 0) {
        close(save.folder_fd);
    }
    save.folder_fd = -1;
    save.owns_folder = false;
}

// Removes the named file after a failure and closes what is open, keeping the
// failure's errno.
SaveResult give_up(StreamedSave& save, SaveResult result)
{
    const int error = errno;
    if (save.fd >= 0) {
        close(save.fd);
        save.fd = -1;
    }
    if (save.temp.slot != nullptr) {
        unlinkat(save.temp.folder_fd, save.temp.name.c_str(), 0);
        release_temporary(save.temp);
    }
    close_folder(save);
    errno = error;
    return result;
}

// An existing regular target of the user's is replaced only where it could be
// written over.
bool may_replace(const StreamedSave& save)
{
    return !save.checks_access || !save.replacing ||
           faccessat(save.folder_fd, save.name.c_str(), W_OK, 0) == 0;
}

// Gives the file the owner (where we may; otherwise it is ours) and the
// permission bits of the regular file it replaces: false when the bits can't
// be set.
bool take_owner_and_mode(const StreamedSave& save)
{
    if (fchown(save.fd, save.existing.st_uid, save.existing.st_gid) != 0) {
        errno = 0;
    }
    return fchmod(save.fd, save.existing.st_mode & 07777) == 0;
}

// The file the bytes go into, with the owner and permission bits of the file
// it replaces: an unnamed one where the folder has them, else a named one.
bool make_file(StreamedSave& save)
{
    if (g_process_ending.load()) {
        errno = EINTR;
        return false;
    }
    const bool keeps_mode = save.replacing && S_ISREG(save.existing.st_mode);
    const unsigned mode = keeps_mode ? 0600 : 0666;
    if (!make_unnamed(save.folder_fd, mode, save.fd)) {
        if (!create_temporary(save.folder_fd, mode, save.temp)) {
            return false; // writing over the target in place could destroy it
        }
        save.fd = save.temp.fd;
        save.temp.fd = -1;
    }
    if (keeps_mode && !take_owner_and_mode(save)) {
        give_up(save, SaveResult::save_error);
        return false;
    }
    return true;
}

// Looks at what stands under the save's name in its folder: true when it is
// a regular file (or, with replace_link, a link) to replace, or nothing.
bool look_at_target(StreamedSave& save, bool replace_link, unsigned* found_mode)
{
    if (fstatat(save.folder_fd, save.name.c_str(), &save.existing, AT_SYMLINK_NOFOLLOW) != 0) {
        save.replacing = false;
        return errno == ENOENT;
    }
    save.replacing = true;
    const bool replaceable =
        S_ISREG(save.existing.st_mode) || (replace_link && S_ISLNK(save.existing.st_mode));
    if (!replaceable) {
        if (found_mode != nullptr) {
            *found_mode = save.existing.st_mode;
        }
        errno = EEXIST;
    }
    return replaceable;
}

// Makes the file of a save that looks under its name only if something stands
// there when the file is linked in, which then fails: an unnamed file alone,
// for a named temporary would be renamed over whatever stands there. False,
// with nothing made, when there can be none.
bool start_unlooked(StreamedSave& save)
{
    if (g_process_ending.load() || !make_unnamed(save.folder_fd, 0666, save.fd)) {
        return false;
    }
    save.unlooked = true;
    return true;
}

// Puts the finished file in the target's place: a new target is linked in
// under its name, an existing one replaced by a rename from a temporary name.
bool put_in_place(StreamedSave& save)
{
    if (save.temp.slot == nullptr && !save.replacing) {
        if (g_process_ending.load()) {
            errno = EINTR;
            return false;
        }
        if (link_unnamed(save.fd, save.folder_fd, save.name.c_str())) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        // Made meanwhile: replaced as a file that was there, if it is one.
        if (!look_at_target(save, false, nullptr) || fsync(save.fd) != 0) {
            return false;
        }
    }
    if (save.temp.slot == nullptr && !register_temporary(save.folder_fd, save.fd, 0, save.temp)) {
        return false;
    }
    if (renameat(save.folder_fd, save.temp.name.c_str(), save.folder_fd, save.name.c_str()) != 0) {
        return false;
    }
    release_temporary(save.temp);
    return true;
}

// A new file made without a look under its name: linked in under it, when
// it was written whole and nothing stands there. Otherwise what stands there
// is looked at, and the save goes on as one that looked first: it fails for
// anything but a regular file, which it replaces keeping its owner and
// permission bits. False when the save is done, linked in or failed, with
// result set; true when it goes on.
bool settle_unlooked(StreamedSave& save, SaveResult& result)
{
    save.unlooked = false;
    if (save.error == 0) {
        if (g_process_ending.load()) {
            errno = EINTR;
            result = give_up(save, SaveResult::save_error);
            return false;
        }
        if (link_unnamed(save.fd, save.folder_fd, save.name.c_str())) {
            result = close(save.fd) == 0 ? SaveResult::saved : SaveResult::write_error;
            save.fd = -1;
            close_folder(save);
            return false;
        }
        if (errno != EEXIST) {
            result = give_up(save, SaveResult::save_error);
            return false;
        }
    }
    if (!look_at_target(save, false, &save.found_mode) || !may_replace(save) ||
        (save.replacing && !take_owner_and_mode(save))) {
        result = give_up(save, SaveResult::save_error);
        return false;
    }
    return true;
}

// The process that made a temporary file, from its name
// ".tracmeld-<process>-XXXXXX"; 0 for any other name.
pid_t maker_of(const char* name)
{
    const size_t prefix = sizeof TEMPORARY_PREFIX - 1;
    if (std::strncmp(name, TEMPORARY_PREFIX, prefix) != 0) {
        return 0;
    }
    const char* pos = name + prefix;
    long long pid = 0;
    while (*pos >= '0' && *pos <= '9' && pid < (1LL << 31)) {
        pid = pid * 10 + (*pos++ - '0');
    }
    if (pos == name + prefix || *pos != '-' || std::strlen(pos + 1) != 6 || pid >= (1LL << 31)) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// Opens the folder of the user's path target and splits off its name.
bool open_folder_of(const std::string& target, StreamedSave& save)
{
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    save.name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (save.name.empty()) {
        errno = EISDIR;
        return false;
    }
    save.folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    save.owns_folder = save.folder_fd >= 0;
    return save.owns_folder;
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

bool create_temporary(int folder_fd, unsigned mode, Temporary& temp)
{
    return register_temporary(folder_fd, -1, mode, temp);
}

void release_temporary(Temporary& temp)
{
    Slot* slot = static_cast<Slot*>(temp.slot);
    if (slot == nullptr) {
        return;
    }
    int expected = SLOT_LIVE;
    if (!slot->state.compare_exchange_strong(expected, SLOT_FREE)) {
        // A cleanup took the file: its name must stay until it is done.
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
                        unlinkat(slot.folder_fd, slot.name, 0);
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

StreamedSave::~StreamedSave()
{
    if (fd >= 0 || temp.slot != nullptr) {
        abandon_streamed_save(*this);
    }
    close_folder(*this);
}

bool start_streamed_save(const char* path, StreamedSave& save)
{
    bool missing = false;
    const std::string target = resolve_target(path, &missing);
    if (target.empty() || !open_folder_of(target, save)) {
        close_folder(save);
        return false;
    }
    save.checks_access = true;
    // Nothing stood there a moment ago: not looked for again.
    if (missing && start_unlooked(save)) {
        return true;
    }
    if (!look_at_target(save, false, nullptr) || !may_replace(save) || !make_file(save)) {
        close_folder(save);
        return false;
    }
    return true;
}

bool start_streamed_save_in(int folder_fd, const char* name, bool replace_link, StreamedSave& save,
                            unsigned* found_mode)
{
    save.folder_fd = folder_fd;
    save.owns_folder = false;
    save.name = name;
    if (!replace_link && start_unlooked(save)) {
        return true;
    }
    if (!look_at_target(save, replace_link, found_mode) || !make_file(save)) {
        close_folder(save);
        return false;
    }
    return true;
}

SaveResult save_file(const char* path, const uint8_t* data, size_t size)
{
    StreamedSave save;
    if (start_streamed_save(path, save)) {
        write_streamed(save, 0, data, size);
        return finish_streamed_save(save);
    }
    const int error = errno;
    // Not a regular file to replace: the user's device, FIFO or dangling link
    // is written directly, as it would be by a shell's redirection.
    const std::string target = resolve_target(path);
    if (target.empty()) {
        return save_directly(path, data, size);
    }
    struct stat status {
    };
    if (stat(target.c_str(), &status) != 0) {
        errno = error;
        return SaveResult::save_error;
    }
    if (S_ISREG(status.st_mode)) {
        errno = error;
        return SaveResult::save_error;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return SaveResult::save_error;
    }
    return save_directly(target.c_str(), data, size);
}

SaveResult save_in_folder(int folder_fd, const char* name, const uint8_t* data, size_t size,
                          bool replace_link, unsigned* found_mode)
{
    StreamedSave save;
    if (!start_streamed_save_in(folder_fd, name, replace_link, save, found_mode)) {
        return SaveResult::save_error;
    }
    // Whole in memory, the bytes go in one call: each write costs the file
    // system a share of its own, which for a small file is most of it.
    if (write_pieces(save.fd, data, size, nullptr, LARGEST_WRITE)) {
        save.size = size;
    } else {
        save.error = errno;
    }
    const SaveResult result = finish_streamed_save(save);
    if (found_mode != nullptr && save.found_mode != 0) {
        *found_mode = save.found_mode;
    }
    return result;
}

void write_streamed(StreamedSave& save, uint64_t offset, const uint8_t* data, size_t size)
{
    if (save.error != 0) {
        return;
    }
    // In order, the file's own offset moves along; the one piece out of order
    // is written at its place and leaves it.
    const bool written = offset == save.size
                             ? write_all(save.fd, data, size)
                             : write_pieces(save.fd, data, size, &offset, WRITE_PIECE);
    if (!written) {
        save.error = errno;
    } else if (offset == save.size) {
        save.size += size;
    }
}

SaveResult finish_streamed_save(StreamedSave& save)
{
    SaveResult settled = SaveResult::saved;
    if (save.unlooked && !settle_unlooked(save, settled)) {
        return settled;
    }
    if (save.error != 0 || (save.replacing && fsync(save.fd) != 0)) {
        if (save.error != 0) {
            errno = save.error;
        }
        return give_up(save, SaveResult::write_error);
    }
    // A named file is closed before it takes the target's place, so that a
    // failed close (a network file system's late write error) replaces
    // nothing; an unnamed one would be gone once closed, so it is closed after.
    const bool named = save.temp.slot != nullptr;
    if (named) {
        const int fd = save.fd;
        save.fd = -1;
        if (close(fd) != 0) {
            return give_up(save, SaveResult::write_error);
        }
    }
    if (!put_in_place(save)) {
        return give_up(save, SaveResult::save_error);
    }
    const bool closed = named || close(save.fd) == 0;
    save.fd = -1;
    if (save.replacing) {
        sync_folder(save.folder_fd);
    }
    close_folder(save);
    return closed ? SaveResult::saved : SaveResult::write_error;
}

void abandon_streamed_save(StreamedSave& save)
{
    give_up(save, SaveResult::save_error);
}

int remove_stale_temporaries(int folder_fd)
{
    const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = fd >= 0 ? fdopendir(fd) : nullptr;
    if (folder == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    int removed = 0;
    for (const dirent* found = readdir(folder); found != nullptr; found = readdir(folder)) {
        const pid_t maker = maker_of(found->d_name);
        struct stat status {
        };
        // A process that has ended: its file's name was never taken back.
        if (maker > 0 && maker != getpid() && kill(maker, 0) != 0 && errno == ESRCH &&
            fstatat(folder_fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && unlinkat(folder_fd, found->d_name, 0) == 0) {
            ++removed;
        }
    }
    closedir(folder);
    return removed;
}
