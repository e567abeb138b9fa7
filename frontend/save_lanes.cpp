// SPDX-License-Identifier: MIT
#include "frontend/save_lanes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace
{

// Whether a buffer of the first capacity serves a copy of size bytes better
// than one of the second: one that holds it, and the smaller such; or else
// the larger, which needs to grow the least.
bool fits_better(size_t capacity, size_t best, size_t size)
{
    // For 100 bytes, 150 beats 300 and 120 beats 80; when neither holds them, 80 beats 50.
    if ((capacity >= size) != (best >= size)) {
        return capacity >= size;
    }
    return capacity >= size ? capacity < best : capacity > best;
}

} // namespace

// "a/b.mid" gives "a", but "/b.mid" gives "" just as a bare name does.
std::string folder_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Groups the indices by folder, then takes one from each group per round: for a/1, a/2, b/1, a/3
// the groups are 0, 1, 3 and 2, and the order is 0, 2, 1, 3.
std::vector<size_t> spread_over_folders(const std::vector<std::string>& targets)
{
    std::vector<std::vector<size_t>> folders;
    std::unordered_map<std::string, size_t> folder_index;
    for (size_t i = 0; i < targets.size(); ++i) {
        const auto found = folder_index.emplace(folder_of(targets[i]), folders.size());
        if (found.second) {
            folders.emplace_back();
        }
        folders[found.first->second].push_back(i);
    }
    std::vector<size_t> order;
    order.reserve(targets.size());
    for (size_t round = 0; order.size() < targets.size(); ++round) {
        for (const std::vector<size_t>& folder : folders) {
            if (round < folder.size()) {
                order.push_back(folder[round]);
            }
        }
    }
    return order;
}

namespace
{

// The names in the folder at path, opened into *fd: false when it can't be
// read.
bool read_folder(const std::string& path, int* fd, std::unordered_set<std::string>& names)
{
    *fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // closedir closes the descriptor it was given, so the listing runs on a duplicate and *fd
    // stays open for the caller. It may also be open when false is returned.
    const int listed = *fd >= 0 ? dup(*fd) : -1;
    DIR* folder = listed >= 0 ? fdopendir(listed) : nullptr;
    if (folder == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return false;
    }
    for (const dirent* found = readdir(folder); found != nullptr; found = readdir(folder)) {
        names.insert(found->d_name);
    }
    closedir(folder);
    return true;
}

} // namespace

// Each folder is opened and read at its first target, and later ones reuse the result. The names
// are a snapshot: a file made afterwards isn't seen.
TargetFolders::TargetFolders(const std::vector<std::string>& targets)
    : fd_(targets.size(), -1), names_(targets.size())
{
    std::unordered_map<std::string, std::unordered_set<std::string>> listed;
    std::unordered_map<std::string, int> opened;
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::string folder = folder_of(targets[i]);
        const std::string base = folder.empty() ? targets[i] : targets[i].substr(folder.size() + 1);
        // Left to the way of a path: a name that names no file of its own,
        // and a file in the root folder, whose folder part is empty.
        if (base.empty() || base == "." || base == ".." ||
            (targets[i][0] == '/' && folder.empty())) {
            continue;
        }
        auto found = opened.find(folder);
        if (found == opened.end()) {
            int fd = -1;
            std::unordered_set<std::string> names;
            const bool readable = read_folder(folder, &fd, names);
            // Kept even when the listing failed, so that the destructor closes it.
            if (fd >= 0) {
                folders_.push_back(fd);
            }
            // -1 is remembered too, so an unreadable folder isn't tried again for each of its
            // targets.
            found = opened.emplace(folder, readable ? fd : -1).first;
            listed.emplace(folder, std::move(names));
        }
        if (found->second >= 0 && listed[folder].count(base) == 0) {
            fd_[i] = found->second;
            names_[i] = base;
        }
    }
}

TargetFolders::~TargetFolders()
{
    for (const int fd : folders_) {
        close(fd);
    }
}

// The busy flag, not the mutex, holds the lane during a save, so other workers can leave copies
// meanwhile. Once this returns, the caller may reuse output: it was saved or copied.
void SaveLanes::save(const std::string& target, std::unique_ptr<PendingSave> pending,
                     const unsigned char* output, size_t size)
{
    Lane& lane = lane_for(target);
    std::unique_lock<std::mutex> lock(lane.mutex);
    while (lane.busy) {
        std::vector<unsigned char> copy;
        if (take_buffer(size, copy)) {
            copy.assign(output, output + size);
            lane.waiting.push_back({std::move(pending), std::move(copy)});
            return;
        }
        // Reached when no buffer could be had. After waking, the lane may be taken again, so both
        // the flag and the buffer are tried anew.
        lane.idle.wait(lock);
    }
    lane.busy = true;
    lock.unlock();
    pending->save(output, size);
    for (;;) {
        lock.lock();
        // Looking for waiting outputs and letting the lane go happen under one lock; otherwise a
        // copy left in between would have no holder to save it.
        if (lane.waiting.empty()) {
            lane.busy = false;
            lock.unlock();
            lane.idle.notify_all();
            return;
        }
        Task task = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        lock.unlock();
        task.pending->save(task.output.data(), task.output.size());
        give_back_buffer(std::move(task.output));
    }
}

// One target always gets the same lane. Different targets may share one by their hash, which costs
// waiting but not order.
SaveLanes::Lane& SaveLanes::lane_for(const std::string& target)
{
    return lanes_[std::hash<std::string>{}(target) % LANE_COUNT];
}

// May be called with a lane's mutex held, so pool_mutex_ is the inner lock and no lane may be
// locked under it.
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
    // Only the growth counts against the 4 MiB, as the kept capacity is already in the sum: with 3
    // MiB in all, growing a 1 MiB buffer to 2.5 MiB is refused.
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

// buffer_bytes_ stays as it is, since it counts kept buffers as well as those in use.
void SaveLanes::give_back_buffer(std::vector<unsigned char> buffer)
{
    const std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.push_back(std::move(buffer));
}
