// SPDX-License-Identifier: MIT
#include "frontend/tree_job.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct Worker {
    tracmeld_converter* converter = nullptr; // keeps its input and output memory
    // The input folder of the last entry: the next one is mostly in it too,
    // and needs no look into the shared cache.
    std::string folder;
    std::shared_ptr<const Folder> input_folder;
};

FileResult with_reason(FileOutcome outcome, std::string reason)
{
    FileResult result;
    result.outcome = outcome;
    result.reason = std::move(reason);
    return result;
}

std::string error_text(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

std::string read_error_text(int error)
{
    const char* reason = tracmeld_reason_text(TRACMELD_REASON_READ_ERROR);
    if (error == 0) {
        return std::string(reason) + ": it ended before its size";
    }
    return error_text(reason, error);
}

// As cp -u: an output whose time of change is not before the input's is
// current. Only a regular file counts, and nothing is made to look.
bool output_is_current(Job& job, const std::string& folder, const std::string& name,
                       const struct stat& input)
{
    if (job.target_fd < 0) {
        return false;
    }
    const std::shared_ptr<const Folder> output_folder =
        job.target_folders.open(job.target_fd, folder, false);
    struct stat status {
    };
    if (output_folder == nullptr ||
        fstatat(output_folder->fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
        return false;
    }
    if (status.st_mtim.tv_sec != input.st_mtim.tv_sec) {
        return status.st_mtim.tv_sec > input.st_mtim.tv_sec;
    }
    return status.st_mtim.tv_nsec >= input.st_mtim.tv_nsec;
}

// Whether converting the file name would give back its own bytes, told from
// its header chunk alone: a format 0 file, and one whose format word is above
// 0x7FFF with one track, is copied byte for byte whatever the options; a
// format 1 file with one track gets its format word rewritten. It is opened
// without waiting, never through a link, looked at through what was opened
// and only read.
// Anything in doubt (not a regular file, a short file, a header that is
// refused) is left to the conversion. *size is the file's size when true.
bool output_would_be_input(int folder_fd, const std::string& name, uint64_t* size)
{
    constexpr ssize_t HEADER_BYTES = 14;
    const int fd =
        openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {
    };
    unsigned char header[HEADER_BYTES];
    const bool whole = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       status.st_size >= HEADER_BYTES &&
                       status.st_size <= TRACMELD_MAX_INPUT_SIZE &&
                       pread(fd, header, sizeof header, 0) == HEADER_BYTES;
    close(fd);
    if (!whole || std::memcmp(header, "MThd", 4) != 0) {
        return false;
    }
    const auto format = static_cast<int16_t>(header[8] << 8 | header[9]);
    const unsigned tracks = static_cast<unsigned>(header[10] << 8 | header[11]);
    *size = static_cast<uint64_t>(status.st_size);
    return tracks < TRACMELD_MAX_TRACKS && (format == 0 || (format < 0 && tracks == 1));
}

FileResult unchanged_result(uint64_t size)
{
    FileResult result;
    result.outcome = FileOutcome::unchanged;
    result.input_bytes = size;
    return result;
}

// The folder part and the name of an entry's path.
void split_path(const std::string& path, std::string& folder, std::string& name)
{
    const std::string::size_type slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a folder of a path could not be opened, in words: a link in the way is
// never followed.
std::string folder_error_text(const char* what, int error)
{
    if (error == ELOOP) {
        return std::string(what) + ": a folder on its way is a symbolic link, not followed";
    }
    return error_text(what, error);
}

FileResult entry_result(const Entry& entry)
{
    return with_reason(entry.kind == EntryKind::folder_error ? FileOutcome::failed
                                                             : FileOutcome::skipped,
                       entry.reason);
}

// The mode of a file type the library tells, for not_regular_reason.
unsigned mode_of(uint32_t file_type)
{
    switch (file_type) {
    case TRACMELD_FILE_FOLDER:
        return S_IFDIR;
    case TRACMELD_FILE_SYMBOLIC_LINK:
        return S_IFLNK;
    case TRACMELD_FILE_FIFO:
        return S_IFIFO;
    case TRACMELD_FILE_CHARACTER_DEVICE:
        return S_IFCHR;
    case TRACMELD_FILE_BLOCK_DEVICE:
        return S_IFBLK;
    case TRACMELD_FILE_SOCKET:
        return S_IFSOCK;
    default:
        return 0;
    }
}

// The words for an input the library did not read, error its errno: one put
// in the file's place since it was looked at, or one that can't be read.
FileResult unread_input(const tracmeld_report& report, int error)
{
    FileResult result;
    if (report.file_type != TRACMELD_FILE_NONE && report.file_type != TRACMELD_FILE_REGULAR) {
        result = with_reason(FileOutcome::skipped, not_regular_reason(mode_of(report.file_type)));
    } else if (report.reason == TRACMELD_REASON_READ_ERROR) {
        result = with_reason(FileOutcome::failed, read_error_text(error));
    } else {
        result = with_reason(FileOutcome::failed, conversion_reason(report));
    }
    result.input_bytes = report.input_bytes;
    return result;
}

// Why the output file could not be created: what stands in its place, when
// it is no regular file.
std::string save_error_text(int error, unsigned found_mode)
{
    const char* what = "the output file could not be created";
    if (error == EEXIST && found_mode != 0) {
        return std::string(what) + ": " + file_kind(found_mode) +
               (S_ISLNK(found_mode) ? " is in its place, not followed" : " is in its place");
    }
    return error_text(what, error);
}

// Writes the converted bytes to the entry's output in DST, making its folders;
// in place, over the input in the folder it was read from.
void save_output(Job& job, const Entry& entry, const unsigned char* output, size_t output_size,
                 FileResult& result)
{
    std::string folder;
    std::string name;
    split_path(entry.path, folder, name);
    const std::shared_ptr<const Folder> output_folder =
        job.in_place ? job.source_folders.open(job.source_fd, folder, false)
                     : job.target_folders.open(job.target_fd, folder, true);
    if (output_folder == nullptr) {
        result.outcome = FileOutcome::failed;
        result.reason = folder_error_text("the output folder could not be made", errno);
        return;
    }
    unsigned found_mode = 0;
    // In place a link the input was read through is replaced by the output
    // itself: what the link names is never written.
    const tracmeld_save_result saved =
        tracmeld_save_at(output_folder->fd, name.c_str(), output, output_size,
                         job.in_place ? TRACMELD_SAVE_REPLACE_LINK : 0, &found_mode);
    if (saved != TRACMELD_SAVED) {
        const int error = errno;
        result.outcome = FileOutcome::failed;
        result.reason = saved == TRACMELD_SAVE_ERROR
                            ? save_error_text(error, found_mode)
                            : error_text("the output file could not be written", error);
        return;
    }
    result.output_bytes = output_size;
}

std::shared_ptr<const Folder> open_input_folder(Job& job, Worker* worker, const std::string& folder)
{
    if (worker != nullptr && worker->input_folder != nullptr && worker->folder == folder) {
        return worker->input_folder;
    }
    std::shared_ptr<const Folder> opened = job.source_folders.open(job.source_fd, folder, false);
    if (worker != nullptr) {
        worker->folder = folder;
        worker->input_folder = opened;
    }
    return opened;
}

// Everything for one entry before its save: the input looked at, read and
// converted as tracmeld converts it. *output is set when there is an output
// to save, in the worker's converter.
FileResult convert_entry(Job& job, Worker* worker, const Entry& entry, const unsigned char** output,
                         size_t* output_size)
{
    *output = nullptr;
    *output_size = 0;
    if (entry.kind != EntryKind::file) {
        return entry_result(entry);
    }
    std::string folder;
    std::string name;
    split_path(entry.path, folder, name);
    const std::shared_ptr<const Folder> input_folder = open_input_folder(job, worker, folder);
    if (input_folder == nullptr) {
        return with_reason(
            FileOutcome::failed,
            folder_error_text(tracmeld_reason_text(TRACMELD_REASON_READ_ERROR), errno));
    }
    // In place a file that is already what a conversion makes of it is not
    // written again, so that backups and syncs see it untouched; a link (never
    // opened there) is still replaced by a file of its own. A file the walk
    // found regular is opened at once: a second look first would cost as much
    // again. A listed path is looked at first, as below.
    const bool walked = !job.paths_listed;
    uint64_t size = 0;
    if (job.in_place && walked && !entry.link &&
        output_would_be_input(input_folder->fd, name, &size)) {
        return unchanged_result(size);
    }
    // Looked at before it is opened: a device or FIFO is never opened. The
    // walk has looked already at a file it found, and -u and a dry run alone
    // want more of it; one put in its place afterwards is found by the
    // library, which never waits on it, and told in the same words.
    FileResult result;
    struct stat status {
    };
    if (!walked || job.update || worker == nullptr) {
        if (fstatat(input_folder->fd, name.c_str(), &status, 0) != 0) {
            return with_reason(FileOutcome::failed, read_error_text(errno));
        }
        if (!S_ISREG(status.st_mode)) {
            return with_reason(FileOutcome::skipped, not_regular_reason(status.st_mode));
        }
        result.input_bytes = static_cast<uint64_t>(status.st_size);
    }
    if (job.in_place && !walked && output_would_be_input(input_folder->fd, name, &size)) {
        return unchanged_result(size);
    }
    // In place every file is its own output: -u has nothing to compare, and
    // what is left unchanged above is what it would skip.
    if (job.update && !job.in_place && output_is_current(job, folder, name, status)) {
        result.outcome = FileOutcome::skipped;
        return result;
    }
    if (worker == nullptr) {
        result.outcome = FileOutcome::listed;
        return result;
    }
    if (worker->converter == nullptr) {
        return with_reason(FileOutcome::failed,
                           tracmeld_reason_text(TRACMELD_REASON_OUT_OF_MEMORY));
    }
    result.report.struct_size = sizeof result.report;
    // Only a link that the walk listed as one is followed.
    const tracmeld_outcome outcome = tracmeld_converter_run_file(
        worker->converter, input_folder->fd, name.c_str(), entry.link ? 0 : TRACMELD_OPEN_NOFOLLOW,
        job.flags, output, output_size, &result.report, nullptr, nullptr);
    if (result.report.input_read == 0) {
        return unread_input(result.report, errno);
    }
    result.input_bytes = result.report.input_bytes;
    result.converted = true;
    switch (outcome) {
    case TRACMELD_MERGED:
        result.outcome = FileOutcome::merged;
        break;
    case TRACMELD_COPIED:
        result.outcome = FileOutcome::copied;
        break;
    case TRACMELD_REFUSED:
        result.outcome = FileOutcome::refused;
        result.reason = conversion_reason(result.report);
        return result;
    default:
        result.outcome = FileOutcome::failed;
        result.reason = conversion_reason(result.report);
        return result;
    }
    return result;
}

// An entry's result waiting for its lane, to be saved and told.
class BatchSave : public PendingSave
{
  public:
    BatchSave(Job& job, size_t index, FileResult result)
        : job_(job), index_(index), result_(std::move(result))
    {
    }
    void save(const unsigned char* output, size_t size) override
    {
        const Entry& entry = (*job_.entries)[index_];
        save_output(job_, entry, output, size, result_);
        job_.told(index_, result_);
    }

  private:
    Job& job_;
    size_t index_;
    FileResult result_;
};

void finish_entry(Job& job, size_t index, FileResult& result, const unsigned char* output,
                  size_t output_size)
{
    if (output == nullptr) {
        job.told(index, result);
        return;
    }
    job.lanes.save((*job.entries)[index].path,
                   std::make_unique<BatchSave>(job, index, std::move(result)), output, output_size);
}

class BatchWorker : public JobWorker
{
  public:
    explicit BatchWorker(Job& job) : job_(job) { worker_.converter = tracmeld_converter_new(); }
    ~BatchWorker() override { tracmeld_converter_free(worker_.converter); }
    void run(size_t index) override
    {
        const unsigned char* output = nullptr;
        size_t output_size = 0;
        FileResult result =
            convert_entry(job_, &worker_, (*job_.entries)[index], &output, &output_size);
        finish_entry(job_, index, result, output, output_size);
    }

  private:
    Job& job_;
    Worker worker_;
};

} // namespace

Folder::~Folder()
{
    close(fd);
}

std::shared_ptr<const Folder> FolderCache::open(int root_fd, const std::string& relative, bool make)
{
    std::shared_ptr<const Folder> folder;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = open_.find(relative);
        if (found != open_.end()) {
            return found->second;
        }
        const int fd =
            tracmeld_open_folder(root_fd, relative.c_str(), make ? TRACMELD_FOLDER_MAKE : 0);
        if (fd < 0) {
            return nullptr;
        }
        if (open_.size() >= KEPT) {
            open_.clear();
        }
        folder = std::make_shared<const Folder>(fd);
        open_.emplace(relative, folder);
    }
    // Not under the lock, which every worker coming to the folder waits on:
    // the sweep never takes this process's own temporary files.
    if (sweep) {
        tracmeld_remove_stale_temporaries(folder->fd);
    }
    return folder;
}

std::unique_ptr<JobWorker> make_worker(Job& job)
{
    return std::make_unique<BatchWorker>(job);
}

FileResult look_at_entry(Job& job, const Entry& entry)
{
    const unsigned char* output = nullptr;
    size_t output_size = 0;
    return convert_entry(job, nullptr, entry, &output, &output_size);
}
