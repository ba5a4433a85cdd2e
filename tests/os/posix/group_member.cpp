/*
 * Plays a second user and a daemon for tests that run as root. The constructor settles once
 * whether that can work: it needs root, a setpriv program and a free id, and it records the first
 * one missing in unavailable_, which Run checks before it starts anything. Run spawns a shell
 * under the free id and waits for it without a time limit. CallAsDaemon forks, runs the callback
 * in the child and brings two answers back packed into the exit status.
 */
#include "group_member.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace qv::test {

namespace {

std::string FindOnPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // Searched after PATH's own entries, so a tool in /usr/sbin or /sbin is found even when PATH
    // leaves them out.
    dirs += ":/usr/bin:/bin:/usr/sbin:/sbin";
    std::size_t begin = 0;
    while (begin < dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + tool;
        // An empty entry, as between two colons, would turn into "/" plus the tool's name; begin
        // equals end there and it is skipped.
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return {};
}

}  // namespace

GroupMember::GroupMember() {
    if (::geteuid() != 0) {
        unavailable_ =
            "needs root: the attacks are on what root writes, and only root can act "
            "as another uid";
        return;
    }
    setpriv_ = FindOnPath("setpriv");
    if (setpriv_.empty()) {
        unavailable_ = "needs setpriv (util-linux) to act as a member of the folder's group";
        return;
    }
    // Spread by process, so that two suites running at once seldom play the same member.
    for (unsigned tried = 0; tried < 2000 && id_ == 0; ++tried) {
        // Pid 4001 starts at 47001; after 48999 the remainder brings the search round to 47000, so
        // each of the 2000 ids is tried once.
        const unsigned id = 47000 + (static_cast<unsigned>(::getpid()) + tried) % 2000;
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) id_ = id;
    }
    if (id_ == 0) unavailable_ = "found no uid and gid that nobody uses between 47000 and 48999";
}

int GroupMember::Run(const std::string& command) const {
    if (!unavailable_.empty()) return -1;
    std::string tool = setpriv_, reuid = "--reuid=" + std::to_string(id_),
                regid = "--regid=" + std::to_string(id_), clear = "--clear-groups", end = "--",
                shell = "/bin/sh", dashC = "-c", text = command;
    char* argv[] = {tool.data(),  reuid.data(), regid.data(), clear.data(), end.data(),
                    shell.data(), dashC.data(), text.data(),  nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, setpriv_.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A shell ended by a signal has no exit status and counts as one that could not run.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

DaemonCall CallAsDaemon(const std::function<bool()>& call, int boundMs) {
    DaemonCall outcome;
    const pid_t child = ::fork();
    if (child < 0) return outcome;
    if (child == 0) {
        // A session of its own has no controlling terminal: the first terminal it opens without
        // O_NOCTTY becomes one.
        if (::setsid() < 0) ::_exit(100);
        const bool result = call();
        // /dev/tty opens only for a process that has a controlling terminal, so this asks whether
        // call() picked one up.
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        ::_exit((result ? 1 : 0) | (tty >= 0 ? 2 : 0));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    int status = 0;
    for (;;) {
        // Polled without blocking, since a plain wait could not notice the deadline.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child packs its answers into 0 to 3: 3 is a call that returned true and left a terminal.
    // The 100 of a failed setsid ends up here too, with Finished still false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 3) return outcome;
    outcome.Finished = true;
    outcome.Result = (WEXITSTATUS(status) & 1) != 0;
    outcome.GotTerminal = (WEXITSTATUS(status) & 2) != 0;
    return outcome;
}

}  // namespace qv::test
