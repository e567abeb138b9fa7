// SPDX-License-Identifier: MIT
// Saves of many worker threads, grouped by their target: the saves of one
// target are made one after the other, in the order they come, by whichever
// worker holds its lane, and saves to other targets, in the same folder or
// not, go on meanwhile. A worker that finds its lane held leaves a copy of its
// output there and goes on converting. The copies' buffers are kept for later
// copies, within a fixed sum.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What a front end does with one output once its lane is free: saves it and
// tells how that went. Called on whichever worker holds the lane.
class PendingSave
{
  public:
    PendingSave() = default;
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;
    virtual ~PendingSave() = default;
    virtual void save(const unsigned char* output, size_t size) = 0;
};

class SaveLanes
{
  public:
    // Saves output through the lane of target: at once when the lane is free,
    // and then every output left in the lane meanwhile; or, when another
    // worker holds the lane, by leaving it a copy. When the copies left wait
    // for more than their share of memory, the worker waits for the lane
    // instead.
    void save(const std::string& target, std::unique_ptr<PendingSave> pending,
              const unsigned char* output, size_t size);

  private:
    struct Task {
        std::unique_ptr<PendingSave> pending;
        std::vector<unsigned char> output;
    };
    struct Lane {
        std::mutex mutex;
        std::condition_variable idle; // notified when the lane is let go
        bool busy = false;            // a worker holds the lane
        std::deque<Task> waiting;     // outputs left for the holder
    };

    Lane& lane_for(const std::string& target);
    // A buffer with room for size bytes for a copy, kept from an earlier one
    // where there is one; false when the buffers would take more memory than
    // they may.
    bool take_buffer(size_t size, std::vector<unsigned char>& buffer);
    void give_back_buffer(std::vector<unsigned char> buffer);

    static constexpr size_t LANE_COUNT = 64;
    static constexpr size_t BUFFER_BYTES = size_t{4} << 20;
    Lane lanes_[LANE_COUNT];
    std::mutex pool_mutex_;
    std::vector<std::vector<unsigned char>> pool_;
    size_t buffer_bytes_ = 0; // the capacity of every buffer, kept or in use
};

// The folder part of a path, "" for a bare name: the key that makes the saves
// into one folder one after the other.
std::string folder_of(const std::string& path);

// The targets' indices in an order for many threads in which outputs into one
// folder seldom come one after another: one target of each folder in turn, in
// the order the folders first come, each folder's in their own order. Saves
// that wait for their folder's lane wait less so.
std::vector<size_t> spread_over_folders(const std::vector<std::string>& targets);

// The folders of a job's targets, each opened once, and the targets that had
// nothing under their name when their folder was read: those are saved into
// the folder's descriptor as new files, each through a lane of its own, while
// the others keep the way of a path, through their folder's lane. A folder
// that can't be opened or read leaves its targets to the way of a path.
class TargetFolders
{
  public:
    explicit TargetFolders(const std::vector<std::string>& targets);
    TargetFolders(const TargetFolders&) = delete;
    TargetFolders& operator=(const TargetFolders&) = delete;
    ~TargetFolders();

    bool missing(size_t target) const { return fd_[target] >= 0; }
    // The descriptor of a missing target's folder, and its name there.
    int folder_fd(size_t target) const { return fd_[target]; }
    const char* name(size_t target) const { return names_[target].c_str(); }

  private:
    std::vector<int> folders_;       // open descriptors, closed with the object
    std::vector<int> fd_;            // per target: its folder's, or -1
    std::vector<std::string> names_; // per target: its name in its folder
};
