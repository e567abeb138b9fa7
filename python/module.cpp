// SPDX-License-Identifier: MIT
// The compiled half of the Python package, tracmeld._tracmeld: conversions and
// saves over the C API, run with the GIL released so that threads convert at
// once. It hands back plain tuples; tracmeld/__init__.py turns them into the
// report dataclass and the exceptions.
#include "frontend/job_runner.hpp"
#include "frontend/result.hpp"
#include "frontend/save_lanes.hpp"
#include "frontend/tree_job.hpp"
#include "frontend/tree_paths.hpp"
#include "frontend/walk.hpp"
#include "tracmeld/tracmeld.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace
{

// The bytes of any object with the buffer protocol, held for as long as the
// conversion reads them: meanwhile a bytearray cannot be resized nor an mmap
// closed. A buffer that is not one contiguous block is read through a copy.
class InputBytes
{
  public:
    explicit InputBytes(py::handle data)
    {
        if (PyObject_CheckBuffer(data.ptr()) == 0) {
            throw py::type_error(std::string("a bytes-like object is required, not '") +
                                 Py_TYPE(data.ptr())->tp_name + "'");
        }
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            if (PyErr_ExceptionMatches(PyExc_BufferError) == 0) {
                throw py::error_already_set();
            }
            PyErr_Clear();
            copy_ = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(data.ptr()));
            if (!copy_) {
                throw py::error_already_set();
            }
            copy_ = copy_.attr("tobytes")();
            if (PyObject_GetBuffer(copy_.ptr(), &view_, PyBUF_SIMPLE) != 0) {
                throw py::error_already_set();
            }
        }
    }
    ~InputBytes() { PyBuffer_Release(&view_); }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    const unsigned char* data() const { return static_cast<const unsigned char*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

  private:
    Py_buffer view_{};
    py::object copy_;
};

struct FreeOutput {
    void operator()(unsigned char* output) const { tracmeld_free(output); }
};
using Output = std::unique_ptr<unsigned char, FreeOutput>;

tracmeld_report empty_report()
{
    tracmeld_report report{};
    report.struct_size = sizeof report;
    return report;
}

// The package's classes the reports are made of, handed over once at import
// by register_types. Never released: they live as long as the package.
struct ReportTypes {
    PyTypeObject* report = nullptr;
    PyTypeObject* track = nullptr;
    py::tuple outcomes; // indexed by the library's codes
    py::tuple reasons;
    py::tuple endings;
    py::tuple no_arguments;
};
ReportTypes* report_types = nullptr;

void register_types(const py::type& report, const py::type& track, const py::tuple& outcomes,
                    const py::tuple& reasons, const py::tuple& endings)
{
    if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(track.ptr()), &PyTuple_Type) == 0) {
        throw py::type_error("the track report type must be a tuple");
    }
    auto* types = new ReportTypes;
    types->report = reinterpret_cast<PyTypeObject*>(report.ptr());
    types->track = reinterpret_cast<PyTypeObject*>(track.ptr());
    types->outcomes = outcomes;
    types->reasons = reasons;
    types->endings = endings;
    types->no_arguments = py::tuple(0);
    report.inc_ref();
    track.inc_ref();
    delete report_types; // registered again: the old ones are let go of
    report_types = types;
}

// The member of an enum for a library code, or the bare number for a code
// this package has no name for.
py::object member(const py::tuple& members, uint32_t code)
{
    if (code < members.size()) {
        return members[code];
    }
    return py::int_(code);
}

void set_field(const py::object& target, const char* name, py::object value)
{
    // As object.__setattr__: the report is frozen for everyone else.
    if (PyObject_GenericSetAttr(target.ptr(), py::str(name).ptr(), value.ptr()) != 0) {
        throw py::error_already_set();
    }
}

// A tracmeld.Report, made here rather than in Python: one is made for every
// file converted, with the GIL held, which is what limits threads.
py::object make_report(const tracmeld_report& report, size_t output_size)
{
    if (report_types == nullptr) {
        throw py::type_error("tracmeld's report types are not registered");
    }
    const ReportTypes& types = *report_types;
    const uint32_t counted = report.merge_ran != 0 ? report.track_count : 0;
    const size_t track_count = counted < TRACMELD_MAX_TRACKS ? counted : TRACMELD_MAX_TRACKS;
    py::tuple tracks(track_count);
    for (size_t track = 0; track < track_count; ++track) {
        const tracmeld_track_report& entry = report.tracks[track];
        auto entry_object =
            py::reinterpret_steal<py::object>(types.track->tp_alloc(types.track, 3));
        if (!entry_object) {
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(entry_object.ptr(), 0, py::int_(entry.events).release().ptr());
        PyTuple_SET_ITEM(entry_object.ptr(), 1,
                         member(types.endings, entry.ending).release().ptr());
        PyTuple_SET_ITEM(entry_object.ptr(), 2, py::int_(entry.bytes_passed_over).release().ptr());
        tracks[track] = std::move(entry_object);
    }
    auto made = py::reinterpret_steal<py::object>(
        types.report->tp_new(types.report, types.no_arguments.ptr(), nullptr));
    if (!made) {
        throw py::error_already_set();
    }
    set_field(made, "outcome", member(types.outcomes, report.outcome));
    set_field(made, "reason", member(types.reasons, report.reason));
    set_field(made, "reason_track",
              report.reason_track < 0 ? py::object(py::none()) : py::int_(report.reason_track));
    set_field(made, "format", py::int_(report.format));
    set_field(made, "track_count", py::int_(report.track_count));
    set_field(made, "division", py::int_(report.division));
    set_field(made, "merge_ran", py::bool_(report.merge_ran != 0));
    set_field(made, "merge_bytes", py::int_(report.merge_bytes));
    set_field(made, "events", py::int_(report.events));
    set_field(made, "bytes_after_tracks", py::int_(report.bytes_after_tracks));
    set_field(made, "tracks_passed_over", py::int_(report.tracks_passed_over));
    set_field(made, "tracks", std::move(tracks));
    set_field(made, "output_size", py::int_(output_size));
    return made;
}

bool converted(tracmeld_outcome outcome)
{
    return outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED;
}

// (report, output bytes or None)
py::tuple convert(py::handle data, unsigned flags)
{
    const InputBytes input(data);
    tracmeld_report report = empty_report();
    unsigned char* raw_output = nullptr;
    size_t size = 0;
    {
        const py::gil_scoped_release unlocked;
        tracmeld_convert_ex(input.data(), input.size(), flags, &raw_output, &size, &report, nullptr,
                            nullptr);
    }
    const Output output(raw_output);
    py::object bytes = py::none();
    if (output) {
        bytes = py::bytes(reinterpret_cast<const char*>(output.get()), size);
    }
    return py::make_tuple(make_report(report, output ? size : 0), bytes);
}

// What convert_file hands back for one file.
struct SavedFile {
    tracmeld_report report = empty_report();
    size_t size = 0;
    int save_result = -1; // -1 when nothing was saved
    int error_number = 0; // errno of the failed read or save, else 0
};

// Saves a converted output and records how the save went.
void save_output(const char* target, const unsigned char* output, size_t size, SavedFile& result)
{
    errno = 0;
    result.save_result = tracmeld_save(target, output, size);
    result.error_number = result.save_result == TRACMELD_SAVED ? 0 : errno;
}

// tracmeld_convert_file and tracmeld_save, with nothing of Python: run
// without the GIL.
void convert_and_save(const char* source, const char* target, unsigned flags, SavedFile& result)
{
    unsigned char* raw_output = nullptr;
    errno = 0;
    const tracmeld_outcome outcome = tracmeld_convert_file(source, flags, &raw_output, &result.size,
                                                           &result.report, nullptr, nullptr);
    result.error_number = errno;
    const Output output(raw_output);
    if (converted(outcome)) {
        save_output(target, output.get(), result.size, result);
    } else if (result.report.reason != TRACMELD_REASON_READ_ERROR) {
        result.error_number = 0;
    }
}

// (report, save result or -1 when nothing was saved, errno of the failed read
// or save or 0)
py::tuple result_tuple(const SavedFile& result)
{
    const size_t saved_size = result.save_result == TRACMELD_SAVED ? result.size : 0;
    return py::make_tuple(make_report(result.report, saved_size), result.save_result,
                          result.error_number);
}

// A path as os.fsencode makes it of a str, bytes or os.PathLike, as the os
// module's functions take them; false, with TypeError set for anything else
// and ValueError for a null byte.
bool encode_path(PyObject* path, std::string& encoded_path)
{
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(path, &encoded) == 0) {
        return false;
    }
    encoded_path.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
}

// The same, the error raised.
std::string path_bytes(py::handle path)
{
    std::string encoded;
    if (!encode_path(path.ptr(), encoded)) {
        throw py::error_already_set();
    }
    return encoded;
}

py::tuple convert_file(py::handle source, py::handle target, unsigned flags)
{
    const std::string source_path = path_bytes(source);
    const std::string target_path = path_bytes(target);
    SavedFile result;
    {
        const py::gil_scoped_release unlocked;
        convert_and_save(source_path.c_str(), target_path.c_str(), flags, result);
    }
    return result_tuple(result);
}

// One thread's share of a batch: a converter, whose input and output memory
// is kept from file to file.
class BatchWorker
{
  public:
    BatchWorker() : converter_(tracmeld_converter_new()) {}
    ~BatchWorker() { tracmeld_converter_free(converter_); }
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    // The same outcome, report, errno and saved bytes as convert_and_save,
    // but the output to save (result.size bytes, in the converter until the
    // next run) is handed back rather than saved; null when there is none
    // left to save.
    const unsigned char* run(const char* source, const char* target, unsigned flags,
                             SavedFile& result)
    {
        if (converter_ == nullptr) {
            convert_and_save(source, target, flags, result);
            return nullptr;
        }
        const unsigned char* output = nullptr;
        errno = 0;
        const tracmeld_outcome outcome =
            tracmeld_converter_run_file(converter_, AT_FDCWD, source, 0, flags, &output,
                                        &result.size, &result.report, nullptr, nullptr);
        result.error_number = result.report.reason == TRACMELD_REASON_READ_ERROR ? errno : 0;
        return converted(outcome) ? output : nullptr;
    }

  private:
    tracmeld_converter* converter_;
};

// A converted output that is a new file in its folder, saved into the
// folder's descriptor through a lane of its own.
class NewFileSave : public PendingSave
{
  public:
    NewFileSave(int folder_fd, const char* name, SavedFile& result)
        : folder_fd_(folder_fd), name_(name), result_(result)
    {
    }
    void save(const unsigned char* output, size_t size) override
    {
        errno = 0;
        result_.save_result = tracmeld_save_at(folder_fd_, name_, output, size, 0, nullptr);
        result_.error_number = result_.save_result == TRACMELD_SAVED ? 0 : errno;
    }

  private:
    int folder_fd_;
    const char* name_;
    SavedFile& result_;
};

// A converted output waiting for the lane of its folder.
class BatchSave : public PendingSave
{
  public:
    BatchSave(const std::string& target, SavedFile& result) : target_(target), result_(result) {}
    void save(const unsigned char* output, size_t size) override
    {
        save_output(target_.c_str(), output, size, result_);
    }

  private:
    const std::string& target_;
    SavedFile& result_;
};

// How often the calling thread takes the GIL for a moment during a job to
// run Python's signal handlers, so that Ctrl-C stops it.
constexpr std::chrono::milliseconds SIGNAL_CHECK_INTERVAL{100};

// A job run by worker threads, each taking the next entry not yet taken,
// while the calling thread looks for signals. Every signal that comes before
// the job has returned has its handler run by the job: the first exception a
// handler raises stops the job and is the one raised. Ctrl-C pressed again
// while the job stops (or the SIGINTs a worker gets then) gives no second
// KeyboardInterrupt after the call has raised one.
class WatchedJob
{
  public:
    explicit WatchedJob(bool check_signals) : check_signals_(check_signals) {}

    // Runs with the GIL released. False when a signal handler raised: the
    // entries not yet taken are not started, those in progress are finished.
    bool run(size_t count, size_t thread_count,
             std::function<std::unique_ptr<JobWorker>()> make_worker)
    {
        JobPlan plan;
        plan.count = count;
        plan.threads = static_cast<unsigned>(thread_count < count ? thread_count : count);
        plan.make_worker = std::move(make_worker);
        plan.wake = [this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++ended_;
            ended_changed_.notify_one();
        };
        plan.tick = [this] {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ended_changed_.wait_for(lock, SIGNAL_CHECK_INTERVAL,
                                        [this, seen = ended_] { return ended_ != seen; });
            }
            check_signals();
        };
        run_job(plan, stop_);
        // The workers have been joined: a signal any of them got has been
        // recorded by now, and is handled here rather than after the return.
        check_signals();
        return !interrupted_;
    }

    // With the GIL held again, after run returned false: the exception that
    // stopped the job.
    [[noreturn]] void raise_pending()
    {
        PyErr_Restore(pending_type_, pending_value_, pending_traceback_);
        pending_type_ = nullptr;
        pending_value_ = nullptr;
        pending_traceback_ = nullptr;
        throw py::error_already_set();
    }

    const std::atomic<int>& stop() const { return stop_; }

  private:
    // On the calling thread only, with the GIL taken for the moment. A
    // handler that raises leaves the signals after it for the next call of
    // PyErr_CheckSignals, hence the loop.
    void check_signals()
    {
        if (!check_signals_) {
            return;
        }
        const py::gil_scoped_acquire locked;
        while (PyErr_CheckSignals() != 0) {
            keep_exception();
        }
    }

    // The exception a handler just raised. The first stops the job. One of a
    // kind already kept is the same request again (Ctrl-C pressed twice) and
    // is dropped; one of another kind is raised instead, those before it as
    // its context, as if its handler had run in an except block for them.
    void keep_exception()
    {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        if (traceback != nullptr) {
            PyException_SetTraceback(value, traceback);
        }
        if (!interrupted_) {
            interrupted_ = true;
            stop_.store(1);
        } else if (kept(value)) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
            return;
        } else {
            PyException_SetContext(value, pending_value_); // takes the reference
            Py_XDECREF(pending_type_);
            Py_XDECREF(pending_traceback_);
        }
        pending_type_ = type;
        pending_value_ = value;
        pending_traceback_ = traceback;
    }

    // Whether an exception of the kind of value is among those kept.
    bool kept(PyObject* value) const
    {
        PyObject* earlier = pending_value_;
        Py_XINCREF(earlier);
        while (earlier != nullptr) {
            const bool same = PyErr_GivenExceptionMatches(
                                  value, reinterpret_cast<PyObject*>(Py_TYPE(earlier))) != 0;
            PyObject* before = PyException_GetContext(earlier);
            Py_DECREF(earlier);
            if (same) {
                Py_XDECREF(before);
                return true;
            }
            earlier = before;
        }
        return false;
    }

    const bool check_signals_;
    std::atomic<int> stop_{0};
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    unsigned ended_ = 0; // workers that have ended
    // Touched by the calling thread alone.
    bool interrupted_ = false;
    PyObject* pending_type_ = nullptr;
    PyObject* pending_value_ = nullptr;
    PyObject* pending_traceback_ = nullptr;
};

// A batch of files converted and saved by worker threads.
class Batch
{
  public:
    Batch(std::vector<std::string> sources, std::vector<std::string> targets, unsigned flags,
          bool check_signals)
        : sources_(std::move(sources)), targets_(std::move(targets)), results_(sources_.size()),
          flags_(flags), job_(check_signals)
    {
    }

    // Runs with the GIL released; false when a signal handler raised.
    bool run(size_t thread_count)
    {
        // On many threads the files are taken folder by folder in turn, so
        // that their saves seldom wait for one folder's lane, and new files
        // do not wait for it at all; on one, in order.
        if (thread_count > 1) {
            order_ = spread_over_folders(targets_);
            folders_ = std::make_unique<TargetFolders>(targets_);
        } else {
            order_.resize(sources_.size());
            for (size_t i = 0; i < order_.size(); ++i) {
                order_[i] = i;
            }
        }
        return job_.run(sources_.size(), thread_count,
                        [this] { return std::make_unique<Worker>(*this); });
    }

    [[noreturn]] void raise_pending() { job_.raise_pending(); }

    const std::vector<SavedFile>& results() const { return results_; }

  private:
    // A worker thread's converter and input buffer, kept from file to file.
    class Worker : public JobWorker
    {
      public:
        explicit Worker(Batch& batch) : batch_(batch) {}
        void run(size_t taken) override
        {
            const size_t index = batch_.order_[taken];
            SavedFile& result = batch_.results_[index];
            const std::string& target = batch_.targets_[index];
            const unsigned char* output =
                files_.run(batch_.sources_[index].c_str(), target.c_str(), batch_.flags_, result);
            const TargetFolders* folders = batch_.folders_.get();
            if (output != nullptr && folders != nullptr && folders->missing(index)) {
                batch_.lanes_.save(target,
                                   std::make_unique<NewFileSave>(folders->folder_fd(index),
                                                                 folders->name(index), result),
                                   output, result.size);
            } else if (output != nullptr) {
                // Through the lane of its folder.
                batch_.lanes_.save(folder_of(target), std::make_unique<BatchSave>(target, result),
                                   output, result.size);
            }
        }

      private:
        Batch& batch_;
        BatchWorker files_;
    };

    std::vector<std::string> sources_;
    std::vector<std::string> targets_;
    std::vector<SavedFile> results_;
    std::vector<size_t> order_; // the order the files are taken in
    std::unique_ptr<TargetFolders> folders_;
    SaveLanes lanes_;
    const unsigned flags_;
    WatchedJob job_;
};

// The sources and targets of a convert_files call, encoded as os.fsencode
// encodes them.
struct PathPairs {
    std::vector<std::string> sources;
    std::vector<std::string> targets;
};

// One path of a pair, encoded; false, with no exception left, when it is not
// a path os.fsencode takes or holds a null byte.
bool read_path(PyObject* path, std::vector<std::string>& paths)
{
    std::string encoded;
    if (!encode_path(path, encoded)) {
        PyErr_Clear();
        return false;
    }
    paths.push_back(std::move(encoded));
    return true;
}

// The paths of a list of (src, dst) tuples or lists, read without a call into
// Python for each; None when an item is anything else or a path is refused,
// for the package to tell which item and why.
py::object read_path_pairs(const py::list& pairs)
{
    auto read = std::make_unique<PathPairs>();
    const size_t count = pairs.size();
    read->sources.reserve(count);
    read->targets.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        PyObject* pair = PyList_GET_ITEM(pairs.ptr(), static_cast<Py_ssize_t>(index));
        PyObject* source = nullptr;
        PyObject* target = nullptr;
        if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) {
            source = PyTuple_GET_ITEM(pair, 0);
            target = PyTuple_GET_ITEM(pair, 1);
        } else if (PyList_CheckExact(pair) && PyList_GET_SIZE(pair) == 2) {
            source = PyList_GET_ITEM(pair, 0);
            target = PyList_GET_ITEM(pair, 1);
        } else {
            return py::none();
        }
        // Held: a path's __fspath__ may change the list it is in.
        const auto held_source = py::reinterpret_borrow<py::object>(source);
        const auto held_target = py::reinterpret_borrow<py::object>(target);
        if (!read_path(held_source.ptr(), read->sources) ||
            !read_path(held_target.ptr(), read->targets) || pairs.size() != count) {
            return py::none();
        }
    }
    return py::cast(std::move(read));
}

// ([the Report of each file saved, else its result tuple as convert_file's,
// ...] in the order of the paths, [the indices of the result tuples]).
py::tuple convert_files(PathPairs& paths, unsigned flags, size_t thread_count, bool check_signals)
{
    if (paths.sources.size() != paths.targets.size()) {
        throw py::value_error("as many targets as sources are needed");
    }
    const size_t count = paths.sources.size();
    Batch batch(std::move(paths.sources), std::move(paths.targets), flags, check_signals);
    bool finished = false;
    {
        const py::gil_scoped_release unlocked;
        finished = batch.run(thread_count);
    }
    if (!finished) {
        batch.raise_pending();
    }
    py::list results(count);
    py::list failed;
    for (size_t index = 0; index < count; ++index) {
        const SavedFile& result = batch.results()[index];
        if (result.save_result == TRACMELD_SAVED) {
            results[index] = make_report(result.report, result.size);
        } else {
            results[index] = result_tuple(result);
            failed.append(index);
        }
    }
    return py::make_tuple(std::move(results), std::move(failed));
}

// Why a tree conversion did not start; the numbers are the package's.
enum class TreeStart {
    started = 0,
    source_error = 1, // SRC can't be opened as a folder: errno
    target_error = 2, // DST can't be made or opened: errno
    target_inside = 3,
    source_inside = 4,
};

// A tree converted as tracmeld-batch converts it: the same walk, the same
// conversion, save and words for each entry.
class Tree
{
  public:
    explicit Tree(bool check_signals) : watch_(check_signals) {}
    ~Tree()
    {
        if (job_.target_fd >= 0 && job_.target_fd != job_.source_fd) {
            close(job_.target_fd);
        }
        if (job_.source_fd >= 0) {
            close(job_.source_fd);
        }
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // SRC opened, where SRC and DST lie checked, DST made and opened, as
    // tracmeld-batch starts. With the GIL released.
    TreeStart open(const std::string& source, const std::string& target)
    {
        TreeFolders folders;
        const TreeOpening opening = open_tree(source, target, false, folders);
        error_ = folders.error;
        job_.source_fd = folders.source_fd;
        job_.target_fd = folders.target_fd;
        job_.in_place = folders.in_place;
        switch (opening) {
        case TreeOpening::opened:
            return TreeStart::started;
        case TreeOpening::source_unreadable:
            return TreeStart::source_error;
        case TreeOpening::target_inside:
            return TreeStart::target_inside;
        case TreeOpening::source_inside:
            return TreeStart::source_inside;
        case TreeOpening::target_not_made:
        case TreeOpening::target_not_writable:
            break;
        }
        return TreeStart::target_error;
    }

    // Lists and converts the tree, with the GIL released; false when a
    // signal handler raised.
    bool run(unsigned flags, bool update, size_t thread_count)
    {
        list_tree(job_.source_fd, entries_, watch_.stop());
        results_.resize(entries_.size());
        job_.flags = flags;
        job_.update = update;
        job_.entries = &entries_;
        job_.target_folders.sweep = true;
        job_.source_folders.sweep = job_.in_place;
        // Each entry is told once, by the worker that did it.
        job_.told = [this](size_t index, const FileResult& result) { results_[index] = result; };
        return watch_.run(entries_.size(), thread_count, [this] { return make_worker(job_); });
    }

    [[noreturn]] void raise_pending() { watch_.raise_pending(); }
    int error() const { return error_; }

    // [(path, outcome, reason or None, input bytes, output bytes, report or
    // None), ...] in the order of the walk.
    py::list results() const
    {
        py::list made(entries_.size());
        for (size_t index = 0; index < entries_.size(); ++index) {
            const FileResult& result = results_[index];
            made[index] = py::make_tuple(
                py::bytes(entries_[index].path), outcome_name(result.outcome),
                result.reason.empty() ? py::object(py::none()) : py::str(result.reason),
                result.input_bytes, result.output_bytes,
                result.converted ? make_report(result.report, result.output_bytes)
                                 : py::object(py::none()));
        }
        return made;
    }

  private:
    WatchedJob watch_;
    Job job_;
    std::vector<Entry> entries_;
    std::vector<FileResult> results_;
    int error_ = 0;
};

// (start code, errno, results): results is None unless the tree was converted.
py::tuple convert_tree(py::handle source, py::handle target, unsigned flags, bool update,
                       size_t thread_count, bool check_signals)
{
    const std::string source_path = without_trailing_slashes(path_bytes(source));
    const std::string target_path = without_trailing_slashes(path_bytes(target));
    Tree tree(check_signals);
    TreeStart started = TreeStart::started;
    bool finished = false;
    {
        const py::gil_scoped_release unlocked;
        started = tree.open(source_path, target_path);
        if (started == TreeStart::started) {
            finished = tree.run(flags, update, thread_count);
        }
    }
    if (started != TreeStart::started) {
        return py::make_tuple(static_cast<int>(started), tree.error(), py::none());
    }
    if (!finished) {
        tree.raise_pending();
    }
    return py::make_tuple(0, 0, tree.results());
}

// One buffer of convert_many. Its output is written by the worker straight
// into a bytes object made beforehand with room for the largest output the
// input can give, and cut to its length afterwards: the only copy is made
// without the GIL, so the threads do not wait for one another at the end.
struct Converted {
    tracmeld_report report = empty_report();
    char* room = nullptr; // the bytes object's contents
    size_t capacity = 0;
    size_t size = 0;
    bool converted = false;
    std::vector<unsigned char> spill; // an output beyond capacity, never expected
};

// The room for an input's output: the output image the library allocates for it.
size_t output_capacity(size_t input_size)
{
    return input_size > TRACMELD_MAX_INPUT_SIZE ? 0 : input_size + input_size / 2;
}

class ManyWorker : public JobWorker
{
  public:
    ManyWorker(const std::vector<std::unique_ptr<InputBytes>>& inputs,
               std::vector<Converted>& results, unsigned flags)
        : inputs_(inputs), results_(results), flags_(flags), converter_(tracmeld_converter_new())
    {
    }
    ~ManyWorker() override { tracmeld_converter_free(converter_); }
    ManyWorker(const ManyWorker&) = delete;
    ManyWorker& operator=(const ManyWorker&) = delete;

    void run(size_t index) override
    {
        const InputBytes& input = *inputs_[index];
        Converted& result = results_[index];
        if (converter_ == nullptr) {
            unsigned char* raw_output = nullptr;
            const tracmeld_outcome outcome =
                tracmeld_convert_ex(input.data(), input.size(), flags_, &raw_output, &result.size,
                                    &result.report, nullptr, nullptr);
            const Output output(raw_output);
            keep(outcome, output.get(), result);
            return;
        }
        const unsigned char* output = nullptr;
        const tracmeld_outcome outcome =
            tracmeld_converter_run(converter_, input.data(), input.size(), flags_, &output,
                                   &result.size, &result.report, nullptr, nullptr);
        keep(outcome, output, result);
    }

  private:
    static void keep(tracmeld_outcome outcome, const unsigned char* output, Converted& result)
    {
        result.converted = converted(outcome);
        if (!result.converted) {
            return;
        }
        if (result.size <= result.capacity) {
            std::memcpy(result.room, output, result.size);
        } else {
            result.spill.assign(output, output + result.size);
        }
    }

    const std::vector<std::unique_ptr<InputBytes>>& inputs_;
    std::vector<Converted>& results_;
    const unsigned flags_;
    tracmeld_converter* converter_;
};

// [output bytes, or the report of a buffer not converted, ...] in the order
// of datas.
py::list convert_many(const py::object& datas, unsigned flags, size_t thread_count,
                      bool check_signals)
{
    std::vector<std::unique_ptr<InputBytes>> inputs;
    for (const py::handle data : py::iter(datas)) {
        try {
            inputs.push_back(std::make_unique<InputBytes>(data));
        } catch (const py::type_error& error) {
            throw py::type_error("item " + std::to_string(inputs.size()) +
                                 " of datas: " + error.what());
        }
    }
    const size_t count = inputs.size();
    std::vector<Converted> results(count);
    std::vector<py::object> outputs(count);
    for (size_t index = 0; index < count; ++index) {
        Converted& result = results[index];
        result.capacity = output_capacity(inputs[index]->size());
        outputs[index] = py::reinterpret_steal<py::object>(
            PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(result.capacity)));
        if (!outputs[index]) {
            throw py::error_already_set();
        }
        result.room = PyBytes_AS_STRING(outputs[index].ptr());
    }
    WatchedJob job(check_signals);
    bool finished = false;
    {
        const py::gil_scoped_release unlocked;
        finished = job.run(count, thread_count, [&inputs, &results, flags] {
            return std::make_unique<ManyWorker>(inputs, results, flags);
        });
    }
    if (!finished) {
        job.raise_pending();
    }
    py::list made(count);
    for (size_t index = 0; index < count; ++index) {
        const Converted& result = results[index];
        if (!result.converted) {
            made[index] = make_report(result.report, 0);
        } else if (result.size > result.capacity) {
            made[index] =
                py::bytes(reinterpret_cast<const char*>(result.spill.data()), result.size);
        } else {
            // Cut in place: the object is this function's alone.
            PyObject* bytes = outputs[index].release().ptr();
            if (_PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(result.size)) != 0) {
                throw py::error_already_set();
            }
            made[index] = py::reinterpret_steal<py::object>(bytes);
        }
    }
    return made;
}

// The library's signal policy for the signals at their default action alone:
// a signal with a handler (Python's for SIGINT, which raises KeyboardInterrupt
// once the save in progress has finished) is never touched, as an ignored one
// stays ignored, so that no thread meets a handler it should not.
void install_save_cleanup()
{
    if (tracmeld_install_signal_policy(TRACMELD_SIGNALS_KEEP_HANDLERS, nullptr) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
}

// pybind11 tells of an object it could not make (bytes, tuple, int) with a
// RuntimeError of its own; the MemoryError Python set then is left to stand,
// as the caller expects of memory that ran out.
void keep_memory_errors(std::exception_ptr thrown)
{
    try {
        std::rethrow_exception(std::move(thrown));
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::runtime_error&) {
        if (PyErr_Occurred() == nullptr || PyErr_ExceptionMatches(PyExc_MemoryError) == 0) {
            throw;
        }
    }
}

} // namespace

PYBIND11_MODULE(_tracmeld, module)
{
    py::register_local_exception_translator(keep_memory_errors);
    module.doc() = "The compiled part of tracmeld, over the C library; use the tracmeld package.";
    module.def("register_types", &register_types, py::arg("report"), py::arg("track"),
               py::arg("outcomes"), py::arg("reasons"), py::arg("endings"),
               "Hands over the classes reports are made of, with the enum members indexed by "
               "the library's codes.");
    module.def("convert", &convert, py::arg("data"), py::arg("flags"),
               "Converts bytes in memory: (report, output bytes or None).");
    module.def("convert_file", &convert_file, py::arg("source"), py::arg("target"),
               py::arg("flags"),
               "Converts the file source and saves the output as target (str, bytes or "
               "os.PathLike): (report, save result or -1, errno).");
    py::class_<PathPairs>(module, "PathPairs",
                          "The encoded sources and targets of a convert_files call.")
        .def(py::init<std::vector<std::string>, std::vector<std::string>>(), py::arg("sources"),
             py::arg("targets"))
        .def_static("read", &read_path_pairs, py::arg("pairs"),
                    "The paths of a list of (src, dst) tuples or lists, or None when an item is "
                    "anything else or a path is refused.");
    module.def("convert_files", &convert_files, py::arg("paths"), py::arg("flags"),
               py::arg("threads"), py::arg("check_signals"),
               "Converts and saves each source as its target on threads native threads, the GIL "
               "released throughout, the paths given up: ([the Report of each file saved, else "
               "its result tuple as convert_file's, ...] in the paths' order, [the indices of "
               "the result tuples]). "
               "With check_signals, Python's signal handlers run every 100 ms and once the "
               "threads have ended; the first that raises stops the batch and is raised.");
    module.def("convert_tree", &convert_tree, py::arg("source"), py::arg("target"),
               py::arg("flags"), py::arg("update"), py::arg("threads"), py::arg("check_signals"),
               "Converts every MIDI file below source into the same place below target, as "
               "tracmeld-batch does, the GIL released throughout: (start code, errno, [(path, "
               "outcome, reason, input bytes, output bytes, report), ...] or None).");
    module.def("convert_many", &convert_many, py::arg("datas"), py::arg("flags"),
               py::arg("threads"), py::arg("check_signals"),
               "Converts each bytes-like object of datas on threads native threads, the GIL "
               "released throughout: [output bytes or the report of a refusal or failure, ...].");
    module.def("install_save_cleanup", &install_save_cleanup,
               "tracmeld_install_save_cleanup for the signals at their default action.");
    module.def(
        "reason_text", [](unsigned reason) { return tracmeld_reason_text(reason); },
        py::arg("reason"), "English words for a reason code.");
    module.def(
        "reason_name", [](unsigned reason) { return tracmeld_reason_name(reason); },
        py::arg("reason"), "The short name of a reason code, e.g. TRACK_MISSING.");
    module.def(
        "outcome_name", [](unsigned outcome) { return tracmeld_outcome_name(outcome); },
        py::arg("outcome"), "The name of an outcome code: merged, copied, refused or failed.");
    module.def(
        "version", [] { return tracmeld_version(); }, "The library's version.");
    module.attr("RUNNING_STATUS") = TRACMELD_RUNNING_STATUS;
    module.attr("NOTE_OFF_AS_ON") = TRACMELD_NOTE_OFF_AS_ON;
    module.attr("SAVED") = static_cast<int>(TRACMELD_SAVED);
    module.attr("SAVE_ERROR") = static_cast<int>(TRACMELD_SAVE_ERROR);
    module.attr("WRITE_ERROR") = static_cast<int>(TRACMELD_WRITE_ERROR);
}
