// SPDX-License-Identifier: MIT
// The compiled half of the Python package, tracmeld._tracmeld: conversions and
// saves over the C API, run with the GIL released so that threads convert at
// once. It hands back plain tuples; tracmeld/__init__.py turns them into the
// report dataclass and the exceptions.
#include "tracmeld/tracmeld.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <pybind11/pybind11.h>
#include <string>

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

// (outcome, reason, reason_track, format, track_count, division, merge_ran,
//  merge_bytes, events, bytes_after_tracks, tracks_passed_over,
//  ((events, ending, bytes_passed_over), ...) for each track of a merge that ran)
py::tuple report_tuple(const tracmeld_report& report)
{
    const uint32_t counted = report.merge_ran != 0 ? report.track_count : 0;
    const size_t track_count = counted < TRACMELD_MAX_TRACKS ? counted : TRACMELD_MAX_TRACKS;
    py::tuple tracks(track_count);
    for (size_t track = 0; track < track_count; ++track) {
        const tracmeld_track_report& entry = report.tracks[track];
        tracks[track] = py::make_tuple(entry.events, entry.ending, entry.bytes_passed_over);
    }
    return py::make_tuple(report.outcome, report.reason, report.reason_track, report.format,
                          report.track_count, report.division, report.merge_ran != 0,
                          report.merge_bytes, report.events, report.bytes_after_tracks,
                          report.tracks_passed_over, tracks);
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
    return py::make_tuple(report_tuple(report), bytes);
}

// (report, output size, save result or -1 when nothing was saved, errno of the
// failed read or save or 0)
py::tuple convert_file(const py::bytes& source, const py::bytes& target, unsigned flags)
{
    const std::string source_path = source;
    const std::string target_path = target;
    tracmeld_report report = empty_report();
    size_t size = 0;
    int save_result = -1;
    int error_number = 0;
    {
        const py::gil_scoped_release unlocked;
        unsigned char* raw_output = nullptr;
        errno = 0;
        const tracmeld_outcome outcome = tracmeld_convert_file(
            source_path.c_str(), flags, &raw_output, &size, &report, nullptr, nullptr);
        error_number = errno;
        const Output output(raw_output);
        if (converted(outcome)) {
            errno = 0;
            save_result = tracmeld_save(target_path.c_str(), output.get(), size);
            error_number = save_result == TRACMELD_SAVED ? 0 : errno;
        } else if (report.reason != TRACMELD_REASON_READ_ERROR) {
            error_number = 0;
        }
    }
    return py::make_tuple(report_tuple(report), size, save_result, error_number);
}

} // namespace

PYBIND11_MODULE(_tracmeld, module)
{
    module.doc() = "The compiled part of tracmeld, over the C library; use the tracmeld package.";
    module.def("convert", &convert, py::arg("data"), py::arg("flags"),
               "Converts bytes in memory: (report tuple, output bytes or None).");
    module.def("convert_file", &convert_file, py::arg("source"), py::arg("target"),
               py::arg("flags"),
               "Converts the file source and saves the output as target: (report tuple, output "
               "size, save result or -1, errno).");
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
