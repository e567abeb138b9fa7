// SPDX-License-Identifier: MIT
// The save unit in process: its C functions' errno, the list of temporary
// files that a cleanup removes, and saves on many threads at once.
#include "save/save.hpp"
#include "support/tool_runner.hpp"
#include "tracmeld/tracmeld.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Runs the save code inside the test process and judges it by the names left in a temporary
// folder, the target's contents and errno. The tests of the unit follow one path: create_temporary
// makes a file and lists it, a cleanup removes the listed files, and release_temporary takes an
// entry off the list again. That list belongs to the whole process, so a test releases what it
// made before the next one runs, and what would switch saving off for good happens in a forked
// child. Folder listings are sorted here because directory iteration has no set order.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder held open by descriptor while a test makes files in it.
class OpenFolder
{
  public:
    explicit OpenFolder(const fs::path& path)
        : path_(path), fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { close(fd_); }
    int fd() const { return fd_; }
    fs::path file(const Temporary& temp) const { return path_ / temp.name; }

  private:
    fs::path path_;
    int fd_;
};

// Searching backwards from position 0 can only match at the start of the name, so "kept.mid" or a
// name with the prefix further in is not counted.
size_t temporaries_in(const fs::path& folder)
{
    const std::vector<std::string> names = names_in(folder);
    return static_cast<size_t>(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& name) { return name.rfind(".tracmeld-", 0) == 0; }));
}

TEST(SaveApi, FailuresTellWhyInErrno)
{
    const TempDir dir;
    const std::string missing = dir.file("missing/out.mid").string();
    const unsigned char data[] = {1, 2, 3};
    struct Case {
        const char* name;
        const char* path;
        const unsigned char* data;
        size_t size;
        tracmeld_save_result result;
        int error;
    };
    // The last case names a device that could be opened, so its EINVAL has to come from the
    // missing data and not from the path.
    const Case cases[] = {
        {"folder that does not exist", missing.c_str(), data, 3, TRACMELD_SAVE_ERROR, ENOENT},
        {"target is a folder", dir.path().c_str(), data, 3, TRACMELD_SAVE_ERROR, EISDIR},
        {"device that is full", "/dev/full", data, 3, TRACMELD_WRITE_ERROR, ENOSPC},
        {"no path", nullptr, data, 3, TRACMELD_SAVE_ERROR, EINVAL},
        {"no data but a size", "/dev/null", nullptr, 3, TRACMELD_SAVE_ERROR, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an errno left by the case before cannot pass for this
        // one's.
        errno = 0;
        EXPECT_EQ(tracmeld_save(c.path, c.data, c.size), c.result);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    // No failure may leave a temporary file behind, not even the one whose target is the folder
    // itself.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(SaveUnit, CleanupRemovesTheFilesOfSavesInProgressOnly)
{
    // More files than one block of the list holds, twice, so that the list
    // grows and then takes its freed slots again.
    const TempDir dir;
    const OpenFolder folder(dir.path());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<Temporary>> in_progress;
        for (int i = 0; i < 40; ++i) {
            // Each Temporary has its own allocation, so its address stays the same when the vector
            // grows and moves its pointers.
            in_progress.push_back(std::make_unique<Temporary>());
            ASSERT_TRUE(create_temporary(folder.fd(), 0600, *in_progress.back()))
                << std::strerror(errno);
            // Only the descriptor is closed; the entry stays listed, and the cleanup below still
            // has to remove the file.
            close(in_progress.back()->fd);
        }
        // Released before the cleanup: one renamed, as after a save, one not.
        Temporary renamed;
        Temporary released;
        ASSERT_TRUE(create_temporary(folder.fd(), 0600, renamed));
        ASSERT_TRUE(create_temporary(folder.fd(), 0600, released));
        close(renamed.fd);
        close(released.fd);
        ASSERT_EQ(std::rename(folder.file(renamed).c_str(), dir.file("kept.mid").c_str()), 0);
        release_temporary(renamed);
        release_temporary(released);
        // 40 in progress plus two released makes 42 files, and the renamed one no longer has the
        // prefix, which leaves 41.
        EXPECT_EQ(temporaries_in(dir.path()), 41u);

        tracmeld_remove_save_temporaries();
        const std::string left = released.name;
        // The released file comes first because '.' sorts before 'k', the order names_in returns.
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{left, "kept.mid"}));
        // The files are gone by now, but their entries must be given back, or the second round
        // would find no freed slots to take.
        for (const std::unique_ptr<Temporary>& temp : in_progress) {
            release_temporary(*temp);
        }
        // The cleanup leaves these two alone, so they are removed by hand; the second round would
        // otherwise count 42 temporaries instead of 41.
        fs::remove(folder.file(released));
        fs::remove(dir.file("kept.mid"));
    }
}

TEST(SaveUnit, StaleTemporariesAreThoseOfEndedProcessesAlone)
{
    const TempDir dir;
    const OpenFolder folder(dir.path());
    // A child that has ended, so that its process number is free.
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) {
        // Leaves at once, without running the destructors of the copied TempDir or the rest of the
        // tests in the child.
        _exit(0);
    }
    // Until it is waited for, an ended child still holds its process number and could pass for a
    // running process.
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string stale = ".tracmeld-" + std::to_string(ended) + "-Ab12Cd";
    const std::vector<std::string> kept = {".tracmeld-" + std::to_string(getpid()) +
                                               "-Ab12Cd",        // this process's own
                                           ".tracmeld-1-Ab12Cd", // a process that runs
                                           ".tracmeld-Ab12Cd",   // no process named
                                           "song.mid"};
    for (const std::string& name : kept) {
        write_file(dir.file(name), {1});
    }
    write_file(dir.file(stale), {1});
    // The result is the number of files removed: of the five written, only the one named after the
    // ended child.
    EXPECT_EQ(tracmeld_remove_stale_temporaries(folder.fd()), 1);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(SaveUnit, CleanupInAForkedChildLeavesTheParentsFilesAlone)
{
    const TempDir dir;
    const OpenFolder folder(dir.path());
    Temporary temp;
    ASSERT_TRUE(create_temporary(folder.fd(), 0600, temp));
    // The child starts with a copy of the parent's list, which names a file the child did not
    // make.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        remove_save_temporaries();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(folder.file(temp)));
    close(temp.fd);
    // The same call in the process that made the file does remove it, which shows that the entry
    // was listed all along and that the child's call had something to spare.
    remove_save_temporaries();
    EXPECT_FALSE(fs::exists(folder.file(temp)));
    release_temporary(temp);
}

TEST(SaveApi, EndingSavesRemovesTheirFilesAndRefusesNewOnes)
{
    // In a child, since saving stays off for the rest of the process. Its
    // status tells which step went wrong.
    const TempDir dir;
    const OpenFolder folder(dir.path());
    const std::string kept = dir.file("kept.mid").string();
    const std::string fresh = dir.file("new.mid").string();
    const unsigned char before[] = {1, 2, 3};
    ASSERT_EQ(tracmeld_save(kept.c_str(), before, sizeof before), TRACMELD_SAVED);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Made after the fork, so the file is the child's own and ending the saves has to remove
        // it.
        Temporary in_progress;
        if (!create_temporary(folder.fd(), 0600, in_progress)) {
            // Exit statuses: 1 when the temporary file could not be made, 2 when a save was not
            // refused, 3 when it was refused with an errno other than EINTR. A gtest failure
            // recorded here would stay in the child's memory.
            _exit(1);
        }
        tracmeld_end_saves();
        const unsigned char after[] = {4, 5};
        // One target exists and the other does not, so both replacing a file and making a new one
        // are tried.
        for (const std::string& target : {kept, fresh}) {
            errno = 0;
            if (tracmeld_save(target.c_str(), after, sizeof after) != TRACMELD_SAVE_ERROR) {
                _exit(2);
            }
            if (errno != EINTR) {
                _exit(3);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept.mid"}));
    // Still the three bytes of the first save; the refused one would have left two.
    EXPECT_EQ(fs::file_size(kept), sizeof before);
}

TEST(SaveUnit, SavesOnManyThreadsWhileCleanupsRun)
{
    // Each thread saves over its own file again and again while another thread
    // keeps removing the temporary files of the saves in progress. A save
    // either succeeds or fails as a removed file makes it fail, the target then
    // holds what the last successful save wrote, and nothing is left over.
    const TempDir dir;
    constexpr int THREADS = 8;
    constexpr int SAVES = 25;
    std::atomic<bool> saving{true};
    std::thread cleaner([&saving] {
        while (saving.load()) {
            tracmeld_remove_save_temporaries();
            std::this_thread::yield();
        }
    });
    // One string for each thread, sized before the threads start, so they write without a lock and
    // the main thread reads them after the joins.
    std::vector<std::string> faults(THREADS);
    std::vector<std::thread> savers;
    savers.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value because the loop goes on changing t; the folder
        // and the faults are shared by reference and outlive the joins.
        savers.emplace_back([&dir, &faults, t] {
            const fs::path target = dir.file("song" + std::to_string(t) + ".mid");
            std::optional<Bytes> last;
            for (int i = 0; i < SAVES; ++i) {
                // The text grows by 700 dots a save, from none to 16800, so a target left with an
                // older or partial save differs in length too.
                const std::string text = "save " + std::to_string(i) + " of thread " +
                                         std::to_string(t) + std::string(size_t(i) * 700, '.');
                const Bytes bytes(text.begin(), text.end());
                errno = 0;
                const SaveResult result = save_file(target.c_str(), bytes.data(), bytes.size());
                // Copied at once, before the comparison and the file reading below can change
                // errno.
                const int error = errno;
                if (result == SaveResult::saved) {
                    last = bytes;
                } else if (result != SaveResult::save_error ||
                           (error != ENOENT && error != EINTR)) {
                    faults[size_t(t)] += text.substr(0, 24) + ": " + std::strerror(error) + "\n";
                }
                // Checked after failed saves as well: a failure must leave the previous contents
                // in place.
                if (read_file(target) != last) {
                    faults[size_t(t)] += text.substr(0, 24) + ": target differs\n";
                }
            }
        });
    }
    for (std::thread& saver : savers) {
        saver.join();
    }
    // Cleared only after the savers are joined, so that cleanups run against them to the end; the
    // cleaner's loop would never finish without it.
    saving.store(false);
    cleaner.join();
    for (const std::string& fault : faults) {
        EXPECT_EQ(fault, "");
    }
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

} // namespace
