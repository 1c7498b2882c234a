/*
 * Gives a test its own directory under the system's temporary directory, and helpers that write,
 * read and list files in it by relative name. The directory is named after the running test plus a
 * random number; the constructor empties and makes it, and the destructor removes it unless the
 * test has failed. Contents are read and written in binary mode, so bytes such as CR and 1Ah
 * arrive unchanged.
 */
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

namespace kestrix::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Test "A" of suite "XmailTest" gives "xmailtest.a" once the loop below has run.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name)
    c = std::isalnum(static_cast<unsigned char>(c)) || c == '.'
            ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
            : '_';  // small letters: tests upper-case host paths on purpose
  std::random_device rd;
  fs::path base = fs::temp_directory_path() / "kestrix-tests";
  fs::create_directories(base);
  path_ = base / (name + "-" + std::to_string(rd() % 1000000));
  // The random number can repeat, and files left from an earlier run would then show up in this
  // test's listings.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "scratch directory kept: %s\n", path_.string().c_str());
    return;
  }
  // These overloads report failures through ec instead of throwing, since an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  // Read-only files and directories must not keep the tree from going.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ScratchDir::operator/(std::string_view relative) const {
  return (path_ / fs::path(std::string(relative))).string();
}

std::string ScratchDir::Write(std::string_view relative, std::string_view bytes) const {
  fs::path p = path_ / fs::path(std::string(relative));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

void ScratchDir::AppendTo(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDir::Read(std::string_view relative) const {
  return ReadHostFile(*this / relative);
}

bool ScratchDir::Exists(std::string_view relative) const {
  std::error_code ec;
  return fs::exists(path_ / fs::path(std::string(relative)), ec);
}

void ScratchDir::MakeDir(std::string_view relative) const {
  fs::create_directories(path_ / fs::path(std::string(relative)));
}

std::string ScratchDir::List(std::string_view relative) const {
  std::vector<std::string> names;
  // Throws when the directory is missing, so a test cannot mistake that for an empty one.
  for (const auto& e : fs::directory_iterator(path_ / fs::path(std::string(relative))))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare the text.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

}  // namespace kestrix::testing
