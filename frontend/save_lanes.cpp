// SPDX-License-Identifier: MIT
#include "frontend/save_lanes.hpp"

#include <functional>
#include <unordered_map>

namespace
{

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

} // namespace

std::string folder_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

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
        lane.idle.wait(lock);
    }
    lane.busy = true;
    lock.unlock();
    pending->save(output, size);
    for (;;) {
        lock.lock();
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

SaveLanes::Lane& SaveLanes::lane_for(const std::string& target)
{
    return lanes_[std::hash<std::string>{}(target) % LANE_COUNT];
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
