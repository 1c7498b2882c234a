// Races commands by turns: in each round every contestant runs once, each
// after its own preparation, so that a slow spell of a shared disk falls on
// all of them alike rather than on one contestant's block of runs. The
// order rotates from round to round, so that none always runs first.
//
//   kestrix_rounds ROUNDS RAW NAME PREPARE COMMAND [NAME PREPARE COMMAND ...]
//
// PREPARE runs under /bin/sh -c, untimed (empty: none). COMMAND is split
// into words as a shell would (quotes, backslashes; no expansions), leading
// NAME=VALUE words set its environment, and it runs without a shell, its
// output discarded; a run that fails stops the race. Wall time is taken
// around the spawn and the wait, as hyperfine -N does.
//
// RAW receives every run (round, turn, name, seconds). Standard output gets,
// per contestant, "time NAME MEDIAN Q1 Q3 MIN MAX" in seconds, and per
// ordered pair the round-by-round ratios, "ratio A B MEDIAN Q1 Q3 MIN MAX".
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kestrix_rounds: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::string w;
  bool inWord = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(w);
      w.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      std::size_t end = s.find('\'', i + 1);
      if (end == std::string::npos) Fail("unmatched ' in: " + s);
      w += s.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && std::strchr("\"\\$`", s[i + 1])) ++i;
        w += s[i];
      }
      if (i >= s.size()) Fail("unmatched \" in: " + s);
    } else if (c == '\\' && i + 1 < s.size()) {
      w += s[++i];
    } else {
      w += c;
    }
  }
  if (inWord) words.push_back(w);
  return words;
}

struct Contestant {
  std::string name, prepare;
  std::vector<std::string> argv, env;
  std::vector<double> times;
};

void Prepare(const Contestant& c) {
  if (c.prepare.empty()) return;
  if (std::system(nullptr) == 0) Fail("no shell for the preparations");
  int status = std::system(c.prepare.c_str());
  if (status != 0) Fail("the preparation of " + c.name + " failed: " + c.prepare);
}

double Run(const Contestant& c) {
  std::vector<char*> argv, envp;
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (error != 0) Fail(c.name + ": cannot start " + c.argv[0] + ": " + std::strerror(error));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) Fail(c.name + ": waitpid: " + std::strerror(errno));
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(c.name + " failed (status " + std::to_string(status) + ")");
  return std::chrono::duration<double>(t1 - t0).count();
}

// The p-quantile by linear interpolation between the closest ranks.
double Quantile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  double at = p * static_cast<double>(v.size() - 1);
  std::size_t lo = static_cast<std::size_t>(at);
  std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

void Summary(const char* what, const std::string& names, const std::vector<double>& v) {
  std::printf("%s %s %.6f %.6f %.6f %.6f %.6f\n", what, names.c_str(), Quantile(v, 0.5),
              Quantile(v, 0.25), Quantile(v, 0.75), Quantile(v, 0), Quantile(v, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 3) % 3 != 0) {
    std::fprintf(stderr,
                 "usage: kestrix_rounds ROUNDS RAW NAME PREPARE COMMAND [NAME PREPARE COMMAND ...]\n");
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  if (rounds < 1) Fail("at least one round");
  std::FILE* raw = std::fopen(argv[2], "w");
  if (!raw) Fail(std::string("cannot write ") + argv[2]);
  std::vector<Contestant> cs;
  for (int i = 3; i < argc; i += 3) {
    Contestant c{argv[i], argv[i + 1], {}, {}, {}};
    for (std::string& w : Words(argv[i + 2])) {
      std::size_t eq = w.find('=');
      bool assignment = c.argv.empty() && eq != std::string::npos && eq > 0 &&
                        !std::isdigit(static_cast<unsigned char>(w[0])) &&
                        std::all_of(w.begin(), w.begin() + static_cast<long>(eq), [](char ch) {
                          return ch == '_' || std::isalnum(static_cast<unsigned char>(ch));
                        });
      (assignment ? c.env : c.argv).push_back(w);
    }
    if (c.argv.empty()) Fail(c.name + ": no command");
    cs.push_back(std::move(c));
  }
  std::fprintf(raw, "round\tturn\tname\tseconds\n");
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t turn = 0; turn < cs.size(); ++turn) {
      Contestant& c = cs[(static_cast<std::size_t>(r) + turn) % cs.size()];
      Prepare(c);
      double t = Run(c);
      c.times.push_back(t);
      std::fprintf(raw, "%d\t%zu\t%s\t%.6f\n", r + 1, turn + 1, c.name.c_str(), t);
      std::fflush(raw);
    }
  }
  std::fclose(raw);
  for (const Contestant& c : cs) Summary("time", c.name, c.times);
  for (const Contestant& a : cs)
    for (const Contestant& b : cs) {
      if (&a == &b) continue;
      std::vector<double> ratios;
      for (std::size_t r = 0; r < a.times.size(); ++r) ratios.push_back(a.times[r] / b.times[r]);
      Summary("ratio", a.name + " " + b.name, ratios);
    }
  return 0;
}
