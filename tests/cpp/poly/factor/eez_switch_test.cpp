// ZELK_DISABLE_SPARSE_DIO is read once per process, so each case runs in a
// child process of this test binary with the environment it needs; the child
// cases skip themselves when run any other way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/sparse_diophantine.hpp"

extern char** environ;

namespace zelk_poly::eez_test {
namespace {

using zelk_poly::factor::eez::sparse_diophantine_fp;

constexpr const char* kSwitch = "ZELK_DISABLE_SPARSE_DIO";
constexpr const char* kReport = "ZELK_EEZ_SWITCH_REPORT";  // where a child writes its verdict

// A problem the solver answers whenever it is switched on.
bool solver_answers() {
    const FiniteField field = gf(101);
    const std::vector<FPolynomial> f{fp(field, 2, "x0 + x1"), fp(field, 2, "x0 + 2")};
    const std::vector<FPolynomial> sigma{fp(field, 2, "x1 + 1"), fp(field, 2, "3")};
    return sparse_diophantine_fp(f, combine(f, sigma), sigma, 0).has_value();
}

void report(const std::string& verdict) {
    std::ofstream(std::getenv(kReport)) << verdict;
}

// Runs this binary on one child case with the switch present (with the given
// value) or absent, and returns what the child reported.
std::string run_child(const char* test, const char* switch_value) {
    const std::string path = ::testing::TempDir() + "eez_switch_" + std::to_string(getpid()) + "_" + test;
    std::remove(path.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind(std::string(kSwitch) + "=", 0) != 0 && entry.rfind(std::string(kReport) + "=", 0) != 0) {
            env.push_back(entry);
        }
    }
    if (switch_value) env.push_back(std::string(kSwitch) + "=" + switch_value);
    env.push_back(std::string(kReport) + "=" + path);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=SparseDiophantineSwitchChild.") + test;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;  // the child's gtest chatter is not ours
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    std::string verdict;
    std::ifstream(path) >> verdict;
    std::remove(path.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + verdict;
    return verdict;
}

TEST(SparseDiophantineSwitch, ReadOncePerProcess) {
    EXPECT_EQ(run_child("SetBeforeFirstCall", ""), "off,off");   // present and empty still disables
    EXPECT_EQ(run_child("SetBeforeFirstCall", "0"), "off,off");  // any value disables
    EXPECT_EQ(run_child("AbsentAtFirstCall", nullptr), "on,on");
}

// Present at the first call: off, and clearing it afterwards changes nothing.
TEST(SparseDiophantineSwitchChild, SetBeforeFirstCall) {
    if (!std::getenv(kReport)) GTEST_SKIP() << "runs as a child of ReadOncePerProcess";
    const bool first = solver_answers();
    unsetenv(kSwitch);
    const bool second = solver_answers();
    report(std::string(first ? "on" : "off") + "," + (second ? "on" : "off"));
}

// Absent at the first call: on, and setting it afterwards changes nothing.
TEST(SparseDiophantineSwitchChild, AbsentAtFirstCall) {
    if (!std::getenv(kReport)) GTEST_SKIP() << "runs as a child of ReadOncePerProcess";
    const bool first = solver_answers();
    setenv(kSwitch, "", 1);
    const bool second = solver_answers();
    report(std::string(first ? "on" : "off") + "," + (second ? "on" : "off"));
}

}  // namespace
}  // namespace zelk_poly::eez_test
