// SPDX-License-Identifier: MIT
// Saving a file safely on Windows. A target's bytes go into a temporary file
// in the target's folder, which takes the target's place only once it is whole:
// synced first when it replaces a file, then moved over it with the move written
// through to disk, or moved under the target's name when there was none. Temporary
// files are removed on failure and by the console control handler (Ctrl+C,
// Ctrl+Break, the console closed). Windows delivers those on a thread of their
// own, so the list of temporary files is kept under a plain lock.
#include "files/wide_paths.hpp"
#include "save/save.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <list>
#include <mutex>
#include <string>
#include <windows.h>

namespace
{

const wchar_t TEMPORARY_PREFIX[] = L".tracmeld-";
// What a symbolic link or junction is told as in a found mode: POSIX's S_IFLNK,
// which Windows' headers lack.
constexpr unsigned LINK_MODE = 0120000;
// The most one WriteFile is given: its count is 32 bits.
constexpr size_t LARGEST_WRITE = size_t{1} << 30;

// A temporary file that exists, until it is moved into place or removed.
struct Entry {
    std::wstring path;
};

std::mutex g_lock;              // guards g_temporaries and the files' making
std::list<Entry> g_temporaries; // never holds a removed file
std::atomic<bool> g_process_ending{false};

HANDLE handle_of(int fd)
{
    return system_handle(fd);
}

void fail_with_last_error()
{
    errno = errno_from_windows(GetLastError());
}

uint64_t next_random()
{
    static std::atomic<uint64_t> g_sequence{0};
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    uint64_t x = g_sequence.fetch_add(0x9E3779B97F4A7C15U) ^
                 static_cast<uint64_t>(counter.QuadPart) ^
                 (static_cast<uint64_t>(GetCurrentProcessId()) << 20) ^
                 static_cast<uint64_t>(std::time(nullptr));
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9U;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBU;
    return x ^ (x >> 31);
}

// Six random letters and digits; Windows' names ignore case, so only one case.
std::wstring random_part()
{
    static const wchar_t LETTERS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t random = next_random();
    std::wstring part(6, L'A');
    for (wchar_t& letter : part) {
        letter = LETTERS[random % 36];
        random /= 36;
    }
    return part;
}

// Makes "<folder>\.tracmeld-<process>-XXXXXX" and opens it for writing, on the
// list of temporary files: the descriptor, or -1 with errno set.
int make_temporary(const std::wstring& folder, Temporary& temp)
{
    const std::lock_guard<std::mutex> hold(g_lock);
    if (g_process_ending.load()) {
        errno = EINTR;
        return -1;
    }
    const std::wstring start =
        folder + L"\\" + TEMPORARY_PREFIX + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = start + random_part();
        // Others may remove it while it is written: a cleanup of another thread's.
        HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            fail_with_last_error();
            return -1;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileW(path.c_str());
            errno = EMFILE;
            return -1;
        }
        g_temporaries.push_back(Entry{path});
        temp.slot = &g_temporaries.back();
        temp.name = utf8_from_wide(path.c_str());
        return fd;
    }
    errno = EEXIST;
    return -1;
}

const std::wstring& temporary_path(const Temporary& temp)
{
    return static_cast<const Entry*>(temp.slot)->path;
}

bool write_at(int fd, const uint8_t* data, size_t size, uint64_t offset)
{
    HANDLE handle = handle_of(fd);
    while (size != 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const auto piece = static_cast<DWORD>(size < LARGEST_WRITE ? size : LARGEST_WRITE);
        DWORD written = 0;
        if (WriteFile(handle, data, piece, &written, &at) == 0) {
            fail_with_last_error();
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

// What stands at path, nothing followed: false when nothing does (errno ENOENT)
// or it can't be looked at. mode gets S_IFREG, S_IFDIR, LINK_MODE or S_IFCHR
// (devices and pipes), with write bits unless the file is read-only.
bool look_at_path(const std::wstring& path, unsigned& mode)
{
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_with_last_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const DWORD type = GetFileType(handle);
    const bool known =
        type != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &information) != 0;
    const int error = errno_from_windows(GetLastError());
    CloseHandle(handle);
    if (!known) {
        errno = error;
        return false;
    }
    const DWORD attributes = information.dwFileAttributes;
    const unsigned bits = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    if (type != FILE_TYPE_DISK) {
        mode = _S_IFCHR | 0666;
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || is_link_by_name(path)) {
        mode = LINK_MODE | 0777;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        mode = _S_IFDIR | bits;
    } else {
        mode = _S_IFREG | bits;
    }
    return true;
}

bool is_regular(unsigned mode)
{
    return (mode & _S_IFMT) == _S_IFREG && (mode & LINK_MODE) != LINK_MODE;
}

bool is_link(unsigned mode)
{
    return (mode & 0170000) == LINK_MODE;
}

// The save's target as a whole wide path (save.name holds it in UTF-8).
std::wstring target_of(const StreamedSave& save)
{
    std::wstring target;
    wide_from_utf8(save.name.c_str(), target);
    return target;
}

// Looks at what stands under the save's target: true when it is a regular
// file (or, with replace_link, a link) to replace, or nothing.
bool look_at_target(StreamedSave& save, bool replace_link, unsigned* found_mode)
{
    unsigned mode = 0;
    save.existing = {};
    if (!look_at_path(target_of(save), mode)) {
        save.replacing = false;
        return errno == ENOENT;
    }
    save.replacing = true;
    save.existing.st_mode = static_cast<decltype(save.existing.st_mode)>(mode & 0xFFFF);
    if (is_regular(mode) || (replace_link && is_link(mode))) {
        return true;
    }
    if (found_mode != nullptr) {
        *found_mode = mode;
    }
    errno = EEXIST;
    return false;
}

// The file the bytes go into, beside the target.
bool make_file(StreamedSave& save)
{
    std::wstring folder;
    std::wstring name;
    split_path(target_of(save), folder, name);
    save.fd = make_temporary(folder, save.temp);
    return save.fd >= 0;
}

// Removes the temporary file after a failure and closes what is open, keeping
// the failure's errno.
SaveResult give_up(StreamedSave& save, SaveResult result)
{
    const int error = errno;
    if (save.fd >= 0) {
        _close(save.fd);
        save.fd = -1;
    }
    if (save.temp.slot != nullptr) {
        DeleteFileW(temporary_path(save.temp).c_str());
        release_temporary(save.temp);
    }
    errno = error;
    return result;
}

// Moves the finished, closed file into the target's place: over the file there,
// or under the name when there was none (and over a file made there meanwhile).
bool put_in_place(StreamedSave& save)
{
    const std::wstring target = target_of(save);
    const std::wstring& temporary = temporary_path(save.temp);
    DWORD flags = MOVEFILE_WRITE_THROUGH | (save.replacing ? MOVEFILE_REPLACE_EXISTING : 0);
    if (g_process_ending.load()) {
        errno = EINTR;
        return false;
    }
    if (MoveFileExW(temporary.c_str(), target.c_str(), flags) != 0) {
        return true;
    }
    const DWORD error = GetLastError();
    if (save.replacing || (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)) {
        errno = errno_from_windows(error);
        return false;
    }
    // Made meanwhile: replaced as a file that was there, if it is one.
    if (!look_at_target(save, false, nullptr)) {
        return false;
    }
    flags |= MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(temporary.c_str(), target.c_str(), flags) == 0) {
        fail_with_last_error();
        return false;
    }
    return true;
}

// A symbolic link is followed: the file it names is replaced, the link stays.
// Empty when the path is a link whose file does not exist.
std::wstring resolve_target(const std::wstring& path)
{
    unsigned mode = 0;
    if (!look_at_path(path, mode) || !is_link(mode)) {
        return path;
    }
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring resolved(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(handle, &resolved[0], static_cast<DWORD>(resolved.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= resolved.size()) {
        return {};
    }
    resolved.resize(length);
    return resolved;
}

// For targets that can't be replaced by a moved file: devices (NUL, CON) and a
// symbolic link whose file does not exist yet, all named by the user.
SaveResult save_directly(const std::wstring& path, const uint8_t* data, size_t size)
{
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_with_last_error();
        return SaveResult::save_error;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return SaveResult::save_error;
    }
    bool written = true;
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    for (size_t done = 0; written && done < size;) {
        const size_t piece = size - done < 16384 ? size - done : 16384;
        DWORD count = 0;
        written =
            disk ? write_at(fd, data + done, piece, done)
                 : WriteFile(handle, data + done, static_cast<DWORD>(piece), &count, nullptr) != 0;
        if (!disk && !written) {
            fail_with_last_error();
        }
        done += disk ? piece : count;
        written = written && (disk || count != 0);
    }
    const int error = errno;
    const bool closed = _close(fd) == 0;
    if (!written) {
        errno = error;
    }
    return written && closed ? SaveResult::saved : SaveResult::write_error;
}

// The process that made a temporary file, from its name
// ".tracmeld-<process>-XXXXXX"; 0 for any other name.
DWORD maker_of(const wchar_t* name)
{
    const size_t prefix = sizeof TEMPORARY_PREFIX / sizeof TEMPORARY_PREFIX[0] - 1;
    if (std::wcsncmp(name, TEMPORARY_PREFIX, prefix) != 0) {
        return 0;
    }
    const wchar_t* pos = name + prefix;
    uint64_t process = 0;
    while (*pos >= L'0' && *pos <= L'9' && process < (uint64_t{1} << 32)) {
        process = process * 10 + static_cast<uint64_t>(*pos++ - L'0');
    }
    if (pos == name + prefix || *pos != L'-' || std::wcslen(pos + 1) != 6 ||
        process >= (uint64_t{1} << 32)) {
        return 0;
    }
    return static_cast<DWORD>(process);
}

bool has_ended(DWORD process)
{
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    }
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(handle, &code) != 0 && code != STILL_ACTIVE;
    CloseHandle(handle);
    return ended;
}

std::atomic<tracmeld_stop_fn> g_stop{nullptr};

BOOL WINAPI on_console_event(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    const tracmeld_stop_fn stop = g_stop.load();
    if (stop != nullptr) {
        stop(interrupt ? SIGINT : SIGTERM);
        if (!interrupt) {
            // The console closed, a log off or a shut down: Windows ends the
            // process once this returns, so its saves end here.
            end_saves();
        }
        return TRUE;
    }
    // The process ends as it would have without this handler.
    end_saves();
    return FALSE;
}

} // namespace

bool create_temporary(int folder_fd, unsigned mode, Temporary& temp)
{
    (void)mode;
    std::wstring folder;
    if (!folder_path(folder_fd, folder)) {
        return false;
    }
    temp.folder_fd = folder_fd;
    temp.fd = make_temporary(folder.empty() ? std::wstring(L".") : folder, temp);
    return temp.fd >= 0;
}

void release_temporary(Temporary& temp)
{
    if (temp.slot == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> hold(g_lock);
    for (auto entry = g_temporaries.begin(); entry != g_temporaries.end(); ++entry) {
        if (&*entry == temp.slot) {
            g_temporaries.erase(entry);
            break;
        }
    }
    temp.slot = nullptr;
}

void end_saves()
{
    g_process_ending.store(true);
    remove_save_temporaries();
}

void remove_save_temporaries()
{
    const int saved_errno = errno;
    const std::lock_guard<std::mutex> hold(g_lock);
    for (const Entry& entry : g_temporaries) {
        // Removed once its writer closes it; its save then fails.
        DeleteFileW(entry.path.c_str());
    }
    errno = saved_errno;
}

int install_signal_policy(unsigned flags, void (*stop)(int))
{
    if ((flags & ~(SIGNALS_KEEP_HANDLERS | SIGNALS_IGNORE_XFSZ)) != 0) {
        errno = EINVAL;
        return -1;
    }
    static std::atomic<bool> g_installed{false};
    g_stop.store(stop);
    if (!g_installed.exchange(true) && SetConsoleCtrlHandler(on_console_event, TRUE) == 0) {
        g_installed.store(false);
        fail_with_last_error();
        return -1;
    }
    return 0;
}

StreamedSave::~StreamedSave()
{
    if (fd >= 0 || temp.slot != nullptr) {
        abandon_streamed_save(*this);
    }
}

bool start_streamed_save(const char* path, StreamedSave& save)
{
    std::wstring wide;
    if (!wide_from_utf8(path, wide)) {
        return false;
    }
    const std::wstring target = resolve_target(wide);
    if (target.empty()) {
        errno = ENOENT;
        return false;
    }
    std::wstring folder;
    std::wstring name;
    split_path(target, folder, name);
    if (name.empty()) {
        errno = EISDIR;
        return false;
    }
    save.name = utf8_from_wide(target.c_str());
    if (!look_at_target(save, false, nullptr)) {
        return false;
    }
    // An existing target of the user's is replaced only where it could be written over.
    if (save.replacing && (save.existing.st_mode & 0222) == 0) {
        errno = EACCES;
        return false;
    }
    return make_file(save);
}

bool start_streamed_save_in(int folder_fd, const char* name, bool replace_link, StreamedSave& save,
                            unsigned* found_mode)
{
    std::wstring whole;
    if (!path_below(folder_fd, name, whole)) {
        return false;
    }
    save.folder_fd = folder_fd;
    save.owns_folder = false;
    save.name = utf8_from_wide(whole.c_str());
    return look_at_target(save, replace_link, found_mode) && make_file(save);
}

SaveResult save_file(const char* path, const uint8_t* data, size_t size)
{
    StreamedSave save;
    if (start_streamed_save(path, save)) {
        write_streamed(save, 0, data, size);
        return finish_streamed_save(save);
    }
    const int error = errno;
    std::wstring wide;
    if (!wide_from_utf8(path, wide)) {
        return SaveResult::save_error;
    }
    // Not a regular file to replace: the user's device or dangling link is
    // written directly, as a shell's redirection would write it.
    const std::wstring target = resolve_target(wide);
    if (target.empty()) {
        return save_directly(wide, data, size);
    }
    unsigned mode = 0;
    if (!look_at_path(target, mode) || is_regular(mode)) {
        errno = error;
        return SaveResult::save_error;
    }
    if ((mode & _S_IFMT) == _S_IFDIR) {
        errno = EISDIR;
        return SaveResult::save_error;
    }
    return save_directly(target, data, size);
}

SaveResult save_in_folder(int folder_fd, const char* name, const uint8_t* data, size_t size,
                          bool replace_link, unsigned* found_mode)
{
    StreamedSave save;
    if (!start_streamed_save_in(folder_fd, name, replace_link, save, found_mode)) {
        return SaveResult::save_error;
    }
    write_streamed(save, 0, data, size);
    return finish_streamed_save(save);
}

void write_streamed(StreamedSave& save, uint64_t offset, const uint8_t* data, size_t size)
{
    if (save.error != 0) {
        return;
    }
    if (!write_at(save.fd, data, size, offset)) {
        save.error = errno;
    } else if (offset == save.size) {
        save.size += size;
    }
}

SaveResult finish_streamed_save(StreamedSave& save)
{
    const bool flushed = !save.replacing || FlushFileBuffers(handle_of(save.fd)) != 0;
    if (save.error != 0 || !flushed) {
        if (save.error != 0) {
            errno = save.error;
        } else {
            fail_with_last_error();
        }
        return give_up(save, SaveResult::write_error);
    }
    // Closed before it takes the target's place, so that a failed close
    // replaces nothing; an open file could not be moved either.
    const int fd = save.fd;
    save.fd = -1;
    if (_close(fd) != 0) {
        return give_up(save, SaveResult::write_error);
    }
    if (!put_in_place(save)) {
        return give_up(save, SaveResult::save_error);
    }
    release_temporary(save.temp);
    return SaveResult::saved;
}

void abandon_streamed_save(StreamedSave& save)
{
    give_up(save, SaveResult::save_error);
}

int remove_stale_temporaries(int folder_fd)
{
    std::wstring folder;
    if (!folder_path(folder_fd, folder)) {
        return -1;
    }
    if (folder.empty()) {
        folder = L".";
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\" + TEMPORARY_PREFIX + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return 0;
        }
        errno = errno_from_windows(error);
        return -1;
    }
    int removed = 0;
    do {
        const DWORD maker = maker_of(found.cFileName);
        const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if (maker != 0 && maker != GetCurrentProcessId() &&
            (found.dwFileAttributes & not_plain) == 0 && has_ended(maker) &&
            DeleteFileW((folder + L"\\" + found.cFileName).c_str()) != 0) {
            ++removed;
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return removed;
}
