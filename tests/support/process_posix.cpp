/*
 * Forks a child that becomes the program's binary, its standard output sent down a pipe which the
 * parent drains before collecting the exit status.
 */
#include "support/process_posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrix::testing {

void ExecProgram(const std::vector<std::string>& args) {
  std::string binary = KESTRIX_BINARY;
  std::vector<std::string> copies = args;
  std::vector<char*> argv{binary.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

Outcome RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    ExecProgram(args);
  }
  // The parent must close its own writing end, or read would wait for an end of file that cannot
  // come.
  close(pipefd[1]);
  Outcome o;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // 126 comes from a failed chdir, 127 from a failed execv.
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

}  // namespace kestrix::testing
