// SPDX-License-Identifier: MIT
#include "convert/windows.hpp"

#include "convert/framing.hpp"
#include "convert/merge.hpp"
#include "convert/output.hpp"
#include "convert/track_scan.hpp"
#include "midifile/events.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// A window whose output might need more than this goes to the merge on one
// thread: the buffers in flight stay small.
constexpr uint64_t WINDOW_LIMIT = 8u << 20;
// Windows in flight per thread: one being merged, one waiting to be written.
constexpr size_t SLOTS_PER_THREAD = 2;
constexpr size_t WINDOWS_PER_THREAD = 4;
constexpr uint32_t NO_OFFSET = 0xFFFFFFFF;
// When there are more threads than tracks the first pass cuts tracks in
// pieces, none smaller than this, each read ahead for this many events.
constexpr uint64_t MIN_PIECE = 512u << 10;
constexpr size_t HEAD_EVENTS = 512;
constexpr size_t NO_PIECE = SIZE_MAX;
// How long a thread yields before it sleeps on a wait: waking a sleeping
// thread can take milliseconds on some systems, far longer than most waits
// here. The wait between the two passes lasts about as long as the plan
// takes, a millisecond or so; spinning much longer than that costs more
// than it saves on a busy machine.
constexpr std::chrono::microseconds SPIN_TIME{100};
constexpr std::chrono::microseconds ORDERS_SPIN_TIME{2000};

// One track as the first pass found it.
struct TrackPlan {
    TrackScan first;                    // after its first delta-time
    TrackScan last;                     // once finished
    std::vector<TrackScan> checkpoints; // every checkpoint_events events, pending ones only
};

struct Plan {
    int track_count = 0;
    bool note_off_as_on = false;
    bool progress = false; // progress calls are asked for: windows mark their events
    TrackPlan tracks[MAX_TRACKS];
    std::vector<uint32_t> starts; // each window's first time; the first window's is 0
    uint64_t window_room = 0;     // the most output bytes a window may need
};

// A window's buffer and what its merge came to.
struct Slot {
    Conversion window;
    SilentEvents silent{};
    std::vector<uint64_t> event_starts; // a bit for each offset where a written event starts
    uint32_t size = 0;
    int16_t result = 0;
};

// Who merges which window, and which have been written.
struct Schedule {
    std::mutex mutex;
    std::condition_variable merged; // a window is merged, or the first pass done: the writer waits
    std::condition_variable freed;  // a slot is free, or the crew is told to merge or stop
    size_t windows = 0;
    size_t slot_count = 0;
    size_t next = 0;          // the next window to merge
    size_t written = 0;       // windows whose bytes are in the output
    std::vector<size_t> done; // per slot: 1 + the last window merged there
    bool merge = false;       // the plan is made: the crew merges windows
    bool stop = false;
};

bool windows_wanted(const Conversion& state)
{
    const Request& request = state.request;
    return request.windows_forced ||
           (request.merge_threads > 1 && state.input_size >= request.windowed_from);
}

// Starts up to count threads running work; fewer when the system has no more.
void start_threads(std::vector<std::thread>& crew, int count, void (*work)(void*), void* context)
{
    for (int i = 0; i < count; ++i) {
        try {
            crew.emplace_back(work, context);
        } catch (const std::system_error&) {
            return; // the threads started do the work
        }
    }
}

void join_threads(std::vector<std::thread>& crew)
{
    for (std::thread& thread : crew) {
        thread.join();
    }
    crew.clear();
}

// A stretch of one track's bytes read by one thread. A piece after the
// track's first reads ahead from a guess of where an event starts; the piece
// before it, once past its first byte, reads on until it meets that guess
// at an event both read alike (the same position and running status), from
// where the two read the same events, only at other times. When they never
// meet, the piece before reads on into the next piece.
struct Piece {
    int track = 0;
    const uint8_t* from = nullptr; // the stretch's first byte
    size_t next = NO_PIECE;        // the track's next piece
    std::vector<TrackScan> head;   // pending events read ahead from the guess
    TrackScan scan{};
    std::vector<TrackScan> checkpoints;
    size_t joined = NO_PIECE; // the later piece the reading joined, if any
    size_t joined_at = 0;     // in that piece's head
    TrackScan join{};         // the reading where it joined
    TrackScan last{};         // the reading once finished
};

struct ScanJob {
    Plan* plan;
    const Conversion* state;
    std::vector<Piece> pieces;
    uint32_t spacing = 1;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0}; // pieces read, or given up once failed
    std::atomic<bool> failed{false};
};

// The crew's work from start to end: the first pass, then the windows.
struct Job {
    const Plan* plan = nullptr;
    ScanJob scan;
    std::unique_ptr<Slot[]> slots; // held until the crew is joined
    Schedule schedule;
};

// Waits, lock held, until ready() holds, yielding for spin before it sleeps.
template <typename Ready>
void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& signal,
                std::chrono::microseconds spin, Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + spin;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) {
            signal.wait(lock, ready);
            return;
        }
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
}

// Where an event is likeliest to start near from: a one-byte delta-time
// before a channel status.
const uint8_t* guess_event_start(const uint8_t* from, const uint8_t* end)
{
    const uint8_t* limit = end - from > 4096 ? from + 4096 : end;
    for (const uint8_t* pos = from + 1; pos < limit; ++pos) {
        if (*pos >= 0x80 && *pos < 0xF0 && pos[-1] < 0x80) {
            return pos - 1;
        }
    }
    return from;
}

void read_head(Piece& piece, const Conversion& state, size_t head_events, bool note_off_as_on)
{
    const uint8_t* end = state.track_end[piece.track];
    start_track_scan(piece.scan, guess_event_start(piece.from, end), end);
    for (size_t i = 0; i < head_events && piece.scan.time != TRACK_FINISHED; ++i) {
        piece.head.push_back(piece.scan);
        step_track_scan(piece.scan, note_off_as_on);
    }
}

// The tracks cut in pieces of about piece_bytes, each after the first read
// ahead.
void cut_pieces(ScanJob& job)
{
    const Conversion& state = *job.state;
    const Plan& plan = *job.plan;
    const Request& request = state.request;
    uint64_t total = 0;
    for (int track = 0; track < plan.track_count; ++track) {
        total += static_cast<uint64_t>(state.track_end[track] - state.track_pos[track]);
    }
    const uint64_t threads = std::max<uint64_t>(request.merge_threads, 1);
    uint64_t piece_bytes = UINT64_MAX;
    if (request.scan_piece_bytes != 0) {
        piece_bytes = request.scan_piece_bytes;
    } else if (threads > static_cast<uint64_t>(plan.track_count)) {
        piece_bytes = std::max<uint64_t>((total + 2 * threads - 1) / (2 * threads), MIN_PIECE);
    }
    const size_t head_events =
        request.scan_piece_bytes != 0 ? request.scan_piece_bytes : HEAD_EVENTS;
    for (int track = 0; track < plan.track_count; ++track) {
        const uint8_t* begin = state.track_pos[track];
        const uint8_t* end = state.track_end[track];
        for (uint64_t offset = 0; offset == 0 || offset < static_cast<uint64_t>(end - begin);
             offset += piece_bytes) {
            if (offset != 0) {
                job.pieces.back().next = job.pieces.size();
            }
            Piece piece;
            piece.track = track;
            piece.from = begin + offset;
            job.pieces.push_back(std::move(piece));
            if (offset != 0) {
                read_head(job.pieces.back(), state, head_events, plan.note_off_as_on);
            }
            if (piece_bytes == UINT64_MAX) {
                break;
            }
        }
    }
}

// Reads event by event on, past the first byte of the piece target, until it
// meets target's head; false when it passes the head first or finishes.
bool join_head(ScanJob& job, Piece& piece, size_t target)
{
    const std::vector<TrackScan>& head = job.pieces[target].head;
    for (uint32_t steps = 0; piece.scan.time != TRACK_FINISHED; ++steps) {
        const TrackScan& scan = piece.scan;
        const auto at = std::lower_bound(
            head.begin(), head.end(), scan.pos,
            [](const TrackScan& ahead, const uint8_t* pos) { return ahead.pos < pos; });
        if (at == head.end()) {
            return false;
        }
        if (at->pos == scan.pos && at->in_status == scan.in_status) {
            piece.joined = target;
            piece.joined_at = static_cast<size_t>(at - head.begin());
            piece.join = scan;
            return true;
        }
        if (steps % job.spacing == 0) {
            piece.checkpoints.push_back(scan);
        }
        step_track_scan(piece.scan, job.plan->note_off_as_on);
    }
    return false;
}

void scan_piece(ScanJob& job, size_t index)
{
    Piece& piece = job.pieces[index];
    if (piece.from == job.state->track_pos[piece.track]) {
        start_track_scan(piece.scan, job.state->track_pos[piece.track],
                         job.state->track_end[piece.track]);
        job.plan->tracks[piece.track].first = piece.scan;
    }
    for (size_t i = 0; i < piece.head.size(); i += job.spacing) {
        piece.checkpoints.push_back(piece.head[i]);
    }
    size_t target = piece.next;
    TrackScan& scan = piece.scan;
    while (scan.time != TRACK_FINISHED) {
        const uint8_t* until = target == NO_PIECE ? scan.end : job.pieces[target].from;
        while (scan.time != TRACK_FINISHED && (target == NO_PIECE || scan.pos < until)) {
            piece.checkpoints.push_back(scan);
            scan_track_until(scan, TRACK_FINISHED, job.spacing, job.plan->note_off_as_on);
        }
        if (target != NO_PIECE && join_head(job, piece, target)) {
            return;
        }
        target = target == NO_PIECE ? NO_PIECE : job.pieces[target].next;
    }
    piece.last = scan;
}

// Reads pieces until none is left. Every piece taken is counted finished,
// read or not, so that the first pass ends even when memory runs out.
void scan_pieces_work(Job& job)
{
    ScanJob& scan = job.scan;
    for (size_t index = scan.next++; index < scan.pieces.size(); index = scan.next++) {
        if (!scan.failed) {
            try {
                scan_piece(scan, index);
            } catch (const std::bad_alloc&) {
                scan.failed = true; // the merge on one thread needs no memory of its own
            }
        }
        if (scan.finished.fetch_add(1) + 1 == scan.pieces.size()) {
            const std::lock_guard<std::mutex> lock(job.schedule.mutex);
            job.schedule.merged.notify_all();
        }
    }
}

void wait_for_first_pass(Job& job)
{
    Schedule& schedule = job.schedule;
    std::unique_lock<std::mutex> lock(schedule.mutex);
    wait_until(lock, schedule.merged, SPIN_TIME,
               [&] { return job.scan.finished == job.scan.pieces.size(); });
}

// A reading of a piece joined from where at was read, moved to the times and
// counts of the reading before it, joined there: events after the join are
// read alike but for their times.
struct Join {
    TrackScan before; // the reading before, in its own times
    TrackScan at;     // the piece's head where it was joined
};

TrackScan moved(const Join& join, const TrackScan& later)
{
    const TrackScan& before = join.before;
    const TrackScan& at = join.at;
    const auto move = [&](uint32_t time) {
        return static_cast<uint64_t>(time) - at.time + before.time;
    };
    const bool written_after = later.events != at.events;
    const bool end_after = later.ending == TrackEnding::end_of_track;
    const bool taken_after = written_after || end_after;
    TrackScan out = later;
    out.time =
        later.time == TRACK_FINISHED ? TRACK_FINISHED : static_cast<uint32_t>(move(later.time));
    out.events = before.events + (later.events - at.events);
    out.output_bound = before.output_bound + (later.output_bound - at.output_bound);
    out.written_time =
        written_after ? static_cast<uint32_t>(move(later.written_time)) : before.written_time;
    out.has_taken = taken_after || before.has_taken;
    out.taken_time =
        taken_after ? static_cast<uint32_t>(move(later.taken_time)) : before.taken_time;
    out.out_status = taken_after ? later.out_status : before.out_status;
    out.end_time = end_after ? static_cast<uint32_t>(move(later.end_time)) : before.end_time;
    // The latest time read, at these times: where it reaches the finished
    // mark the merge on one thread tells.
    const uint64_t reach = move(later.time == TRACK_FINISHED ? later.last_time : later.time);
    if (reach >= TRACK_FINISHED) {
        out.irregular = true;
    }
    return out;
}

// A track's checkpoints and last reading, along its pieces' joins.
void join_pieces(Plan& plan, ScanJob& job, size_t index)
{
    TrackPlan& found = plan.tracks[job.pieces[index].track];
    size_t count = 0;
    for (size_t at = index; at != NO_PIECE; at = job.pieces[at].joined) {
        count += job.pieces[at].checkpoints.size();
    }
    found.checkpoints = std::move(job.pieces[index].checkpoints);
    found.checkpoints.reserve(count);
    Join join{};
    bool first = true;
    for (;;) {
        Piece& piece = job.pieces[index];
        if (!first) {
            for (const TrackScan& checkpoint : piece.checkpoints) {
                if (checkpoint.pos > join.at.pos) {
                    found.checkpoints.push_back(moved(join, checkpoint));
                }
            }
            std::vector<TrackScan>().swap(piece.checkpoints); // one copy at a time
        }
        if (piece.joined == NO_PIECE) {
            found.last = first ? piece.last : moved(join, piece.last);
            return;
        }
        const TrackScan before = first ? piece.join : moved(join, piece.join);
        join = Join{before, job.pieces[piece.joined].head[piece.joined_at]};
        if (before.irregular) {
            found.last = before;
            return;
        }
        first = false;
        index = piece.joined;
    }
}

// The tracks' readings from their pieces, once every piece is read; false
// without memory for the checkpoints.
bool finish_first_pass(Plan& plan, const Conversion& state, ScanJob& job)
{
    if (job.failed) {
        return false;
    }
    for (size_t index = 0; index < job.pieces.size(); ++index) {
        const Piece& piece = job.pieces[index];
        if (piece.from == state.track_pos[piece.track]) {
            join_pieces(plan, job, index);
        }
    }
    return true;
}

// The latest time of an event written and of an End of Track.
uint32_t last_written_time(const Plan& plan)
{
    uint32_t time = 0;
    for (int track = 0; track < plan.track_count; ++track) {
        time = std::max(time, plan.tracks[track].last.written_time);
    }
    return time;
}

uint32_t last_end_time(const Plan& plan)
{
    uint32_t time = 0;
    for (int track = 0; track < plan.track_count; ++track) {
        time = std::max(time, plan.tracks[track].last.end_time);
    }
    return time;
}

uint32_t closing_delta(const Plan& plan)
{
    const uint32_t last_time = last_written_time(plan);
    const uint32_t end_time = last_end_time(plan);
    return end_time > last_time ? end_time - last_time : 0;
}

// No track fails the merge, the closing event has a written form, and the
// whole output fits its room, so that no limit is met on the way.
bool merges_within_limits(const Plan& plan, const Conversion& state)
{
    uint64_t bound = FRAME_SIZE + 4 + 3;
    for (int track = 0; track < plan.track_count; ++track) {
        if (plan.tracks[track].last.irregular) {
            return false;
        }
        bound += plan.tracks[track].last.output_bound;
    }
    return closing_delta(plan) <= MAX_VARLEN && bound <= output_room(state.input_size);
}

// Windows of about window_events events each, cut at checkpoints' times.
void choose_windows(Plan& plan, const Request& request)
{
    std::vector<uint32_t> times;
    for (int track = 0; track < plan.track_count; ++track) {
        for (const TrackScan& checkpoint : plan.tracks[track].checkpoints) {
            times.push_back(checkpoint.time);
        }
    }
    std::sort(times.begin(), times.end());
    const uint32_t spacing = std::max<uint32_t>(request.checkpoint_events, 1);
    // Enough windows for every thread to have a few, so that none waits long
    // for the slowest.
    const size_t for_threads =
        times.size() / (WINDOWS_PER_THREAD * std::max<size_t>(request.merge_threads, 1));
    const size_t every =
        std::max<size_t>(std::min<size_t>(request.window_events / spacing, for_threads), 1);
    plan.starts.assign(1, 0);
    for (size_t i = every; i < times.size(); i += every) {
        if (times[i] > plan.starts.back()) {
            plan.starts.push_back(times[i]);
        }
    }
}

// The track's checkpoint to read on from towards the first event at or after
// time: the last one before it, or the track's start.
const TrackScan& scan_before(const TrackPlan& track, uint32_t time)
{
    const auto after = std::lower_bound(
        track.checkpoints.begin(), track.checkpoints.end(), time,
        [](const TrackScan& checkpoint, uint32_t wanted) { return checkpoint.time < wanted; });
    return after == track.checkpoints.begin() ? track.first : *(after - 1);
}

// Where the track's events at or after time start at the latest: its first
// checkpoint there, or its end.
const uint8_t* position_from(const TrackPlan& track, uint32_t time)
{
    const auto at = std::lower_bound(
        track.checkpoints.begin(), track.checkpoints.end(), time,
        [](const TrackScan& checkpoint, uint32_t wanted) { return checkpoint.time < wanted; });
    return at == track.checkpoints.end() ? track.first.end : at->pos;
}

// The most output bytes of any window: every written event takes at most its
// input bytes, a delta-time of at most 4 bytes and a status byte.
void measure_windows(Plan& plan)
{
    plan.window_room = 0;
    for (size_t window = 0; window < plan.starts.size(); ++window) {
        const bool last = window + 1 == plan.starts.size();
        uint64_t input = 0;
        for (int track = 0; track < plan.track_count; ++track) {
            const TrackPlan& found = plan.tracks[track];
            const uint8_t* from = scan_before(found, plan.starts[window]).pos;
            const uint8_t* to =
                last ? found.first.end : position_from(found, plan.starts[window + 1]);
            input += to > from ? static_cast<uint64_t>(to - from) : 0;
        }
        const uint64_t room = 2 * input + 4 * static_cast<uint64_t>(plan.track_count) + 64;
        plan.window_room = std::max(plan.window_room, room);
    }
}

// Each track's pending event at the window's first time, read on from its
// checkpoint, and what the events before it in the merged order left: the
// last one of them (latest time, ties to the higher track) tells the output's
// status, the latest event written the time deltas count from.
void find_window_start(const Plan& plan, size_t window, WindowStart& start)
{
    const uint32_t time = plan.starts[window];
    start.end_time = window + 1 < plan.starts.size() ? plan.starts[window + 1] : TRACK_FINISHED;
    start.out_status = 0;
    start.last_time = 0;
    uint32_t taken_time = 0;
    bool taken = false;
    for (int track = 0; track < plan.track_count; ++track) {
        TrackScan scan = scan_before(plan.tracks[track], time);
        scan_track_until(scan, time, TRACK_FINISHED, plan.note_off_as_on);
        start.track_pos[track] = scan.pos;
        start.track_time[track] = scan.time;
        start.in_status[track] = scan.in_status;
        start.last_time = std::max(start.last_time, scan.written_time);
        if (scan.has_taken && (!taken || scan.taken_time >= taken_time)) {
            taken = true;
            taken_time = scan.taken_time;
            start.out_status = scan.out_status;
        }
    }
}

void set_event_start(std::vector<uint64_t>& bits, uint32_t offset)
{
    bits[offset >> 6] |= uint64_t{1} << (offset & 63);
}

// The event's first byte behind the delta-time at pos, or end.
const uint8_t* behind_delta_time(const uint8_t* pos, const uint8_t* end)
{
    while (pos != end && *pos >= 0x80) {
        ++pos;
    }
    return pos == end ? end : pos + 1;
}

// Marks where each event of a window's output starts, read back from the
// output itself, whose statuses are left out only under the status in force.
void mark_event_starts(Slot& slot, uint8_t status)
{
    std::fill(slot.event_starts.begin(), slot.event_starts.end(), 0);
    const uint8_t* out = slot.window.output.output_image.get();
    const uint8_t* end = out + slot.size;
    const uint8_t* pos = out;
    while (pos < end) {
        set_event_start(slot.event_starts, static_cast<uint32_t>(pos - out));
        pos = behind_delta_time(pos, end);
        if (pos == end) {
            return;
        }
        const uint8_t first = *pos++;
        if (first == 0xFF || first == 0xF0 || first == 0xF7) {
            pos += first == 0xFF ? 1 : 0;
            uint32_t length = 0;
            pos = read_varlen_at(pos, end, &length);
            if (pos == nullptr) {
                return;
            }
            pos += length;
            status = 0;
        } else if (first >= 0x80) {
            status = first;
            pos += data_byte_count(first);
        } else {
            pos += data_byte_count(status) - 1;
        }
    }
}

void merge_one_window(Job& job, size_t window)
{
    Slot& slot = job.slots[window % job.schedule.slot_count];
    WindowStart start{};
    find_window_start(*job.plan, window, start);
    Conversion& scratch = slot.window;
    scratch.report = Report{};
    scratch.output.write_pos = scratch.output.output_image.get();
    slot.result =
        merge_window(scratch, static_cast<int16_t>(job.plan->track_count), start, slot.silent);
    slot.size = scratch.output.output_length;
    if (job.plan->progress) {
        mark_event_starts(slot, start.out_status);
    }
}

// A slot is free for the next window not taken.
bool slot_free(const Schedule& schedule)
{
    return schedule.next < schedule.written + schedule.slot_count;
}

// Takes the next window and merges it, the lock let go meanwhile; then marks
// it merged.
void merge_next_window(Job& job, std::unique_lock<std::mutex>& lock)
{
    Schedule& schedule = job.schedule;
    const size_t window = schedule.next++;
    lock.unlock();
    merge_one_window(job, window);
    lock.lock();
    schedule.done[window % schedule.slot_count] = window + 1;
}

void merge_windows_work(Job& job)
{
    Schedule& schedule = job.schedule;
    std::unique_lock<std::mutex> lock(schedule.mutex);
    while (!schedule.stop && schedule.next < schedule.windows) {
        if (!slot_free(schedule)) {
            wait_until(lock, schedule.freed, SPIN_TIME,
                       [&] { return schedule.stop || slot_free(schedule); });
            continue;
        }
        merge_next_window(job, lock);
        schedule.merged.notify_one();
    }
}

// The window's bytes, the calling thread merging others' meanwhile.
void wait_for_window(Job& job, size_t window)
{
    Schedule& schedule = job.schedule;
    std::unique_lock<std::mutex> lock(schedule.mutex);
    const size_t slot = window % schedule.slot_count;
    // Until the window is merged the calling thread merges the next one not
    // taken, as the crew does, when a slot is free for it.
    while (schedule.done[slot] != window + 1 && schedule.next < schedule.windows &&
           slot_free(schedule)) {
        merge_next_window(job, lock);
    }
    wait_until(lock, schedule.merged, SPIN_TIME, [&] { return schedule.done[slot] == window + 1; });
}

void release_slot(Schedule& schedule, size_t window)
{
    const std::lock_guard<std::mutex> lock(schedule.mutex);
    schedule.written = window + 1;
    schedule.freed.notify_one();
}

// Waits for the plan, true when it is made and the windows are to be merged.
bool wait_for_orders(Schedule& schedule)
{
    std::unique_lock<std::mutex> lock(schedule.mutex);
    wait_until(lock, schedule.freed, ORDERS_SPIN_TIME,
               [&] { return schedule.merge || schedule.stop; });
    return !schedule.stop;
}

void crew_work(void* context)
{
    auto& job = *static_cast<Job*>(context);
    scan_pieces_work(job);
    if (wait_for_orders(job.schedule)) {
        merge_windows_work(job);
    }
}

void start_merging(Schedule& schedule)
{
    const std::lock_guard<std::mutex> lock(schedule.mutex);
    schedule.merge = true;
    schedule.freed.notify_all();
}

void stop_crew(Schedule& schedule, std::vector<std::thread>& crew)
{
    {
        const std::lock_guard<std::mutex> lock(schedule.mutex);
        schedule.stop = true;
        schedule.freed.notify_all();
    }
    join_threads(crew);
}

// The first event start at or after offset, NO_OFFSET when there is none.
uint32_t next_event_start(const Slot& slot, uint32_t offset)
{
    if (offset >= slot.size) {
        return NO_OFFSET;
    }
    size_t word = offset >> 6;
    uint64_t bits = slot.event_starts[word] & (~uint64_t{0} << (offset & 63));
    while (bits == 0) {
        if (++word * 64 >= slot.size) {
            return NO_OFFSET;
        }
        bits = slot.event_starts[word];
    }
    uint32_t bit = 0;
    while ((bits & 1) == 0) {
        bits >>= 1;
        ++bit;
    }
    return static_cast<uint32_t>(word * 64) + bit;
}

// The progress calls of the merge on one thread: before each event it takes,
// written or not, once the output has reached the threshold.
void replay_progress(const Request& request, uint32_t& threshold, uint32_t base, const Slot& slot)
{
    uint32_t from = 0;
    int silent = 0;
    for (;;) {
        const uint32_t wanted = threshold > base ? threshold - base : 0;
        if (wanted > slot.size) {
            return;
        }
        const uint32_t at_least = std::max(wanted, from);
        const uint32_t written = next_event_start(slot, at_least);
        while (silent < slot.silent.count && slot.silent.offset[silent] < at_least) {
            ++silent;
        }
        const uint32_t quiet = silent < slot.silent.count ? slot.silent.offset[silent] : NO_OFFSET;
        const uint32_t at = std::min(written, quiet);
        if (at == NO_OFFSET) {
            return;
        }
        int events = written == at ? 1 : 0;
        for (; silent < slot.silent.count && slot.silent.offset[silent] == at; ++silent) {
            ++events;
        }
        const uint32_t output_bytes = base + at;
        for (int i = 0; i < events; ++i) {
            if (output_bytes >= threshold) {
                request.progress(request.progress_context, output_bytes);
                threshold += PROGRESS_STEP;
            }
        }
        from = at + 1;
    }
}

void write_closing_event(Writer& writer, uint32_t delta)
{
    const auto size = static_cast<uint32_t>(varlen_size(delta)) + 3;
    make_room(writer, size);
    uint8_t* out = write_varlen_at(writer.write_pos, delta);
    out[0] = 0xFF;
    out[1] = 0x2F;
    out[2] = 0;
    writer.write_pos = out + 3;
}

// The report of the merge, from the first pass: every track ran to its end.
void report_merge(Conversion& state, const Plan& plan)
{
    for (int track = 0; track < plan.track_count; ++track) {
        const TrackScan& last = plan.tracks[track].last;
        state.report.track_events[track] = last.events;
        state.report.track_ending[track] = last.ending;
        state.report.track_passed_over[track] = last.passed_over;
        state.track_time[track] = TRACK_FINISHED;
    }
    state.last_end_time = last_end_time(plan);
    state.report.merge_ran = true;
    state.report.merge_bytes = state.output.output_length;
    state.report.merge_windows = static_cast<uint32_t>(plan.starts.size());
}

// Buffers for the windows in flight; false without memory for them.
bool make_slots(std::unique_ptr<Slot[]>& slots, size_t count, const Conversion& state,
                const Plan& plan)
{
    slots = std::make_unique<Slot[]>(count);
    const auto room = static_cast<uint32_t>(plan.window_room);
    for (size_t i = 0; i < count; ++i) {
        Conversion& window = slots[i].window;
        window.request = state.request;
        window.request.progress = nullptr;
        window.input_size = room;
        window.output.output_capacity = output_room(room);
        window.output.output_image = allocate_image(window.output.output_capacity);
        if (window.output.output_image == nullptr) {
            return false;
        }
        for (int track = 0; track < plan.track_count; ++track) {
            window.track_end[track] = state.track_end[track];
        }
        if (plan.progress) {
            slots[i].event_starts.assign(window.output.output_capacity / 64 + 1, 0);
        }
    }
    return true;
}

// Writes the windows in order as the crew merges them.
int16_t write_windows(Conversion& state, Job& job, const Plan& plan)
{
    Writer writer = start_writer(state.output, state.request, state.input_size);
    uint32_t threshold = writer.progress_threshold;
    for (size_t window = 0; window < job.schedule.windows; ++window) {
        wait_for_window(job, window);
        const Slot& slot = job.slots[window % job.schedule.slot_count];
        if (slot.result != 0) { // the first pass leaves nothing that fails a window
            fail_conversion(state, slot.window.report.reason, slot.window.report.reason_track);
            return -1;
        }
        if (plan.progress) {
            replay_progress(state.request, threshold, output_written(writer), slot);
        }
        put_bytes(writer, slot.window.output.output_image.get(), slot.size);
        release_slot(job.schedule, window);
    }
    write_closing_event(writer, closing_delta(plan));
    finish_writer(state.output, writer);
    return 0;
}

// The crew told to merge the planned windows as the calling thread writes
// them; 1, with nothing written, without memory for the windows' buffers.
int16_t merge_planned(Conversion& state, const Plan& plan, Job& job)
{
    const int threads = std::max<int>(state.request.merge_threads, 1);
    job.plan = &plan;
    job.schedule.windows = plan.starts.size();
    job.schedule.slot_count =
        std::min(job.schedule.windows, SLOTS_PER_THREAD * static_cast<size_t>(threads));
    try {
        job.schedule.done.assign(job.schedule.slot_count, 0);
        if (!make_slots(job.slots, job.schedule.slot_count, state, plan)) {
            return 1;
        }
    } catch (const std::bad_alloc&) {
        return 1; // the merge on one thread needs no memory of its own
    }
    start_merging(job.schedule);
    // The calling thread merges windows too while it waits for the next to write.
    return write_windows(state, job, plan);
}

// The windows from the first pass; false when the input is left to the merge
// on one thread.
bool make_plan(Plan& plan, const Conversion& state, ScanJob& scan)
{
    try {
        if (!finish_first_pass(plan, state, scan) || !merges_within_limits(plan, state)) {
            return false;
        }
        choose_windows(plan, state.request);
    } catch (const std::bad_alloc&) {
        return false;
    }
    measure_windows(plan);
    return plan.window_room <= WINDOW_LIMIT;
}

// The first pass, shared with the crew, the plan, then the windows.
int16_t scan_plan_and_merge(Conversion& state, Plan& plan, Job& job)
{
    scan_pieces_work(job);
    wait_for_first_pass(job);
    if (!make_plan(plan, state, job.scan)) {
        return 1;
    }
    return merge_planned(state, plan, job);
}

} // namespace

int16_t merge_tracks_in_windows(Conversion& state, int16_t track_count)
{
    if (!windows_wanted(state)) {
        return 1;
    }
    std::unique_ptr<Plan> plan(new (std::nothrow) Plan);
    std::unique_ptr<Job> job(new (std::nothrow) Job);
    if (plan == nullptr || job == nullptr) {
        return 1;
    }
    plan->track_count = track_count;
    plan->note_off_as_on = state.request.note_off_as_on != 0;
    plan->progress = state.request.progress != nullptr;
    job->scan.plan = plan.get();
    job->scan.state = &state;
    job->scan.spacing = std::max<uint32_t>(state.request.checkpoint_events, 1);
    // One crew for both passes: a thread started anew can take milliseconds
    // to begin, and one waiting between the passes much less.
    std::vector<std::thread> crew;
    try {
        cut_pieces(job->scan);
        crew.reserve(std::max<size_t>(state.request.merge_threads, 1));
    } catch (const std::bad_alloc&) {
        return 1;
    }
    int16_t result = 1;
    try {
        start_threads(crew, std::max<int>(state.request.merge_threads, 1) - 1, crew_work,
                      job.get());
        result = scan_plan_and_merge(state, *plan, *job);
    } catch (...) {
        stop_crew(job->schedule, crew); // a progress callback's exception, or no memory
        throw;
    }
    stop_crew(job->schedule, crew);
    if (result == 0) {
        report_merge(state, *plan);
    }
    return result;
}
