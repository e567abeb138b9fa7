// SPDX-License-Identifier: MIT
#include "batch/run.hpp"

#include "batch/text.hpp"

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

// As cp -u: an output whose time of change is not before the input's is current.
bool output_is_current(const std::string& output, const struct stat& input)
{
    struct stat status {
    };
    if (stat(output.c_str(), &status) != 0) {
        return false;
    }
    if (status.st_mtim.tv_sec != input.st_mtim.tv_sec) {
        return status.st_mtim.tv_sec > input.st_mtim.tv_sec;
    }
    return status.st_mtim.tv_nsec >= input.st_mtim.tv_nsec;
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

// Writes the converted bytes to the entry's output path, making its folders.
void save_output(Job& job, const Entry& entry, const unsigned char* output, size_t output_size,
                 FileResult& result)
{
    const std::string path = job.target + "/" + entry.path;
    const std::string::size_type slash = entry.path.rfind('/');
    if (slash != std::string::npos) {
        const int error = job.folders.make(job.target, entry.path.substr(0, slash));
        if (error != 0) {
            result.outcome = FileOutcome::failed;
            result.reason = error_text("the output folder could not be made", error);
            return;
        }
    }
    const tracmeld_save_result saved = tracmeld_save(path.c_str(), output, output_size);
    if (saved != TRACMELD_SAVED) {
        result.outcome = FileOutcome::failed;
        result.reason =
            error_text(saved == TRACMELD_SAVE_ERROR ? "the output file could not be created"
                                                    : "the output file could not be written",
                       errno);
        return;
    }
    result.output_bytes = output_size;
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
    const std::string input_path = job.source + "/" + entry.path;
    // Looked at before it is opened: a device or FIFO is never opened. One put
    // in its place afterwards is found by the library, which never waits on it.
    struct stat status {
    };
    if (stat(input_path.c_str(), &status) != 0) {
        return with_reason(FileOutcome::failed, read_error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return with_reason(FileOutcome::skipped, not_regular_reason(status.st_mode));
    }
    FileResult result;
    result.input_bytes = static_cast<uint64_t>(status.st_size);
    if (job.options->update && output_is_current(job.target + "/" + entry.path, status)) {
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
    const tracmeld_outcome outcome = tracmeld_converter_run_file(
        worker->converter, AT_FDCWD, input_path.c_str(), 0, job.options->flags, output, output_size,
        &result.report, nullptr, nullptr);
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

// Reports and counts a finished entry: its report line, and a console line
// when it was refused, failed or passed over for a reason.
void tell(Job& job, const Entry& entry, const FileResult& result)
{
    if (job.report != nullptr && result.outcome != FileOutcome::listed) {
        job.report->write_line(report_line(entry.path, result));
    }
    if (!result.reason.empty()) {
        job.console->line("tracmeld-batch: " + printable_path(entry.path) + ": " +
                          outcome_name(result.outcome) + ": " + result.reason);
    }
    job.tally.add(result);
}

// Whether a buffer of the first capacity serves a copy of size bytes better
// than one of the second: one that holds it, and the smaller such; or else
// the larger, which needs to grow the least.
bool fits_better(size_t capacity, size_t best, size_t size)
{
    if ((capacity >= size) != (best >= size)) {
        return capacity >= size;
    }
    return capacity >= size ? capacity < best : capacity > best;
}

void save_and_tell(Job& job, size_t index, FileResult& result, const unsigned char* output,
                   size_t output_size)
{
    const Entry& entry = (*job.entries)[index];
    save_output(job, entry, output, output_size, result);
    tell(job, entry, result);
}

std::string folder_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Saves the output through the lane of its folder: at once when the lane is
// free, and then every output left in the lane meanwhile; or, when another
// worker holds the lane, by leaving it a copy. When the copies left wait for
// more than their share of memory, the worker waits for the lane instead.
void finish_entry(Job& job, size_t index, FileResult& result, const unsigned char* output,
                  size_t output_size)
{
    if (output == nullptr) {
        tell(job, (*job.entries)[index], result);
        return;
    }
    Lane& lane = job.lanes.lane_for(folder_of((*job.entries)[index].path));
    std::unique_lock<std::mutex> lock(lane.mutex);
    while (lane.busy) {
        std::vector<unsigned char> copy;
        if (job.lanes.take_buffer(output_size, copy)) {
            copy.assign(output, output + output_size);
            lane.waiting.push_back({index, std::move(result), std::move(copy)});
            return;
        }
        lane.idle.wait(lock);
    }
    lane.busy = true;
    lock.unlock();
    save_and_tell(job, index, result, output, output_size);
    for (;;) {
        lock.lock();
        if (lane.waiting.empty()) {
            lane.busy = false;
            lock.unlock();
            lane.idle.notify_all();
            return;
        }
        SaveTask task = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        lock.unlock();
        save_and_tell(job, task.index, task.result, task.output.data(), task.output.size());
        job.lanes.give_back_buffer(std::move(task.output));
    }
}

} // namespace

Lane& SaveLanes::lane_for(const std::string& folder)
{
    return lanes_[std::hash<std::string>{}(folder) % LANE_COUNT];
}

bool SaveLanes::take_buffer(size_t size, std::vector<unsigned char>& buffer)
{
    const std::lock_guard<std::mutex> lock(pool_mutex_);
    // The smallest kept buffer that holds size bytes, else the largest, grown.
    size_t best = pool_.size();
    for (size_t i = 0; i < pool_.size(); ++i) {
        if (best == pool_.size() ||
            fits_better(pool_[i].capacity(), pool_[best].capacity(), size)) {
            best = i;
        }
    }
    const size_t kept = best < pool_.size() ? pool_[best].capacity() : 0;
    if (size > kept && size - kept > BUFFER_BYTES - buffer_bytes_) {
        return false;
    }
    if (best < pool_.size()) {
        buffer = std::move(pool_[best]);
        pool_[best] = std::move(pool_.back());
        pool_.pop_back();
    }
    buffer.reserve(size);
    buffer_bytes_ += buffer.capacity() - kept;
    return true;
}

void SaveLanes::give_back_buffer(std::vector<unsigned char> buffer)
{
    const std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.push_back(std::move(buffer));
}

void ReportFile::write_line(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const char* pos = line.data();
    size_t remaining = line.size();
    while (remaining != 0 && error_.load() == 0) {
        const ssize_t written = write(fd_, pos, remaining);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error_.store(written < 0 ? errno : EIO);
            return;
        }
        pos += written;
        remaining -= static_cast<size_t>(written);
    }
}

int OutputFolders::make(const std::string& target, const std::string& relative)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (made_.count(relative) != 0) {
        return 0;
    }
    std::string::size_type end = 0;
    do {
        end = relative.find('/', end + 1);
        const std::string part = relative.substr(0, end);
        if (made_.count(part) != 0) {
            continue;
        }
        const std::string path = target + "/" + part;
        if (mkdir(path.c_str(), 0777) != 0) {
            const int error = errno;
            struct stat status {
            };
            if (error != EEXIST) {
                return error;
            }
            if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
                return ENOTDIR;
            }
        }
        made_.insert(part);
    } while (end != std::string::npos);
    return 0;
}

void run_worker(Job& job)
{
    Worker worker;
    worker.converter = tracmeld_converter_new();
    const std::vector<Entry>& entries = *job.entries;
    while (job.stop->load() == 0) {
        const size_t index = job.next.fetch_add(1);
        if (index >= entries.size()) {
            break;
        }
        const unsigned char* output = nullptr;
        size_t output_size = 0;
        FileResult result = convert_entry(job, &worker, entries[index], &output, &output_size);
        finish_entry(job, index, result, output, output_size);
    }
    tracmeld_converter_free(worker.converter);
}

void list_entry(Job& job, const Entry& entry)
{
    const unsigned char* output = nullptr;
    size_t output_size = 0;
    const FileResult result = convert_entry(job, nullptr, entry, &output, &output_size);
    if (result.outcome == FileOutcome::listed) {
        std::fwrite(entry.path.data(), 1, entry.path.size(), stdout);
        std::fputc(job.options->null_separated ? '\0' : '\n', stdout);
    }
    tell(job, entry, result);
}
