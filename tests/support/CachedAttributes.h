#pragma once
// The stand-in for a share client's kept attributes (CachedAttributes.cpp,
// loaded with LD_PRELOAD): a test that needs it runs itself again in a child
// of its test program with the library loaded, and steers it from there.
//
//   TEST(Suite, Case) {
//     if (!cvxtest::RunUnderCachedAttributes())
//       return; // this process ran the case in its child
//     ... the case, with TCachedAttributes ...
//   }
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace cvxtest {

namespace cached_attrs {
template <class T> T Find(const char *aName) { return reinterpret_cast<T>(::dlsym(RTLD_DEFAULT, aName)); }
} // namespace cached_attrs

// True where the stand-in is loaded: the case runs here. Elsewhere the case
// is run in a child with the stand-in (its output shown, its result checked)
// and false is returned.
inline bool RunUnderCachedAttributes() {
  if (cached_attrs::Find<void *>("cvx_cached_attrs_share"))
    return true;
#ifndef CVX_CACHED_ATTRS_LIB
  ADD_FAILURE() << "the test program was built without the stand-in's library";
  return false;
#else
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 11) != "LD_PRELOAD=")
      env.emplace_back(*e);
  env.push_back(std::string("LD_PRELOAD=") + CVX_CACHED_ATTRS_LIB);
  std::vector<char *> envp;
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::vector<char *> argv{self.data(), const_cast<char *>(filter.c_str()), nullptr};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; spawned == 0 && ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));)
    if (n > 0)
      report.append(buf, size_t(n));
  ::close(out[0]);
  int status = -1;
  if (spawned == 0)
    ::waitpid(child, &status, 0);
  std::fputs(report.c_str(), stdout);
  EXPECT_EQ(spawned, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed under the stand-in";
  EXPECT_NE(report.find("[  PASSED  ] 1 test."), std::string::npos) << "the case ran once under the stand-in";
  return false;
#endif
}

// Names in aFolder answered from their first answer while it lives.
class TCachedAttributes {
public:
  explicit TCachedAttributes(const std::filesystem::path &aFolder) { Share(aFolder.c_str()); }
  ~TCachedAttributes() { Share(nullptr); }
  TCachedAttributes(const TCachedAttributes &) = delete;
  TCachedAttributes &operator=(const TCachedAttributes &) = delete;

  // The next look at aPath (stat, lstat) fails with aErrno.
  static void FailNextLook(const std::filesystem::path &aPath, int aErrno) {
    cached_attrs::Find<void (*)(const char *, int)>("cvx_cached_attrs_fail_next_look")(aPath.c_str(), aErrno);
  }
  // aWhat runs right before every look at aPath (stat, lstat) while this
  // lives, or until the next call; it decides itself when to act.
  void BeforeLooks(const std::filesystem::path &aPath, std::function<void()> aWhat) {
    FBefore = std::move(aWhat);
    cached_attrs::Find<void (*)(const char *, void (*)(void *), void *)>("cvx_cached_attrs_before_looks")(
        aPath.c_str(), [](void *aSelf) { static_cast<TCachedAttributes *>(aSelf)->FBefore(); }, this);
  }

  // While it lives, calls pass the kept answers by: another machine's.
  class TOtherClient {
  public:
    TOtherClient() { Set(1); }
    ~TOtherClient() { Set(0); }
    TOtherClient(const TOtherClient &) = delete;
    TOtherClient &operator=(const TOtherClient &) = delete;

  private:
    static void Set(int aOn) { cached_attrs::Find<void (*)(int)>("cvx_cached_attrs_other_machine")(aOn); }
  };

private:
  static void Share(const char *aFolder) {
    cached_attrs::Find<void (*)(const char *)>("cvx_cached_attrs_share")(aFolder);
  }
  std::function<void()> FBefore;
};

} // namespace cvxtest
